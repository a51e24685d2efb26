/*
 * Lays out label and value pairs as text lines with the values aligned, without a newline at the
 * end.
 */
#include <operations/AlignedTable.h>

#include <algorithm>

namespace velmora::operations {

std::string alignedTable(std::vector<std::pair<std::string, std::string>> const& rows) {
    std::size_t width = 0;
    for (auto const& row : rows) {
        width = std::max(width, row.first.size());
    }
    std::string out;
    for (auto const& [label, value] : rows) {
        // With labels "button" and "buzzer", both six long, values start after two spaces.
        out.append(label).append(width - label.size() + 2, ' ').append(value) += '\n';
    }
    if (!out.empty()) {
        out.pop_back();
    }
    return out;
}

}  // namespace velmora::operations
