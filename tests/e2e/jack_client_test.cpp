// The real program's JACK MIDI client across the run: it exists only while a
// JACK port plays or a dialog lists, keeps its name across reopens, and comes
// back by itself when its server is restarted.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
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

// Taps "x" until its note-on reaches the receiver or the time is up; the
// time from `since` to its arrival.
std::optional<Clock::duration> TapUntilHeard(ProgramUnderTest& program, Clock::time_point since,
                                             Clock::duration within) {
    auto heard = [&] {
        const Messages received = program.receiver().Bytes();
        return std::find(received.begin(), received.end(), NoteOn(57)) != received.end();
    };
    while (Clock::now() - since < within) {
        program.Tap("x");
        if (WaitFor(heard, 100ms)) return Clock::now() - since;
    }
    return std::nullopt;
}

// A sound server restarted under the program, as a control panel does to
// change the buffer size: the chosen port plays again by itself, on a new
// receiver client of the same name, with no message and no replayed note.
TEST(ProgramJackRestart, TheChosenPortPlaysAgainAfterEachOfThreeServerRestarts) {
    ProgramUnderTest program({.settings = kToReceiver});
    program.Start();
    program.Tap("x");
    ASSERT_EQ(Hex(program.WaitForMidi(3)), Hex(Tapped(0, 57)));
    // Held while the server dies: forgotten, neither replayed to the new
    // receiver nor released a second time at the end.
    program.KeyDown("z");
    ASSERT_EQ(program.WaitForMidi(5).back(), NoteOn(55));

    for (int restart = 1; restart <= 3; ++restart) {
        SCOPED_TRACE("restart " + std::to_string(restart));
        program.KillJack();
        std::this_thread::sleep_for(300ms);
        program.RestartJack();
        const auto back = Clock::now();
        std::optional<Clock::duration> heard = TapUntilHeard(program, back, 3s);
        ASSERT_TRUE(heard) << "nothing within 3 s after the server was back\n"
                           << program.Diagnosis();
        program.Settle();
        // Only whole taps of "x" arrive, however many went out while the
        // program came back, but for the first: a tap whose press went out
        // while the server was still away and whose release came after the
        // reconnect delivers only that release.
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

}  // namespace
}  // namespace tastiro::testing
