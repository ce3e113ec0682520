#include "settings_path.h"

#include <cstdlib>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
// The known-folder names need windows.h first.
#include <knownfolders.h>
#include <shlobj.h>
#else
#include <fcntl.h>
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

// Whether a file can be made in `folder`. Only trying tells: permissions,
// Windows' access lists, read-only mounts and immutable folders all decide
// it. The probe bears the name of a save's temporary file, so that a probe
// cut short is tidied up by the next save.
std::filesystem::path ProbeName(const std::filesystem::path& folder, unsigned long processId) {
    return folder / (std::string(kFileName) + ".tmp-" + std::to_string(processId) + "-0");
}

#ifdef _WIN32
bool FolderTakesNewFiles(const std::filesystem::path& folder) {
    HANDLE probe =
        CreateFileW(ProbeName(folder, GetCurrentProcessId()).c_str(), GENERIC_WRITE, 0, nullptr,
                    CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return false;
    CloseHandle(probe);
    return true;
}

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
bool FolderTakesNewFiles(const std::filesystem::path& folder) {
    const std::filesystem::path probe = ProbeName(folder, static_cast<unsigned long>(::getpid()));
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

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

SettingsLocation LocateSettings(const std::filesystem::path& programDir) {
    const std::filesystem::path portable = programDir.empty() ? "" : programDir / kFileName;
    std::error_code error;
    const bool portableExists = !portable.empty() && std::filesystem::exists(portable, error);
    if (portableExists && FolderTakesNewFiles(programDir)) return {portable, {}};
    const std::filesystem::path user = UserConfigDirectory();
    if (user.empty()) return {portable, {}};
    return {user / kProgramFolder / kFileName, portableExists ? portable : ""};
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
