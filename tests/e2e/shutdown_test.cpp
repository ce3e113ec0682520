// The program told to end while something else of it is open: a dialog, the
// popup menu or the start-up failure message. Whatever is open and however
// the end is asked for, the program ends at once with status 0, every
// note-on at the receiver answered and the settings written.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dialog_steps.h"
#include "immutable_path.h"
#include "midi_bytes.h"
#include "program_under_test.h"
#include "session_manager.h"
#include "terminal_shell.h"

namespace tastiro::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One second for the end itself, with room for the save and a busy machine.
constexpr auto kPromptEnd = 3s;

// Test playback on, the first receiver as the device, and values the open
// window's choices must not replace.
const std::string kSettings =
    "[Device]\nDevice=1\n[Check]\nCheck=1\n[Inst]\nInst=3\n[Drums]\nDrums(5)=40\n";

// What is open when the end comes, left with a test sound playing where the
// window has one and a key held down.
struct OpenWindow {
    const char* name;
    std::string settings;
    bool mainWindowShown;
    std::function<void(ProgramUnderTest&)> open;
};

const OpenWindow kConfig{"SettingsDialog", kSettings, true, [](ProgramUnderTest& p) {
                             std::string dialog = OpenDialog(p, 0, "設定");
                             ChooseInList(p, dialog, kConfigInstrumentList, "040");
                             p.WaitForMidi(3);  // the test note sounds
                             p.KeyDown("z");
                         }};
const OpenWindow kDrums{"DrumDialog", kSettings, true, [](ProgramUnderTest& p) {
                            std::string dialog = OpenDialog(p, 1, "テンキーの割り当て");
                            ChooseInList(p, dialog, kDrumPad5Sound, "038");
                            p.WaitForMidi(3);  // the test sound sounds
                            p.KeyDown("z");
                        }};
const OpenWindow kMenu{"PopupMenu", kSettings, true, [](ProgramUnderTest& p) {
                           p.KeyDown("z");
                           p.WaitForMidi(2);
                           p.OpenMenu();
                       }};
// A stored device that does not exist: the message comes before the main
// window.
const OpenWindow kFailureMessage{"FailureMessage", "[Device]\nDevice=99\n[Inst]\nInst=3\n", false,
                                 [](ProgramUnderTest& p) {
                                     std::optional<std::string> box = p.WaitForDialog("Tastiro");
                                     if (!box) throw std::runtime_error("no failure message");
                                     p.Focus(*box);
                                     p.KeyDown("z");
                                 }};

// Counts the connections the JACK server makes to one port: every opening of
// the program's output on that device makes one.
class ConnectionCount {
public:
    ConnectionCount(const std::string& server, const std::string& port)
        : client_(OpenJackClient(server, "tastiro-connection-count")), port_(port) {
        jack_set_port_connect_callback(client_, &ConnectionCount::Connected, this);
        jack_activate(client_);
    }
    ~ConnectionCount() { jack_client_close(client_); }
    ConnectionCount(const ConnectionCount&) = delete;
    ConnectionCount& operator=(const ConnectionCount&) = delete;

    int connections() const { return connections_; }

private:
    static void Connected(jack_port_id_t, jack_port_id_t to, int connect, void* arg) {
        auto* self = static_cast<ConnectionCount*>(arg);
        jack_port_t* port = jack_port_by_id(self->client_, to);
        if (connect && port && self->port_ == jack_port_name(port)) ++self->connections_;
    }

    jack_client_t* client_;
    std::string port_;
    std::atomic<int> connections_{0};
};

struct EndRequest {
    const char* name;
    std::function<void(ProgramUnderTest&, SessionManager*)> end;
    bool viaSessionManager = false;
};
const EndRequest kSigTerm{
    "SigTerm", [](ProgramUnderTest& p, SessionManager*) { p.process().Signal(SIGTERM); }};
const EndRequest kCloseButton{
    "CloseButton", [](ProgramUnderTest& p, SessionManager*) { p.RequestClose(p.mainWindow()); }};
const EndRequest kLogout{"Logout", [](ProgramUnderTest&, SessionManager* sm) { sm->Logout(); },
                         true};

// The program, started under a session manager of its own when the end
// comes from one.
struct ProgramRun {
    std::unique_ptr<SessionManager> sessionManager;
    std::unique_ptr<ProgramUnderTest> program;

    ProgramRun(const EndRequest& request, const std::string& settings) {
        ProgramUnderTest::Options options{.settings = settings};
        if (request.viaSessionManager) {
            sessionManager = std::make_unique<SessionManager>();
            options.wrapper = {"env", "SESSION_MANAGER=" + sessionManager->Address()};
        }
        program = std::make_unique<ProgramUnderTest>(options);
    }
    void Start(bool mainWindowShown) {
        program->Start(mainWindowShown);
        if (sessionManager && !sessionManager->WaitForClient(ProgramUnderTest::kTimeout))
            throw std::runtime_error("the program did not join the session manager");
    }
    void End(const EndRequest& request) { request.end(*program, sessionManager.get()); }
};

struct EndCase {
    OpenWindow window;
    EndRequest request;
};

void PrintTo(const EndCase& c, std::ostream* out) {
    *out << c.window.name << "+" << c.request.name;
}

class ProgramEndWhileOpen : public ::testing::TestWithParam<EndCase> {};

TEST_P(ProgramEndWhileOpen, EndsAtOnceWithEveryNoteAnsweredAndTheFileWritten) {
    const EndCase& c = GetParam();
    ProgramRun run(c.request, c.window.settings);
    run.Start(c.window.mainWindowShown);
    ProgramUnderTest& program = *run.program;
    ConnectionCount openings(program.jack().name(), program.receiver().PortName());
    c.window.open(program);
    const std::vector<Bytes> before = program.receiver().Bytes();
    program.Settle();
    const int openedBefore = openings.connections();

    const auto asked = Clock::now();
    run.End(c.request);
    std::optional<int> status = program.WaitForExit();
    const auto took = Clock::now() - asked;
    program.KeyUp("z");
    ASSERT_TRUE(status) << "the program did not end\n" << program.Diagnosis();
    EXPECT_TRUE(ExitedNormally(status)) << program.Output();
    EXPECT_LT(took, kPromptEnd);

    program.Settle();
    EXPECT_EQ(openings.connections(), openedBefore) << "the device was opened again";
    const std::vector<Bytes> received = program.receiver().Bytes();
    EXPECT_EQ(UnansweredText(received), "") << Hex(received);
    // Nothing but releases once the end was asked for: no new note, no
    // program change from a reopened dialog.
    for (std::size_t i = before.size(); i < received.size(); ++i)
        EXPECT_TRUE(received[i].size() == 3 && (received[i][0] == 0x80 || received[i][2] == 0))
            << Hex({received[i]});
    const std::string settings = program.ReadSettings();
    EXPECT_NE(settings.find("Inst=3\n"), std::string::npos) << "the choice is dropped\n"
                                                            << settings;
    EXPECT_NE(settings.find("DrumInst(9)=0\n"), std::string::npos) << "every key written\n"
                                                                   << settings;
    if (c.window.name == std::string("DrumDialog")) {
        EXPECT_NE(settings.find("Drums(5)=40\n"), std::string::npos) << settings;
    }
    if (run.sessionManager) {
        EXPECT_EQ(
            run.sessionManager->Events(),
            (std::vector<std::string>{"register", "save-yourself", "saved", "die", "closed"}));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramEndWhileOpen,
                         ::testing::Values(EndCase{kConfig, kSigTerm}, EndCase{kConfig, kLogout},
                                           EndCase{kConfig, kCloseButton},
                                           EndCase{kDrums, kSigTerm}, EndCase{kDrums, kLogout},
                                           EndCase{kDrums, kCloseButton}, EndCase{kMenu, kSigTerm},
                                           EndCase{kMenu, kLogout}, EndCase{kMenu, kCloseButton},
                                           EndCase{kFailureMessage, kSigTerm},
                                           EndCase{kFailureMessage, kLogout}),
                         [](const auto& info) {
                             return std::string(info.param.window.name) + "_" +
                                    info.param.request.name;
                         });

}  // namespace
}  // namespace tastiro::testing

namespace tastiro::testing {
namespace {

// A program's JACK server process, found by the private name it runs under.
pid_t JackServerPid(const std::string& serverName) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::vector<std::string> args;
        for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
        for (std::size_t i = 0; i + 1 < args.size(); ++i)
            if (args[0].ends_with("jackd") && args[i] == "-n" && args[i + 1] == serverName)
                return std::stoi(pid);
    }
    return -1;
}

// A second signal a while later ends a shutdown that cannot finish: here the
// JACK server has stopped answering, so closing the port waits for it.
TEST(ProgramEndSecondSignal, EndsAStuckShutdownAtOnce) {
    ProgramUnderTest program({.settings = kSettings});
    program.Start();
    program.KeyDown("z");
    program.WaitForMidi(2);
    const pid_t server = JackServerPid(program.jack().name());
    ASSERT_GT(server, 0);
    ASSERT_EQ(::kill(server, SIGSTOP), 0);
    program.process().Signal(SIGTERM);
    const bool stuck = !program.WaitForExit(1500ms);
    // Only closing the device waits for the server: the settings are written.
    const std::string settings = program.ReadSettings();
    const auto second = Clock::now();
    program.process().Signal(SIGTERM);
    std::optional<int> status = program.WaitForExit(5s);
    const auto took = Clock::now() - second;
    ::kill(server, SIGCONT);
    program.KeyUp("z");
    ASSERT_TRUE(stuck) << "the shutdown did not wait for the stopped server";
    ASSERT_TRUE(status) << program.Diagnosis();
    EXPECT_LT(took, 1s);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 128 + SIGTERM) << *status;
    EXPECT_NE(settings.find("DrumInst(9)=0\n"), std::string::npos) << "not written\n" << settings;
}

}  // namespace
}  // namespace tastiro::testing

namespace tastiro::testing {
namespace {

// The drum dialog is open on a JACK device whose client then goes away: the
// end must neither reopen it nor stop at its failure message.
TEST(ProgramEndVanishedDevice, ADeviceThatVanishedUnderTheDrumDialogDoesNotHoldUpTheEnd) {
    for (const EndRequest& request : {kSigTerm, kLogout, kCloseButton}) {
        SCOPED_TRACE(request.name);
        // The built-in synthesizer is device 0 and the program's own receiver
        // device 1; the vanishing one, registered after it, is device 2.
        ProgramRun run(request, "[Device]\nDevice=2\n[Check]\nCheck=1\n");
        ProgramUnderTest& program = *run.program;
        auto vanishing = std::make_unique<JackMidiReceiver>(program.jack().name(), "vanishing");
        run.Start(true);
        std::string dialog = OpenDialog(program, 1, "テンキーの割り当て");
        ChooseInList(program, dialog, kDrumPad5Sound, "038");
        ASSERT_TRUE(vanishing->WaitForMessages(3, ProgramUnderTest::kTimeout))
            << "the test sound did not reach device 2";
        vanishing.reset();

        const auto asked = Clock::now();
        run.End(request);
        std::optional<int> status = program.WaitForExit();
        const auto took = Clock::now() - asked;
        ASSERT_TRUE(status) << "the program did not end\n" << program.Diagnosis();
        EXPECT_TRUE(ExitedNormally(status)) << program.Output();
        EXPECT_LT(took, kPromptEnd);
        EXPECT_NE(program.ReadSettings().find("Device=2\n"), std::string::npos);
    }
}

}  // namespace
}  // namespace tastiro::testing

namespace tastiro::testing {
namespace {

// The window system goes away under the program (a session that crashed, a
// remote connection dropped): Qt ends the program itself, with status 1. The
// held key is released and the settings written all the same.
class ProgramEndLostDisplay : public ::testing::TestWithParam<Platform> {};

TEST_P(ProgramEndLostDisplay, ReleasesTheHeldKeyAndWritesTheFile) {
    ProgramUnderTest program({.platform = GetParam(), .settings = kSettings});
    program.Start();
    program.KeyDown("z");
    program.WaitForMidi(2);
    program.KillDisplay();
    std::optional<int> status = program.WaitForExit();
    if (GetParam() == Platform::kWayland) program.KeyUp("z");  // the X server is still there
    ASSERT_TRUE(status) << "the program did not end\n" << program.Diagnosis();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "status " << *status << "\n"
                                                                 << program.Output();
    program.Settle();
    const std::vector<Bytes> received = program.receiver().Bytes();
    EXPECT_EQ(UnansweredText(received), "") << Hex(received);
    EXPECT_NE(program.ReadSettings().find("DrumInst(9)=0\n"), std::string::npos)
        << "settings not written\n"
        << program.Output();
}

INSTANTIATE_TEST_SUITE_P(Platforms, ProgramEndLostDisplay,
                         ::testing::Values(Platform::kX11, Platform::kWayland),
                         [](const auto& info) { return PlatformName(info.param); });

// Started from a terminal whose window then closes: the shell and the
// kernel each send a SIGHUP, microseconds apart. Both are the one request
// to end: the held key is released and the settings written.
TEST(ProgramEndClosedTerminal, ReleasesTheHeldKeyAndWritesTheFile) {
    ProgramUnderTest program({.settings = kSettings});
    TerminalShell terminal(program.Environment());
    const pid_t pid = terminal.Run(program.CommandLine());
    program.WaitForMainWindow();
    program.KeyDown("z");
    program.WaitForMidi(2);

    terminal.Hangup();
    std::optional<int> status = terminal.WaitForExit(pid, ProgramUnderTest::kTimeout);
    program.KeyUp("z");
    ASSERT_TRUE(status) << "the program did not end\n" << terminal.Output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status << "\n"
                                                                 << terminal.Output();
    program.Settle();
    const std::vector<Bytes> received = program.receiver().Bytes();
    EXPECT_EQ(UnansweredText(received), "") << Hex(received);
    EXPECT_NE(program.ReadSettings().find("DrumInst(9)=0\n"), std::string::npos)
        << "settings not written\n"
        << program.ReadSettings() << terminal.Output();
}

}  // namespace
}  // namespace tastiro::testing

namespace tastiro::testing {
namespace {

// A settings file that cannot be replaced is left as it was, and the log
// says so. The user who quit at the window is told too, as a desktop menu
// shows no standard error, and the program ends once the message is
// dismissed; a signal, which waits for no one, only has the log.
struct RefusedSave {
    const char* name;
    Platform platform;
    std::function<void(ProgramUnderTest&)> end;
    bool told;
};

void PrintTo(const RefusedSave& c, std::ostream* out) {
    *out << c.name;
}

class ProgramEndRefusedSave : public ::testing::TestWithParam<RefusedSave> {};

TEST_P(ProgramEndRefusedSave, LeavesTheFileAndTellsOnlyTheUserAtTheWindow) {
    ProgramUnderTest program({.platform = GetParam().platform, .settings = kSettings});
    ImmutablePath file(program.SettingsFile());
    if (!file.made()) GTEST_SKIP() << "chattr +i needs root and a file system that has it";
    program.Start();
    GetParam().end(program);
    if (GetParam().told) DismissSaveFailedMessage(program);
    std::optional<int> status = program.WaitForExit();
    ASSERT_TRUE(status) << "the program did not end\n" << program.Output();
    EXPECT_TRUE(ExitedNormally(status)) << *status;
    EXPECT_EQ(program.ReadSettings(), kSettings);
    EXPECT_NE(program.Output().find("settings not saved to"), std::string::npos)
        << program.Output();
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ProgramEndRefusedSave,
    ::testing::Values(RefusedSave{"MenuQuit", Platform::kX11,
                                  [](ProgramUnderTest& p) { p.ChooseMenuEntry(2); }, true},
                      RefusedSave{"CloseButton", Platform::kX11,
                                  [](ProgramUnderTest& p) { p.RequestClose(p.mainWindow()); },
                                  true},
                      // The kiosk shell gives the main window no title bar.
                      RefusedSave{"WaylandMenuQuit", Platform::kWayland,
                                  [](ProgramUnderTest& p) { p.ChooseMenuEntry(2); }, true},
                      RefusedSave{"Signal", Platform::kX11,
                                  [](ProgramUnderTest& p) { p.process().Signal(SIGTERM); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tastiro::testing
