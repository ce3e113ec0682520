/*
 * Keeps one fill colour for each key face. The constructor takes the starting colours from the key
 * table, and every later lighting or restoring goes through SetFill, which stores the colour
 * before it emits changed, so a listener that reads Fill sees the new value.
 */
#include "key_colours.h"

namespace tastiro {
namespace {

const QColor kLit(255, 0, 0);
const QColor kRestingBlack(0, 0, 0);
const QColor kRestingWhite(255, 255, 255);

QColor InitialColour(InitialFill fill, const QPalette& palette) {
    switch (fill) {
        case InitialFill::Black: return kRestingBlack;
        case InitialFill::White: return kRestingWhite;
        case InitialFill::WindowBackground: return palette.color(kWindowBackgroundRole);
        case InitialFill::WindowFrame: return palette.color(kWindowFrameRole);
    }
    return kRestingWhite;
}

bool IsKeyIndex(int keyIndex) {
    return keyIndex >= 0 && keyIndex < kKeyCount;
}

}  // namespace

KeyColours::KeyColours(const QPalette& palette) {
    for (int i = 0; i < kKeyCount; ++i) fills_[i] = InitialColour(kKeyFaces[i].fill, palette);
}

void KeyColours::HighlightKey(int keyIndex) {
    SetFill(keyIndex, kLit);
}

// A restored key turns plain black or white, not back to its starting fill: key 7 starts in the
// window frame colour and comes back black.
void KeyColours::RestoreKey(int keyIndex) {
    SetFill(keyIndex, IsBlackKey(keyIndex) ? kRestingBlack : kRestingWhite);
}

void KeyColours::SetFill(int keyIndex, QColor colour) {
    // An index outside the table, such as -1, is dropped before the array is touched, and nothing
    // is emitted.
    if (!IsKeyIndex(keyIndex)) return;
    fills_[keyIndex] = colour;
    emit changed(keyIndex);
}

}  // namespace tastiro
