#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "temporary_directory.h"

namespace tastiro::testing {

// A private PipeWire desktop stack: a D-Bus session bus, pipewire,
// wireplumber and pipewire-pulse in a runtime folder of their own, with a
// null sink "null" as the default sink; or the bare server alone, without
// a session manager and so without any sink, as where PipeWire serves only
// video beside a PulseAudio daemon. Clients find it through
// Environment() only, so servers of other tests running at the same time
// stay apart; everything is stopped when it goes out of scope.
class ScopedPipeWireServer {
public:
    static constexpr char kSinkName[] = "null";

    enum class Stack { kDesktop, kServerOnly };
    explicit ScopedPipeWireServer(Stack stack = Stack::kDesktop);
    ~ScopedPipeWireServer();
    ScopedPipeWireServer(const ScopedPipeWireServer&) = delete;
    ScopedPipeWireServer& operator=(const ScopedPipeWireServer&) = delete;

    // Where a PipeWire or PulseAudio client finds this server.
    ChildProcess::Environment Environment() const;
    // The same for clients in this process.
    void UseInThisProcess() const;
    // Runs a command (pactl, pw-dump, ...) against this server.
    int Run(std::vector<std::string> argv, std::string* output = nullptr) const;
    // The properties of every node that plays to a sink, from pw-dump.
    std::vector<std::map<std::string, std::string>> PlaybackStreams() const;
    // The quantum the graph runs at when no node asks for another: the
    // server's clock.quantum setting, from pw-dump; 0 when it is not found.
    int DefaultQuantum() const;
    // The state of the null sink's node ("running", "idle", "suspended"),
    // from pw-dump; empty when it is not found.
    std::string SinkState() const;
    // The pipewire daemon's process.
    pid_t ServerPid() const { return pipewire_->pid(); }
    // Kills the stack's daemons, as a crash would, and starts them again in
    // the same runtime folder (the bus stays); returns once the null sink is
    // the default sink again.
    void Restart();

private:
    void StartDaemons(Stack stack);
    std::unique_ptr<ChildProcess> Start(const std::string& program);
    void AddNullSink();

    TemporaryDirectory folder_;
    std::filesystem::path runtime_;
    Stack stack_;
    std::unique_ptr<ChildProcess> bus_, pipewire_, sessionManager_, pulse_;
};

}  // namespace tastiro::testing
