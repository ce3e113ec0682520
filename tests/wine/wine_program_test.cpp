// The real Windows program, tastiro.exe, under Wine on its own X server,
// driven only from outside like a user; what it plays is checked byte for
// byte at the recording WinMM device (tests/wine/recording_winmm), device 0.
#include "wine_program.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "builtin_synth_name.h"
#include "first_run_settings.h"
#include "immutable_path.h"
#include "midi_bytes.h"
#include "played_steps.h"
#include "temporary_directory.h"
#include "wait.h"
#include "wine_dialog_steps.h"

namespace tastiro::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Messages = std::vector<Bytes>;

const std::string kToDevice0 = "[Device]\nDevice=0\n";

const QColor kLit(255, 0, 0), kWhite(255, 255, 255), kBlack(0, 0, 0);

void Quit(WineProgram& program) {
    program.Focus(program.mainWindow());
    program.ChooseMenuEntry(2);
    ASSERT_TRUE(ExitedNormally(program.WaitForExit())) << program.Diagnosis();
}

// The settings file with its line ends as LF, whichever the program wrote.
std::string Settings(const WineProgram& program) {
    std::string text = program.ReadSettings();
    std::erase(text, '\r');
    return text;
}

QImage Screen(WineProgram& program, const std::string& name) {
    const fs::path file = program.ScratchDir() / name;
    program.Screenshot(file);
    return QImage(QString::fromStdString(file.string()));
}

QColor KeyColour(WineProgram& program, const QImage& screen, int key) {
    auto [x, y] = program.KeyPoint(key);
    return screen.pixelColor(x, y);
}

// --- typing keys ----------------------------------------------------------

struct TypedKey {
    const char* key;  // a keysym of the layout, or an X keycode
    int baseNote;
};

// All 41 positions by the Japanese layout's own keysyms, in the order of the
// notes; the ro and yen keys (both backslash there) by keycode.
const std::vector<TypedKey> kJapaneseKeys{
    {"a", 54},      {"z", 55},         {"s", 56},     {"x", 57},           {"d", 58},
    {"c", 59},      {"v", 60},         {"g", 61},     {"b", 62},           {"h", 63},
    {"n", 64},      {"m", 65},         {"k", 66},     {"comma", 67},       {"l", 68},
    {"period", 69}, {"semicolon", 70}, {"slash", 71}, {"97", 72},          {"bracketright", 73},
    {"q", 72},      {"2", 73},         {"w", 74},     {"3", 75},           {"e", 76},
    {"r", 77},      {"5", 78},         {"t", 79},     {"6", 80},           {"y", 81},
    {"7", 82},      {"u", 83},         {"i", 84},     {"9", 85},           {"o", 86},
    {"0", 87},      {"p", 88},         {"at", 89},    {"asciicircum", 90}, {"bracketleft", 91},
    {"132", 92}};

// The same positions by the US layout's keysyms, but for the two keys a US
// keyboard lacks.
const std::vector<TypedKey> kUsKeys{
    {"a", 54},      {"z", 55},           {"s", 56},     {"x", 57},           {"d", 58},
    {"c", 59},      {"v", 60},           {"g", 61},     {"b", 62},           {"h", 63},
    {"n", 64},      {"m", 65},           {"k", 66},     {"comma", 67},       {"l", 68},
    {"period", 69}, {"semicolon", 70},   {"slash", 71}, {"backslash", 73},   {"q", 72},
    {"2", 73},      {"w", 74},           {"3", 75},     {"e", 76},           {"r", 77},
    {"5", 78},      {"t", 79},           {"6", 80},     {"y", 81},           {"7", 82},
    {"u", 83},      {"i", 84},           {"9", 85},     {"o", 86},           {"0", 87},
    {"p", 88},      {"bracketleft", 89}, {"equal", 90}, {"bracketright", 91}};

void ExpectEachKeyPlays(WineProgram& program, const std::vector<TypedKey>& keys) {
    for (const TypedKey& key : keys) {
        program.ClearMidi();
        program.Tap(key.key);
        EXPECT_EQ(Hex(program.WaitForMidi(3)), Hex(Tapped(0, key.baseNote))) << key.key;
    }
}

TEST(WineKeys, UnderJapaneseLayoutEveryPositionAHeldKeyOnceAndThePadsWithNumLockOffAndOn) {
    WineProgram program({.settings = kToDevice0 + "[Drums]\nDrums(1)=36\nDrums(5)=38\nDrums(0)=42\n"
                                                  "[DrumInst]\nDrumInst(1)=25\nDrumInst(5)=26\n"});
    program.Start();
    program.Tap("z");
    EXPECT_EQ(Hex(program.WaitForMidi(3)), Hex(Tapped(0, 55))) << program.Diagnosis();

    program.ClearMidi();
    ExpectAHeldKeyAndAChordOverItPlayEachNoteOnce(program);

    ExpectEachKeyPlays(program, kJapaneseKeys);
    // Keys without a note send nothing, nor do the grey navigation keys,
    // whose scan codes are the keypad digits' with the extended bit.
    const char* const grey[] = {"118", "110", "112", "119", "115",
                                "117", "111", "113", "116", "114"};
    program.ClearMidi();
    for (const char* key : {"f", "j", "1", "space", "Shift_L", "colon"}) program.Tap(key);
    for (const char* key : grey) program.Tap(key);
    program.Settle();
    EXPECT_TRUE(program.Midi().empty()) << Hex(program.Midi());

    auto pads = [] {
        Messages m;
        for (auto [kit, note] : {std::pair{25, 36}, {26, 38}, {0, 42}})
            for (const Bytes& message : DrumTapped(kit, note)) m.push_back(message);
        return m;
    };
    // The same keys in both states, by keycode: 1, 5 and 0 of the keypad.
    const char* const keypad[] = {"87", "84", "90"};
    ASSERT_FALSE(program.driver().NumLockIsOn());
    program.ClearMidi();
    for (const char* key : keypad) program.Tap(key);
    EXPECT_EQ(Hex(program.WaitForMidi(9)), Hex(pads())) << "NumLock off";
    program.Tap("Num_Lock");
    ASSERT_TRUE(program.driver().NumLockIsOn());
    program.ClearMidi();
    for (const char* key : keypad) program.Tap(key);
    EXPECT_EQ(Hex(program.WaitForMidi(9)), Hex(pads())) << "NumLock on";
    for (const char* key : grey) program.Tap(key);
    program.Settle();
    EXPECT_EQ(program.Midi().size(), 9u);
    Quit(program);
}

TEST(WineKeys, UnderUsLayoutThePositionsPlayAndTheJapaneseOnlyKeysGiveNothing) {
    WineProgram program({.layout = {"-layout", "us"}, .settings = kToDevice0});
    program.Start();
    ExpectEachKeyPlays(program, kUsKeys);
    // Wine gives the ro and yen keycodes no key event under a US layout.
    program.ClearMidi();
    for (const char* key : {"97", "132"}) program.Tap(key);
    program.Settle();
    EXPECT_TRUE(program.Midi().empty()) << Hex(program.Midi());
    Quit(program);
}

// The 39 positions that every keyboard has, by X keycode, in the order of the
// notes: whatever the layout types there, the place plays its note.
const std::vector<TypedKey> kPositionsOnEveryBoard{
    {"38", 54}, {"52", 55}, {"39", 56}, {"53", 57}, {"40", 58}, {"54", 59}, {"55", 60}, {"42", 61},
    {"56", 62}, {"43", 63}, {"57", 64}, {"58", 65}, {"45", 66}, {"59", 67}, {"46", 68}, {"60", 69},
    {"47", 70}, {"61", 71}, {"51", 73}, {"24", 72}, {"11", 73}, {"25", 74}, {"12", 75}, {"26", 76},
    {"27", 77}, {"14", 78}, {"28", 79}, {"15", 80}, {"29", 81}, {"16", 82}, {"30", 83}, {"31", 84},
    {"18", 85}, {"32", 86}, {"19", 87}, {"33", 88}, {"34", 89}, {"21", 90}, {"35", 91}};

// A European layout as a Windows user has it: dead keys reach the program
// as key messages (Wine's X input method off) and every key has its right
// scan code (the "C" locale).
struct Layout {
    const char* name;
    std::vector<std::string> setxkbmap;
    // Keys that are dead keys on this layout, alone or with AltGr, by X
    // keycode, with their note (0: none).
    std::vector<TypedKey> deadKeys;
    // Positions that Wine gives a scan code of no key of a real keyboard,
    // where Windows gives the position's own: they cannot play here.
    std::vector<std::string> wrongScanCodes{};
};

void PrintTo(const Layout& layout, std::ostream* out) {
    *out << layout.name;
}

class WineLayouts : public ::testing::TestWithParam<Layout> {};

WineProgram::Options EuropeanBoard(const Layout& layout) {
    return {
        .layout = layout.setxkbmap, .settings = kToDevice0, .xInputMethod = false, .locale = "C"};
}

// Letters that move with the layout (A and Q, Y and Z) and the layout's dead
// keys play by their place, also with AltGr held; a dead key leaves nothing
// behind for the key after it.
TEST_P(WineLayouts, EveryPositionPlaysTheNoteOfItsPlaceAlsoDeadKeysAndWithAltGr) {
    WineProgram program(EuropeanBoard(GetParam()));
    program.Start();
    std::vector<TypedKey> positions = kPositionsOnEveryBoard;
    std::erase_if(positions, [](const TypedKey& key) {
        return std::ranges::count(GetParam().wrongScanCodes, key.key) > 0;
    });
    ExpectEachKeyPlays(program, positions);

    const TypedKey after{"38", 54};  // A on QWERTY, Q on AZERTY
    for (const TypedKey& dead : GetParam().deadKeys) {
        SCOPED_TRACE(std::string("after dead key ") + dead.key);
        program.ClearMidi();
        program.Tap(dead.key);
        program.Tap(after.key);
        program.Settle();
        Messages expected = dead.baseNote ? Tapped(0, dead.baseNote) : Messages{};
        for (const Bytes& message : Tapped(0, after.baseNote)) expected.push_back(message);
        EXPECT_EQ(Hex(program.Midi()), Hex(expected));
    }

    program.KeyDown("ISO_Level3_Shift");
    SCOPED_TRACE("AltGr held");
    ExpectEachKeyPlays(program, positions);
    program.KeyUp("ISO_Level3_Shift");
    Quit(program);
}

// fr: ^ right of P. de: ´ right of ß, ^ left of 1 (no position) and AltGr+ö.
// Wine gives de's ´ the scan code 0x60 where Windows gives 0x0D, so that
// place plays nothing here; the key after it still plays its own note.
INSTANTIATE_TEST_SUITE_P(Letters, WineLayouts,
                         ::testing::Values(Layout{"Us", {"-layout", "us"}, {}},
                                           Layout{"Azerty", {"-layout", "fr"}, {{"34", 89}}},
                                           Layout{
                                               "Qwertz",
                                               {"-layout", "de"},
                                               {{"21", 0}, {"49", 0}, {"ISO_Level3_Shift+47", 70}},
                                               {"21"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WineFocus, AnotherWindowTakingTheFocusReleasesTheHeldKey) {
    WineProgram program({.settings = kToDevice0});
    program.Start();
    ExpectAnotherClientTakingTheFocusToReleaseTheHeldKey(program);
    Quit(program);
}

// --- mouse ------------------------------------------------------------------

TEST(WineMouse, AWhiteAndABlackKeyPlayAndLightWhileHeld) {
    WineProgram program({.settings = kToDevice0 + "[Oct]\nOct=12\n"});
    program.Start();
    struct Case {
        int key, button, note;
        QColor resting;
    };
    for (const Case& c : {Case{6, 1, 72, kWhite}, Case{7, 2, 73, kBlack}}) {
        SCOPED_TRACE("key " + std::to_string(c.key));
        program.ClearMidi();
        program.MoveToKey(c.key);
        program.MouseDown(c.button);
        EXPECT_EQ(Hex(program.WaitForMidi(2)), Hex((Messages{ProgramChange(0), NoteOn(c.note)})));
        QImage held = Screen(program, "held.png");
        EXPECT_EQ(KeyColour(program, held, c.key), kLit);
        EXPECT_EQ(KeyColour(program, held, c.key + 2), c.resting) << "only the pressed key lit";
        program.MouseUp(c.button);
        EXPECT_EQ(Hex(program.WaitForMidi(3)), Hex(Tapped(0, c.note)));
        EXPECT_TRUE(WaitFor([&] {
            return KeyColour(program, Screen(program, "released.png"), c.key) == c.resting;
        }));
    }
    program.Settle();
    EXPECT_EQ(program.Midi().size(), 3u);
    Quit(program);
}

// --- menu and dialogs -------------------------------------------------------

TEST(WineMenu, ARightClickOpensTheMenuAndPlaysNothingAndEscapeClosesIt) {
    WineProgram program({.settings = kToDevice0});
    program.Start();
    program.OpenMenu();  // on key 6; the menu's corner lies at the pointer
    auto [x, y] = program.KeyPoint(6);
    EXPECT_EQ(Screen(program, "menu.png").pixelColor(x - 4, y - 4), kWhite) << "key 6 lit";
    program.Tap("Escape");
    EXPECT_TRUE(program.WaitForPopup(false));
    program.Settle();
    EXPECT_TRUE(program.Midi().empty()) << Hex(program.Midi());
    program.Focus(program.mainWindow());
    program.Tap("z");
    EXPECT_EQ(Hex(program.WaitForMidi(3)), Hex(Tapped(0, 55)));
    Quit(program);
}

TEST(WineConfig, OkStoresTheChosenInstrumentAndTheKeysPlayIt) {
    WineProgram program({.settings = kToDevice0});
    program.Start();
    const std::string dialog = OpenDialog(program, 0, "設定");
    program.Settle();
    EXPECT_TRUE(program.Midi().empty()) << "opening makes no sound";
    ChooseInstrument40AndHearItsTestNote(program, dialog);
    Click(program, dialog, kConfigOk);
    ASSERT_TRUE(program.WaitUntilGone(dialog));
    // Closing the port on OK ends the test note.
    EXPECT_EQ(program.WaitForMidi(4).back(), NoteOff(70));

    program.ClearMidi();
    program.Focus(program.mainWindow());
    program.Tap("z");
    EXPECT_EQ(Hex(program.WaitForMidi(3)), Hex(Tapped(40, 55)));
    Quit(program);
    EXPECT_NE(Settings(program).find("Inst=40\n"), std::string::npos) << Settings(program);
}

TEST(WineConfig, CancelKeepsTheInstrumentAndEndsTheTestNote) {
    WineProgram program({.settings = kToDevice0 + "[Inst]\nInst=3\n"});
    program.Start();
    const std::string dialog = OpenDialog(program, 0, "設定");
    ChooseInstrument40AndHearItsTestNote(program, dialog);
    Click(program, dialog, kConfigCancel);
    ASSERT_TRUE(program.WaitUntilGone(dialog));
    EXPECT_EQ(program.WaitForMidi(4).back(), NoteOff(70)) << "the test note ends";
    program.Settle();
    EXPECT_EQ(program.Midi().size(), 4u);

    program.ClearMidi();
    program.Focus(program.mainWindow());
    program.Tap("z");
    EXPECT_EQ(Hex(program.WaitForMidi(3)), Hex(Tapped(3, 55))) << "the old instrument plays";
    Quit(program);
    EXPECT_NE(Settings(program).find("Inst=3\n"), std::string::npos);
}

// Windows shows a tool window without activating it.
TEST(WineDialogKeyboard, EachDialogTakesTheKeyboardWhenItOpens) {
    WineProgram program({.settings = kToDevice0 + kTestPlaybackAndPad7Sound40});
    program.Start();
    ExpectEachDialogToTakeTheKeyboardWhenItOpens(program);
    Quit(program);
}

TEST(WineDrums, OkStoresThePadsSoundAndKitAndTheKeypadPlaysThem) {
    WineProgram program({.settings = kToDevice0});
    program.Start();
    const std::string dialog = OpenDialog(program, 1, "テンキーの割り当て");
    ChooseInList(program, dialog, kDrumPad5Sound, "038");
    ChooseInList(program, dialog, kDrumPad5Kit, "25");
    Click(program, dialog, kDrumOk);
    ASSERT_TRUE(program.WaitUntilGone(dialog));
    program.Settle();
    EXPECT_TRUE(program.Midi().empty()) << "test playback is off";

    program.Focus(program.mainWindow());
    program.Tap("KP_Begin");
    EXPECT_EQ(Hex(program.WaitForMidi(3)), Hex(DrumTapped(25, 38)));
    Quit(program);
    const std::string settings = Settings(program);
    EXPECT_NE(settings.find("Drums(5)=38\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("DrumInst(5)=25\n"), std::string::npos) << settings;
}

TEST(WineDrums, CancelKeepsThePadsAndEndsTheTestSound) {
    WineProgram program({.settings = kToDevice0 + "[Check]\nCheck=1\n[Drums]\nDrums(5)=40\n"});
    program.Start();
    const std::string dialog = OpenDialog(program, 1, "テンキーの割り当て");
    ChoosePad5Sound38AndHearIt(program, dialog);
    Click(program, dialog, kDrumCancel);
    ASSERT_TRUE(program.WaitUntilGone(dialog));
    EXPECT_EQ(program.WaitForMidi(4).back(), DrumNoteOn(38, 0)) << "the test sound ends";

    program.ClearMidi();
    program.Focus(program.mainWindow());
    program.Tap("KP_Begin");
    EXPECT_EQ(Hex(program.WaitForMidi(3)), Hex(DrumTapped(0, 40))) << "pad 5 as stored";
    Quit(program);
    EXPECT_NE(Settings(program).find("Drums(5)=40\n"), std::string::npos);
}

// --- devices ----------------------------------------------------------------

// The chosen device has a Japanese name, which reaches the program in the
// system's ANSI code page; at the next start the devices come in another
// order, and the program finds its device by that name.
TEST(WineDevices, TheChosenDeviceIsFoundByItsJapaneseNameWhenItsNumberMoves) {
    const std::string name = "録音デバイス";
    WineProgram program({.devices = {"Other", name}, .settings = "[Device]\nDevice=1\n"});
    program.Start();
    program.Tap("z");
    EXPECT_EQ(Hex(program.WaitForMidi(3, 1)), Hex(Tapped(0, 55)));
    Quit(program);
    EXPECT_NE(Settings(program).find("DeviceName=" + name + "\n"), std::string::npos)
        << Settings(program);

    program.SetDevices({name, "Other"});
    program.ClearMidi();
    program.Start();
    program.Tap("z");
    EXPECT_EQ(Hex(program.WaitForMidi(3, 0)), Hex(Tapped(0, 55)));
    program.Settle();
    EXPECT_TRUE(program.Midi(1).empty()) << Hex(program.Midi(1));
    Quit(program);
    EXPECT_NE(Settings(program).find("Device=0\n"), std::string::npos) << Settings(program);
}

// A driver's name reaches the program whole, as Windows keeps it (31 UTF-16
// characters): neither cut where the system's code page runs out of room
// nor turned into question marks where that code page lacks its letters.
// The name is stored as it came.
class WineDeviceNames : public ::testing::TestWithParam<std::string> {};

TEST_P(WineDeviceNames, AreStoredWhole) {
    WineProgram program({.devices = {GetParam()}, .settings = kToDevice0});
    program.Start();
    program.Tap("z");
    EXPECT_EQ(Hex(program.WaitForMidi(3)), Hex(Tapped(0, 55)));
    Quit(program);
    EXPECT_NE(Settings(program).find("DeviceName=" + GetParam() + "\n"), std::string::npos)
        << Settings(program);
}

INSTANTIATE_TEST_SUITE_P(Names, WineDeviceNames,
                         ::testing::Values(
                             // 31 characters: 62 bytes in code page 932, 93 in UTF-8.
                             "外部音源ユニット一二三四五六七八九十壱弐参四伍六七八九拾百千万",
                             // Hangul, which code page 932 does not have.
                             "한국어 미디 장치"),
                         [](const auto& info) {
                             return info.index == 0 ? "LongJapanese" : "OutsideTheCodePage";
                         });

// --- settings that cannot be written ----------------------------------------

// The file beside the exe in a folder the user cannot write: the settings
// go to %APPDATA%, starting from that file's values and lines.
TEST(WineSettings, AFolderThatTakesNoFilesSendsThemToAppDataFromTheFileBesideTheExe) {
    const std::string before = kToDevice0 + "[Oct]\nOct=12\n[Other]\nKey=value\n";
    WineProgram program({.settings = before});
    ImmutablePath folder(program.SettingsFile().parent_path());
    if (!folder.made()) GTEST_SKIP() << "chattr +i needs root and a file system that has it";
    program.Start();
    program.Tap("z");
    EXPECT_EQ(Hex(program.WaitForMidi(3)), Hex(Tapped(0, 67)));
    Quit(program);
    EXPECT_EQ(Settings(program), before) << "the file beside the exe stays as it was";
    ASSERT_FALSE(program.AppDataSettingsFile().empty()) << "no settings in %APPDATA%";
    std::string saved = ReadFile(program.AppDataSettingsFile());
    std::erase(saved, '\r');
    EXPECT_EQ(saved.substr(0, before.size()), before) << saved;
    EXPECT_NE(saved.find("DeviceName=Tastiro Recorder\n"), std::string::npos) << saved;
}

// A settings file that Windows will not replace is left as it was. The user
// who quit at the window is told, and the program ends once the message is
// dismissed; taskkill, which waits for no one, only has the log.
struct RefusedSave {
    const char* name;
    std::function<void(WineProgram&)> end;
    bool told;
};

void PrintTo(const RefusedSave& c, std::ostream* out) {
    *out << c.name;
}

class WineRefusedSave : public ::testing::TestWithParam<RefusedSave> {};

TEST_P(WineRefusedSave, LeavesTheFileAndTellsOnlyTheUserAtTheWindow) {
    const std::string before = kToDevice0 + "[Oct]\nOct=12\n";
    WineProgram program({.settings = before});
    ImmutablePath file(program.SettingsFile());
    if (!file.made()) GTEST_SKIP() << "chattr +i needs root and a file system that has it";
    program.Start();
    GetParam().end(program);
    if (GetParam().told) {
        std::optional<std::string> box = program.WaitForWindow("Tastiro");
        ASSERT_TRUE(box) << "no message\n" << program.Diagnosis();
        EXPECT_FALSE(program.WaitForExit(std::chrono::milliseconds(500)))
            << "ended before the message was read";
        program.Focus(*box);
        program.Tap("Return");
    }
    std::optional<int> status = program.WaitForExit();
    ASSERT_TRUE(status) << "the program did not end\n" << program.Diagnosis();
    EXPECT_TRUE(ExitedNormally(status)) << *status;
    EXPECT_EQ(Settings(program), before);
    EXPECT_TRUE(program.AppDataSettingsFile().empty()) << program.AppDataSettingsFile();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, WineRefusedSave,
    ::testing::Values(RefusedSave{"MenuQuit", [](WineProgram& p) { p.ChooseMenuEntry(2); }, true},
                      RefusedSave{"AltF4", [](WineProgram& p) { p.Tap("alt+F4"); }, true},
                      RefusedSave{"TaskKill", [](WineProgram& p) { p.TaskKill(); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Which output a start opens: WinMM's devices keep Windows' numbers, so a
// file with a number and no name opens the same
// WinMM device; a first run (no file, or the portable copy's empty one) and
// a choice of the built-in synthesizer play the synthesizer, which comes
// after WinMM's devices.
struct StartChoice {
    const char* name;
    std::vector<std::string> devices;
    std::optional<std::string> settings;
    std::optional<int> winMmDevice;  // the device that plays; none: the synthesizer
    // The stored choice afterwards.
    int device;
    std::string deviceName;
};

void PrintTo(const StartChoice& choice, std::ostream* out) {
    *out << choice.name;
}

class WineDeviceChoice : public ::testing::TestWithParam<StartChoice> {};

TEST_P(WineDeviceChoice, OpensTheOutputTheStoredChoiceMeans) {
    const StartChoice& choice = GetParam();
    WineProgram program(
        {.devices = choice.devices, .settings = choice.settings, .synthesizer = true});
    program.Start();  // no failure message: the output opened
    program.Tap("z");
    if (choice.winMmDevice) {
        EXPECT_EQ(Hex(program.WaitForMidi(3, *choice.winMmDevice)), Hex(Tapped(0, 55)))
            << program.Diagnosis();
    } else {
        program.Settle();
        for (const std::string& call : program.CallLog())
            EXPECT_EQ(call.rfind("open", 0), std::string::npos) << "WinMM opened: " << call;
    }
    Quit(program);
    // A first run keeps its settings in %APPDATA%.
    std::string settings =
        ReadFile(choice.settings ? program.SettingsFile() : program.AppDataSettingsFile());
    std::erase(settings, '\r');
    EXPECT_NE(settings.find("\nDevice=" + std::to_string(choice.device) + "\n"), std::string::npos)
        << settings;
    EXPECT_NE(settings.find("\nDeviceName=" + choice.deviceName + "\n"), std::string::npos)
        << settings;
}

const std::string kSynthesizer = kBuiltinSynthName;

INSTANTIATE_TEST_SUITE_P(
    Rows, WineDeviceChoice,
    ::testing::Values(
        StartChoice{"FirstRunPlaysTheSynthesizer",
                    {"Tastiro Recorder"},
                    std::nullopt,
                    std::nullopt,
                    1,
                    kSynthesizer},
        StartChoice{"EmptyFileOfThePortableCopyPlaysTheSynthesizer",
                    {"Tastiro Recorder"},
                    "",
                    std::nullopt,
                    1,
                    kSynthesizer},
        StartChoice{"NumberAloneDeviceZero", {"A", "B"}, "[Device]\nDevice=0\n", 0, 0, "A"},
        StartChoice{"NumberAloneDeviceOne", {"A", "B"}, "[Device]\nDevice=1\n", 1, 1, "B"},
        StartChoice{"SynthesizerKeptByNameAsDevicesAreAdded",
                    {"A", "B"},
                    "[Device]\nDevice=0\n[DeviceName]\nDeviceName=" + kSynthesizer + "\n",
                    std::nullopt,
                    2,
                    kSynthesizer}),
    [](const auto& info) { return std::string(info.param.name); });

// --- start-up and the ways of ending ----------------------------------------

// No device opens at start: no WinMM device and a first run's synthesizer
// without its soundfont, or a stored number beyond the devices there are.
struct FailedStart {
    const char* name;
    std::vector<std::string> devices;
    std::optional<std::string> settings;
};

void PrintTo(const FailedStart& start, std::ostream* out) {
    *out << start.name;
}

class WineStart : public ::testing::TestWithParam<FailedStart> {};

TEST_P(WineStart, TheFailureMessageComesBeforeTheMainWindow) {
    WineProgram program({.devices = GetParam().devices, .settings = GetParam().settings});
    program.Start(false);
    std::optional<std::string> box = program.WaitForWindow("Tastiro");
    ASSERT_TRUE(box) << program.Diagnosis();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(program.VisibleWindows("Tastiro"), std::vector<std::string>{*box})
        << "nothing but the message is shown";
    program.Focus(*box);
    program.Tap("Return");
    ASSERT_TRUE(program.WaitUntilGone(*box));
    program.WaitForMainWindow();
    program.Tap("z");
    Quit(program);
    for (const std::string& call : program.CallLog())
        EXPECT_EQ(call.rfind("short", 0), std::string::npos) << "played into nothing: " << call;
    if (GetParam().settings) {
        EXPECT_NE(Settings(program).find("Device=99\n"), std::string::npos) << Settings(program);
        return;
    }
    // No file lay beside the exe: the program keeps its settings in
    // %APPDATA%.
    EXPECT_FALSE(fs::exists(program.SettingsFile()));
    ASSERT_FALSE(program.AppDataSettingsFile().empty());
    std::string settings = ReadFile(program.AppDataSettingsFile());
    std::erase(settings, '\r');
    EXPECT_EQ(settings, FirstRunSettings(kBuiltinSynthName));
}

INSTANTIATE_TEST_SUITE_P(Cases, WineStart,
                         ::testing::Values(FailedStart{"NoDeviceAtAll", {}, std::nullopt},
                                           FailedStart{"StoredDeviceBeyondTheList",
                                                       {"Tastiro Recorder"},
                                                       "[Device]\nDevice=99\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// taskkill while the failure message is up, before the main window shows:
// the program ends as from its window, and writes its file.
TEST(WineStart, TaskKillDuringTheFailureMessageEndsTheProgramAndWritesTheFile) {
    WineProgram program({.settings = "[Device]\nDevice=99\n"});
    program.Start(false);
    ASSERT_TRUE(program.WaitForWindow("Tastiro")) << program.Diagnosis();
    program.TaskKill();
    EXPECT_TRUE(ExitedNormally(program.WaitForExit())) << program.Diagnosis();
    const std::string settings = Settings(program);
    EXPECT_NE(settings.find("Device=99\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("DrumInst(9)=0\n"), std::string::npos) << "every key written\n"
                                                                   << settings;
}

struct EndWay {
    const char* name;
    std::function<void(WineProgram&)> end;
    bool virtualDesktop = false;
    // Wine ends a process itself right after its WM_ENDSESSION (unless it
    // has ended by then).
    bool killedByWine = false;
};

// Status 0, or for an end of session also Wine's kill, which may come
// before the program has returned from its last message.
bool EndedWell(std::optional<int> status, const EndWay& way) {
    return ExitedNormally(status) ||
           (way.killedByWine && status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
}

void PrintTo(const EndWay& way, std::ostream* out) {
    *out << way.name;
}

class WineEnd : public ::testing::TestWithParam<EndWay> {};

TEST_P(WineEnd, ReleasesTheHeldKeyAndWritesTheFile) {
    const std::string before = kToDevice0 + "[Oct]\nOct=12\n; kept\n[Other]\nKey=value\n";
    WineProgram program({.settings = before, .virtualDesktop = GetParam().virtualDesktop});
    program.Start();
    program.KeyDown("x");
    EXPECT_EQ(Hex(program.WaitForMidi(2)), Hex((Messages{ProgramChange(0), NoteOn(69)})))
        << program.Diagnosis();
    GetParam().end(program);
    std::optional<int> status = program.WaitForExit();
    program.KeyUp("x");
    ASSERT_TRUE(status) << "the program did not end\n" << program.Diagnosis();
    EXPECT_TRUE(EndedWell(status, GetParam())) << *status << "\n" << program.Diagnosis();
    EXPECT_EQ(Hex(program.Midi()), Hex((Messages{ProgramChange(0), NoteOn(69), NoteOff(69)})));
    EXPECT_EQ(program.CallLog().back(), "close 0") << "the device closed last";
    const std::string after = Settings(program);
    EXPECT_EQ(after.substr(0, before.size()), before) << "foreign lines kept in place";
    EXPECT_NE(after.find("Inst=0\n"), std::string::npos) << "every key written";
    EXPECT_NE(after.find("DrumInst(9)=0\n"), std::string::npos) << after;
    EXPECT_NE(after.find("DeviceName=Tastiro Recorder\n"), std::string::npos) << after;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, WineEnd,
    ::testing::Values(EndWay{"MenuQuit", [](WineProgram& p) { p.ChooseMenuEntry(2); }},
                      EndWay{"TaskKill", [](WineProgram& p) { p.TaskKill(); }},
                      EndWay{"AltF4", [](WineProgram& p) { p.Tap("alt+F4"); }},
                      EndWay{"EndSession", [](WineProgram& p) { p.EndSession(); }, false, true},
                      EndWay{"CloseButton", [](WineProgram& p) { p.ClickCloseButton(); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A window of the process that is not one of the program's own, such as the
// input method's default window, may be asked to close by another program:
// the program plays on. Posted messages come before input, so a key that
// plays after the request shows that the request ended nothing.
TEST(WineEnd, ACloseForAWindowThatIsNotTheProgramsEndsNothing) {
    WineProgram program({.settings = kToDevice0});
    program.Start();
    program.PostClose("IME");
    program.Tap("z");
    EXPECT_EQ(Hex(program.WaitForMidi(3)), Hex(Tapped(0, 55))) << program.Diagnosis();
    EXPECT_FALSE(program.WaitForExit(0ms)) << "the program ended";
    Quit(program);
    EXPECT_NE(Settings(program).find("DeviceName=Tastiro Recorder\n"), std::string::npos);
}

// What is open when the end comes, left with a test sound playing where the
// window has one and a key held down.
struct OpenWindow {
    const char* name;
    std::function<void(WineProgram&)> open;
};

const OpenWindow kSettingsDialog{"SettingsDialog", [](WineProgram& p) {
                                     const std::string d = OpenDialog(p, 0, "設定");
                                     ChooseInList(p, d, kConfigInstrumentList, "040");
                                     p.WaitForMidi(3);  // the test note sounds
                                     p.KeyDown("z");
                                 }};
const OpenWindow kDrumDialog{"DrumDialog", [](WineProgram& p) {
                                 const std::string d = OpenDialog(p, 1, "テンキーの割り当て");
                                 ChooseInList(p, d, kDrumPad5Sound, "038");
                                 p.WaitForMidi(3);  // the test sound sounds
                                 p.KeyDown("z");
                             }};
const OpenWindow kPopupMenu{"PopupMenu", [](WineProgram& p) {
                                p.KeyDown("z");
                                p.WaitForMidi(2);
                                p.OpenMenu();
                            }};

struct EndWhileOpen {
    OpenWindow window;
    EndWay way;
};

void PrintTo(const EndWhileOpen& c, std::ostream* out) {
    *out << c.window.name << "+" << c.way.name;
}

class WineEndWhileOpen : public ::testing::TestWithParam<EndWhileOpen> {};

TEST_P(WineEndWhileOpen, EndsWithEveryNoteAnsweredAndTheFileWritten) {
    const EndWhileOpen& c = GetParam();
    WineProgram program({.settings = kToDevice0 + "[Check]\nCheck=1\n[Inst]\nInst=3\n"
                                                  "[Drums]\nDrums(5)=40\n",
                         .virtualDesktop = c.way.virtualDesktop});
    program.Start();
    c.window.open(program);
    program.Settle();
    const std::size_t before = program.Midi().size();
    c.way.end(program);
    std::optional<int> status = program.WaitForExit();
    program.KeyUp("z");
    ASSERT_TRUE(status) << "the program did not end\n" << program.Diagnosis();
    EXPECT_TRUE(EndedWell(status, c.way)) << *status << "\n" << program.Diagnosis();
    const Messages received = program.Midi();
    EXPECT_EQ(UnansweredText(received), "") << Hex(received);
    // Nothing but releases once the end was asked for.
    for (std::size_t i = before; i < received.size(); ++i)
        EXPECT_TRUE(received[i].size() == 3 && (received[i][0] == 0x80 || received[i][2] == 0))
            << Hex({received[i]});
    EXPECT_EQ(program.CallLog().back(), "close 0") << "the device closed last";
    const std::string settings = Settings(program);
    EXPECT_NE(settings.find("Inst=3\n"), std::string::npos) << "the choice is dropped\n"
                                                            << settings;
    EXPECT_NE(settings.find("Drums(5)=40\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("DrumInst(9)=0\n"), std::string::npos) << "every key written\n"
                                                                   << settings;
}

const EndWay kTaskKill{"TaskKill", [](WineProgram& p) { p.TaskKill(); }};
const EndWay kEndSession{"EndSession", [](WineProgram& p) { p.EndSession(); }, false, true};

// No close-button cases: while a dialog is open, Windows disables the main
// window (Qt makes the dialogs modal that way), so a click on its close
// button reaches no one, as on Windows; and a click outside an open menu
// only closes the menu, as Windows' own menus do.
INSTANTIATE_TEST_SUITE_P(Cases, WineEndWhileOpen,
                         ::testing::Values(EndWhileOpen{kSettingsDialog, kTaskKill},
                                           EndWhileOpen{kSettingsDialog, kEndSession},
                                           EndWhileOpen{kDrumDialog, kTaskKill},
                                           EndWhileOpen{kDrumDialog, kEndSession},
                                           EndWhileOpen{kPopupMenu, kTaskKill},
                                           EndWhileOpen{kPopupMenu, kEndSession}),
                         [](const auto& info) {
                             return std::string(info.param.window.name) + "_" + info.param.way.name;
                         });

// --- picture ----------------------------------------------------------------

// The main window in a Wine virtual desktop, with Windows' title bar, two
// keys held: into $TASTIRO_SCREENSHOT_DIR as tastiro-windows.png when set.
TEST(WineScreenshot, TheMainWindowWithItsTitleBarAndTwoKeysHeld) {
    WineProgram program({.settings = kToDevice0, .virtualDesktop = true});
    program.Start();
    program.KeyDown("z");
    program.KeyDown("e");
    program.WaitForMidi(4);
    const char* folder = std::getenv("TASTIRO_SCREENSHOT_DIR");
    const fs::path dir = folder && *folder ? fs::path(folder) : program.ScratchDir();
    const QImage screen = Screen(program, "screen.png");
    program.KeyUp("e");
    program.KeyUp("z");
    for (int key : {1, 22}) EXPECT_EQ(KeyColour(program, screen, key), kLit) << key;
    // The title bar above the client area, in the desktop's window.
    const WineProgram::Box frame = program.Frame(program.mainWindow());
    const QImage window =
        screen.copy(frame.x - 8, frame.y - 8, frame.width + 16, frame.height + 16);
    EXPECT_NE(window.pixelColor(8 + frame.width / 2, 8 + 10), kWhite);
    EXPECT_TRUE(window.save(QString::fromStdString((dir / "tastiro-windows.png").string())));
    Quit(program);
}

}  // namespace
}  // namespace tastiro::testing
