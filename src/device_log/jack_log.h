#pragma once

namespace tastiro {

// Routes what libjack would print on the terminal into midiLog. Call before
// libjack is first used; calling it again does nothing.
void RouteJackMessages();

}  // namespace tastiro
