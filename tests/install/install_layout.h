#pragma once

#include <filesystem>
#include <set>
#include <string>

namespace tastiro::testing {

// The id desktops know the program by: the desktop entry, metainfo and icons
// are named after it.
inline constexpr char kAppId[] = "io.github.tastiro.Tastiro";

// Every file an install puts under the prefix, relative to it.
std::set<std::string> ExpectedInstalledFiles();

}  // namespace tastiro::testing
