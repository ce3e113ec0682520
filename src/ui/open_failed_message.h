#pragma once

namespace tastiro {

// The one message the program shows: an output device would not open.
void ShowOpenFailedMessage();

}  // namespace tastiro
