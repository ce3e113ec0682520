#include "jack_log.h"

#include <jack/jack.h>

#include <mutex>

#include "device_log.h"

namespace tastiro {
namespace {

// libjack reports an absent server, which is expected, as an error, so even
// its errors are only info here; it reports on the thread of the call that
// failed.
void LogJackError(const char* message) {
    if (OpenFailuresShown())
        qCInfo(midiLog, "jack: %s", message);
    else
        qCDebug(midiLog, "jack: %s", message);
}

void LogJackInfo(const char* message) {
    qCDebug(midiLog, "jack: %s", message);
}

}  // namespace

void RouteJackMessages() {
    static std::once_flag once;
    std::call_once(once, [] {
        jack_set_error_function(LogJackError);
        jack_set_info_function(LogJackInfo);
    });
}

}  // namespace tastiro
