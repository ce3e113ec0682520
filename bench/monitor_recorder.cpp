/*
 * Records a PulseAudio monitor through a parec child process and tells when a sound in it was
 * played. A reader thread turns the pipe's bytes into samples and notes when each read returned.
 * Callers look at the growing recording under the mutex that the reader appends under, and
 * OnsetFrom dates a sample by counting back from the read that delivered it.
 */
#include "monitor_recorder.h"

#include <unistd.h>

#include <algorithm>
#include <span>
#include <stdexcept>

#include "audio_analysis.h"
#include "stats.h"

namespace tastiro::bench {

using std::chrono::milliseconds;

MonitorRecorder::MonitorRecorder(const std::string& server) {
    std::string command = "PULSE_SERVER=" + server +
                          " exec parec -d null.monitor --raw --format=float32le --channels=1"
                          " --rate=" +
                          std::to_string(kRate) +
                          " --latency-msec=1 --process-time-msec=1 2>/dev/null";
    pipe_ = popen(command.c_str(), "r");
    if (!pipe_) throw std::runtime_error("cannot start parec");
    reader_ = std::thread([this] { ReadAll(); });
}

MonitorRecorder::~MonitorRecorder() {
    pclose(pipe_);  // parec ends on the closed pipe; the reader sees EOF
    reader_.join();
}

std::size_t MonitorRecorder::SampleCount() {
    std::lock_guard lock(mutex_);
    return samples_.size();
}

std::vector<float> MonitorRecorder::Samples(std::size_t from, std::size_t count) {
    std::lock_guard lock(mutex_);
    // A start past the end is clamped, so the result is empty rather than out of range.
    from = std::min(from, samples_.size());
    auto begin = samples_.begin() + std::ptrdiff_t(from);
    return {begin, begin + std::ptrdiff_t(std::min(count, samples_.size() - from))};
}

std::optional<int64_t> MonitorRecorder::OnsetFrom(std::size_t from, milliseconds timeout,
                                                  float threshold) {
    int64_t deadline = MonotonicMicros() + timeout.count() * 1000;
    while (MonotonicMicros() < deadline) {
        std::this_thread::sleep_for(milliseconds(5));
        std::lock_guard lock(mutex_);
        if (samples_.size() <= from) continue;
        auto onset = testing::FindOnset(std::span(samples_).subspan(from), threshold);
        if (!onset) continue;
        std::size_t at = from + *onset;
        // Reads are stored in rising order, so the first one ending past the sample delivered it.
        // If it ended at 4800 and the sample is 4752, the 48 samples between put the onset 1000 µs
        // before the read returned.
        for (const Read& read : reads_)
            if (read.endSample > at)
                return read.micros - int64_t(double(read.endSample - at) * 1e6 / kRate);
    }
    return std::nullopt;
}

void MonitorRecorder::ReadAll() {
    std::vector<char> bytes;
    char buffer[4096];
    for (;;) {
        ssize_t got = read(fileno(pipe_), buffer, sizeof buffer);
        if (got <= 0) return;
        int64_t now = MonotonicMicros();
        bytes.insert(bytes.end(), buffer, buffer + got);
        // A read can end inside a float. Of 4095 bytes, 1023 floats are stored and the last 3
        // bytes wait for the next read.
        std::size_t whole = bytes.size() / sizeof(float);
        std::lock_guard lock(mutex_);
        const auto* floats = reinterpret_cast<const float*>(bytes.data());
        samples_.insert(samples_.end(), floats, floats + whole);
        bytes.erase(bytes.begin(), bytes.begin() + whole * sizeof(float));
        reads_.push_back({samples_.size(), now});
    }
}

}  // namespace tastiro::bench
