#pragma once

#include <memory>
#include <string>

#include "child_process.h"

typedef struct _jack_client jack_client_t;

namespace tastiro::testing {

// Opens a client on the named server (never starting one); throws when it
// cannot.
jack_client_t* OpenJackClient(const std::string& server, const std::string& clientName);

// A private JACK server for one test: `jackd --no-realtime -d dummy` at
// 48 kHz with 128-frame periods, under a name no other server uses. The
// constructor returns once a client can connect (it throws when the server
// does not come up); the destructor stops the server and removes what it
// left behind.
//
// libjack 1.9.21 fails client opens at random when clients of different
// servers of the same user open at the same moment, so only one such server
// runs at a time on the machine: the constructor waits for a lock file that
// the destructor releases.
class ScopedJackServer {
public:
    static constexpr int kSampleRate = 48000;
    static constexpr int kPeriodFrames = 128;

    // A synchronous server (jackd -S) runs every client to its end in each
    // cycle however late it is, so a busy machine delays MIDI but never drops
    // or reorders it; the default asynchronous server models a live set-up.
    explicit ScopedJackServer(bool synchronous = false);
    ~ScopedJackServer();
    ScopedJackServer(const ScopedJackServer&) = delete;
    ScopedJackServer& operator=(const ScopedJackServer&) = delete;

    const std::string& name() const { return name_; }
    // Ends the server at once with SIGKILL, as a crash would, and closes
    // this object's own client of it.
    void Kill();
    // Starts the server again under its name, stopping it first where it
    // still runs, as a JACK control panel or a service manager does; returns
    // once a client can connect. Every client this process had on a killed
    // server must be closed first: libjack's next open in a process frees
    // the clients of a server that died.
    void Restart();
    // What the server printed, for failure messages.
    std::string Log() const;

private:
    void Start();
    void Stop();
    void WaitUntilReady();
    void CloseProbe();
    void RemoveLeftovers() const;

    int lockFile_ = -1;
    std::string name_;
    std::string logPath_;
    std::unique_ptr<ChildProcess> process_;
    bool killed_ = false;
    bool synchronous_ = false;
    // The client that found the server ready, kept open while the server
    // runs: a process whose client libjack is still opening ignores the
    // removal of a client that closes meanwhile and keeps that client's
    // futex; it then wakes the next client given the same number through the
    // old futex, and the server's graph stalls. A probe closed as the
    // program's client reconnects to a restarted server did just that.
    jack_client_t* probe_ = nullptr;
};

}  // namespace tastiro::testing
