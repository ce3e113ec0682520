#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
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

// The note-ons a receiver got that no release answered, per channel (1-16)
// and note, as a stacking synthesizer counts them: each note-on with a
// velocity starts a voice, each note-off or note-on with velocity 0 ends one.
inline std::map<std::pair<int, int>, int> UnansweredNoteOns(const std::vector<Bytes>& messages) {
    std::map<std::pair<int, int>, int> sounding;
    for (const Bytes& message : messages) {
        if (message.size() != 3) continue;
        const int kind = message[0] & 0xF0, channel = message[0] & 0x0F;
        const std::pair note{channel + 1, int(message[1])};
        if (kind == 0x90 && message[2] > 0) {
            ++sounding[note];
        } else if ((kind == 0x80 || kind == 0x90) && sounding.count(note)) {
            if (--sounding[note] == 0) sounding.erase(note);
        }
    }
    return sounding;
}

// The same as text, empty when every note-on was answered.
inline std::string UnansweredText(const std::vector<Bytes>& messages) {
    std::string text;
    for (auto [note, count] : UnansweredNoteOns(messages))
        text += "channel " + std::to_string(note.first) + " note " + std::to_string(note.second) +
                " x" + std::to_string(count) + "; ";
    return text;
}

}  // namespace tastiro::testing
