// The real program, build/bin/tastiro, on its own X server and JACK server,
// driven only from outside like a user: keys and clicks through xdotool,
// the settings file, signals; what it plays is checked byte for byte at a
// JACK MIDI receiver (device 1: after the built-in synthesizer, before
// nothing else).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "dialog_steps.h"
#include "keyboard_layout.h"
#include "midi_bytes.h"
#include "played_steps.h"
#include "program_under_test.h"

namespace tastiro::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Messages = std::vector<Bytes>;

// The settings that send everything to the first receiver, with more lines.
std::string ToReceiver(const std::string& more = "") {
    return "[Device]\nDevice=1\n" + more;
}

void Quit(ProgramUnderTest& program) {
    program.process().Signal(SIGTERM);
    ASSERT_TRUE(ExitedNormally(program.WaitForExit())) << program.Output();
}

// Suites of tests that run alike on X11 and on Wayland.
const auto kPlatforms = ::testing::Values(Platform::kX11, Platform::kWayland);
std::string PlatformTestName(const ::testing::TestParamInfo<Platform>& info) {
    return PlatformName(info.param);
}

// The middle of a white key's face below the black keys, in screen pixels
// (the main window lies at the screen's corner: no window manager runs).
QPoint KeyCentre(int keyIndex) {
    const KeyFace& face = kKeyFaces.at(keyIndex);
    return QPoint((face.left + face.width / 2) / kTwipsPerPixel, 40);
}

// --- typing keys ----------------------------------------------------------

struct TypedKey {
    const char* key;  // keysym of the default (US) layout, or an X keycode
    int baseNote;
};

class ProgramKeys : public ::testing::TestWithParam<Platform> {};

TEST_P(ProgramKeys, TypingKeysPlayTheirNotesShiftedByTheFilesOctave) {
    ProgramUnderTest program(
        {.platform = GetParam(), .settings = ToReceiver("[Oct]\nOct=-12\n[Inst]\nInst=5\n")});
    program.Start();
    const TypedKey keys[] = {
        {"z", 55},
        {"a", 54},
        {"q", 72},
        {"2", 73},
        {"comma", 67},
        {"semicolon", 70},
        {"slash", 71},
        {"backslash", 73},     // left of Enter: the right-bracket key on JIS
        {"bracketleft", 89},   // right of P: the at-sign key on JIS
        {"bracketright", 91},  // the left-bracket key on JIS
        {"equal", 90},         // right of minus: the caret key on JIS
        {"97", 72},            // the ro key, by keycode
        {"132", 92},           // the yen key, by keycode
    };
    Messages expected;
    for (const TypedKey& key : keys) {
        program.Tap(key.key);
        const int note = key.baseNote - 12;
        for (const Bytes& message : Tapped(5, note)) expected.push_back(message);
        EXPECT_EQ(Hex(program.WaitForMidi(expected.size())), Hex(expected)) << key.key;
    }
    // Keys without a note (F, J, 1, space, Shift) send nothing.
    for (const char* key : {"f", "j", "1", "space", "Shift_L"}) program.Tap(key);
    program.Settle();
    EXPECT_EQ(Hex(program.receiver().Bytes()), Hex(expected));
    Quit(program);
}

TEST_P(ProgramKeys, AHeldKeyRepeatedByTheServerAndAChordPlayEachNoteOnce) {
    ProgramUnderTest program({.platform = GetParam(), .settings = ToReceiver()});
    program.Start();
    ExpectAHeldKeyAndAChordOverItPlayEachNoteOnce(program);
    Quit(program);
}

TEST_P(ProgramKeys, KeypadDigitsPlayTheirPadsWithNumLockOnAndOff) {
    ProgramUnderTest program(
        {.platform = GetParam(),
         .settings = ToReceiver("[Drums]\nDrums(1)=36\nDrums(5)=38\nDrums(0)=42\n"
                                "[DrumInst]\nDrumInst(1)=25\nDrumInst(5)=26\n")});
    program.Start();
    auto pads = [](int velocity) {
        Messages m;
        for (auto [kit, note] : {std::pair{25, 36}, {26, 38}, {0, 42}})
            for (const Bytes& message : DrumTapped(kit, note, velocity)) m.push_back(message);
        return m;
    };
    ASSERT_FALSE(program.driver().NumLockIsOn());
    for (const char* key : {"KP_End", "KP_Begin", "KP_Insert"}) program.Tap(key);
    EXPECT_EQ(Hex(program.WaitForMidi(9)), Hex(pads(127))) << "NumLock off";

    program.Tap("Num_Lock");
    ASSERT_TRUE(program.driver().NumLockIsOn());
    program.receiver().Clear();
    for (const char* key : {"KP_1", "KP_5", "KP_0"}) program.Tap(key);
    EXPECT_EQ(Hex(program.WaitForMidi(9)), Hex(pads(127))) << "NumLock on";
    program.Settle();
    EXPECT_EQ(program.receiver().Bytes().size(), 9u);
    Quit(program);
}

TEST_P(ProgramKeys, AnotherClientTakingTheFocusReleasesTheHeldKey) {
    ProgramUnderTest program({.platform = GetParam(), .settings = ToReceiver()});
    program.Start();
    ExpectAnotherClientTakingTheFocusToReleaseTheHeldKey(program);
    Quit(program);
}

INSTANTIATE_TEST_SUITE_P(Platforms, ProgramKeys, kPlatforms, PlatformTestName);

// --- mouse ------------------------------------------------------------------

class ProgramMouse : public ::testing::TestWithParam<Platform> {};

TEST_P(ProgramMouse, ClicksPlayAWhiteAndABlackKeyAndADragEndsTheFirstKeysNote) {
    ProgramUnderTest program({.platform = GetParam(), .settings = ToReceiver("[Oct]\nOct=12\n")});
    program.Start();
    program.ClickKey(6);     // white, base note 60
    program.ClickKey(7, 2);  // black, middle button
    program.MoveToKey(10);   // drag from the white key 10 onto key 20
    program.MouseDown();
    program.MoveToKey(15);
    program.MoveToKey(20);
    program.MouseUp();
    Messages expected;
    for (int note : {72, 73, 76})
        for (const Bytes& message : Tapped(0, note)) expected.push_back(message);
    EXPECT_EQ(Hex(program.WaitForMidi(expected.size())), Hex(expected));
    program.Settle();
    EXPECT_EQ(Hex(program.receiver().Bytes()), Hex(expected)) << "the drag played nothing further";
    Quit(program);
}

INSTANTIATE_TEST_SUITE_P(Platforms, ProgramMouse, kPlatforms, PlatformTestName);

// Left button on key 6, middle button on key 10 while the left holds, then
// both released: the first press plays, the second plays nothing, and each
// release ends what its own press did, in either order and across a loss
// of the keyboard in between.
TEST(ProgramMouse, TwoButtonsEachReleaseEndsWhatItsOwnPressDid) {
    ProgramUnderTest program({.settings = ToReceiver()});
    program.Start();
    // The X server's root window, to take the keyboard focus away from the
    // program.
    const std::string root = program.driver().RootWindow();
    struct Case {
        const char* name;
        bool leftFirst;
        bool focusLostBetween;
    };
    for (const Case& c :
         {Case{"left released first", true, false}, Case{"middle released first", false, false},
          Case{"focus lost between", true, true}}) {
        SCOPED_TRACE(c.name);
        program.Focus(program.mainWindow());
        program.receiver().Clear();
        program.MoveToKey(6);
        program.MouseDown(1);
        program.MoveToKey(10);
        program.MouseDown(2);
        if (c.focusLostBetween) {
            program.Focus(root);
            program.Focus(program.mainWindow());
        }
        program.MouseUp(c.leftFirst ? 1 : 2);
        program.MouseUp(c.leftFirst ? 2 : 1);
        EXPECT_EQ(Hex(program.WaitForMidi(3)), Hex(Tapped(0, 60)));
        program.Settle();
        EXPECT_EQ(program.receiver().Bytes().size(), 3u);
        const fs::path shot = program.ScratchDir() / "buttons.png";
        program.Screenshot(shot);
        QImage image(QString::fromStdString(shot.string()));
        for (int key : {6, 10})
            EXPECT_EQ(image.pixelColor(KeyCentre(key)), QColor(255, 255, 255))
                << "key " << key << " shows "
                << image.pixelColor(KeyCentre(key)).name().toStdString();
    }
    Quit(program);
}

// --- popup menu -------------------------------------------------------------

class ProgramMenu : public ::testing::TestWithParam<Platform> {};

TEST_P(ProgramMenu, ARightClickOpensTheMenuAndPlaysNothing) {
    ProgramUnderTest program({.platform = GetParam(), .settings = ToReceiver()});
    program.Start();
    program.OpenMenu();  // on key 6; the menu's corner lies at the pointer
    fs::path shot = program.ScratchDir() / "menu.png";
    program.Screenshot(shot);
    QImage image(QString::fromStdString(shot.string()));
    auto [left, top] = program.WindowOrigin(program.mainWindow());
    EXPECT_EQ(image.pixelColor(left + 76, top + 35), QColor(255, 255, 255))
        << "key 6 did not light";
    program.Tap("Escape");
    ASSERT_TRUE(program.WaitForMidi(0).empty());
    program.Settle(300ms);
    EXPECT_TRUE(program.receiver().Bytes().empty());
    EXPECT_FALSE(program.MenuIsOpen());
    // The window plays on after the menu.
    program.Focus(program.mainWindow());
    program.Tap("z");
    EXPECT_EQ(Hex(program.WaitForMidi(3)), Hex(Tapped(0, 55)));
    Quit(program);
}

// Pictures of the main window with its menu and of both dialogs, for a look
// by eye: into $TASTIRO_SCREENSHOT_DIR when set.
TEST_P(ProgramMenu, EachEntryOpensItsWindowForAScreenshot) {
    ProgramUnderTest program(
        {.platform = GetParam(), .settings = ToReceiver("[Check]\nCheck=1\n")});
    program.Start();
    const char* folder = std::getenv("TASTIRO_SCREENSHOT_DIR");
    const fs::path dir = folder && *folder ? fs::path(folder) : program.ScratchDir();
    const std::string prefix = GetParam() == Platform::kWayland ? "e2e-wayland-" : "e2e-";
    program.OpenMenu();
    program.Screenshot(dir / (prefix + "menu.png"));
    program.Tap("Escape");
    ASSERT_TRUE(program.WaitForPopup(false));
    for (auto [entry, caption, name] :
         {std::tuple{0, "設定", "config.png"}, {1, "テンキーの割り当て", "drums.png"}}) {
        std::string dialog = OpenDialog(program, entry, caption);
        const fs::path file = dir / (prefix + name);
        program.Screenshot(file);
        EXPECT_TRUE(fs::file_size(file) > 0);
        program.Tap("Escape");
        ASSERT_TRUE(program.WaitUntilGone(dialog)) << caption;
    }
    Quit(program);
}

INSTANTIATE_TEST_SUITE_P(Platforms, ProgramMenu, kPlatforms, PlatformTestName);

class ProgramDialogKeyboard : public ::testing::TestWithParam<Platform> {};

TEST_P(ProgramDialogKeyboard, EachDialogTakesTheKeyboardWhenItOpens) {
    ProgramUnderTest program(
        {.platform = GetParam(), .settings = ToReceiver(kTestPlaybackAndPad7Sound40)});
    program.Start();
    ExpectEachDialogToTakeTheKeyboardWhenItOpens(program);
    Quit(program);
}

INSTANTIATE_TEST_SUITE_P(Platforms, ProgramDialogKeyboard, kPlatforms, PlatformTestName);

// --- settings dialog --------------------------------------------------------

TEST(ProgramConfig, OkStoresTheChosenInstrumentAndTheKeysPlayIt) {
    ProgramUnderTest program({.settings = ToReceiver()});
    program.Start();
    std::string dialog = OpenConfig(program);
    program.Settle();
    EXPECT_TRUE(program.receiver().Bytes().empty()) << "opening makes no sound";

    ChooseInstrument40AndHearItsTestNote(program, dialog);
    Click(program, dialog, kConfigOk);
    ASSERT_TRUE(program.WaitUntilGone(dialog));
    // Closing the port on OK ends the test note.
    EXPECT_EQ(program.WaitForMidi(4).back(), NoteOff(70));

    program.receiver().Clear();
    program.Focus(program.mainWindow());
    program.Tap("z");
    EXPECT_EQ(Hex(program.WaitForMidi(3)), Hex(Tapped(40, 55)));
    Quit(program);
    EXPECT_NE(program.ReadSettings().find("Inst=40\n"), std::string::npos)
        << program.ReadSettings();
}

// In the settings dialog, chooses the output one below the selected one and
// presses OK.
void ChooseTheNextOutput(ProgramUnderTest& program) {
    std::string dialog = OpenConfig(program);
    Click(program, dialog, kConfigDeviceList);
    ASSERT_TRUE(program.WaitForPopup());
    program.Tap("Down");
    program.Tap("Return");
    ASSERT_TRUE(program.WaitForPopup(false));
    Click(program, dialog, kConfigOk);
    ASSERT_TRUE(program.WaitUntilGone(dialog));
    program.Settle();
}

TEST(ProgramConfig, OkWithTheSecondReceiverChosenMovesThePlayingThere) {
    ProgramUnderTest program({.receivers = 2, .settings = ToReceiver()});
    program.Start();
    // The list: the built-in synthesizer, then the two receivers; the stored
    // device 1 is selected, so one step down is the second receiver.
    ASSERT_NO_FATAL_FAILURE(ChooseTheNextOutput(program));
    program.receiver(0).Clear();
    program.Focus(program.mainWindow());
    program.Tap("z");
    EXPECT_EQ(Hex(program.WaitForMidi(3, 1)), Hex(Tapped(0, 55)));
    program.Settle();
    EXPECT_TRUE(program.receiver(0).Bytes().empty());
    Quit(program);
    EXPECT_NE(program.ReadSettings().find("Device=2\n"), std::string::npos);
}

// The receivers of a later start, by client name in the order they appear.
struct LaterReceivers {
    const char* name;
    std::vector<std::string> receivers;
};

void PrintTo(const LaterReceivers& later, std::ostream* out) {
    *out << later.name;
}

class ProgramChosenOutput : public ::testing::TestWithParam<LaterReceivers> {};

// The second receiver is chosen; at the next start the receivers register in
// another order, so its number now stands for another port or none.
TEST_P(ProgramChosenOutput, StaysChosenWhenItsNumberMoves) {
    const std::string chosenPort = "receiver-2:midi_in";
    std::string settings;
    {
        ProgramUnderTest first({.receivers = 2, .settings = ToReceiver()});
        first.Start();
        ASSERT_NO_FATAL_FAILURE(ChooseTheNextOutput(first));
        Quit(first);
        settings = first.ReadSettings();
    }
    ASSERT_NE(settings.find("Device=2\n"), std::string::npos) << settings;
    ASSERT_NE(settings.find("[DeviceName]\nDeviceName=" + chosenPort + "\n"), std::string::npos)
        << settings;

    const std::vector<std::string>& receivers = GetParam().receivers;
    ProgramUnderTest later({.receiverNames = receivers, .settings = settings});
    later.Start();
    const int chosen =
        int(std::find(receivers.begin(), receivers.end(), "receiver-2") - receivers.begin());
    later.Focus(later.mainWindow());
    later.Tap("z");
    EXPECT_EQ(Hex(later.WaitForMidi(3, chosen)), Hex(Tapped(0, 55)));
    later.Settle();
    for (int other = 0; other < int(receivers.size()); ++other) {
        if (other == chosen) continue;
        EXPECT_TRUE(later.receiver(other).Bytes().empty()) << receivers[other];
    }
    Quit(later);
    const std::string after = later.ReadSettings();
    // The device list: the built-in synthesizer, then the receivers.
    EXPECT_NE(after.find("Device=" + std::to_string(chosen + 1) + "\n"), std::string::npos)
        << after;
    EXPECT_NE(after.find("[DeviceName]\nDeviceName=" + chosenPort + "\n"), std::string::npos)
        << after;
}

INSTANTIATE_TEST_SUITE_P(
    Starts, ProgramChosenOutput,
    ::testing::Values(LaterReceivers{"OtherOrder", {"receiver-2", "receiver-1"}},
                      LaterReceivers{"ThirdBefore", {"receiver-3", "receiver-1", "receiver-2"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The chosen receiver's server restarts, as a JACK control panel restarts
// it to change its buffer size; the receiver is not back. OK in the settings
// dialog, which can only show another device in its place, must not make
// that one the choice.
TEST(ProgramChosenOutput, StaysChosenThroughAServerRestartAndTheDialogsOk) {
    ProgramUnderTest program({.settings = ToReceiver()});
    program.Start();
    program.RestartJackWithoutReceivers();
    std::string dialog = OpenConfig(program);
    Click(program, dialog, kConfigOk);
    ASSERT_TRUE(program.WaitUntilGone(dialog));
    Quit(program);
    const std::string settings = program.ReadSettings();
    EXPECT_NE(settings.find("Device=1\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("[DeviceName]\nDeviceName=receiver-1:midi_in\n"), std::string::npos)
        << settings;
}

// Each way to leave the dialog without OK.
struct CancelWay {
    const char* name;
    std::function<void(ProgramUnderTest&, const std::string& dialog)> cancel;
    Platform platform = Platform::kX11;
};

void PrintTo(const CancelWay& way, std::ostream* out) {
    *out << way.name;
}

class ProgramConfigCancel : public ::testing::TestWithParam<CancelWay> {};

TEST_P(ProgramConfigCancel, StoresNothingAndEndsTheTestNote) {
    ProgramUnderTest program(
        {.platform = GetParam().platform, .settings = ToReceiver("[Inst]\nInst=3\n")});
    program.Start();
    std::string dialog = OpenConfig(program);
    ChooseInstrument40AndHearItsTestNote(program, dialog);
    GetParam().cancel(program, dialog);
    ASSERT_TRUE(program.WaitUntilGone(dialog));
    EXPECT_EQ(program.WaitForMidi(4).back(), NoteOff(70)) << "the test note ends";
    program.Settle();
    EXPECT_EQ(program.receiver().Bytes().size(), 4u);

    program.receiver().Clear();
    program.Focus(program.mainWindow());
    program.Tap("z");
    EXPECT_EQ(Hex(program.WaitForMidi(3)), Hex(Tapped(3, 55))) << "the old instrument plays";
    Quit(program);
    EXPECT_NE(program.ReadSettings().find("Inst=3\n"), std::string::npos);
}

std::vector<CancelWay> CancelWays(Platform platform) {
    return {
        CancelWay{"CancelButton",
                  [](ProgramUnderTest& p, const std::string& d) { Click(p, d, kConfigCancel); },
                  platform},
        CancelWay{"Escape", [](ProgramUnderTest& p, const std::string&) { p.Tap("Escape"); },
                  platform},
        CancelWay{"CloseBox", [](ProgramUnderTest& p, const std::string& d) { p.RequestClose(d); },
                  platform}};
}

INSTANTIATE_TEST_SUITE_P(Ways, ProgramConfigCancel, ::testing::ValuesIn(CancelWays(Platform::kX11)),
                         [](const auto& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(WaylandWays, ProgramConfigCancel,
                         ::testing::ValuesIn(CancelWays(Platform::kWayland)),
                         [](const auto& info) { return std::string(info.param.name); });

// --- drum pad dialog --------------------------------------------------------

TEST(ProgramDrums, OkStoresThePadsSoundAndKitAndTheKeypadPlaysThem) {
    ProgramUnderTest program({.settings = ToReceiver()});
    program.Start();
    std::string dialog = OpenDrums(program);
    ChooseInList(program, dialog, kDrumPad5Sound, "038");
    ChooseInList(program, dialog, kDrumPad5Kit, "25");
    Click(program, dialog, kDrumOk);
    ASSERT_TRUE(program.WaitUntilGone(dialog));
    program.Settle();
    EXPECT_TRUE(program.receiver().Bytes().empty()) << "test playback is off";

    program.Focus(program.mainWindow());
    program.Tap("KP_Begin");
    EXPECT_EQ(Hex(program.WaitForMidi(3)), Hex(DrumTapped(25, 38)));
    Quit(program);
    std::string settings = program.ReadSettings();
    EXPECT_NE(settings.find("Drums(5)=38\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("DrumInst(5)=25\n"), std::string::npos) << settings;
}

TEST(ProgramDrums, CancelKeepsThePadsAndEndsTheTestSound) {
    ProgramUnderTest program({.settings = ToReceiver("[Check]\nCheck=1\n[Drums]\nDrums(5)=40\n")});
    program.Start();
    std::string dialog = OpenDrums(program);
    ChoosePad5Sound38AndHearIt(program, dialog);
    Click(program, dialog, kDrumCancel);
    ASSERT_TRUE(program.WaitUntilGone(dialog));
    EXPECT_EQ(program.WaitForMidi(4).back(), DrumNoteOn(38, 0)) << "the test sound ends";

    program.receiver().Clear();
    program.Focus(program.mainWindow());
    program.Tap("KP_Begin");
    EXPECT_EQ(Hex(program.WaitForMidi(3)), Hex(DrumTapped(0, 40))) << "pad 5 as stored";
    Quit(program);
    EXPECT_NE(program.ReadSettings().find("Drums(5)=40\n"), std::string::npos);
}

// --- start-up and shutdown --------------------------------------------------

TEST(ProgramStart, WithoutAnyOutputTheMessageComesBeforeTheMainWindow) {
    ProgramUnderTest program({.jackServer = false});
    program.Start(false);
    std::optional<std::string> box = program.WaitForDialog("Tastiro");
    ASSERT_TRUE(box) << program.Output();
    EXPECT_NE(program.WindowSize(*box), (std::pair{529, 49}));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(program.VisibleWindows("Tastiro").size(), 1u);
    std::string windows;
    program.Xdo({"search", "--onlyvisible", "--class", "Tastiro"}, &windows);
    EXPECT_EQ(windows, *box + "\n") << "nothing but the message is shown";

    // It works: it plays into nothing, its menu opens and quits it.
    ASSERT_NO_FATAL_FAILURE(DismissFailureMessagePlayAndQuit(program, *box));
    // Device 0 is listed, though it cannot open here: its name is the choice's.
    EXPECT_EQ(program.ReadSettings(), FirstRunSettings("内蔵シンセサイザー"));
}

// The synthesizer's output starts after its open has returned; with no sound
// server at all each start fails then, and the failure reaches the window
// as a failed open's would: over the settings dialog, whose opening opens
// the device again, and after its Cancel, which reopens the stored device.
TEST(ProgramStart, WithoutAnyOutputTheSettingsDialogShowsTheFailureAtEachOpen) {
    ProgramUnderTest program({.jackServer = false});
    program.Start(false);
    std::optional<std::string> box = program.WaitForDialog("Tastiro");
    ASSERT_TRUE(box) << program.Output();
    const auto dismiss = [&](const std::string& message) {
        program.Focus(message);
        program.Tap("Return");
        ASSERT_TRUE(program.WaitUntilGone(message));
    };
    ASSERT_NO_FATAL_FAILURE(dismiss(*box));
    program.WaitForMainWindow();

    program.ChooseMenuEntry(kConfigEntry);
    std::optional<std::string> dialog = program.WaitForDialog(kConfigCaption);
    ASSERT_TRUE(dialog) << program.Diagnosis();
    box = program.WaitForDialog("Tastiro");
    ASSERT_TRUE(box) << "no message at the dialog's open\n" << program.Output();
    ASSERT_NO_FATAL_FAILURE(dismiss(*box));
    EXPECT_TRUE(program.IsVisible(*dialog)) << "the dialog goes on";

    program.Focus(*dialog);
    Click(program, *dialog, kConfigCancel);
    ASSERT_TRUE(program.WaitUntilGone(*dialog));
    box = program.WaitForDialog("Tastiro");
    ASSERT_TRUE(box) << "no message after Cancel\n" << program.Output();
    ASSERT_NO_FATAL_FAILURE(DismissFailureMessagePlayAndQuit(program, *box));
}

// A write to a sound server's socket that has just closed raises SIGPIPE in
// the writing thread; libjack blocks it only in the thread that opened its
// first client. The program ignores it, so such a write fails instead.
TEST(ProgramStart, IgnoresSigPipe) {
    ProgramUnderTest program({.settings = ToReceiver()});
    program.Start();
    std::ifstream status("/proc/" + std::to_string(program.process().pid()) + "/status");
    std::string line;
    while (std::getline(status, line) && line.rfind("SigIgn:", 0) != 0) {
    }
    ASSERT_EQ(line.rfind("SigIgn:", 0), 0u);
    const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
    EXPECT_TRUE(ignored & (1ull << (SIGPIPE - 1))) << line;
    Quit(program);
}

TEST(ProgramStart, WithoutAFileItOpensTheBuiltInSynthAndWritesTheFirstRunFile) {
    ProgramUnderTest program;
    program.Start();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(program.VisibleWindows("Tastiro").empty()) << "no failure message";
    // Device 0, the built-in synthesizer, plays on the JACK server.
    std::string ports;
    RunCommand({"jack_lsp"}, {{"JACK_DEFAULT_SERVER", program.jack().name()}}, &ports);
    EXPECT_NE(ports.find("\nTastiro"), std::string::npos) << ports;
    program.Tap("z");
    program.Settle();
    EXPECT_TRUE(program.receiver().Bytes().empty());
    program.ChooseMenuEntry(2);
    EXPECT_TRUE(ExitedNormally(program.WaitForExit())) << program.Output();
    EXPECT_EQ(program.ReadSettings(), FirstRunSettings("内蔵シンセサイザー"));
}

// Each way the program is told to end, with a key held down meanwhile.
struct EndWay {
    const char* name;
    std::function<void(ProgramUnderTest&)> end;
    Platform platform = Platform::kX11;
};

void PrintTo(const EndWay& way, std::ostream* out) {
    *out << way.name;
}

class ProgramEnd : public ::testing::TestWithParam<EndWay> {};

TEST_P(ProgramEnd, ReleasesTheHeldKeyAndWritesTheFile) {
    const std::string before = ToReceiver("[Oct]\nOct=12\n; kept\n[Other]\nKey=value\n");
    ProgramUnderTest program({.platform = GetParam().platform, .settings = before});
    program.Start();
    program.KeyDown("x");
    EXPECT_EQ(Hex(program.WaitForMidi(2)), Hex((Messages{ProgramChange(0), NoteOn(69)})));
    GetParam().end(program);
    std::optional<int> status = program.WaitForExit();
    program.KeyUp("x");
    EXPECT_TRUE(ExitedNormally(status)) << program.Output();
    EXPECT_EQ(Hex(program.receiver().Bytes()),
              Hex((Messages{ProgramChange(0), NoteOn(69), NoteOff(69)})));
    std::string after = program.ReadSettings();
    EXPECT_EQ(after.substr(0, before.size()), before) << "foreign lines kept in place";
    EXPECT_NE(after.find("Inst=0\n"), std::string::npos) << "every key written";
    EXPECT_NE(after.find("DrumInst(9)=0\n"), std::string::npos) << after;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ProgramEnd,
    ::testing::Values(EndWay{"MenuQuit", [](ProgramUnderTest& p) { p.ChooseMenuEntry(2); }},
                      EndWay{"CloseButton",
                             [](ProgramUnderTest& p) { p.RequestClose(p.mainWindow()); }},
                      EndWay{"SigTerm", [](ProgramUnderTest& p) { p.process().Signal(SIGTERM); }},
                      EndWay{"SigInt", [](ProgramUnderTest& p) { p.process().Signal(SIGINT); }},
                      EndWay{"SigHup", [](ProgramUnderTest& p) { p.process().Signal(SIGHUP); }}),
    [](const auto& info) { return std::string(info.param.name); });
// The kiosk shell gives the main window no title bar, so no close button.
INSTANTIATE_TEST_SUITE_P(
    WaylandWays, ProgramEnd,
    ::testing::Values(EndWay{"MenuQuit", [](ProgramUnderTest& p) { p.ChooseMenuEntry(2); },
                             Platform::kWayland},
                      EndWay{"SigTerm", [](ProgramUnderTest& p) { p.process().Signal(SIGTERM); },
                             Platform::kWayland}),
    [](const auto& info) { return std::string(info.param.name); });

// Q and the ro key both play note 72: with the ro key still held as the
// program ends, each of the two note-ons gets its own note-off.
TEST(ProgramEnd, KeysSharingANoteEachGetTheirOwnRelease) {
    for (const char* way : {"SIGTERM", "close button"}) {
        SCOPED_TRACE(way);
        ProgramUnderTest program({.settings = ToReceiver()});
        program.Start();
        program.KeyDown("q");
        program.KeyDown("97");
        program.KeyUp("q");
        EXPECT_EQ(Hex(program.WaitForMidi(5)),
                  Hex((Messages{ProgramChange(0), NoteOn(72), ProgramChange(0), NoteOn(72),
                                NoteOff(72)})));
        if (way == std::string("SIGTERM"))
            program.process().Signal(SIGTERM);
        else
            program.RequestClose(program.mainWindow());
        std::optional<int> status = program.WaitForExit();
        program.KeyUp("97");
        EXPECT_TRUE(ExitedNormally(status)) << program.Output();
        program.Settle();
        EXPECT_EQ(UnansweredText(program.receiver().Bytes()), "")
            << Hex(program.receiver().Bytes());
        EXPECT_EQ(program.receiver().Bytes().size(), 6u) << Hex(program.receiver().Bytes());
    }
}

TEST(ProgramEnd, AnUnwritableSettingsDirectoryKeepsTheOldFile) {
    // Root writes anywhere: the program runs without the capabilities that
    // override file permissions.
    const std::string old = ToReceiver("[Oct]\nOct=-12\n");
    ProgramUnderTest program(
        {.settings = old,
         .wrapper = {"setpriv", "--inh-caps=-all",
                     "--bounding-set=-dac_override,-dac_read_search,-fowner", "--"}});
    fs::permissions(program.SettingsFile().parent_path(),
                    fs::perms::owner_read | fs::perms::owner_exec);
    program.Start();
    program.Tap("z");
    EXPECT_EQ(Hex(program.WaitForMidi(3)), Hex(Tapped(0, 43))) << "the old file was read";
    program.ChooseMenuEntry(2);
    DismissSaveFailedMessage(program);
    EXPECT_TRUE(ExitedNormally(program.WaitForExit())) << program.Output();
    EXPECT_EQ(program.ReadSettings(), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(program.SettingsFile().parent_path()),
                            fs::directory_iterator()),
              1)
        << "no temporary file left";
}

TEST(ProgramEnd, ASettingsPlaceBelowARegularFileStartsAndEndsNormally) {
    fs::path scratch =
        fs::temp_directory_path() / ("tastiro-e2e-file-" + std::to_string(::getpid()));
    std::ofstream(scratch) << "not a directory\n";
    ProgramUnderTest program({.configHome = scratch / "config"});
    program.Start();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(program.VisibleWindows("Tastiro").empty()) << "no message box at the start";
    program.ChooseMenuEntry(2);
    DismissSaveFailedMessage(program);
    EXPECT_TRUE(ExitedNormally(program.WaitForExit())) << program.Output();
    std::ifstream in(scratch);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "not a directory\n");
    fs::remove(scratch);
}

// --- keyboard layouts -------------------------------------------------------

struct Layout {
    const char* name;
    std::vector<std::string> setxkbmap;
    // Each layout's own keysyms at positions of the key map; keys a layout
    // lacks (ro and yen outside Japan), and keys whose keysym xdotool types on
    // another key of the server's keymap, by their X keycode.
    std::vector<TypedKey> keys;
};

void PrintTo(const Layout& layout, std::ostream* out) {
    *out << layout.name;
}

class ProgramLayout : public ::testing::TestWithParam<std::tuple<Platform, Layout>> {};

TEST_P(ProgramLayout, PlaysTheSameNotesAtTheSamePositions) {
    const auto& [platform, layout] = GetParam();
    ProgramUnderTest program({.platform = platform, .settings = ToReceiver()});
    program.Start();
    if (!program.SetKeyboardLayout(layout.setxkbmap))
        GTEST_SKIP() << "this X server does not take keymap changes";
    for (const TypedKey& key : layout.keys) {
        program.receiver().Clear();
        program.Tap(key.key);
        EXPECT_EQ(Hex(program.WaitForMidi(3)), Hex(Tapped(0, key.baseNote))) << key.key;
    }
    Quit(program);
}

// All 41 positions, bottom letter row and home row, then top letter row and
// digit row, in the order of the notes.
const Layout kUs{
    "Us",
    {"-layout", "us"},
    {{"a", 54},      {"z", 55},         {"s", 56},           {"x", 57},     {"d", 58},
     {"c", 59},      {"v", 60},         {"g", 61},           {"b", 62},     {"h", 63},
     {"n", 64},      {"m", 65},         {"k", 66},           {"comma", 67}, {"l", 68},
     {"period", 69}, {"semicolon", 70}, {"slash", 71},       {"97", 72},    {"backslash", 73},
     {"q", 72},      {"2", 73},         {"w", 74},           {"3", 75},     {"e", 76},
     {"r", 77},      {"5", 78},         {"t", 79},           {"6", 80},     {"y", 81},
     {"7", 82},      {"u", 83},         {"i", 84},           {"9", 85},     {"o", 86},
     {"0", 87},      {"p", 88},         {"bracketleft", 89}, {"equal", 90}, {"bracketright", 91},
     {"132", 92}}};
const Layout kFrench{"FrenchAzerty",
                     {"-layout", "fr"},
                     {{"q", 54},         {"w", 55},
                      {"s", 56},         {"x", 57},
                      {"d", 58},         {"c", 59},
                      {"v", 60},         {"g", 61},
                      {"b", 62},         {"h", 63},
                      {"n", 64},         {"comma", 65},
                      {"k", 66},         {"semicolon", 67},
                      {"l", 68},         {"colon", 69},
                      {"m", 70},         {"exclam", 71},
                      {"97", 72},        {"asterisk", 73},
                      {"a", 72},         {"eacute", 73},
                      {"z", 74},         {"quotedbl", 75},
                      {"e", 76},         {"r", 77},
                      {"parenleft", 78}, {"t", 79},
                      {"minus", 80},     {"y", 81},
                      {"egrave", 82},    {"u", 83},
                      {"i", 84},         {"ccedilla", 85},
                      {"o", 86},         {"agrave", 87},
                      {"p", 88},         {"dead_circumflex", 89},
                      {"equal", 90},     {"35", 91},  // dollar, typed elsewhere by xdotool
                      {"132", 92}}};
const Layout kJapanese{"Japanese106",
                       {"-model", "jp106", "-layout", "jp"},
                       {{"z", 55},
                        {"semicolon", 70},
                        {"bracketright", 73},  // right of the colon key
                        {"at", 89},
                        {"bracketleft", 91},
                        {"asciicircum", 90},
                        {"underscore", 72},  // Shift with the ro key
                        {"132", 92},         // yen: xdotool types its "bar" elsewhere
                        {"2", 73}}};

INSTANTIATE_TEST_SUITE_P(Layouts, ProgramLayout,
                         ::testing::Combine(kPlatforms, ::testing::Values(kUs, kFrench, kJapanese)),
                         [](const auto& info) {
                             return std::string(std::get<1>(info.param).name) +
                                    PlatformName(std::get<0>(info.param));
                         });

}  // namespace
}  // namespace tastiro::testing
