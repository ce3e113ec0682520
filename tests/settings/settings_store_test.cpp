#include "settings_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QString>
#include <QtGlobal>
#include <string>
#include <vector>

#include "first_run_settings.h"
#include "profile_file.h"
#include "settings_keys.h"
#include "settings_test_files.h"

namespace tastiro {
namespace {

using testing::kFirstRunSettings;
using testing::ReadFile;
using testing::TemporaryDirectory;
using testing::WriteFile;

// Collects the warnings of the settings log while it lives.
class SettingsWarnings {
public:
    SettingsWarnings() { previous_ = qInstallMessageHandler(&SettingsWarnings::Handle); }
    ~SettingsWarnings() { qInstallMessageHandler(previous_); }
    static std::vector<std::string>& messages() {
        static std::vector<std::string> all;
        return all;
    }

private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type == QtWarningMsg && std::string(context.category) == "tastiro.settings")
            messages().push_back(text.toStdString());
    }
    QtMessageHandler previous_ = nullptr;
};

void ExpectSameSettings(const PerformanceState& a, const PerformanceState& b) {
    EXPECT_EQ(a.Instrument, b.Instrument);
    EXPECT_EQ(a.OctaveShift, b.OctaveShift);
    EXPECT_EQ(a.DeviceIndex, b.DeviceIndex);
    EXPECT_EQ(a.TestPlay, b.TestPlay);
    EXPECT_EQ(a.DrumKit, b.DrumKit);
    EXPECT_EQ(a.DrumNote, b.DrumNote);
}

class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override { SettingsWarnings::messages().clear(); }
    std::filesystem::path File() const { return directory_.path() / "midiConf.ini"; }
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
    PerformanceState state = testing::SampleStateA();
    SettingsStore store(File());
    store.LoadSettings(state);
    ExpectSameSettings(
        state, PerformanceState{.DrumNote = {"0", "0", "0", "0", "0", "0", "0", "0", "0", "0"}});
    ASSERT_TRUE(store.SaveSettings(state));
    EXPECT_EQ(ReadFile(File()), kFirstRunSettings);
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"midiConf.ini"});
    EXPECT_TRUE(SettingsWarnings::messages().empty());
}

TEST_F(SettingsStoreTest, EmptyFileReadsAsZerosWithoutAWarning) {
    WriteFile(File(), "");
    PerformanceState state = testing::SampleStateA();
    SettingsStore store(File());
    store.LoadSettings(state);
    EXPECT_EQ(state.Instrument, 0);
    EXPECT_EQ(state.DrumNote[9], "0");
    ASSERT_TRUE(store.SaveSettings(state));
    EXPECT_EQ(ReadFile(File()), kFirstRunSettings);
    EXPECT_TRUE(SettingsWarnings::messages().empty());
}

TEST_F(SettingsStoreTest, SavedValuesReadBackAndResavingChangesNothing) {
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
    EXPECT_NE(ReadFile(File()).find("Oct=36\n"), std::string::npos);
}

TEST_F(SettingsStoreTest, HandWrittenFileIsReadAndItsOtherContentKept) {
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
    EXPECT_EQ(state.Instrument, 0);
    state.OctaveShift = 12;
    ASSERT_TRUE(store.SaveSettings(state));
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
              "DrumInst(8)=0\r\nDrumInst(9)=0\r\n");
}

// The decimal text of the field a key fills.
std::string FieldText(const PerformanceState& state, const std::string& key) {
    if (key == "Inst") return std::to_string(state.Instrument);
    if (key == "Oct") return std::to_string(state.OctaveShift);
    if (key == "Device") return std::to_string(state.DeviceIndex);
    if (key == "Check") return std::to_string(state.TestPlay);
    if (key == "Drums(3)") return state.DrumNote[3];
    if (key == "DrumInst(9)") return std::to_string(state.DrumKit[9]);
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
    const Case cases[] = {
        {"Oct", "Oct", "32767", "32767", "32767"},
        {"Oct", "Oct", "32768", "0", "0"},
        {"Oct", "Oct", "-32768", "-32768", "-32768"},
        {"Oct", "Oct", "-32769", "0", "0"},
        {"Oct", "Oct", "+012", "12", "12"},
        {"Oct", "Oct", "7", "7", "7"},  // fits, though no dialog makes it
        {"Device", "Device", "32767", "32767", "32767"},
        {"Device", "Device", "65536", "0", "0"},
        {"Device", "Device", "-1", "-1", "-1"},
        {"Check", "Check", "255", "255", "255"},
        {"Check", "Check", "256", "0", "0"},
        {"Check", "Check", "-1", "0", "0"},
        {"Inst", "Inst", "2147483647", "2147483647", "2147483647"},
        {"Inst", "Inst", "2147483648", "0", "0"},
        {"Inst", "Inst", "-5", "-5", "-5"},
        {"Drums", "Drums(3)", "035", "35", "35"},
        {"Drums", "Drums(3)", "-7 x", "-7", "-7"},
        {"Drums", "Drums(3)", "0x10", "0", "0"},
        {"Drums", "Drums(3)", "4294967296", "0", "0"},
        {"Drums", "Drums(3)", "-2147483648", "-2147483648", "-2147483648"},
        {"DrumInst", "DrumInst(9)", "1000", "1000", "1000"},
        {"DrumInst", "DrumInst(9)", "99999999999", "0", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        const std::string line = std::string(c.key) + "=" + c.value + "\n";
        ProfileFile file("[" + std::string(c.section) + "]\n" + line);
        PerformanceState state;
        ReadSettingsKeys(file, state);
        EXPECT_EQ(FieldText(state, c.key), c.field);
        WriteSettingsKeys(state, file);
        EXPECT_EQ(file.Value(c.section, c.key), c.written);
    }
}

TEST(SettingsKeys, DrumNoteIsWrittenAsTheNumberItHolds) {
    PerformanceState state;
    state.DrumNote = {"36", "", "x", "12 extra", "-3", "036", "5\n[Inst]", "0", "0", "0"};
    ProfileFile file;
    WriteSettingsKeys(state, file);
    // Text that is not wholly a number holds none, as everywhere a drum note is read.
    const char* expected[] = {"36", "0", "0", "0", "-3", "36", "0", "0", "0", "0"};
    for (int pad = 0; pad < kDrumPadCount; ++pad)
        EXPECT_EQ(file.Value("Drums", "Drums(" + std::to_string(pad) + ")"), expected[pad]);
    const std::string& content = file.Content();
    EXPECT_EQ(content.find("[Inst]"), content.rfind("[Inst]")) << content;
}

TEST_F(SettingsStoreTest, SaveKeepsPermissionsOfTheOldFile) {
    WriteFile(File(), "[Oct]\nOct=1\n");
    std::filesystem::permissions(File(), std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_write |
                                             std::filesystem::perms::group_read);
    ASSERT_TRUE(SettingsStore(File()).SaveSettings(testing::SampleStateA()));
    struct stat info {};
    ASSERT_EQ(::stat(File().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(SettingsStoreTest, NewFileFollowsTheUmask) {
    mode_t previous = ::umask(027);
    bool saved = SettingsStore(File()).SaveSettings(testing::SampleStateA());
    ::umask(previous);
    ASSERT_TRUE(saved);
    struct stat info {};
    ASSERT_EQ(::stat(File().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(SettingsStoreTest, SymbolicLinkKeepsPointingAtTheSavedFile) {
    const std::filesystem::path real = directory_.path() / "real.ini";
    WriteFile(real, "[Mine]\nx=1\n");
    std::filesystem::create_symlink("real.ini", File());
    ASSERT_TRUE(SettingsStore(File()).SaveSettings(testing::SampleStateA()));
    EXPECT_TRUE(std::filesystem::is_symlink(File()));
    PerformanceState loaded;
    SettingsStore(real).LoadSettings(loaded);
    ExpectSameSettings(loaded, testing::SampleStateA());
    EXPECT_EQ(ReadFile(real).rfind("[Mine]\nx=1\n", 0), 0u);
}

TEST_F(SettingsStoreTest, MissingDirectoriesAreCreatedPrivate) {
    const std::filesystem::path file = directory_.path() / "config" / "tastiro" / "midiConf.ini";
    ASSERT_TRUE(SettingsStore(file).SaveSettings(PerformanceState{}));
    EXPECT_EQ(ReadFile(file), kFirstRunSettings);
    for (const auto& dir : {file.parent_path(), file.parent_path().parent_path()}) {
        struct stat info {};
        ASSERT_EQ(::stat(dir.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u) << dir;
    }
}

TEST_F(SettingsStoreTest, UnusablePathGivesDefaultsAndAFailedSaveWithOneWarning) {
    std::filesystem::create_directory(File());
    WriteFile(File() / "inside", "kept");
    PerformanceState state = testing::SampleStateA();
    SettingsStore store(File());
    store.LoadSettings(state);
    EXPECT_EQ(state.OctaveShift, 0);
    EXPECT_EQ(state.DrumNote[0], "0");
    EXPECT_EQ(SettingsWarnings::messages().size(), 1u);

    SettingsWarnings::messages().clear();
    EXPECT_FALSE(store.SaveSettings(testing::SampleStateA()));
    ASSERT_EQ(SettingsWarnings::messages().size(), 1u);
    EXPECT_NE(SettingsWarnings::messages()[0].find("midiConf.ini"), std::string::npos);
    EXPECT_EQ(ReadFile(File() / "inside"), "kept");
    EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"midiConf.ini"});
}

TEST_F(SettingsStoreTest, DirectoryNamesThatAreNotValidTextWork) {
    const std::filesystem::path latin1 = directory_.path() / "caf\xe9";
    const std::filesystem::path file = latin1 / "midiConf.ini";
    ASSERT_TRUE(SettingsStore(file).SaveSettings(testing::SampleStateB()));
    PerformanceState loaded;
    SettingsStore(file).LoadSettings(loaded);
    ExpectSameSettings(loaded, testing::SampleStateB());

    const std::filesystem::path blocked = latin1 / "sub\xff" / "midiConf.ini";
    std::filesystem::create_directories(blocked);
    EXPECT_FALSE(SettingsStore(blocked).SaveSettings(loaded));
    EXPECT_EQ(SettingsWarnings::messages().size(), 1u);
}

TEST_F(SettingsStoreTest, FileInAMissingParentThatCannotBeCreatedFailsCleanly) {
    WriteFile(directory_.path() / "plainfile", "x");
    const std::filesystem::path file = directory_.path() / "plainfile" / "sub" / "midiConf.ini";
    EXPECT_FALSE(SettingsStore(file).SaveSettings(PerformanceState{}));
    EXPECT_EQ(SettingsWarnings::messages().size(), 1u);
    EXPECT_EQ(ReadFile(directory_.path() / "plainfile"), "x");
}

}  // namespace
}  // namespace tastiro
