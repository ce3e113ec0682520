/*
 * Drives a Performer with key, mouse and ReleaseAll calls, then compares the messages gathered by
 * RecordingSink and the lighting calls gathered by RecordingView with the exact expected
 * sequences. The fixture's state is shared with the performer, so a test can change the shift, the
 * instrument or a pad between a press and its release and see which value counts. The fixture is
 * built anew for each test; within one test, clearing sent() separates the stages.
 */
#include "performer.h"

#include <gtest/gtest.h>

#include <functional>

#include "key_map.h"
#include "recording_sink.h"

namespace tastiro {
namespace {

using testing::RecordingSink;
using testing::RecordingView;
using Call = RecordingView::Call;

// The packed result is dereferenced unchecked, so these helpers are only for data values that fit
// a MIDI message, 0 to 127.
constexpr ShortMessage Msg(uint8_t status, int d1, int d2 = 0) {
    return *PackShortMessage(status, d1, d2);
}
constexpr ShortMessage ProgramChange(int program) {
    return Msg(status::ProgramChange, program);
}
constexpr ShortMessage NoteOn(int note, int velocity) {
    return Msg(status::NoteOn, note, velocity);
}
constexpr ShortMessage NoteOff(int note) {
    return Msg(status::NoteOff, note);
}
constexpr ShortMessage DrumKit(int kit) {
    return Msg(status::DrumProgramChange, kit);
}
// A pad's sound is ended by a note-on with velocity 0, which MIDI treats as a note-off. Drum(36,
// 0) is therefore the end of Drum(36, 127).
constexpr ShortMessage Drum(int note, int velocity) {
    return Msg(status::DrumNoteOn, note, velocity);
}

// Z gives note 55 and X 57, while Q and the ro key share 72. The yen key gives the highest note,
// 92, and the right bracket 73. A face index is the unshifted note minus 54.
constexpr int kZ = 'Z', kQ = 'Q', kX = 'X';
constexpr int kYen = vk::Oem5, kRo = vk::Oem102, kRightBracket = vk::Oem6;

class PerformerTest : public ::testing::Test {
protected:
    PerformerTest() {
        // No test key gives 70 here, so finding it later shows that LastNote was left alone.
        // Filling the pads with "0" gives each one a valid sound, note 0.
        state.LastNote = 70;
        state.Velocity = 127;
        state.DrumNote.fill("0");
    }
    std::vector<ShortMessage>& sent() { return sink.messages; }

    PerformanceState state;
    RecordingSink sink;
    RecordingView view;
    // Declared last because it is built from the three members above, which must exist before it
    // and outlive it.
    Performer performer{state, sink, view};
};

TEST_F(PerformerTest, HeldKeyPlaysOnceAndReleasesItsNote) {
    state.Instrument = 5;
    // The repeated presses stand for auto-repeat. The first sets KeyIsDown to -1 and the others
    // find it set, so one program change and one note-on are sent, and the face, 55 - 54 = 1, is
    // lit once.
    for (int repeat = 0; repeat < 20; ++repeat) performer.KeyDown(kZ);
    EXPECT_EQ(sent(), (std::vector{ProgramChange(5), NoteOn(55, 127)}));
    EXPECT_EQ(state.KeyIsDown[kZ], -1);
    EXPECT_EQ(state.LastNote, 55);
    performer.KeyUp(kZ);
    EXPECT_EQ(sent().back(), NoteOff(55));
    EXPECT_EQ(state.KeyIsDown[kZ], 0);
    EXPECT_EQ(view.calls, (std::vector<Call>{{true, 1}, {false, 1}}));
}

// The shift changes only the sounding note, 55 - 12 = 43. The lit face stays 1, the key that
// belongs to Z on the drawn keyboard.
TEST_F(PerformerTest, ShiftTransposesTheNoteButLightsTheBaseKey) {
    state.OctaveShift = -12;
    performer.KeyDown(kZ);
    EXPECT_EQ(sent().back(), NoteOn(43, 127));
    EXPECT_EQ(view.calls.back(), (Call{true, 1}));
}

TEST_F(PerformerTest, DrumPadPlaysItsSoundAndKitWithoutLighting) {
    state.DrumNote[3] = "36";
    state.DrumKit[3] = 25;
    state.Velocity = 100;
    performer.KeyDown(vk::Numpad0 + 3);
    performer.KeyDown(vk::Numpad0 + 3);  // auto-repeat
    performer.KeyUp(vk::Numpad0 + 3);
    // The kit goes out before the strike so that the sound is played from it. The repeated press
    // adds nothing, and LastNote keeps its 70 because pads do not touch it.
    EXPECT_EQ(sent(), (std::vector{DrumKit(25), Drum(36, 100), Drum(36, 0)}));
    EXPECT_TRUE(view.calls.empty());
    EXPECT_EQ(state.LastNote, 70);
}

TEST_F(PerformerTest, PadReleaseEndsTheSoundItsPressStruck) {
    state.DrumNote[3] = "36";
    performer.KeyDown(vk::Numpad0 + 3);
    // The pad's sound is changed while it is held. The release must still end 36, since ending 38
    // would leave the struck note without its end.
    state.DrumNote[3] = "38";
    performer.KeyUp(vk::Numpad0 + 3);
    EXPECT_EQ(sent(), (std::vector{DrumKit(0), Drum(36, 127), Drum(36, 0)}));
    // A press with no sound to strike has nothing to end, whatever the pad
    // holds by its release.
    sent().clear();
    // This text is no number, so the press sends the kit but no strike. The release must not fall
    // back on the 40 set in between.
    state.DrumNote[3] = "none";
    performer.KeyDown(vk::Numpad0 + 3);
    state.DrumNote[3] = "40";
    performer.KeyUp(vk::Numpad0 + 3);
    EXPECT_EQ(sent(), (std::vector{DrumKit(0)}));
}

// Both keys give note 72 and face 18, but each has its own held state. Neither press is taken for
// a repeat of the other, and two note-ons are answered by two note-offs.
TEST_F(PerformerTest, KeysSharingANoteEachSendTheirOwnNoteOff) {
    performer.KeyDown(kQ);
    performer.KeyDown(kRo);
    performer.KeyUp(kQ);
    performer.KeyUp(kRo);
    EXPECT_EQ(sent(), (std::vector{ProgramChange(0), NoteOn(72, 127), ProgramChange(0),
                                   NoteOn(72, 127), NoteOff(72), NoteOff(72)}));
    EXPECT_EQ(view.calls, (std::vector<Call>{{true, 18}, {true, 18}, {false, 18}, {false, 18}}));
}

// With no press to go by, the release works out its note from the current settings: 73 + 12 = 85
// for the bracket key, and the pad's own "0" for the drum.
TEST_F(PerformerTest, ReleaseWithoutPressStillEndsTheNote) {
    state.OctaveShift = 12;
    performer.KeyUp(kRightBracket);
    performer.KeyUp(vk::Numpad0);
    EXPECT_EQ(sent(), (std::vector{NoteOff(85), Drum(0, 0)}));
}

TEST_F(PerformerTest, ReleaseEndsTheNoteItsPressStartedAfterAShiftChange) {
    performer.KeyDown(kZ);
    // The shift changes while Z is held. The release ends the 55 that was started, and only the
    // next press uses the new shift, 55 + 24 = 79.
    state.OctaveShift = 24;
    performer.KeyUp(kZ);
    EXPECT_EQ(sent().back(), NoteOff(55));
    performer.KeyDown(kZ);
    performer.KeyUp(kZ);
    EXPECT_EQ(sent().back(), NoteOff(79));
}

TEST_F(PerformerTest, KeyWithoutNoteSendsNothingAndSetsLastNote) {
    state.OctaveShift = -12;
    for (int code : {int{'F'}, int{'J'}, int{'1'}, 16, 32}) {
        performer.KeyDown(code);
        // A key without a note counts as note 0, so LastNote becomes 0 - 12 = -12. It is not
        // marked as held, and neither its press nor its release sends a message.
        EXPECT_EQ(state.LastNote, -12);
        EXPECT_EQ(state.KeyIsDown[code], 0);
        performer.KeyUp(code);
    }
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(view.calls.empty());
}

TEST_F(PerformerTest, KeyCodesOutsideTheTableAreIgnored) {
    // KeyIsDown has no entry for these codes, so they must be turned away before it is indexed.
    for (int code : {-1, 301, 40000}) {
        performer.KeyDown(code);
        performer.KeyUp(code);
    }
    EXPECT_TRUE(sent().empty());
}

// Notes and values that a hand-edited settings file can push outside MIDI's
// data range: the message is dropped, the key still lights and releases.
TEST_F(PerformerTest, OutOfRangeNotesSendNothingButKeysComplete) {
    state.OctaveShift = 36;
    performer.KeyDown(kYen);  // 92 + 36 = 128
    // The program change is valid and goes out alone, because 128 does not fit a data byte. The
    // note-off is dropped for the same reason, so the count is still 1 after the release.
    EXPECT_EQ(sent(), (std::vector{ProgramChange(0)}));
    EXPECT_EQ(state.LastNote, 128);
    EXPECT_EQ(state.KeyIsDown[kYen], -1);
    performer.KeyUp(kYen);
    EXPECT_EQ(sent().size(), 1u);
    EXPECT_EQ(state.KeyIsDown[kYen], 0);
    EXPECT_EQ(view.calls, (std::vector<Call>{{true, 38}, {false, 38}}));
    performer.KeyDown(kYen);
    EXPECT_EQ(state.KeyIsDown[kYen], -1) << "the key must not stay deaf";
}

TEST_F(PerformerTest, OutOfRangeProgramAndDrumValuesAreNotSent) {
    struct Case {
        int32_t instrument, kit;
        std::string drumNote;
        std::vector<ShortMessage> expected;
    };
    // Each message is judged by itself. Instrument 128 loses just the program change and kit 300
    // just the kit change, while the notes still sound. A pad note that is out of range or no
    // number loses both its strike and its end, but the kit is still sent.
    const Case cases[] = {
        {128, 0, "0", {NoteOn(55, 127), DrumKit(0), Drum(0, 127), Drum(0, 0)}},
        {-1, 300, "38", {NoteOn(55, 127), Drum(38, 127), Drum(38, 0)}},
        {0, 1, "200", {ProgramChange(0), NoteOn(55, 127), DrumKit(1)}},
        {0, 1, "-5", {ProgramChange(0), NoteOn(55, 127), DrumKit(1)}},
        {0, 1, "abc", {ProgramChange(0), NoteOn(55, 127), DrumKit(1)}},
        {0, 1, "", {ProgramChange(0), NoteOn(55, 127), DrumKit(1)}},
    };
    for (const Case& c : cases) {
        sent().clear();
        state.Instrument = c.instrument;
        state.DrumKit[1] = c.kit;
        state.DrumNote[1] = c.drumNote;
        performer.KeyDown(kZ);
        performer.KeyDown(vk::Numpad0 + 1);
        performer.KeyUp(vk::Numpad0 + 1);
        EXPECT_EQ(sent(), c.expected) << c.instrument << " " << c.kit << " " << c.drumNote;
        // Z is released after the comparison so that the next case's press is not taken for a
        // repeat. The note-off this sends is cleared at the start of that case.
        performer.KeyUp(kZ);
    }
}

TEST_F(PerformerTest, MousePlaysTheKeyUnderThePress) {
    struct Case {
        int16_t shift;
        int key;
        int note;
    };
    // A face's note is 54 plus its index plus the shift: 54 + 0 - 36 = 18, 54 + 6 + 0 = 60 and 54
    // + 38 + 24 = 116.
    for (Case c : {Case{-36, 0, 18}, Case{0, 6, 60}, Case{24, 38, 116}}) {
        sent().clear();
        state.OctaveShift = c.shift;
        performer.MouseDown(c.key, MouseButton::Left);
        performer.MouseUp(c.key, MouseButton::Left);
        EXPECT_EQ(sent(), (std::vector{ProgramChange(0), NoteOn(c.note, 127), NoteOff(c.note)}));
    }
}

// The performer itself ignores the right button, whatever its caller filters out. The middle
// button plays face 3 as 54 + 3 = 57.
TEST_F(PerformerTest, MiddleButtonPlaysRightButtonDoesNot) {
    performer.MouseDown(3, MouseButton::Right);
    performer.MouseUp(3, MouseButton::Right);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(view.calls.empty());
    performer.MouseDown(3, MouseButton::Middle);
    performer.MouseUp(3, MouseButton::Middle);
    EXPECT_EQ(sent(), (std::vector{ProgramChange(0), NoteOn(57, 127), NoteOff(57)}));
    EXPECT_EQ(view.calls, (std::vector<Call>{{true, 3}, {false, 3}}));
}

TEST_F(PerformerTest, MouseReleaseEndsItsOwnNoteWhileATypingKeySounds) {
    performer.MouseDown(6, MouseButton::Left);  // 60
    performer.KeyDown(kX);                      // 57
    // By now LastNote is 57, from the typing key. The release must end the mouse's own 60, or that
    // note would sound on and X would be cut short.
    performer.MouseUp(6, MouseButton::Left);
    EXPECT_EQ(sent().back(), NoteOff(60));
    EXPECT_EQ(state.LastNote, 57);
    performer.KeyUp(kX);
    EXPECT_EQ(sent().back(), NoteOff(57));
}

// With no press to match, the note ended is LastNote, 70, while the face restored is the one under
// the pointer, 10, although the two do not belong together.
TEST_F(PerformerTest, MouseReleaseWithoutPressEndsLastNote) {
    performer.MouseUp(10, MouseButton::Left);
    EXPECT_EQ(sent(), (std::vector{NoteOff(70)}));
    EXPECT_EQ(view.calls, (std::vector<Call>{{false, 10}}));
}

TEST_F(PerformerTest, ZeroVelocityNoteOns) {
    state.Velocity = 0;
    performer.MouseDown(1, MouseButton::Left);
    performer.KeyDown(kZ);
    // Each press sends a program change and then its note-on, so the note-ons are at positions 1
    // and 3. They keep velocity 0 and are neither dropped nor raised.
    EXPECT_EQ(sent()[1], NoteOn(55, 0));
    EXPECT_EQ(sent()[3], NoteOn(55, 0));
}

// Two buttons at once: the first press plays, the second plays nothing, and
// each release ends what its own press started, in either order and also
// across a loss of input in between.
TEST_F(PerformerTest, EachButtonsReleaseEndsWhatItsOwnPressStarted) {
    using Mouse = std::function<void(Performer&)>;
    // The key and the button are captured by value because the step runs later, after the call
    // that made it has returned.
    auto down = [](int key, MouseButton button) {
        return Mouse([=](Performer& p) { p.MouseDown(key, button); });
    };
    auto up = [](int key, MouseButton button) {
        return Mouse([=](Performer& p) { p.MouseUp(key, button); });
    };
    const Mouse lostInput = [](Performer& p) { p.ReleaseAll(); };
    constexpr auto L = MouseButton::Left, M = MouseButton::Middle, O = MouseButton::Other;
    struct Case {
        const char* name;
        std::vector<Mouse> steps;
        std::vector<ShortMessage> sent;
        std::vector<Call> lighting;
    };
    // Four of the cases share this result. Only the first press, on face 6, is heard and lit, and
    // the second button's press on face 8 leaves no trace in either list.
    const std::vector<ShortMessage> plays60{ProgramChange(0), NoteOn(60, 127), NoteOff(60)};
    const std::vector<Call> lights6{{true, 6}, {false, 6}};
    // In the last case the left button's note was already ended by the loss of input. Its late
    // release must stay silent and leave alone the 62 that the middle button has started since.
    const Case cases[] = {
        {"first released first", {down(6, L), down(8, M), up(6, L), up(8, M)}, plays60, lights6},
        {"second released first", {down(6, L), down(8, M), up(8, M), up(6, L)}, plays60, lights6},
        {"released elsewhere", {down(6, L), down(8, M), up(20, L), up(-1, M)}, plays60, lights6},
        {"other button first", {down(6, O), down(8, L), up(6, O), up(8, L)}, plays60, lights6},
        {"input lost between",
         {down(6, L), down(8, M), lostInput, up(6, L), up(8, M)},
         plays60,
         lights6},
        {"input lost, then a new press",
         {down(6, L), lostInput, down(8, M), up(6, L), up(8, M)},
         {ProgramChange(0), NoteOn(60, 127), NoteOff(60), ProgramChange(0), NoteOn(62, 127),
          NoteOff(62)},
         {{true, 6}, {false, 6}, {true, 8}, {false, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own copy of the state, its own recorders and its own performer, so a
        // press left held in one case cannot silence the next.
        PerformanceState fresh = state;
        RecordingSink freshSink;
        RecordingView freshView;
        Performer mouse(fresh, freshSink, freshView);
        for (const Mouse& step : c.steps) step(mouse);
        EXPECT_EQ(freshSink.messages, c.sent);
        EXPECT_EQ(freshView.calls, c.lighting);
        // Nothing is left held: the next press plays.
        mouse.MouseDown(2, L);
        EXPECT_EQ(freshSink.messages.back(), NoteOn(56, 127));
    }
}

TEST_F(PerformerTest, ReleaseAllEndsEveryHeldNoteOnce) {
    state.DrumNote[5] = "38";
    performer.KeyDown(kZ);
    performer.KeyDown(kQ);
    performer.KeyDown(vk::Numpad0 + 5);
    performer.MouseDown(20, MouseButton::Left);
    // The messages and lighting of the presses are dropped, so that just the effects of ReleaseAll
    // are compared.
    sent().clear();
    view.calls.clear();
    performer.ReleaseAll();
    // Held keys are ended in order of key code, not of pressing: Q (81), Z (90), pad 5 (101), and
    // the mouse's note last, 54 + 20 = 74. The pad is absent from the lighting calls because it
    // never lit a face.
    EXPECT_EQ(sent(), (std::vector{NoteOff(72), NoteOff(55), Drum(38, 0), NoteOff(74)}));
    EXPECT_EQ(view.calls, (std::vector<Call>{{false, 18}, {false, 1}, {false, 20}}));
    for (int code : {kZ, kQ, vk::Numpad0 + 5}) EXPECT_EQ(state.KeyIsDown[code], 0);

    // The releases that arrive afterwards: the mouse's is absorbed, a key's
    // still sends its note-off as any unmatched release does.
    sent().clear();
    performer.MouseUp(20, MouseButton::Left);
    EXPECT_TRUE(sent().empty());
    // A second call finds nothing held and must send nothing, so callers may call it repeatedly.
    performer.ReleaseAll();
    EXPECT_TRUE(sent().empty());
    performer.MouseDown(2, MouseButton::Left);
    EXPECT_EQ(sent().back(), NoteOn(56, 127)) << "the mouse plays again afterwards";
}

}  // namespace
}  // namespace tastiro
