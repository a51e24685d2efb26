#pragma once

// Writing uwbctl's results on standard output: whole lines, flushed one by one so that a pipe
// sees each as it comes; aligned two-column tables; the listen formats.
//
// Failures: writeLine returns false once standard output is gone (a reader that closed the pipe;
// SIGPIPE is ignored), so a listener can stop cleanly. Nothing throws.
//
// Threads: writeLine may be called from one thread at a time (the stream thread while listening).

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <operations/AlignedTable.h>
#include <nlohmann/json.hpp>

namespace velmora::uwbctl {

bool writeLine(std::string const& line);
bool writeJson(nlohmann::ordered_json const& value);

using operations::alignedTable;

enum class ListenFormat { Text, Csv, Json };

std::optional<ListenFormat> parseListenFormat(std::string const& text);

// `text` on its own line, or `data` as one JSON line with --json.
bool printResult(bool json, std::string const& text, nlohmann::ordered_json const& data);

// One line "uwbctl: <text>" on standard error: what the tool tells beside its results.
void notice(std::string const& text);

}  // namespace velmora::uwbctl
