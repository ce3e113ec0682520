#include "settings_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "settings_store.h"
#include "settings_test_files.h"

namespace tastiro {
namespace {

using testing::ReadFile;
using testing::TemporaryDirectory;
using testing::WriteFile;

void SetEnvironment(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
    ::_putenv_s(name, value ? value->c_str() : "");  // an empty value removes the variable
#else
    // The 1 lets setenv replace a value that is already set. An empty string sets an empty
    // variable here, and only nullopt removes it.
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
#endif
}

// Sets or clears an environment variable and restores it at the end.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, std::optional<std::string> value) : name_(name) {
        // Copied before the change, because the pointer from getenv may not stay valid once the
        // variable is set.
        if (const char* old = std::getenv(name)) old_ = old;
        SetEnvironment(name, value);
    }
    ~ScopedEnvironment() { SetEnvironment(name_, old_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

class SettingsPathTest : public ::testing::Test {
protected:
    std::filesystem::path ProgramDir() const { return root_.path() / "bin"; }
    std::filesystem::path Home() const { return root_.path() / "home"; }

    void SetUp() override {
        std::filesystem::create_directories(ProgramDir());
        std::filesystem::create_directories(Home());
    }

    TemporaryDirectory root_;
    // Has to stay below root_: its initializer calls Home(), which uses root_, and HOME is
    // restored before root_ is destroyed.
    ScopedEnvironment home_{"HOME", Home().string()};
};

#ifdef _WIN32
TEST_F(SettingsPathTest, UserConfigDirectoryIsTheRoamingApplicationData) {
    const char* appData = std::getenv("APPDATA");
    ASSERT_NE(appData, nullptr);
    EXPECT_EQ(LocateSettings(ProgramDir()).file,
              std::filesystem::path(appData) / "tastiro" / "midiConf.ini");
}
#else
TEST_F(SettingsPathTest, UserConfigDirectoryFollowsXdgConfigHome) {
    const std::filesystem::path homeConfig = Home() / ".config" / "tastiro" / "midiConf.ini";
    struct Case {
        const char* name;
        std::optional<std::string> xdgConfigHome;
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {"unset", std::nullopt, homeConfig},
        {"empty", "", homeConfig},
        {"relative", "relative/config", homeConfig},
        {"absolute", (root_.path() / "xdg").string(),
         root_.path() / "xdg" / "tastiro" / "midiConf.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment xdg("XDG_CONFIG_HOME", c.xdgConfigHome);
        EXPECT_EQ(LocateSettings(ProgramDir()).file, c.expected);
    }
}
#endif

TEST_F(SettingsPathTest, FileBesideTheProgramWins) {
    ScopedEnvironment xdg("XDG_CONFIG_HOME", (root_.path() / "xdg").string());
    std::filesystem::create_directories(root_.path() / "xdg" / "tastiro");
    WriteFile(root_.path() / "xdg" / "tastiro" / "midiConf.ini", "");
    WriteFile(ProgramDir() / "midiConf.ini", "");
    EXPECT_EQ(LocateSettings(ProgramDir()).file, ProgramDir() / "midiConf.ini");
}

#ifndef _WIN32
// A folder in which no file can be made for as long as this lives, as a
// normal user meets a system-wide program folder: its mode for a normal
// user, the immutable flag for root, whom modes do not stop.
class ClosedFolder {
public:
    explicit ClosedFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
        closed_ = Run(::geteuid() == 0 ? "chattr +i " : "chmod 0555 ");
    }
    ~ClosedFolder() { Run(::geteuid() == 0 ? "chattr -i " : "chmod 0755 "); }
    ClosedFolder(const ClosedFolder&) = delete;
    ClosedFolder& operator=(const ClosedFolder&) = delete;
    bool closed() const { return closed_; }

private:
    bool Run(const std::string& command) const {
        return std::system((command + "'" + folder_.string() + "'").c_str()) == 0;
    }

    std::filesystem::path folder_;
    bool closed_ = false;
};

// The user's own file starts from the one beside the program, foreign lines
// and all, and is the one written; the file beside the program stays as it
// was.
TEST_F(SettingsPathTest, FileBesideTheProgramInAFolderThatTakesNoFilesStartsTheUsersFile) {
    const std::filesystem::path xdg = root_.path() / "xdg";
    ScopedEnvironment xdgConfigHome("XDG_CONFIG_HOME", xdg.string());
    const std::string portableText = "[Oct]\nOct=3\n[Other]\nKey=value\n";
    WriteFile(ProgramDir() / "midiConf.ini", portableText);
    ClosedFolder closed(ProgramDir());
    ASSERT_TRUE(closed.closed());

    const SettingsLocation location = LocateSettings(ProgramDir());
    EXPECT_EQ(location.file, xdg / "tastiro" / "midiConf.ini");
    EXPECT_EQ(location.startFrom, ProgramDir() / "midiConf.ini");
    SettingsStore store(location.file, location.startFrom);
    PerformanceState state;
    store.LoadSettings(state);
    EXPECT_EQ(state.OctaveShift, 3);
    state.OctaveShift = 5;
    ASSERT_TRUE(store.SaveSettings(state));

    const std::string saved = ReadFile(location.file);
    EXPECT_NE(saved.find("Oct=5"), std::string::npos) << saved;
    EXPECT_NE(saved.find("[Other]\nKey=value\n"), std::string::npos) << saved;
    EXPECT_EQ(ReadFile(ProgramDir() / "midiConf.ini"), portableText);
    PerformanceState again;
    store.LoadSettings(again);
    EXPECT_EQ(again.OctaveShift, 5) << "the user's file, once there, is the one read";
}
#endif

// The folder the portable file is looked for in is this test program's own.
TEST(ProgramDirectoryTest, HoldsTheRunningProgram) {
    const std::filesystem::path folder = ProgramDirectory();
    ASSERT_TRUE(folder.is_absolute()) << folder;
#ifdef _WIN32
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "settings_tests.exe")) << folder;
#else
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "settings_tests")) << folder;
#endif
}

// On Windows the folder is the user's real %APPDATA%, which no test writes.
#ifndef _WIN32
TEST_F(SettingsPathTest, FirstSaveCreatesTheConfigDirectory) {
    ScopedEnvironment xdg("XDG_CONFIG_HOME", std::nullopt);
    SettingsStore store(LocateSettings(ProgramDir()).file);
    ASSERT_TRUE(store.SaveSettings(testing::SampleStateA()));
    PerformanceState loaded;
    SettingsStore(Home() / ".config" / "tastiro" / "midiConf.ini").LoadSettings(loaded);
    EXPECT_EQ(loaded.OctaveShift, testing::SampleStateA().OctaveShift);
    EXPECT_FALSE(std::filesystem::exists(ProgramDir() / "midiConf.ini"));
}
#endif

}  // namespace
}  // namespace tastiro
