#include "Listen.h"

namespace velmora::uwbctl {

void addListenOptions(CLI::App& command, ListenOptions& options) {
    command.add_option("-n,--count", options.count, "Stop after N frames")
        ->check(CLI::PositiveNumber);
    command.add_option("-s,--seconds", options.seconds, "Stop after S seconds")
        ->check(CLI::PositiveNumber);
    command
        .add_option("-f,--format", options.format,
                    "text, csv (with a header row) or json (one object per line)")
        ->check(CLI::IsMember({"text", "csv", "json"}));
}

ListenFormat listenFormat(ListenOptions const& listen, GlobalOptions const& options) {
    if (listen.format.empty()) {
        return options.json ? ListenFormat::Json : ListenFormat::Text;
    }
    return parseListenFormat(listen.format).value_or(ListenFormat::Text);
}

std::optional<std::chrono::steady_clock::time_point> listenDeadline(ListenOptions const& listen) {
    if (listen.seconds <= 0.0) {
        return std::nullopt;
    }
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(listen.seconds));
}

}  // namespace velmora::uwbctl
