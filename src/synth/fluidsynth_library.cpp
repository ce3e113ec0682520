#include "fluidsynth_library.h"

#include <mutex>
#include <optional>
#include <string>

#include "device_log.h"

#if !defined(TASTIRO_FLUIDSYNTH_LINKED)
#include <dlfcn.h>
#endif

namespace tastiro {
namespace {

#if defined(TASTIRO_FLUIDSYNTH_LINKED)
// Linked into the program: the table holds the linked functions.
std::optional<FluidSynthLibrary> Bind() {
    FluidSynthLibrary fluid;
#define TASTIRO_FLUIDSYNTH_BIND(name) fluid.name = &::name;
    TASTIRO_FLUIDSYNTH_FUNCTIONS(TASTIRO_FLUIDSYNTH_BIND)
#undef TASTIRO_FLUIDSYNTH_BIND
    return fluid;
}
#else
// The library's file name, from the build: the soname of the FluidSynth it
// was built against.
constexpr char kLibraryFile[] = TASTIRO_FLUIDSYNTH_LIBRARY;

std::string LoaderError() {
    const char* error = dlerror();
    return error ? error : "unknown error";
}

template <typename Function>
bool Resolve(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (!function)
        qCWarning(midiLog, "built-in synthesizer: %s lacks %s: %s", kLibraryFile, name,
                  LoaderError().c_str());
    return function != nullptr;
}

std::optional<FluidSynthLibrary> Bind() {
    void* library = dlopen(kLibraryFile, RTLD_NOW | RTLD_LOCAL);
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
    return fluid;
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

std::optional<FluidSynthLibrary> Load() {
    std::optional<FluidSynthLibrary> fluid = Bind();
    if (!fluid) return std::nullopt;
    for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level)
        fluid->fluid_set_log_function(level, LogFluidSynth, nullptr);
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
