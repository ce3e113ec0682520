/*
 * Runs a table of port names through ListedPortName and compares each result with the name
 * expected in the device list.
 */
#include "rtmidi_provider.h"

#include <gtest/gtest.h>

namespace tastiro {
namespace {

TEST(RtMidiPortNames, AlsaNamesGoWithoutTheirAddress) {
    struct Case {
        RtMidi::Api api;
        const char* rtMidiName;
        const char* listed;
    };
    // Only the last blank and number pair goes: "FLUID Synth (qs):Synth input port (qs:0) 128:0"
    // loses " 128:0" but keeps "(qs:0)". The last two rows hold text that ALSA would have cut, so
    // they show that the API decides, not the text alone.
    const Case cases[] = {
        {RtMidi::LINUX_ALSA, "Midi Through:Midi Through Port-0 14:0",
         "Midi Through:Midi Through Port-0"},
        {RtMidi::LINUX_ALSA, "FLUID Synth (qs):Synth input port (qs:0) 128:0",
         "FLUID Synth (qs):Synth input port (qs:0)"},
        {RtMidi::LINUX_ALSA, "USB MIDI:USB MIDI MIDI 1 24:0", "USB MIDI:USB MIDI MIDI 1"},
        // Anything that is not " client:port" at the very end stays.
        {RtMidi::LINUX_ALSA, "Synth 128:", "Synth 128:"},
        {RtMidi::LINUX_ALSA, "Synth :0", "Synth :0"},
        {RtMidi::LINUX_ALSA, "Synth 1:2:3", "Synth 1:2:3"},
        {RtMidi::LINUX_ALSA, "Synth 128:0 ", "Synth 128:0 "},
        {RtMidi::LINUX_ALSA, "128:0", "128:0"},
        {RtMidi::LINUX_ALSA, "", ""},
        {RtMidi::WINDOWS_MM, "Synth 128:0", "Synth 128:0"},
        {RtMidi::MACOSX_CORE, "Synth 128:0", "Synth 128:0"},
    };
    for (const Case& c : cases) {
        // Names the failing row, since every row shares the one expectation below.
        SCOPED_TRACE(c.rtMidiName);
        EXPECT_EQ(ListedPortName(c.api, c.rtMidiName), c.listed);
    }
}

}  // namespace
}  // namespace tastiro
