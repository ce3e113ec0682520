/*
 * Plays the session manager's side of the X session protocol, so that a test can log a client out
 * and read back what happened. The constructor opens the listening sockets and starts a thread.
 * That thread polls them, accepts connections and hands incoming data to libICE, which leads into
 * the libSM callbacks. The callbacks answer the client at once and append short event names to a
 * list that the test reads under a mutex. A test waits for "register" before it calls Logout; an
 * orderly logout then adds "save-yourself", "saved", "die" and "closed".
 */
#include "session_manager.h"

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "wait.h"

namespace tastiro::testing {
namespace {

// The listening sockets, made once per test process: libICE listens on a
// socket named after the process.
struct Listeners {
    int count = 0;
    IceListenObj* objects = nullptr;
};

// True admits a client by host alone, so tests need no authentication cookies.
Bool AcceptAnyHost(char*) {
    return True;
}

// The default handler ends the process when a client goes away.
void IgnoreIoError(IceConn) {}

}  // namespace

// libSM's callbacks, with the manager as their data.
struct SessionManagerCallbacks {
    static SessionManager& Of(SmPointer data) { return *static_cast<SessionManager*>(data); }

    // The mask tells libSM which callbacks are filled in, so a bit and its entry must be added or
    // removed together. Returning 1 accepts the client.
    static Status NewClient(SmsConn, SmPointer data, unsigned long* mask, SmsCallbacks* callbacks,
                            char**) {
        *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
                SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask |
                SmsSaveYourselfDoneProcMask | SmsCloseConnectionProcMask |
                SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask | SmsGetPropertiesProcMask;
        callbacks->register_client = {RegisterClient, data};
        callbacks->interact_request = {InteractRequest, data};
        callbacks->interact_done = {[](SmsConn, SmPointer, Bool) {}, data};
        callbacks->save_yourself_request = {[](SmsConn, SmPointer, int, Bool, int, Bool, Bool) {},
                                            data};
        callbacks->save_yourself_phase2_request = {
            [](SmsConn connection, SmPointer) { SmsSaveYourselfPhase2(connection); }, data};
        callbacks->save_yourself_done = {SaveYourselfDone, data};
        callbacks->close_connection = {CloseConnection, data};
        callbacks->set_properties = {SetProperties, data};
        callbacks->delete_properties = {[](SmsConn, SmPointer, int, char**) {}, data};
        // Answers with an empty list, in keeping with SetProperties, which stores nothing.
        callbacks->get_properties = {
            [](SmsConn connection, SmPointer) { SmsReturnProperties(connection, 0, nullptr); },
            data};
        return 1;
    }

    // A previous ID is dropped unread, so a restarted client gets a fresh one like any other. The
    // latest client to register becomes the target of Logout.
    static Status RegisterClient(SmsConn connection, SmPointer data, char* previousId) {
        std::free(previousId);
        char* id = SmsGenerateClientID(connection);
        SmsRegisterClientReply(connection, id);
        std::free(id);
        Of(data).client_ = connection;
        Of(data).Note("register");
        return 1;
    }

    // No interaction in a logout from a test: the client may go on at once.
    static void InteractRequest(SmsConn connection, SmPointer, int) { SmsInteract(connection); }

    // The client is told to die even when its save failed; only the first of the two events shows
    // the difference.
    static void SaveYourselfDone(SmsConn connection, SmPointer data, Bool success) {
        Of(data).Note(success ? "saved" : "save-failed");
        SmsDie(connection);
        Of(data).Note("die");
    }

    static void CloseConnection(SmsConn connection, SmPointer data, int count, char** reasons) {
        SmFreeReasons(count, reasons);
        SmsCleanUp(connection);
        // A different client may have registered since, and it must stay the logout target.
        if (Of(data).client_ == connection) Of(data).client_ = nullptr;
        Of(data).Note("closed");
    }

    // The callback owns both the properties and the array that holds them, so each element is
    // freed before the array.
    static void SetProperties(SmsConn, SmPointer, int count, SmProp** properties) {
        for (int i = 0; i < count; ++i) SmFreeProperty(properties[i]);
        std::free(properties);
    }
};

SessionManager::SessionManager() {
    IceSetIOErrorHandler(IgnoreIoError);
    char error[256] = "";
    if (!SmsInitialize("tastiro-tests", "1", SessionManagerCallbacks::NewClient, this,
                       AcceptAnyHost, sizeof error, error))
        throw std::runtime_error(std::string("SmsInitialize: ") + error);
    // Static, so a later manager in the same process reuses the sockets. If listening fails,
    // objects stays null and the next constructor tries again.
    static Listeners listeners;
    if (!listeners.objects &&
        !IceListenForConnections(&listeners.count, &listeners.objects, sizeof error, error))
        throw std::runtime_error(std::string("IceListenForConnections: ") + error);
    for (int i = 0; i < listeners.count; ++i)
        IceSetHostBasedAuthProc(listeners.objects[i], AcceptAnyHost);
    char* ids = IceComposeNetworkIdList(listeners.count, listeners.objects);
    address_ = ids;
    std::free(ids);
    listeners_ = listeners.objects;
    listenerCount_ = listeners.count;
    // A byte written to this pipe ends the thread's poll early, so Logout and the destructor
    // needn't wait for its timeout.
    if (::pipe(wake_) != 0) throw std::runtime_error("pipe");
    // Started last, because Run reads the listeners and the pipe set up above.
    thread_ = std::thread([this] { Run(); });
}

SessionManager::~SessionManager() {
    // Set before the write, so that the woken thread sees it. The join must come before the
    // connections are closed, since Run uses them until it returns. The listeners stay open for
    // later managers.
    stop_ = true;
    [[maybe_unused]] ssize_t written = ::write(wake_[1], "x", 1);
    thread_.join();
    for (IceConn connection : connections_) IceCloseConnection(connection);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void SessionManager::Note(const std::string& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
}

// Returns a copy, so the caller can walk it while the thread goes on adding events.
std::vector<std::string> SessionManager::Events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

// Searches the whole history, so it also succeeds for a client that has registered and since
// closed.
bool SessionManager::WaitForClient(std::chrono::milliseconds timeout) {
    return WaitFor(
        [&] {
            std::vector<std::string> events = Events();
            return std::find(events.begin(), events.end(), "register") != events.end();
        },
        timeout);
}

// Only raises a flag and wakes the thread, which sends the request itself; returning doesn't mean
// that the client has been told.
void SessionManager::Logout() {
    logout_ = true;
    [[maybe_unused]] ssize_t written = ::write(wake_[1], "x", 1);
}

// Every libICE and libSM call happens on this thread.
void SessionManager::Run() {
    while (!stop_) {
        // The order matters, as results are found by index: the pipe, then the listeners, then the
        // connections. With two listeners, these are fds[1] and fds[2], and the first connection
        // is fds[3].
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}};
        for (int i = 0; i < listenerCount_; ++i)
            fds.push_back({IceGetListenConnectionNumber(listeners_[i]), POLLIN, 0});
        for (IceConn connection : connections_)
            fds.push_back({IceConnectionNumber(connection), POLLIN, 0});
        // The 100 ms limit lets the loop check its flags even without a wake-up. After an error,
        // such as an interrupting signal, the results can't be used, so the pass starts over.
        if (::poll(fds.data(), fds.size(), 100) < 0) continue;
        if (fds[0].revents & POLLIN) {
            char byte;
            [[maybe_unused]] ssize_t got = ::read(wake_[0], &byte, 1);
        }
        // The exchange comes first and clears the flag even when there is no client, so a logout
        // asked for before registration is lost, not kept for later.
        if (logout_.exchange(false) && client_) {
            SmsSaveYourself(client_, SmSaveBoth, True, SmInteractStyleAny, False);
            // The client's reply is handled further down on this same thread, so this event always
            // comes before "saved".
            Note("save-yourself");
        }
        for (int i = 0; i < listenerCount_; ++i) {
            if (!(fds[1 + i].revents & POLLIN)) continue;
            IceAcceptStatus status;
            if (IceConn connection = IceAcceptConnection(listeners_[i], &status))
                connections_.push_back(connection);
        }
        for (std::size_t i = 0; i < connections_.size(); ++i) {
            if (!(fds[1 + listenerCount_ + i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            IceConn connection = connections_[i];
            // The handshake is still under way. The result is ignored, so the connection stays in
            // the list and its status is looked at again on a later pass.
            if (IceConnectionStatus(connection) == IceConnectPending) {
                IceProcessMessages(connection, nullptr, nullptr);
                continue;
            }
            if (IceProcessMessages(connection, nullptr, nullptr) != IceProcessMessagesSuccess) {
                // With negotiation off, closing doesn't first ask the other side whether it still
                // needs the connection.
                IceSetShutdownNegotiation(connection, False);
                IceCloseConnection(connection);
                connections_.erase(connections_.begin() + i);
                --i;
            }
        }
    }
}

}  // namespace tastiro::testing
