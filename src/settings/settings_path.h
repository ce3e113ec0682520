#pragma once

#include <filesystem>

namespace tastiro {

// Where "midiConf.ini" lives: beside the program when a file of that name is
// there (a portable install), otherwise in the user's configuration directory
// under "tastiro" (%APPDATA% on Windows; elsewhere $XDG_CONFIG_HOME, by
// default ~/.config). The directory need not exist yet:
// SettingsStore::SaveSettings creates it.
// An empty `programDir` (the program's folder unknown) skips the portable
// file.
std::filesystem::path SettingsFilePath(const std::filesystem::path& programDir);

// The folder of the running program's file, as the system names it, without
// any toolkit, so that the settings can be read first thing at start; empty
// when the system cannot say.
std::filesystem::path ProgramDirectory();

}  // namespace tastiro
