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

// While one lasts, what the libraries and the opening of an output report
// on this thread is logged as debug only: an attempt to reconnect to a sound
// server that is away is expected to fail, and is made again and again.
class QuietOpenFailures {
public:
    QuietOpenFailures();
    ~QuietOpenFailures();
    QuietOpenFailures(const QuietOpenFailures&) = delete;
    QuietOpenFailures& operator=(const QuietOpenFailures&) = delete;
};

// Whether a failure on this thread is worth an info line: not while a
// QuietOpenFailures lasts.
bool OpenFailuresShown();

}  // namespace tastiro
