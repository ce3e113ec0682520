#pragma once

#include <filesystem>
#include <string>

#include "performance_state.h"

namespace tastiro {

// What became of a save.
struct SaveResult {
    enum class Failure {
        kNone,
        kReadOld,        // the old file could not be read, so nothing was written
        kCreateFolder,   // the file's folder could not be made
        kTemporaryFile,  // the new content could not be written beside the file
        kReplace,        // the file could not be replaced by the new content
    };
    Failure failure = Failure::kNone;
    std::string reason;  // the system's own words for the error, UTF-8
    explicit operator bool() const { return failure == Failure::kNone; }
};

// The settings file "midiConf.ini": read once at start-up, written once at
// shutdown. Problems with the file go to the log area "tastiro.settings"
// and never stop the program.
class SettingsStore {
public:
    // `startFrom`, when given, is read instead of `file` while `file` does
    // not exist yet: the first save then carries its content over.
    explicit SettingsStore(std::filesystem::path file, std::filesystem::path startFrom = {})
        : file_(std::move(file)), startFrom_(std::move(startFrom)) {}

    const std::filesystem::path& file() const { return file_; }

    // Fills the persisted fields; a missing or unreadable file, key or number
    // gives 0 (the text "0" for a drum note). False when no output has been
    // chosen: there is no file (a first run), or it holds no choice (the
    // portable copy's empty file).
    bool LoadSettings(PerformanceState& state) const;

    // Writes all persisted fields, keeping everything else in the file. The
    // directory is created when missing. On failure the old file stays whole
    // and one warning is logged.
    SaveResult SaveSettings(const PerformanceState& state) const;

private:
    // The file whose content the settings start from.
    const std::filesystem::path& Source() const;

    std::filesystem::path file_;
    std::filesystem::path startFrom_;
};

}  // namespace tastiro
