#pragma once

// The RTLS operations ("rtls.*", see Operation.h): the configuration report, each setting, the
// restart and the tracker stream switch, as uwbctl's `rtls` commands run them.

#include <string>
#include <string_view>

#include <anchornet/RtlsDevice.h>

#include <operations/Operation.h>
#include <nlohmann/json.hpp>

namespace velmora::operations {

// Checks the arguments of an "rtls.*" operation and makes its run (BadRequest when they are wrong).
PreparedOperation prepareRtlsOperation(std::string_view name, nlohmann::json const& args);

// The configuration as uwbctl prints it: the aligned table, and the JSON object.
std::string configTable(RtlsDevice const& device);
nlohmann::ordered_json configJson(RtlsDevice const& device);

}  // namespace velmora::operations
