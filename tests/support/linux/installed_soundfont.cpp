/*
 * Imitates a packaged soundfont inside folder_: DefaultName() links to Alternative(), which links
 * to the copied file. Change and Empty then alter one step of that chain, so the default name
 * leads to something else or nowhere.
 */
#include "installed_soundfont.h"

namespace tastiro::testing {

namespace fs = std::filesystem;

const char* SoundFontChangeName(SoundFontChange change) {
    switch (change) {
        case SoundFontChange::kRemoved: return "Removed";
        case SoundFontChange::kReplacedByRename: return "ReplacedByRename";
        case SoundFontChange::kAlternativeRepointed: return "AlternativeRepointed";
    }
    return "?";
}

InstalledSoundFont::InstalledSoundFont(const fs::path& soundFont)
    : file_(folder_.path() / soundFont.filename()) {
    fs::copy_file(soundFont, file_);
    fs::create_directory(Alternative().parent_path());
    fs::create_symlink(file_, Alternative());
    fs::create_symlink(Alternative(), DefaultName());
}

void InstalledSoundFont::Change(SoundFontChange change, const fs::path& other) {
    switch (change) {
        // Both links stay behind, dangling.
        case SoundFontChange::kRemoved: fs::remove(file_); break;
        case SoundFontChange::kReplacedByRename: {
            // As dpkg unpacks: the whole new file first, then one rename.
            fs::path unpacked = file_.string() + ".dpkg-new";
            fs::copy_file(other, unpacked);
            // The path now names a new file, while a handle opened earlier still reads the old
            // one.
            fs::rename(unpacked, file_);
            break;
        }
        case SoundFontChange::kAlternativeRepointed: {
            // As update-alternatives switches: a new link renamed over the old.
            fs::path link = Alternative().string() + ".dpkg-tmp";
            fs::create_symlink(other, link);
            // file_ stays in place; only the default name's target changes.
            fs::rename(link, Alternative());
            break;
        }
    }
}

void InstalledSoundFont::Empty() {
    // Truncates in place, so handles already open see the file shrink too.
    fs::resize_file(file_, 0);
}

}  // namespace tastiro::testing
