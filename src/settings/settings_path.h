#pragma once

#include <filesystem>

namespace tastiro {

// Where "midiConf.ini" lives: beside the program when a file of that name is
// there (a portable install), otherwise in the user's configuration directory
// under "tastiro" (%APPDATA% on Windows; elsewhere $XDG_CONFIG_HOME, by
// default ~/.config). The directory need not exist yet:
// SettingsStore::SaveSettings creates it.
std::filesystem::path SettingsFilePath(const std::filesystem::path& programDir);

}  // namespace tastiro
