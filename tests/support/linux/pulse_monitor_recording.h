#pragma once

#include <filesystem>
#include <vector>

#include "child_process.h"

namespace tastiro::testing {

// parec on a PulseAudio server's null sink's monitor (PulseDaemon's "null"),
// mono float at 48 kHz into a file, from its start until it is destroyed.
class PulseMonitorRecording {
public:
    static constexpr double kRate = 48000;

    // `server` is the environment that leads to the server.
    PulseMonitorRecording(const ChildProcess::Environment& server,
                          const std::filesystem::path& file);
    // Everything recorded so far.
    std::vector<float> Samples() const;

private:
    std::filesystem::path file_;
    ChildProcess parec_;
};

}  // namespace tastiro::testing
