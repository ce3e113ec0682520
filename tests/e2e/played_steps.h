#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "dialog_controls.h"
#include "midi_bytes.h"

namespace tastiro::testing {

// Ways of playing that the Linux program and the Windows program under Wine
// must answer alike, with what they must send; for either harness
// (ProgramUnderTest, WineProgram), whose MIDI starts empty.

// Z held well past the repeat delay (the X server repeats it, or on Wayland
// Qt itself at weston's rate), and a chord over it: each note once, each
// release its own.
template <typename Program>
void ExpectAHeldKeyAndAChordOverItPlayEachNoteOnce(Program& program) {
    using namespace std::chrono_literals;
    program.KeyDown("z");
    std::this_thread::sleep_for(1200ms);
    program.KeyDown("x");
    program.KeyDown("c");
    program.KeyUp("x");
    program.KeyUp("z");
    program.KeyUp("c");
    EXPECT_EQ(Hex(program.WaitForMidi(9)),
              Hex((std::vector<Bytes>{ProgramChange(0), NoteOn(55), ProgramChange(0), NoteOn(57),
                                      ProgramChange(0), NoteOn(59), NoteOff(57), NoteOff(55),
                                      NoteOff(59)})));
    program.Settle();
    EXPECT_EQ(program.Midi().size(), 9u) << "one note-on, one note-off each";
}

// X held while another client takes the keyboard: its note ends then, its
// release goes to the other client, and the window plays on once it has the
// keyboard back.
template <typename Program>
void ExpectAnotherClientTakingTheFocusToReleaseTheHeldKey(Program& program) {
    program.KeyDown("x");
    EXPECT_EQ(Hex(program.WaitForMidi(2)), Hex((std::vector<Bytes>{ProgramChange(0), NoteOn(57)})));
    program.TakeFocusAway();
    std::vector<Bytes> expected{ProgramChange(0), NoteOn(57), NoteOff(57)};
    EXPECT_EQ(Hex(program.WaitForMidi(3)), Hex(expected));
    program.KeyUp("x");  // heard by the other client only
    program.GiveFocusBack();
    program.Tap("z");
    for (const Bytes& message : Tapped(0, 55)) expected.push_back(message);
    EXPECT_EQ(Hex(program.WaitForMidi(expected.size())), Hex(expected));
    program.Settle();
    EXPECT_EQ(Hex(program.Midi()), Hex(expected));
}

// In the open settings dialog, chooses instrument 40 and hears its test
// note: the previous one off, program 40, the pitch slider's 70 at the
// volume slider's 127.
template <typename Program>
void ChooseInstrument40AndHearItsTestNote(Program& program, const std::string& dialog) {
    ChooseInList(program, dialog, kConfigInstrumentList, "040");
    EXPECT_EQ(Hex(program.WaitForMidi(3)),
              Hex((std::vector<Bytes>{NoteOff(70), ProgramChange(40), NoteOn(70)})));
}

// In the open drum pad dialog with test playback on, chooses sound 38 for
// pad 5 and hears it: the last test sound (pad 9's, note 0) released, pad
// 5's kit, the sound.
template <typename Program>
void ChoosePad5Sound38AndHearIt(Program& program, const std::string& dialog) {
    ChooseInList(program, dialog, kDrumPad5Sound, "038");
    EXPECT_EQ(
        Hex(program.WaitForMidi(3)),
        Hex((std::vector<Bytes>{DrumNoteOn(0, 0), DrumProgramChange(0), DrumNoteOn(38, 127)})));
}

// The settings lines that ExpectEachDialogToTakeTheKeyboardWhenItOpens
// needs: test playback on, pad 7 sounding 40.
inline const std::string kTestPlaybackAndPad7Sound40 = "[Check]\nCheck=1\n[Drums]\nDrums(7)=40\n";

// A dialog opened from the menu has the keyboard at once, with no click:
// Down moves its first list (the instrument, pad 7's sound), whose test
// sound plays; Escape closes it.
template <typename Program>
void ExpectEachDialogToTakeTheKeyboardWhenItOpens(Program& program) {
    const struct {
        int menuEntry;
        const char* caption;
        std::vector<Bytes> afterDown;
    } dialogs[] = {
        {0, "設定", {NoteOff(70), ProgramChange(1), NoteOn(70)}},
        {1, "テンキーの割り当て", {DrumNoteOn(0, 0), DrumProgramChange(0), DrumNoteOn(41, 127)}},
    };
    for (const auto& d : dialogs) {
        SCOPED_TRACE(d.caption);
        program.Focus(program.mainWindow());
        program.ChooseMenuEntry(d.menuEntry);
        std::optional<std::string> dialog = program.WaitForDialog(d.caption);
        ASSERT_TRUE(dialog) << program.Diagnosis();
        program.Settle();
        program.ClearMidi();
        program.Tap("Down");
        EXPECT_EQ(Hex(program.WaitForMidi(3)), Hex(d.afterDown)) << program.Diagnosis();
        program.Tap("Escape");
        ASSERT_TRUE(program.WaitUntilGone(*dialog));
    }
}

}  // namespace tastiro::testing
