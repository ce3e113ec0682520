#pragma once

#include <QObject>

#include "end_source.h"

namespace tastiro {

class Session;

// The one way the program ends, whatever asks for it: the menu's quit entry,
// the main window's close button, a termination signal, the desktop
// session's end or an application quit (which it intercepts).
class Shutdown : public QObject {
public:
    explicit Shutdown(Session& session);

    // The first call ends the program; later calls do nothing. Every window
    // of the program goes away without its own close handling, so an open
    // dialog drops its unconfirmed choices as Cancel would and touches the
    // port no more; the session then releases every sounding note, writes
    // the settings and closes the port for good; a save that failed is shown
    // to the user at the window, and only logged for any other end; every
    // event loop ends, and the program's exit status is 0.
    void Run(EndSource source);
    bool HasRun() const { return ran_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Session& session_;
    bool ran_ = false;
};

}  // namespace tastiro
