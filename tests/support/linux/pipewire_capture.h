#pragma once

#include <spa/utils/hook.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_stream;

namespace tastiro::testing {

// Records what a sink of the PipeWire server in this process's environment
// plays (its monitor), mono at 48 kHz, with the graph clock of every cycle.
// A sink's monitor carries in each cycle what the graph mixed for the sink
// in the cycle before, which a sound card plays from about this cycle's
// start, one cycle behind the graph: so a sample's index gives the moment
// the sink plays it, on CLOCK_MONOTONIC.
// Records up to two minutes. The graph's thread never waits for a reader:
// it writes into storage allocated up front and then publishes the count.
class PipeWireCapture {
public:
    static constexpr double kSampleRate = 48000;

    // A recorder that keeps the sink running, as any program that records
    // or plays does; or a passive one, which records only while something
    // else plays, so that the sink stops when nothing does.
    enum class Presence { kKeepsTheSinkRunning, kPassive };

    explicit PipeWireCapture(const std::string& sink,
                             Presence presence = Presence::kKeepsTheSinkRunning);
    ~PipeWireCapture();
    PipeWireCapture(const PipeWireCapture&) = delete;
    PipeWireCapture& operator=(const PipeWireCapture&) = delete;

    // What is recorded so far; it stays valid and unchanged as more comes.
    std::span<const float> Samples() const;
    std::size_t SampleCount() const;
    // True once at least `frames` frames are recorded within the timeout.
    bool WaitForFrames(std::size_t frames, std::chrono::milliseconds timeout) const;
    // When the sink plays sample `index`, in CLOCK_MONOTONIC microseconds;
    // nothing before it is recorded.
    std::optional<int64_t> PlayedAt(std::size_t index) const;
    // The frames of the last graph cycle: the quantum the graph runs at.
    std::size_t LastCycleFrames() const;
    // The graph cycles recorded so far.
    std::size_t CycleCount() const;
    // When the cycle that mixed sample `index` started, and the next one,
    // which recorded it, in CLOCK_MONOTONIC microseconds; nothing where the
    // cycle that mixed it was not recorded.
    struct CycleStarts {
        int64_t mixing;
        int64_t recording;
    };
    std::optional<CycleStarts> CyclesOf(std::size_t index) const;

private:
    static void OnProcess(void* self);
    struct Cycle {
        std::size_t firstSample;
        int64_t micros;
    };
    // The cycle that recorded sample `index`, which must be recorded.
    std::vector<Cycle>::const_iterator CycleRecording(std::size_t index) const;

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};
    std::vector<float> samples_;
    std::vector<Cycle> cycles_;
    std::atomic<std::size_t> sampleCount_ = 0;
    std::atomic<std::size_t> cycleCount_ = 0;
};

}  // namespace tastiro::testing
