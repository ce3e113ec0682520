#pragma once

#include <filesystem>

#include "performance_state.h"

namespace tastiro {

// The settings file "midiConf.ini": read once at start-up, written once at
// shutdown. Problems with the file go to the log area "tastiro.settings"
// and never stop the program.
class SettingsStore {
public:
    explicit SettingsStore(std::filesystem::path file) : file_(std::move(file)) {}

    // Fills the persisted fields; a missing or unreadable file, key or number
    // gives 0 (the text "0" for a drum note). False when no output has been
    // chosen: there is no file (a first run), or it holds no choice (the
    // portable copy's empty file).
    bool LoadSettings(PerformanceState& state) const;

    // Writes all persisted fields, keeping everything else in the file. The
    // directory is created when missing. On failure the old file stays whole,
    // one warning is logged and the result is false.
    bool SaveSettings(const PerformanceState& state) const;

private:
    std::filesystem::path file_;
};

}  // namespace tastiro
