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
    : name_(std::move(name)),
      start_(std::move(start)),
      silence_(std::move(silence)),
      output_(std::move(output)),
      watcher_([this](std::stop_token stop) { Watch(stop); }) {}

RecoveringAudioOutput::~RecoveringAudioOutput() {
    watcher_.request_stop();
    watcher_.join();
}

void RecoveringAudioOutput::Wake() {
    std::lock_guard lock(mutex_);
    if (output_) output_->Wake();
}

bool RecoveringAudioOutput::Sleep(std::stop_token& stop, std::chrono::milliseconds interval) {
    std::unique_lock lock(mutex_);
    return !stopped_.wait_for(lock, stop, interval, [] { return false; }) && !stop.stop_requested();
}

void RecoveringAudioOutput::Watch(std::stop_token stop) {
    while (Sleep(stop, kWatchInterval)) {
        if (!output_->Lost()) continue;
        qCInfo(midiLog,
               "built-in synthesizer: the %s output is gone; it reopens when the server is back",
               name_.c_str());
        Recover(stop);
    }
}

void RecoveringAudioOutput::Recover(std::stop_token& stop) {
    {
        // A dead server's client is closed before any new one opens.
        std::lock_guard lock(mutex_);
        output_.reset();
    }
    while (Sleep(stop, kRetryInterval)) {
        // Notes held when the server went away are not played again.
        silence_();
        std::unique_ptr<AudioOutput> output;
        {
            QuietOpenFailures expectedFailures;
            output = start_();
        }
        if (!output) continue;
        qCInfo(midiLog, "built-in synthesizer: the %s output is back", name_.c_str());
        std::lock_guard lock(mutex_);
        output_ = std::move(output);
        return;
    }
}

}  // namespace tastiro
