#include "audio_outputs.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <span>

#include "device_log.h"
#include "recovering_audio_output.h"
#include "synth_engine.h"

#if defined(_WIN32)
#include "wasapi_output.h"
#else
#include "pipewire_output.h"
#endif

#if defined(__linux__)
#include <alsa/asoundlib.h>

#include "alsa_log.h"
#include "jack_log.h"
#endif

namespace tastiro {
namespace {

// A failed ALSA open leaves the configuration it parsed cached for the rest
// of the run; nothing else the synthesizer does needs it, and ALSA reads it
// afresh when it is wanted again.
#if !defined(_WIN32)
void ForgetAlsaConfiguration() {
#if defined(__linux__)
    snd_config_update_free_global();
#endif
}
#endif

// One of FluidSynth's own audio drivers. They give no notice when their
// server goes away: PulseAudio's (and ALSA's) ends its thread at the first
// failed write; JACK's is no longer called, though its thread lives on. So
// the output renders the engine itself and notes both: its thread's end, and
// where the server calls it in every period, a silence over two looks of its
// watcher.
class FluidSynthOutput : public AudioOutput {
public:
    FluidSynthOutput(SynthEngine& engine, bool calledEveryPeriod)
        : engine_(engine), calledEveryPeriod_(calledEveryPeriod) {}
    ~FluidSynthOutput() override {
        if (driver_) engine_.fluid().delete_fluid_audio_driver(driver_);
    }
    bool Start() {
        driver_ = engine_.fluid().new_fluid_audio_driver2(engine_.settings(), &Render, this);
        return driver_ != nullptr;
    }
    bool Lost() override {
        uint64_t rendered = rendered_.load(std::memory_order_relaxed);
        silentLooks_ = rendered == renderedAtLastLook_ ? silentLooks_ + 1 : 0;
        renderedAtLastLook_ = rendered;
        return threadEnded_ || (calledEveryPeriod_ && silentLooks_ >= kSilentLooksWhenLost);
    }

private:
    static constexpr int kSilentLooksWhenLost = 2;
    // Lives as long as the thread that renders, one driver's thread.
    struct ThreadEnd {
        FluidSynthOutput* output;
        ~ThreadEnd() { output->threadEnded_ = true; }
    };
    // Runs on the driver's thread; FluidSynth's drivers hand over two
    // channels.
    static int Render(void* self, int frames, int, float*[], int channels, float* out[]) {
        auto* output = static_cast<FluidSynthOutput*>(self);
        thread_local ThreadEnd end{output};
        output->rendered_.fetch_add(1, std::memory_order_relaxed);
        if (channels < 2) return FLUID_FAILED;
        auto size = static_cast<std::size_t>(frames);
        output->engine_.Render(std::span(out[0], size), std::span(out[1], size));
        return FLUID_OK;
    }

    SynthEngine& engine_;
    const bool calledEveryPeriod_;
    fluid_audio_driver_t* driver_ = nullptr;
    std::atomic<uint64_t> rendered_ = 0;
    std::atomic<bool> threadEnded_ = false;
    uint64_t renderedAtLastLook_ = 0;
    int silentLooks_ = 0;
};

// A way for the synthesizer to play: FluidSynth's drivers by FluidSynth's
// names, with their buffering; our own PipeWire stream keeps its own (no
// periods). A driver that failed may leave something to free.
struct AudioOutputRow {
    const char* name;
    std::unique_ptr<AudioOutput> (*start)(const AudioOutputRow&, SynthEngine&);
    int periodSize = 0;
    int periods = 0;
    // The driver's own settings, which only a FluidSynth with that driver has.
    void (*setUp)(const FluidSynthLibrary&, fluid_settings_t*) = nullptr;
    void (*afterFailure)() = nullptr;
    bool calledEveryPeriod = false;  // by a server that runs as long as it lives
};

#if !defined(_WIN32)
std::unique_ptr<AudioOutput> StartPipeWire(const AudioOutputRow&, SynthEngine& engine) {
    return StartPipeWireOutput(engine);
}

void SetUpPulseAudio(const FluidSynthLibrary& fluid, fluid_settings_t* settings) {
    fluid.fluid_settings_setint(settings, "audio.pulseaudio.adjust-latency", 0);
    fluid.fluid_settings_setstr(settings, "audio.pulseaudio.media-role", "music");
}

void SetUpJack(const FluidSynthLibrary& fluid, fluid_settings_t* settings) {
    fluid.fluid_settings_setint(settings, "audio.jack.autoconnect", 1);
    fluid.fluid_settings_setstr(settings, "audio.jack.id", "Tastiro");
}
#endif

std::unique_ptr<AudioOutput> StartFluidSynthDriver(const AudioOutputRow& row, SynthEngine& engine) {
    // The driver reads its settings from the engine's, which the watcher of
    // an output just closed may still be setting for a start of its own.
    static std::mutex settingUp;
    std::lock_guard lock(settingUp);
    const FluidSynthLibrary& fluid = engine.fluid();
    fluid.fluid_settings_setstr(engine.settings(), "audio.driver", row.name);
    fluid.fluid_settings_setint(engine.settings(), "audio.period-size", row.periodSize);
    fluid.fluid_settings_setint(engine.settings(), "audio.periods", row.periods);
    if (row.setUp) row.setUp(fluid, engine.settings());
    auto output = std::make_unique<FluidSynthOutput>(engine, row.calledEveryPeriod);
    if (!output->Start()) return nullptr;
    return output;
}

#if defined(_WIN32)
std::unique_ptr<AudioOutput> StartWasapi(const AudioOutputRow&, SynthEngine& engine) {
    return StartWasapiOutput(engine);
}

// A WASAPI stream of our own renders each period when the audio engine asks
// for it. FluidSynth's own WASAPI driver, a shared stream on the default
// device, is the fallback (its default driver would be DirectSound, which
// adds far more delay); it polls, and in shared mode it takes the device's
// period whatever the period size, and a buffer of that many periods.
constexpr std::array kAudioOutputs = {
    AudioOutputRow{"WASAPI", &StartWasapi},
    AudioOutputRow{"wasapi", &StartFluidSynthDriver, 512, 2},
};
#else
// Tried in turn. A stream of our own on PipeWire, where there is one, plays
// with less delay than PipeWire's PulseAudio service. A JACK server that
// runs was started for its low latency: it comes before PulseAudio, which
// might reach it only the long way round (through its JACK sink), and
// before ALSA, whose default device it holds or goes around. FluidSynth's
// JACK driver never starts a server (PrepareAudioLibraries), so where none
// runs it fails at once. PulseAudio's target latency is one period (the
// periods only bound its buffer), ALSA's is the whole ring of periods; JACK
// renders in the server's own period.
constexpr std::array kAudioOutputs = {
    AudioOutputRow{"PipeWire", &StartPipeWire},
    // the period size is ignored by the driver
    AudioOutputRow{"jack", &StartFluidSynthDriver, 128, 2, &SetUpJack, nullptr, true},
    AudioOutputRow{"pulseaudio", &StartFluidSynthDriver, 256, 2, &SetUpPulseAudio},
    AudioOutputRow{"alsa", &StartFluidSynthDriver, 128, 3, nullptr, &ForgetAlsaConfiguration},
};
#endif

}  // namespace

void PrepareAudioLibraries() {
#if defined(__linux__)
    static std::once_flag once;
    std::call_once(once, [] {
        setenv("JACK_NO_START_SERVER", "1", 1);
        RouteJackMessages();
        RouteAlsaMessages();
    });
#endif
}

std::unique_ptr<RecoveringAudioOutput> StartAudioOutput(std::shared_ptr<SynthEngine> engine) {
    for (const AudioOutputRow& row : kAudioOutputs) {
        if (std::unique_ptr<AudioOutput> started = row.start(row, *engine)) {
            if (row.periods == 0)
                qCInfo(midiLog, "built-in synthesizer plays through %s", row.name);
            else
                qCInfo(midiLog, "built-in synthesizer plays through %s (%d x %d frames at %g Hz)",
                       row.name, row.periods, row.periodSize, engine->SampleRate());
            return std::make_unique<RecoveringAudioOutput>(
                row.name, [&row, engine] { return row.start(row, *engine); },
                [engine] { engine->Silence(); }, std::move(started));
        }
        qCInfo(midiLog, "built-in synthesizer: no %s output", row.name);
        if (row.afterFailure) row.afterFailure();
    }
    return nullptr;
}

}  // namespace tastiro
