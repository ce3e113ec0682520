#pragma once

#include <array>
#include <optional>

#include "interfaces.h"
#include "performance_state.h"

namespace tastiro {

enum class MouseButton { Left, Middle, Right, Other };

// Turns typing keys (as Windows virtual-key codes) and mouse presses on the
// on-screen keys into MIDI messages and key lighting.
class Performer {
public:
    Performer(PerformanceState& state, MidiSink& sink, KeyView& view);

    void KeyDown(int keyCode);
    void KeyUp(int keyCode);
    void MouseDown(int keyIndex, MouseButton button);
    void MouseUp(int keyIndex, MouseButton button);

    // Ends every note that typing keys or the mouse started, as their
    // releases would: for when the window stops receiving input while
    // something is held down.
    void ReleaseAll();

private:
    void DrumDown(int pad);
    void DrumUp(int pad);
    void MelodyDown(int keyCode);
    void MelodyUp(int keyCode);
    void StartMelodyNote();
    void Send(uint8_t status, int64_t data1, int64_t data2 = 0);
    std::optional<int> DrumNoteNumber(int pad) const;

    PerformanceState& state_;
    MidiSink& sink_;
    KeyView& view_;

    // The note each held melody key started, so that its release ends that
    // note even when the octave shift changed meanwhile.
    std::array<std::optional<int32_t>, kKeyCodeCount> heldNote_{};

    struct MouseHold {
        int keyIndex;
        int32_t note;
    };
    std::optional<MouseHold> mouseHold_;
    int mouseButtonsDown_ = 0;         // left/middle/other buttons held
    bool mouseReleasedEarly_ = false;  // ReleaseAll ended the mouse's note
};

}  // namespace tastiro
