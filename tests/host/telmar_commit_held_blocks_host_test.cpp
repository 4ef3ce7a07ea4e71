// A commit whose layout request (0x54), LU-cache destroy or spare write the controller refuses
// (CHECK CONDITION, BUSY or an errno from the driver): no later layout goes onto blocks a drive that
// stays still holds, nothing is sent twice, the answer names each step not done, and the same change
// commits once the controller takes it. Every run also passes the fixture's check that no layout
// was taken over another live drive's blocks.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "commit_refusal.h"
#include "ptelm.h"
#include "ptelm_configuration.h"
#include "ptelm_properties.h"
#include "ptelm_status.h"
#include "qvsim/fw_state.h"
#include "qvsim/gtest.h"
#include "staged_config_fixture.h"
#include "telmar_commit_e2e_fixture.h"
#include "../unit/telmar_log_capture.h"

namespace telmar_commit_held_blocks_host_test {

namespace {

using namespace commit_e2e;

constexpr VK_UINT64 kDelete = kEditableConfigurationCommitErrorDeleteLogicalDrive;
constexpr VK_UINT64 kTransform = kEditableConfigurationCommitErrorLogicalDriveTransformation;
constexpr VK_UINT64 kSpares = kEditableConfigurationCommitErrorSpareDriveChanges;

using staged_host::Name;
using staged_host::Refusal;
using staged_host::RefusedBmic;
constexpr Refusal kRefusals[] = {Refusal::kCheckCondition, Refusal::kBusy, Refusal::kErrno};

// Where each logical drive of the controller lies, as (members, offset, blocks per drive).
struct Placement {
    std::vector<std::uint16_t> members;
    std::uint64_t offset;
    std::uint64_t blocks;
    bool operator==(const Placement&) const = default;
};

class CommitHeldBlocksHost : public CommitE2EHost {
protected:
    std::vector<Placement> Placements(const std::vector<VK_WORD>& drives) {
        std::vector<Placement> out;
        for (VK_WORD n : drives) {
            const FwLogicalDrive& l = live(n);
            out.push_back({l.members, l.offset, l.blocks_per_drive});
        }
        return out;
    }
    // The refused commit: its answer, then what it sent.
    std::vector<std::pair<int, VK_WORD>> CommitRefused(VK_UINT64 bits) {
        EXPECT_EQ(VK_CommitEditableConfiguration(cda()), kCommitEditableConfigurationFailedAdditionalErrors);
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), bits);
        return Layouts(Writes());
    }
    // The layout and configuration writes among `writes`.
    static std::vector<std::pair<int, VK_WORD>> Layouts(const std::vector<ConfigWrite>& writes) {
        std::vector<std::pair<int, VK_WORD>> out;
        for (const ConfigWrite& w : writes) {
            if (w.opcode == 0x51 || w.opcode == 0x54) {
                out.emplace_back(w.opcode, w.lun);
            }
        }
        return out;
    }
};

// ---- Layouts after a refused layout ----

// Each transformation needs room a transformation before it makes. When that one is refused its drive
// stays where it was, so every later layout that would overlap it on a shared drive is withheld (and
// those that would overlap a withheld one, in turn); the answer is the transformation bit alone. The
// same change staged again on the controller as it is then commits.
TEST_F(CommitHeldBlocksHost, ARefusedLayoutWithholdsEveryLayoutOntoItsRoom) {
    struct Row {
        const char* name;
        std::function<void(PCDA)> stage;
        VK_WORD refused;
        std::vector<std::pair<int, VK_WORD>> sent; // layouts sent, the refused one among them
        std::vector<VK_WORD> held;                 // drives left where they were
        bool gap = false; // the refusal left a gap, closed before the change is staged again
    };
    static constexpr VK_QWORD grown = 2 * kBlocks0 + 2 * kBlocks1;
    const auto extend = [](PCDA cda) {
        ASSERT_EQ(VK_SetEditableLogicalDriveSize(cda, 0, kEditableLogicalDriveSizeBlocks, grown),
                  kSetEditableLogicalDriveSizeOK);
    };
    const auto move = [](PCDA cda) {
        ASSERT_EQ(VK_SetEditableLogicalDriveArray(cda, 1, 1), kSetEditableLogicalDriveArrayOK);
    };
    const auto expand = [](PCDA cda) {
        const VK_WORD added[] = {6, 7};
        ASSERT_EQ(VK_AddEditableArrayDataDrives(cda, 0, added, 2, kExpandTypeAuto),
                  kAddEditableArrayDataDrivesOK);
    };
    const auto migrate = [](PCDA cda) {
        ASSERT_EQ(VK_SetEditableLogicalDriveRAIDLevel(cda, 0, kRAID0, 0, true),
                  kSetEditableLogicalDriveRAIDLevelOK);
    };
    const Row rows[] = {
        {"extension, the last drive's move up refused", extend, 2, {{0x54, 2}}, {0, 1, 2}},
        {"extension, the middle drive's move up refused", extend, 1, {{0x54, 2}, {0x54, 1}}, {0, 1}, true},
        {"move to another array refused", move, 1, {{0x54, 1}}, {1, 2}},
        {"expansion, the first drive refused", expand, 0, {{0x54, 0}}, {0, 1, 2}},
        {"migration, its re-striping refused", migrate, 0, {{0x54, 0}}, {0, 1, 2}},
    };
    for (const Row& row : rows) {
        for (Refusal how : kRefusals) {
            SCOPED_TRACE(std::string(row.name) + ", " + Name(how));
            FirmwareState st = TwoArrays();
            for (VK_WORD pd : {6, 7}) {
                st.find_drive(pd)->total_blocks = (1u << 24) + 32768u + kReserved; // room for an expansion
            }
            ASSERT_NO_FATAL_FAILURE(Start(st));
            const std::vector<Placement> before = Placements(row.held);
            ASSERT_NO_FATAL_FAILURE(row.stage(cda()));
            state().faults = {RefusedBmic(0x54, true, row.refused, how)};
            host().clear_requests();
            EXPECT_EQ(CommitRefused(kTransform), row.sent);
            EXPECT_EQ(Placements(row.held), before);

            // The same change, staged on the controller as it is now, commits.
            state().faults.clear();
            if (row.gap) {
                VK_DestroyEditableConfiguration(cda());
                ASSERT_EQ(VK_CloseArrayGaps(cda(), 0), kCloseArrayGapsSuccessButIncomplete);
            }
            ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
            ASSERT_NO_FATAL_FAILURE(row.stage(cda()));
            ASSERT_NO_FATAL_FAILURE(CommitAndReread());
            EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
            StopController();
        }
    }
}

// Controller() with settled parameters and moves offered, its array 0 replaced by a mirror on drives 0
// and 1 holding logical drive 0 at offset 0 and logical drive 1 right behind it; drives 2-5 unassigned.
FirmwareState TwoDrivesOnOnePair() {
    FirmwareState st = Controller();
    st.logical_drives.clear();
    st.set_page("miscellaneous", kMovesPage);
    SettleParameters(st);
    for (VK_WORD pd = 2; pd < 6; ++pd) {
        st.find_drive(pd)->total_blocks = (1u << 24) + 32768u + kReserved; // room for an expansion
    }
    const VK_QWORD blocks[] = {kBlocks0, kBlocks1};
    const VK_QWORD offsets[] = {0, kOffset1};
    for (VK_WORD n = 0; n < 2; ++n) {
        FwLogicalDrive& ld = st.add_configured_drive(n, {0, 1}, blocks[n], offsets[n]);
        ld.fault_tolerance = 2;
        ld.label = "paired drive " + std::to_string(n);
    }
    return st;
}

// Two logical drives on one mirror, the room of one given to the other in the same commit: the step
// that makes the room (the deletion, or the first drive's re-striping) is refused, so the layout that
// needed it is withheld with the transformation bit, the controller keeps both drives where they were,
// and the same change commits once the controller takes it.
TEST_F(CommitHeldBlocksHost, TwoDrivesOnOnePairNeverShareBlocks) {
    struct Row {
        const char* name;
        std::function<void(PCDA)> stage;
        VK_BYTE refused;    // the request refused: 0x51 or 0x54
        VK_WORD refused_ld; // for this drive
        VK_UINT64 bits;
        std::vector<std::pair<int, VK_WORD>> sent; // layouts and deletions sent, the refused one among them
        std::vector<VK_WORD> left;                 // drives the controller holds after the second commit
    };
    const auto delete_first = [](PCDA cda) {
        ASSERT_EQ(VK_DeleteEditableLogicalDrive(cda, 0), kDeleteEditableLogicalDriveOK);
    };
    const auto grow_into_second = [](PCDA cda) {
        ASSERT_EQ(VK_DeleteEditableLogicalDrive(cda, 1), kDeleteEditableLogicalDriveOK);
        ASSERT_EQ(
            VK_SetEditableLogicalDriveSize(cda, 0, kEditableLogicalDriveSizeBlocks, kBlocks0 + kBlocks1),
            kSetEditableLogicalDriveSizeOK);
    };
    const auto expand = [](PCDA cda) {
        const VK_WORD added[] = {2, 3};
        ASSERT_EQ(VK_AddEditableArrayDataDrives(cda, 0, added, 2, kExpandTypeAuto),
                  kAddEditableArrayDataDrivesOK);
    };
    const auto migrate = [expand](PCDA cda) {
        ASSERT_NO_FATAL_FAILURE(expand(cda));
        ASSERT_EQ(VK_SetEditableLogicalDriveRAIDLevel(cda, 0, kRAID5, 0, true),
                  kSetEditableLogicalDriveRAIDLevelOK);
    };
    const Row rows[] = {
        {"ld 0 deleted, ld 1 laid out from offset 0",
         delete_first,
         0x51,
         0,
         kDelete | kTransform,
         {{0x51, 0}},
         {1}},
        {"ld 1 deleted, ld 0 grown into its room",
         grow_into_second,
         0x51,
         1,
         kDelete | kTransform,
         {{0x51, 1}},
         {0}},
        {"expansion by two drives", expand, 0x54, 0, kTransform, {{0x54, 0}}, {0, 1}},
        {"migration to RAID 5 with two drives", migrate, 0x54, 0, kTransform, {{0x54, 0}}, {0, 1}},
    };
    for (const Row& row : rows) {
        for (Refusal how : kRefusals) {
            SCOPED_TRACE(std::string(row.name) + ", " + Name(how));
            ASSERT_NO_FATAL_FAILURE(Start(TwoDrivesOnOnePair()));
            const std::vector<Placement> before = Placements({0, 1});
            ASSERT_NO_FATAL_FAILURE(row.stage(cda()));
            state().faults = {RefusedBmic(row.refused, true, row.refused_ld, how)};
            host().clear_requests();
            EXPECT_EQ(CommitRefused(row.bits), row.sent);
            EXPECT_EQ(Placements({0, 1}), before);

            state().faults.clear();
            ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
            ASSERT_NO_FATAL_FAILURE(row.stage(cda()));
            ASSERT_NO_FATAL_FAILURE(CommitAndReread());
            EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
            for (VK_WORD n : {0, 1}) {
                const bool left = std::count(row.left.begin(), row.left.end(), n) > 0;
                EXPECT_EQ(state().find_configured_drive(n) != nullptr, left) << n;
            }
            StopController();
        }
    }
}

// Logical drive 0 grown into the room of logical drive 1, whose deletion is refused, with its
// accelerator changed: logical drive 0 is withheld for its layout, not for its number, so no extension
// of it is sent, and the cache-configuration write carries its cache-disabled bit as the controller
// holds it: its cache stays on.
TEST_F(CommitHeldBlocksHost, ADriveWithheldForItsLayoutKeepsItsCacheBit) {
    for (Refusal how : kRefusals) {
        SCOPED_TRACE(Name(how));
        ASSERT_NO_FATAL_FAILURE(Start(TwoDrivesOnOnePair()));
        ASSERT_EQ(VK_DeleteEditableLogicalDrive(cda(), 1), kDeleteEditableLogicalDriveOK);
        ASSERT_EQ(
            VK_SetEditableLogicalDriveSize(cda(), 0, kEditableLogicalDriveSizeBlocks, kBlocks0 + kBlocks1),
            kSetEditableLogicalDriveSizeOK);
        ASSERT_EQ(VK_SetEditableLogicalDriveAccelerator(cda(), 0, kLogicalDriveAcceleratorNone),
                  kSetEditableLogicalDriveAcceleratorOK);
        state().faults = {RefusedBmic(0x51, true, 1, how)};
        host().clear_requests();
        EXPECT_EQ(CommitRefused(kDelete | kTransform), (std::vector<std::pair<int, VK_WORD>>{{0x51, 1}}));
        size_t cache_writes = 0;
        for (const ConfigWrite& w : Writes()) {
            cache_writes += w.opcode == 0xC0 && w.lun == 0;
        }
        EXPECT_EQ(cache_writes, 1u) << "the cache map is written";
        const auto& off = state().cache.disabled_logical_drives;
        EXPECT_EQ(std::count(off.begin(), off.end(), 0), 0) << "ld 0's cache stays on";
        EXPECT_EQ(live(0).blocks_per_drive, kBlocks0);
        StopController();
    }
}

// ---- Spares ----

// A spare write refused before the controller-level settings is not sent again after them: the
// answer's spare bit says what the controller holds. The layouts of an expansion staged with it
// carry the spares the controller has, not the refused one, which would otherwise slip in through
// them. It withholds only what rests on it: the drive's own label and the other array's label are
// written.
TEST_F(CommitHeldBlocksHost, ARefusedSpareIsNotSentAgainNorCarriedByALayout) {
    for (const bool expansion : {false, true}) {
        for (Refusal how : kRefusals) {
            SCOPED_TRACE(std::string(expansion ? "with an expansion, " : "") + Name(how));
            ASSERT_NO_FATAL_FAILURE(Start(TwoArrays()));
            const auto stage = [&] {
                ASSERT_EQ(VK_AddEditableArraySpareDrive(cda(), 1, kSpareDriveTypeDedicated, 7),
                          kAddEditableSpareDriveOK);
                for (const VK_WORD n : {0, 3}) {
                    const std::string label = "relabelled " + std::to_string(n);
                    ASSERT_EQ(VK_SetEditableLogicalDriveLabel(cda(), n, label.c_str(), label.size() + 1),
                              kSetEditableLogicalDriveLabelOK);
                }
                if (expansion) {
                    const VK_WORD added[] = {6};
                    ASSERT_EQ(VK_AddEditableArrayDataDrives(cda(), 1, added, 1, kExpandTypeAuto),
                              kAddEditableArrayDataDrivesOK);
                }
            };
            ASSERT_NO_FATAL_FAILURE(stage());
            state().faults = {RefusedBmic(0x51, true, 3, how, 0)};
            host().clear_requests();
            const auto sent = CommitRefused(kSpares);
            EXPECT_EQ(std::count(sent.begin(), sent.end(), std::pair<int, VK_WORD>{0x51, 3}), 1)
                << "one spare write";
            EXPECT_EQ(std::count(sent.begin(), sent.end(), std::pair<int, VK_WORD>{0x54, 3}),
                      expansion ? 1 : 0);
            EXPECT_TRUE(live(3).spares.empty());
            EXPECT_EQ(live(0).label, "relabelled 0");
            EXPECT_EQ(live(3).label, "relabelled 3");
            EXPECT_EQ(live(3).members, (expansion ? std::vector<std::uint16_t>{3, 4, 5, 6}
                                                  : std::vector<std::uint16_t>{3, 4, 5}));

            state().faults.clear();
            ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
            ASSERT_EQ(VK_AddEditableArraySpareDrive(cda(), 1, kSpareDriveTypeDedicated, 7),
                      kAddEditableSpareDriveOK);
            ASSERT_NO_FATAL_FAILURE(CommitAndReread());
            EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
            EXPECT_EQ(live(3).spares, (std::vector<std::uint16_t>{7}));
            StopController();
        }
    }
}

// ---- LU caches ----

// LUCacheController() with the cache drive 1 paired to logical drive 0.
FirmwareState PairedLUCache() {
    FirmwareState st = LUCacheController();
    FwLogicalDrive& cache = st.add_configured_drive(1, {4, 5}, 4112 * kCylinder);
    cache.fault_tolerance = 2;
    cache.property = 0x05;
    cache.bios_disable_flag = 0x02;
    cache.lu_cache_bits = 0x01;
    cache.lu_cache_other = 0;
    FwLogicalDrive& data = *st.find_configured_drive(0);
    data.lu_cache_bits = 0x02;
    data.lu_cache_other = 1;
    cache.lu_cache_write_policy = data.lu_cache_write_policy = kLUCacheWritePolicyWriteThru;
    return st;
}

// Deleting the cache drive and its array: its LU cache is destroyed first. When the destroy is refused,
// or its request cannot be built since the cache configuration (0xC1) could not be read, the cache drive
// is not deleted: it still holds the data drive's cached blocks. The answer carries the deletion bit, the
// pairing stays, and once the controller takes the destroy the same deletion commits.
TEST_F(CommitHeldBlocksHost, ACacheDriveWhoseDestroyIsRefusedIsNotDeleted) {
    struct Row {
        const char* name;
        VK_BYTE opcode;
        bool write;
        unsigned nth; // of the requests for the cache drive: the commit's proof reads 0xC1 first
    };
    const Row rows[] = {{"destroy refused", 0xC0, true, 1}, {"cache configuration unread", 0xC1, false, 2}};
    for (const Row& row : rows) {
        for (Refusal how : kRefusals) {
            SCOPED_TRACE(std::string(row.name) + ", " + Name(how));
            ASSERT_NO_FATAL_FAILURE(Start(PairedLUCache()));
            ASSERT_EQ(VK_GetLogicalDriveLUCacheNumber(cda(), 0), 1);
            ASSERT_EQ(VK_CanDeleteEditableArray(cda(), 1), kCanDeleteEditableArrayOK);
            ASSERT_EQ(VK_DeleteEditableArray(cda(), 1), kDeleteEditableArrayOK);
            state().faults = {RefusedBmic(row.opcode, row.write, 1, how, 0)};
            state().faults.back().nth = row.nth;
            host().clear_requests();
            TelmarLogCapture log;
            EXPECT_EQ(CommitRefused(kDelete), (std::vector<std::pair<int, VK_WORD>>{}));
            EXPECT_EQ(TelmarLogCapture::Count("Lu cache of ld 1 not destroyed: ld 1 not deleted\n"), 1u);
            ASSERT_NE(state().find_configured_drive(1), nullptr);
            EXPECT_EQ(live(1).lu_cache_other, 0);
            EXPECT_EQ(live(0).lu_cache_other, 1);

            state().faults.clear();
            ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
            ASSERT_EQ(VK_DeleteEditableArray(cda(), 1), kDeleteEditableArrayOK);
            ASSERT_NO_FATAL_FAILURE(CommitAndReread());
            EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
            EXPECT_EQ(state().find_configured_drive(1), nullptr);
            EXPECT_EQ(live(0).lu_cache_bits, 0);
            StopController();
        }
    }
}

// LUCacheController() with RAID 5 logical drive 1 behind logical drive 0 on the same drives, and hard
// disks 6 and 7 unassigned.
FirmwareState TwoDataDrives() {
    FirmwareState st = LUCacheController();
    FwLogicalDrive& second = st.add_configured_drive(1, {0, 1, 2, 3}, 1u << 20, k16GiBBlocks / 3 + 8192);
    second.fault_tolerance = 3;
    second.label = "second data";
    for (VK_WORD pd : {6, 7}) {
        auto& d = st.add_drive(pd, 2);
        d.total_blocks = (1ull << 26) + kReserved;
        d.reserved_blocks = kReserved;
        d.block_size = 512;
    }
    return st;
}

// Logical drive 1 deleted and a new data drive staged in its place under its number, with a new LU
// cache drive 2 on the SSDs paired to it. The deletion refused, the new drive 1 is withheld: the
// pairing request (0xC0 create) is never sent for it, since it would pair the cache with the drive
// that stays. The unpaired cache drive is taken away again.
TEST_F(CommitHeldBlocksHost, NoLUCachePairingForAWithheldDataDrive) {
    for (Refusal how : kRefusals) {
        SCOPED_TRACE(Name(how));
        ASSERT_NO_FATAL_FAILURE(Start(TwoDataDrives()));
        ASSERT_EQ(VK_DeleteEditableLogicalDrive(cda(), 1), kDeleteEditableLogicalDriveOK);
        const VK_WORD hdds = VK_CreateEditableArray(cda());
        const VK_WORD pair[] = {6, 7};
        ASSERT_EQ(VK_AddEditableArrayDataDrives(cda(), hdds, pair, 2, kExpandTypeAuto),
                  kAddEditableArrayDataDrivesOK);
        const VK_WORD data = VK_CreateEditableLogicalDrive(cda());
        ASSERT_EQ(data, 1);
        ASSERT_EQ(VK_SetEditableLogicalDriveArray(cda(), data, hdds), kSetEditableLogicalDriveArrayOK);
        ASSERT_EQ(VK_SetEditableLogicalDriveRAIDLevel(cda(), data, kRAID1, 0, true),
                  kSetEditableLogicalDriveRAIDLevelOK);
        ASSERT_EQ(VK_LockEditableLogicalDrive(cda(), data), kLockEditableLogicalDriveOK);
        const VK_WORD a = VK_CreateEditableLUCacheArray(cda());
        ASSERT_NE(a, hdds);
        const VK_WORD ssds[] = {4, 5};
        ASSERT_EQ(VK_AddEditableArrayDataDrives(cda(), a, ssds, 2, kExpandTypeAuto),
                  kAddEditableArrayDataDrivesOK);
        const VK_WORD cache = VK_CreateEditableLogicalDrive(cda());
        ASSERT_EQ(cache, 2);
        ASSERT_EQ(VK_SetEditableLogicalDriveArray(cda(), cache, a), kSetEditableLogicalDriveArrayOK);
        ASSERT_EQ(VK_SetEditableLogicalDriveRAIDLevel(cda(), cache, kRAID1, 0, true),
                  kSetEditableLogicalDriveRAIDLevelOK);
        ASSERT_EQ(VK_SetEditableLogicalDriveSize(cda(), cache, kEditableLogicalDriveSizeBlocks, k16GiBBlocks),
                  kSetEditableLogicalDriveSizeOK);
        ASSERT_EQ(VK_CanSetEditableLogicalDriveLUCache(cda(), data, cache, kLUCacheWritePolicyWriteThru),
                  kCanSetEditableLogicalDriveLUCacheOK);
        ASSERT_EQ(VK_SetEditableLogicalDriveLUCache(cda(), data, cache, kLUCacheWritePolicyWriteThru),
                  kSetEditableLogicalDriveLUCacheOK);
        ASSERT_EQ(VK_LockEditableLogicalDrive(cda(), cache), kLockEditableLogicalDriveOK);
        state().faults = {RefusedBmic(0x51, true, 1, how)};
        host().clear_requests();
        EXPECT_EQ(VK_CommitEditableConfiguration(cda()), kCommitEditableConfigurationFailedAdditionalErrors);
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()),
                  kDelete | kEditableConfigurationCommitErrorCreatePlainTextLogicalDrives |
                      kEditableConfigurationCommitErrorLogicalDriveLabels |
                      kEditableConfigurationCommitErrorLUCacheLogicalDriveChanges);
        for (const ConfigWrite& w : Writes()) {
            EXPECT_FALSE(w.opcode == 0xC0 && w.lun == 1 && (w.detail >> 16) == 1)
                << "a pairing for " << (w.detail & 0xFFFF);
        }
        ASSERT_NE(state().find_configured_drive(1), nullptr);
        EXPECT_EQ(live(1).label, "second data");
        EXPECT_EQ(live(1).lu_cache_bits, 0);
        EXPECT_EQ(state().find_configured_drive(2), nullptr);
        StopController();
    }
}

// ---- Heal ----

// A degraded mirror (drive 1 failed) on drives 0 and 1, drives 2 and 3 free.
FirmwareState DegradedMirror() {
    FirmwareState st;
    staged_host::AddDrives(st, 4);
    st.find_drive(1)->device_flags = 0x00;
    FwLogicalDrive& m = st.add_configured_drive(0, {0, 1}, 1u << 20);
    m.fault_tolerance = 2;
    m.unit_status = 3;
    m.failed = {1};
    return st;
}

class HeldHealHost : public staged_host::LiveConfigHost {};

// The heal's write refused: the controller may have changed meanwhile, so the data area is read
// again (IDENTIFY CONTROLLER after the refused request) and the drive is reported as the controller
// holds it.
TEST_F(HeldHealHost, ARefusedHealWriteReadsTheDataAreaAgain) {
    for (Refusal how : kRefusals) {
        SCOPED_TRACE(Name(how));
        FirmwareState st = DegradedMirror();
        st.faults = {RefusedBmic(0x54, true, 0, how)};
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        VK_WORD list[] = {2};
        host().clear_requests();
        EXPECT_EQ(VK_HealArray(cda(), 0, list, 1), kHealArrayFailedNoChanges);
        const std::vector<qvsim::BmicCdb> sent = Received();
        const auto refused = std::find_if(
            sent.begin(), sent.end(), [](const qvsim::BmicCdb& b) { return b.write && b.opcode == 0x54; });
        ASSERT_NE(refused, sent.end());
        EXPECT_TRUE(std::any_of(refused, sent.end(), [](const qvsim::BmicCdb& b) {
            return !b.write && b.opcode == 0x11;
        })) << "IDENTIFY CONTROLLER read again";
        EXPECT_EQ(state().find_configured_drive(0)->members, (std::vector<std::uint16_t>{0, 1}));
        EXPECT_EQ(LOGICAL_DRIVE_UNIT_STATUS(VK_GetLogicalDriveStatusInfo(cda(), 0)),
                  kLogicalDriveUnitStatus3InterimRecovery);
        StopController();
    }
}

} // namespace

} // namespace telmar_commit_held_blocks_host_test
