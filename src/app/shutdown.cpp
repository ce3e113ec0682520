#include "shutdown.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include "quit_signals.h"
#include "save_failed_message.h"
#include "session.h"

namespace tastiro {

Shutdown::Shutdown(Session& session) : session_(session) {
    // Qt answers an application quit (the session manager's, among others)
    // by closing every window, which would cancel an open dialog through
    // its own handling.
    QCoreApplication::instance()->installEventFilter(this);
}

bool Shutdown::eventFilter(QObject* watched, QEvent* event) {
    if (watched != QCoreApplication::instance() || event->type() != QEvent::Quit) return false;
    Run(EndSource::kElsewhere);
    return true;
}

void Shutdown::Run(EndSource source) {
    if (ran_) return;
    ran_ = true;
    EndAtOnceOnTerminationSignal();
    // Hidden, not closed: a window that runs an event loop of its own (a
    // dialog, the popup menu, the failure message) ends that loop when it
    // hides, and no cancel handler runs.
    for (QWidget* window : QApplication::topLevelWidgets()) window->hide();
    const SaveResult saved = session_.Shutdown();
    if (!saved && source == EndSource::kWindow)
        ShowSaveFailedMessage(session_.settingsFile(), saved);
    // Ends every running event loop; none starts any more.
    QCoreApplication::exit(0);
}

}  // namespace tastiro
