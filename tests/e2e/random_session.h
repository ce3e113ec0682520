#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dialog_controls.h"
#include "keyboard_layout.h"
#include "midi_bytes.h"

namespace tastiro::testing {

// A random session of playing, for either harness (ProgramUnderTest,
// WineProgram): keys, auto-repeat, the mouse, focus changes, both dialogs
// and output changes between two recorded outputs, then an end. Every
// note-on either output saw must be answered by its own release by the end.
//
// TASTIRO_FUZZ_SEED picks the sequence (default: a new one each run, printed
// on failure); TASTIRO_FUZZ_STEPS its length. Each harness has its own
// OpenDialog(program, entry, caption) and Click(program, dialog, box).

// Where the keyboard goes when the program loses it for a while: to no
// window (the X server's root), or to another client, which gives it back
// as it ends. Under Wine only the latter: once a dialog has been open, the
// click on the title bar that activates the window again leaves it taking
// no keys and no clicks when the root had the focus.
enum class FocusAway { kToTheRootWindow, kToAnotherClient };

// What differs between the harnesses' sessions.
template <typename Program>
struct SessionWays {
    // The settings' number of the first of the two recorded outputs; the
    // second follows it in the settings dialog's list.
    int firstDevice;
    FocusAway focusAway;
    // The window gets the keyboard back by a click on its title bar, which a
    // held mouse button would turn into a drag: the button goes up first.
    bool focusByClick;
    struct End {
        const char* name;
        // A user lets go of every key and button to use the menu.
        bool releasedFirst;
        std::function<void(Program&)> end;
    };
    std::vector<End> ends;
};

namespace random_session {

constexpr int kDefaultSteps = 250;
constexpr std::size_t kStepsShown = 40;

inline unsigned long EnvironmentNumber(const char* name, unsigned long fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtoul(value, nullptr, 10) : fallback;
}

// X keycodes: melody keys by position, keypad digits, and a few keys
// without a note.
constexpr std::array kKeycodes{10, 11, 12, 14, 19, 21, 24, 25,  28, 33, 34, 35, 38, 39, 41, 47,
                               51, 52, 53, 58, 59, 61, 97, 132, 79, 80, 83, 84, 87, 90, 50, 65};

}  // namespace random_session

template <typename Program>
class RandomSession {
public:
    RandomSession(Program& program, unsigned long seed, const SessionWays<Program>& ways)
        : program_(program),
          ways_(ways),
          random_(seed),
          root_(program.driver().RootWindow()),
          device_(ways.firstDevice) {}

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
        const auto& way = ways_.ends.at(Pick(ways_.ends.size()));
        Log(std::string("end: ") + way.name);
        if (way.releasedFirst) ReleaseEverything();
        way.end(program_);
    }

    // Lets go of whatever xdotool still holds, once the program is gone.
    void ReleaseEverything() {
        for (int keycode : heldKeys_) program_.KeyUp(std::to_string(keycode));
        heldKeys_.clear();
        ReleaseMouse();
    }

    // The last steps taken; the seed replays all of them.
    std::string LastSteps() const {
        std::string text = "last steps:\n";
        const std::size_t shown = random_session::kStepsShown;
        const std::size_t first = steps_.size() > shown ? steps_.size() - shown : 0;
        for (std::size_t i = first; i < steps_.size(); ++i) text += steps_[i] + "\n";
        return text;
    }

private:
    int Pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }

    void Log(const std::string& step) { steps_.push_back(step); }

    int PickKeycode() { return random_session::kKeycodes[Pick(random_session::kKeycodes.size())]; }

    void PressKey() {
        const int keycode = PickKeycode();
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
        const int keycode = PickKeycode();
        if (heldKeys_.count(keycode)) return;
        Log("hold " + std::to_string(keycode));
        program_.KeyDown(std::to_string(keycode));
        std::this_thread::sleep_for(std::chrono::milliseconds(800));  // past the repeat delay
        program_.KeyUp(std::to_string(keycode));
    }

    void PressMouse() {
        if (mouseButton_) return;
        const int key = Pick(kKeyCount);
        mouseButton_ = Pick(2) == 0 ? 1 : 2;  // left or middle
        Log("mouse " + std::to_string(mouseButton_) + " down on " + std::to_string(key));
        program_.MoveToKey(key);
        program_.MouseDown(mouseButton_);
    }

    void DragOrReleaseMouse() {
        if (!mouseButton_) return;
        const int key = Pick(kKeyCount);
        Log("drag to " + std::to_string(key) + " and release");
        program_.MoveToKey(key);
        ReleaseMouse();
    }

    void ReleaseMouse() {
        if (mouseButton_) program_.MouseUp(mouseButton_);
        mouseButton_ = 0;
    }

    void ChangeFocus() {
        Log("focus away and back");
        if (ways_.focusByClick) ReleaseMouse();
        const auto away = std::chrono::milliseconds(Pick(200));
        if (ways_.focusAway == FocusAway::kToAnotherClient) {
            program_.TakeFocusAway();
            std::this_thread::sleep_for(away);
            program_.GiveFocusBack();
            return;
        }
        program_.driver().SetFocus(root_);
        std::this_thread::sleep_for(away);
        program_.Focus(program_.mainWindow());
    }

    std::string OpenFromMenu(int entry, const std::string& caption) {
        // The menu and its dialog take the keyboard: held keys go up first.
        ReleaseEverything();
        return OpenDialog(program_, entry, caption);
    }

    // Opens a drop-down list, moves in it and takes the entry.
    void PickInList(const std::string& dialog, TwipsBox list, std::vector<std::string> keys) {
        Click(program_, dialog, list);
        if (!program_.WaitForPopup()) throw std::runtime_error("the list did not open");
        keys.push_back("Return");
        program_.driver().TapInTurn(keys);
        if (!program_.WaitForPopup(false)) throw std::runtime_error("the list did not close");
    }

    void UseConfig() {
        const std::string dialog = OpenFromMenu(kConfigEntry, kConfigCaption);
        const bool ok = Pick(2) == 0;
        // The list shows the stored output.
        int chosen = device_;
        if (Pick(2) == 0) {
            chosen = device_ == ways_.firstDevice ? device_ + 1 : ways_.firstDevice;
            PickInList(dialog, kConfigDeviceList, {chosen > device_ ? "Down" : "Up"});
        }
        if (Pick(2) == 0) {  // a test note, left sounding
            PickInList(dialog, kConfigInstrumentList, {"Down", "Down"});
        }
        Log(std::string("settings dialog, device ") + std::to_string(chosen) +
            (ok ? ", OK" : ", cancel"));
        Click(program_, dialog, ok ? kConfigOk : kConfigCancel);
        if (!program_.WaitUntilGone(dialog)) throw std::runtime_error("設定 did not close");
        if (ok) device_ = chosen;
        program_.Focus(program_.mainWindow());
    }

    void UseDrums() {
        const std::string dialog = OpenFromMenu(kDrumsEntry, kDrumsCaption);
        const bool ok = Pick(2) == 0;
        Log(std::string("drum dialog") + (ok ? ", OK" : ", cancel"));
        PickInList(dialog, kDrumPad1Sound, {"Down"});
        Click(program_, dialog, ok ? kDrumOk : kDrumCancel);
        if (!program_.WaitUntilGone(dialog))
            throw std::runtime_error("テンキーの割り当て did not close");
        program_.Focus(program_.mainWindow());
    }

    Program& program_;
    const SessionWays<Program>& ways_;
    std::mt19937 random_;
    const std::string root_;
    std::vector<std::string> steps_;
    std::set<int> heldKeys_;
    int mouseButton_ = 0;  // the button held down, 0 for none
    int device_;
};

// Plays the started program at random, ends it, and checks that both
// recorded outputs (MIDI 0 and 1 of the harness) heard every note end.
template <typename Program>
void PlayAtRandomAndExpectEveryNoteOff(Program& program, const SessionWays<Program>& ways) {
    using random_session::EnvironmentNumber;
    const unsigned long seed = EnvironmentNumber("TASTIRO_FUZZ_SEED", std::random_device{}());
    const unsigned long steps =
        EnvironmentNumber("TASTIRO_FUZZ_STEPS", random_session::kDefaultSteps);
    const std::string replay = "replay with TASTIRO_FUZZ_SEED=" + std::to_string(seed) +
                               " TASTIRO_FUZZ_STEPS=" + std::to_string(steps) + "\n";
    RandomSession<Program> session(program, seed, ways);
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
        const std::vector<Bytes> received = program.Midi(index);
        EXPECT_EQ(UnansweredText(received), "") << replay << "output " << index + ways.firstDevice
                                                << " after " << received.size() << " messages\n"
                                                << session.LastSteps();
    }
    EXPECT_GT(program.Midi(0).size(), 0u) << replay;
}

}  // namespace tastiro::testing
