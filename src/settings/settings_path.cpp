#include "settings_path.h"

#include <cstdlib>
#include <system_error>

#ifdef __linux__
#include <pwd.h>
#include <unistd.h>
#else
#include <QStandardPaths>
#include <QString>
#endif

namespace tastiro {
namespace {

constexpr const char* kFileName = "midiConf.ini";
constexpr const char* kProgramFolder = "tastiro";

#ifdef __linux__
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
#else
std::filesystem::path UserConfigDirectory() {
    QString location = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return std::filesystem::path(location.toStdWString());
}
#endif

}  // namespace

std::filesystem::path SettingsFilePath(const std::filesystem::path& programDir) {
    std::filesystem::path portable = programDir / kFileName;
    std::error_code error;
    if (std::filesystem::exists(portable, error)) return portable;
    return UserConfigDirectory() / kProgramFolder / kFileName;
}

}  // namespace tastiro
