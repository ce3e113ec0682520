#pragma once

#include <memory>

#include "recovering_audio_output.h"

namespace tastiro {

class SynthEngine;

// Sets up what FluidSynth's drivers use: libjack's and alsa-lib's messages
// go to the log, and FluidSynth's JACK driver never starts a server of its
// own (it would block for seconds). Call before the first StartAudioOutput,
// while the process has no other threads that read the environment; calling
// it again does nothing.
void PrepareAudioLibraries();

// Starts the first of this system's audio outputs that plays `engine`, tried
// in turn (on Linux a PipeWire stream of our own, then FluidSynth's own
// drivers; on Windows WASAPI), and keeps it playing across its server's
// restarts; the engine lives as long as the output's watcher needs it.
// Nothing when none starts.
std::unique_ptr<RecoveringAudioOutput> StartAudioOutput(std::shared_ptr<SynthEngine> engine);

}  // namespace tastiro
