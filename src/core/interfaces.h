#pragma once

#include "short_message.h"

namespace tastiro {

// Where the performance sends its MIDI messages: the output port in the
// program, a recorder in the tests.
class MidiSink {
public:
    virtual ~MidiSink() = default;
    virtual void SendShortMessage(ShortMessage message) = 0;
};

// How the performance lights the on-screen keys: the keyboard window in the
// program, a recorder in the tests. Indices outside 0..38 are never passed.
class KeyView {
public:
    virtual ~KeyView() = default;
    virtual void HighlightKey(int keyIndex) = 0;
    virtual void RestoreKey(int keyIndex) = 0;
};

}  // namespace tastiro
