#pragma once

// `uwb_devsim rtls --role tracker|anchor [--update-ms N] [--message long|short] [--stream]
//  [--seed N] [--noise-mm N] [--jumps PERCENT] [--dropouts PERCENT] [--truth FILE]
//  [--link PATH] [--baud N] [--pacing none|chunked|byte]`
// Any of the ground-truth options makes the tracker walk (see RtlsEmulator::setGroundTruth).

namespace velmora::devsim {

int runRtls(int argc, char** argv);

}  // namespace velmora::devsim
