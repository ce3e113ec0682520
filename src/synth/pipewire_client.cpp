/*
 * Judges from environment variables, the file system and a version string whether PipeWire is
 * worth trying and which configuration suits it, without calling libpipewire itself.
 */
#include "pipewire_client.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>

namespace tastiro {
namespace {

bool IsSocket(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

bool PipeWireServerMayListen(const EnvironmentLookup& environment) {
    const char* remote = environment("PIPEWIRE_REMOTE");
    if (remote && *remote) return true;
    const char* folder = nullptr;
    // The first variable that is set ends the search, even if its folder holds no socket; after
    // that only /run/pipewire is tried.
    for (const char* variable : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR", "USERPROFILE"})
        if ((folder = environment(variable))) break;
    constexpr char kDefaultSocket[] = "/pipewire-0";
    return (folder && IsSocket(std::string(folder) + kDefaultSocket)) ||
           IsSocket(std::string("/run/pipewire") + kDefaultSocket);
}

const char* PipeWireClientConfig(const std::string& libraryVersion) {
    // Parts that cannot be read stay 0, so an unreadable version counts as old.
    std::array<int, 3> version{};
    std::sscanf(libraryVersion.c_str(), "%d.%d.%d", &version[0], &version[1], &version[2]);
    constexpr std::array<int, 3> kClientConfTakesRealtime = {1, 3, 81};
    // Compares part by part from the left: 1.4.0 is newer than 1.3.81, 1.3.9 older.
    return version < kClientConfTakesRealtime ? "client-rt.conf" : "client.conf";
}

}  // namespace tastiro
