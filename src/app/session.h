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

    // The settings as they stand become the ones that ReleaseAndSave
    // writes: called on the main thread whenever a choice is made (the
    // start, a dialog's end).
    void KeepSettings();

    // The part of the end after which the program can still go on: releases
    // every note still sounding, writes the kept settings and waits until
    // the releases have left for the device, which stays open; gives what
    // became of the save. Safe from any thread, at any time and any number
    // of times, for a process that may end right after without the main
    // thread.
    SaveResult ReleaseAndSave();

    // The program's own end, on the main thread: ReleaseAndSave with the
    // settings as they stand, then closes the device for good, and gives
    // what became of the save. Runs once, however many ways the program is
    // told to end; a later call reports nothing.
    SaveResult Shutdown();
    const std::filesystem::path& settingsFile() const { return settings_.file(); }

    // Writes the settings as they stand without ending anything, for a
    // desktop session that is about to end.
    void SaveSettings();

private:
    int OpenOutput();  // 0 when the stored device opened and plays
    SaveResult SaveKeptSettings();

    PerformanceState state_;
    MidiOutPort port_;
    SettingsStore settings_;
    std::future<int> opening_;
    bool shutDown_ = false;
    // The settings that a save from any thread writes, and one save at a
    // time.
    std::mutex keptLock_;
    PerformanceState kept_;
};

}  // namespace tastiro
