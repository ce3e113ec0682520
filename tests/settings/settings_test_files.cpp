#include "settings_test_files.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tastiro::testing {

TemporaryDirectory::TemporaryDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tastiro-settings-XXXXXX");
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create " + pattern);
    path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
    std::error_code error;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, error);
    std::filesystem::remove_all(path_, error);
}

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

void WriteFile(const std::filesystem::path& file, const std::string& content) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

PerformanceState SampleStateA() {
    PerformanceState state;
    state.Instrument = 19;
    state.OctaveShift = -24;
    state.DeviceIndex = 2;
    state.TestPlay = 1;
    for (int pad = 0; pad < kDrumPadCount; ++pad) {
        state.DrumKit[pad] = 8 * pad;
        state.DrumNote[pad] = std::to_string(35 + pad);
    }
    return state;
}

PerformanceState SampleStateB() {
    PerformanceState state;
    state.Instrument = 127;
    state.OctaveShift = 36;
    state.DeviceIndex = 0;
    state.TestPlay = 0;
    for (int pad = 0; pad < kDrumPadCount; ++pad) {
        state.DrumKit[pad] = 127 - pad;
        state.DrumNote[pad] = std::to_string(80 - pad);
    }
    return state;
}

}  // namespace tastiro::testing
