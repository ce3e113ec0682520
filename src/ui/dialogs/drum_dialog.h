#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "midi_out_port.h"
#include "performance_state.h"

namespace tastiro {

// The drum pad dialog: the sound and the kit of each keypad digit, with a
// test sound. Built afresh for every opening:
//   Drumsing dialog(state, port, parent); dialog.exec();
// The pads' choices reach `state` only on OK.
class Drumsing : public QDialog {
    Q_OBJECT

public:
    Drumsing(PerformanceState& state, MidiOutPort& port, QWidget* parent = nullptr);

    // The cancel button, Esc and the close box all end here.
    void reject() override;

private:
    void BuildControls();
    void ConnectHandlers();
    void Load();

    void PadChosen(int pad);
    void TestPlayClicked(bool ticked);
    void OkClicked();
    void SendTestRelease();

    PerformanceState& state_;
    MidiOutPort& port_;
    int16_t testDrumNote_ = 0;  // the note of the last test sound

    std::array<QComboBox*, kDrumPadCount> soundLists_{};  // Combo1(pad)
    std::array<QComboBox*, kDrumPadCount> kitLists_{};    // Combo2(pad)
    QCheckBox* testPlayBox_ = nullptr;                    // Check1
    QPushButton* okButton_ = nullptr;                     // OKing
    QPushButton* cancelButton_ = nullptr;                 // cancel
};

}  // namespace tastiro
