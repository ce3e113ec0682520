#include "winmm_provider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "midi_out_port.h"
#include "performer.h"
#include "recording_sink.h"
#if defined(TASTIRO_HAVE_SYSTEM_DEVICES)
#include "builtin_synth_name.h"
#include "system_devices.h"
#endif

namespace tastiro {
namespace {

// WinMM as a driver would answer, recording what the provider asks of it.
struct FakeWinMm {
    std::vector<std::string> names;  // product names, one per device
    std::set<UINT> unreadable;       // their capability query fails
    std::set<UINT> unopenable;
    std::vector<std::string> calls;  // "open 1", "close 1", and what was wrong
    std::vector<DWORD> messages;     // as midiOutShortMsg received them
};
FakeWinMm* fake = nullptr;

HMIDIOUT HandleOf(UINT device) {
    return reinterpret_cast<HMIDIOUT>(static_cast<uintptr_t>(0x100 + device));
}
UINT DeviceOf(HMIDIOUT handle) {
    return static_cast<UINT>(reinterpret_cast<uintptr_t>(handle) - 0x100);
}

UINT WINAPI FakeGetNumDevs() {
    return static_cast<UINT>(fake->names.size());
}

MMRESULT WINAPI FakeGetDevCaps(UINT_PTR device, LPMIDIOUTCAPSW caps, UINT size) {
    if (size != sizeof(MIDIOUTCAPSW)) return MMSYSERR_INVALPARAM;
    if (device >= fake->names.size()) return MMSYSERR_BADDEVICEID;
    if (fake->unreadable.count(static_cast<UINT>(device))) return MMSYSERR_NODRIVER;
    *caps = {};
    // Like a driver, fills the field in UTF-16 and ends the name with a NUL
    // only when it is short enough.
    const std::string& name = fake->names[device];
    std::wstring wide(name.size(), L'\0');
    wide.resize(MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()),
                                    wide.data(), static_cast<int>(wide.size())));
    std::wmemcpy(caps->szPname, wide.data(), std::min(wide.size(), std::size(caps->szPname)));
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI FakeOpen(LPHMIDIOUT handle, UINT device, DWORD_PTR callback, DWORD_PTR instance,
                         DWORD flags) {
    fake->calls.push_back("open " + std::to_string(device));
    if (callback || instance || flags != CALLBACK_NULL)
        fake->calls.push_back("asked for callbacks");
    *handle = HandleOf(device);
    if (device >= fake->names.size()) return MMSYSERR_BADDEVICEID;
    return fake->unopenable.count(device) ? MMSYSERR_ALLOCATED : MMSYSERR_NOERROR;
}

MMRESULT WINAPI FakeShortMsg(HMIDIOUT, DWORD message) {
    fake->messages.push_back(message);
    return MMSYSERR_NOERROR;
}

MMRESULT WINAPI FakeClose(HMIDIOUT handle) {
    fake->calls.push_back("close " + std::to_string(DeviceOf(handle)));
    return MMSYSERR_NOERROR;
}

std::vector<std::unique_ptr<DeviceProvider>> OneProvider(WinMmFunctions functions) {
    std::vector<std::unique_ptr<DeviceProvider>> providers;
    providers.push_back(std::make_unique<WinMmProvider>(functions));
    return providers;
}

class WinMmProviderTest : public ::testing::Test {
protected:
    WinMmProviderTest()
        : port(OneProvider({FakeGetNumDevs, FakeGetDevCaps, FakeOpen, FakeShortMsg, FakeClose})) {
        fake = &winmm;
        winmm.names = {"Microsoft GS Wavetable Synth", "unreadable", std::string(32, 'X'),
                       "USB MIDI Interface"};
        winmm.unreadable = {1};
        winmm.unopenable = {3};
        port.SetOpenFailedHandler([this] { ++warnings; });
    }
    ~WinMmProviderTest() override {
        port.CloseDevice();
        fake = nullptr;
    }

    FakeWinMm winmm;
    MidiOutPort port;
    int warnings = 0;
};

TEST_F(WinMmProviderTest, ListsEveryDeviceAtItsOwnNumber) {
    ASSERT_EQ(port.DeviceCount(), 4);
    EXPECT_EQ(port.DeviceName(0), "Microsoft GS Wavetable Synth");
    EXPECT_EQ(port.DeviceName(1), "MIDIデバイス 1");
    EXPECT_EQ(port.DeviceName(2), std::string(32, 'X'));  // a full field without its NUL
    EXPECT_EQ(port.DeviceName(3), "USB MIDI Interface");
    EXPECT_TRUE(winmm.calls.empty());
}

// Drivers name their devices in UTF-16; the program's text is UTF-8. A name
// fills up to the whole field, whatever the system's code page holds (the
// tests run under Wine with a Japanese locale, so code page 932).
TEST_F(WinMmProviderTest, NamesReadWholeAsUtf8) {
    const std::string names[] = {
        "外部MIDI音源",
        "外部音源ユニット一二三四五六七八九十壱弐参四伍六七八九拾百千万",  // 31 characters
        "Café Synth",
        "한국어 미디 장치",  // not in code page 932
    };
    for (const std::string& name : names) {
        winmm.names = {name};
        ASSERT_EQ(port.DeviceCount(), 1);
        EXPECT_EQ(port.DeviceName(0), name);
    }
}

TEST_F(WinMmProviderTest, KeyPressAndReleaseReachTheDeviceAsPackedMessages) {
    PerformanceState state;
    state.Velocity = 127;
    state.Instrument = 19;
    state.DrumKit[1] = 25;
    state.DrumNote[1] = "38";
    testing::RecordingView view;
    Performer performer(state, port, view);
    ASSERT_EQ(port.OpenDevice(0), 0);
    performer.KeyDown('Z');
    performer.KeyUp('Z');
    performer.KeyDown(97);  // keypad 1
    performer.KeyUp(97);
    port.CloseDevice();

    EXPECT_EQ(winmm.messages, (std::vector<DWORD>{0x13C0, 0x7F3790, 0x3780,     // melody, channel 1
                                                  0x19C9, 0x7F2699, 0x2699}));  // drum, channel 10
    EXPECT_EQ(winmm.calls, (std::vector<std::string>{"open 0", "close 0"}));
}

TEST_F(WinMmProviderTest, FailedOpenWarnsAndLeavesThePortClosed) {
    port.OpenDeviceOrWarn(3);
    EXPECT_EQ(warnings, 1);
    port.SendShortMessage(0x7F3790);
    port.CloseDevice();
    EXPECT_TRUE(winmm.messages.empty());
    EXPECT_EQ(winmm.calls, std::vector<std::string>{"open 3"});
}

TEST_F(WinMmProviderTest, DeviceThatChangedSinceTheListingIsNotOpened) {
    ASSERT_EQ(port.DeviceCount(), 4);
    winmm.names.erase(winmm.names.begin());  // unplugged: the others move down
    EXPECT_NE(port.OpenDevice(2), 0);
    winmm.names.pop_back();
    EXPECT_NE(port.OpenDevice(3), 0);
    EXPECT_TRUE(winmm.calls.empty());
    EXPECT_EQ(port.DeviceCount(), 2);
    EXPECT_EQ(port.OpenDevice(1), 0);
    EXPECT_EQ(winmm.calls, std::vector<std::string>{"open 1"});
}

// The system's own WinMM, through its provider and, where the program is
// built, through the program's list of devices, which has the built-in
// synthesizer after WinMM's devices. Under Wine without sound hardware
// there is no WinMM device at all.
struct ProviderList {
    const char* name;
    std::vector<std::unique_ptr<DeviceProvider>> (*make)();
    std::vector<std::string> afterWinMm{};
};

void PrintTo(const ProviderList& list, std::ostream* out) {
    *out << list.name;
}

std::string NameOf(const ::testing::TestParamInfo<ProviderList>& info) {
    return info.param.name;
}

std::vector<std::unique_ptr<DeviceProvider>> WinMmAlone() {
    std::vector<std::unique_ptr<DeviceProvider>> providers;
    providers.push_back(std::make_unique<WinMmProvider>());
    return providers;
}

class RealWinMm : public ::testing::TestWithParam<ProviderList> {};

INSTANTIATE_TEST_SUITE_P(Provider, RealWinMm, ::testing::Values(ProviderList{"WinMm", &WinMmAlone}),
                         NameOf);
#if defined(TASTIRO_HAVE_SYSTEM_DEVICES)
INSTANTIATE_TEST_SUITE_P(Program, RealWinMm,
                         ::testing::Values(ProviderList{"SystemDevices",
                                                        [] { return SystemDeviceProviders(); },
                                                        {kBuiltinSynthName}}),
                         NameOf);
#endif

TEST_P(RealWinMm, DevicesListOpenAndFailWithoutHarm) {
    MidiOutPort port(GetParam().make());
    int failures = 0;
    port.SetOpenFailedHandler([&] { ++failures; });
    const int16_t count = port.DeviceCount();
    const auto winMmCount = static_cast<int16_t>(midiOutGetNumDevs());
    const std::vector<std::string>& after = GetParam().afterWinMm;
    EXPECT_EQ(count, winMmCount + static_cast<int16_t>(after.size()));
    for (int16_t device = 0; device < winMmCount; ++device)
        EXPECT_FALSE(port.DeviceName(device).empty()) << device;
    for (std::size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(port.DeviceName(static_cast<int16_t>(winMmCount + i)), after[i]);
    port.OpenDeviceOrWarn(count);
    EXPECT_EQ(failures, 1);
    EXPECT_NE(port.OpenDevice(count), 0);
    port.SendShortMessage(0x7F3790);
    port.CloseDevice();
}

UINT WINAPI OneDeviceMoreThanThereAre() {
    return midiOutGetNumDevs() + 1;
}

int realSends = 0;
MMRESULT WINAPI CountedShortMsg(HMIDIOUT handle, DWORD message) {
    ++realSends;
    return midiOutShortMsg(handle, message);
}

// The provider's failure paths over the real functions: a device number
// that WinMM does not have, so that both its capability query and its open
// fail.
TEST(RealWinMm, DeviceThatDoesNotExistFailsToOpen) {
    WinMmFunctions real;
    real.getNumDevs = OneDeviceMoreThanThereAre;
    real.shortMsg = CountedShortMsg;
    realSends = 0;
    MidiOutPort port(OneProvider(real));
    const int16_t missing = static_cast<int16_t>(midiOutGetNumDevs());
    ASSERT_EQ(port.DeviceCount(), missing + 1);
    EXPECT_EQ(port.DeviceName(missing), "MIDIデバイス " + std::to_string(missing));
    EXPECT_NE(port.OpenDevice(missing), 0);
    port.SendShortMessage(0x7F3790);
    EXPECT_EQ(realSends, 0);
}

}  // namespace
}  // namespace tastiro
