#pragma once

#include <chrono>
#include <functional>

namespace tastiro::testing {

// Polls until `done` holds, for things a program or server does in its own
// time; gives up after the timeout so that a failure shows as a wrong result
// rather than a hang.
bool WaitFor(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace tastiro::testing
