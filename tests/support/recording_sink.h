#pragma once

#include <vector>

#include "interfaces.h"

namespace tastiro::testing {

// Records packed messages sent straight to a sink, for the core's tests.
class RecordingSink : public MidiSink {
public:
    void SendShortMessage(ShortMessage message) override { messages.push_back(message); }
    std::vector<ShortMessage> messages;
};

// Records the lighting calls of the performance.
class RecordingView : public KeyView {
public:
    void HighlightKey(int keyIndex) override { calls.push_back({true, keyIndex}); }
    void RestoreKey(int keyIndex) override { calls.push_back({false, keyIndex}); }
    struct Call {
        bool highlight;
        int keyIndex;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
};

}  // namespace tastiro::testing
