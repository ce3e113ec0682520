#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tastiro::testing {

// The whole content of `file`; empty when it cannot be read.
std::string ReadWholeFile(const std::filesystem::path& file);

// The lines of `text` that are not empty.
std::vector<std::string> Lines(const std::string& text);

}  // namespace tastiro::testing
