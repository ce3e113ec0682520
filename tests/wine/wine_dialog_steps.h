#pragma once

#include <string>

#include "dialog_controls.h"
#include "wine_program.h"

namespace tastiro::testing {

// Steps the Wine tests take in the program's dialogs, as a user would.

// Clicks a control of the open dialog `dialog` (設定 or テンキーの割り当て).
void Click(WineProgram& program, const std::string& dialog, TwipsBox box);

// Opens a dialog from the popup menu and gives it the keyboard with a click
// on its title bar (Wine shows it inactive); its window id.
std::string OpenDialog(WineProgram& program, int menuEntry, const std::string& caption);

}  // namespace tastiro::testing
