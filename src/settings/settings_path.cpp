/*
 * Finds the folder of the running program and picks the settings file from it or from the user's
 * configuration directory. SettingsFilePath looks at the disk on each call and creates nothing, so
 * its answer can change once a portable file appears. A folder that cannot be determined is passed
 * on as an empty path, which callers test for.
 */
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
#ifdef __APPLE__
#include <mach-o/dyld.h>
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
    // Needed after a failed call too; freeing null does nothing.
    CoTaskMemFree(folder);
    return directory;
}
#else
std::filesystem::path AbsoluteEnvironmentPath(const char* name) {
    const char* value = std::getenv(name);
    std::filesystem::path path = value ? value : "";
    // An unset variable becomes an empty path, which is not absolute, so unset, empty and relative
    // values all give the same empty result.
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
    std::filesystem::path portable = programDir.empty() ? "" : programDir / kFileName;
    std::error_code error;
    // With the error argument a failed check counts as "not there" instead of throwing.
    if (!portable.empty() && std::filesystem::exists(portable, error)) return portable;
    const std::filesystem::path user = UserConfigDirectory();
    return user.empty() ? portable : user / kProgramFolder / kFileName;
}

std::filesystem::path ProgramDirectory() {
    std::filesystem::path program;
#if defined(_WIN32)
    std::wstring name(MAX_PATH, L'\0');
    DWORD length;
    // A longer name is cut to the buffer's size: grow until it fits.
    while ((length = ::GetModuleFileNameW(nullptr, name.data(), DWORD(name.size()))) ==
               name.size() &&
           name.size() < 32768)
        name.resize(name.size() * 2);
    // The buffer doubles from 260 characters, at most to 33280; a length equal to its size still
    // means a cut name, which is dropped.
    if (length > 0 && length < name.size()) program = name.substr(0, length);
#elif defined(__APPLE__)
    // The first call has no room, so it only stores the needed size, terminator included.
    uint32_t size = 0;
    ::_NSGetExecutablePath(nullptr, &size);
    std::string name(size, '\0');
    if (::_NSGetExecutablePath(name.data(), &size) == 0) program = name.c_str();
#else
    std::error_code error;
    program = std::filesystem::read_symlink("/proc/self/exe", error);
#endif
    return program.is_absolute() ? program.parent_path() : std::filesystem::path();
}

}  // namespace tastiro
