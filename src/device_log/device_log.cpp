/*
 * Counts the QuietOpenFailures alive on each thread, so nested ones keep failures quiet until the
 * last ends.
 */
#include "device_log.h"

namespace tastiro {

Q_LOGGING_CATEGORY(midiLog, "tastiro.midi", QtWarningMsg)

namespace {

thread_local int demotions = 0;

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

}  // namespace tastiro
