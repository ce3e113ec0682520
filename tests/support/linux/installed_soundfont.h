#pragma once

#include <array>
#include <filesystem>
#include <ostream>

#include "temporary_directory.h"

namespace tastiro::testing {

// What the system does to an installed soundfont's names while a program
// plays from it.
enum class SoundFontChange {
    kRemoved,               // the package is removed: the file goes
    kReplacedByRename,      // the package is upgraded: the new file is renamed over the old
    kAlternativeRepointed,  // update-alternatives makes another soundfont the default
};
inline constexpr std::array kSoundFontChanges = {SoundFontChange::kRemoved,
                                                 SoundFontChange::kReplacedByRename,
                                                 SoundFontChange::kAlternativeRepointed};
const char* SoundFontChangeName(SoundFontChange change);
inline void PrintTo(SoundFontChange change, std::ostream* out) {
    *out << SoundFontChangeName(change);
}

// A soundfont installed the way Debian installs one, in a folder of the
// test's own: a copy of the file, and the default name that leads to it
// through the alternatives link (default-GM.sf2 -> alternatives/default-GM.sf2
// -> the copy).
class InstalledSoundFont {
public:
    explicit InstalledSoundFont(const std::filesystem::path& soundFont);
    // The name programs load.
    std::filesystem::path DefaultName() const { return folder_.path() / "default-GM.sf2"; }
    // Does to the names what the system does; a replacement or the new
    // default is `other`.
    void Change(SoundFontChange change, const std::filesystem::path& other);
    // Empties the file itself, where it is: nothing can be read from it any
    // more, under any name.
    void Empty();

private:
    std::filesystem::path Alternative() const {
        return folder_.path() / "alternatives" / "default-GM.sf2";
    }

    TemporaryDirectory folder_;
    std::filesystem::path file_;
};

}  // namespace tastiro::testing
