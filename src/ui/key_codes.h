#pragma once

#include <QtGlobal>

class QKeyEvent;

namespace tastiro {

// The Windows virtual-key code that a Japanese 106/109 keyboard gives at the
// physical position of the event's key, whatever layout the desktop uses, so
// that every layout plays the same piano positions and Shift cannot change
// the note between press and release. 0 for keys the program has no use for.
int VirtualKeyForEvent(const QKeyEvent& event);

// The same for an X keycode (evdev code + 8), as X11 and Wayland deliver it
// in QKeyEvent::nativeScanCode().
int VirtualKeyForX11Keycode(quint32 keycode);

}  // namespace tastiro
