#pragma once

#include <filesystem>

namespace tastiro::testing {

// A file or folder made immutable (chattr +i) for as long as this lives:
// nothing may replace the file or make a file in the folder, not even root,
// whom permissions do not stop. Under Wine the program meets Windows'
// refusal of a file it may not replace, or of Program Files to a normal
// user. made() is false where chattr cannot (not root, or a file system
// without the flag).
class ImmutablePath {
public:
    explicit ImmutablePath(std::filesystem::path path);
    ~ImmutablePath();
    ImmutablePath(const ImmutablePath&) = delete;
    ImmutablePath& operator=(const ImmutablePath&) = delete;
    bool made() const { return made_; }

private:
    std::filesystem::path path_;
    bool made_ = false;
};

}  // namespace tastiro::testing
