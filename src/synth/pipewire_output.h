#pragma once

#include <memory>

#include "audio_output.h"

namespace tastiro {

class SynthEngine;

// Plays `engine` through a PipeWire playback stream of its own, which
// renders the synthesizer in the stream's process callback at a small node
// latency. Returns once the stream runs in the graph, so the first notes
// are heard; nothing when no PipeWire server is reachable or none starts the
// stream (a server without a session manager for audio).
#if defined(__linux__)
std::unique_ptr<AudioOutput> StartPipeWireOutput(SynthEngine& engine);
#else
inline std::unique_ptr<AudioOutput> StartPipeWireOutput(SynthEngine&) {
    return nullptr;
}
#endif

}  // namespace tastiro
