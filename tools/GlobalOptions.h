#pragma once

// The options every uwbctl command shares, filled by the command line before a command runs.

#include <string>

namespace velmora::uwbctl {

struct GlobalOptions {
    std::string port;            // --port PATH
    bool simulate = false;       // --simulate: run the matching emulator in this process
    std::string simulated_role;  // --simulate anchor|tracker (RTLS only; tracker when empty)
    unsigned int baud = 115200;  // --baud
    int timeout_ms = 1000;       // --timeout: each read of the port
    int ack_delay_ms = 0;        // --ack-delay: pause after each RTLS acknowledgement
    bool verbose = false;        // --verbose: the drivers' log on standard error
    bool json = false;           // --json: data as JSON
    std::string record;          // --record FILE: capture every byte of the port
    std::string device_kind;     // rtls, beacon or remote: the command group, for the capture
    bool through_uwbd = false;   // --uwbd [SOCKET]: ask uwbd, which holds the device
    std::string uwbd_socket;     // its control socket
    std::string uwbd_device;     // --device NAME: the device by uwbd's name for it
};

}  // namespace velmora::uwbctl
