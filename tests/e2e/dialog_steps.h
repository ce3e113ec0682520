#pragma once

#include <optional>
#include <string>

#include "program_under_test.h"

namespace tastiro::testing {

// Steps the end-to-end tests take in the program's windows, as a user would.

// The program ended by itself with status 0.
bool ExitedNormally(std::optional<int> status);

// The places of the dialogs' controls, in twips of the dialog's client area.
struct TwipsBox {
    int left, top, width, height;
};
constexpr TwipsBox kConfigInstrumentList{120 + 240, 0 + 240, 2415, 300};  // Combo2 in Frame1
constexpr TwipsBox kConfigDeviceList{120 + 240, 960 + 240, 2370, 300};    // Combo1 in Frame3
constexpr TwipsBox kConfigOk{3120, 960, 1335, 375};
constexpr TwipsBox kConfigCancel{3120, 1440, 1335, 375};
constexpr TwipsBox kDrumPad5Sound{2760, 840, 2055, 285};  // Combo1(5)
constexpr TwipsBox kDrumPad5Kit{4800, 840, 615, 285};     // Combo2(5)
constexpr TwipsBox kDrumOk{4440, 1920, 1575, 495};
constexpr TwipsBox kDrumCancel{6240, 1920, 1575, 495};

void Click(ProgramUnderTest& program, const std::string& dialog, TwipsBox box);

// Picks an entry of a drop-down list the way a user does with a mouse and
// keyboard: open its list, type the start of the entry, Enter.
void ChooseInList(ProgramUnderTest& program, const std::string& dialog, TwipsBox list,
                  const std::string& typed);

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
