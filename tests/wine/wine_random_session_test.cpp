// No hanging notes under Wine either: the Windows program played at random
// with keys, auto-repeat, the mouse, focus changes, both dialogs and device
// changes between two recording devices, then ended one of the ways Windows
// ends a program (tests/e2e/random_session.h).
#include <gtest/gtest.h>

#include "random_session.h"
#include "wine_dialog_steps.h"
#include "wine_program.h"

namespace tastiro::testing {
namespace {

TEST(WineNoHangingNotes, RandomPlayingEndsWithEveryNoteOff) {
    // Test playback on in both dialogs, so that they sound notes too.
    WineProgram program({.devices = {"Tastiro Recorder", "Second Recorder"},
                         .settings = "[Device]\nDevice=0\n[Check]\nCheck=1\n"});
    program.Start();
    const SessionWays<WineProgram> ways{
        .firstDevice = 0,
        .focusAway = FocusAway::kToAnotherClient,
        .focusByClick = true,
        .ends = {{"menu quit", true, [](WineProgram& p) { p.ChooseMenuEntry(2); }},
                 {"taskkill", false, [](WineProgram& p) { p.TaskKill(); }},
                 {"end of session", false, [](WineProgram& p) { p.EndSession(); }},
                 {"Alt+F4", false, [](WineProgram& p) { p.Tap("alt+F4"); }}}};
    PlayAtRandomAndExpectEveryNoteOff(program, ways);
}

}  // namespace
}  // namespace tastiro::testing
