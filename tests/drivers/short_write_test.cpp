// A write that puts only part of a command frame on the line fails exactly like a write of
// nothing, in every command of the three drivers: same result, same log lines, nothing read,
// no state changed.

#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <anchornet/RtlsDevice.h>
#include <crc/crc8.h>
#include <tandry/TandryMasterBeacon.h>
#include <tandry/TandryRemoteControl.h>
#include <tests/support/FakeSerial.h>
#include <tests/support/LogCapture.h>

namespace velmora {
namespace {

using tests::Bytes;
using tests::FakeSerial;
using tests::LogCapture;
using tests::LogRecord;

// The largest unsigned long, so a limit of this size never cuts a frame and the port takes each
// write whole.
constexpr unsigned long kWholeFrame = ~0UL;

// What a caller and the line can see of one call.
struct Outcome {
    bool result = false;
    // Holds what was logged during the tested call alone; runOn empties the capture just before
    // it.
    std::vector<LogRecord> log;
    std::string state;  // the driver's cached state after the call
    // Reads and flushes are differences taken across the call, so traffic caused by setup does not
    // count.
    int reads = 0;
    int flushes = 0;

    // All five fields take part. A field added to Outcome must be added here as well, or EXPECT_EQ
    // would pass while the new field differs.
    bool operator==(Outcome const& other) const {
        return result == other.result && log == other.log && state == other.state &&
               reads == other.reads && flushes == other.flushes;
    }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Outcome. Without it a failed comparison would not show which field differs.
void PrintTo(Outcome const& o, std::ostream* os) {
    *os << "result " << o.result << ", state {" << o.state << "}, reads " << o.reads << ", flushes "
        << o.flushes << ", log:";
    for (auto const& record : o.log) {
        *os << " [" << spdlog::level::to_string_view(record.level).data() << "] " << record.text;
    }
}

// The device answers a command only when its whole frame arrived in one write.
std::function<Bytes(Bytes const&)> answerWholeFrames(std::size_t frame_length, Bytes answer) {
    // The size is compared for one write at a time: of a 4-byte frame cut to 2 bytes, neither the
    // first half nor a later second half has size 4, so both get an empty reply.
    return [frame_length, answer = std::move(answer)](Bytes const& written) {
        return written.size() == frame_length ? answer : Bytes{};
    };
}

// Builds a fresh port and driver, runs `setup` on a port that takes every byte and acknowledges,
// then runs `call` on a port that takes at most `write_limit` bytes per write.
template <typename Driver, typename Describe>
Outcome runOn(unsigned long write_limit, std::size_t frame_length, Bytes const& answer,
              Bytes const& setup_answer, std::function<void(Driver&)> const& setup,
              std::function<bool(Driver&)> const& call, Describe describe,
              std::function<std::unique_ptr<Driver>(std::shared_ptr<FakeSerial>)> const& make) {
    // Declared before the port and the driver, so it is destroyed after them.
    LogCapture log;
    auto port = std::make_shared<FakeSerial>();
    auto driver = make(port);
    // An empty std::function tests false, so a case without setup starts from the driver as
    // constructed.
    if (setup) {
        port->replyTo([setup_answer](Bytes const&) { return setup_answer; });
        setup(*driver);
    }
    // The strict answer and the limit come only after setup. Set earlier, they would cut the setup
    // commands too, and the call would start from a different state in each run.
    port->replyTo(answerWholeFrames(frame_length, answer));
    port->limitWrites(write_limit);
    // Drops what construction and setup logged, so that two outcomes can differ only through the
    // call itself.
    log.reset();
    int const reads_before = port->readCalls();
    int const flushes_before = port->inputFlushes();
    Outcome outcome;
    // The call comes first, since the log, the state and both counters are all sampled after it.
    outcome.result = call(*driver);
    outcome.log = log.records();
    outcome.state = describe(*driver);
    outcome.reads = port->readCalls() - reads_before;
    outcome.flushes = port->inputFlushes() - flushes_before;
    return outcome;
}

// --- RTLS device ------------------------------------------------------------------------------

Bytes const kRtlsAck{0x99, 0x00, 0x5C, 0x0D, 0x0A};

// Has one line for each of the sixteen values that describeRtls prints, so any value taken over
// from the report can show up in the compared state.
std::string const kReport =
    "Device Type:Anchor\nSerial ID:0001\nVELMORA UWB 3D RTLS Firmware Version:1.0.2\n"
    "Initiator Mode:Enabled\nDevice Priority:3\nDevice Label:A2B\nNetwork ID:00FF\n"
    "Network Update Time[ms]:100\nAuto Anchor Positioning (AAP):Disabled\n"
    "Anchor Height for AAP [mm]:1500\nTracker Stream Mode:Disabled\n"
    "Tracker Message Mode:Short\nLED Mode:Enabled\nDevice Position X [mm]:0\n"
    "Device Position Y [mm]:-2500\nDevice Position Z [mm]:1200\nCONFIG:END\n";

// Joins the cached settings into one string, so that a setter which stored its new value despite a
// failed write is caught by a plain string comparison. A setting left out here could change
// unnoticed.
std::string describeRtls(RtlsDevice const& d) {
    std::ostringstream out;
    out << d.deviceType() << ' ' << d.firmwareVersion() << ' ' << d.serialId() << ' '
        << d.initiatorMode() << ' ' << d.devicePriority() << ' ' << d.deviceLabel() << ' '
        << d.networkId() << ' ' << d.updateTimeMs() << ' ' << d.aapEnabled() << ' '
        << d.anchorHeightMm() << ' ' << d.trackerStreamEnabled() << ' ' << d.trackerMsgMode() << ' '
        << d.ledEnabled() << ' ' << d.positionXMm() << ' ' << d.positionYMm() << ' '
        << d.positionZMm();
    return out.str();
}

using RtlsCall = std::function<bool(RtlsDevice&)>;
using RtlsSetup = std::function<void(RtlsDevice&)>;

// Returns a function that can be run again with different limits. Setup and answer are optional;
// without them the driver starts as constructed and a whole frame gets kRtlsAck.
std::function<Outcome(unsigned long)> rtls(std::size_t frame_length, RtlsCall call,
                                           RtlsSetup setup = {}, Bytes answer = kRtlsAck) {
    // The closure owns its copies because it is stored in kCases and runs long after this function
    // has returned.
    return [frame_length, call = std::move(call), setup = std::move(setup),
            answer = std::move(answer)](unsigned long limit) {
        // Setup is answered with kRtlsAck even where the call itself gets another answer, such as
        // the report or no bytes.
        return runOn<RtlsDevice>(limit, frame_length, answer, kRtlsAck, setup, call, describeRtls,
                                 [](auto port) { return std::make_unique<RtlsDevice>(port, 0); });
    };
}

// Setup for the message length cases, which are run on a device already switched to TRACKER.
void makeTracker(RtlsDevice& d) {
    d.setDevice(RtlsDevice::TRACKER, 1);
}

// --- master beacon ----------------------------------------------------------------------------

std::string describeBeacon(TandryMasterBeacon const& b) {
    // The print mode is the one cached value compared for the beacon; its other commands are
    // judged by result, log, reads and flushes.
    return b.binaryMode() ? "binary" : "text";
}

using BeaconCall = std::function<bool(TandryMasterBeacon&)>;

// The setup answer is byte for byte kModeAck, which suits the one beacon setup in the table,
// printoutModeText.
std::function<Outcome(unsigned long)> beacon(std::size_t frame_length, Bytes answer,
                                             BeaconCall call,
                                             std::function<void(TandryMasterBeacon&)> setup = {}) {
    return [frame_length, answer = std::move(answer), call = std::move(call),
            setup = std::move(setup)](unsigned long limit) {
        return runOn<TandryMasterBeacon>(
            limit, frame_length, answer, Bytes{0x00, 0x01, 0x00, 0x15}, setup, call, describeBeacon,
            [](auto port) { return std::make_unique<TandryMasterBeacon>(port); });
    };
}

// These four replies differ in their second and last bytes. The table pairs kModeAck with the
// printout modes, kSpanAck with both span commands, kSwapAck with the swap, and kParameterAck with
// the RS485 and EMA settings.
Bytes const kModeAck{0x00, 0x01, 0x00, 0x15};
Bytes const kSpanAck{0x00, 0x02, 0x00, 0x2A};
Bytes const kSwapAck{0x00, 0x03, 0x00, 0x3F};
Bytes const kParameterAck{0x00, 0x05, 0x00, 0x41};

// --- remote control ---------------------------------------------------------------------------

using RemoteCall = std::function<bool(TandryRemoteControl&)>;

// The frame length is fixed at 3 for all remote commands and there is no setup. The describer
// gives the same text for every driver, so result, log, reads and flushes decide the comparison.
std::function<Outcome(unsigned long)> remote(Bytes answer, RemoteCall call) {
    return [answer = std::move(answer), call = std::move(call)](unsigned long limit) {
        return runOn<TandryRemoteControl>(
            limit, 3, answer, Bytes{}, {}, call, [](TandryRemoteControl const&) { return ""; },
            [](auto port) { return std::make_unique<TandryRemoteControl>(port); });
    };
}

// Packs the mode into the high four bits and the buzzer into bit 0: mode 1 with the buzzer on
// gives 1 << 4 | 1 = 0x11.
Bytes settingsReply(uint8_t mode, bool buzzer) {
    Bytes reply{0x40, static_cast<uint8_t>(mode << 4 | (buzzer ? 1 : 0))};
    // The checksum is computed before the append, so it covers just the two bytes already there
    // and the reply ends up three bytes long.
    reply.push_back(crc::crc8(reply.data(), reply.size()));
    return reply;
}

// --- the table --------------------------------------------------------------------------------

struct ShortWriteCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits or underscores.
    std::string name;
    // Bounds the loop of short lengths, while the device's answer depends on the length given to
    // the factory. The two must agree: a smaller value here would leave some short lengths
    // untried.
    std::size_t frame_length;
    std::function<Outcome(unsigned long)> run;  // one call with this many bytes taken per write
};

void PrintTo(ShortWriteCase const& c, std::ostream* os) {
    *os << c.name;
}

// Built during static initialization in order of definition, so the replies and kReport, which are
// copied into the entries, must stay above it.
std::vector<ShortWriteCase> const kCases = {
    // RTLS device: commands with an acknowledgement.
    {"RtlsSendRawCommand", 3,
     rtls(3,
          [](auto& d) {
              return d.sendRawCommand(RtlsDevice::led_enable_.data(),
                                      RtlsDevice::led_enable_.size());
          })},
    {"RtlsSend16bDataCommand", 4,
     rtls(4, [](auto& d) { return d.send16bDataCommand(RtlsDevice::CMD_SET_LABEL, 0x1234); })},
    {"RtlsSetDevice", 4, rtls(4, [](auto& d) { return d.setDevice(RtlsDevice::TRACKER, 5); })},
    {"RtlsSetLabel", 4, rtls(4, [](auto& d) { return d.setLabel(0x1234); })},
    {"RtlsSetNetworkId", 4, rtls(4, [](auto& d) { return d.setNetworkId(0xABC); })},
    {"RtlsSetUpdateTime", 4, rtls(4, [](auto& d) { return d.setUpdateTime(10); })},
    {"RtlsSetAnchorPosition", 14,
     rtls(14, [](auto& d) { return d.setAnchorPosition(1000, -2000, 1500); })},
    {"RtlsSetAnchorHeight", 6,
     rtls(6, [](auto& d) { return d.setAnchorHeightForAutoPositioning(900); })},
    {"RtlsEnableAnchorInitiator", 3, rtls(3, [](auto& d) { return d.enableAnchorInitiator(); })},
    {"RtlsDisableAnchorInitiator", 3,
     rtls(
         3, [](auto& d) { return d.disableAnchorInitiator(); },
         [](auto& d) { d.enableAnchorInitiator(); })},
    {"RtlsEnableAutoAnchorPositioning", 3,
     rtls(3, [](auto& d) { return d.enableAutoAnchorPositioning(); })},
    {"RtlsDisableAutoAnchorPositioning", 3,
     rtls(
         3, [](auto& d) { return d.disableAutoAnchorPositioning(); },
         [](auto& d) { d.enableAutoAnchorPositioning(); })},
    {"RtlsEnableLed", 3, rtls(3, [](auto& d) { return d.enableLED(); })},
    {"RtlsDisableLed", 3,
     rtls(
         3, [](auto& d) { return d.disableLED(); }, [](auto& d) { d.enableLED(); })},
    {"RtlsSetTrackerMessageLong", 3,
     rtls(
         3, [](auto& d) { return d.setTrackerMessageLong(); }, makeTracker)},
    {"RtlsSetTrackerMessageShort", 3,
     rtls(
         3, [](auto& d) { return d.setTrackerMessageShort(); },
         [](auto& d) {
             // Starts from long messages, so that a switch to short cached after a failed write
             // would show in the state.
             makeTracker(d);
             d.setTrackerMessageLong();
         })},
    {"RtlsEnableTrackerStream", 3, rtls(3, [](auto& d) { return d.enableTrackerStream(); })},
    {"RtlsRestartDevice", 3, rtls(3, [](auto& d) { return d.restartDevice(); })},
    // RTLS device: the report request and the stream switch-off, which read no acknowledgement.
    {"RtlsRequestConfig", 3,
     rtls(
         3, [](auto& d) { return d.requestConfig(); }, {}, Bytes(kReport.begin(), kReport.end()))},
    {"RtlsDisableTrackerStream", 3,
     rtls(
         3,
         [](auto& d) {
             // Success is read from the cached flag. Setup turned the stream on, so the flag is
             // false afterwards only if the call cleared it.
             d.disableTrackerStream();
             return !d.trackerStreamEnabled();
         },
         [](auto& d) { d.enableTrackerStream(); }, Bytes{})},
    // Master beacon.
    {"BeaconWriteCommand", 4,
     beacon(4, Bytes{},
            [](auto& b) {
                // sizeof gives the frame's length only because CMD_TEST is an array; for a pointer
                // it would give the pointer's size.
                return b.writeCommand(TandryMasterBeacon::CMD_TEST,
                                      sizeof TandryMasterBeacon::CMD_TEST);
            })},
    {"BeaconRetrieveDeviceData", 4,
     beacon(4, Bytes{0x01, 'M', 'B', '\n'},
            [](auto& b) { return !b.retrieveDeviceData().empty(); })},
    {"BeaconPrintoutModeText", 4,
     beacon(4, kModeAck, [](auto& b) { return b.printoutModeText(); })},
    {"BeaconPrintoutModeBin", 4,
     beacon(
         4, kModeAck, [](auto& b) { return b.printoutModeBin(); },
         [](auto& b) { b.printoutModeText(); })},
    {"BeaconSpanAutoCalibrate", 5,
     beacon(5, kSpanAck, [](auto& b) { return b.spanAutoCalibrate(); })},
    {"BeaconSetBeaconsSpan", 5,
     beacon(5, kSpanAck, [](auto& b) { return b.setBeaconsSpan(1500); })},
    {"BeaconSetRs485Parameters", 8,
     beacon(8, kParameterAck,
            [](auto& b) {
                return b.setRS485_Parameters(57600, TandryMasterBeacon::RS485_PARITY_ODD);
            })},
    {"BeaconSetRs485SlaveId", 5,
     beacon(5, kParameterAck, [](auto& b) { return b.setRS485_SlaveId(42); })},
    {"BeaconSwapBeacons", 4, beacon(4, kSwapAck, [](auto& b) { return b.swapBeacons(true); })},
    {"BeaconSetEmaWindow", 5, beacon(5, kParameterAck, [](auto& b) { return b.setEMAWindow(8); })},
    // Remote control.
    {"RemoteSetBuzzer", 3, remote(Bytes(6, 0x00), [](auto& r) { return r.setBuzzer(true); })},
    {"RemoteSetButtonMode", 3,
     remote(Bytes(6, 0x00), [](auto& r) { return r.setButtonMode(TandryRemoteControl::TOGGLE); })},
    {"RemoteWriteCommandCheckAck", 3,
     remote(Bytes(6, 0x00),
            [](auto& r) {
                uint8_t const frame[3] = {0x09, 0x00, 0xBD};
                return r.writeCommandCheckACK(frame, sizeof frame);
            })},
    {"RemoteRetrieveParameters", 3,
     remote(settingsReply(1, true),
            [](auto& r) {
                // Both start at values other than those in the reply, so a call that left them
                // untouched cannot pass for a success.
                auto mode = TandryRemoteControl::HOLD;
                bool buzzer = false;
                bool const ok = r.retrieveRemoteParameters(mode, buzzer);
                // The out-parameters are part of the result: written only on success.
                return ok && mode == TandryRemoteControl::TOGGLE && buzzer;
            })},
};

class ShortWrite : public ::testing::TestWithParam<ShortWriteCase> {};

TEST_P(ShortWrite, FailsExactlyLikeAWriteOfNothing) {
    auto const& c = GetParam();
    // Checked first, because a command that fails even with a whole frame would make all shorter
    // writes look alike and prove nothing.
    ASSERT_TRUE(c.run(kWholeFrame).result) << "the device answers a whole frame";
    // The reference for the loop below. Each run builds its own port and driver, so no state
    // carries over from one to the next.
    Outcome const nothing = c.run(0);
    EXPECT_FALSE(nothing.result);
    // Tries every proper prefix: a 4-byte frame is cut at 1, 2 and 3 bytes, the 14-byte anchor
    // position at 1 to 13.
    for (unsigned long taken = 1; taken < c.frame_length; ++taken) {
        EXPECT_EQ(c.run(taken), nothing) << taken << " of " << c.frame_length << " bytes taken";
    }
}

// Uses the case name as suffix instead of an index, so a failing command can be recognized and
// filtered by name.
INSTANTIATE_TEST_SUITE_P(Drivers, ShortWrite, ::testing::ValuesIn(kCases),
                         [](auto const& info) { return info.param.name; });

}  // namespace
}  // namespace velmora
