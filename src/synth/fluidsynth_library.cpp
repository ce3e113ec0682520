#include "fluidsynth_library.h"

#include <mutex>
#include <optional>
#include <string>

#include "device_log.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace tastiro {
namespace {

// The library's file name, from the build: the soname of the FluidSynth it
// was built against.
constexpr char kLibraryFile[] = TASTIRO_FLUIDSYNTH_LIBRARY;

// The system's loader, the one part that differs between systems.
#if defined(_WIN32)
void* OpenLibrary(const char* file) {
    return LoadLibraryA(file);
}

void* FindFunction(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

std::string LoaderError() {
    return "error " + std::to_string(GetLastError());
}
#else
void* OpenLibrary(const char* file) {
    return dlopen(file, RTLD_NOW | RTLD_LOCAL);
}

void* FindFunction(void* library, const char* name) {
    return dlsym(library, name);
}

std::string LoaderError() {
    const char* error = dlerror();
    return error ? error : "unknown error";
}
#endif

// FluidSynth reports expected conditions (no sound server) as errors, so even
// its errors are only info here.
void LogFluidSynth(int level, const char* message, void*) {
    if (level <= FLUID_WARN && OpenFailuresShown())
        qCInfo(midiLog, "fluidsynth: %s", message);
    else
        qCDebug(midiLog, "fluidsynth: %s", message);
}

template <typename Function>
bool Resolve(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(FindFunction(library, name));
    if (!function)
        qCWarning(midiLog, "built-in synthesizer: %s lacks %s: %s", kLibraryFile, name,
                  LoaderError().c_str());
    return function != nullptr;
}

std::optional<FluidSynthLibrary> Load() {
    void* library = OpenLibrary(kLibraryFile);
    if (!library) {
        qCWarning(midiLog, "built-in synthesizer: cannot load %s: %s", kLibraryFile,
                  LoaderError().c_str());
        return std::nullopt;
    }
    // The library stays loaded for the rest of the run, also when it lacks a
    // function: FluidSynth's threads and drivers are not made to be unloaded.
    // Resolving stops at the first missing function, which is the one told.
    FluidSynthLibrary fluid;
    bool complete = true;
#define TASTIRO_FLUIDSYNTH_RESOLVE(name) complete = complete && Resolve(library, #name, fluid.name);
    TASTIRO_FLUIDSYNTH_FUNCTIONS(TASTIRO_FLUIDSYNTH_RESOLVE)
#undef TASTIRO_FLUIDSYNTH_RESOLVE
    if (!complete) return std::nullopt;
    for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level)
        fluid.fluid_set_log_function(level, LogFluidSynth, nullptr);
    return fluid;
}

}  // namespace

const FluidSynthLibrary* LoadFluidSynth() {
    static std::once_flag once;
    static std::optional<FluidSynthLibrary> loaded;
    std::call_once(once, [] { loaded = Load(); });
    return loaded ? &*loaded : nullptr;
}

}  // namespace tastiro
