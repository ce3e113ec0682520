#pragma once

namespace tastiro {

// A running audio output of the built-in synthesizer: it renders the engine
// on a thread of its own until it is destroyed.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    // Whether the output has stopped for good, as when its sound server went
    // away. Asked now and then from a thread that watches the output.
    virtual bool Lost() = 0;
    // A note starts, from the thread that plays: an output that idles while
    // nothing sounds plays again at once.
    virtual void Wake() {}
};

}  // namespace tastiro
