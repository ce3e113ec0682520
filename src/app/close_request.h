#pragma once

#include <QAbstractNativeEventFilter>
#include <functional>
#include <memory>

#include "end_source.h"

class QWidget;

namespace tastiro {

// Calls `close` when the window system asks `window` to close (its close
// button), also while a modal dialog blocks it, when Qt would drop the
// request: closing the main window ends the program whatever else is open.
// `close` learns whether the request came from the user at the window or
// from elsewhere (taskkill). On X11 and Windows; elsewhere the toolkit's own
// close handling stays as it is. The watch lasts as long as the returned
// filter.
std::unique_ptr<QAbstractNativeEventFilter> OnCloseRequest(QWidget& window,
                                                           std::function<void(EndSource)> close);

}  // namespace tastiro
