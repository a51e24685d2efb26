#pragma once

// UwbdLink: uwbctl's connection to uwbd's control socket (--uwbd), for commands on a device that
// uwbd holds (--device NAME).
//
// Failures: throws CommandFailure: the port failure (3) when uwbd cannot be reached or ends the
// connection, wrong usage (2) when uwbd refuses the request (an unknown device, a wrong argument,
// an operation it does not allow), the device failure (1) when the device failed.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <control/ControlClient.h>
#include <operations/Operation.h>
#include <nlohmann/json.hpp>

#include <tools/GlobalOptions.h>

namespace velmora::uwbctl {

class UwbdLink {
public:
    explicit UwbdLink(GlobalOptions const& options);

    // Runs the operation on the device; returns uwbd's answer.
    operations::OperationResult run(operations::Operation const& operation);
    // uwbd's devices with their statuses (the "devices" answer's list).
    nlohmann::ordered_json devices();
    // Watches the device: each message (a position, a status, ...) goes to `on_message` until it
    // returns false or `stopping` says so (asked at least five times a second).
    void watch(std::function<bool(nlohmann::ordered_json const&)> const& on_message,
               std::function<bool()> const& stopping);

private:
    nlohmann::ordered_json answer(std::chrono::milliseconds limit);

    std::string device_;
    std::unique_ptr<control::ControlClient> client_;
};

}  // namespace velmora::uwbctl
