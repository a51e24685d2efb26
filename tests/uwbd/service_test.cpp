// uwbd end to end: the program against a real Mosquitto broker and the device emulators.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include <portlink/Capture.h>
#include <portlink/Serial.h>
#include <tests/support/ChildProcess.h>
#include <tests/support/PtyPair.h>

#include <tests/uwbd/ServiceFixture.h>

namespace velmora::tests {
namespace {

// A tracker line as the emulator sent it, in the published message's terms; with
// `emulator_meaning`, each anchor also carries the emulator's meaning of its first two values.
Json expectedRtlsFrame(std::string const& line, bool emulator_meaning = false) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string field; std::getline(in, field, ',');) {
        fields.push_back(field);
    }
    Json frame;
    frame["type"] = "tracker_frame";
    frame["version"] = 2;
    frame["first_value"] = std::stoi(fields.at(0));
    std::size_t const n = fields.size();
    frame["position_valid"] = fields[n - 1] != "N/A";
    if (frame["position_valid"]) {
        frame["x_mm"] = std::stoi(fields[n - 3]);
        frame["y_mm"] = std::stoi(fields[n - 2]);
        frame["z_mm"] = std::stoi(fields[n - 1]);
    }
    frame["anchors"] = Json::array();
    for (std::size_t i = 1; i + 6 <= n - 3; i += 6) {
        std::ostringstream label;
        label << "0x" << std::hex << std::stoul(fields[i + 1], nullptr, 16);
        Json anchor{{"number", std::stoi(fields[i].substr(1))},
                    {"label", label.str()},
                    {"values",
                     {std::stoi(fields[i + 2]), std::stoi(fields[i + 3]), std::stoi(fields[i + 4]),
                      std::stoi(fields[i + 5])}}};
        if (emulator_meaning) {
            anchor["emulator_distance_mm"] = std::stoi(fields[i + 2]);
            anchor["emulator_quality"] = std::stoi(fields[i + 3]);
        }
        frame["anchors"].push_back(anchor);
    }
    return frame;
}

// Lines a test may miss at the end of a stream (0.3 s at 10 Hz): uwbd stops reading at once when
// it is told to stop.
constexpr std::size_t kSlackLines = 3;
// Lines a test may miss at the start: the driver discards what arrived before its reader started,
// which is after the device acknowledged the switch-on; on a busy machine (a loaded CI runner, the
// sanitizer builds) that can take a few tenths of a second more. How soon uwbd reads is a matter
// for the benchmark; here what counts is that from its first frame on, none is missed.
constexpr std::size_t kStartSlackLines = 30;

// The published frames are a run of the emulator's lines, each once and in order, from (about)
// the stream's start to (about) the stop.
void expectRunOfSentLines(std::vector<Json> const& published,
                          std::vector<devsim::RtlsEmulator::SentLine> const& sent,
                          std::string const& device, bool emulator_meaning = false) {
    ASSERT_FALSE(published.empty());
    std::size_t first = 0;
    while (first < sent.size() && published[0]["first_value"] != sent[first].sequence) {
        ++first;
    }
    ASSERT_LE(first, kStartSlackLines) << published[0];
    ASSERT_LE(first + published.size(), sent.size());
    EXPECT_GE(first + published.size() + kSlackLines, sent.size()) << device;
    for (std::size_t i = 0; i < published.size(); ++i) {
        Json got = published[i];
        EXPECT_EQ(got["device"], device);
        got.erase("device");
        got.erase("time");
        ASSERT_EQ(got, expectedRtlsFrame(sent[first + i].text, emulator_meaning)) << "frame " << i;
    }
}

bool isIsoTime(std::string const& text) {
    return text.size() == 27 && text[10] == 'T' && text[19] == '.' && text.back() == 'Z';
}

TEST_F(ServiceFixture, TwoTrackersAndABeaconEveryFrameOnceInOrder) {
    auto tracker_1 = tracker("tracker-1", 1);
    auto tracker_2 = tracker("tracker-2", 2);
    auto beacon_1 = beacon("beacon-1", 20);
    startUwbd(device("tracker-1", "rtls", "tracker-1") +
              device("tracker-2", "rtls", "tracker-2",
                     "message = \"long\"\nanchor_values = \"emulator\"") +
              device("beacon-1", "beacon", "beacon-1", "mode = \"binary\""));
    ASSERT_TRUE(waitForPositions("tracker-1", 10)) << uwbd_->log();
    ASSERT_TRUE(waitForPositions("tracker-2", 10)) << uwbd_->log();
    ASSERT_TRUE(waitForPositions("beacon-1", 10)) << uwbd_->log();
    EXPECT_EQ(stopUwbd(), 0) << uwbd_->log();

    for (auto const& [name, emulator] :
         {std::pair{"tracker-1", tracker_1.get()}, std::pair{"tracker-2", tracker_2.get()}}) {
        auto const published = payloads(name, "position");
        auto const sent = emulator->sentTrackerLines();
        expectRunOfSentLines(published, sent, name, name == std::string("tracker-2"));
        EXPECT_TRUE(isIsoTime(published.front()["time"])) << published.front();
    }

    // The beacon reports from its start; uwbd takes over somewhere in its stream.
    auto const published = payloads("beacon-1", "position");
    auto const sent = beacon_1->sentPositions();
    auto const matches = [](Json const& got, devsim::BeaconEmulator::SentPosition const& report) {
        return std::abs(got["distance_m"].get<double>() - report.distance_mm / 1000.0) < 1e-4 &&
               std::abs(got["angle_rad"].get<double>() - report.angle_degrees * M_PI / 180.0) <
                   1e-4;
    };
    std::size_t first = 0;
    while (first < sent.size() &&
           !(matches(published[0], sent[first]) && matches(published[1], sent[first + 1]) &&
             matches(published[2], sent[first + 2]))) {
        ++first;
    }
    ASSERT_LT(first + published.size(), sent.size() + 1);
    for (std::size_t i = 0; i < published.size(); ++i) {
        EXPECT_TRUE(matches(published[i], sent[first + i])) << published[i];
        EXPECT_EQ(published[i]["device"], "beacon-1");
    }
    // Reports keep coming while uwbd stops (0.3 s at 20 reports a second).
    EXPECT_GE(published.size() + first + 2 * kSlackLines, sent.size());
}

TEST_F(ServiceFixture, LostDeviceComesBackOnTheSameLink) {
    auto emulator = tracker("tracker");
    startUwbd(device("t", "rtls", "tracker"));
    ASSERT_TRUE(waitForPositions("t", 5)) << uwbd_->log();
    emulator->hangUp();
    auto const before = emulator->sentTrackerLines();
    ASSERT_TRUE(waitForState("t", "lost", 5s)) << uwbd_->log();
    emulator.reset();  // removes the link
    std::size_t const published_before = payloads("t", "position").size();

    auto replugged = tracker("tracker", 7);
    ASSERT_TRUE(waitForStatus("t", [](Json const& s) {
        return s["state"] == "online" && s["reconnects"] == 1;
    })) << uwbd_->log();
    ASSERT_TRUE(waitForPositions("t", published_before + 5)) << uwbd_->log();
    EXPECT_EQ(stopUwbd(), 0);

    auto const published = payloads("t", "position");
    std::vector<Json> const first_part(published.begin(), published.begin() + published_before);
    std::vector<Json> const second_part(published.begin() + published_before, published.end());
    expectRunOfSentLines(first_part, before, "t");
    expectRunOfSentLines(second_part, replugged->sentTrackerLines(), "t");

    std::vector<std::string> states;
    for (auto const& status : payloads("t", "status")) {
        if (states.empty() || states.back() != status["state"]) {
            states.push_back(status["state"]);
        }
    }
    EXPECT_EQ(states, (std::vector<std::string>{"online", "lost", "online", "offline"}));
    auto const log = uwbd_->log();
    EXPECT_NE(log.find("t: lost: the device went away"), std::string::npos) << log;
}

// At 9600 baud a tracker line takes tens of milliseconds on the wire, so the input that the driver
// empties right after switching the stream on (and after a re-plug) is cut inside a line. The
// rest of that line must neither be published nor counted as an invalid frame.
TEST_F(ServiceFixture, AStreamStartedOrRepluggedMidLinePublishesOnlyWholeLines) {
    auto const slowTracker = [this](uint32_t seed) {
        auto emulator =
            std::make_unique<devsim::RtlsEmulator>(devsim::RtlsEmulator::Role::Tracker, seed);
        emulator->setPacing(devsim::LinePacing{devsim::LinePacing::Mode::Chunked, 9600});
        emulator->start();
        EXPECT_TRUE(emulator->makeLink(path("tracker")));
        return emulator;
    };
    auto emulator = slowTracker(3);
    startUwbd(device("t", "rtls", "tracker", "baud = 9600"));
    ASSERT_TRUE(waitForPositions("t", 5)) << uwbd_->log();
    emulator->hangUp();
    ASSERT_TRUE(waitForState("t", "lost", 5s)) << uwbd_->log();
    auto const before = emulator->sentTrackerLines();
    emulator.reset();
    std::size_t const published_before = payloads("t", "position").size();

    auto replugged = slowTracker(5);
    ASSERT_TRUE(waitForPositions("t", published_before + 5)) << uwbd_->log();
    EXPECT_EQ(stopUwbd(), 0);

    auto const published = payloads("t", "position");
    expectRunOfSentLines({published.begin(), published.begin() + published_before}, before, "t");
    expectRunOfSentLines({published.begin() + published_before, published.end()},
                         replugged->sentTrackerLines(), "t");
    auto const statuses = payloads("t", "status");
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.back()["invalid"], 0) << statuses.back();
}

// --- record = "PATH"
// ------------------------------------------------------------------------------

std::vector<Json> withoutTimes(std::vector<Json> frames) {
    for (auto& frame : frames) {
        frame.erase("time");
    }
    return frames;
}

std::string deviceText(portlink::Capture const& capture) {
    std::string text;
    for (auto const& record : capture.records) {
        if (record.kind == portlink::CaptureKind::DeviceSent) {
            text.append(record.bytes.begin(), record.bytes.end());
        }
    }
    return text;
}

std::size_t recordsOf(portlink::Capture const& capture, portlink::CaptureKind kind) {
    return static_cast<std::size_t>(
        std::count_if(capture.records.begin(), capture.records.end(),
                      [kind](auto const& record) { return record.kind == kind; }));
}

// uwbd records a session; the capture, played by uwb_devsim replay to a second uwbd, gives the
// same frames.
TEST_F(ServiceFixture, RecordedSessionReplaysToTheSameFrames) {
    std::string const capture = path("t.capture");
    {
        auto emulator = tracker("tracker");
        startUwbd(device("t", "rtls", "tracker", "record = \"" + capture + "\""));
        ASSERT_TRUE(waitForPositions("t", 20)) << uwbd_->log();
        ASSERT_EQ(stopUwbd(), 0) << uwbd_->log();
    }
    auto const recorded = payloads("t", "position");
    auto const parsed = portlink::readCaptureFile(capture);
    ASSERT_TRUE(parsed.capture) << parsed.error.describe();
    EXPECT_EQ(parsed.capture->header.device, "rtls");

    ChildProcess replay({UWB_DEVSIM_PATH, "replay", capture, "--fast", "--link", path("replay")});
    ASSERT_TRUE(replay.waitForLines(1, 5s)) << replay.errSoFar();
    startUwbd(device("t", "rtls", "replay"));
    ASSERT_TRUE(waitForPositions("t", 2 * recorded.size() - 1)) << uwbd_->log();
    // One more may come (see below); the replay plays the rest of the capture at once.
    waitForPositions("t", 2 * recorded.size() + 1, 1s);
    EXPECT_EQ(stopUwbd(), 0) << uwbd_->log();
    auto const all = payloads("t", "position");
    auto replayed =
        withoutTimes({all.begin() + static_cast<std::ptrdiff_t>(recorded.size()), all.end()});
    auto expected = withoutTimes(recorded);
    // The stream's first line may be under way when either run empties its input at the start:
    // that run drops it as a cut line (its bytes are in the capture, read while emptying), so one
    // run may have it and the other not. Every other frame comes back the same.
    ASSERT_LE(
        std::max(replayed.size(), expected.size()) - std::min(replayed.size(), expected.size()),
        1u);
    if (replayed.size() > expected.size()) {
        replayed.erase(replayed.begin());
    } else if (expected.size() > replayed.size()) {
        expected.erase(expected.begin());
    }
    EXPECT_EQ(replayed, expected);
    replay.sendSignal(SIGTERM);
    auto const end = replay.finish(5s);
    EXPECT_EQ(end.err.find("expected host bytes"), std::string::npos) << end.err;
}

// A re-connect goes on in the same file, the closing and the opening in it; the file found at
// start is kept as PATH.1.
TEST_F(ServiceFixture, RecordingGoesOnAcrossAReconnect) {
    std::string const capture = path("t.capture");
    std::ofstream(capture) << "an earlier capture\n";
    auto emulator = tracker("tracker");
    startUwbd(device("t", "rtls", "tracker", "record = \"" + capture + "\""));
    ASSERT_TRUE(waitForPositions("t", 5)) << uwbd_->log();
    emulator->hangUp();
    ASSERT_TRUE(waitForState("t", "lost", 5s)) << uwbd_->log();
    auto const before = emulator->sentTrackerLines();
    emulator.reset();
    auto replugged = tracker("tracker", 7);
    std::size_t const published_before = payloads("t", "position").size();
    ASSERT_TRUE(waitForPositions("t", published_before + 5)) << uwbd_->log();
    EXPECT_EQ(stopUwbd(), 0);

    auto const parsed = portlink::readCaptureFile(capture);
    ASSERT_TRUE(parsed.capture) << parsed.error.describe();
    std::size_t const opened = recordsOf(*parsed.capture, portlink::CaptureKind::Opened);
    EXPECT_GE(opened, 2u);
    EXPECT_EQ(recordsOf(*parsed.capture, portlink::CaptureKind::Closed), opened);
    std::string const text = deviceText(*parsed.capture);
    auto const published = payloads("t", "position");
    for (auto const& frame : {published.front(), published.back()}) {
        std::string const seq = std::to_string(frame["first_value"].get<int>()) + ",";
        EXPECT_NE(text.find("\n" + seq), std::string::npos) << frame;
    }
    std::ifstream earlier(capture + ".1");
    std::string line;
    std::getline(earlier, line);
    EXPECT_EQ(line, "an earlier capture");
}

TEST_F(ServiceFixture, BrokerKilledAndRestartedKeepsTheNewestFramesInOrder) {
    constexpr int kQueueLimit = 5;
    auto emulator = tracker("tracker");
    startUwbd(device("t", "rtls", "tracker"),
              "queue_limit = " + std::to_string(kQueueLimit) + "\n");
    ASSERT_TRUE(waitForPositions("t", 5)) << uwbd_->log();

    broker_.stop(SIGKILL);
    std::size_t const sent_at_kill = emulator->sentTrackerLines().size();
    // Far more frames than the queue holds arrive while the broker is away.
    while (emulator->sentTrackerLines().size() < sent_at_kill + 3 * kQueueLimit) {
        std::this_thread::sleep_for(20ms);
    }
    auto published = payloads("t", "position");
    broker_.start();
    // A subscriber that is there before uwbd comes back (its first retry is a second after the
    // loss); the first one reconnects at its own pace and could miss the kept frames.
    subscriber_ = std::make_unique<MqttSubscriber>(broker_.port(), std::string(kPrefix) + "/#");
    // The kept frames, then new ones.
    ASSERT_TRUE(waitForPositions("t", kQueueLimit + 3, 40s)) << uwbd_->log();
    // The status sent on the reconnect carries the counters of that moment: the outage's drops.
    auto const reconnect_statuses = payloads("t", "status");
    ASSERT_FALSE(reconnect_statuses.empty());
    EXPECT_GT(reconnect_statuses.front()["dropped"], 0) << reconnect_statuses.front();
    EXPECT_EQ(stopUwbd(), 0) << uwbd_->log();

    auto const after = payloads("t", "position");
    published.insert(published.end(), after.begin(), after.end());
    std::vector<int> seqs;
    seqs.reserve(published.size());
    for (auto const& frame : published) {
        seqs.push_back(frame["first_value"]);
    }
    // In order, none twice.
    for (std::size_t i = 1; i < seqs.size(); ++i) {
        ASSERT_LT(seqs[i - 1], seqs[i]) << "at " << i;
    }
    // One gap: the frames dropped (and at most a few that were on their way when the broker
    // died), then the kept ones in a row.
    std::vector<std::size_t> gaps;
    for (std::size_t i = 1; i < seqs.size(); ++i) {
        if (seqs[i] != seqs[i - 1] + 1) {
            gaps.push_back(i);
        }
    }
    ASSERT_EQ(gaps.size(), 1u);
    int const missing = seqs[gaps[0]] - seqs[gaps[0] - 1] - 1;
    uint64_t dropped = 0;
    for (auto const& status : payloads("t", "status")) {
        dropped = std::max<uint64_t>(dropped, status["dropped"]);
    }
    EXPECT_GT(dropped, 0u);
    EXPECT_GE(missing, static_cast<int>(dropped));
    EXPECT_LE(missing, static_cast<int>(dropped) + 3);
    EXPECT_GE(seqs.size() - gaps[0], static_cast<std::size_t>(kQueueLimit));
}

TEST_F(ServiceFixture, BrokerDownAtStartGetsEveryFrameOnceItIsUp) {
    broker_.stop(SIGKILL);
    auto emulator = tracker("tracker");
    startUwbd(device("t", "rtls", "tracker"), "queue_limit = 10000\n");
    // Frames come in and wait while uwbd retries the broker.
    while (emulator->sentTrackerLines().size() < 20) {
        std::this_thread::sleep_for(20ms);
    }
    broker_.start();
    ASSERT_TRUE(waitForPositions("t", 40, 40s)) << uwbd_->log();
    EXPECT_EQ(stopUwbd(), 0) << uwbd_->log();

    // Every frame read, from the first one on, once and in order.
    auto const published = payloads("t", "position");
    for (std::size_t i = 1; i < published.size(); ++i) {
        ASSERT_EQ(static_cast<int>(published[i]["first_value"]),
                  static_cast<int>(published[i - 1]["first_value"]) + 1)
            << "at " << i;
    }
    EXPECT_NE(uwbd_->log().find("not reachable yet"), std::string::npos) << uwbd_->log();
}

TEST_F(ServiceFixture, MissingDeviceComesOnlineAndBusyDeviceIsReported) {
    auto held = tracker("held");
    auto holder = std::make_shared<portlink::Serial>(path("held"));
    ASSERT_TRUE(holder->open());
    startUwbd(device("late", "rtls", "late") + device("held", "rtls", "held"));
    // The one open failure of every program, naming who holds the device.
    ASSERT_TRUE(uwbd_->waitForLog("held: lost: cannot open " + path("held") + ": busy (used by ",
                                  kOnlineLimit))
        << uwbd_->log();
    ASSERT_TRUE(uwbd_->waitForLog("late: lost: cannot open " + path("late"), kOnlineLimit))
        << uwbd_->log();
    EXPECT_TRUE(waitForState("held", "lost"));

    auto late = tracker("late");
    ASSERT_TRUE(waitForPositions("late", 3)) << uwbd_->log();
    holder.reset();
    ASSERT_TRUE(waitForPositions("held", 3)) << uwbd_->log();
    EXPECT_EQ(stopUwbd(), 0);
    EXPECT_EQ(payloads("late", "status").front()["reconnects"], 0);
}

TEST_F(ServiceFixture, SigtermSwitchesOffTheStreamAndLeavesOfflineRetained) {
    auto emulator = tracker("tracker");
    startUwbd(device("t", "rtls", "tracker"));
    ASSERT_TRUE(waitForPositions("t", 3)) << uwbd_->log();
    EXPECT_TRUE(emulator->settings().stream_enabled);

    auto const started = std::chrono::steady_clock::now();
    EXPECT_EQ(stopUwbd(), 0) << uwbd_->log();
    auto const took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    // The switch-off is on the line when uwbd exits; the device takes it a moment later.
    auto const limit = std::chrono::steady_clock::now() + 5s;
    while (emulator->settings().stream_enabled && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(emulator->settings().stream_enabled);

    // What a newcomer finds on the broker.
    MqttSubscriber later(broker_.port(), std::string(kPrefix) + "/+/status");
    ASSERT_TRUE(later.waitFor([](auto const& m) { return m.size() >= 2; }, 5s));
    for (auto const& message : later.messages()) {
        EXPECT_TRUE(message.retained) << message.topic;
        EXPECT_EQ(Json::parse(message.payload)["state"], "offline") << message.topic;
    }
    EXPECT_EQ(later.messagesOn(topic("uwbd", "status")).size(), 1u);
}

TEST_F(ServiceFixture, ServiceStatusIsOnlineWhileRunning) {
    auto emulator = tracker("tracker");
    startUwbd(device("t", "rtls", "tracker"));
    ASSERT_TRUE(subscriber_->waitFor(
        [this](auto const& messages) {
            for (auto const& message : messages) {
                if (message.topic == topic("uwbd", "status") &&
                    message.payload ==
                        R"({"type":"service_status","version":2,"state":"online"})") {
                    return true;
                }
            }
            return false;
        },
        kOnlineLimit))
        << uwbd_->log();
    EXPECT_EQ(stopUwbd(), 0);
}

TEST_F(ServiceFixture, SighupReloadsAndKeepsUnchangedDevicesRunning) {
    auto a = tracker("a", 1);
    startUwbd(device("a", "rtls", "a"));
    ASSERT_TRUE(waitForPositions("a", 3)) << uwbd_->log();

    // A wrong file changes nothing.
    std::ofstream(path("uwbd.toml")) << "[mqtt]\nhost = 5\n";
    uwbd_->signal(SIGHUP);
    ASSERT_TRUE(uwbd_->waitForLog("keeping the running configuration", 10s)) << uwbd_->log();
    EXPECT_NE(uwbd_->log().find("uwbd.toml:2: mqtt.host: expected a string"), std::string::npos);

    auto b = tracker("b", 2);
    writeConfig(device("a", "rtls", "a") + device("b", "rtls", "b"));
    uwbd_->signal(SIGHUP);
    ASSERT_TRUE(waitForPositions("b", 3)) << uwbd_->log();
    std::size_t const a_now = payloads("a", "position").size();
    ASSERT_TRUE(waitForPositions("a", a_now + 3)) << uwbd_->log();
    EXPECT_EQ(stopUwbd(), 0);

    // Device a ran on untouched: online until the stop, all its frames in one run.
    for (auto const& status : payloads("a", "status")) {
        EXPECT_TRUE(status["state"] == "online" || status["state"] == "offline") << status;
        EXPECT_EQ(status["reconnects"], 0);
    }
    expectRunOfSentLines(payloads("a", "position"), a->sentTrackerLines(), "a");
}

// A device that answers nothing keeps uwbd trying to read what it is, each exchange tried a few
// times with a read time-out of a second here. A stop in the middle does not wait for the tries
// left, and the device is not reported lost on the way out.
class UwbdSilentDevice : public ServiceFixture,
                         public ::testing::WithParamInterface<char const*> {};

TEST_P(UwbdSilentDevice, StopsWithinTwoSecondsWhileTryingIt) {
    velmora::tests::PtyPair line;  // nobody on the other side
    startUwbd(std::string("[[device]]\nname = \"s\"\nkind = \"") + GetParam() + "\"\nport = \"" +
              line.path() + "\"\ntimeout_ms = 1000\n");
    // Its first request on the line: uwbd is in its first exchange with the device.
    ASSERT_FALSE(line.receive(1, 10s).empty()) << uwbd_->log();

    auto const started = std::chrono::steady_clock::now();
    EXPECT_EQ(stopUwbd(), 0) << uwbd_->log();
    auto const took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    EXPECT_EQ(uwbd_->log().find("s: lost"), std::string::npos) << uwbd_->log();
}

INSTANTIATE_TEST_SUITE_P(Kinds, UwbdSilentDevice, ::testing::Values("beacon", "rtls"),
                         [](auto const& info) { return std::string(info.param); });

// A master beacon reports all the time, at hundreds of reports a second on a fast line; its
// information and the acknowledgement of its output mode arrive among the reports.
class UwbdFastBeacon : public ServiceFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(UwbdFastBeacon, ComesOnlineAndPublishesInEitherMode) {
    bool const binary = GetParam();
    auto emulator = std::make_unique<devsim::BeaconEmulator>(500.0);
    emulator->setPacing(devsim::LinePacing{devsim::LinePacing::Mode::ByteByByte, 115200});
    auto state = emulator->state();
    state.binary_output = !binary;  // found in the other mode: uwbd must switch it
    emulator->setState(state);
    emulator->start();
    ASSERT_TRUE(emulator->makeLink(path("beacon")));
    std::string const information = emulator->infoLine();  // as found, before the switch
    startUwbd(device("b", "beacon", "beacon",
                     std::string("mode = \"") + (binary ? "binary" : "text") + "\""));
    ASSERT_TRUE(waitForPositions("b", 20)) << uwbd_->log();
    EXPECT_EQ(emulator->state().binary_output, binary);
    EXPECT_NE(uwbd_->log().find("master beacon \"" + information + "\""), std::string::npos)
        << uwbd_->log();
    EXPECT_EQ(stopUwbd(), 0) << uwbd_->log();
}

INSTANTIATE_TEST_SUITE_P(Modes, UwbdFastBeacon, ::testing::Values(true, false),
                         [](auto const& info) { return info.param ? "Binary" : "Text"; });

// A reload whose [mqtt] table the library refuses (a CA file that cannot be read) keeps the
// running configuration, as any other wrong file does.
TEST_F(ServiceFixture, ReloadWithAnUnusableCaFileKeepsServing) {
    auto a = tracker("a");
    startUwbd(device("a", "rtls", "a"));
    ASSERT_TRUE(waitForPositions("a", 3)) << uwbd_->log();

    writeConfig(device("a", "rtls", "a"), "ca_file = \"" + path("missing-ca.pem") + "\"\n");
    uwbd_->signal(SIGHUP);
    ASSERT_TRUE(uwbd_->waitForLog("reload", 10s)) << uwbd_->log();
    ASSERT_TRUE(uwbd_->waitForLog("missing-ca.pem", 10s)) << uwbd_->log();
    std::size_t const a_now = payloads("a", "position").size();
    EXPECT_TRUE(waitForPositions("a", a_now + 5)) << uwbd_->log();
    EXPECT_EQ(stopUwbd(), 0) << uwbd_->log();
    // Not even restarted: online until the stop.
    auto const statuses = payloads("a", "status");
    ASSERT_FALSE(statuses.empty());
    for (std::size_t i = 0; i + 1 < statuses.size(); ++i) {
        EXPECT_EQ(statuses[i]["state"], "online") << statuses[i];
    }
}

// A signal that arrives while uwbd is still starting (its signals held, its files being read,
// the broker not yet reached) is taken as at any other time: SIGTERM and SIGINT end it with 0,
// SIGHUP reloads once it runs. No signal may kill it. (No file can hold the start-up up: a pipe
// as a file is refused; see hostile_cases_test.cpp.)
class UwbdSignalAtStartUp : public ServiceFixture, public ::testing::WithParamInterface<int> {
protected:
    // uwbd's first act is to hold back the service's signals; the kernel shows its mask.
    static bool holdsSigterm(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("SigBlk:", 0) == 0) {
                unsigned long long const mask = std::stoull(line.substr(7), nullptr, 16);
                return ((mask >> (SIGTERM - 1)) & 1) != 0;
            }
        }
        return false;
    }
    static bool waitUntilSignalsHeld(pid_t pid) {
        auto const limit = std::chrono::steady_clock::now() + 10s;
        while (!holdsSigterm(pid)) {
            if (std::chrono::steady_clock::now() > limit) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
};

TEST_P(UwbdSignalAtStartUp, IsTakenOnceUwbdRuns) {
    int const signal_number = GetParam();
    auto emulator = tracker("tracker");
    // A password file to read, as at any start with credentials.
    std::ofstream(path("password")) << "secret\n";
    ::chmod(path("password").c_str(), 0600);
    startUwbd(device("t", "rtls", "tracker"),
              "username = \"gateway\"\npassword_file = \"" + path("password") + "\"\n");
    ASSERT_TRUE(waitUntilSignalsHeld(uwbd_->pid())) << uwbd_->log();
    uwbd_->signal(signal_number);
    if (signal_number == SIGHUP) {
        ASSERT_TRUE(uwbd_->waitForLog("reload: 1 devices unchanged", kOnlineLimit)) << uwbd_->log();
        ASSERT_TRUE(waitForPositions("t", 3)) << uwbd_->log();
        EXPECT_EQ(stopUwbd(), 0) << uwbd_->log();
    } else {
        EXPECT_EQ(uwbd_->waitForExit(5s), 0) << uwbd_->log();
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, UwbdSignalAtStartUp, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](auto const& info) { return std::string(sigabbrev_np(info.param)); });

// A wrong configuration file stops uwbd before it starts anything.
struct BadFile {
    char const* name;
    char const* text;  // %P: an unreadable password file
    char const* where;
};

class UwbdBadConfigFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(UwbdBadConfigFile, ExitsWithTwoNamingTheLine) {
    TempDir dir;
    std::string text = GetParam().text;
    auto const marker = text.find("%P");
    if (marker != std::string::npos) {
        text.replace(marker, 2, dir.path() + "/missing-password");
    }
    std::string const file = dir.path() + "/uwbd.toml";
    std::ofstream(file) << text;
    for (char const* mode : {"--config", "--check-config"}) {
        UwbdProcess uwbd({mode, file}, dir.path() + "/log");
        EXPECT_EQ(uwbd.waitForExit(10s), 2) << mode;
        std::string const expected = file + ":" + GetParam().where;
        EXPECT_NE(uwbd.log().find(expected), std::string::npos) << mode << ": " << uwbd.log();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UwbdBadConfigFile,
    ::testing::Values(
        BadFile{"MissingKey", "[mqtt]\nhost = \"h\"\n[[device]]\nname = \"t\"\nport = \"/dev/x\"\n",
                "3: device[1].kind: missing"},
        BadFile{"WrongType",
                "[mqtt]\nhost = \"h\"\nport = \"1883\"\n[[device]]\nname = \"t\"\nkind = "
                "\"rtls\"\nport = \"/dev/x\"\n",
                "3: mqtt.port: expected an integer, not a string"},
        BadFile{"UnknownKind",
                "[mqtt]\nhost = \"h\"\n[[device]]\nname = \"t\"\nkind = \"radar\"\nport = "
                "\"/dev/x\"\n",
                "5: device[1].kind: \"radar\" is not one of"},
        BadFile{"DuplicateName",
                "[mqtt]\nhost = \"h\"\n[[device]]\nname = \"t\"\nkind = \"rtls\"\nport = "
                "\"/dev/x\"\n[[device]]\nname = \"t\"\nkind = \"rtls\"\nport = \"/dev/y\"\n",
                "8: device[2].name: \"t\" is already the name"},
        BadFile{"RecordKeyOfWrongType",
                "[mqtt]\nhost = \"h\"\n[[device]]\nname = \"t\"\nkind = \"rtls\"\nport = "
                "\"/dev/x\"\nrecord = \"t.capture\"\nrecord_max_mb = 6.5\n",
                "8: device[1].record_max_mb: expected an integer, not a floating-point number"},
        BadFile{"UnreadablePasswordFile",
                "[mqtt]\nhost = \"h\"\nusername = \"u\"\npassword_file = \"%P\"\n[[device]]\n"
                "name = \"t\"\nkind = \"rtls\"\nport = \"/dev/x\"\n",
                "4: mqtt.password_file: cannot read"}),
    [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::tests
