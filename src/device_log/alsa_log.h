#pragma once

namespace tastiro {

// Routes what alsa-lib would print on the terminal into midiLog. Call before
// alsa-lib is first used; calling it again does nothing.
void RouteAlsaMessages();

}  // namespace tastiro
