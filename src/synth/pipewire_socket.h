#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tastiro {

// Reads an environment variable: nullptr when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// The socket paths where libpipewire looks for its server, in its order:
// the remote (PIPEWIRE_REMOTE when set and not empty, else "pipewire-0"),
// or each name of a JSON list of remotes; an absolute name as it is, any
// other in the first of PIPEWIRE_RUNTIME_DIR, XDG_RUNTIME_DIR and
// USERPROFILE that is set and then in /run/pipewire. Nothing for a remote
// these rules do not cover (a name starting with '@'): only libpipewire
// itself knows where that is.
std::optional<std::vector<std::string>> PipeWireSocketPaths(const EnvironmentLookup& environment);

// Whether libpipewire might find a server: a socket exists where it looks,
// or the remote is of a form only libpipewire can tell. Asked before any of
// PipeWire's modules are loaded, which costs far more, so that a machine without
// PipeWire pays for a few stat calls only.
bool PipeWireServerMayListen(const EnvironmentLookup& environment);

}  // namespace tastiro
