// The Debian package `cpack` builds: its control fields name the libraries
// the program links and the data it needs, and it holds exactly the install.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "install_layout.h"
#include "temporary_directory.h"

namespace tastiro::testing {
namespace {

namespace fs = std::filesystem;

// Alternatives the program needs at run time that no library link shows.
const std::vector<std::string> kDataDependencies = {
    "timgm6mb-soundfont | fluid-soundfont-gm | musescore-general-soundfont",
    "fonts-ipafont-gothic | fonts-noto-cjk | fonts-vlgothic",
};

// A library the program may link, and the Debian 12 package that has to
// appear in Depends when it does.
struct LinkedLibrary {
    const char* soname;
    const char* package;
};
constexpr LinkedLibrary kLinkedLibraries[] = {
    {"libQt6Core.so.6", "libqt6core6"},
    {"libQt6Gui.so.6", "libqt6gui6"},
    {"libQt6Widgets.so.6", "libqt6widgets6"},
    {"librtmidi.so.6", "librtmidi6"},
    {"libfluidsynth.so.3", "libfluidsynth3"},
    {"libjack.so.0", "libjack-jackd2-0"},
    {"libpipewire-0.3.so.0", "libpipewire-0.3-0"},
};

std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(separator, start)) != std::string::npos;
         start = end + separator.size())
        parts.push_back(text.substr(start, end - start));
    parts.push_back(text.substr(start));
    return parts;
}

std::string Trimmed(std::string text) {
    text.erase(text.find_last_not_of(" \n") + 1);
    return text;
}

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string output;
        ASSERT_EQ(RunCommand({CPACK_COMMAND_PATH, "--config",
                              std::string(BUILD_DIR) + "/CPackConfig.cmake", "-B",
                              scratch_.path().string()},
                             {}, &output, std::chrono::minutes(3)),
                  0)
            << output;
        for (const auto& entry : fs::directory_iterator(scratch_.path()))
            if (entry.path().extension() == ".deb") debs_.push_back(entry.path());
        ASSERT_EQ(debs_.size(), 1u) << output;
    }

    std::string Field(const std::string& name) {
        std::string value;
        EXPECT_EQ(RunCommand({"dpkg-deb", "--field", debs_[0].string(), name}, {}, &value), 0);
        return Trimmed(value);
    }

    TemporaryDirectory scratch_;
    std::vector<fs::path> debs_;
};

TEST_F(PackageTest, ControlFieldsNameTheLinkedLibrariesAndTheData) {
    std::string architecture;
    ASSERT_EQ(RunCommand({"dpkg", "--print-architecture"}, {}, &architecture), 0);
    EXPECT_EQ(Field("Package"), "tastiro");
    EXPECT_EQ(Field("Version"), PROJECT_VERSION_TEXT);
    EXPECT_EQ(Field("Architecture"), Trimmed(architecture));
    EXPECT_EQ(debs_[0].filename(),
              "tastiro_" PROJECT_VERSION_TEXT "_" + Trimmed(architecture) + ".deb");

    std::string depends = Field("Depends");
    std::vector<std::string> groups = Split(depends, ", ");
    for (const auto& wanted : kDataDependencies)
        EXPECT_TRUE(std::find(groups.begin(), groups.end(), wanted) != groups.end())
            << wanted << " in " << depends;

    std::string headers;
    ASSERT_EQ(RunCommand({"objdump", "-p", PROGRAM_PATH}, {}, &headers), 0);
    ASSERT_NE(headers.find("NEEDED               libQt6Widgets.so.6"), std::string::npos)
        << "the program links Qt Widgets, so Depends has to name it";
    for (const auto& library : kLinkedLibraries) {
        if (headers.find(std::string(" ") + library.soname) == std::string::npos) continue;
        bool named = std::any_of(groups.begin(), groups.end(), [&](const std::string& group) {
            return group.starts_with(library.package + std::string(" ")) ||
                   group == library.package;
        });
        EXPECT_TRUE(named) << library.soname << " is linked but " << library.package
                           << " is not in " << depends;
    }
    EXPECT_EQ(Field("Recommends"), "qt6-wayland");
}

TEST_F(PackageTest, HoldsExactlyTheInstalledFilesOwnedByRoot) {
    std::string listing;
    ASSERT_EQ(RunCommand({"dpkg-deb", "--contents", debs_[0].string()}, {}, &listing), 0);
    std::set<std::string> files;
    std::istringstream lines(listing);
    for (std::string mode, owner, size, date, time, path;
         lines >> mode >> owner >> size >> date >> time >> path;) {
        EXPECT_EQ(owner, "root/root") << path;
        EXPECT_TRUE(path.starts_with("./usr/")) << path;
        if (mode.starts_with('-')) files.insert(path.substr(std::string("./usr/").size()));
        if (path == "./usr/bin/tastiro") {
            EXPECT_EQ(mode, "-rwxr-xr-x");
        }
    }
    EXPECT_EQ(files, ExpectedInstalledFiles()) << listing;
}

}  // namespace
}  // namespace tastiro::testing
