/*
 * Runs a PulseAudio daemon as a child process and holds the caller back until a client can talk to
 * it. The constructor and Restart both go through Start, so either throws when no client gets an
 * answer within 30 seconds. Socket, log and the clients' runtime paths all derive from the one
 * folder.
 */
#include "pulse_daemon.h"

#include <stdexcept>

#include "temporary_directory.h"
#include "wait.h"

namespace tastiro::testing {

PulseDaemon::PulseDaemon(const std::filesystem::path& folder)
    : folder_(folder), server_("unix:" + (folder / "native").string()) {
    Start();
}

void PulseDaemon::Restart() {
    // The old process is dropped before the new one starts, since both listen on the same socket
    // path.
    process_.reset();
    Start();
}

void PulseDaemon::Start() {
    std::string socket = (folder_ / "native").string();
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{
            "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "-L",
            "module-null-sink rate=48000", "-L",
            "module-native-protocol-unix socket=" + socket + " auth-anonymous=1", "-v",
            "--log-target=file:" + (folder_ / "pulse.log").string()},
        Environment());
    // A started process does not yet accept clients, so a real client query is repeated until it
    // exits with 0.
    if (!WaitFor(
            [&] {
                return RunCommand({"pactl", "info"}, Environment()) == 0;
            },
            std::chrono::seconds(30)))
        throw std::runtime_error("the PulseAudio daemon did not come up");
}

ChildProcess::Environment PulseDaemon::Environment() const {
    return {{"HOME", folder_.string()},
            {"XDG_RUNTIME_DIR", folder_.string()},
            {"PULSE_RUNTIME_PATH", folder_.string()},
            {"PULSE_SERVER", server_},
            // PulseAudio alone: no PipeWire socket under this name.
            {"PIPEWIRE_REMOTE", (folder_ / "no-pipewire").string()}};
}

std::string PulseDaemon::Log() const {
    return ReadFile(folder_ / "pulse.log");
}

}  // namespace tastiro::testing
