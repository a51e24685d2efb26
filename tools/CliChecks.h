#pragma once

// Checks of command-line values whose failures read plainly: CLI11 puts the option's name in
// front ("--count: must be a whole number from 1 up, not '0'").

#include <limits>
#include <string>

#include <CLI/CLI.hpp>

namespace velmora::uwbctl {

// A whole number from `least` to `most` (no upper limit when `most` is the largest long).
inline CLI::Validator wholeNumberIn(long least, long most = std::numeric_limits<long>::max()) {
    std::string const range = most == std::numeric_limits<long>::max()
                                  ? "from " + std::to_string(least) + " up"
                                  : "from " + std::to_string(least) + " to " + std::to_string(most);
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            std::size_t used = 0;
            long value = 0;
            try {
                value = std::stol(text, &used);
            } catch (std::exception const&) {
                used = 0;
            }
            if (!text.empty() && used == text.size() && value >= least && value <= most) {
                return {};
            }
            return "must be a whole number " + range + ", not '" + text + "'";
        },
        "N " + range);
}

// A number above zero.
inline CLI::Validator numberAboveZero() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            try {
                std::size_t used = 0;
                double const value = std::stod(text, &used);
                if (used == text.size() && value > 0.0) {
                    return {};
                }
            } catch (std::exception const&) {
            }
            return "must be a number above 0, not '" + text + "'";
        },
        "S > 0");
}

// The line speeds the serial port supports.
inline CLI::Validator supportedBaudRate() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            for (char const* rate : {"9600", "19200", "38400", "57600", "115200"}) {
                if (text == rate) {
                    return {};
                }
            }
            return "the port supports 9600, 19200, 38400, 57600 and 115200 baud, not '" + text +
                   "'";
        },
        "9600|19200|38400|57600|115200");
}

}  // namespace velmora::uwbctl
