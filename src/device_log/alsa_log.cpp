#include "alsa_log.h"

#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "device_log.h"

namespace tastiro {
namespace {

// alsa-lib reports a missing sequencer or sound card, which is expected, as
// an error, so even its errors are only info here.
void LogAlsa(const char* file, int line, const char* function, int err, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    qCInfo(midiLog, "alsa: %s:%d (%s) %s%s%s", file, line, function, text, err ? ": " : "",
           err ? snd_strerror(err) : "");
}

}  // namespace

void RouteAlsaMessages() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(LogAlsa); });
}

}  // namespace tastiro
