#pragma once

#include <array>

namespace tastiro {

constexpr int kKeyCount = 39;
constexpr int kTwipsPerPixel = 15;  // at 96 dots per inch
constexpr int kClientWidthTwips = 7935;
constexpr int kClientHeightTwips = 735;

// The colour a key face has before it is first played.
enum class InitialFill { Black, White, WindowBackground, WindowFrame };

struct KeyFace {
    int left;
    int width;
    int height;  // every key has top 0
    InitialFill fill;
};

// Key index i stands for base note 54 + i. Geometry in twips.
extern const std::array<KeyFace, kKeyCount> kKeyFaces;

bool IsBlackKey(int keyIndex);

// The key that receives a press at a point of the client area, in twips:
// black keys lie over white ones and a white seam belongs to the right-hand
// key. -1 outside the client area.
int KeyAt(int xTwips, int yTwips);

}  // namespace tastiro
