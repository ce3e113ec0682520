// No hanging notes, ever: the real program played at random with keys,
// auto-repeat, the mouse, focus changes, both dialogs and device changes
// between two JACK receivers, then ended; every note-on either receiver saw
// must be answered by its own release by the end.
//
// TASTIRO_FUZZ_SEED picks the sequence (default: a new one each run, printed
// on failure); TASTIRO_FUZZ_STEPS its length.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "keyboard_layout.h"
#include "midi_bytes.h"
#include "program_under_test.h"

namespace tastiro::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kDefaultSteps = 250;
constexpr std::size_t kStepsShown = 40;

unsigned long EnvironmentNumber(const char* name, unsigned long fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtoul(value, nullptr, 10) : fallback;
}

// X keycodes: melody keys by position, keypad digits, and a few keys
// without a note.
constexpr std::array kKeycodes{10, 11, 12, 14, 19, 21, 24, 25,  28, 33, 34, 35, 38, 39, 41, 47,
                               51, 52, 53, 58, 59, 61, 97, 132, 79, 80, 83, 84, 87, 90, 50, 65};

// Config dialog places, in twips of its client area.
constexpr int kDeviceList[] = {360, 1200, 2370, 300};
constexpr int kInstrumentList[] = {360, 240, 2415, 300};
constexpr int kConfigOk[] = {3120, 960, 1335, 375};
constexpr int kConfigCancel[] = {3120, 1440, 1335, 375};
constexpr int kDrumPad1Sound[] = {120, 1440, 2055, 285};
constexpr int kDrumOk[] = {4440, 1920, 1575, 495};
constexpr int kDrumCancel[] = {6240, 1920, 1575, 495};

class RandomSession {
public:
    RandomSession(ProgramUnderTest& program, unsigned long seed)
        : program_(program), random_(seed) {}

    void Step() {
        switch (Pick(12)) {
            case 0:
            case 1:
            case 2: PressKey(); break;
            case 3:
            case 4: ReleaseKey(); break;
            case 5: HoldWithRepeat(); break;
            case 6: PressMouse(); break;
            case 7: DragOrReleaseMouse(); break;
            case 8: ChangeFocus(); break;
            case 9: UseConfig(); break;
            case 10: UseDrums(); break;
            default: std::this_thread::sleep_for(std::chrono::milliseconds(Pick(100))); break;
        }
    }

    void End() {
        const int way = Pick(3);
        Log(way == 0 ? "end: menu quit" : way == 1 ? "end: SIGTERM" : "end: close button");
        if (way == 0) {
            ReleaseEverything();
            program_.ChooseMenuEntry(2);
        } else if (way == 1) {
            program_.process().Signal(SIGTERM);
        } else {
            program_.RequestClose(program_.mainWindow());
        }
    }

    // Lets go of whatever xdotool still holds, once the program is gone.
    void ReleaseEverything() {
        for (int keycode : heldKeys_) program_.KeyUp(std::to_string(keycode));
        heldKeys_.clear();
        if (mouseButton_) program_.MouseUp(mouseButton_);
        mouseButton_ = 0;
    }

    // The last steps taken; the seed replays all of them.
    std::string LastSteps() const {
        std::string text = "last steps:\n";
        const std::size_t first = steps_.size() > kStepsShown ? steps_.size() - kStepsShown : 0;
        for (std::size_t i = first; i < steps_.size(); ++i) text += steps_[i] + "\n";
        return text;
    }

private:
    int Pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }

    void Log(const std::string& step) { steps_.push_back(step); }

    void PressKey() {
        int keycode = kKeycodes[Pick(kKeycodes.size())];
        if (heldKeys_.count(keycode)) return;
        Log("press " + std::to_string(keycode));
        program_.KeyDown(std::to_string(keycode));
        heldKeys_.insert(keycode);
    }

    void ReleaseKey() {
        if (heldKeys_.empty()) return;
        auto key = std::next(heldKeys_.begin(), Pick(heldKeys_.size()));
        Log("release " + std::to_string(*key));
        program_.KeyUp(std::to_string(*key));
        heldKeys_.erase(key);
    }

    void HoldWithRepeat() {
        int keycode = kKeycodes[Pick(kKeycodes.size())];
        if (heldKeys_.count(keycode)) return;
        Log("hold " + std::to_string(keycode));
        program_.KeyDown(std::to_string(keycode));
        std::this_thread::sleep_for(800ms);  // past the server's repeat delay
        program_.KeyUp(std::to_string(keycode));
    }

    void PressMouse() {
        if (mouseButton_) return;
        int key = Pick(kKeyCount);
        mouseButton_ = Pick(2) == 0 ? 1 : 2;  // left or middle
        Log("mouse " + std::to_string(mouseButton_) + " down on " + std::to_string(key));
        program_.MoveToKey(key);
        program_.MouseDown(mouseButton_);
    }

    void DragOrReleaseMouse() {
        if (!mouseButton_) return;
        int key = Pick(kKeyCount);
        Log("drag to " + std::to_string(key) + " and release");
        program_.MoveToKey(key);
        program_.MouseUp(mouseButton_);
        mouseButton_ = 0;
    }

    void ChangeFocus() {
        // Away to the root window (nothing else runs), then back.
        Log("focus away and back");
        program_.driver().SetFocus(program_.driver().RootWindow());
        std::this_thread::sleep_for(std::chrono::milliseconds(Pick(200)));
        program_.Focus(program_.mainWindow());
    }

    std::string OpenDialog(int entry, const std::string& caption) {
        // The menu and its dialog take the keyboard: held keys go up first.
        ReleaseEverything();
        program_.ChooseMenuEntry(entry);
        std::optional<std::string> dialog = program_.WaitForDialog(caption);
        if (!dialog) throw std::runtime_error(caption + " did not open");
        program_.Focus(*dialog);
        return *dialog;
    }

    void Click(const std::string& dialog, const int (&box)[4]) {
        program_.ClickAtTwips(dialog, box[0], box[1], box[2], box[3]);
    }

    // Opens a drop-down list, moves in it and takes the entry.
    void ChooseInList(const std::string& dialog, const int (&list)[4],
                      std::vector<std::string> keys) {
        Click(dialog, list);
        if (!program_.WaitForPopup()) throw std::runtime_error("the list did not open");
        keys.push_back("Return");
        program_.driver().TapInTurn(keys);
        if (!program_.WaitForPopup(false)) throw std::runtime_error("the list did not close");
    }

    void UseConfig() {
        std::string dialog = OpenDialog(0, "設定");
        bool ok = Pick(2) == 0;
        // Device 1 and 2 are the receivers; the list shows the stored one.
        int chosen = device_;
        if (Pick(2) == 0) {
            chosen = device_ == 1 ? 2 : 1;
            ChooseInList(dialog, kDeviceList, {chosen > device_ ? "Down" : "Up"});
        }
        if (Pick(2) == 0) {  // a test note, left sounding
            ChooseInList(dialog, kInstrumentList, {"Down", "Down"});
        }
        Log(std::string("settings dialog, device ") + std::to_string(chosen) +
            (ok ? ", OK" : ", cancel"));
        Click(dialog, ok ? kConfigOk : kConfigCancel);
        if (!program_.WaitUntilGone(dialog)) throw std::runtime_error("設定 did not close");
        if (ok) device_ = chosen;
        program_.Focus(program_.mainWindow());
    }

    void UseDrums() {
        std::string dialog = OpenDialog(1, "テンキーの割り当て");
        bool ok = Pick(2) == 0;
        Log(std::string("drum dialog") + (ok ? ", OK" : ", cancel"));
        ChooseInList(dialog, kDrumPad1Sound, {"Down"});
        Click(dialog, ok ? kDrumOk : kDrumCancel);
        if (!program_.WaitUntilGone(dialog))
            throw std::runtime_error("テンキーの割り当て did not close");
        program_.Focus(program_.mainWindow());
    }

    ProgramUnderTest& program_;
    std::mt19937 random_;
    std::vector<std::string> steps_;
    std::set<int> heldKeys_;
    int mouseButton_ = 0;  // the button held down, 0 for none
    int device_ = 1;
};

TEST(NoHangingNotes, RandomPlayingEndsWithEveryNoteOff) {
    const unsigned long seed = EnvironmentNumber("TASTIRO_FUZZ_SEED", std::random_device{}());
    const unsigned long steps = EnvironmentNumber("TASTIRO_FUZZ_STEPS", kDefaultSteps);
    const std::string replay = "replay with TASTIRO_FUZZ_SEED=" + std::to_string(seed) +
                               " TASTIRO_FUZZ_STEPS=" + std::to_string(steps) + "\n";

    // Test playback on in both dialogs, so that they sound notes too.
    ProgramUnderTest program(
        {.receivers = 2, .settings = "[Device]\nDevice=1\n[Check]\nCheck=1\n"});
    program.Start();
    RandomSession session(program, seed);
    try {
        for (unsigned long step = 0; step < steps; ++step) session.Step();
        session.End();
    } catch (const std::exception& error) {
        FAIL() << replay << error.what() << "\n" << session.LastSteps() << program.Diagnosis();
    }
    std::optional<int> status = program.WaitForExit();
    if (!status)
        FAIL() << replay << "the program did not end\n"
               << session.LastSteps() << program.Diagnosis();
    session.ReleaseEverything();
    program.Settle();
    for (int index : {0, 1}) {
        std::vector<Bytes> received = program.receiver(index).Bytes();
        EXPECT_EQ(UnansweredText(received), "")
            << replay << "receiver " << index + 1 << " after " << received.size() << " messages\n"
            << session.LastSteps();
    }
    EXPECT_GT(program.receiver(0).Bytes().size(), 0u);
}

}  // namespace
}  // namespace tastiro::testing
