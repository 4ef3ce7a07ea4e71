// Connector, mode, power, capability, manufacturing and sensor getters against a simulated
// controller: what they answer and which reads reach the controller, from its request log.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ppavl_discovery.h"
#include "ppavl_platform.h"
#include "ptelm.h"
#include "qvsim/fw_state.h"
#include "qvsim/gtest.h"
#include "telm_private.h"
#include "telmar_host_fixture.h"
#include "../unit/telmar_log_capture.h"

namespace telmar_modes_host_test {

namespace {

using qvsim::BmicCdb;
using qvsim::FirmwareState;

// Fixture whose helpers inspect the simulated controller's request log, so each test can assert
// which reads its getter calls caused.
class ModesHost : public telmar_host::ControllerHost {
protected:
    // Helper for tests that begin with an initialised controller. The ASSERT_NO_FATAL_FAILURE
    // wrapper makes a fatal failure inside StartController stop the calling test too, not only
    // this helper. Clearing the request log afterwards leaves only the reads made by the test's
    // own getter calls.
    void StartInitialised(FirmwareState state) {
        ASSERT_NO_FATAL_FAILURE(StartController(std::move(state)));
        ASSERT_EQ(Initialize(), kInitializeSucceeded);
        host().clear_requests();
    }

    // Rebuilt from the log on each call. Entries that do not parse as BMIC, and BMIC writes, are
    // dropped, so counts cover controller reads only.
    std::vector<BmicCdb> Reads() {
        std::vector<BmicCdb> out;
        for (const auto& cdb : SentCdbs()) {
            if (auto b = BmicCdb::parse(cdb); b && !b->write) {
                out.push_back(*b);
            }
        }
        return out;
    }
    // Reads of this opcode (and CDB byte 5 function, when given).
    size_t Count(VK_BYTE opcode, int function = -1) {
        size_t n = 0;
        for (const BmicCdb& b : Reads()) {
            // Only the low byte of detail is compared with the function; -1 matches any value. For
            // example, Count(0xEE, 3) counts 0xEE reads whose detail ends in 0x03.
            n +=
                (b.opcode == opcode && (function < 0 || (b.detail & 0xFF) == static_cast<unsigned>(function)))
                    ? 1
                    : 0;
        }
        return n;
    }
    // Transfer lengths of every read of the opcode, kept in the order they were sent, so a test
    // can check a first read followed by a resized second one.
    std::vector<unsigned> Lengths(VK_BYTE opcode) {
        std::vector<unsigned> out;
        for (const BmicCdb& b : Reads()) {
            if (b.opcode == opcode) {
                out.push_back(b.length);
            }
        }
        return out;
    }
    // Fixture member, so the capture spans the whole test and TelmarLogCapture::Count can find
    // messages logged during it.
    TelmarLogCapture log_;
};

// The encryption getter is expected to return the feature bytes with the first byte lowest: {0x81,
// 0x02} becomes 0x0281.
FirmwareState WithEncryption() {
    FirmwareState st;
    st.set_page("encryption", {0x41}); // encryption with per-feature bytes
    st.encryption.features = {0x81, 0x02};
    return st;
}

TEST_F(ModesHost, ControllerBuffersAreReadOnceAndSensorsOnEveryCall) {
    ASSERT_NO_FATAL_FAILURE(StartInitialised(WithEncryption()));
    // Each getter is called twice. The counts below then tell cached controller buffers (read
    // once) apart from data fetched again on every call.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        CONTROLLER_CONNECTOR_INFO info;
        ASSERT_TRUE(VK_GetControllerConnectorInfo(cda(), 2, &info));
        EXPECT_EQ(info.is_external_connector, kTrue);
        EXPECT_STREQ(info.connector_name, "Port 1E");
        EXPECT_EQ(info.phy_map, 0xF00u);
        EXPECT_EQ(VK_GetControllerConnectorCounts(cda()), 0x0102);
        EXPECT_EQ(VK_GetControllerModeInfo(cda()), 0x0012);
        CONNECTOR_DISCOVERY_CONFIGURATION config{};
        EXPECT_EQ(VK_GetConnectorActiveDiscoveryConfiguration(cda(), 1, &config), 0);
        EXPECT_EQ(VK_GetConnectorPendingDiscoveryConfiguration(cda(), 1, &config), 0);
        EXPECT_EQ(VK_GetConnectorDefaultDiscoveryConfiguration(cda(), 1, &config), 0);
        EXPECT_EQ(VK_GetConnectorDiscoveryProtocolSupport(cda(), 1), 0xC7);
        EXPECT_EQ(VK_GetConnectorDirectAttachTargetCountSupport(cda(), 1), 0x07);
        EXPECT_EQ(VK_GetPowerModeInformation(cda()), 0xF80F);
        EXPECT_EQ(VK_ControllerSupportsTransformations(cda()), 0x4000002Fu);
        EXPECT_EQ(VK_GetControllerTransformationMemorySize(cda()), 65536ull * 1024);
        EXPECT_EQ(VK_ControllerEncryptionKeyCacheSupport(cda()), 0x003C0001000A0001ull);
        EXPECT_EQ(VK_GetControllerEncryptionEnabledFeatures(cda()), 0x0281u);
        VK_CONTROLLER_MANUFACTURING_DATA record;
        ASSERT_TRUE(VK_GetControllerManufacturingData(cda(), &record));
        EXPECT_STREQ(record.serial_number, "QVS0A1B2C3D4");
        EXPECT_STREQ(record.part_number, "QV-4100-A1");
        EXPECT_EQ(record.revision, 2);
        EXPECT_EQ(VK_GetControllerTemperatureSensorCount(cda()), 3u);
        EXPECT_EQ(VK_GetControllerBackupPowerSourceCounts(cda()), 0x01000101u);
        EXPECT_EQ(VK_GetControllerTotalCacheSize(cda()), 3856);
    }
    // Each opcode/function pair must have been read exactly once over both passes, so a second
    // call does not re-read these buffers.
    for (auto [opcode, function] : {std::pair<VK_BYTE, int>{0x66, -1},
                                    {0x59, -1},
                                    {0xEE, 1},
                                    {0xEE, 3},
                                    {0x1E, 1},
                                    {0x1E, 13},
                                    {0x82, -1},
                                    {0x83, 0},
                                    {0x83, 1},
                                    {0x83, 3},
                                    {0x61, -1}}) {
        EXPECT_EQ(Count(opcode, function), 1u) << std::hex << int(opcode) << " fn " << function;
    }
    // The sensor count and the total cache size are read in both passes, giving two 0x78 reads.
    EXPECT_EQ(Count(0x78), 2u) << "sensors are read on every call";
}

// The page lists no default sub-command, so the getter has to derive the default itself and must
// not send function 3.
TEST_F(ModesHost, DefaultPowerModeIsAskedOnlyWhenThePageOffersIt) {
    FirmwareState st;
    st.set_page("power_management", {0x06, 0x01, 0x07}); // min and balanced; no default sub-command
    st.power.default_mode = 0x04;
    ASSERT_NO_FATAL_FAILURE(StartInitialised(st));
    EXPECT_EQ(VK_GetPowerModeInformation(cda()) & kDefaultPowerModeMask, kPowerModeDefaultBalanced);
    // A second call shows the function 1 reply is cached, so it is still read only once.
    VK_GetPowerModeInformation(cda());
    EXPECT_EQ(Count(0xEE, 1), 1u);
    EXPECT_EQ(Count(0xEE, 3), 0u);

    // Changing the page alone has no effect until re-initialisation reads it again. The log is
    // cleared after that so the counts cover only the next getter.
    fw_->fw_state().set_page("power_management", {0x06, 0x01, 0x0F});
    ASSERT_EQ(VK_ReInitializeCDA(cda()), kInitializeSucceeded);
    host().clear_requests();
    // The reply says maximum, which is not supported: the best supported mode instead.
    EXPECT_EQ(VK_GetPowerModeInformation(cda()) & kDefaultPowerModeMask, kPowerModeDefaultBalanced);
    EXPECT_EQ(Count(0xEE, 3), 1u);
}

// With 33 sensors the reply does not fit the first read, so the getter reads again with a larger
// buffer.
TEST_F(ModesHost, ManySensorsAreReadTwiceAtTheirFullSize) {
    FirmwareState st;
    st.sensors.clear();
    for (int i = 0; i < 33; ++i) {
        qvsim::FwSensor s;
        s.index = static_cast<std::uint8_t>(i);
        s.location = static_cast<std::uint8_t>(i % 7);
        s.reading = 20 + static_cast<std::uint32_t>(i);
        st.sensors.push_back(s);
    }
    ASSERT_NO_FATAL_FAILURE(StartInitialised(st));
    VK_DWORD count = 0;
    PCONTROLLER_TEMPERATURE_SENSOR_INFO sensors = VK_GetControllerTemperatureSensorsInfo(cda(), &count);
    ASSERT_NE(sensors, nullptr);
    EXPECT_EQ(count, 33u);
    // The last sensor has index 32 and reading 20 + 32 = 52.
    EXPECT_EQ(sensors[32].sensor_index, 32);
    EXPECT_EQ(sensors[32].current_reading, 52u);
    EXPECT_EQ(sensors[32].critical_threshold, 105u);
    VK_DestroyControllerTemperatureSensorsInfo(sensors);
    // The second read is sized for all 33 records: 12 + 47 * 33 = 1563 bytes.
    EXPECT_EQ(Lengths(0x78), (std::vector<unsigned>{1516, 12 + 47 * 33}));
    // The last read carries 1 in lun_high.
    EXPECT_EQ(Reads().back().lun_high, 1) << "temperature sensors only";
}

TEST_F(ModesHost, SensorGettersAndSensorsWithoutAValidRecord) {
    FirmwareState st;
    ASSERT_NO_FATAL_FAILURE(StartInitialised(st));
    // Uses the simulator's default sensor table, which has three sensors.
    EXPECT_EQ(VK_GetControllerTemperatureSensorLocation(cda(), 1), 1u);
    EXPECT_EQ(VK_GetControllerTemperatureSensorReading(cda(), 1), 61u);
    EXPECT_EQ(VK_GetControllerTemperatureSensorMaxReading(cda(), 1), 70u);
    EXPECT_EQ(VK_GetControllerTemperatureSensorInfo(cda(), 2, kGetControllerTemperatureSensorLocation), 6u);
    // Selector 3 is not a recognised field, so the call returns 0.
    EXPECT_EQ(VK_GetControllerTemperatureSensorInfo(cda(), 2, 3), 0u);
    for (auto getter : {VK_GetControllerTemperatureSensorLocation, VK_GetControllerTemperatureSensorReading,
                        VK_GetControllerTemperatureSensorMaxReading}) {
        // Each of the three getters returns 0 for an out-of-range index. Index 3 is the first one
        // past the end.
        EXPECT_EQ(getter(cda(), 3), 0u) << "index = number of sensors";
    }
    VK_DWORD count = 0;
    // A null count pointer makes the list getter return null.
    EXPECT_EQ(VK_GetControllerTemperatureSensorsInfo(cda(), nullptr), nullptr);

    // With every record marked 0xFF, no sensor is valid. The call then returns null, sets count to
    // 0 and logs once.
    for (auto& s : fw_->fw_state().sensors) {
        s.index = 0xFF;
    }
    EXPECT_EQ(VK_GetControllerTemperatureSensorsInfo(cda(), &count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(TelmarLogCapture::Count("No valid controller temp sensors found"), 1u);

    // Injects an error for opcode 0x78, so the next sensor read fails. That failure must give null
    // and the failure log line, and the sensor count must then also be 0.
    fw_->fw_state().faults.push_back([] {
        qvsim::FwFault f;
        f.bmic = 0x78;
        f.count = 0;
        f.err = 5;
        return f;
    }());
    EXPECT_EQ(VK_GetControllerTemperatureSensorsInfo(cda(), &count), nullptr);
    EXPECT_EQ(TelmarLogCapture::Count("Failed to get controller sensor info"), 1u);
    EXPECT_EQ(VK_GetControllerTemperatureSensorCount(cda()), 0u);
}

TEST_F(ModesHost, OEMManufacturingDataComesRawWithItsOEMId) {
    FirmwareState st;
    // Page byte 0x02 selects the OEM layout. The standard getter then returns false and the data
    // is only available raw.
    st.set_page("manufacturing_data", {0x02});
    st.manufacturing.oem_id = 2;
    st.manufacturing.raw.assign(256, 0);
    // Filling with descending bytes 255..0 lets the memcmp detect any shift or reversal of the
    // 256-byte copy.
    for (size_t i = 0; i < 256; ++i) {
        st.manufacturing.raw[i] = static_cast<std::uint8_t>(255 - i);
    }
    ASSERT_NO_FATAL_FAILURE(StartInitialised(st));
    VK_CONTROLLER_MANUFACTURING_DATA record;
    EXPECT_FALSE(VK_GetControllerManufacturingData(cda(), &record));
    VK_BYTE type = 0, revision = 0;
    auto* raw = static_cast<VK_BYTE*>(VK_GetControllerOEMManufacturingData(cda(), &type, &revision));
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(revision, 255);
    EXPECT_EQ(0, std::memcmp(raw, st.manufacturing.raw.data(), 256));
    // The raw buffer belongs to the caller and is released with VK_free.
    VK_free(raw);
    ASSERT_EQ(Count(0x82), 1u);
    // The OEM id set in the state (2) must appear as lun_high in the 0x82 read.
    EXPECT_EQ(Reads().back().lun_high, 2) << "OEM id in CDB byte 9";
}

} // namespace

} // namespace telmar_modes_host_test
