// The real program on a PipeWire desktop: a private PipeWire stack with a
// null sink, recorded at the sink, and keys typed into the window.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "audio_analysis.h"
#include "pipewire_capture.h"
#include "pipewire_server.h"
#include "program_under_test.h"

namespace tastiro::testing {
namespace {

using namespace std::chrono_literals;

constexpr double kRate = PipeWireCapture::kSampleRate;

std::size_t Frames(std::chrono::milliseconds duration) {
    return std::size_t(kRate * double(duration.count()) / 1000);
}

TEST(ProgramOnPipeWire, TypedKeySoundsAtItsPitchAndNothingIsPrinted) {
    ScopedPipeWireServer server;
    server.UseInThisProcess();
    PipeWireCapture capture(server.kSinkName);
    ProgramUnderTest program({.jackServer = false, .soundServer = server.Environment()});
    program.Start();
    EXPECT_TRUE(program.VisibleWindows("Tastiro").empty()) << "no failure message";

    // The device opened before the window showed, with its own stream running.
    auto streams = server.PlaybackStreams();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]["node.name"], "Tastiro");
    EXPECT_EQ(streams[0]["node.latency"], "128/48000");

    std::size_t pressedAt = capture.SampleCount();
    program.KeyDown("z");  // note 55, 196 Hz
    ASSERT_TRUE(capture.WaitForFrames(pressedAt + Frames(700ms), 20s));
    program.KeyUp("z");
    auto sound = capture.Samples().subspan(pressedAt, Frames(700ms));
    auto onset = FindOnset(sound, 0.01f);
    ASSERT_TRUE(onset.has_value()) << "no sound after the key press";
    ASSERT_LT(*onset, Frames(300ms));
    auto measured = MeasurePeriodicity(sound.subspan(*onset + Frames(100ms), Frames(200ms)), kRate);
    EXPECT_NEAR(measured.frequency, 196.0, 196.0 * 0.03);
    EXPECT_GT(measured.strength, 0.8);

    program.ChooseMenuEntry(2);
    std::optional<int> status = program.WaitForExit();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << program.Diagnosis();
    EXPECT_EQ(program.Output(), "");
}

}  // namespace
}  // namespace tastiro::testing
