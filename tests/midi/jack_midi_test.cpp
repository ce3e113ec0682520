// The port against a real JACK server (dummy driver) and a real JACK MIDI
// receiver.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>

#include "jack_midi_provider.h"
#include "jack_midi_receiver.h"
#include "jack_server.h"
#include "midi_out_port.h"
#include "performer.h"
#include "recording_devices.h"
#include "rtmidi_provider.h"
#include "system_devices.h"
#include "wait.h"

namespace tastiro {
namespace {

using testing::JackMidiReceiver;
using testing::ScopedJackServer;
using Bytes = std::vector<std::vector<uint8_t>>;

constexpr auto kArrival = std::chrono::seconds(5);
constexpr int kKeyZ = 90;  // plays base note 55

int64_t MonotonicMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

class JackMidiTest : public ::testing::Test {
protected:
    JackMidiTest() {
        receiver.emplace(server.name());
        setenv("JACK_DEFAULT_SERVER", server.name().c_str(), 1);
    }

    // The receiver's device number in the system's listing.
    int16_t ReceiverDevice(MidiOutPort& port) {
        for (int16_t n = 0; n < port.DeviceCount(); ++n)
            if (port.DeviceName(n) == receiver->PortName()) return n;
        return -1;
    }

    ScopedJackServer server{true};  // synchronous: every message is delivered, however late
    // In the test's own process: a test that kills the server closes it at
    // once, before the port's client may open again (which would free it).
    std::optional<JackMidiReceiver> receiver;
};

TEST_F(JackMidiTest, ListsTheReceiverAfterTheBuiltinSynth) {
    MidiOutPort port(SystemDeviceProviders());
    EXPECT_EQ(port.DeviceName(0), "内蔵シンセサイザー");
    EXPECT_GE(ReceiverDevice(port), 1);
}

// Patchbays show one client of the program, under its own name, whose
// output is connected to the chosen port while it is open (the connection is
// made just after the open returns).
TEST_F(JackMidiTest, ListingAndSendingShareOneClientNamedTastiro) {
    jack_client_t* observer = testing::OpenJackClient(server.name(), "tastiro-observer");
    auto ourPorts = [&] {
        std::vector<std::string> names;
        if (const char** ports = jack_get_ports(observer, "^Tastiro", nullptr, 0)) {
            for (const char** port = ports; *port; ++port) names.emplace_back(*port);
            jack_free(ports);
        }
        return names;
    };
    MidiOutPort port(SystemDeviceProviders());
    const int16_t device = ReceiverDevice(port);
    ASSERT_EQ(port.OpenDevice(device), 0);
    EXPECT_EQ(ourPorts(), std::vector<std::string>{"Tastiro:midi_out"});
    jack_port_t* output = jack_port_by_name(observer, "Tastiro:midi_out");
    ASSERT_NE(output, nullptr);
    EXPECT_TRUE(testing::WaitFor([&] { return jack_port_connected(output) > 0; }));
    const char** connected = jack_port_get_all_connections(observer, output);
    ASSERT_NE(connected, nullptr);
    EXPECT_EQ(connected[0], receiver->PortName());
    EXPECT_EQ(connected[1], nullptr);
    jack_free(connected);
    port.CloseDevice();
    EXPECT_TRUE(ourPorts().empty());
    jack_client_close(observer);
}

// With another family's device chosen (an ALSA port; here a recording
// stand-in), the program has no JACK client: none while the choice opens at
// start, and none left over once a dialog's listing has reached JACK.
TEST_F(JackMidiTest, NoClientWhileAnotherFamilysDeviceIsOpen) {
    jack_client_t* observer = testing::OpenJackClient(server.name(), "tastiro-observer");
    auto ourClientExists = [&] {
        char* uuid = jack_get_uuid_for_client_name(observer, kMidiClientName);
        jack_free(uuid);
        return uuid != nullptr;
    };
    testing::MidiLog log;
    std::vector<std::unique_ptr<DeviceProvider>> providers;
    for (const char* name : {"synth", "alsa"})
        providers.push_back(
            std::make_unique<testing::RecordingProvider>(log, std::vector<std::string>{name}));
    providers.push_back(std::make_unique<JackMidiProvider>());
    MidiOutPort port(std::move(providers));

    ASSERT_EQ(port.OpenDevice(1), 0);
    EXPECT_FALSE(testing::WaitFor(ourClientExists, std::chrono::milliseconds(300)))
        << "at the open";
    EXPECT_EQ(port.DeviceName(2), receiver->PortName());
    EXPECT_TRUE(ourClientExists()) << "the listing reached JACK";
    for (int16_t device : {1, 0}) {
        ASSERT_EQ(port.DeviceCount(), 3);
        ASSERT_EQ(port.OpenDevice(device), 0);
        EXPECT_FALSE(ourClientExists()) << "after the listing, device " << device;
    }
    jack_client_close(observer);
}

TEST_F(JackMidiTest, KeyPressAndReleaseArriveAsTheirExactBytesInOrder) {
    MidiOutPort port(SystemDeviceProviders());
    int16_t device = ReceiverDevice(port);
    ASSERT_GE(device, 0);
    ASSERT_EQ(port.OpenDevice(device), 0);

    PerformanceState state;
    state.Velocity = 127;
    state.Instrument = 5;
    testing::RecordingView view;
    Performer performer(state, port, view);
    int64_t pressed = MonotonicMicros();
    performer.KeyDown(kKeyZ);
    performer.KeyUp(kKeyZ);

    ASSERT_TRUE(receiver->WaitForMessages(3, kArrival));
    int64_t received = MonotonicMicros();
    EXPECT_EQ(receiver->Bytes(), (Bytes{{0xC0, 5}, {0x90, 55, 127}, {0x80, 55, 0}}));
    // Arrival times are on the monotonic clock, between the press and now.
    // JACK stamps an event by its place in the cycle that delivered it, which
    // may have begun before the press, and estimates cycle times with a
    // filtered clock that a busy machine throws off by a few periods; a wrong
    // clock or unit is off by far more. Latency is measured in the benchmarks.
    constexpr int64_t kSlackMicros = 50'000;
    for (const auto& message : receiver->Messages()) {
        EXPECT_GE(message.arrivalMicros, pressed - kSlackMicros);
        EXPECT_LE(message.arrivalMicros, received + kSlackMicros);
    }
}

TEST_F(JackMidiTest, ClosingReleasesAHeldNoteAtTheReceiver) {
    MidiOutPort port(SystemDeviceProviders());
    ASSERT_EQ(port.OpenDevice(ReceiverDevice(port)), 0);
    port.SendShortMessage(*PackShortMessage(status::DrumNoteOn, 36, 100));
    port.CloseDevice();
    ASSERT_TRUE(receiver->WaitForMessages(2, kArrival));
    EXPECT_EQ(receiver->Bytes(), (Bytes{{0x99, 36, 100}, {0x99, 36, 0}}));
}

// As before an end that gives the port no time to close: the releases are
// at the receiver once the flush returns, and the port still plays.
TEST_F(JackMidiTest, ReleasesHaveArrivedWhenTheFlushReturns) {
    MidiOutPort port(SystemDeviceProviders());
    ASSERT_EQ(port.OpenDevice(ReceiverDevice(port)), 0);
    port.SendShortMessage(*PackShortMessage(status::NoteOn, 60, 100));
    port.ReleaseHeldNotes();
    port.Flush();
    EXPECT_EQ(receiver->Bytes(), (Bytes{{0x90, 60, 100}, {0x80, 60, 0}}));
    port.SendShortMessage(*PackShortMessage(status::NoteOn, 62, 100));
    EXPECT_TRUE(receiver->WaitForMessages(3, kArrival)) << "the port no longer plays";
}

TEST_F(JackMidiTest, NotesSentRightAfterEachOpeningArrive) {
    // The dialogs reopen the port and may play at once: nothing sent after
    // an opening may go out before JACK has taken the connection.
    MidiOutPort port(SystemDeviceProviders());
    const int16_t device = ReceiverDevice(port);
    constexpr int kOpenings = 40;
    Bytes expected;
    for (int note = 0; note < kOpenings; ++note) {
        ASSERT_EQ(port.OpenDevice(device), 0);
        port.SendShortMessage(*PackShortMessage(status::NoteOn, note, 100));
        port.SendShortMessage(*PackShortMessage(status::NoteOff, note));
        port.CloseDevice();
        expected.push_back({0x90, uint8_t(note), 100});
        expected.push_back({0x80, uint8_t(note), 0});
    }
    receiver->WaitForMessages(expected.size(), kArrival);
    EXPECT_EQ(receiver->Bytes(), expected);
}

TEST_F(JackMidiTest, OpeningAPortThatVanishedFails) {
    JackMidiProvider provider;
    auto other = std::make_unique<JackMidiReceiver>(server.name(), "tastiro-vanishing");
    std::vector<std::string> names = provider.ListDevices();
    auto it = std::find(names.begin(), names.end(), other->PortName());
    ASSERT_NE(it, names.end());
    other.reset();
    EXPECT_EQ(provider.Open(it - names.begin()), nullptr);
    EXPECT_EQ(provider.Open(names.size()), nullptr);
}

// An open that fails after its client was created (here the server has no
// room for another port) returns at once: there is nothing to flush.
TEST_F(JackMidiTest, AnOpenFailingAfterTheClientExistsReturnsAtOnce) {
    MidiOutPort port(SystemDeviceProviders());
    const int16_t device = ReceiverDevice(port);
    ASSERT_GE(device, 0);
    jack_client_t* filler = testing::OpenJackClient(server.name(), "tastiro-port-filler");
    constexpr int kEnoughPorts = 100000;  // far beyond any server's table
    int ports = 0;
    while (ports < kEnoughPorts &&
           jack_port_register(filler, ("filler-" + std::to_string(ports)).c_str(),
                              JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0))
        ++ports;
    ASSERT_LT(ports, kEnoughPorts);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(port.OpenDevice(device), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    // Waiting out the flush timeout would take 500 ms.
    EXPECT_LT(took, std::chrono::milliseconds(250));

    jack_client_close(filler);
    EXPECT_EQ(port.OpenDevice(device), 0) << "with room again the device opens";
}

TEST_F(JackMidiTest, ServerKilledWhileOpenDropsLaterSendsAndStillCloses) {
    MidiOutPort port(SystemDeviceProviders());
    ASSERT_EQ(port.OpenDevice(ReceiverDevice(port)), 0);
    port.SendShortMessage(*PackShortMessage(status::NoteOn, 60, 100));
    ASSERT_TRUE(receiver->WaitForMessages(1, kArrival));

    const std::string receiverPort = receiver->PortName();
    server.Kill();
    // Closed before the port's client tries the server again.
    const Bytes received = receiver->Bytes();
    receiver.reset();
    // Far more messages than any buffer holds: none may block.
    for (int i = 0; i < 20000; ++i)
        port.SendShortMessage(*PackShortMessage(status::NoteOn, i % 128, 100));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int i = 0; i < 20000; ++i)
        port.SendShortMessage(*PackShortMessage(status::NoteOff, i % 128));
    port.CloseDevice();
    EXPECT_EQ(received, (Bytes{{0x90, 60, 100}}));

    // With the server gone its ports are gone too; the built-in synth stays.
    EXPECT_EQ(port.DeviceName(0), "内蔵シンセサイザー");
    for (int16_t n = 0; n < port.DeviceCount(); ++n) EXPECT_NE(port.DeviceName(n), receiverPort);

    // An output still open would come back with the server and its
    // destination, within a few of its retries; a closed one stays away.
    server.Restart();
    receiver.emplace(server.name());
    jack_client_t* observer = testing::OpenJackClient(server.name(), "tastiro-observer");
    auto ourClientExists = [&] {
        char* uuid = jack_get_uuid_for_client_name(observer, kMidiClientName);
        jack_free(uuid);
        return uuid != nullptr;
    };
    EXPECT_FALSE(testing::WaitFor(ourClientExists, std::chrono::seconds(2)));
    jack_client_close(observer);
}

// While a device is awaited the provider tells of JACK's news of ports: once
// as the watch begins, then at a port's registration and at its renaming,
// each of which may bring the awaited name.
TEST_F(JackMidiTest, AWatchTellsOfPortsRegisteredAndRenamed) {
    jack_client_t* other = testing::OpenJackClient(server.name(), "tastiro-other");
    ASSERT_EQ(jack_activate(other), 0);
    jack_port_t* otherPort = nullptr;
    struct Change {
        const char* what;
        std::function<void()> make;
    };
    const Change changes[] = {
        {"registered",
         [&] {
             otherPort =
                 jack_port_register(other, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
         }},
        {"renamed", [&] { jack_port_rename(other, otherPort, "midi_in"); }},
    };
    std::atomic<int> news = 0;
    JackMidiProvider jack;
    jack.WatchDevices([&] { ++news; });
    ASSERT_TRUE(testing::WaitFor([&] { return news >= 1; })) << "none as the watch began";
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        const int before = news;
        change.make();
        EXPECT_TRUE(testing::WaitFor([&] { return news > before; }));
    }
    EXPECT_EQ(jack.ListDevices().back(), "tastiro-other:midi_in");
    jack.StopWatching();
    const int after = news;
    jack_port_unregister(other, otherPort);
    receiver.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(news, after) << "news after the watch ended";
    jack_client_close(other);
}

}  // namespace
}  // namespace tastiro
