#include "builtin_synth_provider.h"

#include "audio_outputs.h"
#include "recovering_audio_output.h"
#include "startup_trace.h"
#include "synth_engine.h"

namespace tastiro {
namespace {

using Post = std::function<void(std::function<void()>)>;

// What a connection and the thread that starts and stops its output share.
struct OutputSlot {
    enum class State { kStarting, kPlaying, kFailed, kClosed };

    std::mutex mutex;  // guards the rest; never held across a server's call
    std::condition_variable settled;
    State state = State::kStarting;
    std::unique_ptr<RecoveringAudioOutput> output;
    std::function<void()> failed;
};

// On the output thread. An output that starts after its connection closed
// is stopped there, never played.
void StartOutput(const std::shared_ptr<SynthEngine>& engine, OutputSlot& slot) {
    {
        std::lock_guard lock(slot.mutex);
        if (slot.state == OutputSlot::State::kClosed) return;
    }
    std::unique_ptr<RecoveringAudioOutput> started = StartAudioOutput(engine);
    {
        std::lock_guard lock(slot.mutex);
        if (slot.state == OutputSlot::State::kClosed) {
            // stopped below, outside the lock
        } else if (started) {
            slot.state = OutputSlot::State::kPlaying;
            slot.output = std::move(started);
            TraceStartup("audio output started");
        } else {
            slot.state = OutputSlot::State::kFailed;
            if (slot.failed) slot.failed();
        }
    }
    slot.settled.notify_all();
}

void StopOutput(OutputSlot& slot) {
    std::unique_ptr<RecoveringAudioOutput> stopping;
    {
        std::lock_guard lock(slot.mutex);
        stopping = std::move(slot.output);
    }
}

class SynthConnection : public OutputConnection {
public:
    SynthConnection(std::shared_ptr<SynthEngine> engine, Post post)
        : engine_(std::move(engine)), post_(std::move(post)) {
        post_([engine = engine_, slot = slot_] { StartOutput(engine, *slot); });
    }
    ~SynthConnection() override {
        {
            std::lock_guard lock(slot_->mutex);
            slot_->state = OutputSlot::State::kClosed;
            slot_->failed = nullptr;
        }
        slot_->settled.notify_all();
        // The output keeps its engine until it has stopped.
        post_([slot = slot_] { StopOutput(*slot); });
        // Tails of released notes would otherwise resume at the next open.
        engine_->Silence();
    }
    void Send(std::span<const uint8_t> bytes) override {
        if (bytes.size() < 3 || (bytes[0] & 0xF0) != 0x90 || bytes[2] == 0) {
            engine_->Play(bytes);
            return;
        }
        // A note that starts while no output plays is not played: a start
        // that waits on its server would let it out later, stale, with every
        // other note played meanwhile. Everything else reaches the engine.
        std::lock_guard lock(slot_->mutex);
        if (!slot_->output) return;
        engine_->Play(bytes);
        slot_->output->Wake();
    }
    void Prepare(const ProgramsInUse& programs) override { engine_->Prepare(programs); }
    void OnStartFailed(std::function<void()> failed) override {
        std::lock_guard lock(slot_->mutex);
        if (slot_->state == OutputSlot::State::kFailed)
            failed();
        else
            slot_->failed = std::move(failed);
    }
    DeviceStart StartState() override {
        std::lock_guard lock(slot_->mutex);
        switch (slot_->state) {
            case OutputSlot::State::kStarting: return DeviceStart::kUnderWay;
            case OutputSlot::State::kPlaying: return DeviceStart::kPlaying;
            default: return DeviceStart::kFailed;
        }
    }
    bool AwaitStart() override {
        std::unique_lock lock(slot_->mutex);
        slot_->settled.wait(lock, [this] { return slot_->state != OutputSlot::State::kStarting; });
        return slot_->state == OutputSlot::State::kPlaying;
    }

private:
    std::shared_ptr<SynthEngine> engine_;
    Post post_;
    std::shared_ptr<OutputSlot> slot_ = std::make_shared<OutputSlot>();
};

}  // namespace

BuiltinSynthProvider::OutputThread::OutputThread() : thread_(&OutputThread::Run, this) {}

BuiltinSynthProvider::OutputThread::~OutputThread() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    posted_.notify_one();
    thread_.join();
}

void BuiltinSynthProvider::OutputThread::Post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    posted_.notify_one();
}

void BuiltinSynthProvider::OutputThread::Run() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            posted_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

BuiltinSynthProvider::BuiltinSynthProvider(std::optional<std::string> soundFont)
    : soundFont_(std::move(soundFont)) {
    PrepareAudioLibraries();
}

std::vector<std::string> BuiltinSynthProvider::ListDevices() {
    return {kBuiltinSynthName};
}

std::unique_ptr<OutputConnection> BuiltinSynthProvider::LoadEngine() {
    std::shared_ptr<SynthEngine> engine = SynthEngine::WithoutSoundFont();
    if (!engine) return nullptr;
    std::unique_ptr<OutputConnection> connection = Connect(engine);
    // A connection that goes here stops the output that started meanwhile.
    if (!engine->LoadSoundFont(soundFont_)) return nullptr;
    engine_ = std::move(engine);
    return connection;
}

// A failed load is tried again at every open (the soundfont may have been
// installed since).
std::unique_ptr<OutputConnection> BuiltinSynthProvider::Open(std::size_t index) {
    if (index != 0) return nullptr;
    return engine_ ? Connect(engine_) : LoadEngine();
}

std::unique_ptr<OutputConnection> BuiltinSynthProvider::Connect(
    std::shared_ptr<SynthEngine> engine) {
    return std::make_unique<SynthConnection>(
        std::move(engine), [this](std::function<void()> job) { outputs_.Post(std::move(job)); });
}

}  // namespace tastiro
