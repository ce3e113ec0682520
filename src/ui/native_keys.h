#pragma once

#include <QAbstractNativeEventFilter>
#include <functional>
#include <memory>

class QWidget;

namespace tastiro {

// Windows: hands `key` each press and release of the keys that play (the 41
// typing keys with a note and the keypad digits) that reach `window` while
// it has the keyboard, taken from the window system's message
// (KeyOfNativeMessage) before the toolkit translates it, and keeps the
// message from going on. So no layout can turn a place into a dead
// key that plays nothing and changes the key after it, and no input method
// sees the keys: the window's input method is switched off too. Elsewhere
// nothing: the keys come as the toolkit's key events. The watch lasts as
// long as the returned filter.
std::unique_ptr<QAbstractNativeEventFilter> TakeKeysBeforeTranslation(
    QWidget& window, std::function<void(int virtualKey, bool down)> key);

}  // namespace tastiro
