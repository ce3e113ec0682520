#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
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
// server or the destination is gone, or with a full buffer, the message is
// dropped.
//
// One client lists the ports and sends through the open device's port, so
// a start on a JACK port opens one client. It exists only while a JACK port
// is open, a listing may still lead to one or a missing port is awaited: it
// goes when another family's device opens (ReleaseListing), and the name
// "Tastiro" is then free for the built-in synthesizer's JACK output.
//
// The provider's own thread, the follower, acts on JACK's news: a port
// registered, unregistered, renamed or disconnected, the server's death.
// When the destination's port goes and a port of its name comes back (its
// program restarted), the output connects to it again. When the server
// dies, the client is closed at once, and while a device is open or a port
// is awaited the follower opens a new client whenever it can: with no
// server there is nobody to send news, so only then does it look by
// itself. Otherwise it sleeps until news comes.
class JackMidiProvider : public DeviceProvider {
public:
    JackMidiProvider();
    ~JackMidiProvider() override;
    JackMidiProvider(const JackMidiProvider&) = delete;
    JackMidiProvider& operator=(const JackMidiProvider&) = delete;
    std::vector<std::string> ListDevices() override;
    std::unique_ptr<OutputConnection> Open(std::size_t index) override;
    void ReleaseListing() override;
    void WatchDevices(std::function<void()> changed) override;
    void StopWatching() override;

private:
    struct Output;
    class Connection;
    using Lock = std::unique_lock<std::mutex>;

    // The mutex, once no thread is in a call to the server that it made
    // without the mutex (CallWithoutLock): client_ is then free to use.
    Lock LockClient();
    // Runs `call`, which may wait for the server, without the mutex; no
    // other thread uses client_ meanwhile.
    template <class Call>
    auto CallWithoutLock(Lock& lock, Call call);

    // All of these with the client locked.
    // The client, once a dead one is closed; nullptr when there is none.
    jack_client_t* LiveClient();
    // Opens a client without the mutex; false when there is no server,
    // which `quiet` logs as debug only.
    bool OpenClientWithoutLock(Lock& lock, bool quiet);
    bool CloseClientIfDead();  // true when it closed one
    bool RegisterPort();
    // Takes the open device's output as far as it can go towards playing
    // into its destination: reconnects it after its server or its
    // destination's port came back and notices when either has gone. True
    // while only a look of its own can bring it further (no server).
    bool BringOutputToItsPort(Lock& lock);
    // Keeps an active client while a device is awaited, so that JACK sends
    // its news, and tells the watcher of them; true while there is no server.
    bool TellOfDeviceChanges(Lock& lock, bool portsChanged);
    void EndWatch();
    // Lets the last messages go out; closing then removes the open device's
    // output.
    void LetSentMessagesOut(Lock& lock);
    void CloseOutput();

    // The follower's thread and one round of its work; the round is true
    // when the follower must look again by itself after a while.
    void FollowServer();
    bool FollowOnce(Lock& lock);
    void StartFollower();
    // Wakes the follower; safe on libjack's threads, as it takes no lock.
    void TellFollower();
    void NotePortsChanged();  // on libjack's thread

    std::mutex mutex_;
    // Set while a thread is in CallWithoutLock.
    bool callWithoutLock_ = false;
    std::condition_variable callReturned_;
    jack_client_t* client_ = nullptr;
    std::vector<std::string> listed_;
    std::unique_ptr<Output> output_;  // the open device's, if any
    std::function<void()> watcher_;   // while a device is awaited
    bool watchActive_ = false;        // client_ is active for the watch
    bool stopping_ = false;
    // Counted by libjack's shutdown notice, which must not block: it may not
    // take the mutex that a close of its client holds.
    std::atomic<uint32_t> deaths_{0};
    uint32_t deathsSeen_ = 0;
    std::atomic<bool> portsChanged_{false};
    // An eventfd: a wake given while the follower is busy is kept for its
    // next wait, so that no news is missed.
    int wake_ = -1;
    std::thread follower_;  // started with the first client
};

}  // namespace tastiro
