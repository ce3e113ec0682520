#pragma once

#include <memory>

#include "audio_output.h"

namespace tastiro {

class SynthEngine;

// Plays `engine` through a WASAPI shared stream of its own on Windows'
// default output, rendering the synthesizer each time the audio engine asks
// for a period: the smallest period the engine offers where Windows has
// IAudioClient3, else the default one. Returns once the stream runs;
// nothing when there is no output device or the stream cannot start. The
// output is lost when the device goes away or another becomes the default,
// so that it is opened again on the new one. Windows only, as is this
// header's one user, the table of outputs.
std::unique_ptr<AudioOutput> StartWasapiOutput(SynthEngine& engine);

}  // namespace tastiro
