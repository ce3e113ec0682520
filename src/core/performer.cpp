#include "performer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "key_map.h"
#include "keyboard_layout.h"

namespace tastiro {
namespace {

bool IsKeyCode(int keyCode) {
    return keyCode >= 0 && keyCode < kKeyCodeCount;
}

}  // namespace

Performer::Performer(PerformanceState& state, MidiSink& sink, KeyView& view)
    : state_(state), sink_(sink), view_(view) {}

void Performer::Send(uint8_t statusByte, int64_t data1, int64_t data2) {
    if (auto message = PackShortMessage(statusByte, data1, data2)) sink_.SendShortMessage(*message);
}

std::optional<int> Performer::DrumNoteNumber(int pad) const {
    const std::string& text = state_.DrumNote[pad];
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end == text.c_str() || !std::isfinite(value)) return std::nullopt;
    // Held to just outside the data range, so that huge numbers convert
    // safely and still count as out of range.
    return static_cast<int>(std::clamp(std::nearbyint(value), -1.0, 128.0));
}

void Performer::KeyDown(int keyCode) {
    if (!IsKeyCode(keyCode) || state_.KeyIsDown[keyCode] == -1) return;  // auto-repeat
    if (int pad = DrumPadForKey(keyCode); pad >= 0) {
        DrumDown(pad);
    } else {
        MelodyDown(keyCode);
    }
}

void Performer::KeyUp(int keyCode) {
    if (!IsKeyCode(keyCode)) return;
    if (int pad = DrumPadForKey(keyCode); pad >= 0) {
        DrumUp(pad);
    } else {
        MelodyUp(keyCode);
    }
}

void Performer::DrumDown(int pad) {
    Send(status::DrumProgramChange, state_.DrumKit[pad]);
    if (auto note = DrumNoteNumber(pad)) Send(status::DrumNoteOn, *note, state_.Velocity);
    state_.KeyIsDown[vk::Numpad0 + pad] = -1;
}

void Performer::DrumUp(int pad) {
    if (auto note = DrumNoteNumber(pad)) Send(status::DrumNoteOn, *note, 0);
    state_.KeyIsDown[vk::Numpad0 + pad] = 0;
}

void Performer::StartMelodyNote() {
    Send(status::ProgramChange, state_.Instrument);
    Send(status::NoteOn, state_.LastNote, state_.Velocity);
}

void Performer::MelodyDown(int keyCode) {
    int32_t baseNote = NoteForKey(keyCode);
    int32_t note = baseNote + state_.OctaveShift;
    state_.LastNote = note;
    if (baseNote == 0) return;  // a key without a note lights and sends nothing
    view_.HighlightKey(baseNote - kLowestBaseNote);
    StartMelodyNote();
    state_.KeyIsDown[keyCode] = -1;
    heldNote_[keyCode] = note;
}

void Performer::MelodyUp(int keyCode) {
    int32_t baseNote = NoteForKey(keyCode);
    std::optional<int32_t> started = heldNote_[keyCode];
    heldNote_[keyCode].reset();
    state_.KeyIsDown[keyCode] = 0;
    if (baseNote == 0) return;  // nothing was started, so nothing to end
    Send(status::NoteOff, started.value_or(baseNote + state_.OctaveShift));
    view_.RestoreKey(baseNote - kLowestBaseNote);
}

void Performer::MouseDown(int keyIndex, MouseButton button) {
    if (button == MouseButton::Right || keyIndex < 0 || keyIndex >= kKeyCount) return;
    // While a button holds a key, further buttons play nothing: the key
    // that took the first press has the mouse until the last release.
    if (mouseButtonsDown_++ > 0) return;
    mouseReleasedEarly_ = false;
    int32_t note = keyIndex + kLowestBaseNote + state_.OctaveShift;
    state_.LastNote = note;
    StartMelodyNote();
    view_.HighlightKey(keyIndex);
    mouseHold_ = MouseHold{keyIndex, note};
}

void Performer::MouseUp(int keyIndex, MouseButton button) {
    if (button == MouseButton::Right || keyIndex < 0 || keyIndex >= kKeyCount) return;
    if (mouseButtonsDown_ > 1) {
        --mouseButtonsDown_;
        return;
    }
    mouseButtonsDown_ = 0;
    if (mouseReleasedEarly_) {
        mouseReleasedEarly_ = false;
        return;
    }
    // A release with no press seen ends the last melody note, as the
    // release of a press made elsewhere would.
    int32_t note = mouseHold_ ? mouseHold_->note : state_.LastNote;
    mouseHold_.reset();
    Send(status::NoteOff, note);
    view_.RestoreKey(keyIndex);
}

void Performer::ReleaseAll() {
    for (int keyCode = 0; keyCode < kKeyCodeCount; ++keyCode) {
        if (state_.KeyIsDown[keyCode] == -1) KeyUp(keyCode);
    }
    if (mouseButtonsDown_ == 0) return;
    if (mouseHold_) {
        Send(status::NoteOff, mouseHold_->note);
        view_.RestoreKey(mouseHold_->keyIndex);
        mouseHold_.reset();
    }
    mouseButtonsDown_ = 0;
    mouseReleasedEarly_ = true;  // the button's own release is still to come
}

}  // namespace tastiro
