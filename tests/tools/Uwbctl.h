#pragma once

// Running the uwbctl under test (and the separate emulator program) from the tests.

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include <tests/support/ChildProcess.h>

namespace velmora::tests {

inline std::vector<std::string> uwbctl(std::vector<std::string> args) {
    args.insert(args.begin(), UWBCTL_PATH);
    return args;
}

// A test name from a command line: its letters and digits, words joined by '_'.
inline std::string caseName(std::vector<std::string> const& args) {
    std::string name;
    for (auto const& arg : args) {
        if (!name.empty()) {
            name += '_';
        }
        for (char c : arg) {
            if (std::isalnum(static_cast<unsigned char>(c))) {
                name += c;
            }
        }
    }
    return name.empty() ? "none" : name;
}

inline ChildResult runUwbctl(std::vector<std::string> args) {
    return runChild(uwbctl(std::move(args)));
}

}  // namespace velmora::tests
