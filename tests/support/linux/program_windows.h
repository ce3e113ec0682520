#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tastiro::testing {

// The program's windows as a user sees them, alike on Linux and on Windows.

// The main window's caption (the failure message box has the same one) and
// the size of its client area in pixels.
inline constexpr char kMainCaption[] = "Tastiro";
constexpr int kMainWidth = 529;
constexpr int kMainHeight = 49;

// Where a click on key `keyIndex` goes, in pixels of the main window's
// client area: the middle of the face, below the black keys for a white key.
std::pair<int, int> KeyPointInClient(int keyIndex);

// The keys that choose entry 0 "設定変更", 1 "ドラムの割り当て" or 2 "終了" of
// the open popup menu.
std::vector<std::string> MenuEntryKeys(int entry);

}  // namespace tastiro::testing
