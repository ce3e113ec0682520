#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device_provider.h"
#include "recording_sink.h"

namespace tastiro::testing {

// Every MIDI message a fake device received, with the device's name.
struct ReceivedMessage {
    std::string device;
    std::vector<uint8_t> bytes;
    bool operator==(const ReceivedMessage&) const = default;
};

// The start of a fake device that starts after its open returned, which the
// test ends (RecordingProvider::EndStart).
struct LateStart {
    enum class State { kStarting, kPlaying, kFailed };
    State state = State::kStarting;
    std::function<void()> failed;  // the port's, while its connection is open
};

// A log shared by the fake devices of one test.
struct MidiLog {
    std::vector<ReceivedMessage> messages;
    // "open NAME", "close NAME", "open-failed NAME",
    // "prepare NAME INSTRUMENT kits KIT..."
    std::vector<std::string> events;
    // Connections opened and not yet closed; Clear leaves it, as it counts
    // what is open now rather than what happened.
    int openConnections = 0;
    // The bytes alone, in arrival order.
    std::vector<std::vector<uint8_t>> Bytes() const;
    void Clear();
};

// Fake output devices: each name opens unless listed as failing.
class RecordingProvider : public DeviceProvider {
public:
    RecordingProvider(MidiLog& log, std::vector<std::string> names,
                      std::vector<std::string> failing = {});
    std::vector<std::string> ListDevices() override;
    void ReleaseListing() override { ++releases; }
    std::unique_ptr<OutputConnection> Open(std::size_t index) override;
    void WatchDevices(std::function<void()> changed) override { watcher = std::move(changed); }
    void StopWatching() override { watcher = nullptr; }

    std::vector<std::string> names;
    std::vector<std::string> failing;
    // Devices that open at once and start later, when the test says.
    std::vector<std::string> startingLate;
    // Ends the start of the last such device opened, as the thread that
    // starts it would: on a failure the port's handler is called, if that
    // connection is still open.
    void EndStart(bool plays);
    int listings = 0;  // ListDevices calls
    int releases = 0;  // ReleaseListing calls
    // How many times its open device reports that it came back by itself,
    // once at each of the next calls of Resumed.
    int resumptions = 0;
    std::function<void()> onListing;  // runs inside each ListDevices call
    // What WatchDevices was given, until StopWatching: a test calls it as
    // the provider's thread would when a device appears.
    std::function<void()> watcher;

private:
    MidiLog& log_;
    std::shared_ptr<LateStart> lateStart_;
};

}  // namespace tastiro::testing
