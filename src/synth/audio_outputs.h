#pragma once

#include <memory>

#include "audio_output.h"

namespace tastiro {

class SynthEngine;

// Starts the first of the audio outputs that plays `engine`, tried in turn:
// a PipeWire stream of our own, then FluidSynth's own drivers. Nothing when
// none starts.
std::unique_ptr<AudioOutput> StartAudioOutput(SynthEngine& engine);

}  // namespace tastiro
