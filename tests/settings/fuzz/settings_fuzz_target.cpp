// Reading and saving the settings of arbitrary bytes: nothing may crash or
// hang, a save followed by a read gives back the values saved, saving twice
// gives the same file, no line is lost or joined to another, and content that
// is not ours survives.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <type_traits>

#include "profile_file.h"
#include "settings_keys.h"

namespace {

using tastiro::PerformanceState;

void Require(bool condition) {
    if (!condition) std::abort();
}

// Takes fixed-width numbers from the end of the input; missing bytes are 0.
class TailReader {
public:
    TailReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    template <typename T>
    T Next() {
        std::make_unsigned_t<T> bits = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            bits = static_cast<decltype(bits)>((bits << 8) | (size_ ? data_[--size_] : 0));
        return static_cast<T>(bits);
    }

private:
    const uint8_t* data_;
    size_t size_;
};

PerformanceState StateFrom(const uint8_t* data, size_t size) {
    TailReader reader(data, size);
    PerformanceState state;
    state.Instrument = reader.Next<int32_t>();
    state.OctaveShift = reader.Next<int16_t>();
    state.DeviceIndex = reader.Next<int16_t>();
    state.TestPlay = reader.Next<uint8_t>();
    for (int32_t& kit : state.DrumKit) kit = reader.Next<int32_t>();
    for (std::string& note : state.DrumNote) note = std::to_string(reader.Next<int32_t>());
    // A device name of printable characters, without the blanks at its ends
    // that the output list drops, from the front of the input.
    for (size_t i = 0; i < std::min<size_t>(size, 16); ++i)
        state.DeviceName += static_cast<char>('!' + data[i] % ('~' - '!' + 1));
    return state;
}

bool SameSettings(const PerformanceState& a, const PerformanceState& b) {
    return a.Instrument == b.Instrument && a.OctaveShift == b.OctaveShift &&
           a.DeviceIndex == b.DeviceIndex && a.TestPlay == b.TestPlay && a.DrumKit == b.DrumKit &&
           a.DrumNote == b.DrumNote && a.DeviceName == b.DeviceName;
}

// Lines as the reader counts them: a CR, an LF or a CRLF ends one.
size_t LineEnds(const std::string& text) {
    size_t ends = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
            ++ends;
    return ends;
}

std::optional<std::string> Copy(std::optional<std::string_view> value) {
    if (!value) return std::nullopt;
    return std::string(*value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    tastiro::ProfileFile file(input);
    PerformanceState fromFile;
    tastiro::ReadSettingsKeys(file, fromFile);
    const std::optional<std::string> foreignValue = Copy(file.Value("Mine", "x"));

    const PerformanceState saved = StateFrom(data, size);
    tastiro::WriteSettingsKeys(saved, file);
    PerformanceState readBack;
    tastiro::ReadSettingsKeys(file, readBack);
    Require(SameSettings(saved, readBack));

    const std::string once = file.Content();
    tastiro::WriteSettingsKeys(saved, file);
    Require(file.Content() == once);

    Require(LineEnds(once) >= LineEnds(input));
    Require(Copy(file.Value("Mine", "x")) == foreignValue);
    return 0;
}
