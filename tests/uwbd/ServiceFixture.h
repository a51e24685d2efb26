/*
 * Gives a test the means to write a configuration, run uwbd on it and judge uwbd by what it
 * publishes. The temporary directory ties the pieces together: a device table and an emulator that
 * are given the same link name meet at the same path in it. Data goes from the emulator through
 * uwbd to the broker and on to the subscriber, whose payloads the waiting methods parse as JSON
 * and test within a time limit. startUwbd has to come before stopUwbd, which uses the process
 * object without checking that there is one.
 */
#pragma once

// The parts of an end-to-end test of uwbd: a real broker at a free port, a subscriber to every
// topic under the test's prefix, device emulators on pseudo-terminals behind symbolic links, and
// uwbd itself as a child process with a configuration file written by the test.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include <devsim/BeaconEmulator.h>
#include <devsim/RtlsEmulator.h>

#include <tests/support/MosquittoBroker.h>
#include <tests/support/MqttSubscriber.h>
#include <tests/support/TempDir.h>
#include <tests/uwbd/UwbdProcess.h>

namespace velmora::tests {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Generous bounds: the sanitizer builds run several times slower.
constexpr auto kOnlineLimit = 15s;

// Members are destroyed in reverse order of declaration: the uwbd process object goes first, then
// the subscriber and the broker, and the directory with the configuration and log last. A new
// member that uwbd depends on belongs above uwbd_. Emulators are owned by the test that asked for
// them.
class ServiceFixture : public ::testing::Test {
protected:
    static constexpr char const* kPrefix = "test/gw";

    void SetUp() override {
        subscriber_ = std::make_unique<MqttSubscriber>(broker_.port(), std::string(kPrefix) + "/#");
    }

    std::string path(std::string const& name) const { return dir_.path() + "/" + name; }

    std::unique_ptr<devsim::RtlsEmulator> tracker(std::string const& link, uint32_t seed = 1) {
        auto emulator =
            std::make_unique<devsim::RtlsEmulator>(devsim::RtlsEmulator::Role::Tracker, seed);
        emulator->setPacing(devsim::LinePacing{devsim::LinePacing::Mode::Chunked, 115200});
        emulator->start();
        // EXPECT and not ASSERT, since a fatal assertion needs a function returning void. A failed
        // link therefore marks the test as failed, yet the emulator is still returned.
        EXPECT_TRUE(emulator->makeLink(path(link)));
        return emulator;
    }

    std::unique_ptr<devsim::BeaconEmulator> beacon(std::string const& link, double rate) {
        auto emulator = std::make_unique<devsim::BeaconEmulator>(rate);
        emulator->setPacing(devsim::LinePacing{devsim::LinePacing::Mode::Chunked, 115200});
        emulator->start();
        EXPECT_TRUE(emulator->makeLink(path(link)));
        return emulator;
    }

    std::string writeConfig(std::string const& devices, std::string const& mqtt_extra = "") {
        std::string file = path("uwbd.toml");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before uwbd can open it. mqtt_extra stands before the devices because its keys must
        // still fall in the [mqtt] table.
        std::ofstream(file) << "[mqtt]\nhost = \"127.0.0.1\"\nport = " << broker_.port()
                            << "\ntopic_prefix = \"" << kPrefix << "\"\n"
                            << mqtt_extra << "\n"
                            << devices;
        return file;
    }

    // A [[device]] table.
    std::string device(std::string const& name, std::string const& kind, std::string const& link,
                       std::string const& extra = "") const {
        // `extra` continues the same table, so it can add keys but must not repeat one written
        // here: TOML forbids duplicate keys, timeout_ms included.
        return "[[device]]\nname = \"" + name + "\"\nkind = \"" + kind + "\"\nport = \"" +
               path(link) + "\"\ntimeout_ms = 200\n" + extra + "\n";
    }

    void startUwbd(std::string const& devices, std::string const& mqtt_extra = "") {
        std::string const file = writeConfig(devices, mqtt_extra);
        uwbd_ = std::make_unique<UwbdProcess>(std::vector<std::string>{"--config", file},
                                              path("uwbd.log"));
    }

    // SIGTERM, then the exit status within the limit.
    std::optional<int> stopUwbd(std::chrono::milliseconds limit = 5s) {
        uwbd_->signal(SIGTERM);
        return uwbd_->waitForExit(limit);
    }

    std::string topic(std::string const& device, std::string const& what) const {
        return std::string(kPrefix) + "/" + device + "/" + what;
    }

    std::vector<Json> payloads(std::string const& device, std::string const& what) const {
        std::vector<Json> out;
        for (auto const& message : subscriber_->messagesOn(topic(device, what))) {
            out.push_back(Json::parse(message.payload));
        }
        return out;
    }

    // Works on a list passed in, so a waitFor predicate can use the messages it is handed and need
    // not ask the subscriber again, as payloads() does.
    static std::vector<Json> parsed(std::vector<MqttMessage> const& messages,
                                    std::string const& topic) {
        std::vector<Json> out;
        for (auto const& message : messages) {
            if (message.topic == topic) {
                out.push_back(Json::parse(message.payload));
            }
        }
        return out;
    }

    // Waits until `device` has published at least `count` positions.
    bool waitForPositions(std::string const& device, std::size_t count,
                          std::chrono::milliseconds limit = kOnlineLimit) {
        std::string const wanted = topic(device, "position");
        return subscriber_->waitFor(
            [&](auto const& messages) { return parsed(messages, wanted).size() >= count; }, limit);
    }

    // Waits for a status of `device` that `matches`.
    template <typename Match>
    bool waitForStatus(std::string const& device, Match matches,
                       std::chrono::milliseconds limit = kOnlineLimit) {
        std::string const wanted = topic(device, "status");
        return subscriber_->waitFor(
            [&](auto const& messages) {
                // The whole list is searched, not just its newest entry, so an earlier status in
                // it that matches also ends the wait.
                for (auto const& status : parsed(messages, wanted)) {
                    if (matches(status)) {
                        return true;
                    }
                }
                return false;
            },
            limit);
    }
    bool waitForState(std::string const& device, std::string const& state,
                      std::chrono::milliseconds limit = kOnlineLimit) {
        return waitForStatus(
            device, [&](Json const& status) { return status["state"] == state; }, limit);
    }

    TempDir dir_;
    MosquittoBroker broker_;
    std::unique_ptr<MqttSubscriber> subscriber_;
    std::unique_ptr<UwbdProcess> uwbd_;
};

}  // namespace velmora::tests
