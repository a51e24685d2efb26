#pragma once

// A line read byte by byte through a port's read(), with readline()'s contract (see ISerial.h):
// the bytes before `eol` (consumed, not returned), or exactly `max_length` bytes when no `eol`
// came first; empty when max_length is 0 or a byte did not come, and the part read is then lost.
// For ports that have no line reading of their own (a replayed capture, a test's fake).
//
// Failures: as the port's read(). Threads: the port's reading thread.

#include <string>

#include <portlink/ISerial.h>

namespace velmora::portlink {

inline std::string readLineByteByByte(ISerial& port, unsigned long max_length, char eol) {
    std::string line;
    while (line.size() < max_length) {
        unsigned char byte = 0;
        if (port.read(&byte, 1) == 0) {
            return {};
        }
        if (byte == static_cast<unsigned char>(eol)) {
            return line;
        }
        line.push_back(static_cast<char>(byte));
    }
    return line;
}

}  // namespace velmora::portlink
