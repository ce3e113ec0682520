/*
 * Makes a Unix stream socket that clients can connect to without ever getting an answer. The
 * kernel completes their connections in the listen backlog; HasWaitingClient later moves them into
 * clients_, which keeps them open until the destructor closes them.
 */
#include "listening_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace tastiro::testing {

ListeningSocket::ListeningSocket(const std::filesystem::path& path)
    : path_(path), fd_(socket(AF_UNIX, SOCK_STREAM, 0)) {
    std::filesystem::remove(path_);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 16) != 0) {
        // The destructor does not run after a throw here, so the descriptor is closed by hand.
        if (fd_ >= 0) close(fd_);
        throw std::runtime_error("cannot listen at " + path_.string());
    }
}

ListeningSocket::~ListeningSocket() {
    for (int client : clients_) close(client);
    close(fd_);
    std::error_code ignored;  // the test's folder may be gone already
    std::filesystem::remove(path_, ignored);
}

bool ListeningSocket::HasWaitingClient() {
    // The zero timeout makes poll report without waiting, so the loop ends once the backlog is
    // empty.
    for (pollfd pending{fd_, POLLIN, 0}; poll(&pending, 1, 0) > 0;) {
        const int client = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) break;
        clients_.push_back(client);
    }
    // What a client sent may wait unread; only its hang-up tells it gave up.
    for (int client : clients_) {
        pollfd hangUp{client, POLLRDHUP, 0};
        // Zero means that neither a hang-up nor an error is pending, so this client still waits.
        if (poll(&hangUp, 1, 0) == 0) return true;
    }
    return false;
}

}  // namespace tastiro::testing
