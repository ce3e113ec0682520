/*
 * Loads and saves the performance state through a profile file. Reading starts from whichever file
 * Source() picks, while writing goes to file_ alone. A save edits the old bytes and replaces the
 * file whole, so lines it does not know survive. Failures are logged here, and a failed save also
 * tells its caller which step failed.
 */
#include "settings_store.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "file_replace.h"
#include "log.h"
#include "profile_file.h"
#include "settings_keys.h"

namespace tastiro {
namespace {

void Warn(const std::string& message) {
    Log(LogArea::kSettings, LogLevel::kWarning, message);
}

enum class ReadOutcome { kRead, kMissing, kFailed };

struct FileContent {
    ReadOutcome outcome = ReadOutcome::kMissing;
    std::string bytes;
};

// A missing file is no failure: it gives empty bytes, from which a save builds a new file. A path
// whose status cannot be determined is not "not_found", so it counts as failed.
FileContent ReadWholeFile(const std::filesystem::path& file) {
    std::error_code error;
    const auto status = std::filesystem::status(file, error);
    if (status.type() == std::filesystem::file_type::not_found) return {};
    // A directory or a pipe in the file's place is not a settings file.
    if (status.type() != std::filesystem::file_type::regular) return {ReadOutcome::kFailed, {}};
    std::ifstream in(file, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A file that did not open also yields no bytes, and must not pass for an empty one.
    if (!in.is_open() || in.bad()) return {ReadOutcome::kFailed, {}};
    return {ReadOutcome::kRead, std::move(bytes)};
}

// Creates the missing directories above the file, private to the user as the
// per-user configuration directories are.
bool CreateParentDirectories(const std::filesystem::path& file, std::string& problem,
                             std::string& reason) {
    std::filesystem::path directory = file.parent_path();
    std::error_code error;
    if (directory.empty() || std::filesystem::is_directory(directory, error)) return true;
    std::filesystem::path missing = directory;
    std::vector<std::filesystem::path> toCreate;
    // Collects from the deepest directory upwards: with only "/a" present, "/a/b/c" gives
    // "/a/b/c", "/a/b", hence the reverse order when creating.
    while (!missing.empty() && !std::filesystem::exists(missing, error)) {
        toCreate.push_back(missing);
        // A root is its own parent, so climbing would never end there.
        if (missing == missing.parent_path()) break;
        missing = missing.parent_path();
    }
    for (auto it = toCreate.rbegin(); it != toCreate.rend(); ++it) {
        std::filesystem::create_directory(*it, error);
        if (error) {
            reason = error.message();
            problem = "cannot create the directory " + LogText(*it) + ": " + reason;
            return false;
        }
        // Only directories made here are narrowed to the owner; failing to do so does not stop the
        // save.
        std::filesystem::permissions(*it, std::filesystem::perms::owner_all, error);
    }
    return true;
}

}  // namespace

const std::filesystem::path& SettingsStore::Source() const {
    std::error_code error;
    // When it is unclear whether file_ exists, it is still chosen, lest a save replace the user's
    // settings with those of startFrom_.
    if (startFrom_.empty() || std::filesystem::exists(file_, error) || error) return file_;
    return startFrom_;
}

bool SettingsStore::LoadSettings(PerformanceState& state) const {
    FileContent content = ReadWholeFile(Source());
    if (content.outcome == ReadOutcome::kFailed)
        Warn("cannot read the settings file " + LogText(Source()) + " - using the defaults");
    // After a failed read the bytes are empty, so numbers become 0 and the result is false.
    return ReadSettingsKeys(ProfileFile(std::move(content.bytes)), state);
}

SaveResult SettingsStore::SaveSettings(const PerformanceState& state) const {
    FileContent old = ReadWholeFile(Source());
    std::string problem;
    SaveResult result;
    if (old.outcome == ReadOutcome::kFailed) {
        // Writing now would throw away whatever else the file holds.
        problem = "cannot read the old file " + LogText(Source());
        result = {SaveResult::Failure::kReadOld, {}};
    } else if (!CreateParentDirectories(file_, problem, result.reason)) {
        result.failure = SaveResult::Failure::kCreateFolder;
    } else {
        // On a first save these bytes may come from startFrom_, whose other lines thus carry over
        // into file_.
        ProfileFile file(std::move(old.bytes));
        WriteSettingsKeys(state, file);
        ReplaceResult replaced = ReplaceFileContent(file_, file.Content());
        if (replaced.ok()) return {};
        problem = replaced.error;
        result = {replaced.failed == ReplaceResult::Step::kReplace
                      ? SaveResult::Failure::kReplace
                      : SaveResult::Failure::kTemporaryFile,
                  replaced.reason};
    }
    Warn("settings not saved to " + LogText(file_) + " - " + problem);
    return result;
}

}  // namespace tastiro
