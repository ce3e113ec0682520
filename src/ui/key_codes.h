#pragma once

#include <QtGlobal>
#include <optional>

class QByteArray;
class QKeyEvent;

namespace tastiro {

// The Windows virtual-key code that a Japanese 106/109 keyboard gives at the
// physical position of the event's key, whatever layout the desktop uses, so
// that every layout plays the same piano positions and Shift cannot change
// the note between press and release. 0 for keys the program has no use for.
int VirtualKeyForEvent(const QKeyEvent& event);

// A press or release as the window system's own message gives it, before the
// toolkit translates it into characters.
struct NativeKeyMessage {
    void* window;    // the native window the message went to
    int virtualKey;  // as VirtualKeyForEvent gives it, never 0
    bool down;
};

// Windows: a WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN or WM_SYSKEYUP message of one
// of the keys VirtualKeyForEvent knows, by its scan code and extended bit.
// Nothing for any other message or key, and on other platforms.
std::optional<NativeKeyMessage> KeyOfNativeMessage(const QByteArray& eventType, void* message);

// Asks the window system to report a held key's repeats as presses alone.
// X11 otherwise repeats a key as release+press pairs, which Qt can only tell
// from a real release by peeking at the next event; on a busy machine that
// event may not have arrived yet, and the note would stop and start again.
// Call once after the application object exists; elsewhere it does nothing.
void UseDetectableAutoRepeat();

// The same for an X keycode (evdev code + 8), as X11 and Wayland deliver it
// in QKeyEvent::nativeScanCode().
int VirtualKeyForX11Keycode(quint32 keycode);

}  // namespace tastiro
