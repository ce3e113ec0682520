// The real program's built-in synthesizer on JACK, started the way a
// desktop user's programs start on Debian: without the right to lock memory
// beyond the limit and with the default limit of 8 MiB. A recorder that
// joins the server after the program has started hears it, whichever
// soundfont it plays and whatever the file is named.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "audio_analysis.h"
#include "general_midi_soundfonts.h"
#include "jack_audio_capture.h"
#include "program_under_test.h"
#include "temporary_directory.h"

namespace tastiro::testing {
namespace {

constexpr char kDesktopLockLimit[] = "--memlock=8388608:8388608";
constexpr float kLoud = 0.01f;
constexpr double kZFrequency = 196.0;  // G3, the Z key's note

void ExpectARecorderThatJoinsAfterTheStartToHearIt(const std::filesystem::path& soundFont) {
    // On the harness's synchronous JACK server a client that the program
    // cannot wake never records; an asynchronous server now and then ran
    // it all the same.
    ProgramUnderTest program({.receivers = 0,
                              .wrapper = {"prlimit", kDesktopLockLimit, "--", "setpriv",
                                          "--inh-caps=-all", "--bounding-set=-ipc_lock", "--"},
                              .soundFont = soundFont,
                              // libjack's complaints, for the failure message.
                              .environment = {{"QT_LOGGING_RULES", "tastiro.midi.info=true"}}});
    program.Start();
    ASSERT_TRUE(program.VisibleWindows("Tastiro").empty()) << "the device did not open";

    JackAudioCapture capture(program.jack().name(), "Tastiro:left");
    const std::size_t second = std::size_t(capture.SampleRate());
    ASSERT_TRUE(capture.WaitForFrames(second / 4, std::chrono::seconds(10)))
        << "the recorder gets no cycles" << program.jack().Log();
    const std::size_t pressedAt = capture.Samples().size();
    program.KeyDown("z");
    EXPECT_TRUE(capture.WaitForFrames(pressedAt + second, std::chrono::seconds(10)));
    program.KeyUp("z");
    std::vector<float> recorded = capture.Samples();
    std::span<const float> after = std::span(recorded).subspan(pressedAt);
    std::optional<std::size_t> onset = FindOnset(after, kLoud);
    ASSERT_TRUE(onset.has_value()) << "silence at the recorder\n"
                                   << program.Diagnosis() << program.jack().Log();
    ASSERT_GE(after.size(), *onset + second / 2);
    Periodicity measured =
        MeasurePeriodicity(after.subspan(*onset + second / 10, second / 5), capture.SampleRate());
    EXPECT_NEAR(measured.frequency, kZFrequency, kZFrequency * 0.03);

    program.ChooseMenuEntry(2);
    std::optional<int> status = program.WaitForExit();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << program.Diagnosis();
}

class DesktopUserSynth : public ::testing::TestWithParam<GeneralMidiSoundFont> {};

TEST_P(DesktopUserSynth, ARecorderThatJoinsAfterTheStartHearsTheSynthesizer) {
    ASSERT_TRUE(std::filesystem::is_regular_file(GetParam().path))
        << GetParam().path << " is missing: install " << GetParam().package;
    ExpectARecorderThatJoinsAfterTheStartToHearIt(GetParam().path);
}

// Debian names its default soundfont `default-GM.sf3` whichever file the
// name leads to; a name that tells nothing of the samples' size is locked
// only where there is no limit.
TEST(DesktopUserSynthByName, AnSf3NameForTheLargeSoundFontLeavesLaterClientsTheirLockedMemory) {
    const GeneralMidiSoundFont& large = kGeneralMidiSoundFonts.back();
    ASSERT_TRUE(std::filesystem::is_regular_file(large.path))
        << large.path << " is missing: install " << large.package;
    TemporaryDirectory folder;
    const std::filesystem::path named = folder.path() / "default-GM.sf3";
    std::filesystem::create_symlink(large.path, named);
    ExpectARecorderThatJoinsAfterTheStartToHearIt(named);
}

INSTANTIATE_TEST_SUITE_P(GeneralMidiSoundFonts, DesktopUserSynth,
                         ::testing::ValuesIn(kGeneralMidiSoundFonts),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tastiro::testing
