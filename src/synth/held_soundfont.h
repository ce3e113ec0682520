#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fluidsynth_library.h"
#include "soundfont_index.h"

namespace tastiro {

// A soundfont file opened once and read from for as long as this lives.
// FluidSynth opens the soundfont again for every preset whose samples it
// loads; through a loader set up with UseHeldSoundFonts, each of those opens
// reads this same file, whatever has since become of its name (a package
// upgrade renames a new file over it, a removal deletes it,
// update-alternatives points the default's link elsewhere).
class HeldSoundFont {
public:
    // Nothing when the file cannot be opened.
    static std::unique_ptr<HeldSoundFont> Open(const std::string& path);
    ~HeldSoundFont();
    HeldSoundFont(const HeldSoundFont&) = delete;
    HeldSoundFont& operator=(const HeldSoundFont&) = delete;

    // The name to give FluidSynth to load: one that only this file answers
    // to, through such a loader.
    const std::string& name() const { return name_; }
    // The path the file was opened by.
    const std::string& path() const;
    // The index of the file's presets; nothing when it has none that can be
    // read.
    std::optional<SoundFontIndex> ReadIndex() const;
    // The same file seen through `view`: a name of its own, which reads the
    // view's bytes, for as long as the returned object lives.
    std::unique_ptr<HeldSoundFont> Through(SoundFontView view) const;

    struct File;
    struct Source;

private:
    explicit HeldSoundFont(std::shared_ptr<const Source> source);

    std::string name_;
    std::shared_ptr<const Source> source_;
};

// Makes `loader` read soundfonts through their HeldSoundFont only.
bool UseHeldSoundFonts(const FluidSynthLibrary& fluid, fluid_sfloader_t* loader);

}  // namespace tastiro
