/*
 * Turns PipeWire's log calls into midiLog messages. The callbacks for the variadic and va_list
 * forms, with or without a topic, all end in LogPipeWireV, which formats the text and picks the
 * category level. The callback table and the logger are installed together, once per process.
 */
#include "pipewire_log.h"

#include <pipewire/log.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "device_log.h"

namespace tastiro {
namespace {

// PipeWire's logger interface, for its library and the plugins it loads.
void LogPipeWireV(void*, spa_log_level level, const spa_log_topic* topic, const char* file,
                  int line, const char*, const char* format, va_list args) {
    // A longer message is cut to 511 characters and still terminated.
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    const char* name = topic ? topic->topic : "pipewire";
    // Lower SPA levels are more severe, so this takes errors and warnings; while open failures are
    // kept quiet, they drop to debug like the rest.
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
    // Static, as is the logger below, because PipeWire keeps using both after this function
    // returns.
    static const spa_log_methods methods = {
        SPA_VERSION_LOG_METHODS, LogPipeWireLog, LogPipeWireLogv,
        LogPipeWireLogt,         LogPipeWireV,   nullptr};
    static spa_log log;
    log.iface.type = SPA_TYPE_INTERFACE_Log;
    log.iface.version = SPA_VERSION_LOG;
    log.iface.cb.funcs = &methods;
    // Read once, at installation: turning on midiLog's debug output later does not raise this
    // level.
    log.level = midiLog().isDebugEnabled() ? SPA_LOG_LEVEL_INFO : SPA_LOG_LEVEL_WARN;
    // Set before pw_init, which then keeps it instead of its terminal logger.
    pw_log_set(&log);
}

}  // namespace

void RoutePipeWireMessages() {
    static std::once_flag once;
    std::call_once(once, InstallPipeWireLog);
}

}  // namespace tastiro
