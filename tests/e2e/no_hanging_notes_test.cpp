// No hanging notes, ever: the real program played at random with keys,
// auto-repeat, the mouse, focus changes, both dialogs and device changes
// between two JACK receivers, then ended (tests/e2e/random_session.h).
#include <gtest/gtest.h>
#include <signal.h>

#include "dialog_steps.h"
#include "program_under_test.h"
#include "random_session.h"

namespace tastiro::testing {
namespace {

TEST(NoHangingNotes, RandomPlayingEndsWithEveryNoteOff) {
    // Test playback on in both dialogs, so that they sound notes too.
    ProgramUnderTest program(
        {.receivers = 2, .settings = "[Device]\nDevice=1\n[Check]\nCheck=1\n"});
    program.Start();
    // Device 0 is the built-in synthesizer, the receivers are 1 and 2.
    const SessionWays<ProgramUnderTest> ways{
        .firstDevice = 1,
        .focusAway = FocusAway::kToTheRootWindow,
        .focusByClick = false,
        .ends = {
            {"menu quit", true, [](ProgramUnderTest& p) { p.ChooseMenuEntry(2); }},
            {"SIGTERM", false, [](ProgramUnderTest& p) { p.process().Signal(SIGTERM); }},
            {"close button", false, [](ProgramUnderTest& p) { p.RequestClose(p.mainWindow()); }}}};
    PlayAtRandomAndExpectEveryNoteOff(program, ways);
}

}  // namespace
}  // namespace tastiro::testing
