#pragma once

#include <functional>
#include <string>

namespace tastiro::testing {

// Runs `body` with standard output and standard error going to a file, and
// gives what was written there.
std::string TerminalOutputOf(const std::function<void()>& body);

}  // namespace tastiro::testing
