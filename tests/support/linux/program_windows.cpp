/*
 * Works out the pixel to click for a piano key and the keystrokes for a menu entry.
 */
#include "program_windows.h"

#include <algorithm>

#include "keyboard_layout.h"

namespace tastiro::testing {

std::pair<int, int> KeyPointInClient(int keyIndex) {
    const KeyFace& face = kKeyFaces.at(keyIndex);
    // Key 0 and key 38 show only their inner part.
    const int right = std::min(face.left + face.width, kClientWidthTwips);
    return {(face.left + right) / 2 / kTwipsPerPixel, IsBlackKey(keyIndex) ? 12 : 40};
}

std::vector<std::string> MenuEntryKeys(int entry) {
    // The first Down selects entry 0, hence entry + 1 of them: entry 2 takes three, then Return.
    std::vector<std::string> keys(entry + 1, "Down");
    keys.push_back("Return");
    return keys;
}

}  // namespace tastiro::testing
