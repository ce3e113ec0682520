/*
 * Plays a user's clicks and keys on the program's windows. A dialog is opened by its menu
 * position, found by its caption and given the focus; the returned window id is what later clicks
 * need. A failed ASSERT_ leaves only the step it is in, so a test that must stop there wraps the
 * call in ASSERT_NO_FATAL_FAILURE.
 */
#include "dialog_steps.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <stdexcept>

namespace tastiro::testing {

bool ExitedNormally(std::optional<int> status) {
    // No status (the wait ran out) and death by a signal both count as failure.
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

void Click(ProgramUnderTest& program, const std::string& dialog, TwipsBox box) {
    program.ClickAtTwips(dialog, box.left, box.top, box.width, box.height);
}

void DismissFailureMessagePlayAndQuit(ProgramUnderTest& program, const std::string& box) {
    program.Focus(box);
    program.Tap("Return");
    ASSERT_TRUE(program.WaitUntilGone(box));
    program.WaitForMainWindow();
    program.Tap("z");
    program.ChooseMenuEntry(2);
    EXPECT_TRUE(ExitedNormally(program.WaitForExit())) << program.Output();
}

void DismissSaveFailedMessage(ProgramUnderTest& program) {
    std::optional<std::string> box = program.WaitForDialog("Tastiro");
    ASSERT_TRUE(box) << "no message\n" << program.Output();
    // Takes the full half second when the program rightly keeps waiting.
    EXPECT_FALSE(program.WaitForExit(std::chrono::milliseconds(500)))
        << "ended before the message was read";
    program.Focus(*box);
    // A key that comes before the message takes keys is lost: pressed again
    // until the message has gone.
    for (int tries = 0; tries < 10 && program.IsVisible(*box); ++tries) {
        program.Tap("Return");
        program.WaitUntilGone(*box, std::chrono::seconds(1));
    }
}

std::string OpenDialog(ProgramUnderTest& program, int menuEntry, const std::string& caption) {
    program.ChooseMenuEntry(menuEntry);
    std::optional<std::string> dialog = program.WaitForDialog(caption);
    // Throws because ASSERT_ needs a function that returns void.
    if (!dialog) throw std::runtime_error(caption + " did not open\n" + program.Diagnosis());
    program.Focus(*dialog);
    return *dialog;
}

std::string OpenConfig(ProgramUnderTest& program) {
    return OpenDialog(program, 0, "設定");
}

std::string OpenDrums(ProgramUnderTest& program) {
    return OpenDialog(program, 1, "テンキーの割り当て");
}

}  // namespace tastiro::testing
