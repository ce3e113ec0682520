#include "settings_path.h"

#include <cstdlib>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
// The known-folder names need windows.h first.
#include <knownfolders.h>
#include <shlobj.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

namespace tastiro {
namespace {

constexpr const char* kFileName = "midiConf.ini";
constexpr const char* kProgramFolder = "tastiro";

#ifdef _WIN32
// The user's roaming application data, "%APPDATA%"; nothing when the system
// cannot say.
std::filesystem::path UserConfigDirectory() {
    PWSTR folder = nullptr;
    std::filesystem::path directory;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder)))
        directory = folder;
    CoTaskMemFree(folder);
    return directory;
}
#else
std::filesystem::path AbsoluteEnvironmentPath(const char* name) {
    const char* value = std::getenv(name);
    std::filesystem::path path = value ? value : "";
    return path.is_absolute() ? path : std::filesystem::path();
}

std::filesystem::path HomeDirectory() {
    std::filesystem::path home = AbsoluteEnvironmentPath("HOME");
    if (!home.empty()) return home;
    const passwd* entry = ::getpwuid(::getuid());
    return entry && entry->pw_dir ? entry->pw_dir : "/";
}

// The XDG base directory rules: a relative or empty XDG_CONFIG_HOME is ignored.
std::filesystem::path UserConfigDirectory() {
    std::filesystem::path configHome = AbsoluteEnvironmentPath("XDG_CONFIG_HOME");
    return configHome.empty() ? HomeDirectory() / ".config" : configHome;
}
#endif

}  // namespace

std::filesystem::path SettingsFilePath(const std::filesystem::path& programDir) {
    std::filesystem::path portable = programDir / kFileName;
    std::error_code error;
    if (std::filesystem::exists(portable, error)) return portable;
    const std::filesystem::path user = UserConfigDirectory();
    return user.empty() ? portable : user / kProgramFolder / kFileName;
}

}  // namespace tastiro
