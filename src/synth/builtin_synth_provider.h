#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device_provider.h"
#include "recovering_audio_output.h"
#include "synth_engine.h"

namespace tastiro {

// Device provider for the built-in synthesizer: one device, always listed.
// The first open loads the soundfont, on a thread of its own while the audio
// output starts (each takes a good part of start-up). The engine is kept, so
// reopening does not load the soundfont again; each open starts an audio
// output of its own and closing stops it.
class BuiltinSynthProvider : public DeviceProvider {
public:
    // The program loads the system's soundfont; tests and benchmarks name one.
    explicit BuiltinSynthProvider(std::optional<std::string> soundFont = {});
    std::vector<std::string> ListDevices() override;
    std::unique_ptr<OutputConnection> Open(std::size_t index) override;

private:
    // Loads the engine and starts its audio output; nothing when either
    // fails. An engine that loaded is kept even so.
    std::unique_ptr<RecoveringAudioOutput> LoadEngine();

    std::optional<std::string> soundFont_;
    // Shared with the watchers of the audio outputs, which can outlast a
    // connection (RecoveringAudioOutput).
    std::shared_ptr<SynthEngine> engine_;
};

}  // namespace tastiro
