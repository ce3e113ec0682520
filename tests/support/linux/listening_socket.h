#pragma once

#include <filesystem>

namespace tastiro::testing {

// A Unix socket listening at `path` (in place of whatever was there), as a
// server makes, that accepts nothing itself: a client's connect succeeds
// and is never answered. Closed and removed when it goes.
class ListeningSocket {
public:
    explicit ListeningSocket(const std::filesystem::path& path);
    ~ListeningSocket();
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

private:
    std::filesystem::path path_;
    int fd_;
};

}  // namespace tastiro::testing
