// uwbd's control socket end to end: uwbd with its devices on emulators and a real broker, its
// clients (watchers, uwbctl) on the socket.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <control/ControlClient.h>
#include <tests/support/ChildProcess.h>

#include <tests/uwbd/ServiceFixture.h>

namespace velmora::tests {
namespace {

using Ordered = nlohmann::ordered_json;

class ControlServiceTest : public ServiceFixture {
protected:
    std::string socketPath() const { return path("control.sock"); }
    std::string controlTable() const { return "\n[control]\nsocket = \"" + socketPath() + "\"\n"; }

    // The next message of a type in `types` within the limit; null when none came.
    static Ordered nextOf(control::ControlClient& client, std::vector<std::string> const& types,
                          std::chrono::milliseconds limit = 20s) {
        auto const until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            auto message = client.receive(200ms);
            if (!message) {
                continue;
            }
            for (auto const& type : types) {
                if ((*message)["type"] == type) {
                    return *message;
                }
            }
        }
        return Ordered();
    }

    static ChildResult uwbctl(std::vector<std::string> args) {
        args.insert(args.begin(), UWBCTL_PATH);
        return runChild(args);
    }
};

TEST_F(ControlServiceTest, WatchersSeeAnUpdateTimeChangeAndTheStreamGoesOn) {
    auto emulator = tracker("tag1");
    startUwbd(device("tag1", "rtls", "tag1"), controlTable());
    ASSERT_TRUE(waitForState("tag1", "online"));

    control::ControlClient one(socketPath());
    control::ControlClient every(socketPath());
    one.send({{"request", "watch"}, {"device", "tag1"}});
    every.send({{"request", "watch"}});
    ASSERT_EQ(nextOf(one, {"watching"})["device"], "tag1");
    ASSERT_FALSE(nextOf(every, {"watching"}).is_null());
    ASSERT_EQ(nextOf(one, {"device_status"})["state"], "online");
    ASSERT_FALSE(nextOf(one, {"tracker_frame"}).is_null());

    control::ControlClient changer(socketPath());
    changer.send({{"request", "operation"},
                  {"device", "tag1"},
                  {"operation", "rtls.set.update-time"},
                  {"args", {{"ms", 200}}}});
    auto const answer = nextOf(changer, {"result", "error"}, 30s);
    ASSERT_EQ(answer["type"], "result") << answer.dump();
    EXPECT_EQ(answer["text"], "update time: 200 ms");
    EXPECT_EQ(answer["data"]["update_time_ms"], 200);
    EXPECT_EQ(answer["read_back"]["update_time_ms"], 200) << "read back from the device";
    EXPECT_EQ(answer["read_back"]["tracker_stream_enabled"], true);
    EXPECT_EQ(emulator->settings().update_time_ms, 200);

    for (auto* watcher : {&one, &every}) {
        auto const told = nextOf(*watcher, {"device_operation"});
        ASSERT_FALSE(told.is_null());
        EXPECT_EQ(told["operation"], "rtls.set.update-time");
        EXPECT_EQ(told["ok"], true);
        // The stream resumed: frames come again after the operation.
        ASSERT_FALSE(nextOf(*watcher, {"tracker_frame"}).is_null());
        ASSERT_FALSE(nextOf(*watcher, {"tracker_frame"}).is_null());
    }
    auto const published = payloads("tag1", "position").size();
    EXPECT_TRUE(waitForPositions("tag1", published + 3)) << "the broker gets positions again";
    EXPECT_TRUE(emulator->settings().stream_enabled);
    EXPECT_EQ(stopUwbd(), 0);
}

TEST_F(ControlServiceTest, WatchersHearOfEachChangeOfState) {
    auto emulator = tracker("tag1");
    startUwbd(device("tag1", "rtls", "tag1"), controlTable());
    ASSERT_TRUE(waitForState("tag1", "online"));
    control::ControlClient watcher(socketPath());
    watcher.send({{"request", "watch"}, {"device", "tag1"}});
    ASSERT_EQ(nextOf(watcher, {"device_status"})["state"], "online");

    emulator->hangUp();
    auto const lost = nextOf(watcher, {"device_status"});
    EXPECT_EQ(lost["state"], "lost") << lost.dump();
    EXPECT_EQ(lost["device"], "tag1");
    EXPECT_EQ(stopUwbd(), 0);
}

// Runs each command on a device that uwbd serves (through uwbd) and on an equal device free on
// its own port, and expects the same output and exit status.
void expectSameAsDirect(std::string const& socket, std::string const& direct_port,
                        std::vector<std::vector<std::string>> const& commands,
                        ChildResult (*run)(std::vector<std::string>)) {
    for (auto const& command : commands) {
        std::vector<std::string> through{"--uwbd", socket, "--device", "served"};
        std::vector<std::string> direct{"--port", direct_port};
        through.insert(through.end(), command.begin(), command.end());
        direct.insert(direct.end(), command.begin(), command.end());
        auto const by_uwbd = run(through);
        auto const by_port = run(direct);
        std::string const shown = ::testing::PrintToString(command);
        EXPECT_EQ(by_uwbd.status, by_port.status) << shown << "\n" << by_uwbd.err << by_port.err;
        EXPECT_EQ(by_uwbd.out, by_port.out) << shown;
    }
}

TEST_F(ControlServiceTest, UwbctlThroughUwbdGivesTheSameResultsAsOnThePort) {
    auto served = tracker("served");
    auto free = tracker("free");
    startUwbd(device("served", "rtls", "served"), controlTable());
    ASSERT_TRUE(waitForState("served", "online"));
    // uwbd switched its tracker's stream on; so is the free one's.
    ASSERT_EQ(uwbctl({"--port", path("free"), "rtls", "stream", "on"}).status, 0);

    expectSameAsDirect(socketPath(), path("free"),
                       {{"rtls", "config"},
                        {"--json", "rtls", "config"},
                        {"rtls", "set", "update-time", "300"},
                        {"--json", "rtls", "set", "label", "A2B"},
                        {"rtls", "set", "network-id", "1F"},
                        {"rtls", "set", "led", "off"},
                        {"rtls", "set", "message", "short"},
                        {"rtls", "set", "role", "tracker", "3"},
                        {"rtls", "set", "position", "1", "2", "3"},
                        {"rtls", "set", "update-time", "250"},
                        {"--json", "rtls", "config"}},
                       &ControlServiceTest::uwbctl);
    EXPECT_EQ(served->settings().update_time_ms, 300);
    EXPECT_EQ(served->settings().label, 0xA2B);
    EXPECT_FALSE(served->settings().led);
    EXPECT_EQ(stopUwbd(), 0);
}

TEST_F(ControlServiceTest, BeaconCommandsThroughUwbdGiveTheSameResults) {
    auto served = beacon("served", 10.0);
    auto free = beacon("free", 0.0);
    startUwbd(device("served", "beacon", "served"), controlTable());
    ASSERT_TRUE(waitForState("served", "online"));

    expectSameAsDirect(socketPath(), path("free"),
                       {{"beacon", "info"},
                        {"beacon", "span", "900"},
                        {"--json", "beacon", "swap", "on"},
                        {"beacon", "ema", "8"},
                        {"beacon", "rs485", "--baud", "9600", "--parity", "even"},
                        {"beacon", "slave-id", "7"},
                        {"--json", "beacon", "info"}},
                       &ControlServiceTest::uwbctl);
    EXPECT_EQ(served->state().span, 900);

    auto const mode =
        uwbctl({"--uwbd", socketPath(), "--device", "served", "beacon", "mode", "text"});
    EXPECT_EQ(mode.status, 2) << "uwbd reads the beacon in its configured mode";
    EXPECT_NE(mode.err.find("output mode of its configuration"), std::string::npos) << mode.err;
    EXPECT_TRUE(served->state().binary_output);
    EXPECT_EQ(stopUwbd(), 0);
}

TEST_F(ControlServiceTest, ListeningThroughUwbdPrintsWhatItPublishes) {
    auto tag = tracker("tag1");
    auto remote = beacon("beacon1", 20.0);
    startUwbd(device("tag1", "rtls", "tag1") + device("beacon1", "beacon", "beacon1"),
              controlTable());
    ASSERT_TRUE(waitForState("tag1", "online"));
    ASSERT_TRUE(waitForState("beacon1", "online"));

    auto const frames = uwbctl({"--uwbd", socketPath(), "--device", "tag1", "rtls", "listen",
                                "--count", "3", "--format", "json"});
    ASSERT_EQ(frames.status, 0) << frames.err;
    std::istringstream lines(frames.out);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        auto const frame = Json::parse(line);
        EXPECT_EQ(frame["type"], "tracker_frame");
        EXPECT_EQ(frame["device"], "tag1");
        EXPECT_TRUE(frame["position_valid"]);
    }
    EXPECT_EQ(count, 3);

    auto const points = uwbctl({"--uwbd", socketPath(), "--device", "beacon1", "beacon", "listen",
                                "--count", "2", "--format", "csv"});
    ASSERT_EQ(points.status, 0) << points.err;
    EXPECT_EQ(points.out.rfind("time,distance_m", 0), 0u) << points.out;
    EXPECT_EQ(std::count(points.out.begin(), points.out.end(), '\n'), 3);

    auto const wrong =
        uwbctl({"--uwbd", socketPath(), "--device", "beacon1", "rtls", "listen", "--count", "1"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("no RTLS device"), std::string::npos) << wrong.err;
    EXPECT_EQ(stopUwbd(), 0);
}

TEST_F(ControlServiceTest, ABusyPortNamesUwbdAndTheWayThroughIt) {
    auto emulator = tracker("tag1");
    startUwbd(device("tag1", "rtls", "tag1"), controlTable());
    ASSERT_TRUE(waitForState("tag1", "online"));
    auto const direct = uwbctl({"--port", path("tag1"), "rtls", "config"});
    EXPECT_EQ(direct.status, 3);
    EXPECT_NE(direct.err.find("used by uwbd"), std::string::npos) << direct.err;
    EXPECT_NE(direct.err.find("--uwbd"), std::string::npos) << direct.err;

    auto const list = uwbctl({"--uwbd", socketPath(), "ports"});
    EXPECT_EQ(list.status, 0);
    EXPECT_NE(list.out.find("tag1  rtls"), std::string::npos) << list.out;
    auto const unknown = uwbctl({"--uwbd", socketPath(), "--device", "nope", "rtls", "config"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("no device named 'nope'"), std::string::npos) << unknown.err;
    auto const nobody =
        uwbctl({"--uwbd", path("nothing.sock"), "--device", "tag1", "rtls", "config"});
    EXPECT_EQ(nobody.status, 3);
    EXPECT_NE(nobody.err.find("cannot reach uwbd"), std::string::npos) << nobody.err;
    EXPECT_EQ(stopUwbd(), 0);
}

TEST_F(ControlServiceTest, WrongOperationsAreRefusedAndTheDeviceGoesOn) {
    auto emulator = tracker("tag1");
    startUwbd(device("tag1", "rtls", "tag1"), controlTable());
    ASSERT_TRUE(waitForState("tag1", "online"));
    struct Case {
        Ordered request;
        char const* reason;
    };
    auto const operation = [](char const* device, char const* name, Ordered args) {
        return Ordered{{"request", "operation"},
                       {"device", device},
                       {"operation", name},
                       {"args", std::move(args)}};
    };
    std::vector<Case> const cases{
        {operation("tag1", "rtls.set.update-time", {{"ms", "x"}}), "bad_request"},
        {operation("tag1", "rtls.set.update-time", {{"ms", 70000}}), "bad_request"},
        {operation("tag1", "rtls.set.update-time", {{"ms", 150}}), "bad_request"},
        {operation("tag1", "rtls.set.update-time", Ordered::object()), "bad_request"},
        {operation("tag1", "rtls.set.label", {{"label", "XYZ"}}), "bad_request"},
        {operation("tag1", "beacon.span", {{"span", 900}}), "wrong_kind"},
        {operation("tag1", "remote.show", Ordered::object()), "wrong_kind"},
        {operation("tag1", "rtls.stream", {{"state", "off"}}), "not_allowed"},
        {operation("tag1", "beacon.mode", {{"mode", "text"}}), "wrong_kind"},
        {operation("nope", "rtls.config", Ordered::object()), "unknown_device"},
        {operation("tag1", "rtls.set.position", {{"x", 1}, {"y", 2}, {"z", 3}}), "device_failed"},
    };
    control::ControlClient client(socketPath());
    for (auto const& one : cases) {
        client.send(one.request);
        auto const answer = nextOf(client, {"result", "error"});
        EXPECT_EQ(answer["reason"], one.reason) << one.request.dump() << " -> " << answer.dump();
    }
    EXPECT_EQ(emulator->settings().update_time_ms, 100) << "nothing was changed";
    auto const published = payloads("tag1", "position").size();
    EXPECT_TRUE(waitForPositions("tag1", published + 3));
    EXPECT_EQ(stopUwbd(), 0);
}

}  // namespace
}  // namespace velmora::tests
