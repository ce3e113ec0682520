#include "listening_socket.h"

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
        if (fd_ >= 0) close(fd_);
        throw std::runtime_error("cannot listen at " + path_.string());
    }
}

ListeningSocket::~ListeningSocket() {
    close(fd_);
    std::error_code ignored;  // the test's folder may be gone already
    std::filesystem::remove(path_, ignored);
}

}  // namespace tastiro::testing
