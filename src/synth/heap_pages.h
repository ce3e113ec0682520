#pragma once

namespace tastiro {

// Hands the pages of freed heap memory back to the system, where the C
// library keeps them otherwise: loading a soundfont frees a few MiB of parsed
// file tables amid the structures that stay.
void ReturnFreedHeapPages();

}  // namespace tastiro
