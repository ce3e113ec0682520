#include "pipewire_output.h"

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <span>
#include <string>

#include "device_log.h"
#include "pipewire_client.h"
#include "pipewire_log.h"
#include "synth_engine.h"

namespace tastiro {
namespace {

// The graph's quantum follows the smallest latency its nodes ask for:
// 128 frames at 48 kHz are 2.7 ms per cycle, and a note-on waits for the
// next cycle at most.
constexpr char kNodeLatency[] = "128/48000";
constexpr int kChannels = 2;
// The stream leaves the graph once nothing has sounded for this long, so
// that the graph goes back to its own quantum, and joins it again at the
// next note. Leaving, rather than asking for a larger latency, lets the
// sink stop when nothing else plays: a stopped sink starts again at the
// small quantum at once, where a running one plays the first note a whole
// cycle of its own quantum after the cycle that mixed it.
constexpr uint64_t kIdleFrames = 10 * 48000;
// A healthy server answers and links a new stream within milliseconds; one
// that has not done so by then is of no use.
constexpr int64_t kStartTimeoutNs = 2'000'000'000;

class PipeWireOutput : public AudioOutput {
public:
    explicit PipeWireOutput(SynthEngine& engine) : engine_(engine) {}
    ~PipeWireOutput() override;
    // True once the stream runs in the graph.
    bool Start();
    bool Lost() override { return lost_; }
    void Wake() override;

private:
    bool HasAudioSink();
    bool ConnectStream();
    bool WaitFor(const bool& done, int64_t timeoutNs);
    static void OnGlobal(void* self, uint32_t id, uint32_t permissions, const char* type,
                         uint32_t version, const spa_dict* props);
    static void OnCoreDone(void* self, uint32_t id, int seq);
    static void OnCoreError(void* self, uint32_t id, int seq, int res, const char* message);
    static void OnStateChanged(void* self, pw_stream_state old, pw_stream_state state,
                               const char* error);
    static void OnProcess(void* self);
    static void OnIdle(void* self, uint64_t count);
    static void OnWake(void* self, uint64_t count);
    void NoteSilence(uint32_t frames);

    static constexpr pw_registry_events kRegistryEvents = [] {
        pw_registry_events events{};
        events.version = PW_VERSION_REGISTRY_EVENTS;
        events.global = &PipeWireOutput::OnGlobal;
        return events;
    }();
    static constexpr pw_core_events kCoreEvents = [] {
        pw_core_events events{};
        events.version = PW_VERSION_CORE_EVENTS;
        events.done = &PipeWireOutput::OnCoreDone;
        events.error = &PipeWireOutput::OnCoreError;
        return events;
    }();

    static constexpr pw_stream_events kEvents = [] {
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.state_changed = &PipeWireOutput::OnStateChanged;
        events.process = &PipeWireOutput::OnProcess;
        return events;
    }();

    SynthEngine& engine_;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_hook listener_{};
    spa_hook coreListener_{};
    int syncSeq_ = 0;
    bool listed_ = false;  // every node the server had is known
    bool hasSink_ = false;
    bool stopped_ = false;  // the stream failed or the connection broke
    bool started_ = false;  // Start succeeded
    bool streaming_ = false;
    // The stream stopped after it had run: the server went away.
    std::atomic<bool> lost_ = false;

    // Idling. The data thread counts the frames rendered since the last
    // note or voice and tells the loop thread once they reach kIdleFrames;
    // the thread that plays counts notes, and wakes the loop thread only
    // while the stream is inactive.
    spa_source* idleEvent_ = nullptr;
    spa_source* wakeEvent_ = nullptr;
    std::atomic<bool> active_ = true;
    std::atomic<uint64_t> notes_ = 0;
    uint64_t notesSeen_ = 0;     // data thread
    uint64_t silentFrames_ = 0;  // data thread
    bool idleTold_ = false;      // data thread
    std::atomic<uint64_t> notesAtIdle_ = 0;
};

bool PipeWireOutput::Start() {
    static std::once_flag initialised;
    std::call_once(initialised, [] {
        RoutePipeWireMessages();
        pw_init(nullptr, nullptr);
    });
    loop_ = pw_thread_loop_new("tastiro-pipewire", nullptr);
    if (!loop_) return false;
    context_ = pw_context_new(
        pw_thread_loop_get_loop(loop_),
        pw_properties_new(PW_KEY_CONFIG_NAME, PipeWireClientConfig(pw_get_library_version()),
                          PW_KEY_APP_NAME, "Tastiro", nullptr),
        0);
    if (!context_ || pw_thread_loop_start(loop_) != 0) return false;
    pw_thread_loop_lock(loop_);
    pw_loop* loop = pw_thread_loop_get_loop(loop_);
    idleEvent_ = pw_loop_add_event(loop, &PipeWireOutput::OnIdle, this);
    wakeEvent_ = pw_loop_add_event(loop, &PipeWireOutput::OnWake, this);
    core_ = pw_context_connect(context_, nullptr, 0);
    // Kept for the stream's whole life: a server that goes away reports it here.
    if (core_) pw_core_add_listener(core_, &coreListener_, &kCoreEvents, this);
    started_ = core_ && HasAudioSink() && ConnectStream() && WaitFor(streaming_, kStartTimeoutNs);
    bool started = started_;
    pw_thread_loop_unlock(loop_);
    return started;
}

// Waits, with the loop locked, until `done` or a failure.
bool PipeWireOutput::WaitFor(const bool& done, int64_t timeoutNs) {
    timespec deadline;
    pw_thread_loop_get_time(loop_, &deadline, timeoutNs);
    while (!done && !stopped_ && pw_thread_loop_timed_wait_full(loop_, &deadline) == 0) {
    }
    return done && !stopped_;
}

// A server that serves only video (screen sharing beside a PulseAudio
// daemon) has no sink that a stream could play on.
bool PipeWireOutput::HasAudioSink() {
    auto* registry = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    spa_hook registryListener{};
    pw_registry_add_listener(registry, &registryListener, &kRegistryEvents, this);
    syncSeq_ = pw_core_sync(core_, PW_ID_CORE, 0);
    WaitFor(listed_, kStartTimeoutNs);
    spa_hook_remove(&registryListener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
    if (!hasSink_ && OpenFailuresShown())
        qCInfo(midiLog, "built-in synthesizer: PipeWire has no audio sink");
    return hasSink_;
}

void PipeWireOutput::OnGlobal(void* self, uint32_t, uint32_t, const char* type, uint32_t,
                              const spa_dict* props) {
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || !props) return;
    const char* mediaClass = spa_dict_lookup(props, PW_KEY_MEDIA_CLASS);
    if (mediaClass && (std::strcmp(mediaClass, "Audio/Sink") == 0 ||
                       std::strcmp(mediaClass, "Audio/Duplex") == 0))
        static_cast<PipeWireOutput*>(self)->hasSink_ = true;
}

void PipeWireOutput::OnCoreDone(void* self, uint32_t id, int seq) {
    auto* output = static_cast<PipeWireOutput*>(self);
    if (id != PW_ID_CORE || seq != output->syncSeq_) return;
    output->listed_ = true;
    pw_thread_loop_signal(output->loop_, false);
}

void PipeWireOutput::OnCoreError(void* self, uint32_t id, int, int, const char* message) {
    auto* output = static_cast<PipeWireOutput*>(self);
    if (id != PW_ID_CORE) return;
    if (OpenFailuresShown())
        qCInfo(midiLog, "built-in synthesizer: PipeWire connection failed: %s", message);
    output->stopped_ = true;
    output->lost_ = output->started_;
    pw_thread_loop_signal(output->loop_, false);
}

bool PipeWireOutput::ConnectStream() {
    stream_ = pw_stream_new(
        core_, "Tastiro",
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                          PW_KEY_MEDIA_ROLE, "Music", PW_KEY_MEDIA_NAME, kBuiltinSynthName,
                          PW_KEY_NODE_LATENCY, kNodeLatency, nullptr));
    if (!stream_) return false;
    pw_stream_add_listener(stream_, &listener_, &kEvents, this);

    // Planar float is the graph's own format and what the engine renders.
    spa_audio_info_raw format{};
    format.format = SPA_AUDIO_FORMAT_F32P;
    format.rate = static_cast<uint32_t>(engine_.SampleRate());
    format.channels = kChannels;
    format.position[0] = SPA_AUDIO_CHANNEL_FL;
    format.position[1] = SPA_AUDIO_CHANNEL_FR;
    uint8_t buffer[512];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer, sizeof buffer);
    const spa_pod* params[] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &format)};
    auto flags = static_cast<pw_stream_flags>(
        PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS);
    return pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) == 0;
}

PipeWireOutput::~PipeWireOutput() {
    if (loop_) pw_thread_loop_lock(loop_);
    // Destroying the stream waits for a process callback that is running.
    if (stream_) pw_stream_destroy(stream_);
    if (core_) {
        spa_hook_remove(&coreListener_);
        pw_core_disconnect(core_);
    }
    if (loop_) {
        pw_loop* loop = pw_thread_loop_get_loop(loop_);
        if (idleEvent_) pw_loop_destroy_source(loop, idleEvent_);
        if (wakeEvent_) pw_loop_destroy_source(loop, wakeEvent_);
    }
    if (loop_) {
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
    }
    if (context_) pw_context_destroy(context_);
    if (loop_) pw_thread_loop_destroy(loop_);
}

void PipeWireOutput::OnStateChanged(void* self, pw_stream_state, pw_stream_state state,
                                    const char* error) {
    auto* output = static_cast<PipeWireOutput*>(self);
    output->streaming_ = state == PW_STREAM_STATE_STREAMING;
    if (state == PW_STREAM_STATE_ERROR) {
        if (OpenFailuresShown())
            qCInfo(midiLog, "built-in synthesizer: PipeWire stream failed: %s", error ? error : "");
        output->stopped_ = true;
    }
    // A stream that ran leaves the graph only when its connection breaks.
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED)
        output->lost_ = output->started_;
    pw_thread_loop_signal(output->loop_, false);
}

// Runs on PipeWire's data thread, while the user-interface thread plays
// notes: FluidSynth takes its API calls from any thread (synth.threadsafe-api
// is on by default) and hands them to the one thread that renders.
void PipeWireOutput::OnProcess(void* self) {
    auto* output = static_cast<PipeWireOutput*>(self);
    pw_buffer* buffer = pw_stream_dequeue_buffer(output->stream_);
    if (!buffer) return;
    spa_buffer* planes = buffer->buffer;
    if (planes->n_datas >= kChannels && planes->datas[0].data && planes->datas[1].data) {
        uint32_t frames =
            std::min(planes->datas[0].maxsize, planes->datas[1].maxsize) / sizeof(float);
        if (buffer->requested) frames = std::min<uint32_t>(frames, buffer->requested);
        output->engine_.Render(std::span(static_cast<float*>(planes->datas[0].data), frames),
                               std::span(static_cast<float*>(planes->datas[1].data), frames));
        for (uint32_t i = 0; i < kChannels; ++i) {
            planes->datas[i].chunk->offset = 0;
            planes->datas[i].chunk->stride = sizeof(float);
            planes->datas[i].chunk->size = frames * sizeof(float);
        }
        output->NoteSilence(frames);
    }
    pw_stream_queue_buffer(output->stream_, buffer);
}

// On the data thread, after each cycle's rendering.
void PipeWireOutput::NoteSilence(uint32_t frames) {
    uint64_t notes = notes_.load();
    if (notes != notesSeen_ || engine_.Sounding()) {
        notesSeen_ = notes;
        silentFrames_ = 0;
        idleTold_ = false;
        return;
    }
    silentFrames_ += frames;
    if (silentFrames_ < kIdleFrames || idleTold_) return;
    idleTold_ = true;
    notesAtIdle_ = notes;
    pw_loop_signal_event(pw_thread_loop_get_loop(loop_), idleEvent_);
}

// On the loop thread. A note that came since the silence was told keeps the
// stream; one that comes while it goes inactive sees it inactive and wakes
// it, or is seen here after.
void PipeWireOutput::OnIdle(void* self, uint64_t) {
    auto* output = static_cast<PipeWireOutput*>(self);
    if (output->notes_ != output->notesAtIdle_) return;
    output->active_ = false;
    pw_stream_set_active(output->stream_, false);
    if (output->notes_ != output->notesAtIdle_) OnWake(self, 1);
}

void PipeWireOutput::OnWake(void* self, uint64_t) {
    auto* output = static_cast<PipeWireOutput*>(self);
    if (output->active_) return;
    output->active_ = true;
    pw_stream_set_active(output->stream_, true);
}

// On the thread that plays: a note costs one atomic increment, and the
// first note after a silence an event to the loop thread.
void PipeWireOutput::Wake() {
    notes_.fetch_add(1);
    if (!active_) pw_loop_signal_event(pw_thread_loop_get_loop(loop_), wakeEvent_);
}

}  // namespace

std::unique_ptr<AudioOutput> StartPipeWireOutput(SynthEngine& engine) {
    if (!PipeWireServerMayListen(std::getenv)) return nullptr;
    auto output = std::make_unique<PipeWireOutput>(engine);
    if (!output->Start()) return nullptr;
    return output;
}

}  // namespace tastiro
