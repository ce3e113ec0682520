#pragma once

#include <QComboBox>
#include <QDialog>
#include <QFont>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "interfaces.h"
#include "name_table.h"

namespace tastiro {

// A place in twips, relative to the parent widget.
struct TwipsBox {
    int left;
    int top;
    int width;
    int height;
};

// Caption, fixed client size, a small caption bar with a close button only,
// modal and kept out of the taskbar. Each time it is shown it becomes the
// active window, with the keyboard on its first control.
void MakeToolDialog(QDialog& dialog, const QString& caption, int widthTwips, int heightTwips);

// The Japanese proportional gothic the dialogs name, with the faces that
// stand in for it where it is not installed.
QFont JapaneseGothic(double pointSize);

// Gives a control its object name (the control's name, for finding it from
// tests and tools) and its place.
void PlaceWidget(QWidget& control, const QString& objectName, TwipsBox box);

// Keeps the Enter that takes an entry in a list's popup from also pressing
// the dialog's default button.
void KeepEnterInList(QComboBox& list);

// Creates a child control of `parent`, named and placed.
template <typename Control, typename... Args>
Control* PlaceControl(QWidget* parent, const QString& objectName, TwipsBox box, Args&&... args) {
    auto* control = new Control(std::forward<Args>(args)..., parent);
    PlaceWidget(*control, objectName, box);
    if constexpr (std::is_base_of_v<QComboBox, Control>) KeepEnterInList(*control);
    return control;
}

// Makes the list a drop-down opens as wide as its widest entry, so that
// entries that differ only at the end can be told apart; the control keeps
// its own size, and the list stays within the screen. For a list whose
// entries are not known when it is built: call after filling.
void FitDropDownToEntries(QComboBox& list);

// Fills a list without selecting anything and without running its handler,
// so that the first selection from code is a change like a user's.
void FillList(QComboBox& list, const QStringList& texts);
QStringList NameTableTexts(const NameTable& table);
QStringList NumberTexts();  // "0" .. "127"

// Selects `position` if the list has it; otherwise leaves the list as it is.
void SelectIfListed(QComboBox& list, int64_t position);
std::optional<int> SelectedPosition(const QComboBox& list);

// Sends a message whose data bytes are all valid; drops any other.
void SendMessage(MidiSink& sink, uint8_t statusByte, int64_t data1, int64_t data2 = 0);

}  // namespace tastiro
