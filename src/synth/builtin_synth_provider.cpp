#include "builtin_synth_provider.h"

#include <thread>

#include "audio_outputs.h"
#include "startup_trace.h"
#include "synth_engine.h"

namespace tastiro {
namespace {

class SynthConnection : public OutputConnection {
public:
    SynthConnection(SynthEngine& engine, std::unique_ptr<RecoveringAudioOutput> output)
        : engine_(engine), output_(std::move(output)) {}
    ~SynthConnection() override {
        output_.reset();
        // Tails of released notes would otherwise resume at the next open.
        engine_.Silence();
    }
    void Send(std::span<const uint8_t> bytes) override {
        engine_.Play(bytes);
        if (bytes.size() > 2 && (bytes[0] & 0xF0) == 0x90 && bytes[2] != 0) output_->Wake();
    }
    void Prepare(const ProgramsInUse& programs) override { engine_.Prepare(programs); }

private:
    SynthEngine& engine_;
    std::unique_ptr<RecoveringAudioOutput> output_;
};

}  // namespace

BuiltinSynthProvider::BuiltinSynthProvider(std::optional<std::string> soundFont)
    : soundFont_(std::move(soundFont)) {
    PrepareAudioLibraries();
}

std::vector<std::string> BuiltinSynthProvider::ListDevices() {
    return {kBuiltinSynthName};
}

std::unique_ptr<RecoveringAudioOutput> BuiltinSynthProvider::LoadEngine() {
    std::shared_ptr<SynthEngine> engine = SynthEngine::WithoutSoundFont();
    if (!engine) return nullptr;
    bool loaded = false;
    std::unique_ptr<RecoveringAudioOutput> output;
    {
        std::jthread loader([&] { loaded = engine->LoadSoundFont(soundFont_); });
        output = StartAudioOutput(engine);
    }
    if (!loaded) return nullptr;  // the output stops before the engine goes
    engine_ = std::move(engine);
    return output;
}

// A failed load is tried again at every open (the soundfont may have been
// installed since).
std::unique_ptr<OutputConnection> BuiltinSynthProvider::Open(std::size_t index) {
    if (index != 0) return nullptr;
    std::unique_ptr<RecoveringAudioOutput> output =
        engine_ ? StartAudioOutput(engine_) : LoadEngine();
    if (!output) return nullptr;
    TraceStartup("audio output started");
    return std::make_unique<SynthConnection>(*engine_, std::move(output));
}

}  // namespace tastiro
