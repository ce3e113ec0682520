// The Debian package `cpack` builds: its control fields name the libraries
// the program links or loads and the data it needs, it holds exactly the
// install with the licence and release history, and Debian's checker
// accepts it.
#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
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

// A library the program may link or load, and the Debian 12 package that
// has to appear in Depends when it does.
struct Library {
    // Searched for in the program's headers, so it is the full name with its version suffix.
    const char* soname;
    const char* package;
};
constexpr Library kLinkedLibraries[] = {
    {"libQt6Core.so.6", "libqt6core6"},
    {"libQt6Gui.so.6", "libqt6gui6"},
    {"libQt6Widgets.so.6", "libqt6widgets6"},
    {"librtmidi.so.6", "librtmidi6"},
    {"libjack.so.0", "libjack-jackd2-0"},
    {"libpipewire-0.3.so.0", "libpipewire-0.3-0"},
};
// Libraries the program loads itself when it needs them, which no link shows
// to dpkg-shlibdeps: Depends has to name them all the same.
constexpr Library kLoadedLibraries[] = {
    {"libfluidsynth.so.3", "libfluidsynth3"},
};

// Returns one part more than there are separators, so a text without any comes back whole and an
// empty text gives one empty part. "a | b, c" split at ", " gives "a | b" and "c". The separator
// must not be empty, or the search would not advance.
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
    // If nothing but blanks is left, the search returns npos, and adding 1 wraps to 0, so the
    // whole text is erased. Leading blanks stay.
    text.erase(text.find_last_not_of(" \n") + 1);
    return text;
}

// The paragraphs of a deb822 file (a Debian copyright file), each a map from
// field name to value. A continuation line loses its leading space and joins
// the value after a newline; " ." stands for an empty line, and a line of
// only blanks is a fault.
std::vector<std::map<std::string, std::string>> Paragraphs(const std::string& text) {
    // Starts with one empty paragraph to fill. For example, the lines "License: Expat", " one", "
    // ." and " two" give License the value "Expat", "one", an empty line and "two", joined by
    // newlines.
    std::vector<std::map<std::string, std::string>> paragraphs(1);
    std::string* value = nullptr;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) {
            // Several empty lines in a row still separate only once, as a new paragraph is started
            // only after one that has fields.
            if (!paragraphs.back().empty()) paragraphs.emplace_back();
            // A continuation has to follow a field of its own paragraph, so one that comes
            // straight after an empty line is reported below.
            value = nullptr;
        } else if (line.find_first_not_of(" \t") == std::string::npos) {
            ADD_FAILURE() << "a blank line that is not empty: '" << line << "'";
        } else if (line.starts_with(' ') && value) {
            *value += "\n" + (line == " ." ? std::string() : line.substr(1));
        } else if (std::size_t colon = line.find(": "); colon != std::string::npos) {
            // The pointer stays valid while more fields are added, because a std::map does not
            // move its elements. It is cleared before the vector can grow and move the maps.
            value = &paragraphs.back()[line.substr(0, colon)];
            *value = line.substr(colon + 2);
        } else {
            ADD_FAILURE() << "not a field or continuation: " << line;
        }
    }
    // Drops the paragraph opened by a trailing empty line. An empty text therefore gives no
    // paragraphs at all.
    if (paragraphs.back().empty()) paragraphs.pop_back();
    return paragraphs;
}

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string output;
        // Packs the existing build tree anew for each test. -B puts the result into the scratch
        // directory, where the loop below looks for it, instead of the current directory.
        ASSERT_EQ(RunCommand({CPACK_COMMAND_PATH, "--config",
                              std::string(BUILD_DIR) + "/CPackConfig.cmake", "-B",
                              scratch_.path().string()},
                             {}, &output, std::chrono::minutes(3)),
                  0)
            << output;
        // Searches the top level only, not the working directories cpack creates below it.
        for (const auto& entry : fs::directory_iterator(scratch_.path()))
            if (entry.path().extension() == ".deb") debs_.push_back(entry.path());
        // The tests index debs_[0]. A fatal failure in SetUp keeps the test body from running, so
        // they can rely on the element being there.
        ASSERT_EQ(debs_.size(), 1u) << output;
    }

    // With a single field named, dpkg-deb prints its value without the name. The newline at the
    // end is trimmed so that the value can be compared directly.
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
    // The version macro is a string literal that the compiler joins with its neighbours. On amd64
    // the name ends in "_amd64.deb".
    EXPECT_EQ(debs_[0].filename(),
              "tastiro_" PROJECT_VERSION_TEXT "_" + Trimmed(architecture) + ".deb");

    std::string depends = Field("Depends");
    // Alternatives are separated by " | ", so they stay together in one group and have to match a
    // data dependency in full, in the same order.
    std::vector<std::string> groups = Split(depends, ", ");
    for (const auto& wanted : kDataDependencies)
        EXPECT_TRUE(std::find(groups.begin(), groups.end(), wanted) != groups.end())
            << wanted << " in " << depends;

    std::string headers;
    ASSERT_EQ(RunCommand({"objdump", "-p", PROGRAM_PATH}, {}, &headers), 0);
    // Also proves that the listing has the expected form. Otherwise the loop below could skip
    // every library and still pass.
    ASSERT_NE(headers.find("NEEDED               libQt6Widgets.so.6"), std::string::npos)
        << "the program links Qt Widgets, so Depends has to name it";
    auto named = [&](const Library& library) {
        return std::any_of(groups.begin(), groups.end(), [&](const std::string& group) {
            // Accepts the bare name or the name followed by a space and a version condition. The
            // space keeps a longer package name with the same beginning from matching.
            return group.starts_with(library.package + std::string(" ")) ||
                   group == library.package;
        });
    };
    for (const auto& library : kLinkedLibraries) {
        // A library that this build does not link is skipped, so optional ones may be absent. The
        // space in front makes the match start at the beginning of the name.
        if (headers.find(std::string(" ") + library.soname) == std::string::npos) continue;
        EXPECT_TRUE(named(library))
            << library.soname << " is linked but " << library.package << " is not in " << depends;
    }
    for (const auto& library : kLoadedLibraries)
        EXPECT_TRUE(named(library))
            << library.soname << " is loaded but " << library.package << " is not in " << depends;
    EXPECT_EQ(Field("Recommends"), "qt6-wayland");
}

TEST_F(PackageTest, HoldsExactlyTheInstalledFilesOwnedByRoot) {
    std::string listing;
    ASSERT_EQ(RunCommand({"dpkg-deb", "--contents", debs_[0].string()}, {}, &listing), 0);
    std::set<std::string> files;
    std::istringstream lines(listing);
    // Each entry has to be exactly six words, since the stream is read word by word. A path with a
    // space in it would shift all the entries after it.
    for (std::string mode, owner, size, date, time, path;
         lines >> mode >> owner >> size >> date >> time >> path;) {
        EXPECT_EQ(owner, "root/root") << path;
        EXPECT_TRUE(path.starts_with("./usr/")) << path;
        // Directories take part in the owner and prefix checks, but only entries whose mode starts
        // with a dash are collected. "./usr/bin/tastiro" becomes "bin/tastiro", the form the
        // expected list uses.
        if (mode.starts_with('-')) files.insert(path.substr(std::string("./usr/").size()));
        if (path == "./usr/bin/tastiro") {
            EXPECT_EQ(mode, "-rwxr-xr-x");
        }
    }
    EXPECT_EQ(files, ExpectedInstalledFiles()) << listing;
}

// Errors and warnings fail; informational tags ("I:") may stay.
TEST_F(PackageTest, LintianReportsNoErrorsOrWarnings) {
    std::string report;
    int status =
        RunCommand({"lintian", "--no-cfg", "--fail-on", "error,warning", debs_[0].string()}, {},
                   &report, std::chrono::minutes(2));
    std::vector<std::string> faults;
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("E: ") || line.starts_with("W: ")) faults.push_back(line);
    // Comparing the lines themselves prints the tags on failure. The status below also catches a
    // lintian run that failed without printing any.
    EXPECT_EQ(faults, std::vector<std::string>{}) << report;
    EXPECT_EQ(status, 0) << report;
}

TEST_F(PackageTest, DocumentsGiveTheLicenceOfLicenseAndTheNewestRelease) {
    fs::path root = scratch_.path() / "root";
    ASSERT_EQ(RunCommand({"dpkg-deb", "--extract", debs_[0].string(), root.string()}), 0);
    fs::path doc = root / "usr/share/doc/tastiro";
    std::string maintainer = Field("Maintainer");

    std::smatch licence;
    std::string licenceFile = ReadFile(fs::path(SOURCE_DIR) / "LICENSE");
    // The first group is the holder's line and the second the licence text after the empty line,
    // without its final newlines. [\s\S] is used because a dot does not match a newline here.
    ASSERT_TRUE(std::regex_search(licenceFile, licence,
                                  std::regex(R"(Copyright \(c\) ([^\n]+)\n\n([\s\S]*[^\n])\n*$)")))
        << licenceFile;
    auto paragraphs = Paragraphs(ReadFile(doc / "copyright"));
    // Fatal, because the paragraphs are indexed below: the header, the one for the files, and the
    // licence text.
    ASSERT_EQ(paragraphs.size(), 3u);
    EXPECT_EQ(paragraphs[0]["Format"],
              "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/");
    EXPECT_EQ(paragraphs[0]["Upstream-Name"], "tastiro");
    EXPECT_EQ(paragraphs[0]["Upstream-Contact"], maintainer);
    EXPECT_EQ(paragraphs[1]["Files"], "*");
    EXPECT_EQ(paragraphs[1]["Copyright"], licence[1].str());
    EXPECT_EQ(paragraphs[1]["License"], "Expat") << "Debian's name of the MIT licence";
    // The licence name is on the field's own line and the text follows as continuation lines,
    // which Paragraphs joins with newlines. Its " ." lines become the empty lines of LICENSE, so
    // the two can be compared exactly.
    EXPECT_EQ(paragraphs[2]["License"], "Expat\n" + licence[2].str());

    std::string changelogText;
    ASSERT_EQ(RunCommand({"gzip", "-dc", (doc / "changelog.gz").string()}, {}, &changelogText,
                         std::chrono::seconds(30), Streams::kOutputOnly),
              0);
    fs::path changelog = scratch_.path() / "changelog";
    // dpkg-parsechangelog is given a file name, so the unpacked text is written out first.
    WriteFile(changelog, changelogText);
    // With no range given, the tool reports on the topmost entry, so a new release has to be added
    // at the top.
    auto newest = [&](const std::string& field) {
        std::string value;
        EXPECT_EQ(RunCommand({"dpkg-parsechangelog", "-l", changelog.string(), "-S", field}, {},
                             &value, std::chrono::seconds(30), Streams::kOutputOnly),
                  0)
            << value;
        return Trimmed(value);
    };
    EXPECT_EQ(newest("Source"), "tastiro");
    EXPECT_EQ(newest("Version"), PROJECT_VERSION_TEXT);
    EXPECT_EQ(newest("Maintainer"), maintainer);

    // The newest entry and the metainfo's newest release carry the same day.
    std::string metainfo =
        ReadFile(root / "usr/share/metainfo" / (std::string(kAppId) + ".metainfo.xml"));
    std::smatch release;
    // The first match is the topmost release. The pattern needs version directly before date, one
    // space apart.
    ASSERT_TRUE(std::regex_search(metainfo, release,
                                  std::regex(R"#(<release version="([^"]+)" date="([^"]+)")#")))
        << metainfo;
    EXPECT_EQ(release[1].str(), PROJECT_VERSION_TEXT);
    std::string date = newest("Date");
    tm day{};
    // Parsing stops after the year. The time and zone are left over, so the day is compared as
    // written and not converted to another zone.
    ASSERT_NE(strptime(date.c_str(), "%a, %d %b %Y", &day), nullptr) << date;
    char written[16];
    strftime(written, sizeof written, "%Y-%m-%d", &day);
    EXPECT_EQ(written, release[2].str()) << date;
}

}  // namespace
}  // namespace tastiro::testing
