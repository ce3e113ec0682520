#pragma once

namespace tastiro {

// Whether FluidSynth may lock the samples it reads into memory. It locks
// each sample buffer up to the process's limit, and a rule that weighed the
// soundfont's file against the limit still let the limit fill. The
// libraries that lock their own need that room: libjack locks a page for
// every client that joins the server, and a client whose page it cannot
// lock never runs in the graph again, nor does the rest of the graph. So
// only a process without a limit, such as a member of Debian's realtime
// audio group, locks samples.
bool SamplesMayBeLocked();

}  // namespace tastiro
