#pragma once

#include <cstdint>

#include "midi_out_port.h"

namespace tastiro::testing {

// Opens device `number` and waits until it plays, for a test that looks at
// the device's output right after: 0 then, as OpenDevice gives 0 once open.
inline int OpenAndAwaitStart(MidiOutPort& port, int16_t number) {
    const int opened = port.OpenDevice(number);
    return opened != 0 ? opened : port.AwaitStart();
}

}  // namespace tastiro::testing
