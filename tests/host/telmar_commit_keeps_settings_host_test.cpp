// A commit changes only what was staged: controller settings whose raw values the library decodes to
// fewer staged values (expand priority 32 reads as medium, 410 MiB of read cache as 10 percent, a
// latency setting of 9 as the default) go through a commit that creates a logical drive as the
// controller held them, and a controller without logical drives keeps its flag bits through its first
// configuration. Staged from public calls only, committed, and read back from the controller.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ptelm.h"
#include "ptelm_configuration.h"
#include "ptelm_encryption.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "ptelm_status.h"
#include "qvsim/fw_state.h"
#include "qvsim/gtest.h"
#include "telmar_encryption_host.h"
#include "telmar_host_fixture.h"

namespace telmar_commit_keeps_settings_host_test {

namespace {

using qvsim::FirmwareState;

// Drives 0-3 of 512-byte blocks. With `configured`, logical drive 0 (RAID 1) on drives 0 and 1.
// Every setting holds a raw value distinct from the one a commit would encode for what it decodes to.
FirmwareState Controller(bool configured) {
    FirmwareState st;
    for (VK_WORD pd = 0; pd < 4; ++pd) {
        auto& d = st.add_drive(pd, 2);
        d.total_blocks = (1ull << 24) + 32768 + 4096u * pd;
        d.reserved_blocks = 32768;
        d.block_size = 512;
    }
    st.set_page("cache", {0x1C});             // WCBT, DDR caching
    st.set_page("drive", {0x08, 0x40, 0x03}); // one drive write cache switch
    st.identify.more_controller_flags |= 0x20;
    st.identify.yet_more_flags |= 0x10000000;            // boot volumes
    st.set_page("power_management", {0x07, 0x03, 0x0F}); // survival mode configurable
    auto& p = st.parameters;
    p.expand_priority = 32;              // medium; a commit would encode 64
    p.rebuild_priority = 32;             // low with rapid rebuild; a commit would encode 64
    p.elevator_state = 5;                // sorting off; a commit would encode 1
    p.elevator_latency = 9;              // the default; a commit would encode 0
    p.queue_depth = 0;                   // automatic; a commit would encode 0xFFFF
    p.wcbt = 0;                          // 65; a commit would encode 65
    p.configuration_flags = 0x1C;        // DPO, IRP and inconsistency events on
    p.drive_configuration_flags = 0x81;  // predictive spares, drive write cache on
    st.cache.configuration_flags = 0x06; // no-battery write cache and waiting for cache room on
    st.cache.total_memory = 3856;
    st.cache.read_cache_size = 410; // 10 percent as read; a commit would work out 385
    st.cache.write_cache_size = 3446;
    st.surface.delay = 7;
    st.mnp_delay = 45;
    if (configured) {
        st.add_configured_drive(0, {0, 1}, 1u << 20).fault_tolerance = 2;
    }
    return st;
}

// The controller's raw settings by name, so a difference names its field.
std::map<std::string, unsigned> Raw(const FirmwareState& st) {
    const auto& p = st.parameters;
    return {
        {"expand priority", p.expand_priority},
        {"rebuild priority", p.rebuild_priority},
        {"elevator state", p.elevator_state},
        {"elevator latency", p.elevator_latency},
        {"queue depth", p.queue_depth},
        {"WCBT", p.wcbt},
        {"configuration flags", p.configuration_flags},
        {"drive configuration flags", p.drive_configuration_flags},
        {"sanitize policy", p.sanitize_policy},
        {"more NVRAM flags", p.more_nvram_flags},
        {"cache flags", st.cache.configuration_flags},
        {"read cache", st.cache.read_cache_size},
        {"write cache", st.cache.write_cache_size},
        {"surface delay", st.surface.delay},
        {"MNP delay", st.mnp_delay},
    };
}

class CommitKeepsSettingsHost : public telmar_host::ControllerHost {
protected:
    void Start(FirmwareState st) {
        ASSERT_NO_FATAL_FAILURE(StartController(std::move(st)));
        ASSERT_EQ(Initialize(), kInitializeSucceeded);
        ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
    }
    FirmwareState& state() { return fw_->fw_state(); }

    // A locked RAID 1 logical drive on drives `a` and `b` of a new array: its number.
    VK_WORD StageMirror(VK_WORD a, VK_WORD b) {
        const VK_WORD array = VK_CreateEditableArray(cda());
        EXPECT_NE(array, kInvalidArrayNumber);
        const VK_WORD drives[] = {a, b};
        EXPECT_EQ(VK_AddEditableArrayDataDrives(cda(), array, drives, 2, kExpandTypeAuto),
                  kAddEditableArrayDataDrivesOK);
        const VK_WORD ld = VK_CreateEditableLogicalDrive(cda());
        EXPECT_NE(ld, kInvalidLDNumber);
        EXPECT_EQ(VK_SetEditableLogicalDriveArray(cda(), ld, array), kSetEditableLogicalDriveArrayOK);
        EXPECT_EQ(VK_SetEditableLogicalDriveRAIDLevel(cda(), ld, kRAID1, 0, kTrue),
                  kSetEditableLogicalDriveRAIDLevelOK);
        EXPECT_EQ(VK_LockEditableLogicalDrive(cda(), ld), kLockEditableLogicalDriveOK);
        return ld;
    }

    // The controller's writes in order, by opcode ("1E/13" for an encryption function).
    std::vector<std::string> Writes() {
        std::vector<std::string> out;
        for (const qvsim::BmicCdb& b : Received()) {
            if (!b.write) {
                continue;
            }
            char text[16];
            if (b.opcode == 0x1E) {
                std::snprintf(text, sizeof(text), "1E/%u", static_cast<unsigned>(b.detail & 0xFF));
            } else {
                std::snprintf(text, sizeof(text), "%02X", b.opcode);
            }
            out.emplace_back(text);
        }
        return out;
    }
};

// One new logical drive, with or without one staged setting: the controller ends with exactly the
// raw values it had, but for the staged setting and the new drive's own cache bit.
TEST_F(CommitKeepsSettingsHost, ACommitChangesOnlyTheStagedSetting) {
    struct Row {
        const char* name;
        std::function<bool(PCDA)> stage;
        std::map<std::string, unsigned> changed;
        bool parameters_sent; // the controller parameters (0x63) go out
    };
    const std::vector<Row> rows = {
        {"nothing else staged", {}, {}, false},
        {"expand priority high",
         [](PCDA p) { return VK_ChangeEditableControllerExpandPriority(p, 2) != 0; },
         {{"expand priority", 118}},
         true},
        {"rebuild priority high",
         [](PCDA p) { return VK_ChangeEditableControllerRebuildPriority(p, 3) != 0; },
         {{"rebuild priority", 118}},
         true},
        {"DPO off",
         [](PCDA p) { return VK_ChangeEditableControllerDPO(p, 1) != 0; },
         {{"configuration flags", 0x14}},
         true},
        {"elevator sort on",
         [](PCDA p) { return VK_ChangeEditableControllerElevatorSort(p, 0) != 0; },
         {{"elevator state", 0}},
         true},
        {"queue depth 8",
         [](PCDA p) { return VK_ChangeEditableControllerQueueDepth(p, 3) != 0; },
         {{"queue depth", 8}},
         true},
        {"drive write cache off",
         [](PCDA p) { return VK_ChangeEditableControllerDriveWriteCacheMode(p, 2) != 0; },
         {{"drive configuration flags", 0x80}},
         true},
        {"half the cache for reads",
         [](PCDA p) { return VK_ChangeEditableControllerReadCachePercent(p, 50) != 0; },
         {{"read cache", 1928}, {"write cache", 1928}},
         false},
        {"no waiting for cache room",
         [](PCDA p) { return VK_ChangeEditableControllerWaitForCacheRoom(p, 0) != 0; },
         {{"cache flags", 0x02}},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(Start(Controller(true)));
        std::map<std::string, unsigned> expected = Raw(state());
        for (const auto& [field, value] : row.changed) {
            expected[field] = value;
        }
        const VK_WORD ld = StageMirror(2, 3);
        if (row.stage) {
            ASSERT_TRUE(row.stage(cda()));
        }
        host().clear_requests();
        ASSERT_EQ(VK_CommitEditableConfiguration(cda()), kCommitEditableConfigurationOK);
        ASSERT_NE(state().find_configured_drive(ld), nullptr);
        EXPECT_EQ(Raw(state()), expected);
        // The new drive uses the controller cache: its bit of the disabled map is the one change there.
        for (const std::uint16_t n : state().cache.disabled_logical_drives) {
            EXPECT_NE(n, ld);
        }
        const std::vector<std::string> writes = Writes();
        EXPECT_EQ(std::count(writes.begin(), writes.end(), "63"), row.parameters_sent ? 1 : 0);
        if (row.changed.empty()) {
            // What the library reports is what it reported before the commit.
            EXPECT_EQ(VK_GetControllerTransformationRatePercent(cda()), 27);
            EXPECT_EQ(VK_GetControllerReadCachePercent(cda()), 10);
        }
        StopController();
    }
}

// A controller without logical drives reports none of its settings, so the staged ones are unset:
// its flag bits stay as it holds them, the priorities and delays it could not report get their
// defaults, and the controller-level writes follow the new drive in their fixed order (the drive is
// the primary boot volume, whose id exists only once it is made).
TEST_F(CommitKeepsSettingsHost, AFirstConfigurationKeepsTheFlagBitsAndWritesInItsOrder) {
    ASSERT_NO_FATAL_FAILURE(Start(Controller(false)));
    std::map<std::string, unsigned> expected = Raw(state());
    expected["expand priority"] = 64;   // medium
    expected["rebuild priority"] = 118; // high, with rapid rebuild
    expected["surface delay"] = 30;
    expected["MNP delay"] = 60;
    const VK_WORD ld = StageMirror(0, 1);
    ASSERT_TRUE(VK_ChangeEditableControllerBootVolume(cda(), kBootableVolumePrecedencePrimary,
                                                      kBootableVolumeDriveTypeLogical, ld));
    ASSERT_TRUE(VK_ChangeEditableControllerSurvivalPowerMode(cda(), 1));
    host().clear_requests();
    ASSERT_EQ(VK_CommitEditableConfiguration(cda()), kCommitEditableConfigurationOK);
    EXPECT_EQ(Raw(state()), expected);
    EXPECT_NE(state().parameters.primary_boot_lun, (std::array<std::uint8_t, 16>{}));
    std::vector<std::string> writes = Writes();
    writes.erase(std::unique(writes.begin(), writes.end()), writes.end());
    EXPECT_EQ(writes, (std::vector<std::string>{
                          "63", // the defaults, before the drive exists
                          "51", // the new drive
                          "57", // its label
                          "EE", // survival mode
                          "63", // the boot volume's id
                          "60", // surface scan
                          "62", // MNP delay
                          "C0", // the cache, which the new drive uses
                      }));
}

// Encryption disabled in a commit: the mode goes out without its enable bit, and the controller
// reports encryption off afterwards.
TEST_F(CommitKeepsSettingsHost, AStagedEncryptionDisableReachesTheController) {
    using namespace telmar_encryption_host;
    FirmwareState st = ConfiguredLocal();
    st.find_configured_drive(0)->encryption_flags = 0; // no encrypted drive stands in the way
    st.encryption.features = {0x10};                   // disabling offered
    ASSERT_NO_FATAL_FAILURE(Start(st));
    ASSERT_NE(VK_GetControllerEncryptionStatus(cda()) & kControllerEncryptionEnabled, 0u);
    ASSERT_EQ(VK_ToggleEditableControllerEncryption(cda(), kFalse), kToggleEditableControllerEncryptionOK);
    host().clear_requests();
    ASSERT_EQ(VK_CommitEncryptedEditableConfiguration(cda(), 0, kOfficer.c_str()),
              kCommitEditableConfigurationOK);
    const std::vector<std::string> writes = Writes();
    EXPECT_EQ(std::count(writes.begin(), writes.end(), "1E/13"), 1);
    EXPECT_EQ(VK_GetControllerEncryptionStatus(cda()) & kControllerEncryptionEnabled, 0u);
    EXPECT_NE(VK_GetControllerEncryptionStatus(cda()) & kControllerEncryptionLocalMode, 0u);
}

} // namespace

} // namespace telmar_commit_keeps_settings_host_test
