// Where the built-in synthesizer looks for a PipeWire server before it loads
// any of PipeWire, for each form of PIPEWIRE_REMOTE and of the runtime
// folders, against real sockets in a folder of the test's own.
#include "pipewire_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>

#include "temporary_directory.h"

namespace tastiro {
namespace {

// A listening socket at `path`, as a server makes.
class Socket {
public:
    // Binds and listens at once, so a connection attempt succeeds from here until the object is
    // destroyed.
    explicit Socket(const std::filesystem::path& path) : fd_(socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts zeroed and the copy stops one byte short of the field, which keeps
        // the path null-terminated. The path must fit in that field to be bound in full.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd_, 1) != 0)
            throw std::runtime_error("cannot listen at " + path.string());
    }
    // Closing ends the listening but leaves the socket's file in place; the test's folder removes
    // it.
    ~Socket() { close(fd_); }

private:
    int fd_;
};

TEST(PipeWireSocketTest, LooksWhereLibpipewireLooks) {
    // Declared before the sockets, so it is destroyed after them and takes their files along.
    testing::TemporaryDirectory folder;
    const std::string base = folder.path().string();
    // No socket is made in "pw" or "empty": they are runtime folders that exist but where nothing
    // listens.
    for (const char* sub : {"xdg", "pw", "profile", "empty"})
        std::filesystem::create_directory(folder.path() / sub);
    Socket defaultSocket(folder.path() / "xdg" / "pipewire-0");
    Socket namedSocket(folder.path() / "xdg" / "custom");
    Socket profileSocket(folder.path() / "profile" / "pipewire-0");
    Socket absoluteSocket(folder.path() / "absolute");
    // The unnamed stream is destroyed at the end of this statement, so the file is written and
    // closed before any case looks at it.
    std::ofstream(folder.path() / "file") << "not a socket";

    struct Case {
        const char* what;
        std::map<std::string, std::string> environment;
        // The order counts, as the vectors are compared element by element. Where there is no
        // list, mayListen is true: a name that cannot be turned into paths must not rule a server
        // out.
        std::optional<std::vector<std::string>> paths;  // nothing: libpipewire decides
        bool mayListen;
    };
    const std::string xdg = base + "/xdg", pw = base + "/pw", profile = base + "/profile";
    // Cases that expect false never use the default name pipewire-0, since /run/pipewire lies
    // outside the test's folder and a real server could listen there. The runtime folder case
    // shows precedence: with "custom" and both folders set, the paths are pw/custom and
    // /run/pipewire/custom, and the answer is false although a socket listens at xdg/custom.
    const Case cases[] = {
        {"default remote in XDG_RUNTIME_DIR",
         {{"XDG_RUNTIME_DIR", xdg}},
         {{xdg + "/pipewire-0", "/run/pipewire/pipewire-0"}},
         true},
        {"empty PIPEWIRE_REMOTE is the default",
         {{"PIPEWIRE_REMOTE", ""}, {"XDG_RUNTIME_DIR", xdg}},
         {{xdg + "/pipewire-0", "/run/pipewire/pipewire-0"}},
         true},
        {"a name of its own",
         {{"PIPEWIRE_REMOTE", "custom"}, {"XDG_RUNTIME_DIR", xdg}},
         {{xdg + "/custom", "/run/pipewire/custom"}},
         true},
        {"a name that nothing listens at",
         {{"PIPEWIRE_REMOTE", "missing"}, {"XDG_RUNTIME_DIR", xdg}},
         {{xdg + "/missing", "/run/pipewire/missing"}},
         false},
        {"PIPEWIRE_RUNTIME_DIR comes first, and alone",
         {{"PIPEWIRE_REMOTE", "custom"}, {"PIPEWIRE_RUNTIME_DIR", pw}, {"XDG_RUNTIME_DIR", xdg}},
         {{pw + "/custom", "/run/pipewire/custom"}},
         false},
        {"USERPROFILE when no runtime folder is set",
         {{"USERPROFILE", profile}},
         {{profile + "/pipewire-0", "/run/pipewire/pipewire-0"}},
         true},
        {"no folder set: the system's only",
         {{"PIPEWIRE_REMOTE", "missing"}},
         {{"/run/pipewire/missing"}},
         false},
        {"an absolute path",
         {{"PIPEWIRE_REMOTE", base + "/absolute"}, {"XDG_RUNTIME_DIR", base + "/empty"}},
         {{base + "/absolute"}},
         true},
        {"an absolute path to a file that is no socket",
         {{"PIPEWIRE_REMOTE", base + "/file"}},
         {{base + "/file"}},
         false},
        {"a JSON list, quoted, tried in turn",
         {{"PIPEWIRE_REMOTE", "[ \"missing\", \"" + base + "/absolute\" ]"},
          {"XDG_RUNTIME_DIR", base + "/empty"}},
         {{base + "/empty/missing", "/run/pipewire/missing", base + "/absolute"}},
         true},
        {"a JSON list of bare names",
         {{"PIPEWIRE_REMOTE", "[missing custom]"}, {"XDG_RUNTIME_DIR", xdg}},
         {{xdg + "/missing", "/run/pipewire/missing", xdg + "/custom", "/run/pipewire/custom"}},
         true},
        {"a JSON list where nothing listens",
         {{"PIPEWIRE_REMOTE", "[\"missing\",\"other\"]"}, {"XDG_RUNTIME_DIR", base + "/empty"}},
         {{base + "/empty/missing", "/run/pipewire/missing", base + "/empty/other",
           "/run/pipewire/other"}},
         false},
        {"an @ name, which libpipewire alone resolves",
         {{"PIPEWIRE_REMOTE", "@pipewire-0"}, {"XDG_RUNTIME_DIR", base + "/empty"}},
         std::nullopt,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Takes the place of getenv, so the process's own environment plays no part. A variable
        // missing from the map gives null, while one set to "" gives a pointer to an empty string,
        // which keeps unset and empty apart. The pointers lead into the case's map, which outlives
        // both calls below.
        EnvironmentLookup lookup = [&](const char* name) -> const char* {
            auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        };
        EXPECT_EQ(PipeWireSocketPaths(lookup), c.paths);
        // The same lookup now has to be checked against the sockets on disk, so a right list of
        // paths alone does not pass.
        EXPECT_EQ(PipeWireServerMayListen(lookup), c.mayListen);
    }
}

}  // namespace
}  // namespace tastiro
