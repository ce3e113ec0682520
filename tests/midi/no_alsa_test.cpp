// This machine has no ALSA sequencer and no sound device: those paths fail
// cleanly and print nothing on the terminal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "builtin_synth_provider.h"
#include "device_choice.h"
#include "jack_midi_provider.h"
#include "midi_out_port.h"
#include "rtmidi_provider.h"
#include "system_devices.h"
#include "terminal_output.h"

namespace tastiro {
namespace {

using testing::TerminalOutputOf;

class NoSoundHardwareTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has a sequencer";
        // Neither a JACK server nor PipeWire or PulseAudio to fall back on.
        setenv("JACK_DEFAULT_SERVER", "tastiro-no-such-server", 1);
        setenv("PIPEWIRE_REMOTE", "/nonexistent/tastiro-no-pipewire", 1);
        setenv("PULSE_SERVER", "unix:/nonexistent/tastiro-no-pulse", 1);
    }
};

TEST_F(NoSoundHardwareTest, AlsaSequencerProviderListsAndOpensNothingQuietly) {
    std::string printed = TerminalOutputOf([] {
        RtMidiProvider alsa(RtMidi::LINUX_ALSA);
        EXPECT_FALSE(alsa.Available());
        EXPECT_TRUE(alsa.ListDevices().empty());
        EXPECT_EQ(alsa.Open(0), nullptr);
    });
    EXPECT_EQ(printed, "");
}

TEST_F(NoSoundHardwareTest, SystemListsOnlyTheBuiltinSynthQuietly) {
    std::string printed = TerminalOutputOf([] {
        MidiOutPort port(SystemDeviceProviders());
        EXPECT_EQ(port.DeviceCount(), 1);
        EXPECT_EQ(port.DeviceName(0), kBuiltinSynthName);
        EXPECT_NE(port.OpenDevice(1), 0);
        EXPECT_NE(port.OpenDevice(-1), 0);
    });
    EXPECT_EQ(printed, "");
}

// A stored port that is missing is awaited; without a sequencer the ALSA
// side cannot watch, and with no JACK server there is no news either: the
// wait tells of nothing and ends quietly.
TEST_F(NoSoundHardwareTest, AwaitingAMissingPortTellsNothingAndEndsQuietly) {
    std::string printed = TerminalOutputOf([] {
        MidiOutPort port(SystemDeviceProviders());
        std::atomic<int> news = 0;
        port.SetDevicesChangedHandler([&] { ++news; });
        PerformanceState state;
        state.DeviceIndex = 1;
        state.DeviceName = "USB MIDI:USB MIDI MIDI 1";
        EXPECT_NE(OpenChosenDevice(port, state), 0);
        EXPECT_EQ(port.AwaitedDevice(), state.DeviceName);
        // Long enough for the JACK side to look for its server again.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        port.CloseDevice();
        EXPECT_EQ(port.AwaitedDevice(), "");
        EXPECT_EQ(news, 0);
    });
    EXPECT_EQ(printed, "");
}

// The synthesizer's output starts after its open returned: the failure
// comes from the thread that starts it, is handed over as the program hands
// it to its window's thread, and shows there as a failed open's would.
TEST_F(NoSoundHardwareTest, BuiltinSynthWithoutAnyAudioOutputFailsToOpenQuietly) {
    std::string printed = TerminalOutputOf([] {
        MidiOutPort port(SystemDeviceProviders());
        int failures = 0;
        port.SetOpenFailedHandler([&] { ++failures; });
        std::mutex handedOver;
        std::condition_variable arrived;
        int handOvers = 0;
        port.SetStartFailedHandler([&] {
            std::lock_guard lock(handedOver);
            ++handOvers;
            arrived.notify_one();
        });
        for (int open = 1; open <= 2; ++open) {  // the second with the soundfont loaded
            SCOPED_TRACE(open);
            port.OpenDeviceOrWarn(0);
            {
                std::unique_lock lock(handedOver);
                ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30),
                                             [&] { return handOvers == open; }));
            }
            port.HandleFailedStart();
            EXPECT_EQ(failures, open);
        }
        ASSERT_EQ(port.OpenDevice(0), 0);
        EXPECT_NE(port.AwaitStart(), 0);
        EXPECT_EQ(failures, 2);
    });
    EXPECT_EQ(printed, "");
}

// Each provider sets up the libraries it uses itself, whichever comes first
// in a process (ctest runs each case in a process of its own).
struct LoneProvider {
    const char* name;
    std::function<std::unique_ptr<DeviceProvider>()> make;
    std::size_t listed;  // the devices it has without a server or sound card
};

void PrintTo(const LoneProvider& provider, std::ostream* out) {
    *out << provider.name;
}

class LoneProviderTest : public NoSoundHardwareTest,
                         public ::testing::WithParamInterface<LoneProvider> {};

TEST_P(LoneProviderTest, ListsAndFailsToOpenQuietly) {
    std::string printed = TerminalOutputOf([] {
        std::unique_ptr<DeviceProvider> provider = GetParam().make();
        EXPECT_EQ(provider->ListDevices().size(), GetParam().listed);
        // A device that starts after its open fails then.
        std::unique_ptr<OutputConnection> opened = provider->Open(0);
        EXPECT_TRUE(!opened || !opened->AwaitStart());
    });
    EXPECT_EQ(printed, "");
}

INSTANTIATE_TEST_SUITE_P(
    Providers, LoneProviderTest,
    ::testing::Values(
        LoneProvider{"JackMidi", [] { return std::make_unique<JackMidiProvider>(); }, 0},
        LoneProvider{"BuiltinSynth", [] { return std::make_unique<BuiltinSynthProvider>(); }, 1}),
    [](const ::testing::TestParamInfo<LoneProvider>& info) { return info.param.name; });

}  // namespace
}  // namespace tastiro
