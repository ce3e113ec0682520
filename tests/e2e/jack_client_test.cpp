// The real program's JACK MIDI client across the run: it exists only while a
// JACK port plays or a dialog lists, keeps its name across reopens, and comes
// back by itself when its server or its receiver is restarted, or when a
// stored port that was missing appears.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dialog_steps.h"
#include "midi_bytes.h"
#include "pipewire_server.h"
#include "program_under_test.h"
#include "wait.h"

namespace tastiro::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Messages = std::vector<Bytes>;

constexpr char kToReceiver[] = "[Device]\nDevice=1\n";

// A client of the test's own on the program's server that looks at the
// program's clients.
class Observer {
public:
    explicit Observer(ProgramUnderTest& program)
        : client_(OpenJackClient(program.jack().name(), "tastiro-observer")) {}
    ~Observer() { jack_client_close(client_); }
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;

    bool ClientExists(const char* name) const {
        char* uuid = jack_get_uuid_for_client_name(client_, name);
        jack_free(uuid);
        return uuid != nullptr;
    }

    // The ports of every client whose name starts with "Tastiro".
    std::vector<std::string> OurPorts() const {
        std::vector<std::string> names;
        if (const char** ports = jack_get_ports(client_, "^Tastiro", nullptr, 0)) {
            for (const char** port = ports; *port; ++port) names.emplace_back(*port);
            jack_free(ports);
        }
        return names;
    }

private:
    jack_client_t* client_;
};

// Opens the settings dialog, which lists every device, and closes it with OK:
// the chosen device is opened once more.
void ReopenThroughTheSettingsDialog(ProgramUnderTest& program) {
    std::string dialog = OpenConfig(program);
    Click(program, dialog, kConfigOk);
    ASSERT_TRUE(program.WaitUntilGone(dialog));
    program.Settle();
}

void Quit(ProgramUnderTest& program) {
    program.process().Signal(SIGTERM);
    ASSERT_TRUE(ExitedNormally(program.WaitForExit())) << program.Output();
}

// With the built-in synthesizer on a desktop sound server, the program has
// no business on a JACK server that happens to run: no client at start, and
// none left over from the dialog's listing.
TEST(ProgramJackClient, NoneWhileTheSynthesizerPlaysOnPipeWire) {
    ScopedPipeWireServer sound;
    ProgramUnderTest program({.soundServer = sound.Environment()});
    program.Start();
    Observer observer(program);
    EXPECT_FALSE(observer.ClientExists("Tastiro")) << "at start";
    ASSERT_NO_FATAL_FAILURE(ReopenThroughTheSettingsDialog(program));
    EXPECT_FALSE(observer.ClientExists("Tastiro")) << "after the dialog";
    Quit(program);
}

// Every client that registers on the server while it lives, and each that
// leaves, in order; one of the test's own, active so that JACK tells it.
class Registrations {
public:
    explicit Registrations(ProgramUnderTest& program)
        : client_(OpenJackClient(program.jack().name(), "tastiro-registrations")) {
        jack_set_client_registration_callback(client_, &Registrations::Note, this);
        jack_activate(client_);
    }
    ~Registrations() { jack_client_close(client_); }
    Registrations(const Registrations&) = delete;
    Registrations& operator=(const Registrations&) = delete;

    // "+name" for a client that came, "-name" for one that left.
    std::vector<std::string> Seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    static void Note(const char* name, int registered, void* self) {
        auto* registrations = static_cast<Registrations*>(self);
        std::lock_guard lock(registrations->mutex_);
        registrations->seen_.push_back((registered ? "+" : "-") + std::string(name));
    }

    jack_client_t* client_;
    mutable std::mutex mutex_;
    std::vector<std::string> seen_;
};

struct SynthesizerChoice {
    const char* name;
    std::optional<std::string> settings;  // nothing: a first run
};

void PrintTo(const SynthesizerChoice& choice, std::ostream* out) {
    *out << choice.name;
}

class ProgramJackClientsAtStart : public ::testing::TestWithParam<SynthesizerChoice> {};

// A start with the built-in synthesizer as its output, chosen by a first
// run, by number or by name, opens one JACK client, the synthesizer's audio
// output: no MIDI client that lists the ports comes and goes before it.
TEST_P(ProgramJackClientsAtStart, AreTheSynthesizersAudioOutputAlone) {
    ProgramUnderTest program({.settings = GetParam().settings});
    Registrations registrations(program);
    program.Start();
    Observer observer(program);
    ASSERT_TRUE(WaitFor([&] {
        return observer.OurPorts() == std::vector<std::string>{"Tastiro:left", "Tastiro:right"};
    }));
    program.Settle();
    std::vector<std::string> ours;
    for (const std::string& seen : registrations.Seen())
        if (seen.find("Tastiro") != std::string::npos) ours.push_back(seen);
    EXPECT_EQ(ours, std::vector<std::string>{"+Tastiro"});
    Quit(program);
}

INSTANTIATE_TEST_SUITE_P(Choices, ProgramJackClientsAtStart,
                         ::testing::Values(SynthesizerChoice{"FirstRun", std::nullopt},
                                           SynthesizerChoice{"ByNumber", "[Device]\nDevice=0\n"},
                                           SynthesizerChoice{
                                               "ByName",
                                               "[Device]\nDevice=0\n[DeviceName]\nDeviceName="
                                               "内蔵シンセサイザー\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct JackOutput {
    const char* name;
    const char* settings;  // nullptr: a first run, the synthesizer on JACK
    std::vector<std::string> ports;
};

void PrintTo(const JackOutput& output, std::ostream* out) {
    *out << output.name;
}

class ProgramJackClientName : public ::testing::TestWithParam<JackOutput> {};

// Whichever of its JACK clients plays, it is the program's only one and is
// named "Tastiro", also after a dialog has listed the devices and reopened it.
TEST_P(ProgramJackClientName, StaysTastiroAcrossADialog) {
    const JackOutput& output = GetParam();
    ProgramUnderTest program(
        {.settings = output.settings ? std::optional<std::string>(output.settings) : std::nullopt});
    program.Start();
    Observer observer(program);
    EXPECT_TRUE(WaitFor([&] { return observer.OurPorts() == output.ports; }))
        << "at start: " << ::testing::PrintToString(observer.OurPorts());
    ASSERT_NO_FATAL_FAILURE(ReopenThroughTheSettingsDialog(program));
    EXPECT_TRUE(WaitFor([&] { return observer.OurPorts() == output.ports; }))
        << "after the dialog: " << ::testing::PrintToString(observer.OurPorts());
    EXPECT_FALSE(observer.ClientExists("Tastiro-01"));
    Quit(program);
}

INSTANTIATE_TEST_SUITE_P(Outputs, ProgramJackClientName,
                         ::testing::Values(JackOutput{"SynthesizerOnJackAudio",
                                                      nullptr,
                                                      {"Tastiro:left", "Tastiro:right"}},
                                           JackOutput{
                                               "JackMidiPort", kToReceiver, {"Tastiro:midi_out"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Taps "x" until its note-on reaches receiver `index` or the time is up;
// the time from `since` to its arrival.
std::optional<Clock::duration> TapUntilHeard(ProgramUnderTest& program, Clock::time_point since,
                                             Clock::duration within, int index = 0) {
    auto heard = [&] {
        const Messages received = program.receiver(index).Bytes();
        return std::find(received.begin(), received.end(), NoteOn(57)) != received.end();
    };
    while (Clock::now() - since < within) {
        program.Tap("x");
        if (WaitFor(heard, 100ms)) return Clock::now() - since;
    }
    return std::nullopt;
}

// Only whole taps of "x" reach receiver 0 after it came back, however many
// went out while the program reconnected, but for the first: a tap whose
// press went out while the port was still away and whose release came after
// the reconnect delivers only that release.
void ExpectWholeTapsOfX(ProgramUnderTest& program) {
    Messages received = program.receiver().Bytes();
    const auto firstWhole = std::find(received.begin(), received.end(), ProgramChange(0));
    EXPECT_LE(firstWhole - received.begin(), 1) << Hex(received);
    if (firstWhole != received.begin()) {
        EXPECT_EQ(Hex({received.front()}), Hex({NoteOff(57)})) << Hex(received);
    }
    received.erase(received.begin(), firstWhole);
    ASSERT_FALSE(received.empty());
    ASSERT_EQ(received.size() % 3, 0u) << Hex(received);
    for (std::size_t i = 0; i < received.size(); i += 3)
        EXPECT_EQ(Hex({received.begin() + i, received.begin() + i + 3}), Hex(Tapped(0, 57)));
}

// What restarts under the program while it plays on a JACK port.
struct Restart {
    const char* name;
    std::function<void(ProgramUnderTest&)> restart;
    // How long after the restart the port must play again.
    Clock::duration within;
};

void PrintTo(const Restart& restart, std::ostream* out) {
    *out << restart.name;
}

class ProgramJackRestart : public ::testing::TestWithParam<Restart> {};

// The chosen port plays again by itself after each of three restarts, with
// no message and no replayed note.
TEST_P(ProgramJackRestart, TheChosenPortPlaysAgainAfterEachOfThreeRestarts) {
    ProgramUnderTest program({.settings = kToReceiver});
    program.Start();
    program.Tap("x");
    ASSERT_EQ(Hex(program.WaitForMidi(3)), Hex(Tapped(0, 57)));
    // Held while the port goes: forgotten, neither replayed to the new
    // receiver nor released a second time at the end.
    program.KeyDown("z");
    ASSERT_EQ(program.WaitForMidi(5).back(), NoteOn(55));

    for (int restart = 1; restart <= 3; ++restart) {
        SCOPED_TRACE("restart " + std::to_string(restart));
        GetParam().restart(program);
        const std::optional<Clock::duration> heard =
            TapUntilHeard(program, Clock::now(), GetParam().within);
        ASSERT_TRUE(heard) << "nothing reached the receiver after its return\n"
                           << program.Diagnosis();
        // For the figures: how soon it played again, in steps of a tap.
        RecordProperty("heard_after_restart_" + std::to_string(restart) + "_ms",
                       int(std::chrono::duration_cast<std::chrono::milliseconds>(*heard).count()));
        program.Settle();
        ExpectWholeTapsOfX(program);
        EXPECT_TRUE(program.VisibleWindows("Tastiro").empty()) << "no message box";
    }
    program.receiver().Clear();
    Quit(program);
    program.KeyUp("z");
    // The end releases the key still down with its own note-off; the
    // port's release of what it held as sounding would be a second one.
    EXPECT_EQ(Hex(program.receiver().Bytes()), Hex({NoteOff(55)}));
    const std::string settings = program.ReadSettings();
    EXPECT_NE(settings.find("Device=1\n"), std::string::npos) << settings;
    EXPECT_NE(settings.find("receiver-1:midi_in"), std::string::npos) << settings;
}

INSTANTIATE_TEST_SUITE_P(Restarts, ProgramJackRestart,
                         ::testing::Values(
                             // The server, as a control panel restarts it to change the buffer
                             // size: the receiver comes back as a new client of the same name.
                             Restart{"Server",
                                     [](ProgramUnderTest& program) {
                                         program.KillJack();
                                         std::this_thread::sleep_for(300ms);
                                         program.RestartJack();
                                     },
                                     3s},
                             // The chosen synthesizer alone, restarted by its user while the
                             // server runs on: its port comes back under the same name.
                             Restart{"ReceiverUnderARunningServer",
                                     [](ProgramUnderTest& program) { program.RestartReceiver(); },
                                     10s}),
                         [](const auto& info) { return std::string(info.param.name); });

// The stored port is missing at start: a port registered before it now has
// its number.
struct MissingPort {
    const char* name;
    bool appears;            // a port of the stored name registers later
    const char* deviceLine;  // what the file then stores as the number
};

void PrintTo(const MissingPort& port, std::ostream* out) {
    *out << port.name;
}

class ProgramMissingPort : public ::testing::TestWithParam<MissingPort> {};

// The program says it cannot open the device and stays silent rather than
// play into the port that now has the number; the choice is kept, and the
// port plays by itself once it appears.
TEST_P(ProgramMissingPort, ShowsTheFailureStaysSilentAndOpensThePortWhenItAppears) {
    ProgramUnderTest program(
        {.settings = "[Device]\nDevice=1\n[DeviceName]\nDeviceName=synth-to-come:midi_in\n"});
    program.Start(false);
    if (std::optional<std::string> box = program.WaitForDialog("Tastiro")) {
        program.Focus(*box);
        program.Tap("Return");
        ASSERT_TRUE(program.WaitUntilGone(*box));
    } else {
        ADD_FAILURE() << "no failure message";
    }
    program.Focus(program.WaitForMainWindow());
    program.Tap("x");
    program.Settle();
    EXPECT_EQ(Hex(program.receiver().Bytes()), "") << "played into the port at the number";

    if (GetParam().appears) {
        program.AddReceiver("synth-to-come");
        const std::optional<Clock::duration> heard = TapUntilHeard(program, Clock::now(), 10s, 1);
        ASSERT_TRUE(heard) << "the port that appeared never heard a note\n" << program.Diagnosis();
        RecordProperty("heard_after_ms",
                       int(std::chrono::duration_cast<std::chrono::milliseconds>(*heard).count()));
        EXPECT_TRUE(program.VisibleWindows("Tastiro").empty()) << "no message box";
    }
    Quit(program);
    EXPECT_EQ(Hex(program.receiver().Bytes()), "");
    const std::string settings = program.ReadSettings();
    EXPECT_NE(settings.find(GetParam().deviceLine), std::string::npos) << settings;
    EXPECT_NE(settings.find("[DeviceName]\nDeviceName=synth-to-come:midi_in\n"), std::string::npos)
        << settings;
}

INSTANTIATE_TEST_SUITE_P(Starts, ProgramMissingPort,
                         ::testing::Values(MissingPort{"NeverAppears", false, "Device=1\n"},
                                           // The synthesizer, receiver-1, then the new port.
                                           MissingPort{"AppearsLater", true, "Device=2\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tastiro::testing
