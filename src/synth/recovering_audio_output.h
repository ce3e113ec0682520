#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "audio_output.h"

namespace tastiro {

// Keeps the built-in synthesizer playing through one kind of audio output
// across restarts of its sound server. When the output is lost it is
// closed at once, and started again the same way once the server is back,
// with whatever sounded when it was lost ended first. A thread of its own
// watches and retries, so playing never waits for it; losing and getting
// back the output are logged, nothing is shown.
class RecoveringAudioOutput {
public:
    using Start = std::function<std::unique_ptr<AudioOutput>()>;

    // `output` was started by `start`, which starts it again; `silence`
    // ends every sound of the engine before a restarted output plays.
    RecoveringAudioOutput(std::string name, Start start, std::function<void()> silence,
                          std::unique_ptr<AudioOutput> output);
    // Stops watching, then the output.
    ~RecoveringAudioOutput();
    RecoveringAudioOutput(const RecoveringAudioOutput&) = delete;
    RecoveringAudioOutput& operator=(const RecoveringAudioOutput&) = delete;

    // A note starts: the output plays at once, however long it was idle.
    void Wake();

private:
    void Watch(std::stop_token stop);
    // Waits for `interval` or the end; false at the end.
    bool Sleep(std::stop_token& stop, std::chrono::milliseconds interval);
    void Recover(std::stop_token& stop);

    const std::string name_;
    const Start start_;
    const std::function<void()> silence_;
    std::mutex mutex_;  // guards output_ against Wake while it is replaced
    std::condition_variable_any stopped_;
    std::unique_ptr<AudioOutput> output_;
    std::jthread watcher_;
};

}  // namespace tastiro
