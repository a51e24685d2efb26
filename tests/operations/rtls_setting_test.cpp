// A setting on a port whose tracker may be streaming unbeknown to the program: the byte-exact
// exchange, with a stream line arriving where the acknowledgement was awaited.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <devices/WholeLinePort.h>
#include <operations/Operation.h>
#include <tests/support/FakeSerial.h>

namespace velmora::operations {
namespace {

using tests::Bytes;
using tests::FakeSerial;

Bytes const kAck{0x99, 0x00, 0x5C, 0x0D, 0x0A};
Bytes const kRoleTracker3{0x01, 0x00, 0x03};  // code and priority; the CRC follows
Bytes const kStreamOff{0x11, 0x00, 0x42};
Bytes const kStreamOn{0x11, 0x01, 0x45};
std::string const kStreamLine = "17,D1,A01,9439,69,0,0,5012,3990,1001\n";

bool startsWith(Bytes const& bytes, Bytes const& head) {
    return bytes.size() >= head.size() && std::equal(head.begin(), head.end(), bytes.begin());
}

struct Port {
    std::shared_ptr<FakeSerial> fake = std::make_shared<FakeSerial>();
    OperationTarget target;

    Port() {
        fake->setOpen(true);
        fake->setReadWait(std::chrono::milliseconds(20));
        target.rtls = std::make_shared<devices::WholeLinePort>(fake);
    }
};

Operation roleTracker3() {
    return {"rtls.set.role", {{"role", "tracker"}, {"priority", 3}}};
}

// The first answer to the setting is a stream line: the tracker streams. It is quieted, the
// setting sent again and acknowledged, and the stream switched on again.
TEST(RtlsSettingOnAPort, AStreamLineTakenForTheAnswerIsQuietedAndTheSettingSentAgain) {
    Port port;
    int settings_sent = 0;
    port.fake->replyTo([&](Bytes const& written) {
        if (startsWith(written, kRoleTracker3)) {
            Bytes reply =
                ++settings_sent == 1 ? Bytes(kStreamLine.begin(), kStreamLine.end()) : Bytes();
            reply.insert(reply.end(), kAck.begin(), kAck.end());
            return reply;
        }
        return kAck;
    });

    auto const result = runOperation(roleTracker3(), port.target);

    EXPECT_EQ(result.text, "role: tracker, priority 3");
    auto const writes = port.fake->writes();
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_TRUE(startsWith(writes[0], kRoleTracker3));
    EXPECT_EQ(writes[1], kStreamOff);
    EXPECT_TRUE(startsWith(writes[2], kRoleTracker3));
    EXPECT_EQ(writes[3], kStreamOn) << "the stream is on again, as it was found";
}

// A device that is not streaming and does not acknowledge: the failure stands, and its stream
// is left alone.
TEST(RtlsSettingOnAPort, NoAnswerFromAQuietDeviceIsAFailure) {
    Port port;
    port.fake->replyTo(
        [](Bytes const& written) { return startsWith(written, kRoleTracker3) ? Bytes() : kAck; });

    EXPECT_THROW(runOperation(roleTracker3(), port.target), OperationError);
    auto const writes = port.fake->writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_TRUE(startsWith(writes[0], kRoleTracker3));
}

// A restart is never sent twice, whatever answered it.
TEST(RtlsSettingOnAPort, ARestartIsNotSentAgain) {
    Port port;
    port.fake->replyTo([](Bytes const&) { return Bytes(kStreamLine.begin(), kStreamLine.end()); });

    EXPECT_THROW(runOperation({"rtls.restart", nlohmann::json::object()}, port.target),
                 OperationError);
    EXPECT_EQ(port.fake->writes().size(), 1u);
}

}  // namespace
}  // namespace velmora::operations
