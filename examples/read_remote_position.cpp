// Reads the position of the hand-held remote from the master beacon and prints it.
//
//   read_remote_position <device> [count] [--text]
//
// <device> is the beacon's serial port (for example /dev/ttyUSB0); count is the number of
// positions to print (default: until interrupted); --text asks the beacon for text lines instead
// of its binary frames.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <portlink/Serial.h>
#include <tandry/TandryMasterBeacon.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <device> [count] [--text]\n", argv[0]);
        return 2;
    }
    long count = 0;
    bool text = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--text") == 0) {
            text = true;
        } else {
            count = std::strtol(argv[i], nullptr, 10);
        }
    }

    // Logging is set up once, before ports and drivers are built: the drivers' messages go to
    // standard error, the positions to standard output.
    spdlog::set_default_logger(spdlog::stderr_color_mt("read_remote_position"));

    // The beacon's line: 115200 baud, 8N1; a read waits at most one second.
    auto port = std::make_shared<velmora::portlink::Serial>(argv[1]);
    port->setBaudrate(115200);
    port->setTimeout(std::chrono::milliseconds(1000));
    if (!port->open()) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }

    velmora::TandryMasterBeacon beacon(port);
    if (text) {
        // The beacon keeps reporting while it takes the command, so a report can arrive where
        // the acknowledgement is expected: drop what is waiting and try again a few times.
        bool switched = false;
        for (int attempt = 0; attempt < 3 && !switched; ++attempt) {
            port->flushInput();
            switched = beacon.printoutModeText();
        }
        if (!switched) {
            std::fprintf(stderr, "the beacon did not switch to text output\n");
            return 1;
        }
    }

    int failures_in_a_row = 0;
    for (long printed = 0; count == 0 || printed < count;) {
        velmora::PolarPoint2D point;
        bool got = false;
        try {
            got = beacon.process(point);
        } catch (std::exception const& e) {  // a text line whose numbers do not convert
            std::fprintf(stderr, "unreadable line: %s\n", e.what());
        }
        if (!got) {
            if (++failures_in_a_row == 20) {
                std::fprintf(stderr, "no position from the beacon\n");
                return 1;
            }
            continue;
        }
        failures_in_a_row = 0;
        std::printf("distance %.3f m  angle %+.4f rad (%+.1f deg)\n", point.distance, point.angle,
                    point.angle * 180.0f / 3.14159265f);
        std::fflush(stdout);
        ++printed;
    }
    return 0;
}
