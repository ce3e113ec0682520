#pragma once

#include <QLoggingCategory>

namespace tastiro {

// The device libraries' messages, and our own notes on devices. Debug and
// info messages are off unless enabled, e.g. with
// QT_LOGGING_RULES="tastiro.midi.debug=true". Each output routes the
// messages of the libraries it uses here itself, before it first uses them.
Q_DECLARE_LOGGING_CATEGORY(midiLog)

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
