/*
 * Polls a condition every 20 ms on the calling thread, testing it before the clock, so even a zero
 * timeout gives it one try.
 */
#include "wait.h"

#include <thread>

namespace tastiro::testing {

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace tastiro::testing
