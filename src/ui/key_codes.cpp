#include "key_codes.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <algorithm>
#include <array>

#include "key_map.h"

#if defined(TASTIRO_HAVE_XCB_XKB)
#include <xcb/xcb.h>
// xkb.h names a member "explicit", a C++ keyword.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#endif

namespace tastiro {
namespace {

struct PositionCode {
    quint32 nativeCode;
    int virtualKey;
};

template <std::size_t N>
int Lookup(const std::array<PositionCode, N>& table, quint32 nativeCode) {
    auto found = std::find_if(table.begin(), table.end(), [nativeCode](const PositionCode& entry) {
        return entry.nativeCode == nativeCode;
    });
    return found == table.end() ? 0 : found->virtualKey;
}

// X keycodes by position. The names in the comments are the keys' labels on
// a JIS keyboard; on ANSI and ISO boards the same positions carry other
// labels (right of P is "[" there, left of Enter / above Enter is "\").
constexpr auto kX11Positions = std::to_array<PositionCode>({
    // digit row: 1..9, 0, minus, caret, yen
    {10, '1'},
    {11, '2'},
    {12, '3'},
    {13, '4'},
    {14, '5'},
    {15, '6'},
    {16, '7'},
    {17, '8'},
    {18, '9'},
    {19, '0'},
    {20, vk::OemMinus},
    {21, vk::Oem7},   // caret, right of minus ("=" on ANSI)
    {132, vk::Oem5},  // yen, only on JIS boards
    // top letter row: Q..P, at-sign, left bracket
    {24, 'Q'},
    {25, 'W'},
    {26, 'E'},
    {27, 'R'},
    {28, 'T'},
    {29, 'Y'},
    {30, 'U'},
    {31, 'I'},
    {32, 'O'},
    {33, 'P'},
    {34, vk::Oem3},  // at-sign, right of P
    {35, vk::Oem4},  // left bracket, right of the at-sign key
    // home row: A..L, semicolon, colon, right bracket
    {38, 'A'},
    {39, 'S'},
    {40, 'D'},
    {41, 'F'},
    {42, 'G'},
    {43, 'H'},
    {44, 'J'},
    {45, 'K'},
    {46, 'L'},
    {47, vk::OemPlus},  // semicolon, right of L
    {48, vk::Oem1},     // colon, right of the semicolon key
    {51, vk::Oem6},     // right bracket, left of Enter (above Enter on ANSI)
    // bottom letter row: Z..M, comma, period, slash, ro
    {52, 'Z'},
    {53, 'X'},
    {54, 'C'},
    {55, 'V'},
    {56, 'B'},
    {57, 'N'},
    {58, 'M'},
    {59, vk::OemComma},
    {60, vk::OemPeriod},
    {61, vk::Oem2},
    {97, vk::Oem102},  // ro (backslash), right of slash, only on JIS boards
    // keypad digits: the scan code stays the same whatever the NumLock state
    {90, vk::Numpad0},
    {87, vk::Numpad0 + 1},
    {88, vk::Numpad0 + 2},
    {89, vk::Numpad0 + 3},
    {83, vk::Numpad0 + 4},
    {84, vk::Numpad0 + 5},
    {85, vk::Numpad0 + 6},
    {79, vk::Numpad0 + 7},
    {80, vk::Numpad0 + 8},
    {81, vk::Numpad0 + 9},
    // keys without a note, under their own codes
    {9, 27},    // Escape
    {22, 8},    // Backspace
    {23, 9},    // Tab
    {36, 13},   // Enter
    {37, 17},   // left Control
    {50, 16},   // left Shift
    {62, 16},   // right Shift
    {64, 18},   // left Alt
    {65, 32},   // space
    {66, 20},   // Caps Lock
    {105, 17},  // right Control
    {108, 18},  // right Alt
});

#if defined(Q_OS_WIN)
// With NumLock off the keypad digits arrive as navigation keys (Insert, End,
// Down, ...), marked as keypad keys; they stay drum pads.
constexpr auto kWindowsKeypadNavigation = std::to_array<PositionCode>({
    {45, vk::Numpad0},
    {35, vk::Numpad0 + 1},
    {40, vk::Numpad0 + 2},
    {34, vk::Numpad0 + 3},
    {37, vk::Numpad0 + 4},
    {12, vk::Numpad0 + 5},
    {39, vk::Numpad0 + 6},
    {36, vk::Numpad0 + 7},
    {38, vk::Numpad0 + 8},
    {33, vk::Numpad0 + 9},
});

int WindowsVirtualKey(const QKeyEvent& event) {
    int code = static_cast<int>(event.nativeVirtualKey());
    if (event.modifiers().testFlag(Qt::KeypadModifier)) {
        if (int pad = Lookup(kWindowsKeypadNavigation, code)) return pad;
    }
    return code;
}
#endif

#if defined(Q_OS_MACOS)
// macOS key codes (kVK_ANSI_* and kVK_JIS_*) name positions, like X keycodes;
// the rows run in the same order as in the X table.
constexpr auto kMacPositions = std::to_array<PositionCode>({
    {0x12, '1'},
    {0x13, '2'},
    {0x14, '3'},
    {0x15, '4'},
    {0x17, '5'},
    {0x16, '6'},
    {0x1A, '7'},
    {0x1C, '8'},
    {0x19, '9'},
    {0x1D, '0'},
    {0x1B, vk::OemMinus},
    {0x18, vk::Oem7},
    {0x5D, vk::Oem5},
    {0x0C, 'Q'},
    {0x0D, 'W'},
    {0x0E, 'E'},
    {0x0F, 'R'},
    {0x11, 'T'},
    {0x10, 'Y'},
    {0x20, 'U'},
    {0x22, 'I'},
    {0x1F, 'O'},
    {0x23, 'P'},
    {0x21, vk::Oem3},
    {0x1E, vk::Oem4},
    {0x00, 'A'},
    {0x01, 'S'},
    {0x02, 'D'},
    {0x03, 'F'},
    {0x05, 'G'},
    {0x04, 'H'},
    {0x26, 'J'},
    {0x28, 'K'},
    {0x25, 'L'},
    {0x29, vk::OemPlus},
    {0x27, vk::Oem1},
    {0x2A, vk::Oem6},
    {0x06, 'Z'},
    {0x07, 'X'},
    {0x08, 'C'},
    {0x09, 'V'},
    {0x0B, 'B'},
    {0x2D, 'N'},
    {0x2E, 'M'},
    {0x2B, vk::OemComma},
    {0x2F, vk::OemPeriod},
    {0x2C, vk::Oem2},
    {0x5E, vk::Oem102},
    {0x52, vk::Numpad0},
    {0x53, vk::Numpad0 + 1},
    {0x54, vk::Numpad0 + 2},
    {0x55, vk::Numpad0 + 3},
    {0x56, vk::Numpad0 + 4},
    {0x57, vk::Numpad0 + 5},
    {0x58, vk::Numpad0 + 6},
    {0x59, vk::Numpad0 + 7},
    {0x5B, vk::Numpad0 + 8},
    {0x5C, vk::Numpad0 + 9},
    {0x31, 32},
});
#endif

}  // namespace

int VirtualKeyForX11Keycode(quint32 keycode) {
    return Lookup(kX11Positions, keycode);
}

void UseDetectableAutoRepeat() {
#if defined(TASTIRO_HAVE_XCB_XKB)
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11) return;  // on Wayland Qt repeats held keys itself, each repeat marked
    xcb_connection_t* connection = x11->connection();
    free(xcb_xkb_use_extension_reply(
        connection, xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION),
        nullptr));
    const uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
    free(xcb_xkb_per_client_flags_reply(
        connection,
        xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0),
        nullptr));
#endif
}

int VirtualKeyForEvent(const QKeyEvent& event) {
#if defined(Q_OS_WIN)
    return WindowsVirtualKey(event);
#elif defined(Q_OS_MACOS)
    return Lookup(kMacPositions, event.nativeVirtualKey());
#else
    return VirtualKeyForX11Keycode(event.nativeScanCode());
#endif
}

}  // namespace tastiro
