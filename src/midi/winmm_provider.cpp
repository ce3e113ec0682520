#include "winmm_provider.h"

#include <cwchar>
#include <iterator>

#include "log.h"

namespace tastiro {
namespace {

void LogFailure(const char* what, UINT device, MMRESULT result) {
    Log(LogArea::kMidi, LogLevel::kInfo,
        std::string("WinMM: ") + what + " of device " + std::to_string(device) +
            " failed with result " + std::to_string(result));
}

class WinMmConnection : public OutputConnection {
public:
    WinMmConnection(const WinMmFunctions& functions, HMIDIOUT handle)
        : functions_(functions), handle_(handle) {}
    // The connection is the handle's one owner, hence no copying: a copy would close it twice.
    ~WinMmConnection() override { functions_.close(handle_); }
    WinMmConnection(const WinMmConnection&) = delete;
    WinMmConnection& operator=(const WinMmConnection&) = delete;

    void Send(std::span<const uint8_t> bytes) override {
        functions_.shortMsg(handle_, PackForWinMm(bytes));
    }

private:
    // A copy of the table, so the connection does not depend on the provider's lifetime.
    WinMmFunctions functions_;
    HMIDIOUT handle_;
};

}  // namespace

DWORD PackForWinMm(std::span<const uint8_t> bytes) {
    DWORD packed = 0;
    // 90 3C 64 (hex) becomes 0x643C90. Bytes after the third are dropped, and an empty span gives
    // 0.
    for (size_t i = 0; i < bytes.size() && i < 3; ++i) packed |= DWORD{bytes[i]} << (8 * i);
    return packed;
}

WinMmProvider::WinMmProvider(WinMmFunctions functions) : functions_(functions) {}

std::string WinMmProvider::DeviceName(UINT device) const {
    MIDIOUTCAPSW caps{};
    MMRESULT result = functions_.getDevCaps(device, &caps, sizeof caps);
    if (result != MMSYSERR_NOERROR) {
        LogFailure("reading the name", device, result);
        // The device keeps its place in the list, so the numbers after it
        // still match.
        return "MIDIデバイス " + std::to_string(device);
    }
    // Device names come from the driver in UTF-16, whole and whatever the
    // system's code page.
    return Utf8FromWide({caps.szPname, wcsnlen(caps.szPname, std::size(caps.szPname))});
}

std::vector<std::string> WinMmProvider::ListDevices() {
    listed_.clear();
    const UINT count = functions_.getNumDevs();
    for (UINT device = 0; device < count; ++device) listed_.push_back(DeviceName(device));
    return listed_;
}

std::unique_ptr<OutputConnection> WinMmProvider::Open(std::size_t index) {
    if (index >= listed_.size()) return nullptr;
    const UINT device = static_cast<UINT>(index);
    // Devices come and go (a USB interface unplugged): open only the device
    // that still has the listed name.
    if (device >= functions_.getNumDevs() || DeviceName(device) != listed_[index]) {
        Log(LogArea::kMidi, LogLevel::kInfo, "WinMM: device " + listed_[index] + " is gone");
        return nullptr;
    }
    HMIDIOUT handle = nullptr;
    MMRESULT result = functions_.open(&handle, device, 0, 0, CALLBACK_NULL);
    if (result != MMSYSERR_NOERROR) {
        LogFailure("opening", device, result);
        return nullptr;
    }
    return std::make_unique<WinMmConnection>(functions_, handle);
}

}  // namespace tastiro
