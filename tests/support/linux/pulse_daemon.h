#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "child_process.h"

namespace tastiro::testing {

// A PulseAudio daemon of our own with a null sink "null", in a private
// runtime folder, logging verbosely to pulse.log there.
class PulseDaemon {
public:
    explicit PulseDaemon(const std::filesystem::path& folder);
    // Where a client finds this daemon (and no other sound server).
    ChildProcess::Environment Environment() const;
    const std::string& server() const { return server_; }
    std::string Log() const;
    // Kills the daemon, as a crash would, and starts it again on the same
    // socket; returns once a client can connect again.
    void Restart();

private:
    void Start();

    std::filesystem::path folder_;
    std::string server_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace tastiro::testing
