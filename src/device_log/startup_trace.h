#pragma once

#include <QLoggingCategory>

class QObject;

namespace tastiro {

// Start-up phases, for the start-up benchmark: with
// QT_LOGGING_RULES="tastiro.startup.debug=true" the program prints the end
// of each phase with its CLOCK_MONOTONIC time in microseconds. Kept in the
// lowest layer that has Qt, so that every layer can mark its phases.
Q_DECLARE_LOGGING_CATEGORY(startupLog)

// Marks the end of `phase`; safe from any thread.
void TraceStartup(const char* phase);

// Marks "first paint" when `window` has handled its first paint event.
void TraceFirstPaint(QObject* window);

}  // namespace tastiro
