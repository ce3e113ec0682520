#pragma once

#include <filesystem>
#include <vector>

namespace tastiro::testing {

// A Unix socket listening at `path` (in place of whatever was there), as a
// server makes, that accepts nothing itself: a client's connect succeeds
// and is never answered. Closed and removed when it goes.
class ListeningSocket {
public:
    explicit ListeningSocket(const std::filesystem::path& path);
    ~ListeningSocket();
    // Whether a client has connected and still waits for an answer: takes
    // the connections that wait to be taken (answering none) and looks
    // whether any of them is still open at its client's end.
    bool HasWaitingClient();
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

private:
    std::filesystem::path path_;
    int fd_;
    std::vector<int> clients_;
};

}  // namespace tastiro::testing
