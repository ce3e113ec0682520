/*
 * Numbers the devices of all providers in one list, keeps at most one connection open, and counts
 * the notes sounding on it. A number is looked up in the list, which fills on demand, and its
 * provider opens the device. Opening a device or awaiting a new one closes the current one first,
 * and closing ends a wait and releases held notes. The owning thread swaps the connection under
 * sendLock_, which sends take too. A start that fails late is reported on another thread and
 * settled by HandleFailedStart.
 */
#include "midi_out_port.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tastiro {
namespace {

// Names are kept without surrounding blanks, as the settings file reads its
// values, so that a stored name always finds its device again.
std::string WithoutSurroundingBlanks(const std::string& name) {
    const std::size_t first = name.find_first_not_of(" \t");
    // A name of blanks alone becomes empty. In "  Synth " the first letter is at 2 and the last at
    // 6, so 5 characters are kept.
    if (first == std::string::npos) return {};
    return name.substr(first, name.find_last_not_of(" \t") - first + 1);
}

}  // namespace

MidiOutPort::MidiOutPort(std::vector<std::unique_ptr<DeviceProvider>> providers)
    : providers_(std::move(providers)) {}

MidiOutPort::~MidiOutPort() {
    CloseDevice();
}

void MidiOutPort::SetOpenFailedHandler(OpenFailedHandler handler) {
    openFailed_ = std::move(handler);
}

void MidiOutPort::SetProgramsInUse(ProgramsSource programs) {
    programsInUse_ = std::move(programs);
}

void MidiOutPort::SetDevicesChangedHandler(DevicesChangedHandler handler) {
    devicesChanged_ = std::move(handler);
    // AwaitDevice may have stored a name before there was a handler to tell; its watch begins
    // here.
    if (!awaited_.empty()) StartWatching();
}

void MidiOutPort::SetStartFailedHandler(StartFailedHandler handler) {
    startFailed_ = std::move(handler);
}

void MidiOutPort::AwaitDevice(const std::string& name) {
    if (closedForGood_ || (name == awaited_ && watching_)) return;
    CloseDevice();
    // Set after the close, which clears the awaited name.
    awaited_ = name;
    if (devicesChanged_) StartWatching();
}

void MidiOutPort::StartWatching() {
    watching_ = true;
    for (const auto& provider : providers_) provider->WatchDevices([this] { devicesChanged_(); });
}

void MidiOutPort::StopWatching() {
    awaited_.clear();
    if (!watching_) return;
    watching_ = false;
    for (const auto& provider : providers_) provider->StopWatching();
}

void MidiOutPort::RefreshDevices() {
    devices_.clear();
    providersListed_ = 0;
    ListDevicesUpTo(SIZE_MAX);
}

// Counts the providers asked, not their devices, so one that lists nothing is not asked again.
// With providers of 1, 0 and 3 devices, number 1 needs two entries: all three are asked, and it is
// index 0 of the third.
void MidiOutPort::ListDevicesUpTo(std::size_t count) {
    while (devices_.size() < count && providersListed_ < providers_.size()) {
        DeviceProvider* provider = providers_[providersListed_++].get();
        std::vector<std::string> names = provider->ListDevices();
        for (std::size_t i = 0; i < names.size(); ++i)
            devices_.push_back({provider, i, WithoutSurroundingBlanks(names[i])});
    }
}

// The pointer holds only until the list grows or is renewed.
const MidiOutPort::DeviceRef* MidiOutPort::ListedDevice(int deviceNumber) {
    if (deviceNumber < 0) return nullptr;
    ListDevicesUpTo(static_cast<std::size_t>(deviceNumber) + 1);
    if (static_cast<std::size_t>(deviceNumber) >= devices_.size()) return nullptr;
    return &devices_[deviceNumber];
}

int MidiOutPort::OpenDevice(int16_t deviceNumber) {
    CloseDevice();
    // Taken after the close, which may have just set it, and cleared so that it counts for this
    // one open, even a failing one.
    const bool owed = std::exchange(startWarningOwed_, false);
    if (closedForGood_) return 1;
    const DeviceRef* device = ListedDevice(deviceNumber);
    for (const auto& provider : providers_)
        if (!device || provider.get() != device->provider) provider->ReleaseListing();
    if (!device) return 1;
    std::unique_ptr<OutputConnection> opened = device->provider->Open(device->index);
    if (!opened) return 1;
    // May run before connection_ is set below, so it only passes the news on; HandleFailedStart
    // looks at the connection later, on the port's thread.
    opened->OnStartFailed([this] {
        if (startFailed_) startFailed_();
    });
    if (programsInUse_) opened->Prepare(programsInUse_());
    // A device opened again before its start ended (the settings dialog's
    // OK reopens what its list shows) still owes that start's failure.
    warnIfStartFails_ = owed && device->provider == openProvider_ && device->name == openName_;
    openProvider_ = device->provider;
    openName_ = device->name;
    // Until this point connection_ is null and sends are dropped, so no message reaches the device
    // ahead of Prepare.
    std::lock_guard lock(sendLock_);
    connection_ = std::move(opened);
    return 0;
}

void MidiOutPort::OpenDeviceOrWarn(int16_t deviceNumber) {
    WarnIfFailed(OpenDevice(deviceNumber));
}

void MidiOutPort::WarnIfFailed(int opened) {
    if (opened != 0)
        WarnOpenFailed();
    else
        warnIfStartFails_ = true;
}

int MidiOutPort::AwaitStart() {
    // The connection is this thread's; its start is waited for outside the
    // lock, so that sends go on meanwhile.
    if (!connection_ || connection_->AwaitStart()) return 0;
    // With the connection gone, a HandleFailedStart still to come finds nothing to close and shows
    // no message for this start.
    CloseDevice();
    return 1;
}

void MidiOutPort::HandleFailedStart() {
    // A device opened since the failure may still be starting, or play.
    if (!connection_ || connection_->StartState() != DeviceStart::kFailed) return;
    // Read before the close, which resets it.
    const bool warn = warnIfStartFails_;
    CloseDevice();
    if (warn) WarnOpenFailed();
}

void MidiOutPort::WarnOpenFailed() {
    if (openFailed_ && !closedForGood_) openFailed_();
}

void MidiOutPort::CloseDevice() {
    StopWatching();
    std::unique_ptr<OutputConnection> closing;
    {
        std::lock_guard lock(sendLock_);
        if (!connection_) return;
        // The exchange comes first so that the flag is cleared whatever the start's state; the
        // next device must not inherit it.
        startWarningOwed_ = std::exchange(warnIfStartFails_, false) &&
                            connection_->StartState() == DeviceStart::kUnderWay;
        // Must come before the move: Send does nothing without a connection, and the counts would
        // pass to the next device.
        SendReleases();
        closing = std::move(connection_);
    }
    // Lets the releases out and closes, outside the lock.
    closing.reset();
}

void MidiOutPort::CloseForGood() {
    closedForGood_ = true;
    CloseDevice();
}

int16_t MidiOutPort::DeviceCount() {
    RefreshDevices();
    return static_cast<int16_t>(devices_.size());
}

std::string MidiOutPort::DeviceName(int deviceNumber) {
    const DeviceRef* device = ListedDevice(deviceNumber);
    return device ? device->name : std::string();
}

int16_t MidiOutPort::DeviceForChoice(int16_t deviceNumber, std::string_view deviceName) {
    // A match at the stored number ends the search before further providers are asked. Otherwise a
    // stored 2 named "Synth" becomes 1 when the list reads "Piano", "Synth", "Organ".
    if (deviceName.empty() || DeviceName(deviceNumber) == deviceName) return deviceNumber;
    ListDevicesUpTo(SIZE_MAX);
    auto named = std::find_if(devices_.begin(), devices_.end(),
                              [&](const DeviceRef& device) { return device.name == deviceName; });
    if (named == devices_.end()) return deviceNumber;
    return static_cast<int16_t>(named - devices_.begin());
}

void MidiOutPort::SendShortMessage(ShortMessage message) {
    std::lock_guard lock(sendLock_);
    Send(message);
}

// Leaves locking to the caller: sendLock_ is not recursive, and SendReleases calls this with it
// held.
void MidiOutPort::Send(ShortMessage message) {
    if (!connection_) return;
    const uint8_t bytes[3] = {StatusOf(message), Data1Of(message), Data2Of(message)};
    // Asked before the new message is counted, so that a note-on sent just after the resume stays
    // counted.
    if (connection_->Resumed()) soundingNotes_ = {};
    connection_->Send(std::span(bytes, WireLength(message)));
    TrackHeldNote(message);
}

void MidiOutPort::TrackHeldNote(ShortMessage message) {
    const uint8_t kind = StatusOf(message) & 0xF0;
    if (kind != 0x80 && kind != 0x90) return;
    // Status 0x91 with note 60 counts on channel index 1. Two such note-ons need two releases; a
    // release without a note-on leaves 0, as going below would wrap the unsigned count.
    uint32_t& count = soundingNotes_[StatusOf(message) & 0x0F][Data1Of(message) & 0x7F];
    // A note-on with velocity 0 is a release too.
    if (kind == 0x90 && Data2Of(message) != 0)
        ++count;
    else if (count > 0)
        --count;
}

void MidiOutPort::ReleaseHeldNotes() {
    std::lock_guard lock(sendLock_);
    SendReleases();
}

void MidiOutPort::Flush() {
    std::lock_guard lock(sendLock_);
    if (connection_) connection_->Flush();
}

void MidiOutPort::SendReleases() {
    // Needed for the loop below to end: each count falls only through Send, which returns early
    // without a connection.
    if (!connection_) return;
    for (int note = 0; note < kNotes; ++note) {
        for (uint8_t channel = 0; channel < kChannels; ++channel) {
            // The drum channel's sounds end with a note-on of velocity 0, as
            // the pads end them.
            const uint8_t release = channel == (status::DrumNoteOn & 0x0F)
                                        ? status::DrumNoteOn
                                        : static_cast<uint8_t>(status::NoteOff | channel);
            while (soundingNotes_[channel][note] > 0) Send(*PackShortMessage(release, note, 0));
        }
    }
}

ProgramsInUse ProgramsOf(const PerformanceState& state) {
    return {state.Instrument, {state.DrumKit.begin(), state.DrumKit.end()}};
}

}  // namespace tastiro
