#include "close_request.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>
#include <cstring>

#if defined(TASTIRO_HAVE_XCB)
#include <xcb/xcb.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace tastiro {

#if defined(TASTIRO_HAVE_XCB)
namespace {

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// The window manager's WM_DELETE_WINDOW message for one window.
class DeleteWindowFilter : public QAbstractNativeEventFilter {
public:
    DeleteWindowFilter(xcb_connection_t* connection, xcb_window_t window,
                       std::function<void(EndSource)> close)
        : window_(window),
          protocols_(Atom(connection, "WM_PROTOCOLS")),
          deleteWindow_(Atom(connection, "WM_DELETE_WINDOW")),
          close_(std::move(close)) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t") return false;
        auto* event = static_cast<xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE) return false;
        auto* client = reinterpret_cast<xcb_client_message_event_t*>(event);
        if (client->window != window_ || client->type != protocols_ || client->format != 32 ||
            client->data.data32[0] != deleteWindow_)
            return false;
        close_(EndSource::kWindow);
        return true;
    }

private:
    xcb_window_t window_;
    xcb_atom_t protocols_;
    xcb_atom_t deleteWindow_;
    std::function<void(EndSource)> close_;
};

}  // namespace

std::unique_ptr<QAbstractNativeEventFilter> OnCloseRequest(QWidget& window,
                                                           std::function<void(EndSource)> close) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) return nullptr;
    auto filter =
        std::make_unique<DeleteWindowFilter>(x11->connection(), window.winId(), std::move(close));
    qGuiApp->installNativeEventFilter(filter.get());
    return filter;
}
#elif defined(Q_OS_WIN)
namespace {

// Windows asks a program to end through its windows: WM_CLOSE to each of its
// top-level windows, hidden ones too (taskkill, the task manager), and to
// the main window (its close button, Alt+F4), which Qt drops while a dialog
// blocks it. Only the main window's ends the program here: a shown dialog,
// menu or message box keeps its own close, which cancels it, and a window
// that is not one of the program's (an input method's, a COM helper's) is
// left to its own owner. The end of the session needs nothing here: Qt
// saves on WM_QUERYENDSESSION (commitDataRequest) and emits aboutToQuit
// within WM_ENDSESSION, before Windows may end the process.
class EndRequestFilter : public QAbstractNativeEventFilter {
public:
    EndRequestFilter(QWidget& window, std::function<void(EndSource)> close)
        : window_(window), close_(std::move(close)) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override {
        if (eventType != "windows_generic_MSG") return false;
        const MSG& msg = *static_cast<MSG*>(message);
        if (msg.message != WM_CLOSE || reinterpret_cast<WId>(msg.hwnd) != window_.internalWinId())
            return false;
        // The close button and Alt+F4 send WM_CLOSE through the window's
        // system menu; taskkill and the task manager post it, and a posted
        // message is seen before any window has it, with no result to give.
        close_(result ? EndSource::kWindow : EndSource::kElsewhere);
        if (result) *result = 0;
        return true;
    }

private:
    QWidget& window_;
    std::function<void(EndSource)> close_;
};

}  // namespace

std::unique_ptr<QAbstractNativeEventFilter> OnCloseRequest(QWidget& window,
                                                           std::function<void(EndSource)> close) {
    // The window exists from now on, hidden until it is shown, so that a
    // taskkill during the failure message reaches it too.
    window.winId();
    auto filter = std::make_unique<EndRequestFilter>(window, std::move(close));
    qGuiApp->installNativeEventFilter(filter.get());
    return filter;
}
#else
std::unique_ptr<QAbstractNativeEventFilter> OnCloseRequest(QWidget&,
                                                           std::function<void(EndSource)>) {
    return nullptr;
}
#endif

}  // namespace tastiro
