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
    // ends every sound of the engine before a restarted output plays. Both
    // may be called until the watcher has ended, which can be after this
    // object is gone: what they use must live as long as they do.
    RecoveringAudioOutput(std::string name, Start start, std::function<void()> silence,
                          std::unique_ptr<AudioOutput> output);
    // Stops the output and the watcher. A watcher that is closing a lost
    // output or starting one (which may wait seconds on its server) is not
    // waited for: it ends by itself, closing what that start got.
    ~RecoveringAudioOutput();
    RecoveringAudioOutput(const RecoveringAudioOutput&) = delete;
    RecoveringAudioOutput& operator=(const RecoveringAudioOutput&) = delete;

    // A note starts: the output plays at once, however long it was idle.
    void Wake();

private:
    // What the output does; each change is one of the transitions below.
    enum class State {
        kPlaying,    // an output plays and is watched
        kReopening,  // the output was lost; it is started again until it plays
        kClosed,     // closed by its owner: the watcher ends
    };
    // What the owner and the watcher share; the watcher keeps it as long as
    // it runs.
    struct Shared {
        Shared(std::string name, Start start, std::function<void()> silence,
               std::unique_ptr<AudioOutput> output)
            : name(std::move(name)),
              start(std::move(start)),
              silence(std::move(silence)),
              output(std::move(output)) {}

        const std::string name;
        const Start start;
        const std::function<void()> silence;
        std::mutex mutex;  // guards the rest: Wake, the transitions, Close
        std::condition_variable closed;
        State state = State::kPlaying;
        std::unique_ptr<AudioOutput> output;
        // The watcher closes or starts an output, outside the lock.
        bool busy = false;

        // Waits for `interval` with the watcher idle; false once closed.
        bool Idle(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds interval);
        // The transitions. Each takes the lock, swaps the output and gives
        // back the one it replaces, to be closed outside the lock: closing an
        // output can wait on its server, and every note-on takes the lock.
        std::unique_ptr<AudioOutput> Lose();
        // `started` plays from now on; given back when the output was closed
        // meanwhile.
        std::unique_ptr<AudioOutput> Reopened(std::unique_ptr<AudioOutput> started);
        // Tells whether the watcher is busy.
        std::unique_ptr<AudioOutput> Close(bool& watcherBusy);
    };
    static void Watch(std::shared_ptr<Shared> shared);
    // Starts the output again until it plays; false once it is closed.
    static bool Reopen(Shared& shared);

    std::shared_ptr<Shared> shared_;
    std::thread watcher_;
};

}  // namespace tastiro
