#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_provider.h"

typedef struct _jack_client jack_client_t;

namespace tastiro {

// The MIDI input ports of a running JACK server, as output devices. Our own
// small JACK client instead of RtMidi's: RtMidi 5.0 spins in sendMessage
// while its ring buffer is full, which it is for good once the server has
// died and the process callback no longer drains it, and its closePort waits
// up to a second for that callback. Here a send never waits: while the
// server is gone, or with a full buffer, the message is dropped.
//
// One client lists the ports and sends through the open device's port, so
// a start on a JACK port opens one client. It exists only while a JACK port
// is open or a listing may still lead to one: it goes when another family's
// device opens (ReleaseListing), and the name "Tastiro" is then free for the
// built-in synthesizer's JACK output.
//
// When the server dies, the client is closed at once, and while a device is
// open the provider's own thread opens a new client whenever it can and
// connects again to the port of the same name once that is registered.
class JackMidiProvider : public DeviceProvider {
public:
    JackMidiProvider();
    ~JackMidiProvider() override;
    JackMidiProvider(const JackMidiProvider&) = delete;
    JackMidiProvider& operator=(const JackMidiProvider&) = delete;
    std::vector<std::string> ListDevices() override;
    std::unique_ptr<OutputConnection> Open(std::size_t index) override;
    void ReleaseListing() override;

private:
    struct Output;
    class Connection;

    // All of these with mutex_ held.
    jack_client_t* Client();
    void OpenClient(bool retrying);
    bool CloseClientIfDead();  // true when it closed one
    bool RegisterPort();
    // Takes the open device's output as far as it can go towards sending to
    // its destination; true while it still waits for the server or the
    // destination.
    bool AdvanceOutput();
    void LetSentMessagesOut();
    void Disconnect();

    // The provider's thread: closes a client whose server died and brings
    // the open device's output back.
    void Keep();

    std::mutex mutex_;
    jack_client_t* client_ = nullptr;
    std::vector<std::string> listed_;
    std::unique_ptr<Output> output_;  // the open device's, if any
    bool stopping_ = false;
    // Counted by libjack's shutdown notice, which must not block: it may not
    // take the mutex that a close of its client holds.
    std::atomic<uint32_t> deaths_{0};
    uint32_t deathsSeen_ = 0;
    // Wakes the keeper. The notice cannot take the mutex, so its wake may
    // come between the keeper's last look and its wait: the keeper looks
    // again at least every kDeathCheckInterval.
    std::condition_variable wake_;
    bool wakeRequested_ = false;
    std::thread keeper_;  // started with the first client
};

}  // namespace tastiro
