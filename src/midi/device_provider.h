#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tastiro {

// An open output device: takes the bytes of one MIDI message at a time and
// sends them at once.
class OutputConnection {
public:
    virtual ~OutputConnection() = default;
    virtual void Send(std::span<const uint8_t> bytes) = 0;
};

// A family of output devices (the built-in synthesizer, ALSA sequencer
// ports, JACK MIDI ports, ...). The port numbers all providers' devices in
// turn.
class DeviceProvider {
public:
    virtual ~DeviceProvider() = default;
    virtual std::vector<std::string> ListDevices() = 0;
    // Opens device `index` of the last listing; nullptr when it cannot be
    // opened.
    virtual std::unique_ptr<OutputConnection> Open(std::size_t index) = 0;
};

}  // namespace tastiro
