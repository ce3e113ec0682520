#pragma once

#include <filesystem>

namespace tastiro {

// Where "midiConf.ini" lives: beside the program when a file of that name is
// there (a portable install), otherwise in the user's configuration directory
// under "tastiro" ($XDG_CONFIG_HOME, by default ~/.config, on Linux; the
// platform's per-user configuration location elsewhere). The directory need
// not exist yet: SettingsStore::SaveSettings creates it.
std::filesystem::path SettingsFilePath(const std::filesystem::path& programDir);

}  // namespace tastiro
