#pragma once

#include <QLoggingCategory>

namespace tastiro {

// The MIDI and audio libraries' messages, and our own notes on devices.
// Debug and info messages are off unless enabled, e.g. with
// QT_LOGGING_RULES="tastiro.midi.debug=true".
Q_DECLARE_LOGGING_CATEGORY(midiLog)

// Routes what RtMidi's dependencies, libjack, alsa-lib and libpipewire would
// print on the terminal into midiLog (FluidSynth's messages are routed when
// it is loaded), and keeps libjack from starting a JACK server of its own.
// Call before any of those libraries is used; calling it again does nothing.
void PrepareMidiLibraries();

// While one lasts, libjack's errors on its thread are debug messages only:
// for the retries of an output waiting for its server to come back, whose
// failures are expected and would repeat at every try.
class JackErrorsExpected {
public:
    JackErrorsExpected();
    ~JackErrorsExpected();
    JackErrorsExpected(const JackErrorsExpected&) = delete;
    JackErrorsExpected& operator=(const JackErrorsExpected&) = delete;
};

}  // namespace tastiro
