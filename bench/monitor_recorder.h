#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tastiro::bench {

// parec on a PulseAudio server's null sink's monitor (mono float at 48 kHz),
// read as it arrives: every read is noted with the number of samples it
// completed and the time it returned.
class MonitorRecorder {
public:
    static constexpr int kRate = 48000;

    explicit MonitorRecorder(const std::string& server);
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    std::size_t SampleCount();
    // The samples from `from` on, `count` of them at most.
    std::vector<float> Samples(std::size_t from, std::size_t count);
    // The estimated time the first sample above `threshold` from `from` on
    // was played: the time its read returned, less the samples that followed
    // it there.
    std::optional<int64_t> OnsetFrom(std::size_t from, std::chrono::milliseconds timeout,
                                     float threshold);

private:
    struct Read {
        std::size_t endSample;
        int64_t micros;
    };
    void ReadAll();

    FILE* pipe_;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<float> samples_;
    std::vector<Read> reads_;
};

}  // namespace tastiro::bench
