/*
 * Turns the environment into candidate socket paths and tests them on disk. The remote's value is
 * split into names if it is a list, each name becomes one or two paths, and the check stops at the
 * first path that is a socket. No state is kept, so every call reads the environment and the disk
 * afresh.
 */
#include "pipewire_socket.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

namespace tastiro {
namespace {

constexpr char kDefaultRemote[] = "pipewire-0";
constexpr char kSystemFolder[] = "/run/pipewire";

bool IsSocket(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The names of a JSON list of remotes, quoted or bare as PipeWire's relaxed
// JSON allows, separated by commas or white space.
std::vector<std::string> ListedNames(const std::string& list) {
    std::vector<std::string> names;
    // Drops the brackets: "[a, b]" has its last ']' at 5, so 4 characters from index 1 give "a,
    // b". Without a ']' the rest of the text is taken.
    std::string inner = list.substr(
        1, list.rfind(']') == std::string::npos ? std::string::npos : list.rfind(']') - 1);
    std::size_t at = 0;
    auto separator = [](char c) { return c == ',' || std::isspace(static_cast<unsigned char>(c)); };
    while (at < inner.size()) {
        if (separator(inner[at])) {
            ++at;
        } else if (inner[at] == '"') {
            std::size_t end = inner.find('"', at + 1);
            // With no closing quote the length is huge and substr cuts it at the end of the text.
            names.push_back(inner.substr(at + 1, end - at - 1));
            at = end == std::string::npos ? inner.size() : end + 1;
        } else {
            std::size_t end =
                std::find_if(inner.begin() + std::ptrdiff_t(at), inner.end(), separator) -
                inner.begin();
            names.push_back(inner.substr(at, end - at));
            at = end;
        }
    }
    return names;
}

}  // namespace

std::optional<std::vector<std::string>> PipeWireSocketPaths(const EnvironmentLookup& environment) {
    const char* remote = environment("PIPEWIRE_REMOTE");
    // Never empty, so front() below is valid.
    std::string value = remote && *remote ? remote : kDefaultRemote;
    std::vector<std::string> names =
        value.front() == '[' ? ListedNames(value) : std::vector<std::string>{value};
    const char* folder = nullptr;
    for (const char* variable : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR", "USERPROFILE"})
        if ((folder = environment(variable))) break;
    std::vector<std::string> paths;
    for (const std::string& name : names) {
        // A quoted "" in a list yields an empty name, which must be skipped before front() is
        // called.
        if (name.empty()) continue;
        // One such name discards the paths gathered so far, since the list would be incomplete.
        if (name.front() == '@') return std::nullopt;
        if (name.front() == '/') {
            paths.push_back(name);
            continue;
        }
        if (folder) paths.push_back(std::string(folder) + "/" + name);
        paths.push_back(std::string(kSystemFolder) + "/" + name);
    }
    return paths;
}

bool PipeWireServerMayListen(const EnvironmentLookup& environment) {
    std::optional<std::vector<std::string>> paths = PipeWireSocketPaths(environment);
    // No path list counts as a possible server; an empty one does not.
    return !paths || std::any_of(paths->begin(), paths->end(), IsSocket);
}

}  // namespace tastiro
