/*
 * Passes the program's log messages to Qt's logging, where the message's area picks the category
 * and its level the severity, so Qt's filter rules apply to them.
 */
#include "qt_log.h"

#include <QLoggingCategory>
#include <QString>

#include "device_log.h"
#include "log.h"

namespace tastiro {
namespace {

Q_LOGGING_CATEGORY(settingsLog, "tastiro.settings")

const QLoggingCategory& CategoryOf(LogArea area) {
    switch (area) {
        case LogArea::kMidi: return midiLog();
        case LogArea::kSettings: return settingsLog();
    }
    // Reached only by a value outside the enumerators, which then logs as settings.
    return settingsLog();
}

void LogIntoQt(LogArea area, LogLevel level, std::string_view message) {
    // A string_view need not end in a null, so the length goes with it.
    const QString text = QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
    const QLoggingCategory& category = CategoryOf(area);
    switch (level) {
        // Without noquote, QDebug would put the text in quotes and escape it.
        case LogLevel::kDebug: qCDebug(category).noquote() << text; break;
        case LogLevel::kInfo: qCInfo(category).noquote() << text; break;
        case LogLevel::kWarning: qCWarning(category).noquote() << text; break;
    }
}

}  // namespace

void RouteLogIntoQtCategories() {
    SetLogHandler(LogIntoQt);
}

}  // namespace tastiro
