// The index of a soundfont's presets, read from a real General MIDI
// soundfont held in memory, whole and damaged, and the views it builds.
#include "soundfont_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string_view>

#include "general_midi_soundfonts.h"

namespace tastiro {
namespace {

using Bytes = std::vector<char>;

Bytes ReadWholeFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::optional<SoundFontIndex> IndexOf(const Bytes& file) {
    return SoundFontIndex::Read(
        [&](char* into, std::size_t count, std::int64_t offset) {
            if (offset < 0 || std::size_t(offset) + count > file.size()) return false;
            std::memcpy(into, file.data() + offset, count);
            return true;
        },
        std::int64_t(file.size()));
}

// The bytes a view stands for.
Bytes BytesOf(const SoundFontView& view, const Bytes& file) {
    Bytes bytes;
    for (const SoundFontView::Piece& piece : view.pieces) {
        if (!piece.bytes.empty())
            bytes.insert(bytes.end(), piece.bytes.begin(), piece.bytes.end());
        else
            bytes.insert(bytes.end(), file.begin() + piece.fileOffset,
                         file.begin() + piece.fileOffset + piece.length);
    }
    return bytes;
}

uint32_t DoubleWordAt(const Bytes& file, std::size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(file[at + i]);
    return value;
}

void PutWordAt(Bytes& file, std::size_t at, unsigned value) {
    file[at] = static_cast<char>(value & 0xFF);
    file[at + 1] = static_cast<char>(value >> 8);
}

// Where a chunk's header lies: a top-level LIST chunk by its type, or a part
// of the preset data by its id.
std::size_t ListAt(const Bytes& file, std::string_view type) {
    for (std::size_t at = 12; at + 12 <= file.size(); at += 8 + DoubleWordAt(file, at + 4))
        if (std::string_view(file.data() + at + 8, 4) == type) return at;
    return file.size();
}

std::size_t PartAt(const Bytes& file, std::string_view id) {
    const std::size_t list = ListAt(file, "pdta");
    for (std::size_t at = list + 12; at + 8 <= file.size(); at += 8 + DoubleWordAt(file, at + 4))
        if (std::string_view(file.data() + at, 4) == id) return at;
    return file.size();
}

std::size_t RecordCount(const Bytes& file, std::string_view id, std::size_t size) {
    return DoubleWordAt(file, PartAt(file, id) + 4) / size;
}

class SoundFontIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& soundFont = testing::kGeneralMidiSoundFonts[0];
        file = ReadWholeFile(soundFont.path);
        ASSERT_FALSE(file.empty())
            << soundFont.path << " is missing: install " << soundFont.package;
    }
    Bytes file;
};

TEST_F(SoundFontIndexTest, ListsThePresetsOfTheFile) {
    std::optional<SoundFontIndex> index = IndexOf(file);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->presets().size(), RecordCount(file, "phdr", 38) - 1);
    EXPECT_TRUE(index->Has(0, 0));
    EXPECT_TRUE(index->Has(128, 0));
    EXPECT_FALSE(index->Has(0, 128));
    EXPECT_FALSE(index->Has(1, 0));
}

// A file whose preset data does not hold together is not indexed, so that
// no view is built from indices that lead outside it.
TEST_F(SoundFontIndexTest, ReadsNothingFromAFileWhosePresetDataDoesNotHoldTogether) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
    };
    const Case cases[] = {
        {"not a RIFF file", [](Bytes& f) { f[3] = 'X'; }},
        {"no preset data", [](Bytes& f) { f[ListAt(f, "pdta") + 11] = 'x'; }},
        {"no sample headers", [](Bytes& f) { f[PartAt(f, "shdr") + 3] = 'x'; }},
        {"cut short in its preset data", [](Bytes& f) { f.resize(PartAt(f, "pbag") + 20); }},
        {"the last preset's zones beyond the zone list",
         [](Bytes& f) {
             const std::size_t phdr = PartAt(f, "phdr");
             PutWordAt(f, phdr + 8 + (RecordCount(f, "phdr", 38) - 1) * 38 + 24, 0xFFFF);
         }},
        {"an instrument beyond the instrument list",
         [](Bytes& f) {
             const std::size_t pgen = PartAt(f, "pgen");
             for (std::size_t at = pgen + 8;; at += 4)
                 if (static_cast<unsigned char>(f[at]) == 41 && f[at + 1] == 0)
                     return PutWordAt(f, at + 2, 0xFFFF);
         }},
        {"an instrument zone's generators beyond the generator list",
         [](Bytes& f) {
             const std::size_t ibag = PartAt(f, "ibag");
             PutWordAt(f, ibag + 8 + (RecordCount(f, "ibag", 4) - 1) * 4, 0xFFFF);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes damaged = file;
        c.damage(damaged);
        EXPECT_FALSE(IndexOf(damaged));
    }
}

// A view is a soundfont of its own: its RIFF size is its own, it has the
// wanted presets alone, each as often as the file has it, with their names,
// and the file's bytes before its preset data stay where they were.
TEST_F(SoundFontIndexTest, AViewIsASoundFontOfItsPresetsAlone) {
    std::optional<SoundFontIndex> index = IndexOf(file);
    ASSERT_TRUE(index);
    const std::vector<std::pair<int, int>> wanted = {{128, 0}, {0, 40}, {0, 0}};
    Bytes bytes = BytesOf(index->ViewOf(wanted), file);
    ASSERT_EQ(DoubleWordAt(bytes, 4) + 8, bytes.size());
    const std::size_t presetData = ListAt(file, "pdta");
    EXPECT_TRUE(
        std::equal(file.begin() + 8, file.begin() + std::ptrdiff_t(presetData), bytes.begin() + 8));

    std::optional<SoundFontIndex> view = IndexOf(bytes);
    ASSERT_TRUE(view);
    std::vector<SoundFontPreset> expected;
    for (const SoundFontPreset& preset : index->presets())
        if (std::find(wanted.begin(), wanted.end(), std::pair(preset.bank, preset.program)) !=
            wanted.end())
            expected.push_back(preset);
    ASSERT_EQ(view->presets().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(view->presets()[i].bank, expected[i].bank);
        EXPECT_EQ(view->presets()[i].program, expected[i].program);
        EXPECT_EQ(view->presets()[i].name, expected[i].name);
    }
    EXPECT_LT(RecordCount(bytes, "inst", 22), RecordCount(file, "inst", 22));
    EXPECT_EQ(RecordCount(bytes, "shdr", 46), RecordCount(file, "shdr", 46));
}

}  // namespace
}  // namespace tastiro
