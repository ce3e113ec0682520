#pragma once

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "device_provider.h"

typedef struct _jack_client jack_client_t;

namespace tastiro {

// The MIDI input ports of a running JACK server, as output devices. Our own
// small JACK client instead of RtMidi's: RtMidi 5.0 spins in sendMessage
// while its ring buffer is full, which it is for good once the server has
// died and the process callback no longer drains it, and its closePort waits
// up to a second for that callback. Here a send never waits: after the
// server's end, or with a full buffer, the message is dropped.
class JackMidiProvider : public DeviceProvider {
public:
    JackMidiProvider() = default;
    ~JackMidiProvider() override;
    JackMidiProvider(const JackMidiProvider&) = delete;
    JackMidiProvider& operator=(const JackMidiProvider&) = delete;
    std::vector<std::string> ListDevices() override;
    void PrepareListing() override;
    std::unique_ptr<OutputConnection> Open(std::size_t index) override;

private:
    // One client, opened at the first listing that finds a server (begun by
    // PrepareListing, where the port calls it), lists the ports for the
    // provider's whole life and sends through the open connection's port: a
    // second client would cost start-up its own opening.
    jack_client_t* Client();

    jack_client_t* client_ = nullptr;
    std::future<jack_client_t*> opening_;  // PrepareListing's open
    std::vector<std::string> listed_;
};

}  // namespace tastiro
