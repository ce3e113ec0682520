#include "native_keys.h"

#include <QApplication>
#include <QWidget>

#include "key_codes.h"
#include "key_map.h"

#if defined(Q_OS_WIN)
#include <windows.h>
// imm.h needs the types windows.h declares.
#include <imm.h>
#endif

namespace tastiro {

#if defined(Q_OS_WIN)
namespace {

class KeyMessageFilter : public QAbstractNativeEventFilter {
public:
    KeyMessageFilter(QWidget& window, std::function<void(int, bool)> key)
        : window_(window), key_(std::move(key)) {}

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        const auto key = KeyOfNativeMessage(eventType, message);
        if (!key || !Plays(key->virtualKey) || !HasTheKeyboard(key->window)) return false;
        key_(key->virtualKey, key->down);
        return true;
    }

private:
    // The keys without a note go the toolkit's way, so that Windows keeps
    // its own uses of them (Alt+Space's window menu).
    static bool Plays(int virtualKey) {
        return NoteForKey(virtualKey) != 0 || DrumPadForKey(virtualKey) >= 0;
    }

    // A popup menu takes the keys from the window it opens over, though the
    // messages still go to that window.
    bool HasTheKeyboard(void* nativeWindow) const {
        return window_.internalWinId() == reinterpret_cast<WId>(nativeWindow) &&
               window_.isActiveWindow() && !QApplication::activePopupWidget();
    }

    QWidget& window_;
    std::function<void(int, bool)> key_;
};

}  // namespace

std::unique_ptr<QAbstractNativeEventFilter> TakeKeysBeforeTranslation(
    QWidget& window, std::function<void(int virtualKey, bool down)> key) {
    window.setAttribute(Qt::WA_InputMethodEnabled, false);
    ImmAssociateContextEx(reinterpret_cast<HWND>(window.winId()), nullptr, 0);
    auto filter = std::make_unique<KeyMessageFilter>(window, std::move(key));
    QCoreApplication::instance()->installNativeEventFilter(filter.get());
    return filter;
}
#else
std::unique_ptr<QAbstractNativeEventFilter> TakeKeysBeforeTranslation(
    QWidget&, std::function<void(int, bool)>) {
    return nullptr;
}
#endif

}  // namespace tastiro
