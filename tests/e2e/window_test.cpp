// The keyboard window on a real X server, driven by xdotool like a user.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "keyboard_layout.h"
#include "temporary_directory.h"
#include "wait.h"
#include "xvfb.h"

namespace tastiro {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::RunCommand;
using testing::ScopedXvfb;
using testing::Streams;
using testing::TemporaryDirectory;
using testing::WaitFor;
using Lines = std::vector<std::string>;

// Reads the file afresh at each call, so a caller can poll a log that the harness is still
// writing. A file that does not exist yet gives no lines rather than an error, which a poll takes
// as "not yet".
Lines ReadLines(const std::filesystem::path& file) {
    Lines lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The centre of a key's face in window pixels; below the black keys for a
// white key.
int CentreX(int keyIndex) {
    // Half the width is added while still in twips and the sum is divided once, so only one
    // rounding occurs.
    const KeyFace& face = kKeyFaces[keyIndex];
    return (face.left + face.width / 2) / kTwipsPerPixel;
}
int CentreY(int keyIndex) {
    return IsBlackKey(keyIndex) ? 12 : 40;
}

// Each test gets its own server, directory and harness process, so the logs start empty and can be
// compared whole.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        harness_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{UI_HARNESS_PATH, MidiLog(), KeyLog()},
            ChildProcess::Environment{{"DISPLAY", xvfb_.display()}}, (dir_ / "out.txt").string());
        std::string found;
        // The search blocks until the window exists. It prints one id per line, and the first is
        // kept.
        ASSERT_EQ(Xdo({"search", "--sync", "--name", "^Tastiro$"}, &found), 0);
        window_ = found.substr(0, found.find('\n'));
        // No window manager runs on the server, so the window gets the
        // keyboard by input focus rather than through activation.
        ASSERT_EQ(Xdo({"windowfocus", "--sync", window_}), 0);
    }

    // The harness is a client of the X server, so it is stopped before the server member is
    // destroyed.
    void TearDown() override { harness_.reset(); }

    int Xdo(std::vector<std::string> args, std::string* output = nullptr) {
        args.insert(args.begin(), "xdotool");
        return RunCommand(args, {{"DISPLAY", xvfb_.display()}}, output, 30s, Streams::kOutputOnly);
    }

    std::string MidiLog() const { return (dir_ / "midi.txt").string(); }
    std::string KeyLog() const { return (dir_ / "keys.txt").string(); }

    // Matches a whole line anywhere in the log, so a message that was already sent also satisfies
    // it. Wait for one that has not occurred before in the test.
    bool WaitForMidi(const std::string& line) {
        return WaitFor([&] {
            Lines lines = ReadLines(MidiLog());
            return std::find(lines.begin(), lines.end(), line) != lines.end();
        });
    }

    void Click(int keyIndex) {
        ASSERT_EQ(Xdo({"mousemove", "--window", window_, std::to_string(CentreX(keyIndex)),
                       std::to_string(CentreY(keyIndex)), "click", "1"}),
                  0);
    }

    // Returns a null image when the capture fails. Callers poll, and test for null before they
    // read a pixel.
    QImage Screenshot() {
        std::string file = (dir_ / "shot.png").string();
        if (RunCommand({"import", "-window", window_, "png:" + file},
                       {{"DISPLAY", xvfb_.display()}}) != 0)
            return {};
        return QImage(QString::fromStdString(file));
    }

    QColor FaceColour(const QImage& shot, int keyIndex) {
        return shot.pixelColor(CentreX(keyIndex), CentreY(keyIndex));
    }

    ScopedXvfb xvfb_;
    TemporaryDirectory scratch_;
    // Initialised from scratch_, so it has to stay declared after it.
    const std::filesystem::path& dir_ = scratch_.path();
    std::unique_ptr<ChildProcess> harness_;
    std::string window_;
};

TEST_F(WindowTest, AHeldKeyRepeatedByTheServerPlaysOneNote) {
    ASSERT_EQ(Xdo({"keydown", "z"}), 0);
    // Hold the key until the server has repeated it several times (as
    // presses alone, since the window asks X for detectable repeat).
    bool repeated = WaitFor([&] {
        // Repeats are logged as "press 52 repeat", so the prefix counts them with the first press:
        // six lines mean at least five repeats.
        Lines keys = ReadLines(KeyLog());
        return std::count_if(keys.begin(), keys.end(), [](const std::string& line) {
                   return line.rfind("press 52", 0) == 0;
               }) >= 6;
    });
    // Released before the assertion, so the key goes up even if the wait timed out.
    ASSERT_EQ(Xdo({"keyup", "z"}), 0);
    ASSERT_TRUE(repeated) << "the X server did not repeat the held key";
    ASSERT_TRUE(WaitForMidi("80 37 00"));
    // The whole log is compared, so a second note-on from a repeat would fail here. Hex 37 is note
    // 55, and 7f is the harness's velocity of 127.
    EXPECT_EQ(ReadLines(MidiLog()), (Lines{"c0 00", "90 37 7f", "80 37 00"}));
}

TEST_F(WindowTest, MouseClicksPlayAWhiteAndABlackKey) {
    // Key 6 sounds 3c, note 60, and key 7 the next semitone, 3d. Waiting for the first note-off
    // before the second click fixes the order of the log.
    Click(6);
    ASSERT_TRUE(WaitForMidi("80 3c 00"));
    Click(7);
    ASSERT_TRUE(WaitForMidi("80 3d 00"));
    EXPECT_EQ(ReadLines(MidiLog()),
              (Lines{"c0 00", "90 3c 7f", "80 3c 00", "c0 00", "90 3d 7f", "80 3d 00"}));
}

TEST_F(WindowTest, AHeldKeyShowsRedBetweenItsNeighbours) {
    const QColor red(255, 0, 0), black(0, 0, 0), white(255, 255, 255);
    ASSERT_EQ(Xdo({"keydown", "x"}), 0);  // key 3, a white key between two black ones
    ASSERT_TRUE(WaitForMidi("90 39 7f"));
    QImage held;
    bool lit = WaitFor([&] {
        // The last capture stays in held, so the neighbours are checked in the same picture that
        // showed red.
        held = Screenshot();
        return !held.isNull() && FaceColour(held, 3) == red;
    });
    ASSERT_EQ(Xdo({"keyup", "x"}), 0);
    ASSERT_TRUE(lit) << "key 3 never showed red";
    EXPECT_EQ(held.size(), QSize(529, 49));
    EXPECT_EQ(FaceColour(held, 2), black);
    EXPECT_EQ(FaceColour(held, 4), black);
    EXPECT_EQ(FaceColour(held, 1), white);
    EXPECT_EQ(FaceColour(held, 5), white);

    ASSERT_TRUE(WaitForMidi("80 39 00"));
    // The note-off can be logged before the window has repainted, so the colour is polled too.
    EXPECT_TRUE(WaitFor([&] {
        QImage released = Screenshot();
        return !released.isNull() && FaceColour(released, 3) == white;
    }));
}

}  // namespace
}  // namespace tastiro
