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

// A fresh directory under /tmp, removed with everything in it when it goes
// out of scope.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace tastiro::testing
