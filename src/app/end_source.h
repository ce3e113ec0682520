#pragma once

namespace tastiro {

// Who asked the program to end: the user at its window (the menu's quit
// entry, the window's close button or Alt+F4), who is there to read an
// answer, or anything else (a termination signal, taskkill, the desktop
// session's end), which waits for none.
enum class EndSource { kWindow, kElsewhere };

}  // namespace tastiro
