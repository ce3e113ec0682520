#include "key_codes.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QKeyEvent>
#include <algorithm>
#include <array>

#include "key_map.h"

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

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
// Set-1 scan codes by position, in the rows of the X table, with the
// extended (E0) bit in bit 8 as Qt gives it, so the grey navigation keys (0x152 ...) are
// not taken for the keypad digits that share their low byte.
constexpr auto kWindowsPositions = std::to_array<PositionCode>({
    // digit row: 1..9, 0, minus, caret, yen
    {0x02, '1'},
    {0x03, '2'},
    {0x04, '3'},
    {0x05, '4'},
    {0x06, '5'},
    {0x07, '6'},
    {0x08, '7'},
    {0x09, '8'},
    {0x0A, '9'},
    {0x0B, '0'},
    {0x0C, vk::OemMinus},
    {0x0D, vk::Oem7},
    {0x7D, vk::Oem5},
    // top letter row: Q..P, at-sign, left bracket
    {0x10, 'Q'},
    {0x11, 'W'},
    {0x12, 'E'},
    {0x13, 'R'},
    {0x14, 'T'},
    {0x15, 'Y'},
    {0x16, 'U'},
    {0x17, 'I'},
    {0x18, 'O'},
    {0x19, 'P'},
    {0x1A, vk::Oem3},
    {0x1B, vk::Oem4},
    // home row: A..L, semicolon, colon, right bracket
    {0x1E, 'A'},
    {0x1F, 'S'},
    {0x20, 'D'},
    {0x21, 'F'},
    {0x22, 'G'},
    {0x23, 'H'},
    {0x24, 'J'},
    {0x25, 'K'},
    {0x26, 'L'},
    {0x27, vk::OemPlus},
    {0x28, vk::Oem1},
    {0x2B, vk::Oem6},
    // bottom letter row: Z..M, comma, period, slash, ro
    {0x2C, 'Z'},
    {0x2D, 'X'},
    {0x2E, 'C'},
    {0x2F, 'V'},
    {0x30, 'B'},
    {0x31, 'N'},
    {0x32, 'M'},
    {0x33, vk::OemComma},
    {0x34, vk::OemPeriod},
    {0x35, vk::Oem2},
    {0x73, vk::Oem102},
    // keypad digits, in both NumLock states
    {0x52, vk::Numpad0},
    {0x4F, vk::Numpad0 + 1},
    {0x50, vk::Numpad0 + 2},
    {0x51, vk::Numpad0 + 3},
    {0x4B, vk::Numpad0 + 4},
    {0x4C, vk::Numpad0 + 5},
    {0x4D, vk::Numpad0 + 6},
    {0x47, vk::Numpad0 + 7},
    {0x48, vk::Numpad0 + 8},
    {0x49, vk::Numpad0 + 9},
    // keys without a note, under their own codes
    {0x01, 27},   // Escape
    {0x0E, 8},    // Backspace
    {0x0F, 9},    // Tab
    {0x1C, 13},   // Enter
    {0x1D, 17},   // left Control
    {0x2A, 16},   // left Shift
    {0x36, 16},   // right Shift
    {0x38, 18},   // left Alt
    {0x39, 32},   // space
    {0x3A, 20},   // Caps Lock
    {0x11D, 17},  // right Control
    {0x138, 18},  // right Alt
});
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
    // The virtual key follows the layout, so it is not asked: an event
    // without a scan code (one made up by software from a virtual key
    // alone) has no position and plays nothing.
    return Lookup(kWindowsPositions, event.nativeScanCode());
#elif defined(Q_OS_MACOS)
    return Lookup(kMacPositions, event.nativeVirtualKey());
#else
    return VirtualKeyForX11Keycode(event.nativeScanCode());
#endif
}

std::optional<NativeKeyMessage> KeyOfNativeMessage(const QByteArray& eventType, void* message) {
#if defined(Q_OS_WIN)
    if (eventType != "windows_generic_MSG") return std::nullopt;
    const MSG& msg = *static_cast<const MSG*>(message);
    bool down = false;
    switch (msg.message) {
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN: down = true; break;
        case WM_KEYUP:
        case WM_SYSKEYUP: break;
        default: return std::nullopt;
    }
    // The scan code lies in bits 16 to 23 of lParam, the extended bit in 24.
    const auto scanCode = static_cast<quint32>((msg.lParam >> 16) & 0x1FF);
    const int virtualKey = Lookup(kWindowsPositions, scanCode);
    if (virtualKey == 0) return std::nullopt;
    return NativeKeyMessage{msg.hwnd, virtualKey, down};
#else
    Q_UNUSED(eventType);
    Q_UNUSED(message);
    return std::nullopt;
#endif
}

}  // namespace tastiro
