// Controller settings on a simulated controller: which getters need logical drives, the codes the
// operating parameters give, the drive write-cache policy by connector modes, the controller clock,
// and the boot volumes found by their ids.
#include <array>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ptelm.h"
#include "ptelm_properties.h"
#include "ptelm_utils.h"
#include "qvsim/fw_state.h"
#include "qvsim/gtest.h"
#include "telm_cda_writeback.h"
#include "telm_private.h"
#include "telmar_host_fixture.h"

namespace telmar_settings_host_test {

namespace {

using qvsim::FirmwareState;

// Fixture whose tests each build a FirmwareState, restart the simulated controller with it through
// Start, and read controller settings through cda(); tests that vary one field restart with the
// edited state rather than changing it live.
class SettingsHost : public telmar_host::ControllerHost {
protected:
    // Baseline with one configured logical drive: physical drives 0-3, and logical drive 0 over
    // all four with 1000 as its size argument. The gated getters need such a drive to answer.
    static FirmwareState WithLogicalDrive() {
        FirmwareState state;
        // The physical drives go in first, so the configured drive's member list names drives the
        // state already holds.
        for (std::uint16_t d = 0; d < 4; ++d) {
            state.add_drive(d);
        }
        state.add_configured_drive(0, {0, 1, 2, 3}, 1000).fault_tolerance = 5;
        return state;
    }

    // Stopping first lets one test call Start several times with edited states. Its ASSERTs only
    // leave this helper, so callers wrap each call in ASSERT_NO_FATAL_FAILURE.
    void Start(FirmwareState state) {
        StopController();
        ASSERT_NO_FATAL_FAILURE(StartController(std::move(state)));
        ASSERT_EQ(Initialize(), kInitializeSucceeded);
    }
};

// Each getter is read once on a controller without logical drives and once with one. Gated getters
// give their sentinel in the first read and something else in the second; the others give the same
// value both times.
TEST_F(SettingsHost, GatedGettersNeedLogicalDrivesOthersStillAnswer) {
    struct Getter {
        const char* name;
        std::function<VK_QWORD(PCDA)> get;
        VK_QWORD without_logical_drives; // nothing: the same answer as with them
        bool gated;
    };
    const Getter getters[] = {
        {"expand priority", VK_GetControllerExpandPriority, 0xFF, true},
        {"rebuild priority", VK_GetControllerRebuildPriority, 0xFF, true},
        {"rebuild rate", VK_GetControllerRebuildRatePercent, 0xFF, true},
        {"transformation rate", VK_GetControllerTransformationRatePercent, 0xFF, true},
        {"SAM", VK_GetControllerSAM, 0xFF, true},
        {"DPO", VK_GetControllerDPO, 0xFF, true},
        {"elevator sort", VK_GetControllerElevatorSort, 0xFF, true},
        {"queue depth", VK_GetControllerQueueDepth, 0xFF, true},
        {"FLS", VK_GetControllerFLS, 0xFF, true},
        {"WCBT", VK_GetControllerWCBT, 0, true},
        {"SSA priority", VK_GetControllerSSAPriority, 0xFFFF, true},
        {"MNP delay", VK_GetControllerMNPDelay, 0xFFFF, true},
        {"inconsistency event notification", VK_GetControllerInconsistencyEventNotification, 0, false},
        {"sanitize lock", VK_GetControllerSanitizeLock, 0, false},
        {"PCIe ordering", VK_GetControllerPCIeOrdering, 0, false},
        {"event log policy", VK_GetControllerPersistentEventLogPolicy, 0, false},
        {"wait for cache room", VK_GetControllerWaitForCacheRoom, 0, false},
    };
    // An empty FirmwareState has no logical drive, so this run gives the answers without one.
    ASSERT_NO_FATAL_FAILURE(Start(FirmwareState{}));
    // Values are stored in table order, so index i below pairs each getter with its earlier
    // answer.
    std::vector<VK_QWORD> without;
    for (const Getter& g : getters) {
        without.push_back(g.get(cda()));
    }
    ASSERT_NO_FATAL_FAILURE(Start(WithLogicalDrive()));
    for (size_t i = 0; i < std::size(getters); ++i) {
        SCOPED_TRACE(getters[i].name);
        const VK_QWORD with = getters[i].get(cda());
        if (getters[i].gated) {
            // For example, WCBT must read 0 without logical drives and a nonzero value with one.
            EXPECT_EQ(without[i], getters[i].without_logical_drives);
            EXPECT_NE(with, getters[i].without_logical_drives);
        } else {
            EXPECT_EQ(without[i], with);
        }
    }
}

TEST_F(SettingsHost, OperatingParametersAsSettingCodes) {
    FirmwareState state = WithLogicalDrive();
    state.parameters.rebuild_priority = 64;
    state.parameters.expand_priority = 118;
    state.parameters.queue_depth = 64;
    state.parameters.sanitize_policy = 0x21;
    state.parameters.pcie_ordering = {1, 0};
    state.parameters.pcie_max_read_request = 3;
    state.parameters.pcie_mrrs_override = 0;
    state.parameters.wcbt = 0;
    // Without this page the expectations below are not shown to hold; its byte is taken as given.
    state.set_page("io", {0x43}); // read request sizes
    ASSERT_NO_FATAL_FAILURE(Start(state));
    EXPECT_EQ(VK_GetControllerRebuildPriority(cda()), kControllerRebuildPriorityLow); // rapid rebuild
    EXPECT_EQ(VK_GetControllerExpandPriority(cda()), kControllerExpandPriorityHigh);
    EXPECT_EQ(VK_GetControllerTransformationRatePercent(cda()), 100);
    EXPECT_EQ(VK_GetControllerQueueDepth(cda()), kControllerQueueDepthAutomatic);
    EXPECT_EQ(VK_GetControllerSanitizeLock(cda()), 0x21);
    EXPECT_EQ(VK_GetControllerPCIeOrdering(cda()), 0x23);
    EXPECT_EQ(VK_GetControllerPendingMaxReadRequestSize(cda()), 512u);
    EXPECT_EQ(VK_GetControllerWCBT(cda()), 65u);

    // Without rapid rebuild 64 is medium; 59 is a rate of 50; 117 a transformation rate of 99.
    state.set_page("background", {0x47, 0x00, 0x00, 0x02});
    state.parameters.rebuild_priority = 59;
    state.parameters.expand_priority = 117;
    state.parameters.sanitize_policy = 0x05;
    // The same `state` is restarted, so the queue depth, PCIe, WCBT and io-page settings from the
    // first run still apply; only the background page and the three parameters below change.
    ASSERT_NO_FATAL_FAILURE(Start(state));
    EXPECT_EQ(VK_GetControllerRebuildPriority(cda()), kControllerRebuildPriorityMedium);
    EXPECT_EQ(VK_GetControllerRebuildRatePercent(cda()), 50);
    EXPECT_EQ(VK_GetControllerTransformationRatePercent(cda()), 99);
    // The sanitize getter does not always return the raw policy: 0x21 read back unchanged above,
    // while 0x05 reads 0x03.
    EXPECT_EQ(VK_GetControllerSanitizeLock(cda()), 0x03);
}

TEST_F(SettingsHost, DriveWriteCachePolicyNeedsTheConnectorModesOfItsUsage) {
    struct Case {
        const char* name;
        std::uint8_t mode_support; // 0: every mode
        VK_BYTE configured, unconfigured, hba;
    };
    const Case cases[] = {
        {"every mode", 0, 1, 2, 1},
        {"RAID only", 0x01, 1, 0xFF, 0xFF},
        {"HBA only", 0x02, 0xFF, 0xFF, 1},
    };
    // Each case starts from a fresh baseline state, so settings from one case never carry into the
    // next.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FirmwareState state = WithLogicalDrive();
        state.identify.extra_flags |= 0x1000;                 // modes per connector
        state.parameters.drive_write_cache_policy.fill(0x19); // configured 1, unconfigured 2, HBA 1
        // Every connector gets the same mode support, so the result depends only on the case.
        for (auto& c : state.subsystem.connectors) {
            c.mode_support = k.mode_support;
        }
        ASSERT_NO_FATAL_FAILURE(Start(state));
        // The third argument picks the usage. 0, 1 and 2 are checked against the case's
        // configured, unconfigured and HBA fields in that order.
        EXPECT_EQ(VK_GetControllerDriveWriteCachePolicy(cda(), kDriveWriteCacheDriveTypeSASHDD, 0),
                  k.configured);
        EXPECT_EQ(VK_GetControllerDriveWriteCachePolicy(cda(), kDriveWriteCacheDriveTypeSATASSD, 1),
                  k.unconfigured);
        EXPECT_EQ(VK_GetControllerDriveWriteCachePolicy(cda(), kDriveWriteCacheDriveTypeSASSSD, 2), k.hba);
        // A usage of 3 and a drive type of 6 both read 0xFF, the same value the cases use for a
        // policy that is not reported.
        EXPECT_EQ(VK_GetControllerDriveWriteCachePolicy(cda(), 0, 3), 0xFF);
        EXPECT_EQ(VK_GetControllerDriveWriteCachePolicy(cda(), 6, 0), 0xFF);
        // The overall cache setting reads enabled only in the cases where the configured usage
        // reads 1.
        EXPECT_EQ(VK_GetControllerDriveWriteCache(cda()),
                  k.configured == 1 ? kControllerDriveWriteCacheEnabled : kControllerDriveWriteCacheInvalid);
    }
    // One drive type disabled: the overall value is neither.
    FirmwareState state = WithLogicalDrive();
    state.parameters.drive_write_cache_policy = {0x02, 0x02, 0x02, 0x02, 0x01, 0x01};
    ASSERT_NO_FATAL_FAILURE(Start(state));
    // The expectation depends on what NVMe reads here, so the check holds whether or not that
    // drive type is reported on this controller.
    const VK_BYTE nvme = VK_GetControllerDriveWriteCachePolicy(cda(), kDriveWriteCacheDriveTypeNVMESSD, 0);
    EXPECT_EQ(VK_GetControllerDriveWriteCache(cda()),
              nvme == 0xFF ? kControllerDriveWriteCacheDisabled : kControllerDriveWriteCacheInvalid);
    // Unchanged (3) is reported only where the controller offers it.
    state.parameters.drive_write_cache_policy.fill(0x03);
    state.set_page("drive", {0x08, 0x48, 0x01});
    ASSERT_NO_FATAL_FAILURE(Start(state));
    // With every policy 0x03 and this drive page, usage 0 of drive type 0 reads 0xFF.
    EXPECT_EQ(VK_GetControllerDriveWriteCachePolicy(cda(), 0, 0), 0xFF);
}

TEST_F(SettingsHost, ControllerClockIsLocalTime) {
    FirmwareState state;
    // tm_year counts from 1900 and tm_mon from 0, so the struct tm below is year 2023, month 0
    // (January), the 17th at 10:30: the same moment as these clock fields.
    state.parameters.rtc = {20, 23, 1, 17, 10, 30, 0};
    ASSERT_NO_FATAL_FAILURE(Start(state));
    struct tm t = {};
    t.tm_year = 123;
    t.tm_mon = 0;
    t.tm_mday = 17;
    t.tm_hour = 10;
    t.tm_min = 30;
    // A tm_isdst of -1 lets mktime decide daylight saving itself, so the expected value is local
    // time, as the getter should report.
    t.tm_isdst = -1;
    EXPECT_EQ(VK_GetControllerTime(cda()), static_cast<VK_INT64>(std::mktime(&t)));
    // A total_length of 255 makes the clock unreadable; the getter then answers -1 rather than a
    // time.
    state.parameters.total_length = 255;
    ASSERT_NO_FATAL_FAILURE(Start(state));
    EXPECT_EQ(VK_GetControllerTime(cda()), -1);
}

TEST_F(SettingsHost, BootVolumesAreFoundByTheirIds) {
    // Both ids share their first four bytes, so a match must compare more than that prefix.
    const std::array<std::uint8_t, 16> ld_id{0x60, 0x0D, 0x1A, 0x00, 0x11, 0x22, 0x33, 0x44,
                                             0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5, 0x06, 0x17};
    const std::array<std::uint8_t, 16> remote_id{0x60, 0x0D, 0x1A, 0x00, 0x55, 0x66, 0x77, 0x88,
                                                 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F, 0x60, 0x71};
    FirmwareState state = WithLogicalDrive();
    state.identify.yet_more_flags |= 0x10000000; // boot volumes
    // A second configured drive, logical drive 1, on drives 0-3. Its page-83 id is set to ld_id,
    // which the primary boot id names below.
    state.add_configured_drive(1, {0, 1, 2, 3}, 1000, 1000).fault_tolerance = 5;
    state.logical_drives.back().page83_id = ld_id;
    state.add_logical_drive(0);
    state.add_logical_drive(1);
    // Remote volume 7's id matches remote_id only in its leading bytes, so it must not be taken
    // for the secondary boot volume.
    state.add_logical_drive(7, true).unique_id = {0x60, 0x0D, 0x1A, 0x00, 0x01};
    state.add_logical_drive(8, true).unique_id = remote_id;
    state.parameters.primary_boot_lun = ld_id;
    state.parameters.secondary_boot_lun = remote_id;
    ASSERT_NO_FATAL_FAILURE(Start(state));
    // The primary id is ld_id, so the primary logical boot volume resolves to logical drive 1.
    EXPECT_EQ(VK_GetControllerBootVolumeNumber(cda(), kBootableVolumePrecedencePrimary,
                                               kBootableVolumeDriveTypeLogical),
              1);
    EXPECT_EQ(VK_GetControllerBootVolumeNumber(cda(), kBootableVolumePrecedenceSecondary,
                                               kBootableVolumeDriveTypeRemote),
              1);
    // remote_id names no logical drive, so asking for the secondary boot volume as a logical drive
    // finds none: 0xFFFF.
    EXPECT_EQ(VK_GetControllerBootVolumeNumber(cda(), kBootableVolumePrecedenceSecondary,
                                               kBootableVolumeDriveTypeLogical),
              0xFFFF);
    EXPECT_EQ(VK_GetControllerBootVolumeNumber(cda(), kBootableVolumePrecedencePrimary,
                                               kBootableVolumeDriveTypePhysical),
              0xFFFF);
    // Drive type 3 is answered 0xFFFF, the same as a type that matches nothing.
    EXPECT_EQ(VK_GetControllerBootVolumeNumber(cda(), kBootableVolumePrecedencePrimary, 3), 0xFFFF);
    EXPECT_EQ(VK_GetLogicalDriveBootPriority(cda(), 1), kBootableVolumePrecedencePrimary);
    EXPECT_EQ(VK_GetLogicalDriveBootPriority(cda(), 0), kBootableVolumePrecedenceNone);
    EXPECT_EQ(VK_GetPhysicalDriveBootPriority(cda(), 0), kBootableVolumePrecedenceNone); // not bootable

    // Once both boot ids name logical drive 1, its priority reads All instead of Primary.
    state.parameters.secondary_boot_lun = ld_id;
    ASSERT_NO_FATAL_FAILURE(Start(state));
    EXPECT_EQ(VK_GetLogicalDriveBootPriority(cda(), 1), kBootableVolumePrecedenceAll);

    // No boot volume named: an empty id matches no volume, not even one whose id cannot be read.
    state.parameters.primary_boot_lun = {};
    // The boot-volume flag is cleared as well, so this run has neither a named volume nor the
    // feature.
    state.identify.yet_more_flags &= ~0x10000000u;
    ASSERT_NO_FATAL_FAILURE(Start(state));
    EXPECT_EQ(VK_GetControllerBootVolumeNumber(cda(), kBootableVolumePrecedencePrimary,
                                               kBootableVolumeDriveTypeLogical),
              0xFFFF);
    // Lookups by id treat both an empty string and a null pointer as matching nothing.
    EXPECT_EQ(_VK_GetLogicalDriveNumberFromID(cda(), ""), 0xFFFF);
    EXPECT_EQ(_VK_GetRemoteVolumeNumberFromID(cda(), nullptr), 0xFFFF);
}

TEST_F(SettingsHost, ReadCachePercentIsKeptOnlyWhenValid) {
    struct Case {
        const char* name;
        std::uint16_t total, read, write, nbb;
        std::uint8_t shift, flags;
        VK_BYTE expected;
    };
    const Case cases[] = {
        {"37.5 percent", 1024, 384, 640, 0, 0, 0x02, 40},
        {"25 percent", 1024, 256, 768, 0, 0, 0x02, 25},
        // NBWC disabled with a maximum write share of 72: 10 is lifted to 30.
        {"NBWC minimum", 1000, 100, 900, 280, 0, 0x00, 30},
        {"sizes that do not add up", 1024, 384, 600, 0, 0, 0x02, 0xFF},
        {"shift of 40", 1024, 384, 640, 0, 40, 0x02, 0xFF},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FirmwareState state = WithLogicalDrive();
        state.cache.total_memory = k.total;
        state.cache.read_cache_size = k.read;
        state.cache.write_cache_size = k.write;
        state.cache.non_battery_backed = k.nbb;
        state.cache.memory_shift = k.shift;
        state.cache.configuration_flags = k.flags;
        ASSERT_NO_FATAL_FAILURE(Start(state));
        EXPECT_EQ(VK_GetControllerReadCachePercent(cda()), k.expected);
        // The flag records whether the first read kept its answer in the CDA; the second read must
        // return that same answer.
        const bool kept = (_VK_CDA(cda())->flags[kCDAFlagsReadCachePercent] & kCDAValidReadCachePercent) != 0;
        EXPECT_EQ(kept, k.expected != 0xFF);
        EXPECT_EQ(VK_GetControllerReadCachePercent(cda()), k.expected);
    }
}

TEST_F(SettingsHost, PreviousReadPercentNeedsANonZeroTotal) {
    FirmwareState state = WithLogicalDrive();
    // The page together with the cache flag bit makes the previous percent come from the
    // overridden sizes: 256 of 1024 reads 25.
    state.set_page("cache_ratio", {0x01});
    state.cache.cache_flags = 0x80000000;
    state.cache.overridden_read = 256;
    state.cache.overridden_write = 768;
    state.cache.total_memory = 1024;
    ASSERT_NO_FATAL_FAILURE(Start(state));
    EXPECT_EQ(VK_GetControllerPreviousReadCachePercent(cda()), 25);
    // Both overridden sizes 0 "add up" to a total of 0.
    state.cache.overridden_read = 0;
    state.cache.overridden_write = 0;
    state.cache.total_memory = 0;
    state.cache.read_cache_size = 0;
    state.cache.write_cache_size = 0;
    ASSERT_NO_FATAL_FAILURE(Start(state));
    // With a total of 0 the previous percent reads 0xFF, even though 0 + 0 adds up.
    EXPECT_EQ(VK_GetControllerPreviousReadCachePercent(cda()), 0xFF);
    // Without the marker the current percent answers: 400 of 1000, not the overridden sizes' share.
    state = WithLogicalDrive();
    state.set_page("cache_ratio", {0x01});
    state.cache.total_memory = 1000;
    state.cache.read_cache_size = 400;
    state.cache.write_cache_size = 600;
    state.cache.overridden_read = 700;
    state.cache.overridden_write = 300;
    ASSERT_NO_FATAL_FAILURE(Start(state));
    EXPECT_EQ(VK_GetControllerPreviousReadCachePercent(cda()), 40);
    EXPECT_EQ(VK_GetControllerReadCachePercent(cda()), 40);
}

TEST_F(SettingsHost, SurfaceScanAndMNPDelays) {
    struct Case {
        std::uint16_t delay, mnp;
        VK_BYTE rate;
        VK_WORD mnp_read;
    };
    // The SSA priority reads back the raw delay in every case. An MNP delay of 1440 reads back as
    // is, while 1441 reads 0xFFFF. With a delay of 150 the SSA rate reads 50, and in the other two
    // cases it reads 1.
    for (const Case& k : {Case{0xFFFF, 1441, 1, 0xFFFF}, Case{301, 1440, 1, 1440}, Case{150, 0, 50, 0}}) {
        SCOPED_TRACE(k.delay);
        FirmwareState state = WithLogicalDrive();
        state.surface.delay = k.delay;
        state.mnp_delay = k.mnp;
        ASSERT_NO_FATAL_FAILURE(Start(state));
        EXPECT_EQ(VK_GetControllerSSAPriority(cda()), k.delay);
        EXPECT_EQ(VK_GetControllerSSARatePercent(cda()), k.rate);
        EXPECT_EQ(VK_GetControllerMNPDelay(cda()), k.mnp_read);
    }
}

// A controller of the SIS type without feature pages: its out-of-band support is taken from the
// type, so the I2C address is read from the controller.
TEST_F(SettingsHost, I2CAddressOnASisControllerWithoutPages) {
    FirmwareState state;
    // Clearing the feature pages and the flag makes out-of-band support depend on the controller
    // type, as the comment above the test states.
    state.feature_pages.clear();
    state.identify.even_more_flags &= ~0x80000000u;
    state.i2c_slave_address = 0x70;
    // The controller comes from a scenario with one controller of the SIS type, so the test uses
    // StartHost and fills the fixture's list, controller and CDA buffer itself instead of calling
    // Start.
    qvsim::Scenario s;
    auto& sis = s.add_sis("xovraid", "0000:86:00.0", 4);
    sis.sis.supported_options = 0x10000;
    // fw_ and sis.firmware hold the same FwController, so the host reads the state built above.
    fw_ = std::make_shared<qvsim::FwController>(std::move(state));
    sis.firmware = fw_;
    ASSERT_NO_FATAL_FAILURE(StartHost(s));
    list_ = PN_CreateControllerDescriptorList();
    DeviceDescriptorListIterator it = PN_CreateDeviceListIterator(list_);
    ASSERT_FALSE(PN_IsDeviceListIteratorEnd(it));
    controller_ = PN_GetDeviceListItemAt(it);
    PN_DestroyDeviceListIterator(it);
    memory_ = std::make_unique<VK_BYTE[]>(VK_GetCDASize());
    ASSERT_EQ(Initialize(), kInitializeSucceeded);
    // One out-of-band interface is reported, and the I2C address matches the 0x70 set in the
    // state.
    EXPECT_EQ(VK_GetControllerOOBInterfaces(cda()), 1);
    EXPECT_EQ(VK_GetControllerI2CAddress(cda()), 0x70);
}

} // namespace

} // namespace telmar_settings_host_test
