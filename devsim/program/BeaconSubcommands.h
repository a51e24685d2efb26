#pragma once

// The uwb_devsim subcommands of the beacon system: `uwb_devsim beacon` (the master beacon) and
// `uwb_devsim remote` (the remote control). See Subcommand.h for the calling convention.

namespace velmora::devsim {

int runBeaconSubcommand(int argc, char** argv);
int runRemoteSubcommand(int argc, char** argv);

}  // namespace velmora::devsim
