#pragma once

namespace tastiro {

// Routes what libpipewire and the plugins it loads would print on the
// terminal into midiLog. Call before pw_init; calling it again does nothing.
void RoutePipeWireMessages();

}  // namespace tastiro
