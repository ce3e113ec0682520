// The built-in synthesizer on a PipeWire desktop, a private PipeWire with
// WirePlumber and pipewire-pulse recorded at its null sink; and without a
// PipeWire that plays audio, on a PulseAudio daemon as before.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "audio_analysis.h"
#include "builtin_synth_provider.h"
#include "listening_socket.h"
#include "midi_out_port.h"
#include "performer.h"
#include "pipewire_capture.h"
#include "pipewire_server.h"
#include "pulse_daemon.h"
#include "pulse_monitor_recording.h"
#include "recording_devices.h"
#include "started_device.h"
#include "temporary_directory.h"
#include "terminal_output.h"
#include "wait.h"

namespace tastiro {
namespace {

using namespace std::chrono_literals;
using testing::FindOnset;
using testing::MeasurePeriodicity;
using testing::Periodicity;
using testing::Rms;

constexpr int kKeyZ = 90;  // note 55, 196 Hz
// Note 55 is 14 semitones below the A of 440 Hz: 440 * 2^(-14/12) is about 196.
constexpr double kFrequencyOfZ = 196.0;
constexpr float kSilence = 1e-3f;
constexpr double kRate = testing::PipeWireCapture::kSampleRate;

// The synthesizer's provider is the only one in the port, so device 0 in these tests belongs to
// it.
std::unique_ptr<MidiOutPort> SynthPort() {
    std::vector<std::unique_ptr<DeviceProvider>> providers;
    providers.push_back(std::make_unique<BuiltinSynthProvider>());
    return std::make_unique<MidiOutPort>(std::move(providers));
}

// Turns a duration into a count of samples, dropping any fraction: at a rate of 48000, 200 ms
// would be 9600.
std::size_t Frames(std::chrono::milliseconds duration) {
    return std::size_t(kRate * double(duration.count()) / 1000);
}

class PipeWireSynthTest : public ::testing::Test {
protected:
    // The port is already built when this runs, as it is a member of the fixture, but its device
    // is opened only in the tests, after the environment is set.
    void SetUp() override {
        server.UseInThisProcess();
        // Names a server that does not exist, so a JACK server running on the machine cannot take
        // the sound.
        setenv("JACK_DEFAULT_SERVER", "tastiro-no-such-server", 1);
        capture = std::make_unique<testing::PipeWireCapture>(server.kSinkName);
        // Waits until the recording runs, as the tests use its sample count as their clock.
        ASSERT_TRUE(capture->WaitForFrames(Frames(200ms), 20s)) << "the null sink records nothing";
        state.Velocity = 127;
    }

    // The start is a position in the whole recording and may still lie ahead; the call waits until
    // the stretch is complete. It returns a copy, which further recording does not touch.
    std::vector<float> RecordAfter(std::size_t from, std::chrono::milliseconds duration) {
        EXPECT_TRUE(capture->WaitForFrames(from + Frames(duration), 20s));
        auto recorded = capture->Samples().subspan(from, Frames(duration));
        return {recorded.begin(), recorded.end()};
    }

    // A press of Z that sounds within `within` at its pitch; its steady part
    // is measured.
    Periodicity PressZ(std::chrono::milliseconds within) {
        std::size_t pressedAt = capture->SampleCount();
        performer.KeyDown(kKeyZ);
        std::vector<float> sound = RecordAfter(pressedAt, 700ms);
        performer.KeyUp(kKeyZ);
        auto onset = FindOnset(sound, 0.01f);
        if (!onset || *onset >= Frames(within)) {
            ADD_FAILURE() << "no sound within " << within.count() << " ms of the key press";
            return {};
        }
        auto measured = MeasurePeriodicity(
            std::span(sound).subspan(*onset + Frames(100ms), Frames(200ms)), kRate);
        EXPECT_NEAR(measured.frequency, kFrequencyOfZ, kFrequencyOfZ * 0.03);
        return measured;
    }

    // A press of Z that sounds at once, at its pitch and at the small quantum.
    void PlayZAtTheSmallQuantum() {
        PressZ(100ms);
        EXPECT_EQ(capture->LastCycleFrames(), 128u) << "the note sounds at the small quantum";
    }

    testing::ScopedPipeWireServer server;
    std::unique_ptr<testing::PipeWireCapture> capture;
    std::unique_ptr<MidiOutPort> port = SynthPort();
    PerformanceState state;
    testing::RecordingView view;
    // Declared last because it is built from the state, the port and the view; it is also
    // destroyed first, and the server last.
    Performer performer{state, *port, view};
};

TEST_F(PipeWireSynthTest, KeyPressSoundsAtItsPitchThroughANativeStream) {
    int opened = -1;
    EXPECT_EQ(testing::TerminalOutputOf([&] { opened = testing::OpenAndAwaitStart(*port, 0); }),
              "");
    ASSERT_EQ(opened, 0);
    auto streams = server.PlaybackStreams();
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]["node.name"], "Tastiro");
    EXPECT_EQ(streams[0]["media.role"], "Music");
    EXPECT_EQ(streams[0]["node.latency"], "128/48000");
    EXPECT_NE(streams[0]["client.api"], "pipewire-pulse") << "not our own stream";

    std::size_t before = capture->SampleCount();
    EXPECT_LT(Rms(RecordAfter(before, 200ms)), kSilence) << "sound before the key press";
    EXPECT_GT(PressZ(300ms).strength, 0.8);

    // The released note dies away within a second and a half.
    std::size_t releasedAt = capture->SampleCount();
    EXPECT_LT(Rms(RecordAfter(releasedAt + Frames(1500ms), 200ms)), kSilence);
}

TEST_F(PipeWireSynthTest, ClosingEndsTheStreamAndHeldNotesAndReopeningPlaysAgain) {
    ASSERT_EQ(testing::OpenAndAwaitStart(*port, 0), 0);
    performer.KeyDown(kKeyZ);  // held across the close
    std::size_t pressedAt = capture->SampleCount();
    ASSERT_TRUE(FindOnset(RecordAfter(pressedAt, 300ms), 0.01f).has_value());
    port->CloseDevice();
    EXPECT_TRUE(testing::WaitFor([&] { return server.PlaybackStreams().empty(); }));

    ASSERT_EQ(testing::OpenAndAwaitStart(*port, 0), 0);
    EXPECT_EQ(server.PlaybackStreams().size(), 1u);
    std::size_t reopenedAt = capture->SampleCount();
    EXPECT_LT(Rms(RecordAfter(reopenedAt, 300ms)), kSilence) << "the held note came back";
    performer.KeyUp(kKeyZ);
    std::size_t pressedAgainAt = capture->SampleCount();
    performer.KeyDown(kKeyZ);
    EXPECT_TRUE(FindOnset(RecordAfter(pressedAgainAt, 300ms), 0.01f).has_value());
    performer.KeyUp(kKeyZ);
}

// The stream holds the graph at its small quantum only while notes sound
// and for a while after: then the graph goes back to its own quantum, and
// the next note still sounds at once.
TEST_F(PipeWireSynthTest, GraphGoesBackToItsOwnQuantumWhileSilentAndTheNextNoteSounds) {
    const std::size_t ownQuantum = std::size_t(server.DefaultQuantum());
    ASSERT_GT(ownQuantum, 128u);
    ASSERT_EQ(testing::OpenAndAwaitStart(*port, 0), 0);
    for (int note = 0; note < 2; ++note) {
        SCOPED_TRACE(note == 0 ? "first note" : "first note after the silence");
        ASSERT_NO_FATAL_FAILURE(PlayZAtTheSmallQuantum());
        EXPECT_TRUE(testing::WaitFor([&] { return capture->LastCycleFrames() == ownQuantum; }, 20s))
            << "the graph stays at " << capture->LastCycleFrames() << " frames";
    }
}

// With nothing else playing, the sink stops once the stream has left the
// graph after a silence, and the next note starts it again at the small
// quantum at once. A stream that stayed in the graph would keep the sink
// running at its own quantum, and the sink would play the first note a
// whole cycle of that quantum late.
TEST_F(PipeWireSynthTest, SinkStopsWhileSilentAndTheNextNoteStartsIt) {
    capture = std::make_unique<testing::PipeWireCapture>(
        server.kSinkName, testing::PipeWireCapture::Presence::kPassive);
    ASSERT_EQ(testing::OpenAndAwaitStart(*port, 0), 0);
    for (int note = 0; note < 2; ++note) {
        SCOPED_TRACE(note == 0 ? "first note" : "first note after the silence");
        ASSERT_NO_FATAL_FAILURE(PlayZAtTheSmallQuantum());
        // pw-dump takes a while: asked twice a second.
        EXPECT_TRUE(testing::WaitFor(
            [&] {
                std::this_thread::sleep_for(500ms);
                return server.SinkState() != "running";
            },
            30s))
            << "the sink still runs";
    }
}

// A socket that exists but where no server listens, as a crashed PipeWire
// leaves behind.
class DeadSocket {
public:
    explicit DeadSocket(const std::filesystem::path& path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // Binding creates the socket's file, but listen is never called, so the path exists while
        // connections to it are refused.
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot bind " + path.string());
    }
    ~DeadSocket() { close(fd_); }

private:
    std::filesystem::path path_;
    int fd_;
};

// The streams that play on the daemon.
std::size_t SinkInputs(const testing::PulseDaemon& pulse) {
    std::string inputs;
    testing::RunCommand({"pactl", "list", "short", "sink-inputs"}, pulse.Environment(), &inputs);
    return std::size_t(std::count(inputs.begin(), inputs.end(), '\n'));
}

// Without PipeWire (none at all, one that died and left its socket, or one
// without any sink to play on) the synthesizer plays through PulseAudio as
// before, and quietly.
TEST(NoPipeWireSynthTest, FallsBackToPulseAudio) {
    enum class PipeWire { kNone, kDeadSocket, kWithoutSinks };
    for (PipeWire pipewire : {PipeWire::kNone, PipeWire::kDeadSocket, PipeWire::kWithoutSinks}) {
        SCOPED_TRACE(int(pipewire));
        testing::TemporaryDirectory folder;
        testing::PulseDaemon pulse(folder.path());
        for (const auto& [name, value] : pulse.Environment())
            setenv(name.c_str(), value.c_str(), 1);
        std::optional<DeadSocket> dead;
        if (pipewire == PipeWire::kDeadSocket) dead.emplace(getenv("PIPEWIRE_REMOTE"));
        std::optional<testing::ScopedPipeWireServer> withoutSinks;
        if (pipewire == PipeWire::kWithoutSinks) {
            withoutSinks.emplace(testing::ScopedPipeWireServer::Stack::kServerOnly);
            for (const auto& [name, value] : withoutSinks->Environment())
                if (name.starts_with("PIPEWIRE_")) setenv(name.c_str(), value.c_str(), 1);
        }

        auto port = SynthPort();
        int opened = -1;
        EXPECT_EQ(testing::TerminalOutputOf([&] { opened = testing::OpenAndAwaitStart(*port, 0); }),
                  "");
        ASSERT_EQ(opened, 0);
        EXPECT_EQ(SinkInputs(pulse), 1u) << "nothing plays on PulseAudio";
        port->CloseDevice();
    }
}

// A PipeWire that takes connections and never answers (one that hangs as it
// starts) keeps the synthesizer's start waiting for its time-out. Opening,
// closing and reopening meanwhile return while the start still waits; the
// output of the open that is left plays, on PulseAudio, once the start gets
// past the hanging server, and none of the closed opens' outputs plays on.
// A port that goes while a start waits ends once that start has.
TEST(HangingPipeWireSynthTest, OpeningAndClosingDoNotWaitForTheServer) {
    testing::TemporaryDirectory folder;
    testing::PulseDaemon pulse(folder.path());
    for (const auto& [name, value] : pulse.Environment()) setenv(name.c_str(), value.c_str(), 1);
    setenv("JACK_DEFAULT_SERVER", "tastiro-no-such-server", 1);
    const std::filesystem::path socket = getenv("PIPEWIRE_REMOTE");
    auto hanging = std::make_unique<testing::ListeningSocket>(socket);

    auto port = SynthPort();
    ASSERT_EQ(port->OpenDevice(0), 0);
    EXPECT_TRUE(testing::WaitFor([&] { return hanging->HasWaitingClient(); }))
        << "the open returned once the start had given up";
    port->CloseDevice();
    ASSERT_EQ(port->OpenDevice(0), 0);
    port->CloseDevice();
    ASSERT_EQ(port->OpenDevice(0), 0);
    EXPECT_TRUE(hanging->HasWaitingClient()) << "closing or reopening waited for the start";

    hanging.reset();
    EXPECT_EQ(port->AwaitStart(), 0);
    EXPECT_TRUE(testing::WaitFor([&] { return SinkInputs(pulse) == 1; }))
        << SinkInputs(pulse) << " streams";

    hanging = std::make_unique<testing::ListeningSocket>(socket);
    port->CloseDevice();
    ASSERT_EQ(port->OpenDevice(0), 0);
    ASSERT_TRUE(testing::WaitFor([&] { return hanging->HasWaitingClient(); }));
    port.reset();
}

// Notes played while the output waits on a hanging server are not let out,
// stale and all at once, when it plays at last: neither a note released
// meanwhile nor one still held. The first note after it plays sounds.
TEST(HangingPipeWireSynthTest, NotesPlayedWhileTheOutputStartsAreNotLetOutLater) {
    testing::TemporaryDirectory folder;
    testing::PulseDaemon pulse(folder.path());
    for (const auto& [name, value] : pulse.Environment()) setenv(name.c_str(), value.c_str(), 1);
    setenv("JACK_DEFAULT_SERVER", "tastiro-no-such-server", 1);
    testing::PulseMonitorRecording recording(pulse.Environment(), folder.path() / "monitor.raw");
    auto hanging = std::make_unique<testing::ListeningSocket>(getenv("PIPEWIRE_REMOTE"));
    auto port = SynthPort();
    ASSERT_EQ(port->OpenDevice(0), 0);
    ASSERT_TRUE(testing::WaitFor([&] { return hanging->HasWaitingClient(); }));
    port->SendShortMessage(0x7F4090);  // E4, released meanwhile
    port->SendShortMessage(0x004080);
    port->SendShortMessage(0x7F4590);  // A4, held
    hanging.reset();
    ASSERT_EQ(port->AwaitStart(), 0);

    const auto recordFrom = [&](std::size_t from) {
        const std::size_t length = std::size_t(0.5 * testing::PulseMonitorRecording::kRate);
        EXPECT_TRUE(testing::WaitFor([&] { return recording.Samples().size() >= from + length; }));
        std::vector<float> samples = recording.Samples();
        from = std::min(from, samples.size());
        return std::vector<float>(samples.begin() + std::ptrdiff_t(from), samples.end());
    };
    EXPECT_LT(Rms(recordFrom(recording.Samples().size())), kSilence) << "a stale note sounds";
    const std::size_t pressedAt = recording.Samples().size();
    port->SendShortMessage(0x7F3C90);  // C4
    EXPECT_TRUE(FindOnset(recordFrom(pressedAt), 0.01f).has_value()) << "the output is silent";
}

}  // namespace
}  // namespace tastiro
