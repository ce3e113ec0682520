/*
 * Captures what a callback prints by pointing the process's own output descriptors at a temporary
 * file and restoring them afterwards.
 */
#include "terminal_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

namespace tastiro::testing {

std::string TerminalOutputOf(const std::function<void()>& body) {
    char path[] = "/tmp/tastiro-terminal-XXXXXX";
    int file = mkstemp(path);
    // Text still buffered from before the call must reach the real output now, or it would land in
    // the file.
    std::fflush(nullptr);
    std::cout.flush();
    int savedOut = dup(STDOUT_FILENO), savedErr = dup(STDERR_FILENO);
    dup2(file, STDOUT_FILENO);
    dup2(file, STDERR_FILENO);
    body();
    // Buffered text from the body must be flushed while the descriptors still point at the file.
    std::fflush(nullptr);
    std::cout.flush();
    std::cerr.flush();
    dup2(savedOut, STDOUT_FILENO);
    dup2(savedErr, STDERR_FILENO);
    close(savedOut);
    close(savedErr);
    close(file);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(path);
    return text.str();
}

}  // namespace tastiro::testing
