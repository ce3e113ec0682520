#pragma once

#include <filesystem>
#include <string>

#include "performance_state.h"

namespace tastiro::testing {

// A fresh directory under the test's temporary location, removed at the end.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& file);
void WriteFile(const std::filesystem::path& file, const std::string& content);

// Two states that differ in every persisted field, for saves that alternate.
PerformanceState SampleStateA();
PerformanceState SampleStateB();

}  // namespace tastiro::testing
