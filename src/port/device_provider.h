#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tastiro {

// The programs that playing selects: the instrument on channel 1 and the
// drum pads' kits on channel 10.
struct ProgramsInUse {
    int melody = 0;
    std::vector<int> kits;
};

// Where the start of an open device stands.
enum class DeviceStart { kUnderWay, kPlaying, kFailed };

// An open output device: takes the bytes of one MIDI message at a time and
// sends them at once.
class OutputConnection {
public:
    virtual ~OutputConnection() = default;
    virtual void Send(std::span<const uint8_t> bytes) = 0;
    // Called right after the device opens. A device that loads its sounds on
    // demand loads these now, so that no key press waits for them.
    virtual void Prepare(const ProgramsInUse&) {}
    // True once after the device has come back by itself from losing its
    // server or its destination (a synthesizer that restarted), which took
    // everything it was sounding with it: the sender forgets its held notes.
    // Called before each send.
    virtual bool Resumed() { return false; }
    // Waits, for a bounded time, until what was sent has left for the
    // device, so that the process may end right after. A device that hands
    // on each message within Send has nothing to wait for.
    virtual void Flush() {}
    // A device that starts on a thread of its own (a synthesizer whose audio
    // output may wait on its sound server) opens at once and takes messages
    // while it starts; it may fail to start after all. Called right after
    // the open: `failed` is called once such a start has failed, on that
    // thread, and must not block; never once the connection is gone.
    virtual void OnStartFailed(std::function<void()> /*failed*/) {}
    // Where the start stands, without waiting for it.
    virtual DeviceStart StartState() { return DeviceStart::kPlaying; }
    // Waits until the device plays or its start has failed; false when it
    // failed.
    virtual bool AwaitStart() { return true; }
};

// A family of output devices (the built-in synthesizer, ALSA sequencer
// ports, JACK MIDI ports, ...). The port numbers all providers' devices in
// turn.
class DeviceProvider {
public:
    virtual ~DeviceProvider() = default;
    virtual std::vector<std::string> ListDevices() = 0;
    // Called when a device of another provider is about to open, so that the
    // last listing is done with here: a provider that listed through a
    // connection to a server lets that go now.
    virtual void ReleaseListing() {}
    // Opens device `index` of the last listing; nullptr when it cannot be
    // opened.
    virtual std::unique_ptr<OutputConnection> Open(std::size_t index) = 0;
    // From now until StopWatching, calls `changed` on a thread of its own
    // whenever a device may have appeared, been renamed or come back with
    // its server, and once as the watch begins; `changed` must not block. A
    // provider that cannot tell never calls it.
    virtual void WatchDevices(std::function<void()> /*changed*/) {}
    // Once this returns, `changed` is not called any more.
    virtual void StopWatching() {}
};

}  // namespace tastiro
