#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tastiro {

struct ReplaceResult {
    bool ok = true;
    std::string error;  // what failed, for the log
};

// Gives the file new content so that at every moment it holds either its old
// or its new content whole: the bytes go to a temporary file in the same
// directory, which is flushed to disk and then renamed over the file. An
// existing file keeps its permissions; a symbolic link keeps pointing at the
// file it names, which is the one replaced, or created when it does not exist
// yet. On failure the temporary file is removed and the old file is untouched.
// Temporary files that earlier saves left behind when they were cut short are
// removed first.
ReplaceResult ReplaceFileContent(const std::filesystem::path& file, std::string_view content);

}  // namespace tastiro
