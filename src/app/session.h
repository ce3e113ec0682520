#pragma once

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "midi_out_port.h"
#include "performance_state.h"
#include "settings_store.h"

namespace tastiro {

// What lives from start-up to exit: the performance state, the MIDI output
// and the settings file, with the start-up and shutdown sequences.
class Session {
public:
    Session(SettingsStore settings, std::vector<std::unique_ptr<DeviceProvider>> devices);

    PerformanceState& state() { return state_; }
    MidiOutPort& port() { return port_; }

    // The first half of the start: reads the settings, with the start values
    // of the fields the file does not hold; until an output is chosen, the
    // built-in synthesizer is the choice.
    void LoadSettings();
    // The second half, begun on a thread of its own so that the device opens
    // while Qt starts and the window is built: opens the stored output
    // device. Nothing else may use the state or the port until
    // FinishOpeningOutput has returned.
    void BeginOpeningOutput();
    // Waits for that open (or opens now, if none was begun); true when the
    // device opened.
    bool FinishOpeningOutput();

    // Releases every note still sounding, writes the settings, then closes
    // the device for good, and gives what became of the save. Runs once,
    // however many ways the program is told to end; a call from another
    // thread meanwhile returns when it has run, and a later call reports
    // nothing.
    SaveResult Shutdown();
    const std::filesystem::path& settingsFile() const { return settings_.file(); }

    // Writes the settings without ending anything, for a desktop session
    // that is about to end.
    void SaveSettings() const;

private:
    int OpenOutput();  // 0 when the stored device opened

    PerformanceState state_;
    MidiOutPort port_;
    SettingsStore settings_;
    std::future<int> opening_;
    std::mutex shutdownLock_;
    bool shutDown_ = false;
};

}  // namespace tastiro
