#include "midi_out_port.h"

#include <gtest/gtest.h>

#include "device_choice.h"
#include "recording_devices.h"

namespace tastiro {
namespace {

using testing::MidiLog;
using testing::RecordingProvider;
using Bytes = std::vector<std::vector<uint8_t>>;

// Two providers, so numbering runs across them: 0 "synth", 1 "alsa a",
// 2 "alsa b" (fails to open), 3 "jack x".
class MidiOutPortTest : public ::testing::Test {
protected:
    MidiOutPortTest() : port(MakeProviders(log, &jack, &first)) {
        port.SetOpenFailedHandler([this] { ++warnings; });
    }
    static std::vector<std::unique_ptr<DeviceProvider>> MakeProviders(
        MidiLog& log, RecordingProvider** jack = nullptr, RecordingProvider** first = nullptr) {
        std::vector<std::unique_ptr<DeviceProvider>> providers;
        auto firstProvider = std::make_unique<RecordingProvider>(
            log, std::vector<std::string>{"synth", "alsa a", "alsa b"},
            std::vector<std::string>{"alsa b"});
        if (first) *first = firstProvider.get();
        providers.push_back(std::move(firstProvider));
        auto jackProvider =
            std::make_unique<RecordingProvider>(log, std::vector<std::string>{"jack x"});
        if (jack) *jack = jackProvider.get();
        providers.push_back(std::move(jackProvider));
        return providers;
    }
    void Send(uint8_t status, int data1, int data2 = 0) {
        port.SendShortMessage(*PackShortMessage(status, data1, data2));
    }

    MidiLog log;
    RecordingProvider* jack = nullptr;   // the provider of "jack x"
    RecordingProvider* first = nullptr;  // the provider of the others
    MidiOutPort port;
    int warnings = 0;
};

TEST_F(MidiOutPortTest, NumbersDevicesAcrossProvidersInOrder) {
    ASSERT_EQ(port.DeviceCount(), 4);
    EXPECT_EQ(port.DeviceName(0), "synth");
    EXPECT_EQ(port.DeviceName(2), "alsa b");
    EXPECT_EQ(port.DeviceName(3), "jack x");
    EXPECT_EQ(port.DeviceName(4), "");
    EXPECT_EQ(port.DeviceName(-1), "");
}

// A device that appears while the settings dialog shows its list must not
// shift the numbers the list stands for.
TEST(MidiOutPortListing, NumbersReferToTheLastListing) {
    MidiLog log;
    auto provider = std::make_unique<RecordingProvider>(log, std::vector<std::string>{"a", "b"});
    RecordingProvider& devices = *provider;
    std::vector<std::unique_ptr<DeviceProvider>> providers;
    providers.push_back(std::move(provider));
    MidiOutPort port(std::move(providers));

    ASSERT_EQ(port.DeviceCount(), 2);
    devices.names.insert(devices.names.begin(), "new");
    EXPECT_EQ(port.DeviceName(1), "b");
    EXPECT_EQ(port.DeviceCount(), 3);
    EXPECT_EQ(port.DeviceName(0), "new");
    EXPECT_EQ(port.OpenDevice(2), 0);
    EXPECT_EQ(log.events, (std::vector<std::string>{"open b"}));
}

// Opening or naming a device asks the providers only as far as its number:
// opening the built-in synthesizer at start asks no MIDI system. The numbers
// are those of a full listing all the same.
TEST(MidiOutPortListing, ProvidersAreAskedOnlyAsFarAsANumberNeeds) {
    MidiLog log;
    std::vector<std::unique_ptr<DeviceProvider>> providers;
    providers.push_back(
        std::make_unique<RecordingProvider>(log, std::vector<std::string>{"synth"}));
    providers.push_back(
        std::make_unique<RecordingProvider>(log, std::vector<std::string>{"a", "b"}));
    providers.push_back(std::make_unique<RecordingProvider>(log, std::vector<std::string>{"x"}));
    std::vector<RecordingProvider*> listed;
    for (auto& p : providers) listed.push_back(static_cast<RecordingProvider*>(p.get()));
    auto listings = [&] {
        return std::vector<int>{listed[0]->listings, listed[1]->listings, listed[2]->listings};
    };
    MidiOutPort port(std::move(providers));

    EXPECT_EQ(port.OpenDevice(0), 0);
    EXPECT_EQ(listings(), (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(port.DeviceName(2), "b");
    EXPECT_EQ(listings(), (std::vector<int>{1, 1, 0}));
    EXPECT_EQ(port.OpenDevice(3), 0);
    EXPECT_EQ(port.OpenDevice(4), 1);
    EXPECT_EQ(listings(), (std::vector<int>{1, 1, 1}));
    EXPECT_EQ(port.DeviceCount(), 4);
    EXPECT_EQ(listings(), (std::vector<int>{2, 2, 2}));
    EXPECT_EQ(log.events,
              (std::vector<std::string>{"open synth", "close synth", "open x", "close x"}));
}

// A provider's listing is done with as soon as another provider's device
// opens (a JACK client kept from a dialog's listing goes then), and before
// any open that finds no device; opening its own device keeps it.
TEST(MidiOutPortListing, OpeningAnotherProvidersDeviceReleasesTheListing) {
    MidiLog log;
    std::vector<std::unique_ptr<DeviceProvider>> providers;
    for (const char* name : {"synth", "alsa", "jack"})
        providers.push_back(
            std::make_unique<RecordingProvider>(log, std::vector<std::string>{name}));
    std::vector<RecordingProvider*> listed;
    for (auto& p : providers) listed.push_back(static_cast<RecordingProvider*>(p.get()));
    auto releases = [&] {
        return std::vector<int>{listed[0]->releases, listed[1]->releases, listed[2]->releases};
    };
    MidiOutPort port(std::move(providers));

    struct Case {
        int16_t device;
        std::vector<int> releases;  // in total after the open
    };
    const Case cases[] = {
        {2, {1, 1, 0}}, {2, {2, 2, 0}}, {0, {2, 3, 1}}, {7, {3, 4, 2}},  // no such device
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        ASSERT_EQ(port.DeviceCount(), 3);
        port.OpenDevice(c.device);
        EXPECT_EQ(releases(), c.releases);
    }
}

TEST_F(MidiOutPortTest, OpenResultForEachDeviceNumber) {
    struct Case {
        int16_t device;
        bool opens;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {0, true, {"open synth"}},
        {3, true, {"open jack x"}},
        {2, false, {"open-failed alsa b"}},
        {4, false, {}},
        {-1, false, {}},
        {INT16_MIN, false, {}},
        {INT16_MAX, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        log.Clear();
        EXPECT_EQ(port.OpenDevice(c.device) == 0, c.opens);
        EXPECT_EQ(log.openConnections, c.opens ? 1 : 0);
        EXPECT_EQ(log.events, c.events);
        port.CloseDevice();
    }
}

TEST_F(MidiOutPortTest, OpenCloseAndReopenEachReleaseTheDevice) {
    EXPECT_EQ(port.OpenDevice(0), 0);
    EXPECT_EQ(port.OpenDevice(3), 0);  // an open closes the device in use first
    port.CloseDevice();
    port.CloseDevice();  // closing a closed port does nothing
    EXPECT_EQ(port.OpenDevice(3), 0);
    EXPECT_NE(port.OpenDevice(2), 0);  // a failed open leaves the port closed
    EXPECT_EQ(log.openConnections, 0);
    EXPECT_EQ(log.events,
              (std::vector<std::string>{"open synth", "close synth", "open jack x", "close jack x",
                                        "open jack x", "close jack x", "open-failed alsa b"}));
}

TEST_F(MidiOutPortTest, ClosingAtDestructionReleasesTheDevice) {
    {
        MidiOutPort scoped(MakeProviders(log));
        scoped.OpenDevice(1);
    }
    EXPECT_EQ(log.events, (std::vector<std::string>{"open alsa a", "close alsa a"}));
}

TEST_F(MidiOutPortTest, FailureHandlerRunsOnlyForFailedOpenDeviceOrWarn) {
    struct Case {
        int16_t device;
        bool warn;  // OpenDeviceOrWarn rather than OpenDevice
        int warnings;
    };
    const Case cases[] = {
        {0, true, 0},  {2, true, 1},  {9, true, 1},  {-1, true, 1},
        {0, false, 0}, {2, false, 0}, {9, false, 0}, {-1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.device << (c.warn ? " warn" : " quiet"));
        warnings = 0;
        if (c.warn)
            port.OpenDeviceOrWarn(c.device);
        else
            port.OpenDevice(c.device);
        EXPECT_EQ(warnings, c.warnings);
    }
}

TEST_F(MidiOutPortTest, AfterCloseForGoodNoDeviceOpensAndNoFailureIsReported) {
    port.OpenDevice(0);
    Send(status::NoteOn, 60, 100);
    port.CloseForGood();
    EXPECT_EQ(log.Bytes(), (Bytes{{0x90, 60, 100}, {0x80, 60, 0}}));
    EXPECT_NE(port.OpenDevice(3), 0);
    port.OpenDeviceOrWarn(0);
    port.OpenDeviceOrWarn(2);
    EXPECT_EQ(log.openConnections, 0);
    EXPECT_EQ(warnings, 0);
    EXPECT_EQ(log.events, (std::vector<std::string>{"open synth", "close synth"}));
}

TEST_F(MidiOutPortTest, FailedOpenDeviceOrWarnWithoutHandlerIsHarmless) {
    MidiOutPort bare(MakeProviders(log));
    bare.OpenDeviceOrWarn(2);
    EXPECT_EQ(log.openConnections, 0);
}

// A device that opens at once and fails to start later: the failure comes
// on another thread, which only hands it over; on the port's own thread it
// closes the device and is shown as that open's failure would have been.
// What the port did meanwhile decides: a device closed or opened since
// keeps the failure to itself.
class LateStartTest : public MidiOutPortTest {
protected:
    LateStartTest() {
        first->startingLate = {"synth"};
        port.SetStartFailedHandler([this] { ++handOvers; });
    }

    int handOvers = 0;
};

TEST_F(LateStartTest, AFailedStartClosesTheDeviceAndWarnsAsItsOpenAsked) {
    struct Case {
        const char* name;
        std::function<void(MidiOutPort&)> open;
        std::function<void(MidiOutPort&)> meanwhile;  // before the hand-over arrives
        int warnings;
        int openAfter;
    };
    const auto warned = [](MidiOutPort& port) { port.OpenDeviceOrWarn(0); };
    const auto nothing = [](MidiOutPort&) {};
    const Case cases[] = {
        {"warned open", warned, nothing, 1, 0},
        {"quiet open", [](MidiOutPort& port) { port.OpenDevice(0); }, nothing, 0, 0},
        {"stored choice",
         [](MidiOutPort& port) {
             PerformanceState state;
             state.DeviceName = "synth";
             OpenChosenDeviceOrWarn(port, state);
         },
         nothing, 1, 0},
        {"closed since", warned, [](MidiOutPort& port) { port.CloseDevice(); }, 0, 0},
        {"another device since", warned, [](MidiOutPort& port) { port.OpenDevice(1); }, 0, 1},
        {"reopened, starting again", warned, warned, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MidiOutPort& port = this->port;
        warnings = handOvers = 0;
        c.open(port);
        first->EndStart(false);
        EXPECT_EQ(handOvers, 1);
        EXPECT_EQ(log.openConnections, 1) << "closed on the failing thread";
        EXPECT_EQ(warnings, 0) << "shown on the failing thread";
        c.meanwhile(port);
        port.HandleFailedStart();
        EXPECT_EQ(warnings, c.warnings);
        EXPECT_EQ(log.openConnections, c.openAfter);
        port.CloseDevice();
    }
}

// The settings dialog's OK closes and reopens, quietly, the device its list
// shows, which its selection opened with a warning: when that start has not
// ended by then, the reopened device owes its failure.
TEST_F(LateStartTest, AQuietReopenBeforeTheStartEndedOwesItsFailure) {
    struct Case {
        const char* name;
        bool warned;   // the first open was OpenDeviceOrWarn
        bool played;   // its start ended, playing, before the reopen
        bool between;  // another device opened in between
        int warnings;
    };
    const Case cases[] = {
        {"start under way", true, false, false, 1},
        {"start ended", true, true, false, 0},
        {"another device in between", true, false, true, 0},
        {"quiet first open", false, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        warnings = 0;
        if (c.warned)
            port.OpenDeviceOrWarn(0);
        else
            port.OpenDevice(0);
        if (c.played) first->EndStart(true);
        port.CloseDevice();
        if (c.between) port.OpenDevice(1);
        ASSERT_EQ(port.OpenDevice(0), 0);
        first->EndStart(false);
        port.HandleFailedStart();
        EXPECT_EQ(warnings, c.warnings);
        EXPECT_EQ(log.openConnections, 0);
    }
}

TEST_F(LateStartTest, AStartEndingAfterTheCloseTellsNothing) {
    port.OpenDeviceOrWarn(0);
    port.CloseDevice();
    first->EndStart(false);
    EXPECT_EQ(handOvers, 0);
    EXPECT_EQ(warnings, 0);
}

// The wait for the start gives what a synchronous open would have: a failed
// start closes the device without a word, a device that plays stays open.
TEST_F(LateStartTest, AwaitingTheStartGivesWhetherTheDevicePlays) {
    for (bool plays : {true, false}) {
        SCOPED_TRACE(plays);
        ASSERT_EQ(port.OpenDevice(0), 0);
        first->EndStart(plays);
        EXPECT_EQ(port.AwaitStart(), plays ? 0 : 1);
        EXPECT_EQ(log.openConnections, plays ? 1 : 0);
        port.CloseDevice();
    }
    EXPECT_EQ(warnings, 0);
    EXPECT_EQ(port.AwaitStart(), 0) << "no device, nothing to wait for";
}

TEST_F(MidiOutPortTest, SendsNothingWhileClosed) {
    Send(status::NoteOn, 60, 100);
    port.OpenDevice(2);  // fails
    Send(status::NoteOn, 61, 100);
    port.OpenDevice(0);
    port.CloseDevice();
    Send(status::NoteOn, 62, 100);
    EXPECT_TRUE(log.messages.empty());
}

TEST_F(MidiOutPortTest, SendsTheExactBytesOfEveryMessageKindInOrder) {
    port.OpenDevice(1);
    Send(status::ProgramChange, 19);
    Send(status::NoteOn, 55, 127);
    Send(status::NoteOff, 55);
    Send(status::DrumProgramChange, 25);
    Send(status::DrumNoteOn, 38, 90);
    Send(status::DrumNoteOn, 38, 0);
    EXPECT_EQ(log.Bytes(), (Bytes{{0xC0, 19},
                                  {0x90, 55, 127},
                                  {0x80, 55, 0},
                                  {0xC9, 25},
                                  {0x99, 38, 90},
                                  {0x99, 38, 0}}));
    for (const auto& message : log.messages) EXPECT_EQ(message.device, "alsa a");
}

TEST_F(MidiOutPortTest, CloseReleasesHeldNotesOnTheirOwnChannels) {
    port.OpenDevice(0);
    Send(status::NoteOn, 60, 100);
    Send(status::NoteOn, 64, 100);
    Send(status::DrumNoteOn, 36, 100);
    Send(status::NoteOn, 64, 0);  // a note-on with velocity 0 ends the note too
    log.Clear();
    port.CloseDevice();
    EXPECT_EQ(log.Bytes(), (Bytes{{0x99, 36, 0}, {0x80, 60, 0}}));
    EXPECT_EQ(log.events, (std::vector<std::string>{"close synth"}));
}

// Keys that share a note each start it: every note-on gets its own release,
// also when the same note sounds on both channels.
TEST_F(MidiOutPortTest, CloseAnswersEachOutstandingNoteOnWithItsOwnRelease) {
    port.OpenDevice(0);
    Send(status::NoteOn, 72, 100);
    Send(status::NoteOn, 72, 100);
    Send(status::NoteOn, 72, 100);
    Send(status::NoteOff, 72);
    Send(status::DrumNoteOn, 72, 90);
    Send(status::DrumNoteOn, 72, 90);
    Send(status::NoteOff, 40);  // a release of a note that is not sounding counts for nothing
    Send(status::NoteOn, 40, 100);
    log.Clear();
    port.CloseDevice();
    EXPECT_EQ(log.Bytes(),
              (Bytes{{0x80, 40, 0}, {0x80, 72, 0}, {0x80, 72, 0}, {0x99, 72, 0}, {0x99, 72, 0}}));
}

TEST_F(MidiOutPortTest, CloseSendsNothingWhenNothingIsHeld) {
    port.OpenDevice(0);
    Send(status::ProgramChange, 3);
    Send(status::NoteOn, 60, 100);
    Send(status::NoteOff, 60);
    Send(status::DrumProgramChange, 1);
    Send(status::DrumNoteOn, 42, 100);
    Send(status::DrumNoteOn, 42, 0);
    log.Clear();
    port.CloseDevice();
    EXPECT_TRUE(log.messages.empty());
}

// A device that came back by itself after losing its server sounds nothing
// of what it sounded before: the notes held then are forgotten, and closing
// releases only what was played since.
TEST_F(MidiOutPortTest, NotesHeldBeforeTheDeviceResumedAreForgotten) {
    ASSERT_EQ(port.OpenDevice(3), 0);
    Send(status::NoteOn, 60, 100);
    Send(status::DrumNoteOn, 36, 100);
    jack->resumptions = 1;
    Send(status::NoteOn, 64, 100);
    Send(status::NoteOff, 60);  // the key held before, released now
    log.Clear();
    port.CloseDevice();
    EXPECT_EQ(log.Bytes(), (Bytes{{0x80, 64, 0}}));
    EXPECT_EQ(jack->resumptions, 0);
}

TEST_F(MidiOutPortTest, ReleasedNotesAreNotReleasedAgain) {
    port.OpenDevice(0);
    Send(status::NoteOn, 60, 100);
    Send(status::DrumNoteOn, 36, 100);
    port.CloseDevice();
    log.Clear();
    port.OpenDevice(3);
    port.CloseDevice();
    EXPECT_TRUE(log.messages.empty());
    EXPECT_EQ(log.events, (std::vector<std::string>{"open jack x", "close jack x"}));
}

TEST_F(MidiOutPortTest, ReopeningForAnotherDeviceReleasesOnTheOldOne) {
    port.OpenDevice(0);
    Send(status::NoteOn, 70, 100);
    port.OpenDevice(1);
    ASSERT_EQ(log.messages.size(), 2u);
    EXPECT_EQ(log.messages[1], (testing::ReceivedMessage{"synth", {0x80, 70, 0}}));
}

// Every open hands the device the programs the settings hold at that moment,
// so a dialog's new choice is ready from its reopening on.
TEST_F(MidiOutPortTest, EveryOpenPreparesTheProgramsInUse) {
    PerformanceState state;
    state.Instrument = 40;
    state.DrumKit[3] = 25;
    port.SetProgramsInUse([&] { return ProgramsOf(state); });
    port.OpenDevice(0);
    state.Instrument = 73;
    port.OpenDevice(2);  // fails
    port.OpenDevice(3);
    EXPECT_EQ(log.events,
              (std::vector<std::string>{"open synth", "prepare synth 40 kits 0 0 0 25 0 0 0 0 0 0",
                                        "close synth", "open-failed alsa b", "open jack x",
                                        "prepare jack x 73 kits 0 0 0 25 0 0 0 0 0 0"}));
}

// --- the stored output choice: a number with the name it had --------------

// 0 "synth", 1 "dup", 2 "a", 3 "fails" (cannot open), then from a second
// provider 4 " b " (listed as "b") and 5 "dup" again.
class StoredChoiceTest : public ::testing::Test {
protected:
    StoredChoiceTest() : port(Providers()) {
        port.SetOpenFailedHandler([this] { ++warnings; });
    }
    std::vector<std::unique_ptr<DeviceProvider>> Providers() {
        std::vector<std::unique_ptr<DeviceProvider>> providers;
        providers.push_back(std::make_unique<RecordingProvider>(
            log, std::vector<std::string>{"synth", "dup", "a", "fails"},
            std::vector<std::string>{"fails"}));
        auto second =
            std::make_unique<RecordingProvider>(log, std::vector<std::string>{" b ", "dup"});
        secondProvider = second.get();
        providers.push_back(std::move(second));
        return providers;
    }

    MidiLog log;
    RecordingProvider* secondProvider = nullptr;
    MidiOutPort port;
    int warnings = 0;
};

TEST_F(StoredChoiceTest, TheNameFindsTheDeviceTheNumberOnlyWhenTheNameIsNotListed) {
    struct Case {
        const char* what;
        int16_t number;
        const char* name;
        int16_t device;
    };
    const Case cases[] = {
        {"name at its position", 2, "a", 2},
        {"name elsewhere", 0, "b", 4},
        {"name not listed", 1, "gone", 1},
        {"no name stored", 3, "", 3},
        {"name twice, one at the position", 5, "dup", 5},
        {"name twice, neither at the position", 0, "dup", 1},
        {"number beyond the list", 9, "a", 2},
        {"negative number", -1, "a", 2},
        {"neither listed", 9, "gone", 9},
        {"no name, negative", -1, "", -1},
    };
    ASSERT_EQ(port.DeviceCount(), 6);
    EXPECT_EQ(port.DeviceName(4), "b") << "names are listed without surrounding blanks";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(port.DeviceForChoice(c.number, c.name), c.device);
    }
}

TEST_F(StoredChoiceTest, OpeningTheChoiceLetsTheNumberFollowTheName) {
    struct Case {
        const char* what;
        int16_t number;
        const char* name;
        std::vector<std::string> events;
        int16_t numberAfter;
        const char* nameAfter;
        int warnings;
    };
    const Case cases[] = {
        {"name at its position", 2, "a", {"open a"}, 2, "a", 0},
        {"name elsewhere", 0, "b", {"open  b "}, 4, "b", 0},
        // The chosen device is away: nothing plays in its place, and the
        // choice is kept so that the device is found again when it is back.
        {"name not listed", 2, "gone", {}, 2, "gone", 1},
        {"name and number not listed", 9, "gone", {}, 9, "gone", 1},
        // A file without a name: the number, which then gets its name.
        {"no name stored", 2, "", {"open a"}, 2, "a", 0},
        {"no name, number not listed", 9, "", {}, 9, "", 1},
        {"name twice", 0, "dup", {"open dup"}, 1, "dup", 0},
        {"name elsewhere, failing", 0, "fails", {"open-failed fails"}, 3, "fails", 1},
    };
    port.DeviceCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.Clear();
        warnings = 0;
        PerformanceState state;
        state.DeviceIndex = c.number;
        state.DeviceName = c.name;
        OpenChosenDeviceOrWarn(port, state);
        EXPECT_EQ(log.events, c.events);
        EXPECT_EQ(state.DeviceIndex, c.numberAfter);
        EXPECT_EQ(state.DeviceName, c.nameAfter);
        EXPECT_EQ(warnings, c.warnings);
        port.CloseDevice();
    }
}

TEST_F(StoredChoiceTest, AChosenDeviceIsFoundAgainAfterTheListChanges) {
    port.DeviceCount();
    PerformanceState state;
    ChooseDevice(port, state, 5);  // the second "dup"
    EXPECT_EQ(state.DeviceIndex, 5);
    EXPECT_EQ(state.DeviceName, "dup");
    OpenChosenDeviceOrWarn(port, state);
    EXPECT_EQ(state.DeviceIndex, 5) << "a name at its own position is not moved";

    ChooseDevice(port, state, 4);
    EXPECT_EQ(state.DeviceName, "b");
    // Another program adds a port before it: the next listing moves it.
    secondProvider->names.insert(secondProvider->names.begin(), "new");
    port.DeviceCount();
    log.Clear();
    OpenChosenDeviceOrWarn(port, state);
    EXPECT_EQ(log.events, (std::vector<std::string>{"close dup", "open  b "}));
    EXPECT_EQ(state.DeviceIndex, 5);
    EXPECT_EQ(state.DeviceName, "b");
}

// A stored device that is missing is awaited: the providers watch from the
// moment the port has a handler for their news, and the device opens at the
// first news after it appears, with the number following it.
TEST_F(StoredChoiceTest, AMissingChoiceOpensAtTheFirstNewsAfterItAppears) {
    int news = 0;
    PerformanceState state;
    state.DeviceIndex = 1;
    state.DeviceName = "later";
    EXPECT_NE(OpenChosenDevice(port, state), 0);
    EXPECT_EQ(port.AwaitedDevice(), "later");
    EXPECT_FALSE(secondProvider->watcher) << "no handler yet";
    port.SetDevicesChangedHandler([&] { ++news; });
    ASSERT_TRUE(secondProvider->watcher);

    secondProvider->watcher();
    ASSERT_EQ(news, 1);
    OpenAwaitedChoice(port, state);
    EXPECT_TRUE(log.events.empty()) << "still missing: nothing opened";
    ASSERT_TRUE(secondProvider->watcher) << "still watched";

    secondProvider->names.push_back("later");
    secondProvider->watcher();
    OpenAwaitedChoice(port, state);
    EXPECT_EQ(log.events, (std::vector<std::string>{"open later"}));
    EXPECT_EQ(state.DeviceIndex, 6);
    EXPECT_EQ(state.DeviceName, "later");
    EXPECT_EQ(port.AwaitedDevice(), "");
    EXPECT_FALSE(secondProvider->watcher) << "the watch ends with the open";
    EXPECT_EQ(warnings, 0) << "the failure is the caller's to show, once";
}

// Whatever the user does meanwhile ends the wait: news that comes after
// another device opened, or the port closed, opens nothing.
TEST_F(StoredChoiceTest, AnOpenOrACloseEndsTheWait) {
    const std::vector<std::function<void()>> interruptions = {
        [&] { port.OpenDevice(2); },
        [&] { port.CloseDevice(); },
        [&] { port.CloseForGood(); },
    };
    port.SetDevicesChangedHandler([] {});
    for (const auto& interrupt : interruptions) {
        PerformanceState state;
        state.DeviceIndex = 1;
        state.DeviceName = "later";
        secondProvider->names = {"b"};
        ASSERT_NE(OpenChosenDevice(port, state), 0);
        ASSERT_TRUE(secondProvider->watcher);
        interrupt();
        EXPECT_FALSE(secondProvider->watcher);
        secondProvider->names.push_back("later");
        log.Clear();
        OpenAwaitedChoice(port, state);
        EXPECT_TRUE(log.events.empty()) << ::testing::PrintToString(log.events);
        port.CloseDevice();
    }
}

}  // namespace
}  // namespace tastiro
