#pragma once

#include <QRect>

#include "keyboard_layout.h"

namespace tastiro {

// Window geometry is laid out in twips; Qt works in device-independent
// pixels (96 per inch) and scales them for HiDPI screens itself.
constexpr int TwipsToPixels(int twips) { return twips / kTwipsPerPixel; }

inline QRect TwipsRect(int left, int top, int width, int height) {
    return QRect(TwipsToPixels(left), TwipsToPixels(top), TwipsToPixels(width),
                 TwipsToPixels(height));
}

}  // namespace tastiro
