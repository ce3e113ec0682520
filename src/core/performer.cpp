#include "performer.h"

#include <utility>

#include "drum_note.h"
#include "key_map.h"
#include "keyboard_layout.h"

namespace tastiro {
namespace {

bool IsKeyCode(int keyCode) {
    return keyCode >= 0 && keyCode < kKeyCodeCount;
}

bool IsKeyIndex(int keyIndex) {
    return keyIndex >= 0 && keyIndex < kKeyCount;
}

std::size_t Slot(MouseButton button) {
    switch (button) {
        case MouseButton::Left: return 0;
        case MouseButton::Middle: return 1;
        default: return 2;
    }
}

}  // namespace

Performer::Performer(PerformanceState& state, MidiSink& sink, KeyView& view)
    : state_(state), sink_(sink), view_(view) {}

void Performer::Send(uint8_t statusByte, int64_t data1, int64_t data2) {
    if (auto message = PackShortMessage(statusByte, data1, data2)) sink_.SendShortMessage(*message);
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
    struckDrum_[pad] = DrumNoteNumber(state_.DrumNote[pad]);
    if (struckDrum_[pad]) Send(status::DrumNoteOn, *struckDrum_[pad], state_.Velocity);
    state_.KeyIsDown[vk::Numpad0 + pad] = -1;
}

void Performer::DrumUp(int pad) {
    int16_t& down = state_.KeyIsDown[vk::Numpad0 + pad];
    // A release without a press seen ends the pad's present sound.
    std::optional<int32_t> note =
        down == -1 ? struckDrum_[pad] : DrumNoteNumber(state_.DrumNote[pad]);
    struckDrum_[pad].reset();
    down = 0;
    if (note) Send(status::DrumNoteOn, *note, 0);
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

bool Performer::AnyButtonHoldsAKey() const {
    for (const ButtonRecord& record : buttons_)
        if (record.hold) return true;
    return false;
}

void Performer::MouseDown(int keyIndex, MouseButton button) {
    if (button == MouseButton::Right || !IsKeyIndex(keyIndex)) return;
    ButtonRecord& record = buttons_[Slot(button)];
    if (record.down) return;  // a second "other" button while one is down
    record.down = true;
    // While a button holds a key, further buttons play nothing.
    if (AnyButtonHoldsAKey()) return;
    int32_t note = keyIndex + kLowestBaseNote + state_.OctaveShift;
    state_.LastNote = note;
    StartMelodyNote();
    view_.HighlightKey(keyIndex);
    record.hold = ButtonRecord::Hold{keyIndex, note};
}

void Performer::EndButtonHold(ButtonRecord& record) {
    if (auto hold = std::exchange(record.hold, std::nullopt)) {
        Send(status::NoteOff, hold->note);
        view_.RestoreKey(hold->keyIndex);
    }
}

void Performer::MouseUp(int keyIndex, MouseButton button) {
    if (button == MouseButton::Right) return;
    ButtonRecord& record = buttons_[Slot(button)];
    if (record.down) {
        // The release belongs to what the press did, wherever the pointer is.
        record.down = false;
        EndButtonHold(record);
        return;
    }
    // A release with no press seen ends the last melody note, as the
    // release of a press made elsewhere would, and restores the key under
    // the pointer.
    if (!IsKeyIndex(keyIndex)) return;
    Send(status::NoteOff, state_.LastNote);
    view_.RestoreKey(keyIndex);
}

void Performer::ReleaseAll() {
    for (int keyCode = 0; keyCode < kKeyCodeCount; ++keyCode) {
        if (state_.KeyIsDown[keyCode] == -1) KeyUp(keyCode);
    }
    // The buttons stay down: their own releases are still to come.
    for (ButtonRecord& record : buttons_) EndButtonHold(record);
}

}  // namespace tastiro
