#pragma once

// `uwb_devsim rtls --role tracker|anchor [--update-ms N] [--message long|short] [--stream]
//  [--seed N] [--link PATH] [--baud N] [--pacing none|chunked|byte]`

namespace velmora::devsim {

int runRtls(int argc, char** argv);

}  // namespace velmora::devsim
