#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tastiro {

// A soundfont file as FluidSynth would read it with only some of its
// presets: the file's bytes up to its preset data and after it, with preset
// data of its own in between. Each piece is either a stretch of the file or
// bytes of the view's own.
struct SoundFontView {
    struct Piece {
        std::int64_t fileOffset = 0;  // where a stretch of the file starts
        std::int64_t length = 0;
        std::vector<char> bytes;  // the view's own bytes, or empty for the file's
    };
    std::vector<Piece> pieces;

    std::int64_t Size() const;
};

struct SoundFontPreset {
    int bank;
    int program;
    std::string name;
};

// The preset data of an SF2 (or SF3) file: which presets it has, and views of
// the file with some of them. FluidSynth builds a table of some 2 KiB for
// every zone of every preset it loads, and a General MIDI soundfont has
// thousands of zones; a view with the presets that are played holds only
// theirs. A view keeps every sample header, so a sample is found at the same
// place in the file, and of the instruments those that its presets use.
class SoundFontIndex {
public:
    // Reads `count` bytes at `offset` of the file; false when it cannot.
    using ReadAt = std::function<bool(char* into, std::size_t count, std::int64_t offset)>;

    // Nothing when the file is not laid out as a soundfont with consistent
    // preset data.
    static std::optional<SoundFontIndex> Read(const ReadAt& read, std::int64_t fileSize);

    // In the file's order.
    const std::vector<SoundFontPreset>& presets() const { return presets_; }
    bool Has(int bank, int program) const;
    // The file with the presets of these banks and programs alone (every
    // preset that has one of them, should two share it).
    SoundFontView ViewOf(const std::vector<std::pair<int, int>>& wanted) const;

    // The preset data's parts, in the order the file format gives them.
    enum Part { kPhdr, kPbag, kPmod, kPgen, kInst, kIbag, kImod, kIgen, kShdr, kParts };

private:
    SoundFontIndex() = default;

    std::int64_t riffEnd_ = 0;
    std::int64_t presetDataStart_ = 0;  // the LIST chunk's header
    std::int64_t presetDataEnd_ = 0;
    std::vector<std::vector<char>> parts_;  // each with its terminal record
    std::vector<SoundFontPreset> presets_;
};

}  // namespace tastiro
