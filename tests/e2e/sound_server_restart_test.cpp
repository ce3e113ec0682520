// The real program on the built-in synthesizer while its sound server is
// killed and started again, three times: on its own PipeWire stream, on
// PulseAudio and on JACK. Each time the synthesizer plays again by itself,
// with what was held when the server died forgotten.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <functional>
#include <thread>

#include "audio_analysis.h"
#include "first_run_settings.h"
#include "jack_audio_capture.h"
#include "pipewire_capture.h"
#include "pipewire_server.h"
#include "program_under_test.h"
#include "pulse_daemon.h"
#include "pulse_monitor_recording.h"
#include "wait.h"

namespace tastiro::testing {
namespace {

using namespace std::chrono_literals;

// The device name the settings file must hold at the end: only the last check uses it.
constexpr char kSynthName[] = "内蔵シンセサイザー";
// Taken as the rate of every recording. parec is asked for it; the PipeWire and JACK captures are
// not asked what theirs is, so both servers have to run at it for the durations and the pitch to
// come out right.
constexpr double kRate = 48000;
// The border between sound and silence, used both ways: an onset has to reach it, and the level
// while a dead note is still held has to stay below it.
constexpr float kLoud = 0.01f;
constexpr int kRestarts = 3;
// How soon after its server is back the synthesizer must play again.
constexpr auto kBackWithin = 3s;
constexpr char kGone[] = "output is gone";
constexpr char kBack[] = "output is back";

// At 48000 samples a second, 500 ms are 24000 samples; a fraction is cut off.
std::size_t Frames(std::chrono::milliseconds duration) {
    return std::size_t(kRate * double(duration.count()) / 1000);
}

// What the synthesizer plays, recorded on the server's side, mono.
class Recorder {
public:
    virtual ~Recorder() = default;
    // Everything recorded since the recorder was made, so its size marks the present moment: take
    // it before pressing a key and pass it to After().
    virtual std::vector<float> Samples() = 0;
    // The `duration` recorded from sample `from` on; shorter when the
    // recording stalls.
    std::vector<float> After(std::size_t from, std::chrono::milliseconds duration) {
        std::vector<float> recorded;
        // Each poll fetches the whole recording again and keeps it, so after a timeout `recorded`
        // still holds what there is. With `from` at 4800 and 500 ms asked for, it waits for 28800
        // samples.
        WaitFor([&] { return (recorded = Samples()).size() >= from + Frames(duration); }, 10s);
        // Without this, a recording that stalled before `from` would give a range whose start lies
        // behind its end.
        if (recorded.size() <= from) return {};
        auto end =
            recorded.begin() + std::ptrdiff_t(std::min(recorded.size(), from + Frames(duration)));
        return {recorded.begin() + std::ptrdiff_t(from), end};
    }
};

class PipeWireRecorder : public Recorder {
public:
    explicit PipeWireRecorder(const std::string& sink) : capture_(sink) {}
    std::vector<float> Samples() override {
        auto samples = capture_.Samples();
        return {samples.begin(), samples.end()};
    }

private:
    PipeWireCapture capture_;
};

class JackRecorder : public Recorder {
public:
    JackRecorder(const std::string& server, const std::string& port) : capture_(server, port) {}
    std::vector<float> Samples() override { return capture_.Samples(); }

private:
    JackAudioCapture capture_;
};

// parec on the null sink's monitor, into a file.
class PulseRecorder : public Recorder {
public:
    PulseRecorder(const ChildProcess::Environment& server, const std::filesystem::path& file)
        : recording_(server, file) {}
    std::vector<float> Samples() override { return recording_.Samples(); }

private:
    PulseMonitorRecording recording_;
};

// A sound server the program plays on, restartable, with a recorder of
// what the synthesizer plays on it.
class SoundServer {
public:
    virtual ~SoundServer() = default;
    virtual ProgramUnderTest::Options Options() = 0;
    // The test starts its clock when this returns, so the time taken to stop and start the server
    // does not count against the program.
    virtual void Restart(ProgramUnderTest& program) = 0;
    // Records from now on; throws while the synthesizer is not there.
    virtual std::unique_ptr<Recorder> Record(ProgramUnderTest& program) = 0;
};

class PipeWire : public SoundServer {
public:
    // The recorder is given a sink name and no server, so this process has to be pointed at the
    // private server before the first recording.
    PipeWire() { server_.UseInThisProcess(); }
    ProgramUnderTest::Options Options() override {
        return {.jackServer = false, .soundServer = server_.Environment()};
    }
    void Restart(ProgramUnderTest&) override { server_.Restart(); }
    std::unique_ptr<Recorder> Record(ProgramUnderTest&) override {
        // The recorder listens to the sink, not to one stream, so its sound is the program's only
        // if this is the single stream. One left over from before a restart would fail the count.
        auto streams = server_.PlaybackStreams();
        EXPECT_EQ(streams.size(), 1u);
        for (auto& stream : streams) EXPECT_EQ(stream["node.name"], "Tastiro") << "not our stream";
        return std::make_unique<PipeWireRecorder>(server_.kSinkName);
    }

private:
    ScopedPipeWireServer server_;
};

class PulseAudio : public SoundServer {
public:
    ProgramUnderTest::Options Options() override {
        return {.jackServer = false, .soundServer = daemon_.Environment()};
    }
    void Restart(ProgramUnderTest&) override { daemon_.Restart(); }
    std::unique_ptr<Recorder> Record(ProgramUnderTest&) override {
        std::string inputs;
        RunCommand({"pactl", "list", "short", "sink-inputs"}, daemon_.Environment(), &inputs);
        EXPECT_NE(inputs, "") << "nothing plays on PulseAudio";
        // A new file for each recording, parec-1, parec-2 and so on, so that sample positions
        // start from zero again.
        return std::make_unique<PulseRecorder>(
            daemon_.Environment(), folder_.path() / ("parec-" + std::to_string(++recordings_)));
    }

private:
    // Declared before the daemon, which is built from its path and destroyed before it.
    TemporaryDirectory folder_;
    PulseDaemon daemon_{folder_.path()};
    int recordings_ = 0;
};

class Jack : public SoundServer {
public:
    // No MIDI receivers: clients of this process must not see the kills.
    ProgramUnderTest::Options Options() override { return {.receivers = 0}; }
    // This server belongs to the program's test object, so unlike the other two it is reached
    // through the argument.
    void Restart(ProgramUnderTest& program) override {
        program.jack().Kill();
        program.jack().Restart();
    }
    std::unique_ptr<Recorder> Record(ProgramUnderTest& program) override {
        return std::make_unique<JackRecorder>(program.jack().name(), "Tastiro:left");
    }
};

struct Case {
    const char* name;
    std::function<std::unique_ptr<SoundServer>()> make;
};

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

class SoundServerRestart : public ::testing::TestWithParam<Case> {};

TEST_P(SoundServerRestart, SynthPlaysAgainAfterEachRestartWithHeldNotesForgotten) {
    // Made before the program, which needs its environment, and so also destroyed after it.
    std::unique_ptr<SoundServer> server = GetParam().make();
    ProgramUnderTest::Options options = server->Options();
    options.environment = {{"QT_LOGGING_RULES", "tastiro.midi.info=true"}};
    ProgramUnderTest program(options);
    program.Start();
    ASSERT_TRUE(program.VisibleWindows("Tastiro").empty()) << "the device did not open";

    for (int restart = 1; restart <= kRestarts; ++restart) {
        SCOPED_TRACE(::testing::Message() << "restart " << restart);
        {
            // The inner block ends this recording before the server is killed.
            std::unique_ptr<Recorder> recorder = server->Record(program);
            std::size_t pressedAt = recorder->Samples().size();
            program.KeyDown("x");  // held while the server dies
            ASSERT_TRUE(FindOnset(recorder->After(pressedAt, 500ms), kLoud))
                << "no sound" << program.Output();
        }
        server->Restart(program);
        auto back = std::chrono::steady_clock::now();
        // The output accumulates, so in round two the phrase must stand there twice. The wait is
        // longer than kBackWithin, so a slow return is reported as slow, not as missing.
        bool reopened =
            WaitFor([&] { return Count(program.Output(), kBack) == std::size_t(restart); }, 10s);
        ASSERT_TRUE(reopened) << program.Diagnosis();
        EXPECT_LT(std::chrono::steady_clock::now() - back, kBackWithin);
        EXPECT_EQ(Count(program.Output(), kGone), std::size_t(restart));

        std::unique_ptr<Recorder> recorder = server->Record(program);
        std::size_t from = recorder->Samples().size();
        // "x" is still down here; releasing it first would silence a revived note and hide it.
        EXPECT_LT(Rms(recorder->After(from, 300ms)), kLoud) << "the held note came back";
        program.KeyUp("x");
        std::size_t pressedAt = recorder->Samples().size();
        program.KeyDown("z");
        auto sound = recorder->After(pressedAt, 700ms);
        program.KeyUp("z");
        auto onset = FindOnset(sound, kLoud);
        ASSERT_TRUE(onset.has_value()) << "no sound after the restart";
        // Skips the attack and measures 200 ms. This needs 300 ms after the onset, so the onset
        // has to fall in the first 400 of the 700 ms recorded.
        auto measured = MeasurePeriodicity(
            std::span(sound).subspan(*onset + Frames(100ms), Frames(200ms)), kRate);
        // The G below middle C. Three percent allows about 190.1 to 201.9 Hz, which shuts out the
        // neighbouring semitones at 185.0 and 207.7 Hz.
        EXPECT_NEAR(measured.frequency, 196.0, 196.0 * 0.03);
        EXPECT_TRUE(program.VisibleWindows("Tastiro").empty()) << "a message box showed";
    }

    program.ChooseMenuEntry(2);
    std::optional<int> status = program.WaitForExit();
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << program.Diagnosis();
    // Losing the server three times must not have changed the stored device or any other setting.
    EXPECT_EQ(program.ReadSettings(), FirstRunSettings(kSynthName));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, SoundServerRestart,
    ::testing::Values(Case{"PipeWire", [] { return std::make_unique<PipeWire>(); }},
                      Case{"PulseAudio", [] { return std::make_unique<PulseAudio>(); }},
                      Case{"Jack", [] { return std::make_unique<Jack>(); }}),
    CaseName);

}  // namespace
}  // namespace tastiro::testing
