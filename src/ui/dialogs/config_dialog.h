#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <QSlider>
#include <cstdint>

#include "midi_out_port.h"
#include "performance_state.h"

namespace tastiro {

// The settings dialog: instrument, output device, velocity and octave
// shift, with a test note. Built afresh for every opening:
//   Config dialog(state, port, parent); dialog.exec();
// Its choices reach `state` only on OK.
class Config : public QDialog {
    Q_OBJECT

public:
    Config(PerformanceState& state, MidiOutPort& port, QWidget* parent = nullptr);

    // Cancel, Esc and the close box all end here.
    void reject() override;

private:
    void BuildControls();
    void ConnectHandlers();
    void Load();

    void InstrumentChosen();
    void DeviceChosen();
    void TestPlayClicked(bool ticked);
    void OkClicked();
    void SendTestNoteOff();

    PerformanceState& state_;
    MidiOutPort& port_;
    int16_t testNote_ = 0;  // the note of the last test note-on
    // The device list's selection has changed since the opening made its
    // own, which may stand in for a stored device the list lacks.
    bool devicePicked_ = false;

    QComboBox* instrumentList_ = nullptr;  // Combo2
    QComboBox* deviceList_ = nullptr;      // Combo1
    QSlider* volumeSlider_ = nullptr;      // Slider1
    QSlider* pitchSlider_ = nullptr;       // Slider2
    QSlider* octaveSlider_ = nullptr;      // Slider3
    QCheckBox* testPlayBox_ = nullptr;     // Check1
    QPushButton* okButton_ = nullptr;      // Command1
    QPushButton* cancelButton_ = nullptr;  // Command2
};

// The octave slider's position for a stored shift: shift / 12 rounded to the
// nearest whole number, halves to even (before the slider's own clamping).
int OctavesForShift(int16_t octaveShift);

}  // namespace tastiro
