/*
 * Runs the settings store against real files in a temporary directory, and the key conversion
 * beneath it against profile text held in memory. The store tests mostly write a starting file,
 * load it into a PerformanceState, save, and compare the file's bytes and the directory's entries,
 * so that lost lines or left-over temporary files show up. The fixture also installs a log handler
 * whose messages land in one static list, cleared before a test runs, so tests can count the
 * warnings that a load or save gave. Some tests depend on POSIX permissions, locks or symbolic
 * links, and these skip or change what they expect on Windows.
 */
#include "settings_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "first_run_settings.h"
#include "log.h"
#include "profile_file.h"
#include "settings_keys.h"
#include "settings_test_files.h"

namespace tastiro {
namespace {

using testing::FirstRunSettings;
using testing::ReadFile;
using testing::TemporaryDirectory;
using testing::WriteFile;

// Windows files carry no POSIX permission bits.
#ifdef _WIN32
#define SKIP_WITHOUT_POSIX_PERMISSIONS() \
    GTEST_SKIP() << "Windows files have no POSIX permission bits or umask"
#else
// The cast makes the macro a statement that needs its semicolon, as on Windows. There GTEST_SKIP
// returns from the test, so whatever stands above the macro still runs and whatever stands below
// it does not.
#define SKIP_WITHOUT_POSIX_PERMISSIONS() static_cast<void>(0)
#endif

// mingw's std::filesystem cannot create symbolic links.
#ifdef _WIN32
#define SKIP_WITHOUT_SYMBOLIC_LINKS() \
    GTEST_SKIP() << "mingw's std::filesystem cannot create symbolic links"
#else
#define SKIP_WITHOUT_SYMBOLIC_LINKS() static_cast<void>(0)
#endif

// Collects the warnings of the settings log while it lives.
class SettingsWarnings {
public:
    // A static Handle has no object to write to, which is why the list it fills is static as well.
    SettingsWarnings() { SetLogHandler(&SettingsWarnings::Handle); }
    // Passes null and does not bring back an earlier handler, so two of these objects must not be
    // alive at once.
    ~SettingsWarnings() { SetLogHandler(nullptr); }
    // The list outlives the objects of this class, so messages of one test stay in it until
    // somebody clears it.
    static std::vector<std::string>& messages() {
        static std::vector<std::string> all;
        return all;
    }

private:
    // Copies the text into a string of its own, because a view need not stay valid after the call.
    // Nothing here locks the list, so warnings must come from one thread at a time.
    static void Handle(LogArea area, LogLevel level, std::string_view text) {
        if (area == LogArea::kSettings && level == LogLevel::kWarning)
            messages().emplace_back(text);
    }
};

// Follows symbolic links. The mask keeps the set-id and sticky bits too, so a comparison with 0640
// is exact, and a path that does not exist gives no bits at all.
std::filesystem::perms PermissionsOf(const std::filesystem::path& path) {
    return std::filesystem::status(path).permissions() & std::filesystem::perms::mask;
}

int OwnProcessId() {
#ifdef _WIN32
    return static_cast<int>(GetCurrentProcessId());
#else
    return static_cast<int>(::getpid());
#endif
}

// Uses EXPECT so that one run reports all differing fields. The fields are listed by hand: one
// added to PerformanceState goes unchecked until it is added here.
void ExpectSameSettings(const PerformanceState& a, const PerformanceState& b) {
    EXPECT_EQ(a.Instrument, b.Instrument);
    EXPECT_EQ(a.OctaveShift, b.OctaveShift);
    EXPECT_EQ(a.DeviceIndex, b.DeviceIndex);
    EXPECT_EQ(a.DeviceName, b.DeviceName);
    EXPECT_EQ(a.TestPlay, b.TestPlay);
    EXPECT_EQ(a.DrumKit, b.DrumKit);
    EXPECT_EQ(a.DrumNote, b.DrumNote);
}

class SettingsStoreTest : public ::testing::Test {
protected:
    // The handler is already installed at this point, since members are constructed before SetUp
    // runs. Clearing drops what earlier tests collected.
    void SetUp() override { SettingsWarnings::messages().clear(); }
    std::filesystem::path File() const { return directory_.path() / "midiConf.ini"; }
    // The iteration order is unspecified, so callers compare the result with a list of one name or
    // look only at its size.
    std::vector<std::string> DirectoryEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(directory_.path()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    TemporaryDirectory directory_;
    SettingsWarnings warnings_;
};

TEST_F(SettingsStoreTest, FirstRunGivesZerosAndCreatesTheExampleFile) {
    // Starting from a sample state instead of a fresh one shows that a load overwrites what the
    // caller passed in, even when there is no file.
    PerformanceState state = testing::SampleStateA();
    SettingsStore store(File());
    EXPECT_FALSE(store.LoadSettings(state)) << "a first run";
    // Drum notes are strings, so their default after a load is the text "0" and not an empty
    // string.
    ExpectSameSettings(
        state, PerformanceState{.DrumNote = {"0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}});
    ASSERT_TRUE(store.SaveSettings(state));
    EXPECT_EQ(ReadFile(File()), FirstRunSettings());
    // The settings file stands alone: the save has left no temporary file beside it.
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"midiConf.ini"});
    EXPECT_TRUE(SettingsWarnings::messages().empty());
}

TEST_F(SettingsStoreTest, EmptyFileReadsAsZerosWithoutAWarning) {
    WriteFile(File(), "");
    PerformanceState state = testing::SampleStateA();
    SettingsStore store(File());
    // The result tells whether the file holds a choice of output, not whether reading worked, so
    // false comes here without a warning.
    EXPECT_FALSE(store.LoadSettings(state)) << "no output chosen";
    EXPECT_EQ(state.Instrument, 0);
    EXPECT_EQ(state.DrumNote[9], "0");
    ASSERT_TRUE(store.SaveSettings(state));
    EXPECT_EQ(ReadFile(File()), FirstRunSettings());
    EXPECT_TRUE(SettingsWarnings::messages().empty());
}

TEST_F(SettingsStoreTest, SavedValuesReadBackAndResavingChangesNothing) {
    // Both rounds use the same file: the first save creates it, the second has to update the lines
    // that the first one wrote.
    for (const PerformanceState& saved : {testing::SampleStateA(), testing::SampleStateB()}) {
        SettingsStore store(File());
        ASSERT_TRUE(store.SaveSettings(saved));
        const std::string written = ReadFile(File());
        PerformanceState loaded;
        store.LoadSettings(loaded);
        ExpectSameSettings(loaded, saved);
        ASSERT_TRUE(store.SaveSettings(loaded));
        EXPECT_EQ(ReadFile(File()), written);
    }
    // The file now holds the second state. The newline in the search text makes sure that nothing
    // follows the number and that a new file gets plain LF line ends.
    EXPECT_NE(ReadFile(File()).find("Oct=36\n"), std::string::npos);
}

TEST_F(SettingsStoreTest, HandWrittenFileIsReadAndItsOtherContentKept) {
    // Opens with a UTF-8 byte order mark. The semicolon right after \xBF also ends that escape; a
    // hexadecimal digit in its place would be read as part of it.
    WriteFile(File(),
              "\xEF\xBB\xBF; written by hand\r\n"
              "[oct]\r\n"
              "oct = -24\r\n"
              "\r\n"
              "[Drums]\r\n"
              "Drums(3)=035\r\n"
              "Comment=keep\r\n"
              "[Mine]\r\n"
              "Inst=99\r\n");
    SettingsStore store(File());
    PerformanceState state;
    store.LoadSettings(state);
    EXPECT_EQ(state.OctaveShift, -24);
    EXPECT_EQ(state.DrumNote[3], "35");
    EXPECT_EQ(state.DrumNote[4], "0");
    // The only Inst key stands in [Mine], and a key counts only in its own section, so 99 is not
    // taken.
    EXPECT_EQ(state.Instrument, 0);
    state.OctaveShift = 12;
    ASSERT_TRUE(store.SaveSettings(state));
    // Existing lines keep their place, spelling and spacing, so "oct = -24" becomes "oct = 12",
    // while 035 turns into 35 because the number is written, not the old text. Missing Drums keys
    // go to the end of their section, before [Mine]. Sections that were absent follow at the end
    // of the file, and the added lines take the CRLF ends of the rest.
    EXPECT_EQ(ReadFile(File()),
              "\xEF\xBB\xBF; written by hand\r\n"
              "[oct]\r\n"
              "oct = 12\r\n"
              "\r\n"
              "[Drums]\r\n"
              "Drums(3)=35\r\n"
              "Comment=keep\r\n"
              "Drums(0)=0\r\nDrums(1)=0\r\nDrums(2)=0\r\nDrums(4)=0\r\n"
              "Drums(5)=0\r\nDrums(6)=0\r\nDrums(7)=0\r\nDrums(8)=0\r\nDrums(9)=0\r\n"
              "[Mine]\r\n"
              "Inst=99\r\n"
              "[Inst]\r\nInst=0\r\n"
              "[Device]\r\nDevice=0\r\n"
              "[Check]\r\nCheck=0\r\n"
              "[DrumInst]\r\n"
              "DrumInst(0)=0\r\nDrumInst(1)=0\r\nDrumInst(2)=0\r\nDrumInst(3)=0\r\n"
              "DrumInst(4)=0\r\nDrumInst(5)=0\r\nDrumInst(6)=0\r\nDrumInst(7)=0\r\n"
              "DrumInst(8)=0\r\nDrumInst(9)=0\r\n"
              "[DeviceName]\r\nDeviceName=\r\n");
}

// A file from an editor that ends lines with a lone CR, as old Mac editors do,
// holding every key, a foreign section and a mixed line at the end.
TEST_F(SettingsStoreTest, FileWithLoneCarriageReturnsIsReadWholeAndKeepsItsLineEnds) {
    // Lets the text below be written with readable \n escapes. The parameter is a copy, so it can
    // be changed in place and returned.
    const auto withCr = [](std::string text) {
        std::replace(text.begin(), text.end(), '\n', '\r');
        return text;
    };
    // With every key present the save has nothing to add, so the expected file differs from this
    // one in a single value.
    const std::string oldValues = withCr(
        "[Drums]\n"
        "Drums(0)=36\nDrums(1)=0\nDrums(2)=0\nDrums(3)=35\nDrums(4)=0\n"
        "Drums(5)=0\nDrums(6)=0\nDrums(7)=0\nDrums(8)=0\nDrums(9)=42\n"
        "[Inst]\nInst=5\n"
        "[Mine]\nx=1\n"
        "[Device]\nDevice=1\n"
        "[Oct]\nOct=-12\n"
        "[Check]\nCheck=1\n"
        "[DrumInst]\n"
        "DrumInst(0)=0\nDrumInst(1)=0\nDrumInst(2)=0\nDrumInst(3)=0\nDrumInst(4)=0\n"
        "DrumInst(5)=0\nDrumInst(6)=0\nDrumInst(7)=0\nDrumInst(8)=0\nDrumInst(9)=25\n"
        "[DeviceName]\nDeviceName=receiver:in\n");
    // These last lines end with CRLF and LF. They are joined on after the conversion, which would
    // otherwise turn their line feeds into carriage returns.
    WriteFile(File(), oldValues + "[Tail]\r\ny=2\n");
    SettingsStore store(File());
    PerformanceState state;
    store.LoadSettings(state);
    EXPECT_EQ(state.Instrument, 5);
    EXPECT_EQ(state.DeviceIndex, 1);
    EXPECT_EQ(state.OctaveShift, -12);
    EXPECT_EQ(state.TestPlay, 1);
    EXPECT_EQ(state.DrumKit[9], 25);
    EXPECT_EQ(state.DrumNote[0], "36");
    EXPECT_EQ(state.DrumNote[3], "35");
    EXPECT_EQ(state.DrumNote[9], "42");
    EXPECT_EQ(state.DeviceName, "receiver:in");

    state.OctaveShift = 24;
    ASSERT_TRUE(store.SaveSettings(state));
    std::string expected = oldValues + "[Tail]\r\ny=2\n";
    // The 7 is the length of "Oct=-12". The new text is one character shorter, so what follows
    // moves up by one and must otherwise stay the same byte for byte.
    expected.replace(expected.find("Oct=-12"), 7, "Oct=24");
    EXPECT_EQ(ReadFile(File()), expected);
}

// A settings path that is a symbolic link to a file not made yet: the save
// creates the file the link names, as editors do, and the link stays.
TEST_F(SettingsStoreTest, DanglingSymbolicLinkGetsItsTargetCreated) {
    SKIP_WITHOUT_SYMBOLIC_LINKS();
    const std::filesystem::path elsewhere = directory_.path() / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    struct Case {
        const char* name;
        std::filesystem::path linkText;                // what File() points at
        std::filesystem::path secondLink, secondText;  // a link on the way, when set
        std::filesystem::path target;                  // the file the save must create
    };
    // A relative link text counts from the directory that holds the link. In the last case File()
    // leads to elsewhere/hop.ini, whose text "../final.ini" is taken from elsewhere and so names
    // final.ini back in the first directory.
    const Case cases[] = {
        {"relative, same directory", "real.ini", {}, {}, directory_.path() / "real.ini"},
        {"absolute, another directory", elsewhere / "real.ini", {}, {}, elsewhere / "real.ini"},
        {"through a second link", "elsewhere/hop.ini", elsewhere / "hop.ini", "../final.ini",
         directory_.path() / "final.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_symlink(c.linkText, File());
        if (!c.secondLink.empty()) std::filesystem::create_symlink(c.secondText, c.secondLink);

        SettingsStore store(File());
        PerformanceState state = testing::SampleStateA();
        // Reading through a link to nothing counts as a first run: the sample values are replaced
        // by defaults, and no warning may come of it.
        store.LoadSettings(state);
        EXPECT_EQ(state.OctaveShift, 0);
        ASSERT_TRUE(store.SaveSettings(testing::SampleStateB()));

        ASSERT_TRUE(std::filesystem::is_symlink(File()));
        // The link must keep the very text it was given, not be made anew with an absolute or
        // resolved path.
        EXPECT_EQ(std::filesystem::read_symlink(File()), c.linkText);
        if (!c.secondLink.empty()) {
            EXPECT_TRUE(std::filesystem::is_symlink(c.secondLink));
        }
        // symlink_status does not follow links, so this passes only when the target itself is a
        // regular file.
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(c.target)));
        PerformanceState loaded;
        store.LoadSettings(loaded);
        ExpectSameSettings(loaded, testing::SampleStateB());
        EXPECT_TRUE(SettingsWarnings::messages().empty());

        // Removing a symbolic link removes the link and not what it names, so the target is listed
        // as well. The second link is empty in the first two cases and is passed over.
        for (const auto& path : {File(), c.secondLink, c.target})
            if (!path.empty()) std::filesystem::remove(path);
        // Shows that no temporary file stayed in either directory, and that the next case starts
        // from the same state as this one.
        EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"elsewhere"});
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    }
}

TEST_F(SettingsStoreTest, SymbolicLinkLoopFailsAndStaysALoop) {
    SKIP_WITHOUT_SYMBOLIC_LINKS();
    // Each link names the other, so following them never reaches a file that could be written.
    std::filesystem::create_symlink("other.ini", File());
    std::filesystem::create_symlink("midiConf.ini", directory_.path() / "other.ini");
    EXPECT_FALSE(SettingsStore(File()).SaveSettings(testing::SampleStateA()));
    EXPECT_EQ(SettingsWarnings::messages().size(), 1u);
    EXPECT_EQ(std::filesystem::read_symlink(File()), "other.ini");
    EXPECT_EQ(std::filesystem::read_symlink(directory_.path() / "other.ini"), "midiConf.ini");
    // Only the two links are there, so the failed save left no temporary file.
    EXPECT_EQ(DirectoryEntries().size(), 2u);
}

// The decimal text of the field a key fills.
std::string FieldText(const PerformanceState& state, const std::string& key) {
    if (key == "Inst") return std::to_string(state.Instrument);
    if (key == "Oct") return std::to_string(state.OctaveShift);
    if (key == "Device") return std::to_string(state.DeviceIndex);
    // to_string gives the digits even for a field of character size, where streaming it would give
    // a character.
    if (key == "Check") return std::to_string(state.TestPlay);
    if (key == "Drums(3)") return state.DrumNote[3];
    if (key == "DrumInst(9)") return std::to_string(state.DrumKit[9]);
    // A key without a branch fails the test by itself, so a new row in the table cannot pass by
    // comparing empty text.
    ADD_FAILURE() << "no field for " << key;
    return {};
}

TEST(SettingsKeys, NumbersAreNarrowedToTheirFields) {
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        const char* field;    // the field's value after reading, as decimal text
        const char* written;  // what a save then writes
    };
    // A number that does not fit its field becomes 0; it is neither clamped nor wrapped. For Oct,
    // 32768 would wrap to -32768 and for Check, -1 would wrap to 255, yet both give 0. Hexadecimal
    // is accepted under the same limits, so 0x8000, which is 32768, gives 0 as well. A leading
    // zero does not mean octal: +012 is 12, not 10. Surrounding quotes are dropped, and text after
    // the number is ignored, as in "-7 x".
    const Case cases[] = {
        {"Oct", "Oct", "32767", "32767", "32767"},
        {"Oct", "Oct", "32768", "0", "0"},
        {"Oct", "Oct", "-32768", "-32768", "-32768"},
        {"Oct", "Oct", "-32769", "0", "0"},
        {"Oct", "Oct", "+012", "12", "12"},
        {"Oct", "Oct", "7", "7", "7"},  // fits, though no dialog makes it
        {"Oct", "Oct", "\"-24\"", "-24", "-24"},
        {"Oct", "Oct", "'12'", "12", "12"},
        {"Oct", "Oct", "0x8000", "0", "0"},
        {"Device", "Device", "32767", "32767", "32767"},
        {"Device", "Device", "65536", "0", "0"},
        {"Device", "Device", "-1", "-1", "-1"},
        {"Check", "Check", "255", "255", "255"},
        {"Check", "Check", "256", "0", "0"},
        {"Check", "Check", "-1", "0", "0"},
        {"Check", "Check", "0xFF", "255", "255"},
        {"Inst", "Inst", "2147483647", "2147483647", "2147483647"},
        {"Inst", "Inst", "2147483648", "0", "0"},
        {"Inst", "Inst", "-5", "-5", "-5"},
        {"Inst", "Inst", "0x10", "16", "16"},
        {"Inst", "Inst", "0x80000000", "0", "0"},
        {"Drums", "Drums(3)", "035", "35", "35"},
        {"Drums", "Drums(3)", "-7 x", "-7", "-7"},
        {"Drums", "Drums(3)", "0x10", "16", "16"},
        {"Drums", "Drums(3)", "\"036\"", "36", "36"},
        {"Drums", "Drums(3)", "4294967296", "0", "0"},
        {"Drums", "Drums(3)", "-2147483648", "-2147483648", "-2147483648"},
        {"DrumInst", "DrumInst(9)", "1000", "1000", "1000"},
        {"DrumInst", "DrumInst(9)", "99999999999", "0", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        const std::string line = std::string(c.key) + "=" + c.value + "\n";
        // Appended piece by piece: GCC 12 at -O2 for mingw warns of an
        // overlapping copy in "[" + std::string(...), where there is none.
        std::string text = "[";
        text.append(c.section).append("]\n").append(line);
        ProfileFile file(text);
        PerformanceState state;
        ReadSettingsKeys(file, state);
        EXPECT_EQ(FieldText(state, c.key), c.field);
        WriteSettingsKeys(state, file);
        // Value returns an optional, and an empty one equals no text, so this fails too when the
        // key is missing.
        EXPECT_EQ(file.Value(c.section, c.key), c.written);
    }
}

TEST(SettingsKeys, DrumNoteIsWrittenAsTheNumberItHolds) {
    PerformanceState state;
    // Unlike a value read from a file, a note held in memory must be a number as a whole: "12
    // extra" is written as 0, not 12. The note with a line break would start a second [Inst]
    // section if it were copied into the file as it stands.
    state.DrumNote = {"36", "", "x", "12 extra", "-3", "036", "5\n[Inst]", "0", "0", "0"};
    ProfileFile file;
    WriteSettingsKeys(state, file);
    // Text that is not wholly a number holds none, as everywhere a drum note is read.
    const char* expected[] = {"36", "0", "0", "0", "-3", "36", "0", "0", "0", "0"};
    for (int pad = 0; pad < kDrumPadCount; ++pad)
        EXPECT_EQ(file.Value("Drums", "Drums(" + std::to_string(pad) + ")"), expected[pad]);
    const std::string& content = file.Content();
    // The first and last match coincide only when the header occurs no more than once. A save
    // writes an [Inst] section of its own, so a second one would have come from the note.
    EXPECT_EQ(content.find("[Inst]"), content.rfind("[Inst]")) << content;
}

TEST(SettingsKeys, DeviceNameIsOneLineOfTextInASectionOfItsOwn) {
    struct Case {
        const char* name;
        const char* written;  // and read back
    };
    // The name is free text, so quotes, blanks, "=", ";" and brackets come back unchanged, unlike
    // the quotes around a number. A name with a CR or LF is dropped whole, not cut at the break.
    const Case cases[] = {
        {"receiver-2:midi_in", "receiver-2:midi_in"},
        {"FLUID Synth (qs):Synth input port (qs:0)", "FLUID Synth (qs):Synth input port (qs:0)"},
        {"a=b ; [c]", "a=b ; [c]"},
        {"内蔵シンセサイザー", "内蔵シンセサイザー"},
        {"", ""},
        {"'quoted'", "'quoted'"},
        {"\"in double quotes\"", "\"in double quotes\""},
        // A line break would split the file's line: such a name is not kept.
        {"two\nlines", ""},
        {"x\r[Inst]\r\nInst=5", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PerformanceState state;
        state.DeviceName = c.name;
        ProfileFile file;
        WriteSettingsKeys(state, file);
        EXPECT_EQ(file.Value("DeviceName", "DeviceName"), c.written);
        const std::string& content = file.Content();
        EXPECT_EQ(content.find("[Inst]"), content.rfind("[Inst]")) << content;
        // A missing section would give npos and pass this comparison, but the check of the value
        // above has already failed in that case.
        EXPECT_GT(content.find("[DeviceName]"), content.find("DrumInst(9)="))
            << "after the 24 keys";
        PerformanceState back;
        // The old name shows that an empty value in the file overwrites the field and does not
        // leave it alone.
        back.DeviceName = "stale";
        ReadSettingsKeys(file, back);
        EXPECT_EQ(back.DeviceName, c.written);
    }
}

TEST(SettingsKeys, DeviceNameIsUpdatedWhereItStandsAndAFileWithoutItHasNone) {
    // Section and key are found whatever their case, and the blanks around the value are not part
    // of it: " old one " is read as "old one".
    ProfileFile file("[devicename]\ndevicename = old one \n[Device]\nDevice=3\n");
    PerformanceState state;
    ReadSettingsKeys(file, state);
    EXPECT_EQ(state.DeviceName, "old one");
    EXPECT_EQ(state.DeviceIndex, 3);
    state.DeviceName = "new one";
    WriteSettingsKeys(state, file);
    // Searching backwards from position 0 tests whether the content starts with this text. The
    // lower-case spelling and the spacing stay, and the keys the file lacked may only come after
    // these lines.
    EXPECT_EQ(file.Content().rfind("[devicename]\ndevicename = new one\n[Device]\nDevice=3\n", 0),
              0u)
        << file.Content();

    PerformanceState without;
    without.DeviceName = "stale";
    ReadSettingsKeys(ProfileFile("[Device]\nDevice=3\n"), without);
    EXPECT_EQ(without.DeviceName, "");
}

// Whether a file holds a choice of output, by its number or its name, so
// that one without lets the program choose.
TEST(SettingsKeys, AFileHoldsAnOutputChoiceWithADeviceNumberOrName) {
    const struct {
        const char* content;
        bool chosen;
    } cases[] = {
        {"", false},
        {"[Inst]\nInst=3\n[Oct]\nOct=12\n", false},
        {"[Device]\n", false},
        {"[Device]\nDevice=0\n", true},
        {"[device]\r\nDEVICE = 2\r\n", true},
        {"[DeviceName]\nDeviceName=\n", true},
        {"[DeviceName]\nDeviceName=Synth\n", true},
    };
    for (const auto& c : cases) {
        PerformanceState state;
        EXPECT_EQ(ReadSettingsKeys(ProfileFile(c.content), state), c.chosen) << c.content;
    }
}

TEST_F(SettingsStoreTest, SaveKeepsPermissionsOfTheOldFile) {
    SKIP_WITHOUT_POSIX_PERMISSIONS();
    WriteFile(File(), "[Oct]\nOct=1\n");
    // With the common umask of 022 a new file would get 0644, so 0640 shows that the mode was
    // taken over from the old file.
    std::filesystem::permissions(File(), std::filesystem::perms(0640));
    ASSERT_TRUE(SettingsStore(File()).SaveSettings(testing::SampleStateA()));
    EXPECT_EQ(PermissionsOf(File()), std::filesystem::perms(0640));
}

TEST_F(SettingsStoreTest, NewFileFollowsTheUmask) {
    SKIP_WITHOUT_POSIX_PERMISSIONS();
#ifndef _WIN32
    // The umask belongs to the whole process, so it is put back before the assertion, which
    // returns from the test when it fails. A new file asks for 0666, and 0666 without the bits of
    // 027 is 0640.
    mode_t previous = ::umask(027);
    const bool saved(SettingsStore(File()).SaveSettings(testing::SampleStateA()));
    ::umask(previous);
    ASSERT_TRUE(saved);
    EXPECT_EQ(PermissionsOf(File()), std::filesystem::perms(0640));
#endif
}

// A running save holds a lock on its temporary file; on Windows, where a
// process id means the same to every program, its process runs.
class RunningSaveOf {
public:
    // Plays the part of another save from within this process. That works because flock ties a
    // lock to the open file and not to the process, so a second open of the same file here meets
    // the lock as a stranger would.
    explicit RunningSaveOf([[maybe_unused]] const std::filesystem::path& temporary) {
#ifndef _WIN32
        fd_ = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
        // LOCK_NB makes a lock that is already taken fail at once instead of hanging the test.
        // ADD_FAILURE is used because the ASSERT macros return a value-less result, which a
        // constructor does not allow.
        if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) ADD_FAILURE() << "cannot lock";
#endif
    }
    ~RunningSaveOf() {
#ifndef _WIN32
        // Closing the only descriptor of the open file also releases its lock.
        if (fd_ >= 0) ::close(fd_);
#endif
    }
    // A copy would close the same descriptor a second time.
    RunningSaveOf(const RunningSaveOf&) = delete;
    RunningSaveOf& operator=(const RunningSaveOf&) = delete;

private:
    int fd_ = -1;
};

TEST_F(SettingsStoreTest, LeftOverTemporaryFilesOfCutShortSavesAreRemoved) {
    using namespace std::chrono_literals;
    const std::string own = std::to_string(OwnProcessId());
    const std::string gone = "999999999";  // beyond any process id in use
#ifdef _WIN32
    constexpr bool kOwnUnheldKept = true;  // its process runs
#else
    constexpr bool kOwnUnheldKept = false;  // no save holds it
#endif
    struct Case {
        std::string name;
        bool directory;
        bool old;      // last written two hours ago
        bool running;  // a save holds it
        bool kept;
    };
    // A name qualifies only as the settings file's name, ".tmp-", digits, "-" and digits, so
    // "-notes", "-12-", "--3", the ".bak" and the other file's name are kept however old they are.
    // Among those that qualify, the one held by a running save stays, and the old ones go even
    // when their number is this process's own, as with -8. The one of a vanished process goes
    // although it is fresh. A directory is never removed, even with a fitting name.
    const Case cases[] = {
        {"midiConf.ini.tmp-" + own + "-7", false, false, true, true},
        {"midiConf.ini.tmp-" + own + "-6", false, false, false, kOwnUnheldKept},
        {"midiConf.ini.tmp-" + own + "-8", false, true, false, false},
        {"midiConf.ini.tmp-" + gone + "-9", false, false, false, false},
        {"midiConf.ini.tmp-12-9", false, true, false, false},
        {"midiConf.ini.tmp-notes", false, true, false, true},
        {"midiConf.ini.tmp-12-", false, true, false, true},
        {"midiConf.ini.tmp--3", false, true, false, true},
        {"midiConf.ini.tmp-12-3.bak", false, true, false, true},
        {"other.ini.tmp-12-3", false, true, false, true},
        {"midiConf.ini.tmp-" + gone + "-4", true, false, false, true},
    };
    // Holds the locks until the test ends, so they are still in place while the save below cleans
    // up.
    std::vector<std::unique_ptr<RunningSaveOf>> running;
    for (const Case& c : cases) {
        const std::filesystem::path path = directory_.path() / c.name;
        // Both arms of the conditional must have the same type, so the result of create_directory
        // is cast to void.
        c.directory ? static_cast<void>(std::filesystem::create_directory(path))
                    : WriteFile(path, "[Inst]\nIn");
        if (c.old)
            std::filesystem::last_write_time(path,
                                             std::filesystem::file_time_type::clock::now() - 2h);
        if (c.running) running.push_back(std::make_unique<RunningSaveOf>(path));
    }
    // One save does all the cleaning. A default state gives the same file as a first run, since
    // empty drum notes are written as 0.
    ASSERT_TRUE(SettingsStore(File()).SaveSettings(PerformanceState{}));
    EXPECT_EQ(ReadFile(File()), FirstRunSettings());
    for (const Case& c : cases)
        EXPECT_EQ(std::filesystem::exists(directory_.path() / c.name), c.kept) << c.name;
}

TEST_F(SettingsStoreTest, SymbolicLinkKeepsPointingAtTheSavedFile) {
    SKIP_WITHOUT_SYMBOLIC_LINKS();
    const std::filesystem::path real = directory_.path() / "real.ini";
    WriteFile(real, "[Mine]\nx=1\n");
    std::filesystem::create_symlink("real.ini", File());
    ASSERT_TRUE(SettingsStore(File()).SaveSettings(testing::SampleStateA()));
    EXPECT_TRUE(std::filesystem::is_symlink(File()));
    PerformanceState loaded;
    // Loads by the real name, so the values must have gone into the link's target and not into a
    // file that took the link's place.
    SettingsStore(real).LoadSettings(loaded);
    ExpectSameSettings(loaded, testing::SampleStateA());
    EXPECT_EQ(ReadFile(real).rfind("[Mine]\nx=1\n", 0), 0u);
}

TEST_F(SettingsStoreTest, MissingDirectoriesAreCreatedPrivate) {
    const std::filesystem::path file = directory_.path() / "config" / "tastiro" / "midiConf.ini";
    ASSERT_TRUE(SettingsStore(file).SaveSettings(PerformanceState{}));
    EXPECT_EQ(ReadFile(file), FirstRunSettings());
    // Placed after the portable checks, so that these still run on Windows.
    SKIP_WITHOUT_POSIX_PERMISSIONS();
    // Covers both levels that the save had to create: owner_all is 0700, with nothing for group or
    // others.
    for (const auto& dir : {file.parent_path(), file.parent_path().parent_path()})
        EXPECT_EQ(PermissionsOf(dir), std::filesystem::perms::owner_all) << dir;
}

TEST_F(SettingsStoreTest, UnusablePathGivesDefaultsAndAFailedSaveWithOneWarning) {
    // A directory at the settings path can be neither read as a file nor replaced by one. The file
    // inside it shows that a failed save does not clear the way by deleting it.
    std::filesystem::create_directory(File());
    WriteFile(File() / "inside", "kept");
    PerformanceState state = testing::SampleStateA();
    SettingsStore store(File());
    store.LoadSettings(state);
    EXPECT_EQ(state.OctaveShift, 0);
    EXPECT_EQ(state.DrumNote[0], "0");
    EXPECT_EQ(SettingsWarnings::messages().size(), 1u);

    // Cleared so that the warning of the load is not counted with that of the save.
    SettingsWarnings::messages().clear();
    EXPECT_FALSE(store.SaveSettings(testing::SampleStateA()));
    // An ASSERT, because the next line reads the first message and there must be one.
    ASSERT_EQ(SettingsWarnings::messages().size(), 1u);
    EXPECT_NE(SettingsWarnings::messages()[0].find("midiConf.ini"), std::string::npos);
    EXPECT_EQ(ReadFile(File() / "inside"), "kept");
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"midiConf.ini"});
}

TEST_F(SettingsStoreTest, DirectoryNamesThatAreNotValidTextWork) {
    // The byte E9 is an accented letter in Latin-1 but not valid UTF-8 on its own, so code that
    // needs the path as proper text would stumble over it.
    const std::filesystem::path latin1 = directory_.path() / "caf\xe9";
    const std::filesystem::path file = latin1 / "midiConf.ini";
    ASSERT_TRUE(SettingsStore(file).SaveSettings(testing::SampleStateB()));
    PerformanceState loaded;
    SettingsStore(file).LoadSettings(loaded);
    ExpectSameSettings(loaded, testing::SampleStateB());

    const std::filesystem::path blocked = latin1 / "sub\xff" / "midiConf.ini";
    // Makes midiConf.ini itself a directory, so the save fails and its warning has to be built
    // from a path that holds the byte FF, which UTF-8 never uses.
    std::filesystem::create_directories(blocked);
    EXPECT_FALSE(SettingsStore(blocked).SaveSettings(loaded));
    EXPECT_EQ(SettingsWarnings::messages().size(), 1u);
}

#ifdef _WIN32
// Another program (a virus scanner, an indexer) holds the file open, sharing
// only its reading: the save waits a moment for it to let go. One that holds
// it throughout leaves the file as it was, and the save says why in Windows'
// own terms.
TEST_F(SettingsStoreTest, FileHeldOpenElsewhereIsWaitedForThenRefusedWithWindowsOwnError) {
    const std::string before = "[Oct]\nOct=1\n";
    const auto hold = [&] {
        // Sharing only reading denies others the right to delete or rename the file, so it cannot
        // be replaced while this handle is open.
        return CreateFileW(File().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    WriteFile(File(), before);
    HANDLE held = hold();
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // Takes the handle by value and lets go after 300 ms, while the save below is already trying
    // on the main thread.
    std::thread letGo([held] {
        Sleep(300);
        CloseHandle(held);
    });
    const SaveResult waited = SettingsStore(File()).SaveSettings(testing::SampleStateA());
    // Joined before any check, since destroying a thread that was not joined ends the program.
    letGo.join();
    EXPECT_TRUE(waited) << waited.reason;
    EXPECT_NE(ReadFile(File()).find("Oct=" + std::to_string(testing::SampleStateA().OctaveShift)),
              std::string::npos);

    // Puts the old content back, so that the comparison at the end shows whether the refused save
    // touched it.
    WriteFile(File(), before);
    held = hold();
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const SaveResult refused = SettingsStore(File()).SaveSettings(testing::SampleStateA());
    // Closed before the checks, so that a failing assertion cannot leave the file held and hinder
    // the removal of the directory.
    CloseHandle(held);
    EXPECT_EQ(refused.failure, SaveResult::Failure::kReplace);
    EXPECT_NE(refused.reason.find("(Windows error "), std::string::npos) << refused.reason;
    // One warning for both saves together, so the one that waited and succeeded gave none.
    ASSERT_EQ(SettingsWarnings::messages().size(), 1u);
    EXPECT_NE(SettingsWarnings::messages()[0].find(refused.reason), std::string::npos)
        << SettingsWarnings::messages()[0];
    EXPECT_EQ(ReadFile(File()), before);
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"midiConf.ini"});
}
#endif

TEST_F(SettingsStoreTest, FileInAMissingParentThatCannotBeCreatedFailsCleanly) {
    WriteFile(directory_.path() / "plainfile", "x");
    // A regular file stands where a directory is needed, so "sub" cannot be made below it. The
    // save must report that with its result and one warning, and leave the file in the way as it
    // was.
    const std::filesystem::path file = directory_.path() / "plainfile" / "sub" / "midiConf.ini";
    EXPECT_FALSE(SettingsStore(file).SaveSettings(PerformanceState{}));
    EXPECT_EQ(SettingsWarnings::messages().size(), 1u);
    EXPECT_EQ(ReadFile(directory_.path() / "plainfile"), "x");
}

}  // namespace
}  // namespace tastiro
