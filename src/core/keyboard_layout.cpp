/*
 * Holds the on-screen keys' rectangles in twips and finds the key under a point. KeyAt searches
 * the black keys, then the white; both passes tell colour by note arithmetic, never by a face's
 * fill.
 */
#include "keyboard_layout.h"

namespace tastiro {

using enum InitialFill;

// The index is the note minus 54, and left edges never decrease, which FirstHit relies on at
// seams.
const std::array<KeyFace, kKeyCount> kKeyFaces{{
    {0, 135, 375, Black},  // 0: clipped at the left edge
    {0, 375, 735, White},
    {240, 255, 375, Black},
    {360, 375, 735, White},
    {600, 255, 375, Black},
    {720, 375, 735, WindowBackground},  // 5
    {1080, 375, 735, WindowBackground},
    {1320, 255, 375, WindowFrame},
    {1440, 375, 735, WindowBackground},
    {1680, 255, 375, Black},
    {1800, 375, 735, WindowBackground},  // 10
    {2160, 375, 735, WindowBackground},
    {2400, 255, 375, Black},
    {2520, 375, 735, WindowBackground},
    {2760, 255, 375, Black},
    {2880, 375, 735, WindowBackground},  // 15
    {3120, 255, 375, Black},
    {3240, 375, 735, White},
    {3600, 375, 735, WindowBackground},
    {3840, 255, 375, Black},
    {3960, 375, 735, WindowBackground},  // 20
    {4200, 255, 375, Black},
    {4320, 375, 735, WindowBackground},
    {4680, 375, 735, WindowBackground},
    {4920, 255, 375, Black},
    {5040, 375, 735, WindowBackground},  // 25
    {5280, 255, 375, Black},
    {5400, 375, 735, WindowBackground},
    {5640, 255, 375, Black},
    {5760, 375, 735, WindowBackground},
    {6120, 375, 735, WindowBackground},  // 30
    {6360, 255, 375, Black},
    {6480, 375, 735, WindowBackground},
    {6720, 255, 375, Black},
    {6840, 375, 735, WindowBackground},
    {7200, 375, 735, WindowBackground},  // 35
    {7440, 255, 375, Black},
    {7560, 375, 735, WindowBackground},
    {7800, 255, 375, Black},  // 38: runs past the right edge
}};

bool IsBlackKey(int keyIndex) {
    if (keyIndex < 0 || keyIndex >= kKeyCount) return false;
    // Index 7 is note 61, and 61 % 12 = 1, so it is black although its fill is WindowFrame.
    switch ((keyIndex + 54) % 12) {
        case 1:
        case 3:
        case 6:
        case 8:
        case 10: return true;
        default: return false;
    }
}

namespace {

// Right and bottom edges are exclusive: left 360 with width 375 covers 360 to 734.
bool Contains(const KeyFace& face, int x, int y) {
    return x >= face.left && x < face.left + face.width && y >= 0 && y < face.height;
}

// Searching right to left gives a white seam to the right-hand key.
int FirstHit(int x, int y, bool black) {
    // At x 365, y 400 both face 1 (0 to 374) and face 3 (360 to 734) match; the scan meets 3
    // first.
    for (int i = kKeyCount - 1; i >= 0; --i) {
        if (IsBlackKey(i) == black && Contains(kKeyFaces[i], x, y)) return i;
    }
    return -1;
}

}  // namespace

int KeyAt(int xTwips, int yTwips) {
    if (xTwips < 0 || xTwips >= kClientWidthTwips || yTwips < 0 || yTwips >= kClientHeightTwips)
        return -1;
    // Black keys lie over the white ones, so they go first: x 365, y 100 is inside faces 1, 2 and
    // 3, and gives 2.
    int key = FirstHit(xTwips, yTwips, true);
    return key >= 0 ? key : FirstHit(xTwips, yTwips, false);
}

}  // namespace tastiro
