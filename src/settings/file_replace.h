#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tastiro {

struct ReplaceResult {
    enum class Step {
        kNone,           // the file holds the new content
        kTemporaryFile,  // the new content could not be written beside the file
        kReplace,        // the file could not be replaced by it
    };
    Step failed = Step::kNone;
    std::string error;   // what failed, for the log
    std::string reason;  // the system's own words for the error, UTF-8
    bool ok() const { return failed == Step::kNone; }
};

// Gives the file new content so that at every moment it holds either its old
// or its new content whole: the bytes go to a temporary file in the same
// directory, which is flushed to disk and then renamed over the file. An
// existing file keeps its permissions; a symbolic link keeps pointing at the
// file it names, which is the one replaced, or created when it does not exist
// yet. On failure the temporary file is removed and the old file is untouched.
// Temporary files that earlier saves left behind when they were cut short are
// removed first. On Windows a file that another program holds open for a
// moment (a virus scanner, an indexer) is waited for a little.
ReplaceResult ReplaceFileContent(const std::filesystem::path& file, std::string_view content);

}  // namespace tastiro
