#pragma once

#include <functional>
#include <string>

namespace tastiro {

// Reads an environment variable: nullptr when it is not set.
using EnvironmentLookup = std::function<const char*(const char* name)>;

// Whether libpipewire might find a server, asked before any of PipeWire's
// modules are loaded, which costs far more: PIPEWIRE_REMOTE names one
// (libpipewire alone knows where that is), or, with PIPEWIRE_REMOTE unset
// or empty, the default socket "pipewire-0" exists in the first of
// PIPEWIRE_RUNTIME_DIR, XDG_RUNTIME_DIR and USERPROFILE that is set, or in
// /run/pipewire. A machine without PipeWire pays for a few stat calls only.
bool PipeWireServerMayListen(const EnvironmentLookup& environment);

// The client configuration that asks for a realtime data thread where the
// system grants one, for the libpipewire of `libraryVersion`
// (pw_get_library_version): client-rt.conf until 1.3.81 made client.conf
// do that and deprecated the other.
const char* PipeWireClientConfig(const std::string& libraryVersion);

}  // namespace tastiro
