#pragma once

#include <gtest/gtest.h>

#include <string>

namespace tastiro::testing {

// The program's dialogs as a user works them, under either harness
// (ProgramUnderTest, WineProgram): each harness has its own
// Click(program, dialog, box) for a click on a control.

// The places of the dialogs' controls, in twips of the dialog's client area.
struct TwipsBox {
    int left, top, width, height;
};
constexpr TwipsBox kConfigInstrumentList{120 + 240, 0 + 240, 2415, 300};  // Combo2 in Frame1
constexpr TwipsBox kConfigDeviceList{120 + 240, 960 + 240, 2370, 300};    // Combo1 in Frame3
constexpr TwipsBox kConfigOk{3120, 960, 1335, 375};
constexpr TwipsBox kConfigCancel{3120, 1440, 1335, 375};
constexpr TwipsBox kDrumPad1Sound{120, 1440, 2055, 285};  // Combo1(1)
constexpr TwipsBox kDrumPad5Sound{2760, 840, 2055, 285};  // Combo1(5)
constexpr TwipsBox kDrumPad5Kit{4800, 840, 615, 285};     // Combo2(5)
constexpr TwipsBox kDrumOk{4440, 1920, 1575, 495};
constexpr TwipsBox kDrumCancel{6240, 1920, 1575, 495};

// The menu entries that open the dialogs, and their captions.
constexpr int kConfigEntry = 0;
constexpr int kDrumsEntry = 1;
inline constexpr char kConfigCaption[] = "設定";
inline constexpr char kDrumsCaption[] = "テンキーの割り当て";

// Picks an entry of a drop-down list the way a user does with a mouse and
// keyboard: open its list, type the start of the entry, Enter.
template <typename Program>
void ChooseInList(Program& program, const std::string& dialog, TwipsBox list,
                  const std::string& typed) {
    Click(program, dialog, list);
    ASSERT_TRUE(program.WaitForPopup()) << program.Diagnosis();
    program.driver().Type(typed);
    program.Tap("Return");
    ASSERT_TRUE(program.WaitForPopup(false));
}

}  // namespace tastiro::testing
