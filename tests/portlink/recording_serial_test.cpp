// The recording tap: every byte through the wrapped port, in both directions, lands in the
// capture exactly and in order, also with a reader and a writer on two threads.

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <portlink/Capture.h>
#include <portlink/RecordingSerial.h>

#include <tests/support/FakeSerial.h>

namespace velmora::portlink {
namespace {

using tests::Bytes;
using tests::FakeSerial;

CaptureBytes bytesOf(std::string const& text) {
    return CaptureBytes(text.begin(), text.end());
}

// Gives each test its own temporary directory and a tap around a fake port. Tests act as the host
// through tap_ and as the device through fake_, so what crossed the tap can be compared with what
// was fed in.
class RecordingSerialTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/recording_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/session.capture";
        fake_ = std::make_shared<FakeSerial>();
        // Keeps reads that run out of input short, such as the one that ends on "rest" without a
        // line end.
        fake_->setReadWait(std::chrono::milliseconds(20));
        tap_ = std::make_shared<RecordingSerial>(fake_);
    }
    void TearDown() override {
        // Drops the fixture's hold on the tap before the directory with its capture file is
        // removed.
        tap_.reset();
        std::system(("rm -rf '" + dir_ + "'").c_str());
    }

    // Stops the recording before reading the file back, so a test can call this only when its
    // traffic is done. If the file does not parse, the failure is reported and an empty capture
    // returned, so the caller's comparisons fail instead of dereferencing nothing.
    Capture recorded() {
        tap_->stopRecording();
        auto parsed = readCaptureFile(path_);
        EXPECT_TRUE(parsed.capture) << parsed.error.describe();
        return parsed.capture.value_or(Capture{});
    }

    std::string dir_;
    std::string path_;
    std::shared_ptr<FakeSerial> fake_;
    std::shared_ptr<RecordingSerial> tap_;
};

TEST_F(RecordingSerialTest, RecordsEveryCallsBytesInOrderWithTheLineEnd) {
    ASSERT_TRUE(tap_->startRecording(path_, {"rtls"}));
    // The rate is changed after startRecording(), yet the header is expected to show 57600, so the
    // header must not be fixed to the settings of the moment recording was asked for.
    ASSERT_TRUE(tap_->setBaudrate(57600));
    ASSERT_TRUE(tap_->open());
    ASSERT_TRUE(tap_->flushInput());
    fake_->replyTo([](Bytes const&) { return Bytes{0x99, 0x00, 0x5C, 0x0D, 0x0A}; });
    uint8_t const command[] = {0x91, 0xDF, 0xE7};
    EXPECT_EQ(tap_->write(command, 3), 3u);
    uint8_t ack[5] = {};
    EXPECT_EQ(tap_->read(ack, 5), 5u);
    // Holds two complete lines, the second one empty, and four bytes with no line end.
    fake_->feed("CONFIG:START\r\n\nrest");
    EXPECT_EQ(tap_->readline(100, '\n'), "CONFIG:START\r");
    EXPECT_EQ(tap_->readline(100, '\n'), "");  // an empty line: its line feed is recorded
    EXPECT_EQ(tap_->readline(100, '\n'), "");  // "rest" then a time-out: the bytes were read
    // Counts bytes in both directions: 3 sent, 5 read, 14 for "CONFIG:START\r\n", 1 for the lone
    // line feed and 4 for "rest", 27 in all. Line ends count although readline() does not return
    // them.
    EXPECT_EQ(tap_->recordedBytes(), 3u + 5u + 14u + 1u + 4u);

    Capture const capture = recorded();
    EXPECT_EQ(capture.header.device, "rtls");
    EXPECT_EQ(capture.header.line.baud, 57600u);
    // Time stamps are left out of the comparison because they vary from run to run; kind, bytes
    // and order are what has to match.
    std::vector<std::pair<CaptureKind, CaptureBytes>> got;
    for (auto const& record : capture.records) {
        got.emplace_back(record.kind, record.bytes);
    }
    std::vector<std::pair<CaptureKind, CaptureBytes>> const expected = {
        {CaptureKind::Opened, {}},
        {CaptureKind::InputFlushed, {}},
        {CaptureKind::HostSent, {0x91, 0xDF, 0xE7}},
        {CaptureKind::DeviceSent, {0x99, 0x00, 0x5C, 0x0D, 0x0A}},
        {CaptureKind::DeviceSent, bytesOf("CONFIG:START\r\n")},
        {CaptureKind::DeviceSent, bytesOf("\n")},
        {CaptureKind::DeviceSent, bytesOf("rest")},
    };
    EXPECT_EQ(got, expected);
}

TEST_F(RecordingSerialTest, PassesResultsThroughAndRecordsNothingWhenStopped) {
    fake_->feed("abc\n");
    // Takes "ab" and leaves "c\n", the 2 pending bytes checked below. A maximum of 0 takes
    // nothing.
    EXPECT_EQ(tap_->readline(2, '\n'), "ab");  // the maximum length: no line end consumed
    EXPECT_EQ(tap_->readline(0, '\n'), "");
    EXPECT_EQ(fake_->pendingInput(), 2u);
    // The fake now accepts no bytes, and the tap has to hand that 0 on to its caller.
    fake_->limitWrites(0);
    uint8_t const byte = 1;
    EXPECT_EQ(tap_->write(&byte, 1), 0u);
    EXPECT_FALSE(tap_->recording());
    EXPECT_EQ(tap_->recordedBytes(), 0u);
}

TEST_F(RecordingSerialTest, RefusesAFileItCannotCreate) {
    // The parent directories do not exist, so the file cannot be created. The refusal must leave
    // no trace: not recording, and an empty path.
    EXPECT_FALSE(tap_->startRecording(dir_ + "/missing/dir/x.capture"));
    EXPECT_FALSE(tap_->recording());
    EXPECT_EQ(tap_->recordingPath(), "");
}

TEST_F(RecordingSerialTest, AReaderAndAWriterAtOnceKeepEveryByteInOrder) {
    ASSERT_TRUE(tap_->startRecording(path_));
    constexpr int kLines = 300;
    std::string stream;
    for (int i = 0; i < kLines; ++i) {
        stream += std::to_string(i) + ",D1,A01,1000,90,0,0,1,2,3\n";
    }
    // All input is queued before the reader starts, and each line is far shorter than the maximum
    // of 200, so 300 calls take exactly the 300 lines.
    fake_->feed(stream);
    std::thread reader([this] {
        for (int i = 0; i < kLines; ++i) {
            tap_->readline(200, '\n');
        }
    });
    CaptureBytes written;
    for (int i = 0; i < kLines; ++i) {
        // The middle byte wraps to 0 after 255. That does no harm, because the same bytes are
        // collected in `written` for the comparison.
        uint8_t const command[] = {0x11, static_cast<uint8_t>(i), 0x45};
        tap_->write(command, 3);
        written.insert(written.end(), command, command + 3);
    }
    reader.join();

    Capture const capture = recorded();
    CaptureBytes host;
    CaptureBytes device;
    uint64_t last_time = 0;
    for (auto const& record : capture.records) {
        // Both threads add records, yet the times in the file must never run backwards; equal
        // times are allowed.
        EXPECT_GE(record.time_us, last_time);
        last_time = record.time_us;
        // Splits the mixed records back into one stream for each direction. How the two interleave
        // depends on the threads, so order is checked within each direction only.
        auto& into = record.kind == CaptureKind::HostSent ? host : device;
        into.insert(into.end(), record.bytes.begin(), record.bytes.end());
    }
    EXPECT_EQ(host, written);
    EXPECT_EQ(device, bytesOf(stream));
}

TEST_F(RecordingSerialTest, RotatesBySizeIntoNumberedFiles) {
    // Sixty lines of 28 bytes make 1680 bytes of device data, well beyond the 400 given here, so
    // one file cannot hold the session. The closing checks want one numbered file beside the
    // current one and no second.
    ASSERT_TRUE(tap_->startRecording(path_, {"rtls", 400, 1}));
    for (int i = 0; i < 60; ++i) {
        fake_->feed("12,D1,A01,1000,90,0,0,1,2,3\n");
        tap_->readline(100, '\n');
    }
    tap_->stopRecording();
    // Each file has to parse by itself, with its own header and at least one record, also after a
    // rotation.
    for (std::string const& file : {path_, path_ + ".1"}) {
        auto const parsed = readCaptureFile(file);
        ASSERT_TRUE(parsed.capture) << file << ": " << parsed.error.describe();
        EXPECT_EQ(parsed.capture->header.device, "rtls");
        EXPECT_FALSE(parsed.capture->records.empty());
    }
    EXPECT_NE(::access((path_ + ".1").c_str(), F_OK), -1);
    EXPECT_EQ(::access((path_ + ".2").c_str(), F_OK), -1);
}

TEST_F(RecordingSerialTest, WatcherSeesTheTrafficWithoutRecordingAndStopsWhenRemoved) {
    std::mutex mutex;
    std::string received;
    std::string sent;
    int events = 0;
    // Sorts the bytes by direction but counts every event, so that after removal a call of
    // whatever kind would show.
    tap_->setWatcher([&](CaptureKind kind, uint8_t const* data, std::size_t count) {
        std::lock_guard<std::mutex> lock(mutex);
        ++events;
        if (kind == CaptureKind::DeviceSent) {
            received.append(reinterpret_cast<char const*>(data), count);
        } else if (kind == CaptureKind::HostSent) {
            sent.append(reinterpret_cast<char const*>(data), count);
        }
    });
    ASSERT_TRUE(tap_->open());
    uint8_t const command[] = {0x0C, 0x01};
    EXPECT_EQ(tap_->write(command, 2), 2u);
    fake_->feed("POS,1,2\r\nab");
    EXPECT_EQ(tap_->readline(100, '\n'), "POS,1,2\r");
    uint8_t rest[2] = {};
    EXPECT_EQ(tap_->read(rest, 2), 2u);
    EXPECT_FALSE(tap_->recording());
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(received, "POS,1,2\r\nab");
        // The explicit length states that exactly two bytes are expected, neither of them
        // printable.
        EXPECT_EQ(sent, std::string("\x0C\x01", 2));
    }

    tap_->setWatcher({});
    int const before = events;
    fake_->feed("more\n");
    EXPECT_EQ(tap_->readline(100, '\n'), "more");
    EXPECT_EQ(events, before);
}

// Watchers come and go on one thread while another reads: each watcher sees whole lines, none is
// called once it has been replaced.
TEST_F(RecordingSerialTest, WatchersChangeWhileAnotherThreadReads) {
    constexpr int kLines = 300;
    for (int i = 0; i < kLines; ++i) {
        fake_->feed("line " + std::to_string(i) + "\n");
    }
    // Opened before the first watcher is set: the event for opening carries no bytes, and the
    // watcher below looks at the last byte of its data.
    ASSERT_TRUE(tap_->open());
    std::thread reader([this] {
        for (int i = 0; i < kLines; ++i) {
            tap_->readline(100, '\n');
        }
    });
    std::atomic<int> calls_after_removal{0};
    for (int round = 0; round < 50; ++round) {
        // Each round has its own flag, shared with the watcher's closure, so a late call would
        // still find it alive after the round has ended.
        auto removed = std::make_shared<std::atomic<bool>>(false);
        tap_->setWatcher(
            [removed, &calls_after_removal](CaptureKind, uint8_t const* data, std::size_t count) {
                if (removed->load()) {
                    ++calls_after_removal;
                }
                // With input made of whole lines, a piece that does not end in a line feed would
                // mean that a line was split.
                EXPECT_EQ(data[count - 1], '\n');
            });
        tap_->setWatcher({});
        // Set only after setWatcher({}) has returned. A call that sees true therefore started, or
        // was still running, after the removal was reported done, which is what the counter
        // catches.
        removed->store(true);
    }
    reader.join();
    EXPECT_EQ(calls_after_removal.load(), 0);
}

}  // namespace
}  // namespace velmora::portlink
