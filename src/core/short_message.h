#pragma once

#include <cstdint>
#include <optional>

namespace tastiro {

// MIDI status bytes the program sends.
namespace status {
constexpr uint8_t NoteOff = 0x80;            // channel 1
constexpr uint8_t NoteOn = 0x90;             // channel 1
constexpr uint8_t ProgramChange = 0xC0;      // channel 1
constexpr uint8_t DrumNoteOn = 0x99;         // channel 10
constexpr uint8_t DrumProgramChange = 0xC9;  // channel 10
}  // namespace status

// A packed short message: status in bits 0-7, first data byte in 8-15,
// second data byte in 16-23.
using ShortMessage = uint32_t;

constexpr bool IsDataByte(int64_t value) {
    return value >= 0 && value <= 127;
}

// Packs a message, or gives nothing when a data byte lies outside 0..127:
// such a value would spill into the neighbouring byte and is not MIDI.
constexpr std::optional<ShortMessage> PackShortMessage(uint8_t statusByte, int64_t data1,
                                                       int64_t data2 = 0) {
    if (!IsDataByte(data1) || !IsDataByte(data2)) return std::nullopt;
    return ShortMessage(statusByte) | ShortMessage(data1) << 8 | ShortMessage(data2) << 16;
}

constexpr uint8_t StatusOf(ShortMessage m) {
    return m & 0xFF;
}
constexpr uint8_t Data1Of(ShortMessage m) {
    return (m >> 8) & 0xFF;
}
constexpr uint8_t Data2Of(ShortMessage m) {
    return (m >> 16) & 0xFF;
}

// Number of bytes on the wire: of the kinds above, program changes alone
// carry a single data byte.
constexpr int WireLength(ShortMessage m) {
    return (StatusOf(m) & 0xF0) == (status::ProgramChange & 0xF0) ? 2 : 3;
}

}  // namespace tastiro
