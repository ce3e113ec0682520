#pragma once

#include <windows.h>
// mmsystem.h needs windows.h first.
#include <mmsystem.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "device_provider.h"

namespace tastiro {

// The WinMM output functions the provider calls; tests put fakes in their
// place.
struct WinMmFunctions {
    decltype(&::midiOutGetNumDevs) getNumDevs = ::midiOutGetNumDevs;
    decltype(&::midiOutGetDevCapsW) getDevCaps = ::midiOutGetDevCapsW;
    decltype(&::midiOutOpen) open = ::midiOutOpen;
    decltype(&::midiOutShortMsg) shortMsg = ::midiOutShortMsg;
    decltype(&::midiOutClose) close = ::midiOutClose;
};

// Windows' MIDI output devices, numbered as WinMM numbers them. A device is
// opened without a callback, so nothing but the program's own calls ever
// enters it.
class WinMmProvider : public DeviceProvider {
public:
    explicit WinMmProvider(WinMmFunctions functions = {});
    std::vector<std::string> ListDevices() override;
    std::unique_ptr<OutputConnection> Open(std::size_t index) override;

private:
    std::string DeviceName(UINT device) const;

    WinMmFunctions functions_;
    std::vector<std::string> listed_;
};

// One message as midiOutShortMsg takes it: the status byte in bits 0-7, the
// data bytes above it.
DWORD PackForWinMm(std::span<const uint8_t> bytes);

}  // namespace tastiro
