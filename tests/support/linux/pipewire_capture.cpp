/*
 * Records a sink's monitor through a PipeWire stream into two arrays allocated up front, one of
 * samples and one of cycle starts, and answers timing questions from them. The constructor
 * connects the stream under the loop's lock; OnProcess then appends each buffer it can store and
 * publishes both counts with release stores. Readers load the counts with acquire and look only
 * below them, so they take no lock. A sample's time comes from the cycle that recorded it plus the
 * frames since that cycle's start.
 */
#include "pipewire_capture.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace tastiro::testing {

namespace {

// 48000 * 120 gives 5,760,000 samples. The cycle table gets a sixteenth of that, 360,000 entries,
// which lasts the two minutes as long as cycles have at least 16 frames.
constexpr std::size_t kCapacity = std::size_t(PipeWireCapture::kSampleRate * 120);
// PipeWire's longest quantum, 8192 frames: two recorded cycles further apart
// had the graph stopped between them, and the cycles in which it started
// again went unrecorded.
constexpr int64_t kLongestCycleMicros = int64_t(8192 * 1e6 / PipeWireCapture::kSampleRate);

}  // namespace

PipeWireCapture::PipeWireCapture(const std::string& sink, Presence presence)
    : samples_(kCapacity), cycles_(kCapacity / 16) {
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new("tastiro-capture", nullptr);
    // A realtime data thread where the system grants one, as the program's
    // own stream has: a late recorder would hold up the graph it records.
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_),
                              pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    if (!context_ || pw_thread_loop_start(loop_) != 0)
        throw std::runtime_error("cannot start a PipeWire client");
    // The loop's thread is running from here on, so the core and the stream may be touched only
    // with its lock held.
    pw_thread_loop_lock(loop_);
    core_ = pw_context_connect(context_, nullptr, 0);
    if (!core_) {
        pw_thread_loop_unlock(loop_);
        throw std::runtime_error("no PipeWire server to record from");
    }
    pw_properties* properties = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_TARGET_OBJECT,
        sink.c_str(), PW_KEY_STREAM_CAPTURE_SINK, "true", PW_KEY_NODE_PASSIVE,
        presence == Presence::kPassive ? "true" : "false", nullptr);
    stream_ = pw_stream_new(core_, "tastiro-capture", properties);
    // The listener keeps a pointer to this table, so it must outlive the stream; a local one would
    // dangle once the constructor returns.
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.process = &PipeWireCapture::OnProcess;
        return e;
    }();
    pw_stream_add_listener(stream_, &listener_, &events, this);
    spa_audio_info_raw format{};
    // This is the one format offered. One float per frame is what lets a sample index serve as a
    // frame count everywhere else.
    format.format = SPA_AUDIO_FORMAT_F32;
    format.rate = static_cast<uint32_t>(kSampleRate);
    format.channels = 1;
    format.position[0] = SPA_AUDIO_CHANNEL_MONO;
    uint8_t buffer[512];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer, sizeof buffer);
    const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
    // With RT_PROCESS the callback runs on the realtime data thread, and MAP_BUFFERS gives it
    // memory it can read directly.
    auto flags = static_cast<pw_stream_flags>(
        PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    int result = pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1);
    pw_thread_loop_unlock(loop_);
    if (result != 0) throw std::runtime_error("cannot record " + sink);
}

PipeWireCapture::~PipeWireCapture() {
    pw_thread_loop_lock(loop_);
    if (stream_) pw_stream_destroy(stream_);
    if (core_) pw_core_disconnect(core_);
    pw_thread_loop_unlock(loop_);
    // Stopping joins the loop's thread, which may need the lock to finish, so the lock must be
    // released first. The context goes only after that thread has ended.
    pw_thread_loop_stop(loop_);
    pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
}

// Runs on the data thread, so it must not block, lock or allocate.
void PipeWireCapture::OnProcess(void* self) {
    auto* capture = static_cast<PipeWireCapture*>(self);
    pw_buffer* buffer = pw_stream_dequeue_buffer(capture->stream_);
    if (!buffer) return;
    pw_time time{};
    pw_stream_get_time_n(capture->stream_, &time, sizeof time);
    const spa_data& data = buffer->buffer->datas[0];
    // Relaxed loads are enough because this thread is the only writer of both counts.
    std::size_t first = capture->sampleCount_.load(std::memory_order_relaxed);
    std::size_t cycle = capture->cycleCount_.load(std::memory_order_relaxed);
    if (data.data && data.chunk && cycle < capture->cycles_.size()) {
        uint32_t offset = std::min(data.chunk->offset, data.maxsize);
        uint32_t size = std::min(data.chunk->size, data.maxsize - offset);
        // When the store is full this becomes 0: no more samples are copied, though cycles are
        // still entered while their table has room.
        std::size_t frames = std::min<std::size_t>(size / sizeof(float), kCapacity - first);
        const float* samples =
            reinterpret_cast<const float*>(static_cast<const uint8_t*>(data.data) + offset);
        std::copy(samples, samples + frames, capture->samples_.begin() + first);
        // PipeWire gives the time in nanoseconds; it is kept in microseconds.
        capture->cycles_[cycle] = {first, time.now / 1000};
        capture->cycleCount_.store(cycle + 1, std::memory_order_release);
        capture->sampleCount_.store(first + frames, std::memory_order_release);
    }
    // The buffer goes back even when nothing was stored from it, or the stream would run out of
    // buffers.
    pw_stream_queue_buffer(capture->stream_, buffer);
}

// The vector never changes size after construction, so spans handed out earlier stay valid.
std::span<const float> PipeWireCapture::Samples() const {
    return std::span(samples_).first(SampleCount());
}

std::size_t PipeWireCapture::SampleCount() const {
    return sampleCount_.load(std::memory_order_acquire);
}

bool PipeWireCapture::WaitForFrames(std::size_t frames, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (SampleCount() < frames) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::vector<PipeWireCapture::Cycle>::const_iterator PipeWireCapture::CycleRecording(
    std::size_t index) const {
    // The sample count is published last, so every cycle it covers is there.
    auto cycles = cycles_.begin() + cycleCount_.load(std::memory_order_acquire);
    // Finds the first cycle that starts after the sample and steps back one. With cycles starting
    // at samples 0, 1024 and 2048, index 1500 finds 2048 and returns the one at 1024. The first
    // cycle starts at 0, so there is one to step back to.
    auto next = std::upper_bound(cycles_.begin(), cycles, index,
                                 [](std::size_t i, const Cycle& c) { return i < c.firstSample; });
    return std::prev(next);
}

std::optional<int64_t> PipeWireCapture::PlayedAt(std::size_t index) const {
    if (index >= SampleCount()) return std::nullopt;
    auto cycle = CycleRecording(index);
    // For index 1500 in a cycle that starts at sample 1024, 476 frames add 9916 microseconds.
    return cycle->micros + int64_t(double(index - cycle->firstSample) * 1e6 / kSampleRate);
}

std::size_t PipeWireCapture::CycleCount() const {
    return cycleCount_.load(std::memory_order_acquire);
}

std::optional<PipeWireCapture::CycleStarts> PipeWireCapture::CyclesOf(std::size_t index) const {
    if (index >= SampleCount()) return std::nullopt;
    auto recording = CycleRecording(index);
    if (recording == cycles_.begin()) return std::nullopt;
    CycleStarts starts{std::prev(recording)->micros, recording->micros};
    // The limit is 170666 microseconds. Cycles of 1024 frames lie about 21333 apart and pass; a
    // pause of half a second does not.
    if (starts.recording - starts.mixing > kLongestCycleMicros) return std::nullopt;
    return starts;
}

std::size_t PipeWireCapture::LastCycleFrames() const {
    // The cycle count is read before the sample count, so the total is at least the last cycle's
    // first sample and the subtraction cannot wrap below zero.
    std::size_t cycles = cycleCount_.load(std::memory_order_acquire);
    return cycles == 0 ? 0 : SampleCount() - cycles_[cycles - 1].firstSample;
}

}  // namespace tastiro::testing
