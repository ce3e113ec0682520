#include "midi_log.h"

#include <fluidsynth.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#if defined(__linux__)
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#endif

namespace tastiro {

Q_LOGGING_CATEGORY(midiLog, "tastiro.midi", QtWarningMsg)

namespace {

// The libraries report expected conditions (no sound server, no sequencer)
// as errors, so even their errors are only info here.
void LogFluidSynth(int level, const char* message, void*) {
    if (level <= FLUID_WARN)
        qCInfo(midiLog, "fluidsynth: %s", message);
    else
        qCDebug(midiLog, "fluidsynth: %s", message);
}

#if defined(__linux__)
void LogJackError(const char* message) {
    qCInfo(midiLog, "jack: %s", message);
}

void LogJackInfo(const char* message) {
    qCDebug(midiLog, "jack: %s", message);
}

void LogAlsa(const char* file, int line, const char* function, int err, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    qCInfo(midiLog, "alsa: %s:%d (%s) %s%s%s", file, line, function, text, err ? ": " : "",
           err ? snd_strerror(err) : "");
}
#endif

void Install() {
#if !defined(_WIN32)
    // libjack would otherwise try to start a server and block for seconds.
    setenv("JACK_NO_START_SERVER", "1", 1);
#endif
    for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level)
        fluid_set_log_function(level, LogFluidSynth, nullptr);
#if defined(__linux__)
    jack_set_error_function(LogJackError);
    jack_set_info_function(LogJackInfo);
    snd_lib_error_set_handler(LogAlsa);
#endif
}

}  // namespace

void PrepareMidiLibraries() {
    static std::once_flag once;
    std::call_once(once, Install);
}

}  // namespace tastiro
