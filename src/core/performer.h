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
    // Presses and releases of a mouse button, each with the key under the
    // pointer (-1 off the keys). A release ends what its own button's press
    // started, wherever the pointer is by then.
    void MouseDown(int keyIndex, MouseButton button);
    void MouseUp(int keyIndex, MouseButton button);

    // Ends every note that typing keys or the mouse started, as their
    // releases would: for when the window stops receiving input while
    // something is held down.
    void ReleaseAll();

private:
    // What one playing button (left, middle, or any other but the right) is
    // doing from its press to its release.
    struct ButtonRecord {
        bool down = false;
        // The key its press lit and the note that press started. Empty when
        // the press played nothing (another button held a key) and once a
        // loss of input has ended the note ahead of the release.
        struct Hold {
            int keyIndex;
            int32_t note;
        };
        std::optional<Hold> hold;
    };

    void DrumDown(int pad);
    void DrumUp(int pad);
    void MelodyDown(int keyCode);
    void MelodyUp(int keyCode);
    void StartMelodyNote();
    void EndButtonHold(ButtonRecord& record);
    bool AnyButtonHoldsAKey() const;
    void Send(uint8_t status, int64_t data1, int64_t data2 = 0);

    PerformanceState& state_;
    MidiSink& sink_;
    KeyView& view_;

    // The note each held melody key started and each held pad struck, so
    // that a release ends that note even when the octave shift or the pad's
    // sound changed meanwhile.
    std::array<std::optional<int32_t>, kKeyCodeCount> heldNote_{};
    std::array<std::optional<int32_t>, kDrumPadCount> struckDrum_{};

    std::array<ButtonRecord, 3> buttons_{};  // left, middle, other
};

}  // namespace tastiro
