#pragma once

// The control socket's `list` answer, as the uwbd tests read it: the state uwbd holds now (the
// broker's retained status may be seconds old).

#include <chrono>
#include <string>
#include <thread>

#include <control/ControlClient.h>
#include <nlohmann/json.hpp>

namespace velmora::tests {

// Asks for `list` until `matches` holds for the answer or `limit` has passed; the last answer
// (null when none came).
template <typename Match>
nlohmann::ordered_json listWhen(std::string const& socket, Match matches,
                                std::chrono::milliseconds limit) {
    using namespace std::chrono_literals;
    control::ControlClient client(socket);
    nlohmann::ordered_json last;
    auto const until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        client.send({{"request", "list"}});
        if (auto answer = client.receive(2s)) {
            last = std::move(*answer);
            if (matches(last)) {
                break;
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    return last;
}

// One `list` answer (null when none came).
inline nlohmann::ordered_json listNow(std::string const& socket) {
    using namespace std::chrono_literals;
    control::ControlClient client(socket);
    client.send({{"request", "list"}});
    return client.receive(5s).value_or(nlohmann::ordered_json());
}

}  // namespace velmora::tests
