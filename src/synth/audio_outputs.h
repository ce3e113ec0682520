#pragma once

#include <memory>

#include "recovering_audio_output.h"

namespace tastiro {

class SynthEngine;

// Starts the first of this system's audio outputs that plays `engine`, tried
// in turn (on Linux a PipeWire stream of our own, then FluidSynth's own
// drivers; on Windows WASAPI), and keeps it playing across its server's
// restarts. Nothing when none starts.
std::unique_ptr<RecoveringAudioOutput> StartAudioOutput(SynthEngine& engine);

}  // namespace tastiro
