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
    // A file with a number and no name, as the earlier Windows program wrote
    // it, keeps its number.
    if (!settings_.LoadSettings(state_)) state_.DeviceName = kBuiltinSynthName;
    TraceStartup("settings read");
    state_.Velocity = 127;
}

int Session::OpenOutput() {
    const int result = OpenChosenDevice(port_, state_);
    TraceStartup("device opened");
    return result;
}

void Session::BeginOpeningOutput() {
    opening_ = std::async(std::launch::async, [this] { return OpenOutput(); });
}

bool Session::FinishOpeningOutput() {
    return (opening_.valid() ? opening_.get() : OpenOutput()) == 0;
}

SaveResult Session::Shutdown() {
    // A thread that saw the window system go away may ask while the main
    // thread runs the shutdown: it waits for that one's end.
    std::lock_guard lock(shutdownLock_);
    if (shutDown_) return {};
    if (opening_.valid()) opening_.wait();
    shutDown_ = true;
    // Closing may wait for a sound server that has stopped answering; the
    // releases and the save go first, so that neither waits for it.
    port_.ReleaseHeldNotes();
    SaveResult saved = settings_.SaveSettings(state_);
    port_.CloseForGood();
    return saved;
}

void Session::SaveSettings() const {
    settings_.SaveSettings(state_);
}

}  // namespace tastiro
