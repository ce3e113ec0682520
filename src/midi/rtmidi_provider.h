#pragma once

#include <RtMidi.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_provider.h"
#include "midi_client_name.h"

namespace tastiro {

// The name a port of `api` is listed and remembered by. RtMidi ends an ALSA
// sequencer port's name in its address ("FLUID Synth:Synth input port
// 128:0"); ALSA hands those numbers out afresh at every boot and every start
// of a program, so the name goes without them. Other APIs' names stay whole.
std::string ListedPortName(RtMidi::Api api, const std::string& rtMidiName);

// The output ports of one RtMidi API (ALSA sequencer, CoreMIDI).
// An API that cannot be started lists no ports. The API starts at the first
// listing, so that a start that opens another device never asks it.
class RtMidiProvider : public DeviceProvider {
public:
    explicit RtMidiProvider(RtMidi::Api api);
    ~RtMidiProvider() override;
    std::vector<std::string> ListDevices() override;
    std::unique_ptr<OutputConnection> Open(std::size_t index) override;
    // Reads the port list afresh every kWatchInterval on a thread of its own
    // and tells of every change; an API that cannot be started is not
    // watched. Only while a device is awaited, which is rare, so a look now
    // and then is enough.
    void WatchDevices(std::function<void()> changed) override;
    void StopWatching() override;

    bool Available() { return Lister() != nullptr; }

private:
    RtMidiOut* Lister();

    RtMidi::Api api_;
    std::unique_ptr<RtMidiOut> lister_;  // lists the ports; never opens one
    bool listerStarted_ = false;
    std::vector<std::string> listed_;

    void Watch(std::function<void()> changed);
    std::mutex watchMutex_;
    std::condition_variable watchStop_;
    bool stopWatching_ = false;
    std::thread watcher_;
};

}  // namespace tastiro
