#include "midi_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#if defined(__linux__)
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <pipewire/log.h>
#endif

namespace tastiro {

Q_LOGGING_CATEGORY(midiLog, "tastiro.midi", QtWarningMsg)

namespace {

thread_local int demotions = 0;

#if defined(__linux__)
// The libraries report expected conditions (no sound server, no sequencer)
// as errors, so even their errors are only info here. libjack reports on
// the thread of the call that failed.
void LogJackError(const char* message) {
    if (OpenFailuresShown())
        qCInfo(midiLog, "jack: %s", message);
    else
        qCDebug(midiLog, "jack: %s", message);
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

// PipeWire's logger interface, for its library and the plugins it loads.
void LogPipeWireV(void*, spa_log_level level, const spa_log_topic* topic, const char* file,
                  int line, const char*, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    const char* name = topic ? topic->topic : "pipewire";
    if (level <= SPA_LOG_LEVEL_WARN && OpenFailuresShown())
        qCInfo(midiLog, "%s: %s:%d %s", name, file, line, text);
    else
        qCDebug(midiLog, "%s: %s:%d %s", name, file, line, text);
}

void LogPipeWireLogv(void* object, spa_log_level level, const char* file, int line,
                     const char* function, const char* format, va_list args) {
    LogPipeWireV(object, level, nullptr, file, line, function, format, args);
}

void LogPipeWireLog(void* object, spa_log_level level, const char* file, int line,
                    const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogPipeWireV(object, level, nullptr, file, line, function, format, args);
    va_end(args);
}

void LogPipeWireLogt(void* object, spa_log_level level, const spa_log_topic* topic,
                     const char* file, int line, const char* function, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogPipeWireV(object, level, topic, file, line, function, format, args);
    va_end(args);
}

void InstallPipeWireLog() {
    static const spa_log_methods methods = {
        SPA_VERSION_LOG_METHODS, LogPipeWireLog, LogPipeWireLogv,
        LogPipeWireLogt,         LogPipeWireV,   nullptr};
    static spa_log log;
    log.iface.type = SPA_TYPE_INTERFACE_Log;
    log.iface.version = SPA_VERSION_LOG;
    log.iface.cb.funcs = &methods;
    log.level = midiLog().isDebugEnabled() ? SPA_LOG_LEVEL_INFO : SPA_LOG_LEVEL_WARN;
    // Set before pw_init, which then keeps it instead of its terminal logger.
    pw_log_set(&log);
}
#endif

void Install() {
#if !defined(_WIN32)
    // libjack would otherwise try to start a server and block for seconds.
    setenv("JACK_NO_START_SERVER", "1", 1);
#endif
#if defined(__linux__)
    jack_set_error_function(LogJackError);
    jack_set_info_function(LogJackInfo);
    snd_lib_error_set_handler(LogAlsa);
    InstallPipeWireLog();
#endif
}

}  // namespace

QuietOpenFailures::QuietOpenFailures() {
    ++demotions;
}

QuietOpenFailures::~QuietOpenFailures() {
    --demotions;
}

bool OpenFailuresShown() {
    return demotions == 0;
}

void PrepareMidiLibraries() {
    static std::once_flag once;
    std::call_once(once, Install);
}

}  // namespace tastiro
