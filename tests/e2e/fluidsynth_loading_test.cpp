// The real program loads FluidSynth only for its built-in synthesizer: with
// a MIDI port as its output the library is never mapped, and where the
// system's loader cannot give it FluidSynth, opening the synthesizer fails
// the way any open does (the message, then the window), with the loader's
// reason in the log.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "dialog_steps.h"
#include "midi_bytes.h"
#include "program_under_test.h"
#include "temporary_directory.h"

namespace tastiro::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kFluidSynth[] = "libfluidsynth";

// The files mapped into a running process, once each.
std::set<std::string> MappedFiles(pid_t pid) {
    std::istringstream maps(ReadFile(fs::path("/proc") / std::to_string(pid) / "maps"));
    std::set<std::string> files;
    for (std::string line; std::getline(maps, line);)
        if (std::size_t slash = line.find(" /"); slash != std::string::npos)
            files.insert(fs::path(line.substr(slash + 1)).filename().string());
    return files;
}

bool AnyStartsWith(const std::set<std::string>& names, const std::string& start) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& name) { return name.starts_with(start); });
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

struct ChosenOutput {
    const char* name;
    std::optional<std::string> settings;  // nothing: a first run, device 0
    bool synthesizer;
};

void PrintTo(const ChosenOutput& output, std::ostream* out) {
    *out << output.name;
}

class ProgramFluidSynth : public ::testing::TestWithParam<ChosenOutput> {};

TEST_P(ProgramFluidSynth, IsMappedOnlyWithTheBuiltInSynthesizer) {
    ProgramUnderTest program({.settings = GetParam().settings});
    program.Start();
    program.Tap("z");
    if (!GetParam().synthesizer) {
        EXPECT_EQ(program.WaitForMidi(3).size(), 3u) << "the port plays";
    }
    const std::set<std::string> mapped = MappedFiles(program.process().pid());
    ASSERT_TRUE(AnyStartsWith(mapped, "libQt6Widgets.so"));
    EXPECT_EQ(AnyStartsWith(mapped, kFluidSynth), GetParam().synthesizer)
        << ::testing::PrintToString(mapped);
    program.ChooseMenuEntry(2);
    EXPECT_TRUE(ExitedNormally(program.WaitForExit())) << program.Output();
}

INSTANTIATE_TEST_SUITE_P(Outputs, ProgramFluidSynth,
                         ::testing::Values(ChosenOutput{"JackMidiPort", "[Device]\nDevice=1\n",
                                                        false},
                                           ChosenOutput{"BuiltInSynthesizer", std::nullopt, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A library the system's loader finds under FluidSynth's file name before
// the real one, put in a folder of LD_LIBRARY_PATH.
struct BrokenLibrary {
    const char* name;
    std::function<void(const fs::path& file)> make;
    const char* logged;      // the program's words
    const char* loaderSays;  // the system loader's
};

void PrintTo(const BrokenLibrary& library, std::ostream* out) {
    *out << library.name;
}

// The file of a library this test itself uses, which has none of
// FluidSynth's functions.
fs::path ForeignLibrary() {
    Dl_info info{};
    EXPECT_NE(dladdr(reinterpret_cast<void*>(static_cast<double (*)(double)>(&std::cos)), &info),
              0);
    return info.dli_fname ? info.dli_fname : "";
}

class ProgramWithoutFluidSynth : public ::testing::TestWithParam<BrokenLibrary> {};

TEST_P(ProgramWithoutFluidSynth, FailsTheSynthesizersOpenWithTheMessageAndARunningWindow) {
    TemporaryDirectory libraries;
    const fs::path file = libraries.path() / FLUIDSYNTH_LIBRARY_FILE;
    GetParam().make(file);
    ProgramUnderTest program({.wrapper = {"env", "LD_LIBRARY_PATH=" + libraries.path().string()}});
    program.Start(false);
    std::optional<std::string> box = program.WaitForDialog("Tastiro");
    ASSERT_TRUE(box) << program.Output();
    ASSERT_NO_FATAL_FAILURE(DismissFailureMessagePlayAndQuit(program, *box));

    const std::string output = program.Output();
    EXPECT_EQ(Occurrences(output, GetParam().logged), 1u) << output;
    EXPECT_NE(output.find(GetParam().loaderSays), std::string::npos) << output;
    EXPECT_EQ(Occurrences(output, "built-in synthesizer:"), 1u) << "said once: " << output;
    EXPECT_EQ(program.ReadSettings(), FirstRunSettings("内蔵シンセサイザー"));
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, ProgramWithoutFluidSynth,
    ::testing::Values(BrokenLibrary{"EmptyFile", [](const fs::path& file) { WriteFile(file, ""); },
                                    "cannot load " FLUIDSYNTH_LIBRARY_FILE ": ", "file too short"},
                      BrokenLibrary{
                          "ForeignLibrary",
                          [](const fs::path& file) { fs::create_symlink(ForeignLibrary(), file); },
                          FLUIDSYNTH_LIBRARY_FILE " lacks fluid_set_log_function: ",
                          "undefined symbol: fluid_set_log_function"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tastiro::testing
