/*
 * Builds a PipeWire desktop from child processes that share one temporary folder, and reads the
 * graph's state back through command-line tools. The constructor starts the D-Bus bus and hands
 * over to StartDaemons, which waits for a daemon where the next step depends on it; Restart goes
 * through the same method. The variables from Environment tie the parts together: daemons,
 * commands given to Run and, after UseInThisProcess, clients in this process find the stack by
 * them. The queries parse pw-dump's JSON and return an empty or zero result when nothing matches.
 */
#include "pipewire_server.h"

#include <stdlib.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariant>
#include <stdexcept>

#include "wait.h"

namespace tastiro::testing {
namespace {

using namespace std::chrono_literals;

// Starting the stack takes a few seconds on a busy machine.
constexpr auto kStartTimeout = 30s;

// The overload with an error code reports false instead of throwing, so a path can be polled
// before it exists.
bool Exists(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

}  // namespace

ScopedPipeWireServer::ScopedPipeWireServer(Stack stack)
    : runtime_(folder_.path() / "runtime"), stack_(stack) {
    std::filesystem::create_directories(runtime_);
    // A runtime folder is expected to be accessible to its owner alone, whatever the umask gave it
    // on creation.
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    bus_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--address=unix:path=" + (runtime_ / "bus").string()},
        Environment(), (folder_.path() / "dbus.log").string());
    if (!WaitFor([&] { return Exists(runtime_ / "bus"); }, kStartTimeout))
        throw std::runtime_error("the D-Bus session bus did not come up");
    StartDaemons(stack);
}

void ScopedPipeWireServer::StartDaemons(Stack stack) {
    pipewire_ = Start("pipewire");
    if (!WaitFor([&] { return Exists(runtime_ / "pipewire-0"); }, kStartTimeout))
        throw std::runtime_error("pipewire did not come up");
    // The bare server stops here, which leaves sessionManager_ and pulse_ null; resetting them
    // later does nothing.
    if (stack == Stack::kServerOnly) return;
    sessionManager_ = Start("wireplumber");
    pulse_ = Start("pipewire-pulse");
    // A successful pactl call shows that the PulseAudio side answers requests, which AddNullSink
    // needs next.
    if (!WaitFor([&] { return Run({"pactl", "info"}) == 0; }, kStartTimeout))
        throw std::runtime_error("pipewire-pulse did not come up");
    AddNullSink();
}

void ScopedPipeWireServer::Restart() {
    // Clients end before the server they are connected to. The bus is left alone, so its address
    // stays valid for the new daemons.
    pulse_.reset();
    sessionManager_.reset();
    pipewire_.reset();
    // A killed server leaves its socket; the new one must be waited for.
    std::filesystem::remove(runtime_ / "pipewire-0");
    StartDaemons(stack_);
}

ScopedPipeWireServer::~ScopedPipeWireServer() {
    // Clients first, the server and the bus last.
    pulse_.reset();
    sessionManager_.reset();
    pipewire_.reset();
    // The folder is a member declared before the processes, so it outlives them and their sockets
    // and logs keep their place while they end.
    bus_.reset();
}

std::unique_ptr<ChildProcess> ScopedPipeWireServer::Start(const std::string& program) {
    return std::make_unique<ChildProcess>(std::vector<std::string>{program}, Environment(),
                                          (folder_.path() / (program + ".log")).string());
}

// The session manager must be up for a default sink to be set, so the
// setting is retried until it holds.
void ScopedPipeWireServer::AddNullSink() {
    std::string sink = kSinkName;
    // Loaded once, outside the retry below, because each further load would add another sink.
    if (Run({"pactl", "load-module", "module-null-sink", "sink_name=" + sink}) != 0)
        throw std::runtime_error("cannot add the null sink");
    bool isDefault = WaitFor(
        [&] {
            std::string current;
            // The result is ignored on purpose: only reading the default back shows whether the
            // setting held.
            Run({"pactl", "set-default-sink", sink});
            return Run({"pactl", "get-default-sink"}, &current) == 0 &&
                   current.substr(0, current.find('\n')) == sink;
        },
        kStartTimeout);
    if (!isDefault) throw std::runtime_error("the null sink did not become the default");
}

// HOME and the config and state folders point into the temporary folder, which keeps the user's
// own settings out of the stack; the other variables name its sockets and runtime folders.
ChildProcess::Environment ScopedPipeWireServer::Environment() const {
    std::string home = folder_.path().string();
    return {{"HOME", home},
            {"XDG_CONFIG_HOME", home + "/config"},
            {"XDG_STATE_HOME", home + "/state"},
            {"XDG_RUNTIME_DIR", runtime_.string()},
            {"PIPEWIRE_RUNTIME_DIR", runtime_.string()},
            {"PIPEWIRE_REMOTE", (runtime_ / "pipewire-0").string()},
            {"PULSE_SERVER", "unix:" + (runtime_ / "pulse" / "native").string()},
            {"PULSE_RUNTIME_PATH", (runtime_ / "pulse").string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime_ / "bus").string()}};
}

// HOME is left out so that the rest of this process keeps its own. Existing values are overwritten
// and not restored. As setenv is not synchronized with readers of the environment, call this
// before other threads start reading it.
void ScopedPipeWireServer::UseInThisProcess() const {
    for (const auto& [name, value] : Environment())
        if (name != "HOME") setenv(name.c_str(), value.c_str(), 1);
}

int ScopedPipeWireServer::Run(std::vector<std::string> argv, std::string* output) const {
    return RunCommand(std::move(argv), Environment(), output, 10s, Streams::kOutputOnly);
}

std::vector<std::map<std::string, std::string>> ScopedPipeWireServer::PlaybackStreams() const {
    std::string dump;
    Run({"pw-dump"}, &dump);
    std::vector<std::map<std::string, std::string>> streams;
    // Text that is not a JSON array parses to an empty one, so the result is then an empty list.
    for (const auto& object : QJsonDocument::fromJson(QByteArray::fromStdString(dump)).array()) {
        // A missing key yields an empty object at each step, so objects without info or props fail
        // the next test rather than cause an error.
        QJsonObject props = object.toObject()["info"].toObject()["props"].toObject();
        if (props["media.class"].toString() != "Stream/Output/Audio") continue;
        std::map<std::string, std::string>& stream = streams.emplace_back();
        for (auto it = props.begin(); it != props.end(); ++it)
            stream[it.key().toStdString()] = it.value().toVariant().toString().toStdString();
    }
    return streams;
}

std::string ScopedPipeWireServer::SinkState() const {
    std::string dump;
    Run({"pw-dump"}, &dump);
    for (const auto& object : QJsonDocument::fromJson(QByteArray::fromStdString(dump)).array()) {
        QJsonObject info = object.toObject()["info"].toObject();
        if (info["props"].toObject()["node.name"].toString() == kSinkName)
            return info["state"].toString().toStdString();
    }
    return {};
}

int ScopedPipeWireServer::DefaultQuantum() const {
    std::string dump;
    Run({"pw-dump"}, &dump);
    for (const auto& object : QJsonDocument::fromJson(QByteArray::fromStdString(dump)).array()) {
        QJsonObject entry = object.toObject();
        // Metadata objects carry their props at the top level, not under info as nodes do.
        if (entry["props"].toObject()["metadata.name"].toString() != "settings") continue;
        for (const auto& item : entry["metadata"].toArray())
            if (item.toObject()["key"].toString() == "clock.quantum")
                return item.toObject()["value"].toInt();
    }
    return 0;
}

}  // namespace tastiro::testing
