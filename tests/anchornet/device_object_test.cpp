/*
 * Checks an RtlsDevice that has been built but not yet used, and its destruction. Construction
 * must leave the port alone, so the cache holds fixed starting values until a report or command
 * changes them. The key list is compared in full because its order ties each numeric parameter to
 * its text in the report. Destruction is forced inside the test, while port and log are still
 * there to be examined.
 */
#include <gtest/gtest.h>

#include <tests/anchornet/RtlsDeviceFixture.h>

namespace velmora::tests {
namespace {

using spdlog::level::debug;

TEST_F(RtlsDeviceTest, ConstructionTouchesNoByteAndLogsOneDebugLine) {
    EXPECT_TRUE(port->written().empty());
    EXPECT_EQ(port->readCalls(), 0);
    EXPECT_EQ(port->inputFlushes(), 0);
    EXPECT_EQ(log.texts(debug), std::vector<std::string>{
                                    "RtlsDevice::RtlsDevice(std::shared_ptr<portlink::ISerial>)"});
    EXPECT_EQ(log.records().front().logger, "RtlsDevice");
}

TEST_F(RtlsDeviceTest, CacheStartsWithDefinedValues) {
    EXPECT_EQ(
        cacheOf(*device),
        std::make_tuple(RtlsDevice::ANCHOR, std::string(), std::string(), false, uint16_t{0},
                        uint16_t{0}, uint16_t{0}, uint16_t{0}, false, int32_t{0}, false,
                        RtlsDevice::TRACKER_MSG_SHORT, false, int32_t{0}, int32_t{0}, int32_t{0}));
}

TEST_F(RtlsDeviceTest, ParamKeysInEnumeratorOrder) {
    std::vector<std::string> keys;
    // Counting up from 0 proves that the parameters are consecutive and sorted, which the
    // comparison of the texts alone would not show.
    uint32_t expected_param = 0;
    for (auto const& [param, key] : device->paramKeys()) {
        EXPECT_EQ(param, expected_param++);
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "Device Type", "VELMORA UWB 3D RTLS Firmware Version", "Serial ID",
                        "Initiator Mode", "Device Priority", "Device Label", "Network ID",
                        "Network Update Time[ms]", "Auto Anchor Positioning (AAP)",
                        "Anchor Height for AAP [mm]", "Tracker Stream Mode", "Tracker Message Mode",
                        "LED Mode", "Device Position X [mm]", "Device Position Y [mm]",
                        "Device Position Z [mm]"}));
}

TEST_F(RtlsDeviceTest, DestroyingAnIdleDeviceLeavesThePortToItsOtherOwners) {
    device.reset();
    EXPECT_TRUE(log.contains(debug, "RtlsDevice::~RtlsDevice()"));
    // The remaining owner is the fixture itself, so the device has released its share of the port.
    EXPECT_EQ(port.use_count(), 1);
    EXPECT_TRUE(port->written().empty());
    EXPECT_EQ(port->inputFlushes(), 0);
}

}  // namespace
}  // namespace velmora::tests
