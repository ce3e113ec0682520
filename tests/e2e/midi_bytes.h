#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tastiro::testing {

// The MIDI messages the program sends, as the bytes a receiver sees.
using Bytes = std::vector<uint8_t>;

inline Bytes ProgramChange(int program) {
    return {0xC0, uint8_t(program)};
}
inline Bytes NoteOn(int note, int velocity = 127) {
    return {0x90, uint8_t(note), uint8_t(velocity)};
}
inline Bytes NoteOff(int note) {
    return {0x80, uint8_t(note), 0x00};
}
inline Bytes DrumProgramChange(int kit) {
    return {0xC9, uint8_t(kit)};
}
inline Bytes DrumNoteOn(int note, int velocity) {
    return {0x99, uint8_t(note), uint8_t(velocity)};
}

// Messages as hex text, one per line, for readable comparisons.
inline std::string Hex(const std::vector<Bytes>& messages) {
    std::string text;
    for (const Bytes& message : messages) {
        for (uint8_t byte : message) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%02x ", byte);
            text += hex;
        }
        text.back() = '\n';
    }
    return text;
}

// A melody key pressed and released.
inline std::vector<Bytes> Tapped(int program, int note, int velocity = 127) {
    return {ProgramChange(program), NoteOn(note, velocity), NoteOff(note)};
}
// A keypad pad pressed and released.
inline std::vector<Bytes> DrumTapped(int kit, int note, int velocity = 127) {
    return {DrumProgramChange(kit), DrumNoteOn(note, velocity), DrumNoteOn(note, 0)};
}

}  // namespace tastiro::testing
