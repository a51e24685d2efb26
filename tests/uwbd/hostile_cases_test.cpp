// uwbd against what an adversarial user may give it: hostile configuration files, ports and record
// paths that are not what they seem, files that never end or never open, crashes, and many stops
// in a row. Every case runs the real program against a real broker and the device emulators.

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <tests/support/ChildProcess.h>
#include <tests/support/PtyPair.h>
#include <tests/uwbd/ServiceFixture.h>

namespace velmora::tests {
namespace {

std::size_t countOf(std::string const& text, std::string const& words) {
    std::size_t count = 0;
    for (auto at = text.find(words); at != std::string::npos; at = text.find(words, at + 1)) {
        ++count;
    }
    return count;
}

std::string readAll(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What a case may use: a folder of its own, a live pseudo-terminal and a broker port.
struct CaseContext {
    std::string dir;
    std::string pty;
    int broker_port = 0;

    std::string path(std::string const& name) const { return dir + "/" + name; }
    std::string mqtt(std::string const& extra = "") const {
        return "[mqtt]\nhost = \"127.0.0.1\"\nport = " + std::to_string(broker_port) + "\n" + extra;
    }
    static std::string device(std::string const& name, std::string const& port,
                              std::string const& extra = "") {
        return "[[device]]\nname = \"" + name + "\"\nkind = \"rtls\"\nport = \"" + port + "\"\n" +
               extra;
    }
};

// A configuration that --check-config refuses, and that uwbd then refuses to start with: exit 2,
// "file:line: key: message", soon (nothing waits on a file that never ends or never opens).
struct HostileConfig {
    char const* name;
    std::function<std::string(CaseContext const&)> text;  // the configuration file
    char const* where;                                    // expected after "FILE:"
};

class UwbdHostileConfig : public ::testing::TestWithParam<HostileConfig> {};

TEST_P(UwbdHostileConfig, IsRefusedByTheCheckAndAtStart) {
    TempDir dir;
    PtyPair line;
    MosquittoBroker broker;
    CaseContext const context{dir.path(), line.path(), broker.port()};
    std::string const file = context.path("uwbd.toml");
    std::ofstream(file) << GetParam().text(context);
    for (char const* mode : {"--check-config", "--config"}) {
        auto const started = std::chrono::steady_clock::now();
        UwbdProcess uwbd({mode, file}, context.path("log"));
        EXPECT_EQ(uwbd.waitForExit(10s), 2) << mode << ": " << uwbd.log();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << mode;
        EXPECT_NE(uwbd.log().find(file + ":" + GetParam().where), std::string::npos)
            << mode << ": " << uwbd.log();
    }
}

std::string longText(std::size_t size) {
    return std::string(size, 'x');
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UwbdHostileConfig,
    ::testing::Values(
        HostileConfig{"MissingCaFile",
                      [](CaseContext const& c) {
                          return c.mqtt("ca_file = \"" + c.path("missing-ca.pem") + "\"\n") +
                                 c.device("t", c.pty);
                      },
                      "4: mqtt.ca_file: cannot read"},
        HostileConfig{"CaFileAFolder",
                      [](CaseContext const& c) {
                          return c.mqtt("ca_file = \"" + c.dir + "\"\n") + c.device("t", c.pty);
                      },
                      "4: mqtt.ca_file: cannot read"},
        HostileConfig{"ClientIdOverMqttsLimit",
                      [](CaseContext const& c) {
                          return c.mqtt("client_id = \"" + longText(65536) + "\"\n") +
                                 c.device("t", c.pty);
                      },
                      "4: mqtt.client_id: longer than 65535 bytes"},
        HostileConfig{"TopicOverMqttsLimit",
                      [](CaseContext const& c) {
                          return c.mqtt("topic_prefix = \"" + longText(65500) + "\"\n") +
                                 c.device(longText(30), c.pty);
                      },
                      "6: device[1].name: too long"},
        HostileConfig{"PrefixOfTheBroker",
                      [](CaseContext const& c) {
                          return c.mqtt("topic_prefix = \"$SYS/uwb\"\n") + c.device("t", c.pty);
                      },
                      "4: mqtt.topic_prefix: no level may start with '$'"},
        HostileConfig{"DollarLevel",
                      [](CaseContext const& c) {
                          return c.mqtt("topic_prefix = \"site/$x\"\n") + c.device("t", c.pty);
                      },
                      "4: mqtt.topic_prefix: no level may start with '$'"},
        HostileConfig{"PortSpeltTwice",
                      [](CaseContext const& c) {
                          std::string doubled = c.pty;
                          doubled.insert(doubled.rfind('/'), "/");
                          return c.mqtt() + c.device("a", c.pty) + c.device("b", doubled);
                      },
                      "11: device[2].port: \""},
        HostileConfig{"PortAndItsLink",
                      [](CaseContext const& c) {
                          std::string const link = c.path("link");
                          EXPECT_EQ(::symlink(c.pty.c_str(), link.c_str()), 0);
                          return c.mqtt() + c.device("a", link) + c.device("b", c.pty);
                      },
                      "11: device[2].port: \""},
        HostileConfig{"RecordIsThePort",
                      [](CaseContext const& c) {
                          std::string const link = c.path("link");
                          EXPECT_EQ(::symlink(c.pty.c_str(), link.c_str()), 0);
                          return c.mqtt() + c.device("a", link, "record = \"" + link + "\"\n");
                      },
                      "8: device[1].record: \""},
        HostileConfig{"RecordIsTheLaterPortNotThereYet",
                      [](CaseContext const& c) {
                          return c.mqtt() + c.device("a", c.path("later")) +
                                 c.device("b", c.pty, "record = \"" + c.dir + "//./later\"\n");
                      },
                      "12: device[2].record: \""},
        HostileConfig{"RecordADeviceNode",
                      [](CaseContext const& c) {
                          return c.mqtt() + c.device("a", c.pty, "record = \"/dev/null\"\n");
                      },
                      "8: device[1].record: \"/dev/null\" is a device"},
        HostileConfig{"RecordAFolder",
                      [](CaseContext const& c) {
                          return c.mqtt() + c.device("a", c.pty, "record = \"" + c.dir + "\"\n");
                      },
                      "8: device[1].record: \""},
        HostileConfig{"RecordInAMissingFolder",
                      [](CaseContext const& c) {
                          return c.mqtt() +
                                 c.device("a", c.pty,
                                          "record = \"" + c.path("no/such.capture") + "\"\n");
                      },
                      "8: device[1].record: \""},
        HostileConfig{"PasswordFileAFifo",
                      [](CaseContext const& c) {
                          std::string const fifo = c.path("password");
                          EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                          return c.mqtt("username = \"u\"\npassword_file = \"" + fifo + "\"\n") +
                                 c.device("t", c.pty);
                      },
                      "5: mqtt.password_file: cannot read"},
        HostileConfig{"PasswordFileEndless",
                      [](CaseContext const& c) {
                          return c.mqtt("username = \"u\"\npassword_file = \"/dev/zero\"\n") +
                                 c.device("t", c.pty);
                      },
                      "5: mqtt.password_file: cannot read /dev/zero: not a regular file"},
        HostileConfig{"PasswordFileHuge",
                      [](CaseContext const& c) {
                          std::ofstream(c.path("password")) << longText(2 * 1024 * 1024);
                          return c.mqtt("username = \"u\"\npassword_file = \"" +
                                        c.path("password") + "\"\n") +
                                 c.device("t", c.pty);
                      },
                      "5: mqtt.password_file: cannot read"}),
    [](auto const& info) { return std::string(info.param.name); });

// The configuration itself as a device or a pipe: refused at once, exit 2.
TEST(UwbdHostileConfigFile, AnEndlessOrBlockingConfigurationIsRefusedAtOnce) {
    TempDir dir;
    std::string const fifo = dir.path() + "/uwbd.toml";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (std::string const& file : {std::string("/dev/zero"), fifo}) {
        auto const started = std::chrono::steady_clock::now();
        UwbdProcess uwbd({"--check-config", file}, dir.path() + "/log");
        EXPECT_EQ(uwbd.waitForExit(10s), 2) << uwbd.log();
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
        EXPECT_NE(uwbd.log().find(file + ": cannot read the file: not a regular file"),
                  std::string::npos)
            << uwbd.log();
    }
}

// The limits are MQTT's: what the check passes, the broker takes.
TEST_F(ServiceFixture, AClientIdOfTheMostMqttCarriesConnects) {
    auto emulator = tracker("tracker");
    std::string const file =
        writeConfig(device("t", "rtls", "tracker"), "client_id = \"" + longText(65535) + "\"\n");
    ChildProcess check({UWBD_PATH, "--check-config", file});
    EXPECT_EQ(check.finish(10s).status, 0);
    startUwbd(device("t", "rtls", "tracker"), "client_id = \"" + longText(65535) + "\"\n");
    ASSERT_TRUE(waitForPositions("t", 3)) << uwbd_->log();
    EXPECT_EQ(stopUwbd(), 0) << uwbd_->log();
}

// A port that is not a device: a clear status, and the file is never written.
class UwbdPortNotADevice : public ServiceFixture,
                           public ::testing::WithParamInterface<char const*> {};

TEST_P(UwbdPortNotADevice, IsReportedAndNeverWritten) {
    std::string port = GetParam();
    if (port == "victim") {
        port = path("victim.txt");
        std::ofstream(port) << "keep me\n";
    }
    startUwbd("[[device]]\nname = \"t\"\nkind = \"rtls\"\nport = \"" + port + "\"\n");
    ASSERT_TRUE(waitForState("t", "lost")) << uwbd_->log();
    ASSERT_TRUE(uwbd_->waitForLog("t: lost: cannot open " + port, 5s)) << uwbd_->log();
    std::this_thread::sleep_for(1500ms);  // a retry or two
    EXPECT_EQ(stopUwbd(), 0) << uwbd_->log();
    EXPECT_EQ(countOf(uwbd_->log(), "t: lost"), 1u) << uwbd_->log();
    if (port != "/dev/null") {
        EXPECT_EQ(readAll(port), "keep me\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Ports, UwbdPortNotADevice, ::testing::Values("victim", "/dev/null"),
                         [](auto const& info) {
                             return std::string(info.param) == "victim" ? "RegularFile" : "DevNull";
                         });

// A busy device is tried once a second: each try opens the node, which inotify counts; a retry
// period of 0 would make thousands. Each state is reported once, however many tries fail.
TEST_F(ServiceFixture, ABusyDeviceIsTriedOnceASecondAndReportedOnce) {
    PtyPair line;
    ASSERT_EQ(::flock(line.slaveKeeper(), LOCK_EX | LOCK_NB), 0);
    int const watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    // Closes too: inotify merges an event with an identical one still unread.
    ASSERT_GE(::inotify_add_watch(watch, line.path().c_str(), IN_OPEN | IN_CLOSE), 0);
    startUwbd("[[device]]\nname = \"t\"\nkind = \"rtls\"\nport = \"" + line.path() + "\"\n");
    ASSERT_TRUE(uwbd_->waitForLog("t: lost: cannot open " + line.path() + ": busy", kOnlineLimit))
        << uwbd_->log();
    char buffer[4096];
    while (::read(watch, buffer, sizeof buffer) > 0) {
    }
    std::this_thread::sleep_for(3s);
    std::size_t opens = 0;
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < got;) {
            auto const* event = reinterpret_cast<inotify_event const*>(buffer + at);
            opens += (event->mask & IN_OPEN) != 0 ? 1 : 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(watch);
    EXPECT_GE(opens, 2u);
    EXPECT_LE(opens, 5u);
    EXPECT_EQ(stopUwbd(), 0) << uwbd_->log();
    EXPECT_EQ(countOf(uwbd_->log(), "t: lost"), 1u) << uwbd_->log();
    std::size_t lost_statuses = 0;
    for (auto const& status : payloads("t", "status")) {
        lost_statuses += status["state"] == "lost" ? 1 : 0;
    }
    EXPECT_EQ(lost_statuses, 1u);
}

// Two ports that are missing at the check and then lead to one device: the device's exclusive
// open keeps them apart at run time; the second stays lost (busy, which --verbose shows).
TEST_F(ServiceFixture, TwoPortsThatTurnOutToBeOneDeviceAreNotReadTwice) {
    startUwbd(device("a", "rtls", "a") + device("b", "rtls", "b"));
    ASSERT_TRUE(waitForState("a", "lost") && waitForState("b", "lost")) << uwbd_->log();
    auto emulator = tracker("a");
    ASSERT_EQ(::symlink(path("a").c_str(), path("b").c_str()), 0);
    // Whichever tries first gets it.
    ASSERT_TRUE(subscriber_->waitFor(
        [this](auto const& messages) {
            return parsed(messages, topic("a", "position")).size() >= 3 ||
                   parsed(messages, topic("b", "position")).size() >= 3;
        },
        kOnlineLimit))
        << uwbd_->log();
    std::this_thread::sleep_for(2500ms);  // two tries of the other, or so
    EXPECT_EQ(stopUwbd(), 0) << uwbd_->log();
    std::string const other = payloads("a", "position").empty() ? "a" : "b";
    EXPECT_TRUE(payloads(other, "position").empty()) << uwbd_->log();
    for (auto const& status : payloads(other, "status")) {
        EXPECT_NE(status["state"], "online") << status;
    }
}

// An unplugged device that stays away: "went away", then failing reopens, is one change of state.
TEST_F(ServiceFixture, AnUnplugIsOneLogLineAndOneStatus) {
    auto emulator = tracker("tracker");
    startUwbd(device("t", "rtls", "tracker"));
    ASSERT_TRUE(waitForPositions("t", 3)) << uwbd_->log();
    emulator.reset();  // hangs up and removes the link
    ASSERT_TRUE(waitForState("t", "lost", 5s)) << uwbd_->log();
    std::this_thread::sleep_for(2500ms);  // two reopens or so, failing
    auto replugged = tracker("tracker", 3);
    ASSERT_TRUE(waitForStatus("t", [](Json const& s) {
        return s["state"] == "online" && s["reconnects"] == 1;
    })) << uwbd_->log();
    EXPECT_EQ(stopUwbd(), 0) << uwbd_->log();
    EXPECT_EQ(countOf(uwbd_->log(), "t: lost"), 1u) << uwbd_->log();
    std::size_t lost_statuses = 0;
    for (auto const& status : payloads("t", "status")) {
        lost_statuses += status["state"] == "lost" ? 1 : 0;
    }
    EXPECT_EQ(lost_statuses, 1u);
}

// A reload that meets a password file that never opens, then SIGTERM: the reload is refused at
// once and the stop comes within 2 s.
TEST_F(ServiceFixture, SigtermDuringAReloadOfABlockingFileIsHonoured) {
    auto emulator = tracker("tracker");
    startUwbd(device("t", "rtls", "tracker"));
    ASSERT_TRUE(waitForPositions("t", 3)) << uwbd_->log();
    std::string const fifo = path("password");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    writeConfig(device("t", "rtls", "tracker"),
                "username = \"u\"\npassword_file = \"" + fifo + "\"\n");
    uwbd_->signal(SIGHUP);
    auto const started = std::chrono::steady_clock::now();
    uwbd_->signal(SIGTERM);
    EXPECT_EQ(uwbd_->waitForExit(5s), 0) << uwbd_->log();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_NE(uwbd_->log().find("not a regular file (a FIFO)"), std::string::npos) << uwbd_->log();
}

// After a crash the broker holds every device's last status; a restart clears those of devices
// no longer configured, and a device's status holds while the service's status is online.
TEST_F(ServiceFixture, ARestartAfterACrashClearsStatusesOfRemovedDevices) {
    auto a = tracker("a", 1);
    auto b = tracker("b", 2);
    startUwbd(device("a", "rtls", "a") + device("b", "rtls", "b"));
    ASSERT_TRUE(waitForPositions("a", 3) && waitForPositions("b", 3)) << uwbd_->log();
    uwbd_->signal(SIGKILL);
    uwbd_->waitForExit(5s);
    // The last will turns the service offline; the devices' statuses stay as they were.
    ASSERT_TRUE(subscriber_->waitFor(
        [this](auto const& messages) {
            return !parsed(messages, topic("uwbd", "status")).empty() &&
                   parsed(messages, topic("uwbd", "status")).back()["state"] == "offline";
        },
        5s));

    startUwbd(device("a", "rtls", "a"));
    ASSERT_TRUE(uwbd_->waitForLog("clearing the retained status of b", kOnlineLimit))
        << uwbd_->log();
    ASSERT_TRUE(waitForPositions("a", payloads("a", "position").size() + 3)) << uwbd_->log();
    MqttSubscriber later(broker_.port(), std::string(kPrefix) + "/+/status");
    ASSERT_TRUE(later.waitFor([](auto const& m) { return m.size() >= 2; }, 5s));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(later.messagesOn(topic("b", "status")).empty());
    EXPECT_EQ(later.messagesOn(topic("a", "status")).size(), 1u);
    EXPECT_EQ(stopUwbd(), 0) << uwbd_->log();
}

// Clean stops, one after another: each leaves exactly one "offline" of the service's own (a last
// will would be a second one) and the devices' offline statuses.
TEST_F(ServiceFixture, CleanStopsNeverLeaveALastWill) {
    constexpr int kStops = 30;
    auto emulator = tracker("tracker");
    // Sent while the subscriber is there: the one retained from the stop before is not counted.
    auto const offlines = [this](std::vector<MqttMessage> const& messages) {
        std::size_t count = 0;
        for (auto const& message : messages) {
            count += message.topic == topic("uwbd", "status") && !message.retained &&
                     Json::parse(message.payload)["state"] == "offline";
        }
        return count;
    };
    for (int stop = 1; stop <= kStops; ++stop) {
        subscriber_ = std::make_unique<MqttSubscriber>(broker_.port(), std::string(kPrefix) + "/#");
        startUwbd(device("t", "rtls", "tracker"));
        ASSERT_TRUE(waitForState("t", "online")) << uwbd_->log();
        ASSERT_EQ(stopUwbd(), 0) << uwbd_->log();
        // A last will would come a moment after the offline.
        subscriber_->waitFor([&](auto const& messages) { return offlines(messages) > 1; }, 200ms);
        ASSERT_EQ(offlines(subscriber_->messages()), 1u) << "stop " << stop << "\n" << uwbd_->log();
    }
}

// The counters: frames read, published, dropped; kept across a reload of [mqtt].
TEST_F(ServiceFixture, CountersAreKeptAcrossAReloadOfTheMqttTable) {
    auto emulator = tracker("tracker");
    startUwbd(device("t", "rtls", "tracker"));
    ASSERT_TRUE(waitForPositions("t", 5)) << uwbd_->log();
    writeConfig(device("t", "rtls", "tracker"), "queue_limit = 500\n");
    uwbd_->signal(SIGHUP);
    ASSERT_TRUE(uwbd_->waitForLog("reconnecting and restarting every device", 10s)) << uwbd_->log();
    std::size_t const before = payloads("t", "position").size();
    ASSERT_TRUE(waitForPositions("t", before + 3)) << uwbd_->log();
    EXPECT_EQ(stopUwbd(), 0) << uwbd_->log();
    auto const last = payloads("t", "status").back();
    EXPECT_EQ(last["state"], "offline");
    EXPECT_GE(static_cast<std::size_t>(last["published"]), payloads("t", "position").size());
    EXPECT_GE(last["frames"], last["published"]);
    EXPECT_EQ(last["dropped"], 0);
}

// --version, the warning about a configuration that others may change, and the refusal of a
// password file that others may read.
TEST(UwbdProgram, VersionAndPermissionWarnings) {
    ChildProcess version({UWBD_PATH, "--version"});
    auto const shown = version.finish(5s);
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(shown.out.rfind("uwbd ", 0), 0u) << shown.out;

    TempDir dir;
    std::string const password = dir.path() + "/password";
    std::ofstream(password) << "secret\n";
    std::string const file = dir.path() + "/uwbd.toml";
    std::ofstream(file)
        << "[mqtt]\nhost = \"h\"\nusername = \"u\"\npassword_file = \"" << password
        << "\"\n[[device]]\nname = \"t\"\nkind = \"rtls\"\nsimulate = \"tracker\"\n";
    ::chmod(password.c_str(), 0600);
    ::chmod(file.c_str(), 0644);
    ChildProcess quiet({UWBD_PATH, "--check-config", file});
    auto const clean = quiet.finish(5s);
    EXPECT_EQ(clean.status, 0);
    EXPECT_EQ(clean.err.find("warning"), std::string::npos) << clean.err;

    ::chmod(file.c_str(), 0666);
    ChildProcess loud({UWBD_PATH, "--check-config", file});
    auto const warned = loud.finish(5s);
    EXPECT_EQ(warned.status, 0);
    EXPECT_NE(warned.err.find("is writable by others"), std::string::npos) << warned.err;

    ::chmod(password.c_str(), 0644);
    ChildProcess refused({UWBD_PATH, "--check-config", file});
    auto const exposed = refused.finish(5s);
    EXPECT_EQ(exposed.status, 2);
    EXPECT_NE(exposed.err.find("the password file " + password + " is readable by others; refused"),
              std::string::npos)
        << exposed.err;
}

}  // namespace
}  // namespace velmora::tests
