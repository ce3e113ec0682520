#include "keyboard_layout.h"

#include <gtest/gtest.h>

#include <set>

namespace tastiro {
namespace {

TEST(KeyboardLayout, BlackKeySet) {
    const std::set<int> black = {0, 2, 4, 7, 9, 12, 14, 16, 19, 21, 24, 26, 28, 31, 33, 36, 38};
    for (int i = -60; i < 60; ++i) EXPECT_EQ(IsBlackKey(i), black.count(i) == 1) << i;
}

// The table must follow the keyboard's construction rules: whites 360 apart
// and 375 wide, blacks 255 wide centred 7.5 twips right of the next white
// key's left edge, key 0 clipped to the part inside the window.
TEST(KeyboardLayout, GeometryFollowsTheConstruction) {
    int whiteCount = 0;
    for (int i = 0; i < kKeyCount; ++i) {
        const KeyFace& face = kKeyFaces[i];
        if (!IsBlackKey(i)) {
            EXPECT_EQ(face.left, 360 * whiteCount++) << i;
            EXPECT_EQ(face.width, 375) << i;
            EXPECT_EQ(face.height, kClientHeightTwips) << i;
            EXPECT_NE(face.fill, InitialFill::Black) << i;
            continue;
        }
        EXPECT_EQ(face.height, 375) << i;
        EXPECT_TRUE(face.fill == InitialFill::Black || face.fill == InitialFill::WindowFrame) << i;
        if (i == 0) {
            EXPECT_EQ(face.left, 0);
            EXPECT_EQ(face.width, 135);
            continue;
        }
        EXPECT_EQ(face.width, 255) << i;
        int nextWhiteLeft = kKeyFaces[i - 1].left + 360;
        EXPECT_EQ(2 * face.left + face.width, 2 * nextWhiteLeft + 15) << i;
    }
    EXPECT_EQ(whiteCount, 22);
    EXPECT_EQ(kKeyFaces[37].left + kKeyFaces[37].width, kClientWidthTwips);
    EXPECT_EQ(kKeyFaces[7].fill, InitialFill::WindowFrame);
}

TEST(KeyboardLayout, HitTesting) {
    struct Case {
        int x, y, key;
    };
    const Case cases[] = {
        {300, 200, 2},                   // white 1 under black 2: the black key wins
        {300, 500, 1},                   // below the black keys
        {367, 500, 3},                   // seam of whites 1 and 3: the right-hand key
        {359, 500, 1},                   // just left of the seam
        {0, 0, 0},       {134, 374, 0},  // key 0's clipped corner
        {135, 374, 1},   {134, 375, 1},   {7800, 0, 38},   {7934, 374, 38},  // key 38's visible
                                                                             // corner
        {7934, 375, 37}, {7799, 100, 37}, {7935, 100, -1}, {-1, 100, -1},   {100, 735, -1},
        {100, -1, -1},   {1320, 0, 7},    {1574, 374, 7},  {1575, 374, 8},
    };
    for (const Case& c : cases) EXPECT_EQ(KeyAt(c.x, c.y), c.key) << c.x << "," << c.y;
}

TEST(KeyboardLayout, EveryKeyIsReachable) {
    std::set<int> hit;
    for (int x = 0; x < kClientWidthTwips; x += 15)
        for (int y = 0; y < kClientHeightTwips; y += 15) hit.insert(KeyAt(x, y));
    EXPECT_EQ(hit.size(), static_cast<size_t>(kKeyCount));
    EXPECT_EQ(hit.count(-1), 0u);
}

}  // namespace
}  // namespace tastiro
