// uwbd's control socket on its own: a stub service behind it, raw clients in front of it.

#include <gtest/gtest.h>

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <control/LineBuffer.h>
#include <spdlog/sinks/null_sink.h>
#include <tests/support/TempDir.h>
#include <uwbd/ControlServer.h>

namespace velmora::tests {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// One device, "tag1"; an operation is answered at once with its name.
class StubService : public uwbd::ControlHandler {
public:
    Json listDevices() override { return Json::array({{{"name", "tag1"}, {"kind", "rtls"}}}); }
    Json statuses(std::string const& device) override {
        if (!device.empty() && device != "tag1") {
            return Json::array();
        }
        return Json::array({{{"type", "device_status"}, {"device", "tag1"}}});
    }
    void runOperation(std::string const& /*device*/, operations::Operation operation,
                      uwbd::ControlPeer const& /*peer*/, uwbd::ControlReply reply) override {
        operations_.fetch_add(1);
        reply({{"type", "result"}, {"operation", operation.name}});
    }
    std::atomic<int> operations_{0};
};

// A client that sends raw bytes and reads whole lines.
class RawClient {
public:
    explicit RawClient(std::string const& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(fd_); }
    RawClient(RawClient const&) = delete;
    RawClient& operator=(RawClient const&) = delete;

    bool connected() const { return connected_; }

    // Sends what the socket takes within a second; false when the peer is gone.
    bool send(std::string const& bytes) {
        std::size_t sent = 0;
        auto const until = std::chrono::steady_clock::now() + 1s;
        while (sent < bytes.size() && std::chrono::steady_clock::now() < until) {
            ssize_t const n =
                ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EAGAIN) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            if (n <= 0) {
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // The next line as JSON; nothing at the limit or at the end of the connection.
    std::optional<Json> next(std::chrono::milliseconds limit = 5s) {
        auto const until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto line = lines_.next()) {
                return Json::parse(*line);
            }
            auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd ready{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char buffer[65536];
            ssize_t const n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ended_ = true;
                return std::nullopt;
            }
            lines_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Waits for the end of the connection, skipping what comes before it.
    bool endsWithin(std::chrono::milliseconds limit) {
        auto const until = std::chrono::steady_clock::now() + limit;
        while (!ended_ && std::chrono::steady_clock::now() < until) {
            next(100ms);
        }
        return ended_;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool ended_ = false;
    control::LineBuffer lines_{1 << 20};
};

class ControlServerTest : public ::testing::Test {
protected:
    void start(bool writes = true) {
        uwbd::ControlConfig config;
        config.socket = socketPath();
        config.socket_given = true;
        config.writes = writes;
        config.request_timeout_s = 1;
        server_ = std::make_unique<uwbd::ControlServer>(
            config, service_,
            std::make_shared<spdlog::logger>("test",
                                             std::make_shared<spdlog::sinks::null_sink_mt>()));
        ASSERT_TRUE(server_->start());
    }
    std::string socketPath() const { return dir_.path() + "/control.sock"; }

    // A request's one answer.
    Json ask(std::string const& line) {
        RawClient client(socketPath());
        EXPECT_TRUE(client.connected());
        client.send(line + "\n");
        return client.next().value_or(Json());
    }

    TempDir dir_;
    StubService service_;
    std::unique_ptr<uwbd::ControlServer> server_;
};

TEST_F(ControlServerTest, TheSocketIsForItsGroupOnly) {
    start();
    struct stat info {};
    ASSERT_EQ(::stat(socketPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0660u);
    EXPECT_EQ(info.st_gid, ::getegid());
    server_->stop();
    EXPECT_NE(::access(socketPath().c_str(), F_OK), 0) << "the socket is removed at the stop";
}

// What a process of another user, in none of the socket's groups, gets from the socket: run in a
// child that has dropped root. Exit status 0: connected, then told not_allowed and closed;
// 1: the connection refused by the socket's mode; 2: anything else.
int connectAsStranger(std::string const& path) {
    pid_t const child = ::fork();
    if (child == 0) {
        constexpr gid_t kNobodyGroup = 65534;
        constexpr uid_t kNobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobodyGroup) != 0 || ::setuid(kNobody) != 0) {
            ::_exit(2);
        }
        int const fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::_exit(errno == EACCES ? 1 : 2);
        }
        char answer[256] = {};
        std::size_t got = 0;
        for (ssize_t n = 1; n > 0 && got < sizeof answer - 1;) {
            n = ::recv(fd, answer + got, sizeof answer - 1 - got, 0);
            got += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        ::_exit(std::strstr(answer, "\"not_allowed\"") != nullptr ? 0 : 2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

// Only the socket's group may connect: the socket's mode keeps others out, and a mode opened by
// mistake still leaves them refused by their credentials.
TEST_F(ControlServerTest, AnotherUserOutsideTheGroupIsRefused) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root, to run a client as another user";
    }
    start();
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0711), 0);
    EXPECT_EQ(connectAsStranger(socketPath()), 1) << "refused by the socket's mode";

    ASSERT_EQ(::chmod(socketPath().c_str(), 0666), 0);
    EXPECT_EQ(connectAsStranger(socketPath()), 0) << "refused by its credentials";
    EXPECT_EQ(service_.operations_.load(), 0);
    EXPECT_EQ(ask(R"({"request":"list"})")["type"], "devices") << "the group is still served";
}

struct BadRequest {
    char const* name;
    std::string line;
    char const* reason;
};

class BadRequests : public ControlServerTest, public ::testing::WithParamInterface<BadRequest> {};

TEST_P(BadRequests, GetAClearErrorAndTheConnectionGoesOn) {
    start();
    RawClient client(socketPath());
    client.send(GetParam().line + "\n");
    auto const answer = client.next();
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["type"], "error");
    EXPECT_EQ((*answer)["reason"], GetParam().reason) << answer->dump();
    EXPECT_FALSE((*answer)["error"].get<std::string>().empty());
    client.send("{\"request\":\"list\"}\n");
    auto const list = client.next();
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)["type"], "devices");
    EXPECT_EQ(service_.operations_.load(), 0) << "nothing reached a device";
}

INSTANTIATE_TEST_SUITE_P(
    Control, BadRequests,
    ::testing::Values(
        BadRequest{"not_json", "hello", "bad_request"},
        BadRequest{"json_but_no_object", "[1,2,3]", "bad_request"},
        BadRequest{"no_request", R"({"device":"tag1"})", "bad_request"},
        BadRequest{"unknown_request", R"({"request":"format"})", "bad_request"},
        BadRequest{"request_not_text", R"({"request":7})", "bad_request"},
        BadRequest{"device_not_text", R"({"request":"watch","device":[1]})", "bad_request"},
        BadRequest{"unknown_device_watched", R"({"request":"watch","device":"nope"})",
                   "unknown_device"},
        BadRequest{"operation_without_device",
                   R"({"request":"operation","operation":"rtls.config"})", "bad_request"},
        BadRequest{"unknown_operation",
                   R"({"request":"operation","device":"tag1","operation":"rtls.format"})",
                   "bad_request"},
        BadRequest{"args_not_object",
                   R"({"request":"operation","device":"tag1","operation":"rtls.config","args":5})",
                   "bad_request"},
        BadRequest{"deeply_nested", std::string(20000, '[') + std::string(20000, ']'),
                   "bad_request"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(ControlServerTest, AnOperationIsAnswered) {
    start();
    auto const answer = ask(
        R"({"request":"operation","device":"tag1","operation":"rtls.set.led","args":{"state":"off"}})");
    EXPECT_EQ(answer["type"], "result");
    EXPECT_EQ(answer["operation"], "rtls.set.led");
}

TEST_F(ControlServerTest, WritesSwitchedOffRefuseChangesButNotReadings) {
    start(false);
    auto const refused = ask(
        R"({"request":"operation","device":"tag1","operation":"rtls.set.led","args":{"state":"off"}})");
    EXPECT_EQ(refused["reason"], "not_allowed");
    auto const read = ask(R"({"request":"operation","device":"tag1","operation":"rtls.config"})");
    EXPECT_EQ(read["type"], "result");
    EXPECT_EQ(service_.operations_.load(), 1);
}

TEST_F(ControlServerTest, AnOverlongLineIsCutOffAndOthersAreServed) {
    start();
    RawClient flooder(socketPath());
    RawClient other(socketPath());
    flooder.send(std::string(1024 * 1024, 'x'));
    auto const answer = flooder.next();
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["reason"], "cut_off");
    EXPECT_TRUE(flooder.endsWithin(3s));
    other.send("{\"request\":\"list\"}\n");
    auto const list = other.next();
    ASSERT_TRUE(list);
    EXPECT_EQ((*list)["type"], "devices");
}

TEST_F(ControlServerTest, AClientThatSendsNothingIsCutOff) {
    start();
    RawClient silent(socketPath());
    auto const answer = silent.next(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["reason"], "cut_off");
    EXPECT_TRUE(silent.endsWithin(3s));
}

TEST_F(ControlServerTest, AWatcherThatNeverReadsLosesItsOwnOldestMessagesOnly) {
    start();
    RawClient slow(socketPath());
    slow.send("{\"request\":\"watch\"}\n");
    RawClient fast(socketPath());
    fast.send("{\"request\":\"watch\",\"device\":\"tag1\"}\n");
    auto const watching = fast.next();
    ASSERT_TRUE(watching);
    ASSERT_EQ((*watching)["type"], "watching");
    // Wait until both watch: the slow one's answer is in its socket.
    ASSERT_TRUE(slow.next());

    constexpr int kPosted = 4000;
    constexpr int kWindow = 100;  // messages in flight to the fast watcher, well within its queue
    std::string const padding(1000, 'p');
    std::atomic<int> fast_received{0};
    std::thread reader([&] {
        while (fast_received.load() < kPosted) {
            auto message = fast.next(5s);
            if (!message) {
                return;
            }
            if ((*message)["type"] == "tracker_frame") {
                fast_received.fetch_add(1);
            }
        }
    });
    for (int i = 0; i < kPosted; ++i) {
        auto const until = std::chrono::steady_clock::now() + 5s;
        while (i - fast_received.load() > kWindow && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(100us);
        }
        server_->post("tag1", Json{{"type", "tracker_frame"}, {"seq", i}, {"pad", padding}}.dump());
    }
    // Another client is served at once while the slow one's queue is full.
    RawClient other(socketPath());
    other.send("{\"request\":\"list\"}\n");
    EXPECT_TRUE(other.next(2s));
    reader.join();
    EXPECT_EQ(fast_received.load(), kPosted) << "the watcher that reads gets every message";

    int slow_received = 0;
    uint64_t slow_lost = 0;
    int last_seq = -1;
    while (auto message = slow.next(1s)) {
        if ((*message)["type"] == "lost_messages") {
            slow_lost += (*message)["count"].get<uint64_t>();
        } else if ((*message)["type"] == "tracker_frame") {
            int const seq = (*message)["seq"];
            EXPECT_GT(seq, last_seq) << "in order";
            last_seq = seq;
            ++slow_received;
        }
    }
    EXPECT_GT(slow_lost, 0u);
    EXPECT_EQ(slow_received + static_cast<int>(slow_lost), kPosted) << "every loss is counted";
    EXPECT_EQ(last_seq, kPosted - 1) << "the newest messages are kept";
}

TEST_F(ControlServerTest, AStaleSocketIsReplacedAndAFileIsNotTouched) {
    {
        start();
        // A socket file left behind with nobody listening, as after a crash.
        server_.reset();
    }
    int const fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath().c_str(), sizeof address.sun_path - 1);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    start();
    EXPECT_EQ(ask(R"({"request":"list"})")["type"], "devices");
    server_.reset();

    std::ofstream(socketPath()) << "not a socket";
    uwbd::ControlConfig config;
    config.socket = socketPath();
    config.socket_given = true;
    uwbd::ControlServer refused(config, service_, std::make_shared<spdlog::logger>("test"));
    EXPECT_FALSE(refused.start());
    std::ifstream kept(socketPath());
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "not a socket");
}

}  // namespace
}  // namespace velmora::tests
