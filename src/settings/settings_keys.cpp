#include "settings_keys.h"

#include <limits>
#include <string>

#include "drum_note.h"

namespace tastiro {
namespace {

constexpr std::string_view kInst = "Inst";
constexpr std::string_view kDrumInst = "DrumInst";
constexpr std::string_view kCheck = "Check";
constexpr std::string_view kOct = "Oct";
constexpr std::string_view kDevice = "Device";
constexpr std::string_view kDrums = "Drums";
// A section of its own, after the others, so that readers of the 24 keys
// above find the file as they know it.
constexpr std::string_view kDeviceName = "DeviceName";

// "Drums(3)", "DrumInst(0)": the per-pad keys of a section.
std::string PadKey(std::string_view section, int pad) {
    return std::string(section) + "(" + std::to_string(pad) + ")";
}

template <typename T>
T ReadField(const ProfileFile& file, std::string_view section, std::string_view key) {
    return static_cast<T>(
        file.Integer(section, key, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

template <typename T>
void WriteField(ProfileFile& file, std::string_view section, std::string_view key, T value) {
    file.SetValue(section, key, std::to_string(static_cast<int64_t>(value)));
}

// A name is one line of the file; one with a line break in it could never
// be read back, so none is kept rather than a part of it.
std::string_view OneLineOrNothing(std::string_view text) {
    return text.find_first_of("\r\n") == std::string_view::npos ? text : std::string_view{};
}

}  // namespace

bool ReadSettingsKeys(const ProfileFile& file, PerformanceState& state) {
    state.Instrument = ReadField<int32_t>(file, kInst, kInst);
    for (int pad = 0; pad < kDrumPadCount; ++pad)
        state.DrumKit[pad] = ReadField<int32_t>(file, kDrumInst, PadKey(kDrumInst, pad));
    state.TestPlay = ReadField<uint8_t>(file, kCheck, kCheck);
    state.OctaveShift = ReadField<int16_t>(file, kOct, kOct);
    state.DeviceIndex = ReadField<int16_t>(file, kDevice, kDevice);
    for (int pad = 0; pad < kDrumPadCount; ++pad)
        state.DrumNote[pad] = std::to_string(ReadField<int32_t>(file, kDrums, PadKey(kDrums, pad)));
    state.DeviceName = file.Value(kDeviceName, kDeviceName).value_or("");
    return file.Value(kDevice, kDevice) || file.Value(kDeviceName, kDeviceName);
}

void WriteSettingsKeys(const PerformanceState& state, ProfileFile& file) {
    // Writing the number a drum note holds, rather than its text, keeps any
    // other text from breaking the file's lines.
    for (int pad = 0; pad < kDrumPadCount; ++pad)
        WriteField(file, kDrums, PadKey(kDrums, pad),
                   DrumNoteNumber(state.DrumNote[pad]).value_or(0));
    WriteField(file, kInst, kInst, state.Instrument);
    WriteField(file, kDevice, kDevice, state.DeviceIndex);
    WriteField(file, kOct, kOct, state.OctaveShift);
    WriteField(file, kCheck, kCheck, state.TestPlay);
    for (int pad = 0; pad < kDrumPadCount; ++pad)
        WriteField(file, kDrumInst, PadKey(kDrumInst, pad), state.DrumKit[pad]);
    file.SetValue(kDeviceName, kDeviceName, OneLineOrNothing(state.DeviceName));
}

}  // namespace tastiro
