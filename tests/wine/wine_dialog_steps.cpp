#include "wine_dialog_steps.h"

#include <stdexcept>

namespace tastiro::testing {
namespace {

// The dialogs' client areas in pixels, by caption: the frame Wine draws
// around them tells the client area's place only with its size.
struct ClientSize {
    const char* caption;
    int width, height;
};
constexpr ClientSize kDialogSizes[] = {{kConfigCaption, 4635 / 15, 3045 / 15},
                                       {kDrumsCaption, 8115 / 15, 2565 / 15}};

ClientSize SizeOf(const WineProgram& program, const std::string& dialog) {
    const std::string caption = program.driver().WindowName(dialog);
    for (const ClientSize& size : kDialogSizes)
        if (caption == size.caption) return size;
    throw std::runtime_error("no dialog named \"" + caption + "\" is known");
}

}  // namespace

void Click(WineProgram& program, const std::string& dialog, TwipsBox box) {
    const ClientSize size = SizeOf(program, dialog);
    program.ClickAtTwips(dialog, size.width, size.height, box.left, box.top, box.width, box.height);
}

std::string OpenDialog(WineProgram& program, int menuEntry, const std::string& caption) {
    program.ChooseMenuEntry(menuEntry);
    std::optional<std::string> dialog = program.WaitForWindow(caption);
    if (!dialog) throw std::runtime_error(caption + " did not open\n" + program.Diagnosis());
    program.Focus(*dialog);
    return *dialog;
}

}  // namespace tastiro::testing
