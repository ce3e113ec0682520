#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device_provider.h"
#include "synth_engine.h"

namespace tastiro {

// Device provider for the built-in synthesizer: one device, always listed.
// The first open loads the soundfont while the audio output starts (each
// takes a good part of start-up). The engine is kept, so reopening does not
// load the soundfont again; each open starts an audio output of its own and
// closing stops it. Outputs start and stop on the provider's own thread, in
// the order asked, so that neither waits on the thread that opens and
// closes (a sound server may keep a start waiting for seconds, and a close
// soon after its restart). While its output starts the device takes every
// message but the note-ons, which it drops.
class BuiltinSynthProvider : public DeviceProvider {
public:
    // The program loads the system's soundfont; tests and benchmarks name one.
    explicit BuiltinSynthProvider(std::optional<std::string> soundFont = {});
    std::vector<std::string> ListDevices() override;
    std::unique_ptr<OutputConnection> Open(std::size_t index) override;

private:
    // Runs the starts and stops of the audio outputs one after another; the
    // last of them before it ends.
    class OutputThread {
    public:
        OutputThread();
        ~OutputThread();
        void Post(std::function<void()> job);

    private:
        void Run();

        std::mutex mutex_;
        std::condition_variable posted_;
        std::deque<std::function<void()>> jobs_;
        bool ending_ = false;
        std::thread thread_;
    };

    // Loads the engine, its audio output starting meanwhile; nothing when the
    // load fails. An engine that loaded is kept.
    std::unique_ptr<OutputConnection> LoadEngine();
    // A connection to `engine` whose output starts on the output thread.
    std::unique_ptr<OutputConnection> Connect(std::shared_ptr<SynthEngine> engine);

    std::optional<std::string> soundFont_;
    // Shared with the outputs and their watchers (RecoveringAudioOutput),
    // which can outlast a connection.
    std::shared_ptr<SynthEngine> engine_;
    // Goes first: the provider's end waits for the outputs still starting or
    // stopping.
    OutputThread outputs_;
};

}  // namespace tastiro
