/*
 * Records what a PipeWire sink plays, as mono float samples, and remembers when each processing
 * cycle delivered its part. The constructor connects a stream whose callback appends samples and
 * cycle marks on PipeWire's side, while the test's thread queries or waits for them. One mutex
 * covers both lists, so a sample index can be matched to its cycle. The PipeWire objects
 * themselves are guarded by the thread loop's lock instead.
 */
#include "pipewire_capture.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <stdexcept>

namespace tastiro::testing {

PipeWireCapture::PipeWireCapture(const std::string& sink) {
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new("tastiro-capture", nullptr);
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    if (!context_ || pw_thread_loop_start(loop_) != 0)
        throw std::runtime_error("cannot start a PipeWire client");
    // The loop thread is already running, so the core and stream calls from this thread need its
    // lock.
    pw_thread_loop_lock(loop_);
    core_ = pw_context_connect(context_, nullptr, 0);
    if (!core_) {
        pw_thread_loop_unlock(loop_);
        throw std::runtime_error("no PipeWire server to record from");
    }
    stream_ = pw_stream_new(core_, "tastiro-capture",
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY,
                                              "Capture", PW_KEY_TARGET_OBJECT, sink.c_str(),
                                              PW_KEY_STREAM_CAPTURE_SINK, "true", nullptr));
    // The listener keeps a pointer to this table rather than a copy, so it must outlive the
    // constructor; hence static.
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.process = &PipeWireCapture::OnProcess;
        return e;
    }();
    pw_stream_add_listener(stream_, &listener_, &events, this);
    spa_audio_info_raw format{};
    format.format = SPA_AUDIO_FORMAT_F32;
    format.rate = static_cast<uint32_t>(kSampleRate);
    format.channels = 1;
    format.position[0] = SPA_AUDIO_CHANNEL_MONO;
    uint8_t buffer[512];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer, sizeof buffer);
    const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
    // With RT_PROCESS the callback runs on PipeWire's data thread, outside the thread loop's lock.
    auto flags = static_cast<pw_stream_flags>(
        PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    int result = pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1);
    pw_thread_loop_unlock(loop_);
    if (result != 0) throw std::runtime_error("cannot record " + sink);
    samples_.reserve(std::size_t(kSampleRate * 120));
}

PipeWireCapture::~PipeWireCapture() {
    pw_thread_loop_lock(loop_);
    if (stream_) pw_stream_destroy(stream_);
    if (core_) pw_core_disconnect(core_);
    // The lock is released before the stop, which waits for the loop thread to finish; the context
    // goes before the loop it runs on.
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
    pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
}

void PipeWireCapture::OnProcess(void* self) {
    auto* capture = static_cast<PipeWireCapture*>(self);
    pw_buffer* buffer = pw_stream_dequeue_buffer(capture->stream_);
    if (!buffer) return;
    pw_time time{};
    pw_stream_get_time_n(capture->stream_, &time, sizeof time);
    const spa_data& data = buffer->buffer->datas[0];
    if (data.data && data.chunk) {
        // Offset and size are clamped to the mapped area: with maxsize 4096, offset 1024 and size
        // 4096, 3072 bytes remain, which is 768 samples.
        uint32_t offset = std::min(data.chunk->offset, data.maxsize);
        uint32_t size = std::min(data.chunk->size, data.maxsize - offset);
        const float* samples =
            reinterpret_cast<const float*>(static_cast<const uint8_t*>(data.data) + offset);
        std::lock_guard lock(capture->mutex_);
        // The mark is stored before the samples are appended, so the current count is the index of
        // this cycle's first sample. The time goes from nanoseconds to microseconds.
        capture->cycles_.push_back({capture->samples_.size(), time.now / 1000});
        capture->samples_.insert(capture->samples_.end(), samples, samples + size / sizeof(float));
    }
    // A dequeued buffer goes back even when it held no data, or the stream would run out of
    // buffers.
    pw_stream_queue_buffer(capture->stream_, buffer);
    capture->grown_.notify_all();
}

std::vector<float> PipeWireCapture::Samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
}

std::size_t PipeWireCapture::SampleCount() const {
    std::lock_guard lock(mutex_);
    return samples_.size();
}

bool PipeWireCapture::WaitForFrames(std::size_t frames, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Counts all samples since recording began, not new ones, so it returns at once when enough
    // are already there, and false on timeout.
    return grown_.wait_for(lock, timeout, [&] { return samples_.size() >= frames; });
}

std::optional<int64_t> PipeWireCapture::MixedAt(std::size_t index) const {
    std::lock_guard lock(mutex_);
    if (index >= samples_.size()) return std::nullopt;
    // Finds the first cycle starting after the index; the one before it holds the sample. The
    // first cycle starts at 0, so there is one before it for any recorded sample. With cycles at 0
    // and 1024, index 1500 lies 476 samples into the second, which at 48000 Hz adds 9916
    // microseconds.
    auto next = std::upper_bound(cycles_.begin(), cycles_.end(), index,
                                 [](std::size_t i, const Cycle& c) { return i < c.firstSample; });
    const Cycle& cycle = *std::prev(next);
    return cycle.micros + int64_t(double(index - cycle.firstSample) * 1e6 / kSampleRate);
}

std::size_t PipeWireCapture::LastCycleFrames() const {
    std::lock_guard lock(mutex_);
    // With cycles starting at 0 and 1024 and 1536 samples in all, the last cycle brought 512.
    return cycles_.empty() ? 0 : samples_.size() - cycles_.back().firstSample;
}

}  // namespace tastiro::testing
