#include "audio_outputs.h"

#include <array>

#include "midi_log.h"
#include "pipewire_output.h"
#include "synth_engine.h"

#if defined(__linux__)
#include <alsa/asoundlib.h>
#endif

namespace tastiro {
namespace {

// A failed ALSA open leaves the configuration it parsed cached for the rest
// of the run (some 140 KiB); nothing else the synthesizer does needs it, and
// ALSA reads it afresh when it is wanted again.
void ForgetAlsaConfiguration() {
#if defined(__linux__)
    snd_config_update_free_global();
#endif
}

// One of FluidSynth's own audio drivers.
class FluidSynthOutput : public AudioOutput {
public:
    FluidSynthOutput(const FluidSynthLibrary& fluid, fluid_audio_driver_t* driver)
        : fluid_(fluid), driver_(driver) {}
    ~FluidSynthOutput() override { fluid_.delete_fluid_audio_driver(driver_); }

private:
    const FluidSynthLibrary& fluid_;
    fluid_audio_driver_t* driver_;
};

// An audio output the synthesizer may play through. FluidSynth's drivers
// are named as FluidSynth names them, with their buffering; an output of
// our own keeps its own (no periods). A driver that failed may leave
// something to free.
struct AudioOutputDriver {
    const char* name;
    std::unique_ptr<AudioOutput> (*start)(const AudioOutputDriver&, SynthEngine&);
    int periodSize = 0;
    int periods = 0;
    void (*afterFailure)() = nullptr;
};

std::unique_ptr<AudioOutput> StartPipeWire(const AudioOutputDriver&, SynthEngine& engine) {
    return StartPipeWireOutput(engine);
}

std::unique_ptr<AudioOutput> StartFluidSynthDriver(const AudioOutputDriver& output,
                                                   SynthEngine& engine) {
    const FluidSynthLibrary& fluid = engine.fluid();
    fluid.fluid_settings_setstr(engine.settings(), "audio.driver", output.name);
    fluid.fluid_settings_setint(engine.settings(), "audio.period-size", output.periodSize);
    fluid.fluid_settings_setint(engine.settings(), "audio.periods", output.periods);
    fluid_audio_driver_t* driver = fluid.new_fluid_audio_driver(engine.settings(), engine.synth());
    return driver ? std::make_unique<FluidSynthOutput>(fluid, driver) : nullptr;
}

// Tried in turn. A stream of our own on PipeWire, where there is one, plays
// with less delay than PipeWire's PulseAudio service. PulseAudio's target
// latency is one period (the periods only bound its buffer), ALSA's is the
// whole ring of periods; JACK renders in the server's own period.
constexpr std::array kAudioOutputDrivers = {
    AudioOutputDriver{"PipeWire", &StartPipeWire},
    // 5.3 ms target, 10.7 ms at most
    AudioOutputDriver{"pulseaudio", &StartFluidSynthDriver, 256, 2},
    // 8 ms
    AudioOutputDriver{"alsa", &StartFluidSynthDriver, 128, 3, &ForgetAlsaConfiguration},
    // the period size is ignored by the driver
    AudioOutputDriver{"jack", &StartFluidSynthDriver, 128, 2},
};

}  // namespace

std::unique_ptr<AudioOutput> StartAudioOutput(SynthEngine& engine) {
    for (const AudioOutputDriver& output : kAudioOutputDrivers) {
        if (std::unique_ptr<AudioOutput> started = output.start(output, engine)) {
            if (output.periods == 0)
                qCInfo(midiLog, "built-in synthesizer plays through %s", output.name);
            else
                qCInfo(midiLog, "built-in synthesizer plays through %s (%d x %d frames at %g Hz)",
                       output.name, output.periods, output.periodSize, engine.SampleRate());
            return started;
        }
        qCInfo(midiLog, "built-in synthesizer: no %s output", output.name);
        if (output.afterFailure) output.afterFailure();
    }
    return nullptr;
}

}  // namespace tastiro
