/*
 * Runs parec as a child process that writes raw samples to a file, and turns whatever that file
 * holds at the moment into floats on request.
 */
#include "pulse_monitor_recording.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace tastiro::testing {

PulseMonitorRecording::PulseMonitorRecording(const ChildProcess::Environment& server,
                                             const std::filesystem::path& file)
    : file_(file),
      parec_({"parec", "-d", "null.monitor", "--raw", "--format=float32le", "--channels=1",
              "--rate=48000", "--latency-msec=10"},
             server, file.string()) {}

std::vector<float> PulseMonitorRecording::Samples() const {
    std::ifstream in(file_, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    // The division drops a sample that is only partly written: 4099 bytes give 1024 samples, and
    // the last 3 bytes stay out.
    std::vector<float> samples(bytes.size() / sizeof(float));
    // memcpy takes no null pointer, which an empty vector may hold.
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

}  // namespace tastiro::testing
