#pragma once

// The options and the end conditions that `rtls listen` and `beacon listen` share.

#include <chrono>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "GlobalOptions.h"
#include "Output.h"

namespace velmora::uwbctl {

struct ListenOptions {
    int count = 0;         // stop after this many frames; 0: no limit
    double seconds = 0.0;  // stop after this long; 0: no limit
    std::string format;    // text, csv or json; empty: json with --json, else text
};

void addListenOptions(CLI::App& command, ListenOptions& options);

// The chosen format; --json stands for --format json when --format is not given.
ListenFormat listenFormat(ListenOptions const& listen, GlobalOptions const& options);

// When a listen must end because of --seconds; none without a limit.
std::optional<std::chrono::steady_clock::time_point> listenDeadline(ListenOptions const& listen);

}  // namespace velmora::uwbctl
