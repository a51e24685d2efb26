#pragma once

// The master beacon's operations ("beacon.*") and the remote's ("remote.*"), see Operation.h, as
// uwbctl's `beacon` and `remote` commands run them.

#include <string_view>

#include <operations/Operation.h>
#include <nlohmann/json.hpp>

namespace velmora::operations {

// Check the arguments of a "beacon.*" or "remote.*" operation and make its run (BadRequest when
// they are wrong).
PreparedOperation prepareBeaconOperation(std::string_view name, nlohmann::json const& args);
PreparedOperation prepareRemoteOperation(std::string_view name, nlohmann::json const& args);

}  // namespace velmora::operations
