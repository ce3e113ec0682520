#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "device_provider.h"
#include "interfaces.h"
#include "performance_state.h"

namespace tastiro {

// The one MIDI output of the program: at most one device open at a time.
// The thread that plays owns it; only the sends, ReleaseHeldNotes and Flush
// are safe from another thread beside it.
class MidiOutPort : public MidiSink {
public:
    using OpenFailedHandler = std::function<void()>;
    using ProgramsSource = std::function<ProgramsInUse()>;
    using DevicesChangedHandler = std::function<void()>;
    using StartFailedHandler = std::function<void()>;

    explicit MidiOutPort(std::vector<std::unique_ptr<DeviceProvider>> providers);
    ~MidiOutPort() override;

    // Called by OpenDeviceOrWarn when an open fails; the UI shows its message.
    void SetOpenFailedHandler(OpenFailedHandler handler);
    // Asked at every open for the programs the device should have ready.
    void SetProgramsInUse(ProgramsSource programs);
    // Called on a provider's thread, while a device is awaited, whenever
    // the devices may have changed; it hands the work to the port's own
    // thread (OpenAwaitedChoice). The wait begins only once this is set.
    void SetDevicesChangedHandler(DevicesChangedHandler handler);
    // Called on another thread when the open device has failed to start
    // after its open returned (OutputConnection::OnStartFailed); it hands the
    // work to the port's own thread (HandleFailedStart). Set it before the
    // opens whose failures it should hear of.
    void SetStartFailedHandler(StartFailedHandler handler);

    // 0 on success. A device that starts on a thread of its own may still be
    // starting: it takes messages meanwhile.
    int OpenDevice(int16_t deviceNumber);
    void OpenDeviceOrWarn(int16_t deviceNumber);
    // Shows that an open failed, through the handler, unless the port is
    // closed for good.
    void WarnOpenFailed();
    // After an open that gave `opened`: shows that it failed, now when it
    // did, else once its device fails to start after all, also when it is
    // opened again before that start has ended.
    void WarnIfFailed(int opened);
    // Waits until the open device plays; when its start failed, closes it
    // and gives 1, as a failed open gives. 0 when it plays or none is open.
    int AwaitStart();
    // On the port's thread, after the handler of failed starts was called:
    // closes the open device if its start failed, and shows the failure
    // when its open asked for that (WarnIfFailed).
    void HandleFailedStart();
    // Also ends the wait for an awaited device.
    void CloseDevice();
    // Closes the device and waits for one named `name` to appear: the
    // providers watch their devices and tell the handler of each change.
    // Waiting for the name already awaited changes nothing.
    void AwaitDevice(const std::string& name);
    // The name awaited; empty when none is.
    const std::string& AwaitedDevice() const { return awaited_; }
    // Sends a release for every note still sounding, and nothing else: a
    // send never waits for the device.
    void ReleaseHeldNotes();
    // Waits, for a bounded time, until what was sent has left for the
    // device, so that the process may end right after.
    void Flush();
    // Closes the device for the rest of the run, as the program ends: later
    // opens fail without a word, so nothing that runs on during the end can
    // open a device or show the failure message.
    void CloseForGood();
    int16_t DeviceCount();
    std::string DeviceName(int deviceNumber);
    // The device number that a stored choice stands for in the last listing:
    // `deviceNumber` when the device there is named `deviceName` or no name
    // is stored; else the first device of that name; else `deviceNumber`.
    int16_t DeviceForChoice(int16_t deviceNumber, std::string_view deviceName);
    void SendShortMessage(ShortMessage message) override;

private:
    struct DeviceRef {
        DeviceProvider* provider;
        std::size_t index;
        std::string name;
    };
    // Device numbers refer to the last listing, which DeviceCount renews:
    // they keep their meaning while a dialog shows the list, and naming or
    // opening a device does not ask every MIDI system again. Until then the
    // providers are asked in turn only as far as a number needs, so that
    // opening the built-in synthesizer at start asks no MIDI system.
    void RefreshDevices();
    void ListDevicesUpTo(std::size_t count);
    const DeviceRef* ListedDevice(int deviceNumber);
    // These with sendLock_ held.
    void Send(ShortMessage message);
    void TrackHeldNote(ShortMessage message);
    void SendReleases();
    void StartWatching();
    void StopWatching();

    std::vector<std::unique_ptr<DeviceProvider>> providers_;
    std::vector<DeviceRef> devices_;
    std::size_t providersListed_ = 0;
    // Guards the open connection and its held notes, never the opening or
    // closing of a device: a device that takes its time to open or close
    // holds up no send.
    std::mutex sendLock_;
    std::unique_ptr<OutputConnection> connection_;
    OpenFailedHandler openFailed_;
    ProgramsSource programsInUse_;
    DevicesChangedHandler devicesChanged_;
    StartFailedHandler startFailed_;
    // The open device's open asked to show a failed start.
    bool warnIfStartFails_ = false;
    // The device closed last had such an open and was still starting; an
    // open of that device next owes its failure as well.
    bool startWarningOwed_ = false;
    // The device opened last.
    const DeviceProvider* openProvider_ = nullptr;
    std::string openName_;
    std::string awaited_;
    bool watching_ = false;
    bool closedForGood_ = false;
    // Note-ons not yet answered by a release, per channel and note: keys
    // that share a note each start one, and a synthesizer that stacks
    // voices needs a release for each. Closing the device sends them all; a
    // device that resumed after losing its server or destination has none.
    static constexpr int kChannels = 16;
    static constexpr int kNotes = 128;
    std::array<std::array<uint32_t, kNotes>, kChannels> soundingNotes_{};
};

// The instrument and the drum pads' kits that `state` plays with.
ProgramsInUse ProgramsOf(const PerformanceState& state);

}  // namespace tastiro
