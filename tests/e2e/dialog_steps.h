#pragma once

#include <optional>
#include <string>

#include "dialog_controls.h"
#include "program_under_test.h"

namespace tastiro::testing {

// Steps the end-to-end tests take in the program's windows, as a user would.

// The program ended by itself with status 0.
bool ExitedNormally(std::optional<int> status);

void Click(ProgramUnderTest& program, const std::string& dialog, TwipsBox box);

// Dismisses the open-failure message `box` with Enter, then uses the main
// window that follows: a key plays (into nothing) and the menu quits the
// program, which ends by itself with status 0.
void DismissFailureMessagePlayAndQuit(ProgramUnderTest& program, const std::string& box);

// After a quit at the window whose save failed: waits for the message that
// says so, checks that the program waits for it, and dismisses it with
// Enter.
void DismissSaveFailedMessage(ProgramUnderTest& program);

// Opens a dialog from the popup menu and gives it the focus; its window id.
std::string OpenDialog(ProgramUnderTest& program, int menuEntry, const std::string& caption);
std::string OpenConfig(ProgramUnderTest& program);
std::string OpenDrums(ProgramUnderTest& program);

}  // namespace tastiro::testing
