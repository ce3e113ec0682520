#pragma once

namespace tastiro {

// A running audio output of the built-in synthesizer: it renders the engine
// on a thread of its own until it is destroyed.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
};

}  // namespace tastiro
