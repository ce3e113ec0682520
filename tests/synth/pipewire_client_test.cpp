// What the built-in synthesizer decides before it loads any of PipeWire:
// whether a server might listen, for each form of PIPEWIRE_REMOTE and of the
// runtime folders, against real sockets in a folder of the test's own; and
// which client configuration it asks libpipewire for.
#include "pipewire_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "listening_socket.h"
#include "temporary_directory.h"

namespace tastiro {
namespace {

TEST(PipeWireClientTest, TriesPipeWireWhereTheDefaultSocketListensOrARemoteIsNamed) {
    testing::TemporaryDirectory folder;
    const std::string base = folder.path().string();
    for (const char* sub : {"xdg", "pw", "profile", "empty"})
        std::filesystem::create_directory(folder.path() / sub);
    testing::ListeningSocket defaultSocket(folder.path() / "xdg" / "pipewire-0");
    testing::ListeningSocket profileSocket(folder.path() / "profile" / "pipewire-0");
    std::ofstream(folder.path() / "pw" / "pipewire-0") << "not a socket";

    struct Case {
        const char* what;
        std::map<std::string, std::string> environment;
        bool mayListen;
    };
    const std::string xdg = base + "/xdg", pw = base + "/pw", profile = base + "/profile";
    const Case cases[] = {
        {"default socket in XDG_RUNTIME_DIR", {{"XDG_RUNTIME_DIR", xdg}}, true},
        {"empty PIPEWIRE_REMOTE is the default",
         {{"PIPEWIRE_REMOTE", ""}, {"XDG_RUNTIME_DIR", xdg}},
         true},
        {"no default socket", {{"XDG_RUNTIME_DIR", base + "/empty"}}, false},
        {"PIPEWIRE_RUNTIME_DIR comes first, and alone: a file that is no socket",
         {{"PIPEWIRE_RUNTIME_DIR", pw}, {"XDG_RUNTIME_DIR", xdg}},
         false},
        {"USERPROFILE when no runtime folder is set", {{"USERPROFILE", profile}}, true},
        // libpipewire alone knows where a named remote is, and whether it listens.
        {"a name", {{"PIPEWIRE_REMOTE", "custom"}, {"XDG_RUNTIME_DIR", base + "/empty"}}, true},
        {"an absolute path", {{"PIPEWIRE_REMOTE", base + "/absolute"}}, true},
        {"a JSON list", {{"PIPEWIRE_REMOTE", "[missing custom]"}}, true},
        {"an @ name", {{"PIPEWIRE_REMOTE", "@pipewire-0"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EnvironmentLookup lookup = [&](const char* name) -> const char* {
            auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        };
        EXPECT_EQ(PipeWireServerMayListen(lookup), c.mayListen);
    }
}

// Releases from 1.3.81 on warn at every start about client-rt.conf.
TEST(PipeWireClientTest, AsksForTheRealtimeConfigurationTheLibraryOffers) {
    struct Case {
        const char* version;
        std::string config;
    };
    const Case cases[] = {
        {"0.3.65", "client-rt.conf"}, {"1.2.7", "client-rt.conf"}, {"1.3.80", "client-rt.conf"},
        {"1.3.81", "client.conf"},    {"1.4.2", "client.conf"},    {"2.0.0", "client.conf"},
    };
    for (const Case& c : cases) EXPECT_EQ(PipeWireClientConfig(c.version), c.config) << c.version;
}

}  // namespace
}  // namespace tastiro
