/*
 * Sets a path's immutable flag with chattr and clears it on destruction.
 */
#include "immutable_path.h"

#include "child_process.h"

namespace tastiro::testing {

ImmutablePath::ImmutablePath(std::filesystem::path path) : path_(std::move(path)) {
    made_ = RunCommand({"chattr", "+i", path_.string()}) == 0;
}

ImmutablePath::~ImmutablePath() {
    // Left set, the flag would block deleting the path later.
    if (made_) RunCommand({"chattr", "-i", path_.string()});
}

}  // namespace tastiro::testing
