#pragma once

// `uwb_devsim replay FILE`: plays the device's side of a capture on a pseudo-terminal (see
// ReplayDevice.h). See Subcommand.h for the calling convention. Exit status 2 for a damaged or
// unreadable capture, with the line at fault on standard error.

namespace velmora::devsim {

int runReplay(int argc, char** argv);

}  // namespace velmora::devsim
