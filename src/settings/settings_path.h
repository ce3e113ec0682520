#pragma once

#include <filesystem>

namespace tastiro {

// Where "midiConf.ini" lives: beside the program when a file of that name is
// there (a portable install) and that folder takes new files, otherwise in
// the user's configuration directory under "tastiro" (%APPDATA% on Windows;
// elsewhere $XDG_CONFIG_HOME, by default ~/.config). A file beside the
// program in a folder the user cannot write (Program Files) is where the
// settings start from until the user's own file exists. The directory need
// not exist yet: SettingsStore::SaveSettings creates it.
// An empty `programDir` (the program's folder unknown) skips the portable
// file.
struct SettingsLocation {
    std::filesystem::path file;       // read and written
    std::filesystem::path startFrom;  // read while `file` does not exist; may be empty
};
SettingsLocation LocateSettings(const std::filesystem::path& programDir);

// The folder of the running program's file, as the system names it, without
// any toolkit, so that the settings can be read first thing at start; empty
// when the system cannot say.
std::filesystem::path ProgramDirectory();

}  // namespace tastiro
