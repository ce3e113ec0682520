// `cmake --install` into a scratch DESTDIR: the files land where desktops
// look for them, pass the freedesktop validators, agree with each other, and
// the installed program runs from there on its own X server.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QFile>
#include <QImage>
#include <QXmlStreamReader>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "install_layout.h"
#include "jack_server.h"
#include "temporary_directory.h"
#include "wait.h"
#include "xvfb.h"

namespace tastiro::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Fields = std::map<std::string, std::string>;

// The keys of a desktop file's [Desktop Entry] group.
Fields DesktopEntry(const fs::path& file) {
    Fields fields;
    std::ifstream in(file);
    bool inEntry = false;
    for (std::string line; std::getline(in, line);) {
        // Each group header switches the flag, so keys of a later group cannot overwrite those of
        // the main entry.
        if (line.starts_with('[')) inEntry = line == "[Desktop Entry]";
        // Only the first equals sign splits the line, so a value may contain more of them.
        // "Name[ja]=x" is stored under the key "Name[ja]".
        std::size_t equals = line.find('=');
        if (inEntry && equals != std::string::npos && !line.starts_with('#'))
            fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return fields;
}

// The first text of each metainfo element the other files must agree with,
// and the version of the newest (first) release.
Fields MetainfoFacts(const fs::path& file) {
    // A file that cannot be opened gives an empty map, and the comparisons of its fields then fail
    // in the test.
    QFile xml(QString::fromStdString(file.string()));
    if (!xml.open(QIODevice::ReadOnly)) return {};
    QXmlStreamReader reader(&xml);
    Fields facts;
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement) continue;
        std::string name = reader.name().toString().toStdString();
        if (name == "release") {
            // try_emplace leaves an existing key alone, which is what makes the first element of
            // each name win.
            facts.try_emplace("release",
                              reader.attributes().value("version").toString().toStdString());
        } else if (name == "id" || name == "launchable" || name == "binary") {
            facts.try_emplace(name, reader.readElementText().toStdString());
        }
    }
    // A parse error also ends the loop above, so the facts may be incomplete. It is passed on as
    // an entry of its own, which the test expects to be empty.
    if (reader.hasError()) facts["error"] = reader.errorString().toStdString();
    return facts;
}

// Regular files under `root`, relative to it.
std::set<std::string> FilesUnder(const fs::path& root) {
    // Keeps whatever is not a directory, so a link to a file counts as well, while an empty
    // directory goes unnoticed. A missing root throws.
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
    return files;
}

// Joins the strings as they are, so the prefix has to bring its own slash: "usr/" and
// "bin/tastiro" give "usr/bin/tastiro".
std::set<std::string> Prefixed(const std::string& prefix, const std::set<std::string>& paths) {
    std::set<std::string> result;
    for (const auto& path : paths) result.insert(prefix + path);
    return result;
}

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string output;
        // DESTDIR goes in front of the prefix, so the files land in dest()/usr and the real /usr
        // is not touched, while the install still runs with its final prefix.
        ASSERT_EQ(RunCommand({CMAKE_COMMAND_PATH, "--install", BUILD_DIR, "--prefix", "/usr"},
                             {{"DESTDIR", dest().string()}}, &output),
                  0)
            << output;
    }

    fs::path dest() const { return scratch_.path() / "dest"; }
    fs::path usr() const { return dest() / "usr"; }
    fs::path desktopFile() const {
        return usr() / "share/applications" / (std::string(kAppId) + ".desktop");
    }
    fs::path metainfoFile() const {
        return usr() / "share/metainfo" / (std::string(kAppId) + ".metainfo.xml");
    }
    // With "32x32" and ".png" this gives the file named after the application id in
    // hicolor/32x32/apps.
    fs::path icon(const std::string& size, const std::string& extension) const {
        return usr() / "share/icons/hicolor" / size / "apps" / (kAppId + extension);
    }

    TemporaryDirectory scratch_;
};

TEST_F(InstallTest, PutsExactlyTheProgramAndItsDesktopFilesUnderThePrefix) {
    // Listed from dest() rather than usr(), so a file installed outside the prefix fails the
    // comparison too.
    EXPECT_EQ(FilesUnder(dest()), Prefixed("usr/", ExpectedInstalledFiles()));
    auto permissions = fs::status(usr() / "bin/tastiro").permissions();
    EXPECT_NE(permissions & fs::perms::others_exec, fs::perms::none);

    // An installed program must not look for libraries in the build tree.
    std::string headers;
    ASSERT_EQ(RunCommand({"objdump", "-p", (usr() / "bin/tastiro").string()}, {}, &headers), 0);
    // The word RUNPATH does not contain RPATH, so each of the two tags needs its own search.
    EXPECT_EQ(headers.find("RPATH"), std::string::npos) << headers;
    EXPECT_EQ(headers.find("RUNPATH"), std::string::npos) << headers;
}

// FluidSynth is loaded when the built-in synthesizer opens: a start with a
// MIDI port as the output does without it and its many dependencies.
TEST_F(InstallTest, InstalledProgramNeedsNoFluidSynthToStart) {
    std::string libraries;
    ASSERT_EQ(RunCommand({"ldd", (usr() / "bin/tastiro").string()}, {}, &libraries), 0)
        << libraries;
    // Shows that the listing is real and that Qt was resolved to a path. Without it, an empty
    // listing would pass the check that follows.
    ASSERT_NE(libraries.find("libQt6Widgets.so.6 => /"), std::string::npos) << libraries;
    EXPECT_EQ(libraries.find("libfluidsynth"), std::string::npos) << libraries;
}

TEST_F(InstallTest, ValidatorsAcceptTheDesktopEntryAndMetainfo) {
    std::string output;
    EXPECT_EQ(RunCommand({"desktop-file-validate", desktopFile().string()}, {}, &output), 0)
        << output;
    // The validator can print hints and still exit with 0, so the status alone is not enough.
    EXPECT_EQ(output, "") << "hints and warnings count too";
    EXPECT_EQ(
        RunCommand({"appstreamcli", "validate", "--no-net", "--no-color", metainfoFile().string()},
                   {}, &output),
        0)
        << output;
}

TEST_F(InstallTest, DesktopEntryAndMetainfoNameTheInstalledFiles) {
    // Not const, because operator[] is used for the lookups: a missing key reads as an empty
    // string and fails its check instead of throwing.
    Fields entry = DesktopEntry(desktopFile());
    EXPECT_EQ(entry["Name"], "Tastiro");
    EXPECT_FALSE(entry["Name[ja]"].empty());
    EXPECT_FALSE(entry["Comment[ja]"].empty());
    EXPECT_EQ(entry["Icon"], kAppId);
    // Exec is taken as a bare file name. An argument or a field code after it would become part of
    // the path, and the file would not be found.
    EXPECT_TRUE(fs::exists(usr() / "bin" / entry["Exec"])) << entry["Exec"];
    // The semicolon belongs to the search text: "Audio;" is not found inside "AudioVideo;", so
    // each category has to be present itself.
    for (const char* category : {"AudioVideo;", "Audio;", "Midi;", "Music;"})
        EXPECT_NE(entry["Categories"].find(category), std::string::npos) << category;

    Fields facts = MetainfoFacts(metainfoFile());
    EXPECT_EQ(facts["error"], "");
    EXPECT_EQ(facts["id"], kAppId);
    EXPECT_EQ(facts["launchable"], desktopFile().filename().string());
    EXPECT_EQ(facts["binary"], entry["Exec"]);
    EXPECT_EQ(facts["release"], PROJECT_VERSION_TEXT) << "the newest release is this version";
}

TEST_F(InstallTest, IconsAreTheSmallPaletteImageAndAnSvg) {
    QImage png(QString::fromStdString(icon("32x32", ".png").string()));
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(png.size(), QSize(32, 32));
    EXPECT_LE(png.colorCount(), 16);
    // Qt reports 0 colours for an image without a palette, which would pass the upper limit above.
    EXPECT_GT(png.colorCount(), 0) << "a palette image";

    QFile svg(QString::fromStdString(icon("scalable", ".svg").string()));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    QXmlStreamReader reader(&svg);
    // Reads just the root element, enough to tell an SVG from other XML.
    ASSERT_TRUE(reader.readNextStartElement()) << reader.errorString().toStdString();
    EXPECT_EQ(reader.name().toString(), "svg");
}

TEST_F(InstallTest, InstalledProgramRunsAndQuitsFromItsMenu) {
    ScopedXvfb xvfb;
    ScopedJackServer jack;  // gives the built-in synthesizer an audio output
    ChildProcess::Environment display{{"DISPLAY", xvfb.display()}};
    // For the tools that act on the display. Each gets ten seconds, so a search that waits for a
    // window cannot hang the test.
    auto run = [&](std::vector<std::string> argv, std::string* output = nullptr) {
        return RunCommand(std::move(argv), display, output, 10s, Streams::kOutputOnly);
    };
    // Taken before the start and compared again after the exit, to catch files written in between.
    std::set<std::string> installed = FilesUnder(dest());

    // The xcb platform makes Qt open an X window that xdotool can find, even when the tests run in
    // a Wayland session. The settings and the output go beside dest(), so they stay out of the
    // comparison of the install tree and away from the user's own configuration.
    ChildProcess program({(usr() / "bin/tastiro").string()},
                         {{"DISPLAY", xvfb.display()},
                          {"QT_QPA_PLATFORM", "xcb"},
                          {"JACK_DEFAULT_SERVER", jack.name()},
                          {"XDG_CONFIG_HOME", (scratch_.path() / "config").string()}},
                         (scratch_.path() / "output.txt").string());
    std::string found;
    ASSERT_EQ(run({"xdotool", "search", "--sync", "--name", "^Tastiro$"}, &found), 0)
        << "no window appeared";
    std::string window = found.substr(0, found.find('\n'));

    // Desktops match the running window to its entry by the class part.
    std::string wmClass;
    ASSERT_EQ(run({"xprop", "-id", window, "WM_CLASS"}, &wmClass), 0);
    std::smatch parts;
    // WM_CLASS holds two quoted strings, the instance and then the class, so the second group is
    // the one to compare. The raw string needs its # delimiter because the pattern itself contains
    // a parenthesis followed by a quote.
    ASSERT_TRUE(std::regex_search(wmClass, parts, std::regex(R"#("([^"]*)", "([^"]*)")#")))
        << wmClass;
    EXPECT_EQ(parts[2].str(), DesktopEntry(desktopFile())["StartupWMClass"]);

    // Quit the way a user does: the last entry of the right-click menu.
    ASSERT_EQ(run({"xdotool", "mousemove", "--window", window, "5", "5", "click", "3"}), 0);
    ASSERT_TRUE(WaitFor([&] {
        std::string windows;
        // The main window and the open menu are separate windows of the class, one id per line, so
        // two lines mean the menu is up. The exit status is ignored since the count decides.
        run({"xdotool", "search", "--onlyvisible", "--class", "Tastiro"}, &windows);
        return std::count(windows.begin(), windows.end(), '\n') >= 2;
    })) << "the menu did not open";
    // In a menu with nothing selected, Up wraps round to the last entry and Return triggers it.
    ASSERT_EQ(run({"xdotool", "key", "Up", "Return"}), 0);
    std::optional<int> status = program.Wait(10s);
    ASSERT_TRUE(status.has_value()) << "the program did not quit";
    // This is a raw wait status, so WIFEXITED comes first: the exit code has a meaning only if no
    // signal ended the program.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;

    EXPECT_EQ(FilesUnder(dest()), installed) << "the program wrote into its install tree";
}

}  // namespace
}  // namespace tastiro::testing
