#include "session.h"

#include "builtin_synth_name.h"
#include "device_choice.h"
#include "startup_trace.h"

namespace tastiro {

Session::Session(SettingsStore settings, std::vector<std::unique_ptr<DeviceProvider>> devices)
    : port_(std::move(devices)), settings_(std::move(settings)) {
    port_.SetProgramsInUse([this] { return ProgramsOf(state_); });
}

void Session::LoadSettings() {
    state_.LastNote = 70;
    // Until an output is chosen, the built-in synthesizer plays, found by
    // its name wherever the list has it (on Windows after WinMM's devices).
    // A file with a number and no name keeps its number.
    if (!settings_.LoadSettings(state_)) state_.DeviceName = kBuiltinSynthName;
    TraceStartup("settings read");
    state_.Velocity = 127;
    KeepSettings();
}

int Session::OpenOutput() {
    // The start waits for the device to play, so that a device whose start
    // fails shows its failure before the window, as one that fails to open.
    int result = OpenChosenDevice(port_, state_);
    if (result == 0) result = port_.AwaitStart();
    TraceStartup("device opened");
    return result;
}

void Session::BeginOpeningOutput() {
    opening_ = std::async(std::launch::async, [this] { return OpenOutput(); });
}

bool Session::FinishOpeningOutput() {
    const bool opened = (opening_.valid() ? opening_.get() : OpenOutput()) == 0;
    KeepSettings();  // the choice may have followed its device's name
    return opened;
}

void Session::KeepSettings() {
    std::lock_guard lock(keptLock_);
    kept_ = state_;
}

SaveResult Session::ReleaseAndSave() {
    // The save needs no device: it comes before the wait for the releases
    // to leave, which a device that has stopped answering draws out.
    port_.ReleaseHeldNotes();
    SaveResult saved = SaveKeptSettings();
    port_.Flush();
    return saved;
}

SaveResult Session::Shutdown() {
    if (shutDown_) return {};
    if (opening_.valid()) opening_.wait();
    shutDown_ = true;
    KeepSettings();
    SaveResult saved = ReleaseAndSave();
    // Closing may wait for a sound server that has stopped answering.
    port_.CloseForGood();
    return saved;
}

void Session::SaveSettings() {
    KeepSettings();
    SaveKeptSettings();
}

SaveResult Session::SaveKeptSettings() {
    std::lock_guard lock(keptLock_);
    return settings_.SaveSettings(kept_);
}

}  // namespace tastiro
