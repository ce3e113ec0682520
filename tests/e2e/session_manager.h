#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _IceConn* IceConn;
typedef struct _IceListenObj* IceListenObj;
typedef struct _SmsConn* SmsConn;

namespace tastiro::testing {

// A desktop session manager of its own for one test: it speaks the X session
// management protocol (XSMP, through libSM) on a private socket and ends its
// one client as a logout does: "save yourself" with shutdown, then "die"
// once the client has saved. A program joins it through the environment
// variable SESSION_MANAGER set to Address().
class SessionManager {
public:
    SessionManager();
    ~SessionManager();
    SessionManager(const SessionManager&) = delete;
    SessionManager& operator=(const SessionManager&) = delete;

    const std::string& Address() const { return address_; }
    // True once a client has registered within the timeout.
    bool WaitForClient(std::chrono::milliseconds timeout);
    // Starts the logout; the client gets "die" once it reports it saved.
    void Logout();
    // What happened, in order: "register", "save-yourself", "saved", "die",
    // "closed".
    std::vector<std::string> Events() const;

private:
    void Run();
    void Note(const std::string& event);

    std::string address_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::atomic<bool> logout_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    // Used by the manager's thread alone.
    IceListenObj* listeners_ = nullptr;
    int listenerCount_ = 0;
    std::vector<IceConn> connections_;
    SmsConn client_ = nullptr;
    std::thread thread_;

    friend struct SessionManagerCallbacks;
};

}  // namespace tastiro::testing
