#pragma once

// Rows of "label  value" with the values in one column, as uwbctl prints settings.

#include <string>
#include <utility>
#include <vector>

namespace velmora::operations {

std::string alignedTable(std::vector<std::pair<std::string, std::string>> const& rows);

}  // namespace velmora::operations
