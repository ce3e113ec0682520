#pragma once

#include <string>

namespace tastiro::testing {

// The settings file a first run without one writes at its end, with the
// name of the device it opened ("" when none opened).
inline std::string FirstRunSettings(const std::string& deviceName = "") {
    return "[Drums]\n"
           "Drums(0)=0\nDrums(1)=0\nDrums(2)=0\nDrums(3)=0\nDrums(4)=0\n"
           "Drums(5)=0\nDrums(6)=0\nDrums(7)=0\nDrums(8)=0\nDrums(9)=0\n"
           "[Inst]\nInst=0\n"
           "[Device]\nDevice=0\n"
           "[Oct]\nOct=0\n"
           "[Check]\nCheck=0\n"
           "[DrumInst]\n"
           "DrumInst(0)=0\nDrumInst(1)=0\nDrumInst(2)=0\nDrumInst(3)=0\nDrumInst(4)=0\n"
           "DrumInst(5)=0\nDrumInst(6)=0\nDrumInst(7)=0\nDrumInst(8)=0\nDrumInst(9)=0\n"
           "[DeviceName]\nDeviceName=" +
           deviceName + "\n";
}

}  // namespace tastiro::testing
