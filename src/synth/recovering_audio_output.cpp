#include "recovering_audio_output.h"

#include "device_log.h"

namespace tastiro {
namespace {

using namespace std::chrono_literals;

// How often the output is asked whether it still plays. An output that
// hears of its server's end at once answers at the next check; FluidSynth's
// drivers are found out by their silence, over more than one check.
constexpr auto kWatchInterval = 250ms;
// How often a server that went away is tried again. An attempt fails at
// once while it is away, so trying costs little.
constexpr auto kRetryInterval = 500ms;

}  // namespace

RecoveringAudioOutput::RecoveringAudioOutput(std::string name, Start start,
                                             std::function<void()> silence,
                                             std::unique_ptr<AudioOutput> output)
    : shared_(std::make_shared<Shared>(std::move(name), std::move(start), std::move(silence),
                                       std::move(output))),
      watcher_(&RecoveringAudioOutput::Watch, shared_) {}

RecoveringAudioOutput::~RecoveringAudioOutput() {
    bool watcherBusy = false;
    shared_->Close(watcherBusy).reset();
    if (watcherBusy)
        watcher_.detach();
    else
        watcher_.join();
}

void RecoveringAudioOutput::Wake() {
    std::lock_guard lock(shared_->mutex);
    if (shared_->output) shared_->output->Wake();
}

bool RecoveringAudioOutput::Shared::Idle(std::unique_lock<std::mutex>& lock,
                                         std::chrono::milliseconds interval) {
    busy = false;
    closed.wait_for(lock, interval, [this] { return state == State::kClosed; });
    return state != State::kClosed;
}

std::unique_ptr<AudioOutput> RecoveringAudioOutput::Shared::Lose() {
    std::lock_guard lock(mutex);
    if (state != State::kPlaying) return nullptr;
    state = State::kReopening;
    busy = true;
    return std::move(output);
}

std::unique_ptr<AudioOutput> RecoveringAudioOutput::Shared::Reopened(
    std::unique_ptr<AudioOutput> started) {
    std::lock_guard lock(mutex);
    if (state != State::kReopening) return started;
    state = State::kPlaying;
    busy = false;
    output = std::move(started);
    return nullptr;
}

std::unique_ptr<AudioOutput> RecoveringAudioOutput::Shared::Close(bool& watcherBusy) {
    std::unique_ptr<AudioOutput> closing;
    {
        std::lock_guard lock(mutex);
        state = State::kClosed;
        watcherBusy = busy;
        closing = std::move(output);
    }
    closed.notify_all();
    return closing;
}

void RecoveringAudioOutput::Watch(std::shared_ptr<Shared> shared) {
    for (;;) {
        {
            std::unique_lock lock(shared->mutex);
            if (!shared->Idle(lock, kWatchInterval)) return;
            if (!shared->output->Lost()) continue;
        }
        qCInfo(midiLog,
               "built-in synthesizer: the %s output is gone; it reopens when the server is back",
               shared->name.c_str());
        // A dead server's client is closed before any new one opens.
        shared->Lose().reset();
        if (!Reopen(*shared)) return;
    }
}

bool RecoveringAudioOutput::Reopen(Shared& shared) {
    for (;;) {
        {
            std::unique_lock lock(shared.mutex);
            if (!shared.Idle(lock, kRetryInterval)) return false;
            shared.busy = true;
        }
        // Notes held when the server went away are not played again.
        shared.silence();
        std::unique_ptr<AudioOutput> started;
        {
            QuietOpenFailures expectedFailures;
            started = shared.start();
        }
        if (!started) continue;
        if (shared.Reopened(std::move(started))) return false;
        qCInfo(midiLog, "built-in synthesizer: the %s output is back", shared.name.c_str());
        return true;
    }
}

}  // namespace tastiro
