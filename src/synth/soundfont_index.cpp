/*
 * Parses the preset data of a RIFF soundfont into raw record tables and writes reduced copies of
 * it that hold chosen presets alone. Reading checks the tables' sizes and cross-references once,
 * up front; the copying code then follows indices without any check of its own and relies on that.
 * A reduced copy is built in two passes: presets first, which collects and renumbers the
 * instruments they name, then those instruments in their new order. The result is a list of
 * pieces, some with new bytes and some pointing back into the file, so sample data is not read
 * here.
 */
#include "soundfont_index.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace tastiro {
namespace {

// Preset and instrument parts share these three sizes, which lets one ZoneCopy serve both.
constexpr std::size_t kBagSize = 4;
constexpr std::size_t kModulatorSize = 10;
constexpr std::size_t kGeneratorSize = 4;

// The table of these is indexed by SoundFontIndex::Part, so its order must match that enum.
struct PartFormat {
    const char* id;
    std::size_t recordSize;
};

// The records of the preset data, as the SF2 format lays them out; each part
// ends in a terminal record.
constexpr std::array<PartFormat, SoundFontIndex::kParts> kPartFormats = {{
    {"phdr", 38},        // preset header: name[20], program, bank, first bag, ...
    {"pbag", kBagSize},  // preset zone: first generator, first modulator
    {"pmod", kModulatorSize},
    {"pgen", kGeneratorSize},  // generator: operator, amount
    {"inst", 22},              // instrument: name[20], first bag
    {"ibag", kBagSize},
    {"imod", kModulatorSize},
    {"igen", kGeneratorSize},
    {"shdr", 46},
}};

// Where the fields that refer to other records lie.
constexpr std::size_t kPresetProgram = 20;
constexpr std::size_t kPresetBank = 22;
constexpr std::size_t kPresetBag = 24;
constexpr std::size_t kInstrumentBag = 20;
constexpr std::size_t kNameLength = 20;
constexpr std::size_t kBagGenerator = 0;
constexpr std::size_t kBagModulator = 2;
constexpr std::size_t kGeneratorAmount = 2;
// The generator of a preset zone that names its instrument.
constexpr unsigned kInstrumentGenerator = 41;

// Little-endian, whatever the host. The casts keep a signed char from extending its sign: bytes
// 0x34 0x12 give 0x1234, and 0xFF counts as 255, not -1.
unsigned Word(const char* at) {
    return static_cast<unsigned char>(at[0]) | static_cast<unsigned char>(at[1]) << 8;
}

std::uint32_t DoubleWord(const char* at) {
    return Word(at) | static_cast<std::uint32_t>(Word(at + 2)) << 16;
}

void PutWord(char* at, unsigned value) {
    at[0] = static_cast<char>(value & 0xFF);
    at[1] = static_cast<char>(value >> 8 & 0xFF);
}

void PutDoubleWord(char* at, std::uint32_t value) {
    PutWord(at, value & 0xFFFF);
    PutWord(at + 2, value >> 16);
}

// The address is taken after the resize, which may move the bytes.
void AppendDoubleWord(std::vector<char>& out, std::uint32_t value) {
    out.resize(out.size() + 4);
    PutDoubleWord(out.data() + out.size() - 4, value);
}

void AppendId(std::vector<char>& out, std::string_view id) {
    out.insert(out.end(), id.begin(), id.end());
}

// One part's records, read and appended by number.
class Records {
public:
    // Keeps a reference: the vector must outlive this object, and pointers from At end with any
    // reallocation of it.
    Records(const std::vector<char>& bytes, std::size_t size) : bytes_(bytes), size_(size) {}
    std::size_t Count() const { return bytes_.size() / size_; }
    const char* At(std::size_t index) const { return bytes_.data() + index * size_; }
    unsigned WordAt(std::size_t index, std::size_t field) const { return Word(At(index) + field); }
    // Needs at least one record, since Count() - 1 would wrap on an empty part. Read refuses such
    // parts.
    const char* Last() const { return At(Count() - 1); }
    std::size_t RecordSize() const { return size_; }

private:
    const std::vector<char>& bytes_;
    std::size_t size_;
};

// Each header's first bag (and each bag's first generator and modulator)
// runs on without going back, and the last, the terminal record's, is in
// the part it refers to.
bool IndicesRunOn(const Records& records, std::size_t field, std::size_t countReferred) {
    // Equal neighbours are allowed: they mean a header or bag with nothing of its own. The test i
    // + 1 < Count() leaves the terminal record as the last one compared against.
    for (std::size_t i = 0; i + 1 < records.Count(); ++i)
        if (records.WordAt(i, field) > records.WordAt(i + 1, field)) return false;
    // As the indices do not fall, this bound on the last one holds for all before it. With 10
    // records referred to, the last index may be at most 9, so a range ends at or before the
    // terminal record and does not include it.
    return records.WordAt(records.Count() - 1, field) < countReferred;
}

// Zones of headers (presets or instruments) copied with their generators and
// modulators into new parts, their indices counted afresh.
struct ZoneCopy {
    // The caller's vectors, empty at the start: new indices are the counts of records already in
    // them. They must not be the vectors copied from, as an insert could move the source.
    std::vector<char>& headers;
    std::vector<char>& bags;
    std::vector<char>& modulators;
    std::vector<char>& generators;

    // Copies header `index` of `from` with all its zones; `generator` may
    // change each generator record as it is copied.
    template <class ChangeGenerator>
    void Copy(const Records& from, std::size_t index, std::size_t bagField, const Records& fromBags,
              const Records& fromModulators, const Records& fromGenerators,
              ChangeGenerator generator) {
        // An offset, not a pointer, because the insert may reallocate.
        const std::size_t start = headers.size();
        headers.insert(headers.end(), from.At(index), from.At(index) + from.RecordSize());
        // The header's zones start where the bags end now. A preset with bags 5 and 6, copied
        // first, gets first bag 0 and the next one copied gets 2. Ranges of different headers do
        // not overlap, so while each header is copied once the new counts stay within the old ones
        // and fit in 16 bits.
        PutWord(headers.data() + start + bagField, static_cast<unsigned>(bags.size() / kBagSize));
        for (unsigned bag = from.WordAt(index, bagField); bag < from.WordAt(index + 1, bagField);
             ++bag) {
            // Before the zone's records are appended, since the bag stores the current counts as
            // its first generator and modulator.
            AppendBag();
            Append(modulators, fromModulators, fromBags.WordAt(bag, kBagModulator),
                   fromBags.WordAt(bag + 1, kBagModulator));
            const std::size_t first = generators.size();
            Append(generators, fromGenerators, fromBags.WordAt(bag, kBagGenerator),
                   fromBags.WordAt(bag + 1, kBagGenerator));
            // Only this zone's new generators are visited. The callback may rewrite a record in
            // place but must not resize the vector.
            for (std::size_t at = first; at < generators.size(); at += kGeneratorSize)
                generator(generators.data() + at);
        }
    }
    // The terminal records, with the counts of what was copied.
    void End(const Records& from, std::size_t bagField, const Records& fromModulators,
             const Records& fromGenerators) {
        // To be called once, after the last Copy. The terminal header points at the terminal bag,
        // and that bag at the terminal modulator and generator; this is what closes the range of
        // the last real header and zone. With nothing copied, all these indices are 0.
        const std::size_t start = headers.size();
        headers.insert(headers.end(), from.Last(), from.Last() + from.RecordSize());
        PutWord(headers.data() + start + bagField, static_cast<unsigned>(bags.size() / kBagSize));
        AppendBag();
        modulators.insert(modulators.end(), fromModulators.Last(),
                          fromModulators.Last() + fromModulators.RecordSize());
        generators.insert(generators.end(), fromGenerators.Last(),
                          fromGenerators.Last() + fromGenerators.RecordSize());
    }

private:
    void AppendBag() {
        bags.resize(bags.size() + kBagSize);
        char* bag = bags.data() + bags.size() - kBagSize;
        PutWord(bag + kBagGenerator, static_cast<unsigned>(generators.size() / kGeneratorSize));
        PutWord(bag + kBagModulator, static_cast<unsigned>(modulators.size() / kModulatorSize));
    }
    // The range excludes `end`, the first record of the next zone; an empty range adds nothing.
    static void Append(std::vector<char>& to, const Records& from, unsigned first, unsigned end) {
        if (first < end) to.insert(to.end(), from.At(first), from.At(end));
    }
};

}  // namespace

std::int64_t SoundFontView::Size() const {
    std::int64_t size = 0;
    for (const Piece& piece : pieces) size += piece.length;
    return size;
}

std::optional<SoundFontIndex> SoundFontIndex::Read(const ReadAt& read, std::int64_t fileSize) {
    char header[12];
    if (fileSize < 12 || !read(header, sizeof header, 0) || std::string_view(header, 4) != "RIFF" ||
        std::string_view(header + 8, 4) != "sfbk")
        return std::nullopt;
    SoundFontIndex index;
    // The size field leaves out the 8 bytes before it. A file shorter than it claims is cut at its
    // real end.
    index.riffEnd_ = std::min<std::int64_t>(8 + std::int64_t(DoubleWord(header + 4)), fileSize);
    // The top-level chunks, for the LIST chunk of the preset data.
    for (std::int64_t at = 12; at + 12 <= index.riffEnd_ && !index.presetDataEnd_;) {
        char chunk[12];
        if (!read(chunk, sizeof chunk, at)) return std::nullopt;
        const std::int64_t size = DoubleWord(chunk + 4);
        // Chunks are padded to an even length that their size does not count: size 5 ends 14 bytes
        // after `at`. The sum is 64-bit, so a large size cannot wrap it.
        const std::int64_t end = at + 8 + size + (size & 1);
        // The size includes the four bytes of the list type, so at least 4 is needed for the
        // length computed below not to be negative.
        if (std::string_view(chunk, 4) == "LIST" && std::string_view(chunk + 8, 4) == "pdta" &&
            size >= 4) {
            index.presetDataStart_ = at;
            index.presetDataEnd_ = std::min(end, index.riffEnd_);
        }
        at = end;
    }
    if (!index.presetDataEnd_) return std::nullopt;
    std::vector<char> data(std::size_t(index.presetDataEnd_ - index.presetDataStart_ - 12));
    if (!read(data.data(), data.size(), index.presetDataStart_ + 12)) return std::nullopt;

    index.parts_.resize(kParts);
    std::array<bool, kParts> found{};
    for (std::size_t at = 0; at + 8 <= data.size();) {
        const std::size_t size = DoubleWord(data.data() + at + 4);
        // The loop condition keeps this subtraction from wrapping.
        if (size > data.size() - at - 8) return std::nullopt;
        for (std::size_t part = 0; part < kParts; ++part) {
            // Parts may come in any order, chunks with other ids are skipped, and of a repeated
            // part the first one counts.
            if (found[part] || std::string_view(data.data() + at, 4) != kPartFormats[part].id)
                continue;
            found[part] = true;
            index.parts_[part].assign(data.begin() + std::ptrdiff_t(at + 8),
                                      data.begin() + std::ptrdiff_t(at + 8 + size));
        }
        at += 8 + size + (size & 1);
    }
    for (std::size_t part = 0; part < kParts; ++part) {
        const std::size_t size = kPartFormats[part].recordSize;
        // A terminal record and at least one other where zones refer to it.
        if (!found[part] || index.parts_[part].size() % size != 0 ||
            index.parts_[part].size() < (part == kPhdr || part == kInst ? 2 : 1) * size)
            return std::nullopt;
    }
    const auto records = [&](Part part) {
        return Records(index.parts_[part], kPartFormats[part].recordSize);
    };
    const Records phdr = records(kPhdr), pbag = records(kPbag), pgen = records(kPgen);
    const Records inst = records(kInst), ibag = records(kIbag);
    // Once these hold, each zone that Copy walks lies within its parts, including the record after
    // it that gives its end.
    if (!IndicesRunOn(phdr, kPresetBag, pbag.Count()) ||
        !IndicesRunOn(pbag, kBagGenerator, pgen.Count()) ||
        !IndicesRunOn(pbag, kBagModulator, records(kPmod).Count()) ||
        !IndicesRunOn(inst, kInstrumentBag, ibag.Count()) ||
        !IndicesRunOn(ibag, kBagGenerator, records(kIgen).Count()) ||
        !IndicesRunOn(ibag, kBagModulator, records(kImod).Count()))
        return std::nullopt;
    // Copy also reads the header after an instrument, so the terminal one cannot be named. With
    // two instruments and the terminal record, Count() is 3: 0 and 1 pass, 2 is refused.
    for (std::size_t i = 0; i + 1 < pgen.Count(); ++i)
        if (pgen.WordAt(i, 0) == kInstrumentGenerator &&
            pgen.WordAt(i, kGeneratorAmount) + 1 >= inst.Count())
            return std::nullopt;

    // One entry for each header but the terminal one, in the same order: ViewOf relies on
    // presets_[i] describing header i.
    for (std::size_t i = 0; i + 1 < phdr.Count(); ++i) {
        const char* name = phdr.At(i);
        // A name that fills all 20 bytes has no null, so the search ends at the field's length.
        index.presets_.push_back({int(phdr.WordAt(i, kPresetBank)),
                                  int(phdr.WordAt(i, kPresetProgram)),
                                  std::string(name, std::find(name, name + kNameLength, '\0'))});
    }
    return index;
}

bool SoundFontIndex::Has(int bank, int program) const {
    return std::any_of(presets_.begin(), presets_.end(), [&](const SoundFontPreset& preset) {
        return preset.bank == bank && preset.program == program;
    });
}

SoundFontView SoundFontIndex::ViewOf(const std::vector<std::pair<int, int>>& wanted) const {
    const auto records = [&](Part part) {
        return Records(parts_[part], kPartFormats[part].recordSize);
    };
    std::vector<std::vector<char>> parts(kParts);
    ZoneCopy presetZones{parts[kPhdr], parts[kPbag], parts[kPmod], parts[kPgen]};
    std::vector<unsigned> instruments;  // of the file, in their new order
    const Records phdr = records(kPhdr);
    // Walks the file's presets, not `wanted`, so the file's order is kept, a pair given twice
    // copies once, and one the file lacks is ignored.
    for (std::size_t i = 0; i + 1 < phdr.Count(); ++i) {
        const std::pair<int, int> preset{presets_[i].bank, presets_[i].program};
        if (std::find(wanted.begin(), wanted.end(), preset) == wanted.end()) continue;
        presetZones.Copy(phdr, i, kPresetBag, records(kPbag), records(kPmod), records(kPgen),
                         [&](char* generator) {
                             if (Word(generator) != kInstrumentGenerator) return;
                             const unsigned instrument = Word(generator + kGeneratorAmount);
                             auto found =
                                 std::find(instruments.begin(), instruments.end(), instrument);
                             // An instrument's place in the list is its new number: zones naming
                             // 7, 3, 7 get 0, 1, 0, and instrument 7 is copied once.
                             if (found == instruments.end())
                                 found = instruments.insert(instruments.end(), instrument);
                             PutWord(generator + kGeneratorAmount,
                                     static_cast<unsigned>(found - instruments.begin()));
                         });
    }
    presetZones.End(phdr, kPresetBag, records(kPmod), records(kPgen));
    ZoneCopy instrumentZones{parts[kInst], parts[kIbag], parts[kImod], parts[kIgen]};
    for (unsigned instrument : instruments)
        instrumentZones.Copy(records(kInst), instrument, kInstrumentBag, records(kIbag),
                             records(kImod), records(kIgen), [](char*) {});
    instrumentZones.End(records(kInst), kInstrumentBag, records(kImod), records(kIgen));
    // Instrument generators are copied unchanged, so the sample numbers in them need the whole
    // table.
    parts[kShdr] = parts_[kShdr];

    std::vector<char> presetData;
    AppendId(presetData, "LIST");
    AppendDoubleWord(presetData, 0);  // its size, once known
    AppendId(presetData, "pdta");
    for (std::size_t part = 0; part < kParts; ++part) {
        AppendId(presetData, kPartFormats[part].id);
        // No pad bytes are needed, as all the record sizes are even.
        AppendDoubleWord(presetData, static_cast<std::uint32_t>(parts[part].size()));
        presetData.insert(presetData.end(), parts[part].begin(), parts[part].end());
    }
    PutDoubleWord(presetData.data() + 4, static_cast<std::uint32_t>(presetData.size() - 8));

    SoundFontView view;
    // Neither is negative: the LIST chunk starts at 12 or later, and its end was limited to
    // riffEnd_. Bytes of the file beyond riffEnd_ are left out.
    const std::int64_t before = presetDataStart_ - 12, after = riffEnd_ - presetDataEnd_;
    std::vector<char> header;
    AppendId(header, "RIFF");
    AppendDoubleWord(
        header, static_cast<std::uint32_t>(4 + before + std::int64_t(presetData.size()) + after));
    AppendId(header, "sfbk");
    // Braced values are evaluated left to right, so the size is read before the move empties the
    // vector.
    view.pieces.push_back({0, std::int64_t(header.size()), std::move(header)});
    // Starts after the file's own 12-byte header, which the new one replaces; its length is 0 when
    // the preset data comes first.
    view.pieces.push_back({12, before, {}});
    const auto presetDataLength = std::int64_t(presetData.size());
    view.pieces.push_back({0, presetDataLength, std::move(presetData)});
    if (after > 0) view.pieces.push_back({presetDataEnd_, after, {}});
    return view;
}

}  // namespace tastiro
