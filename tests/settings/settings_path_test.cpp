/*
 * Checks which file SettingsFilePath picks: midiConf.ini in the program's folder if it exists,
 * otherwise the one in the user's configuration directory. The program's folder is an argument, so
 * the tests pass a temporary one and steer the rest through HOME and XDG_CONFIG_HOME. Those
 * variables belong to the whole process, so ScopedEnvironment puts them back. The last test also
 * saves through SettingsStore to see the directories being made.
 */
#include "settings_path.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "settings_store.h"
#include "settings_test_files.h"

namespace tastiro {
namespace {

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
    EXPECT_EQ(SettingsFilePath(ProgramDir()),
              std::filesystem::path(appData) / "tastiro" / "midiConf.ini");
}
#else
// A relative XDG_CONFIG_HOME is ignored like an unset or empty one, so the file does not depend on
// the current directory.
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
        EXPECT_EQ(SettingsFilePath(ProgramDir()), c.expected);
    }
}
#endif

TEST_F(SettingsPathTest, FileBesideTheProgramWins) {
    // The other candidate exists too, so the result shows which one has priority.
    ScopedEnvironment xdg("XDG_CONFIG_HOME", (root_.path() / "xdg").string());
    std::filesystem::create_directories(root_.path() / "xdg" / "tastiro");
    WriteFile(root_.path() / "xdg" / "tastiro" / "midiConf.ini", "");
    WriteFile(ProgramDir() / "midiConf.ini", "");
    EXPECT_EQ(SettingsFilePath(ProgramDir()), ProgramDir() / "midiConf.ini");
}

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
    SettingsStore store(SettingsFilePath(ProgramDir()));
    ASSERT_TRUE(store.SaveSettings(testing::SampleStateA()));
    PerformanceState loaded;
    // A second store with the path spelled out shows where the file went.
    SettingsStore(Home() / ".config" / "tastiro" / "midiConf.ini").LoadSettings(loaded);
    EXPECT_EQ(loaded.OctaveShift, testing::SampleStateA().OctaveShift);
    EXPECT_FALSE(std::filesystem::exists(ProgramDir() / "midiConf.ini"));
}
#endif

}  // namespace
}  // namespace tastiro
