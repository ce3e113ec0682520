#pragma once

#include <memory>
#include <string>

#include "child_process.h"

namespace tastiro::testing {

// An Xvfb server of its own on a free display number, stopped when it goes
// out of scope. Other servers may be running: the default display is never
// used.
class ScopedXvfb {
public:
    ScopedXvfb();
    ~ScopedXvfb();
    ScopedXvfb(const ScopedXvfb&) = delete;
    ScopedXvfb& operator=(const ScopedXvfb&) = delete;

    // ":N", for DISPLAY.
    const std::string& display() const { return display_; }
    // Ends the server under its clients, as a crashed session's would.
    void Kill();

private:
    std::unique_ptr<ChildProcess> server_;
    std::string display_;
};

}  // namespace tastiro::testing
