// Staged changes carried through a real commit: the controllers the commit tests start from (live
// RAID 5 drives back to back on one array, a second array, SSDs, self-encrypting drives, an LU cache
// host) and a fixture that commits, reads the controller afresh and lists the writes it received.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ptelm.h"
#include "ptelm_configuration.h"
#include "ptelm_properties.h"
#include "ptelm_status.h"
#include "qvsim/fw_state.h"
#include "qvsim/gtest.h"
#include "telmar_encryption_host.h"
#include "telmar_host_fixture.h"

namespace commit_e2e {

using qvsim::FirmwareState;
using qvsim::FwFault;
using qvsim::FwLogicalDrive;
using telmar_encryption_host::kOPAL;
using telmar_encryption_host::kOwned;
using telmar_encryption_host::kSED;
using telmar_encryption_host::ManagedSEDLocal;

constexpr std::uint32_t kReserved = 32768;
// The three live RAID 5 drives of array 0: distinct footprints, back to back.
constexpr VK_QWORD kBlocks0 = 1u << 20, kBlocks1 = 1u << 19, kBlocks2 = 1u << 18;
constexpr VK_QWORD kOffset1 = kBlocks0, kOffset2 = kBlocks0 + kBlocks1;
constexpr VK_QWORD kFreeOffset = kOffset2 + kBlocks2; // 1,835,008: a whole MiB of 512-byte blocks
// The smallest member (drive 2) holds 2^24 + 16,384 usable blocks; behind kFreeOffset that leaves
// 14,958,592 blocks per drive, 29,917,184 over RAID 5's two data drives, which come down to whole
// cylinders of 255 x 32 blocks: 3,666 x 8,160. The controller spreads that over the two data drives.
constexpr VK_QWORD kCylinder = 255 * 32;
constexpr VK_QWORD kExpectedSize = 3666 * kCylinder;
static_assert(kExpectedSize <= 2 * ((1u << 24) + 16384u - kFreeOffset) &&
              kExpectedSize + kCylinder > 2 * ((1u << 24) + 16384u - kFreeOffset));
constexpr VK_QWORD kExpectedPerDrive = kExpectedSize / 2;
constexpr VK_WORD kExpectedStrip = 512; // the controller's default 256 KiB strip

// Drives 0-5 of 512-byte blocks, distinct sizes; array 0 on drives 0-2 holds RAID 5 logical drives 0,
// 1 and 2 with 256 KiB strips, the rest of its drives free. RAID 0, 1 and parity RAID offered.
inline FirmwareState Controller() {
    FirmwareState st;
    st.set_page("drive", {0x08, 0x58, 0x03});
    for (VK_WORD pd = 0; pd < 6; ++pd) {
        auto& d = st.add_drive(pd, 2);
        d.reserved_blocks = kReserved;
        d.total_blocks = (1u << 24) + 4096u * (6 - pd) + kReserved;
        d.block_size = 512;
    }
    st.set_page("raid", {0x02, 0x0C, 0x05, 0x00, 0x0F, 0x04, 0x00, 0x00});
    st.identify.max_safe_full_stripe_mb = 16;
    st.expansion.memory_kib = 1u << 16;
    const VK_QWORD blocks[] = {kBlocks0, kBlocks1, kBlocks2};
    const VK_QWORD offsets[] = {0, kOffset1, kOffset2};
    for (VK_WORD n = 0; n < 3; ++n) {
        FwLogicalDrive& ld = st.add_configured_drive(n, {0, 1, 2}, blocks[n], offsets[n]);
        ld.fault_tolerance = 3;
        ld.label = "live drive " + std::to_string(n);
    }
    return st;
}

// Drives 0-2 hard disks holding logical drive 0 (RAID 5), 3 and 4 SSDs holding logical drive 1
// (RAID 1) with the controller cache; IO bypass offered, a cache board present.
inline FirmwareState SsdController() {
    FirmwareState st;
    for (VK_WORD pd = 0; pd < 5; ++pd) {
        auto& d = st.add_drive(pd, 2);
        d.total_blocks = (1ull << 24) + 32768 + 8192u * pd;
        d.reserved_blocks = 32768;
        d.block_size = 512;
        if (pd >= 3) {
            d.rpm = 1;
            d.extra_device_flags = 0x20;
        }
    }
    st.set_page("io", {0x02});
    st.cache.board_present = 1;
    FwLogicalDrive& hdd = st.add_configured_drive(0, {0, 1, 2}, 1u << 20);
    hdd.fault_tolerance = 3;
    FwLogicalDrive& ssd = st.add_configured_drive(1, {3, 4}, 1u << 19);
    ssd.fault_tolerance = 2;
    return st;
}

// Managed SED on in local mode; six owned OPAL drives. Array 0 on drives 0 and 1 holds logical
// drives 0 and 1, array 1 on drives 2 and 3 logical drive 2; drives 4 and 5 unassigned.
inline FirmwareState SedController() {
    FirmwareState st;
    ManagedSEDLocal(st, "SedMaster#Key1");
    for (VK_WORD pd = 0; pd < 6; ++pd) {
        auto& d = st.add_drive(pd, 2);
        d.total_blocks = (1ull << 24) + 32768 + 4096u * pd;
        d.reserved_blocks = 32768;
        d.block_size = 512;
        d.feature_flags = kSED | kOwned | kOPAL;
    }
    st.add_configured_drive(0, {0, 1}, 1u << 20).fault_tolerance = 2;
    st.add_configured_drive(1, {0, 1}, 1u << 19, 1u << 20).fault_tolerance = 2;
    st.add_configured_drive(2, {2, 3}, 1u << 18).fault_tolerance = 2;
    return st;
}

// The miscellaneous feature page with logical-drive moves offered.
inline const std::vector<std::uint8_t> kMovesPage = {0x12, 0x0B, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x00};
// Logical drive 3, alone on array 1.
constexpr VK_QWORD kBlocks3 = 1u << 17;

// Automatic queue depth, medium expand priority and the default bypass threshold, as a commit
// writes them back: the controller parameters need no rewrite, so only the layout changes go out.
inline void SettleParameters(FirmwareState& st) {
    st.parameters.queue_depth = 0xFFFF;
    st.parameters.expand_priority = 64;
    st.parameters.wcbt = 65;
}

// Parity RAID, moves and expansions offered, room for transformations, settled parameters: the
// controller the placement tests lay their drives on.
inline void OfferTransformations(FirmwareState& st) {
    st.set_page("raid", {0x02, 0x0C, 0x05, 0x00, 0x0F, 0x04, 0x00, 0x00});
    st.set_page("miscellaneous", kMovesPage);
    st.identify.max_safe_full_stripe_mb = 16;
    st.expansion.memory_kib = 1u << 16;
    SettleParameters(st);
}

// Controller() with moves offered and settled parameters, a second array on drives 3-5 holding RAID 5 logical
// drive 3, and drives 6 and 7 unassigned.
inline FirmwareState TwoArrays() {
    FirmwareState st = Controller();
    st.set_page("miscellaneous", kMovesPage);
    SettleParameters(st);
    for (VK_WORD pd = 6; pd < 8; ++pd) {
        auto& d = st.add_drive(pd, 2);
        d.reserved_blocks = kReserved;
        d.total_blocks = (1u << 24) + 1024u * pd + kReserved;
        d.block_size = 512;
    }
    FwLogicalDrive& ld = st.add_configured_drive(3, {3, 4, 5}, kBlocks3);
    ld.fault_tolerance = 3;
    ld.label = "live drive 3";
    return st;
}

constexpr VK_QWORD k16GiBBlocks = 0x400000000ULL / 512;

// Hard disks 0-3 hold RAID 5 logical drive 0 of exactly 16 GiB, the least an LU cache serves; SSDs 4
// and 5 are unassigned. LU caches offered (RAID 0, 1 and 5 write-through, write-back, 64 to 256 KiB
// lines), memory for one, a charged cache battery; settled parameters.
inline FirmwareState LUCacheController() {
    FirmwareState st;
    std::vector<std::uint8_t> page = {0x20 | 0x40 | 0x01 | 0x02 | 0x04, 0x00, 0x02};
    for (const std::uint32_t kib : {256u, 16u, 1024u, 64u}) { // strip max, min; stripe max, min
        for (int i = 0; i < 4; ++i) {
            page.push_back(static_cast<std::uint8_t>(kib >> (8 * i)));
        }
    }
    page.push_back(0x06);
    st.set_page("lu_cache", page);
    SettleParameters(st);
    for (VK_WORD pd = 0; pd < 6; ++pd) {
        auto& d = st.add_drive(pd, 2);
        d.total_blocks = (1ull << 26) + kReserved + 2048u * pd;
        d.reserved_blocks = kReserved;
        d.block_size = 512;
    }
    // Solid state: rotation rate 1 and the SSD device flag.
    for (const VK_WORD pd : {4, 5}) {
        st.find_drive(pd)->rpm = 1;
        st.find_drive(pd)->extra_device_flags = 0x20;
    }
    FwLogicalDrive& data = st.add_configured_drive(0, {0, 1, 2, 3}, k16GiBBlocks / 3);
    data.fault_tolerance = 3;
    data.size_blocks = k16GiBBlocks;
    data.label = "cached data";
    st.cache.lu_cache_used = 1000000;
    st.cache.lu_cache_available = 9000000;
    st.cache.lu_cache_algorithms = {{1, 16, 1000, 1, 20, 30}, {2, 24, 2000, 2, 22, 32}};
    st.cache.battery_status = 0x1;
    return st;
}

// One configuration write as the controller received it.
struct ConfigWrite {
    int opcode;
    VK_WORD lun;
    std::uint32_t detail;
    std::vector<VK_BYTE> data;
};

// A little-endian field of a request's data.
inline std::uint64_t Field(const std::vector<VK_BYTE>& d, size_t at, size_t size) {
    std::uint64_t v = 0;
    for (size_t i = size; i-- > 0;) {
        v = (v << 8) | (at + i < d.size() ? d[at + i] : 0);
    }
    return v;
}

class CommitE2EHost : public telmar_host::ControllerHost {
protected:
    void Start(FirmwareState st = Controller()) {
        ASSERT_NO_FATAL_FAILURE(StartController(std::move(st)));
        ASSERT_EQ(Initialize(), kInitializeSucceeded);
        ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
        host().clear_requests();
    }
    // Commits, then reads the controller afresh.
    void CommitAndReread() {
        ASSERT_EQ(VK_CommitEditableConfiguration(cda()), kCommitEditableConfigurationOK);
        sent_ = Received();
        VK_UnInitializeCDA(cda());
        ASSERT_EQ(VK_InitializeCDA(cda(), controller_), kInitializeSucceeded);
    }
    FirmwareState& state() { return fw_->fw_state(); }
    const FwLogicalDrive& live(VK_WORD n) {
        const FwLogicalDrive* l = state().find_configured_drive(n);
        EXPECT_NE(l, nullptr) << n;
        static const FwLogicalDrive none;
        return l ? *l : none;
    }
    size_t WritesOf(int opcode) const {
        return std::count_if(sent_.begin(), sent_.end(),
                             [&](const qvsim::BmicCdb& b) { return b.write && b.opcode == opcode; });
    }
    std::string Label(VK_WORD n) {
        char buffer[128] = {};
        const char* got = VK_GetLogicalDriveVolumeLabel(cda(), n, buffer, sizeof buffer);
        return got ? std::string(got) : std::string("<none>");
    }
    // Every BMIC write the controller received, in order, with its data.
    std::vector<ConfigWrite> Writes() {
        std::vector<ConfigWrite> out;
        for (const BmicWrite& w : BmicWrites()) {
            out.push_back({w.cdb.opcode, w.cdb.lun(), w.cdb.detail, w.data});
        }
        return out;
    }
    static std::vector<std::pair<int, VK_WORD>> Targets(const std::vector<ConfigWrite>& writes) {
        std::vector<std::pair<int, VK_WORD>> out;
        for (const ConfigWrite& w : writes) {
            out.emplace_back(w.opcode, w.lun);
        }
        return out;
    }
    // The data of each write of `opcode` (and `detail`, when given) in the order sent.
    std::vector<std::vector<VK_BYTE>> WriteData(int opcode, std::optional<std::uint32_t> detail = {}) {
        std::vector<std::vector<VK_BYTE>> out;
        for (ConfigWrite& w : Writes()) {
            if (w.opcode == opcode && (!detail || w.detail == *detail)) {
                out.push_back(std::move(w.data));
            }
        }
        return out;
    }
    bool SEDEnabled(VK_WORD n) {
        return LOGICAL_DRIVE_SED_ENCRYPTION_STATUS(VK_GetLogicalDriveEncryptionInfo(cda(), n)) &
               kLogicalDriveEncryptionSEDEnabled;
    }
    std::vector<qvsim::BmicCdb> sent_;
};

// A new LU cache drive 1 on SSDs 4 and 5, write-through cache of logical drive 0.
inline void StageLUCacheOfDriveZero(PCDA cda) {
    const VK_WORD a = VK_CreateEditableLUCacheArray(cda);
    ASSERT_EQ(a, 1);
    const VK_WORD ssds[] = {4, 5};
    ASSERT_EQ(VK_AddEditableArrayDataDrives(cda, a, ssds, 2, kExpandTypeAuto), kAddEditableArrayDataDrivesOK);
    const VK_WORD c = VK_CreateEditableLogicalDrive(cda);
    ASSERT_EQ(c, 1);
    ASSERT_EQ(VK_SetEditableLogicalDriveArray(cda, c, a), kSetEditableLogicalDriveArrayOK);
    ASSERT_EQ(VK_GetEditableLogicalDriveType(cda, c), kLogicalDriveTypeCache);
    ASSERT_EQ(VK_SetEditableLogicalDriveRAIDLevel(cda, c, kRAID1, 0, true),
              kSetEditableLogicalDriveRAIDLevelOK);
    ASSERT_EQ(VK_SetEditableLogicalDriveSize(cda, c, kEditableLogicalDriveSizeBlocks, k16GiBBlocks),
              kSetEditableLogicalDriveSizeOK);
    ASSERT_EQ(VK_CanSetEditableLogicalDriveLUCache(cda, 0, c, kLUCacheWritePolicyWriteThru),
              kCanSetEditableLogicalDriveLUCacheOK);
    ASSERT_EQ(VK_SetEditableLogicalDriveLUCache(cda, 0, c, kLUCacheWritePolicyWriteThru),
              kSetEditableLogicalDriveLUCacheOK);
    ASSERT_EQ(VK_LockEditableLogicalDrive(cda, c), kLockEditableLogicalDriveOK);
}

} // namespace commit_e2e
