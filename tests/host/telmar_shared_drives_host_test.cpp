// Two arrays of the model that share physical drives: an expansion whose second layout request (0x54)
// the controller refused leaves logical drive 0 on drives 0-3 and 8 and the drives behind it on 0-3
// alone, and the model, grouping drives of identical member maps, shows two arrays on four common
// drives; a controller reporting an expansion half done shows the same. Every placement (a new drive,
// an extension, a migration pushing a drive up, a move, closing gaps, the addition and the removal of
// data drives) measures each physical drive against every live logical drive on it, whatever array
// holds that drive, in its check and in its layout; on arrays sharing no drive the same edits lay out
// as before. Every run also passes the fixture's check that the simulated
// controller took no layout over another live drive's blocks.
#include <cstdint>
#include <functional>
#include <optional>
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

namespace telmar_shared_drives_host_test {

namespace {

using namespace commit_e2e;
using staged_host::AddDrive;

// Logical drives 0, 1 and 2 each take 2^24 blocks of drives 0-3 (RAID 5), back to back; drive 8 joins
// logical drive 0 in the expansion, where its share becomes 3 x 2^24 / 4.
constexpr VK_QWORD kPerDrive = VK_QWORD{1} << 24;
constexpr VK_QWORD kExpandedPerDrive = 3 * kPerDrive / 4; // 12,582,912
constexpr VK_QWORD kMemberBlocks = VK_QWORD{1} << 27;
constexpr VK_QWORD kBlocks3Small = VK_QWORD{1} << 20;
constexpr VK_WORD kFreeDrive = 10;

enum class State { kRefusedExpansion, kMidExpansion, kUnshared };

const char* Name(State s) {
    switch (s) {
        case State::kRefusedExpansion:
            return "second 0x54 of an expansion refused";
        case State::kMidExpansion:
            return "controller mid-expansion";
        default:
            return "no drive shared";
    }
}

// Drives 0-10 of 2^27 usable blocks; RAID 5 logical drives 0-2 on drives 0-3 (logical drive 0 also on
// drive 8 when `expanded`), logical drive 3 alone on drives 4-7 (and 9 when `expanded`, so that it can
// move to logical drive 0's array); drive 10 free. Parity RAID, moves and expansions offered; settled
// parameters.
FirmwareState Drives(bool expanded, VK_QWORD member_blocks = kMemberBlocks) {
    FirmwareState st;
    OfferTransformations(st);
    for (VK_WORD pd = 0; pd <= kFreeDrive; ++pd) {
        AddDrive(st, pd, member_blocks);
    }
    for (VK_WORD n = 0; n < 3; ++n) {
        const bool wider = expanded && n == 0;
        FwLogicalDrive& ld = st.add_configured_drive(
            n, wider ? std::vector<std::uint16_t>{0, 1, 2, 3, 8} : std::vector<std::uint16_t>{0, 1, 2, 3},
            wider ? kExpandedPerDrive : kPerDrive, n * kPerDrive);
        ld.fault_tolerance = 3;
        ld.label = "live drive " + std::to_string(n);
    }
    FwLogicalDrive& moved = st.add_configured_drive(
        3, expanded ? std::vector<std::uint16_t>{4, 5, 6, 7, 9} : std::vector<std::uint16_t>{4, 5, 6, 7},
        kBlocks3Small);
    moved.fault_tolerance = 3;
    moved.label = "live drive 3";
    return st;
}

// A new RAID 0 drive of 2^22 blocks staged and locked on `array`, created as logical drive `number`;
// answers the check of its array.
VK_BYTE StageNewDrive(PCDA cda, VK_WORD array, VK_WORD number) {
    const VK_WORD n = VK_CreateEditableLogicalDrive(cda);
    EXPECT_EQ(n, number);
    const VK_BYTE check = VK_CanSetEditableLogicalDriveArray(cda, n, array);
    EXPECT_EQ(VK_SetEditableLogicalDriveArray(cda, n, array), kSetEditableLogicalDriveArrayOK);
    EXPECT_EQ(VK_SetEditableLogicalDriveRAIDLevel(cda, n, kRAID0, 0, true),
              kSetEditableLogicalDriveRAIDLevelOK);
    EXPECT_EQ(VK_SetEditableLogicalDriveSize(cda, n, kEditableLogicalDriveSizeBlocks, 1u << 22),
              kSetEditableLogicalDriveSizeOK);
    EXPECT_EQ(VK_LockEditableLogicalDrive(cda, n), kLockEditableLogicalDriveOK);
    return check;
}

// A new RAID 0 drive created as logical drive `number`, set on `array` (allowed) with the default strip
// and no size; its largest creatable size read into `largest`.
void StageNewRAID0Drive(PCDA cda, VK_WORD array, VK_WORD number, VK_QWORD& largest) {
    ASSERT_EQ(VK_CreateEditableLogicalDrive(cda), number);
    EXPECT_EQ(VK_CanSetEditableLogicalDriveArray(cda, number, array), kCanSetEditableLogicalDriveArrayOK);
    ASSERT_EQ(VK_SetEditableLogicalDriveArray(cda, number, array), kSetEditableLogicalDriveArrayOK);
    ASSERT_EQ(VK_SetEditableLogicalDriveRAIDLevel(cda, number, kRAID0, 0, true),
              kSetEditableLogicalDriveRAIDLevelOK);
    ASSERT_EQ(VK_GetEditableLogicalDriveSize(cda, number, kLogicalDriveSizeMaxCreatableSizeBlocks, &largest),
              kGetEditableLogicalDriveSizeOK);
}

class SharedDrivesHost : public CommitE2EHost {
protected:
    // The controller in `state`, its drives of `member_blocks` usable blocks, read afresh with a
    // configuration staged on it.
    void StartIn(State s, VK_QWORD member_blocks = kMemberBlocks) {
        if (s == State::kMidExpansion) {
            ASSERT_NO_FATAL_FAILURE(Start(Drives(true, member_blocks)));
            return;
        }
        FirmwareState st = Drives(false, member_blocks);
        if (s == State::kRefusedExpansion) {
            // Logical drive 3 on five drives as in the mid-expansion state, to move next to logical drive 0.
            st.find_configured_drive(3)->members = {4, 5, 6, 7, 9};
        }
        ASSERT_NO_FATAL_FAILURE(Start(st));
        if (s == State::kRefusedExpansion) {
            const VK_WORD added[] = {8};
            ASSERT_EQ(VK_AddEditableArrayDataDrives(cda(), VK_GetLogicalDriveArray(cda(), 0), added, 1,
                                                    kExpandTypeAuto),
                      kAddEditableArrayDataDrivesOK);
            state().faults = {staged_host::RefusedBmic(0x54, true, 1, staged_host::Refusal::kCheckCondition)};
            EXPECT_EQ(VK_CommitEditableConfiguration(cda()),
                      kCommitEditableConfigurationFailedAdditionalErrors);
            EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()),
                      kEditableConfigurationCommitErrorLogicalDriveTransformation);
            state().faults.clear();
            ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
            host().clear_requests();
        }
    }
    // The controller mid-expansion with logical drive 4 (RAID 5, `blocks` per drive) at `offset` on
    // logical drive 0's five drives, in logical drive 0's array.
    // Logical drive 1 at `offset1` and logical drive 2 right behind it.
    void StartWithLaterDrive(VK_QWORD offset, VK_QWORD blocks, VK_QWORD offset1) {
        FirmwareState st = Drives(true);
        st.find_configured_drive(1)->offset = offset1;
        st.find_configured_drive(2)->offset = offset1 + kPerDrive;
        FwLogicalDrive& later = st.add_configured_drive(4, {0, 1, 2, 3, 8}, blocks, offset);
        later.fault_tolerance = 3;
        later.label = "live drive 4";
        ASSERT_NO_FATAL_FAILURE(Start(st));
        ASSERT_EQ(VK_GetLogicalDriveArray(cda(), 4), VK_GetLogicalDriveArray(cda(), 0));
    }
    // Where logical drives 0-4 lie, as (members, offset, blocks per drive); absent ones empty.
    std::vector<std::pair<std::vector<std::uint16_t>, std::uint64_t>> Places() {
        std::vector<std::pair<std::vector<std::uint16_t>, std::uint64_t>> out;
        for (VK_WORD n = 0; n < 5; ++n) {
            const FwLogicalDrive* l = state().find_configured_drive(n);
            out.emplace_back(l ? l->members : std::vector<std::uint16_t>{}, l ? l->offset : 0);
        }
        return out;
    }
    // The layout requests (0x51, 0x54) the controller received, by logical drive.
    std::vector<std::pair<int, VK_WORD>> LayoutRequests() {
        std::vector<std::pair<int, VK_WORD>> out;
        for (const ConfigWrite& w : Writes()) {
            if (w.opcode == 0x51 || w.opcode == 0x54) {
                out.emplace_back(w.opcode, w.lun);
            }
        }
        return out;
    }
};

// Both ways to the shared state give the same controller: logical drive 0 on five drives, the others
// where they were.
TEST_F(SharedDrivesHost, ARefusedSecondLayoutLeavesTwoArraysOnSharedDrives) {
    std::vector<std::pair<std::vector<std::uint16_t>, std::uint64_t>> places[2];
    for (const State s : {State::kRefusedExpansion, State::kMidExpansion}) {
        SCOPED_TRACE(Name(s));
        ASSERT_NO_FATAL_FAILURE(StartIn(s));
        places[s == State::kMidExpansion] = Places();
        EXPECT_NE(VK_GetLogicalDriveArray(cda(), 0), VK_GetLogicalDriveArray(cda(), 1));
        EXPECT_EQ(VK_GetLogicalDriveArray(cda(), 1), VK_GetLogicalDriveArray(cda(), 2));
        EXPECT_EQ(live(0).blocks_per_drive, kExpandedPerDrive);
        StopController();
    }
    EXPECT_EQ(places[0], places[1]);
}

// Each edit staged on the shared state and on the unshared one: the checks' answers, the layout
// requests sent, and where the drives end up (logical drive 4 a new one). On the shared state nothing
// goes below logical drive 1's offset on drives 0-3 but logical drive 0, nor over it.
TEST_F(SharedDrivesHost, EveryPlacementMeasuresEachDriveAgainstEveryLiveDrive) {
    using Placed = std::vector<std::pair<std::vector<std::uint16_t>, std::uint64_t>>;
    using Requests = std::vector<std::pair<int, VK_WORD>>;
    const std::vector<std::uint16_t> four = {0, 1, 2, 3}, five = {0, 1, 2, 3, 8};
    struct Expected {
        VK_BYTE check;     // the edit's own check
        Requests sent;     // layout requests of the commit or the operation
        Placed places;     // logical drives 0-4 afterwards
        VK_QWORD measured; // what the row measures before the edit (see the row)
    };
    struct Row {
        const char* name;
        // Measures, checks and stages the edit on the array of logical drive 0 (`a0`) or 1 (`a1`);
        // answers the measure and the check. An edit checked OK is staged and committed by the row.
        std::function<std::pair<VK_QWORD, VK_BYTE>(PCDA, VK_WORD a0, VK_WORD a1)> edit;
        bool direct; // a live operation, not a commit
        Expected shared, unshared;
    };
    const auto places = [&](bool shared, std::uint64_t o1, std::uint64_t o2, std::uint64_t o3,
                            std::vector<std::uint16_t> m3, std::optional<std::uint64_t> o4) {
        Placed p = {{shared ? five : four, 0}, {four, o1}, {four, o2}, {m3, o3}, {{}, 0}};
        if (o4) {
            p[4] = {shared ? five : four, *o4};
        }
        return p;
    };
    const std::vector<std::uint16_t> c_shared = {4, 5, 6, 7, 9}, c_unshared = {4, 5, 6, 7};
    const std::vector<std::uint16_t> three = {0, 1, 2}, four_free = {0, 1, 2, 3, kFreeDrive},
                                     five_free = {0, 1, 2, 3, 8, kFreeDrive};
    // Logical drives 0-2 all on `members` (one array), logical drive 3 where it was on no shared drive.
    const auto all_on = [&](const std::vector<std::uint16_t>& members, std::uint64_t o0, std::uint64_t o1,
                            std::uint64_t o2) -> Placed {
        return {{members, o0}, {members, o1}, {members, o2}, {c_unshared, 0}, {{}, 0}};
    };
    // Blocks per drive of a logical drive of 2^24 blocks per drive on four drives, once on three.
    constexpr VK_QWORD kThreeDrives = 3 * kPerDrive / 2;
    const auto new_drive = [](PCDA cda, VK_WORD a0, VK_WORD) -> std::pair<VK_QWORD, VK_BYTE> {
        const VK_QWORD next = VK_GetEditableArrayNextLogicalDriveOffset(cda, a0);
        return {next, StageNewDrive(cda, a0, 4)};
    };
    // 100,000,000 blocks: over logical drive 1 where drive 0 cannot push it up.
    const auto extend = [](PCDA cda, VK_WORD, VK_WORD) -> std::pair<VK_QWORD, VK_BYTE> {
        const VK_BYTE check =
            VK_CanSetEditableLogicalDriveSize(cda, 0, kEditableLogicalDriveSizeBlocks, 100000000);
        if (check == kCanSetEditableLogicalDriveSizeOK) {
            EXPECT_EQ(VK_SetEditableLogicalDriveSize(cda, 0, kEditableLogicalDriveSizeBlocks, 100000000),
                      kSetEditableLogicalDriveSizeOK);
        }
        return {0, check};
    };
    // 8,224 cylinders: four drives' worth of 2^24 blocks, up to logical drive 1 on the shared drives.
    const auto extend_to_fit = [](PCDA cda, VK_WORD, VK_WORD) -> std::pair<VK_QWORD, VK_BYTE> {
        constexpr VK_QWORD kFits = 8224 * kCylinder;
        const VK_BYTE check =
            VK_CanSetEditableLogicalDriveSize(cda, 0, kEditableLogicalDriveSizeBlocks, kFits);
        EXPECT_EQ(check, kCanSetEditableLogicalDriveSizeOK);
        EXPECT_EQ(VK_SetEditableLogicalDriveSize(cda, 0, kEditableLogicalDriveSizeBlocks, kFits),
                  kSetEditableLogicalDriveSizeOK);
        return {0, check};
    };
    // RAID 10 on four drives: logical drive 1's share grows by half and pushes logical drive 2 up. The
    // gap the expansion left below logical drive 1 on the shared drives, which keeps any transformation
    // off its array, is closed first.
    const auto migrate = [](PCDA cda, VK_WORD, VK_WORD a1) -> std::pair<VK_QWORD, VK_BYTE> {
        VK_DestroyEditableConfiguration(cda);
        const VK_BYTE closed = VK_CloseArrayGaps(cda, a1);
        EXPECT_EQ(VK_CreateEditableConfiguration(cda), kCreateEditableConfigOK);
        const VK_BYTE check = VK_CanSetEditableLogicalDriveRAIDLevel(cda, 1, kRAID10, 0);
        EXPECT_EQ(VK_SetEditableLogicalDriveRAIDLevel(cda, 1, kRAID10, 0, true),
                  kSetEditableLogicalDriveRAIDLevelOK);
        return {closed, check};
    };
    const auto move = [](PCDA cda, VK_WORD a0, VK_WORD) -> std::pair<VK_QWORD, VK_BYTE> {
        const VK_QWORD next = VK_GetEditableArrayNextLogicalDriveOffset(cda, a0);
        const VK_BYTE check = VK_CanSetEditableLogicalDriveArray(cda, 3, a0);
        EXPECT_EQ(VK_SetEditableLogicalDriveArray(cda, 3, a0), kSetEditableLogicalDriveArrayOK);
        return {next, check};
    };
    // Logical drive 3 moved and committed, then the migration above: on the shared drives logical drive
    // 3 takes the room right behind logical drive 0, and closing the gaps puts logical drive 1 behind
    // it, not over it.
    const auto move_then_migrate = [&](PCDA cda, VK_WORD a0, VK_WORD a1) -> std::pair<VK_QWORD, VK_BYTE> {
        move(cda, a0, a1);
        EXPECT_EQ(VK_CommitEditableConfiguration(cda), kCommitEditableConfigurationOK);
        return migrate(cda, a0, a1);
    };
    const auto close_gaps = [](PCDA cda, VK_WORD, VK_WORD a1) -> std::pair<VK_QWORD, VK_BYTE> {
        VK_DestroyEditableConfiguration(cda);
        const VK_BYTE check = VK_CanCloseArrayGaps(cda, a1);
        const VK_QWORD result = VK_CloseArrayGaps(cda, a1);
        return {result, check};
    };
    // The additions and removals run where the gaps of logical drive 1's array were closed first (on
    // the shared states logical drive 1 then starts where logical drive 0 ends); the check answers
    // before the edit is staged.
    const auto add_to = [](bool to_a0) {
        return [to_a0](PCDA cda, VK_WORD a0, VK_WORD a1) -> std::pair<VK_QWORD, VK_BYTE> {
            VK_DestroyEditableConfiguration(cda);
            const VK_BYTE closed = VK_CloseArrayGaps(cda, a1);
            EXPECT_EQ(VK_CreateEditableConfiguration(cda), kCreateEditableConfigOK);
            const VK_WORD added[] = {kFreeDrive};
            const VK_WORD array = to_a0 ? a0 : a1;
            const VK_BYTE check = VK_CanAddEditableArrayDataDrives(cda, array, added, 1, kExpandTypeAuto);
            if (check == kCanAddEditableArrayDataDrivesOK) {
                EXPECT_EQ(VK_AddEditableArrayDataDrives(cda, array, added, 1, kExpandTypeAuto),
                          kAddEditableArrayDataDrivesOK);
            }
            return {closed, check};
        };
    };
    // Drive 8 leaves logical drive 0's array on the shared states, drive 3 the one array otherwise;
    // drive 3 leaves logical drive 1's array. With `strip_first`, logical drive 0 is staged to strips
    // of 256 blocks before the removal, which then keeps off the place it is staged to.
    const auto remove_from = [](bool from_a0, bool strip_first) {
        return [from_a0, strip_first](PCDA cda, VK_WORD a0, VK_WORD a1) -> std::pair<VK_QWORD, VK_BYTE> {
            VK_DestroyEditableConfiguration(cda);
            const VK_BYTE closed = VK_CloseArrayGaps(cda, a1);
            EXPECT_EQ(VK_CreateEditableConfiguration(cda), kCreateEditableConfigOK);
            if (strip_first) {
                EXPECT_EQ(VK_CanSetEditableLogicalDriveStripSize(cda, 0, 256),
                          kCanSetEditableLogicalDriveStripSizeOK);
                EXPECT_EQ(VK_SetEditableLogicalDriveStripSize(cda, 0, 256),
                          kSetEditableLogicalDriveStripSizeOK);
            }
            const VK_WORD removed[] = {static_cast<VK_WORD>(from_a0 && a0 != a1 ? 8 : 3)};
            const VK_WORD array = from_a0 ? a0 : a1;
            const VK_BYTE check =
                VK_CanRemoveEditableArrayDataDrives(cda, array, removed, 1, kShrinkTypeAuto);
            if (check == kCanRemoveEditableArrayDataDrivesOK) {
                EXPECT_EQ(VK_RemoveEditableArrayDataDrives(cda, array, removed, 1, kShrinkTypeAuto),
                          kRemoveEditableArrayDataDrivesOK);
            }
            return {closed, check};
        };
    };
    constexpr VK_QWORD kEnd = 3 * kPerDrive; // the end of logical drive 2, on drives 0-3
    // Where logical drive 0 ends on drives it shares with no other array, pushing the others up: the
    // 100,000,000 blocks and the 8,224 cylinders come down to whole stripes of three 512-block strips
    // over the three data drives.
    constexpr VK_QWORD kGrown = 33331200, kFitted = 22369280;
    const Row rows[] = {
        // On the shared states the room between logical drive 0's end and logical drive 1 takes it.
        {"new drive on logical drive 0's array",
         new_drive,
         false,
         {kCanSetEditableLogicalDriveArrayOK,
          {{0x51, 4}},
          places(true, kPerDrive, 2 * kPerDrive, 0, c_shared, kExpandedPerDrive),
          kExpandedPerDrive},
         {kCanSetEditableLogicalDriveArrayOK,
          {{0x51, 4}},
          places(false, kPerDrive, 2 * kPerDrive, 0, c_unshared, kEnd),
          kEnd}},
        {"extension of logical drive 0 to 100,000,000 blocks",
         extend,
         false,
         {kCanSetEditableLogicalDriveSizeRequestedSizeTooLarge,
          {},
          places(true, kPerDrive, 2 * kPerDrive, 0, c_shared, {}),
          0},
         {kCanSetEditableLogicalDriveSizeOK,
          {{0x54, 2}, {0x54, 1}, {0x54, 0}},
          places(false, kGrown, kGrown + kPerDrive, 0, c_unshared, {}),
          0}},
        {"extension of logical drive 0 up to logical drive 1",
         extend_to_fit,
         false,
         {kCanSetEditableLogicalDriveSizeOK,
          {{0x54, 0}},
          places(true, kPerDrive, 2 * kPerDrive, 0, c_shared, {}),
          0},
         {kCanSetEditableLogicalDriveSizeOK,
          {{0x54, 2}, {0x54, 1}, {0x54, 0}},
          places(false, kFitted, kFitted + kPerDrive, 0, c_unshared, {}),
          0}},
        {"migration of logical drive 1 to RAID 10 pushing logical drive 2 up",
         migrate,
         false,
         {kCanSetEditableLogicalDriveRAIDLevelOK,
          {{0x54, 1}, {0x54, 2}, {0x54, 2}, {0x54, 1}},
          places(true, kExpandedPerDrive, kExpandedPerDrive + 3 * kPerDrive / 2, 0, c_shared, {}),
          kCloseArrayGapsSuccessButIncomplete},
         {kCanSetEditableLogicalDriveRAIDLevelOK,
          {{0x54, 2}, {0x54, 1}},
          places(false, kPerDrive, kPerDrive + 3 * kPerDrive / 2, 0, c_unshared, {}),
          kCloseArrayGapsFailedNoChanges}},
        {"move of logical drive 3 to logical drive 0's array",
         move,
         false,
         {kCanSetEditableLogicalDriveArrayOK,
          {{0x54, 3}},
          places(true, kPerDrive, 2 * kPerDrive, kExpandedPerDrive, five, {}),
          kExpandedPerDrive},
         {kCanSetEditableLogicalDriveArrayOK,
          {{0x54, 3}},
          places(false, kPerDrive, 2 * kPerDrive, kEnd, four, {}),
          kEnd}},
        {"move of logical drive 3 to logical drive 0's array, then the migration of logical drive 1",
         move_then_migrate,
         false,
         {kCanSetEditableLogicalDriveRAIDLevelOK,
          {{0x54, 3}, {0x54, 1}, {0x54, 2}, {0x54, 2}, {0x54, 1}},
          places(true, kExpandedPerDrive + kBlocks3Small, kExpandedPerDrive + kBlocks3Small + kThreeDrives,
                 kExpandedPerDrive, five, {}),
          kCloseArrayGapsSuccessButIncomplete},
         {kCanSetEditableLogicalDriveRAIDLevelOK,
          {{0x54, 3}, {0x54, 3}, {0x54, 2}, {0x54, 1}},
          places(false, kPerDrive, kPerDrive + 3 * kPerDrive / 2, kEnd + kPerDrive / 2, four, {}),
          kCloseArrayGapsFailedNoChanges}},
        // On the shared states logical drive 1 (on five drives) and 2 go behind logical drive 0, not to 0;
        // the first two requests are those closing the gaps.
        {"addition of a free drive to logical drive 1's array",
         add_to(false),
         false,
         {kCanAddEditableArrayDataDrivesOK,
          {{0x54, 1}, {0x54, 2}, {0x54, 1}, {0x54, 2}},
          {{five, 0},
           {four_free, kExpandedPerDrive},
           {four_free, 2 * kExpandedPerDrive},
           {c_shared, 0},
           {{}, 0}},
          kCloseArrayGapsSuccessButIncomplete},
         {kCanAddEditableArrayDataDrivesOK,
          {{0x54, 0}, {0x54, 1}, {0x54, 2}},
          all_on(four_free, 0, kExpandedPerDrive, 2 * kExpandedPerDrive),
          kCloseArrayGapsFailedNoChanges}},
        // Logical drive 0, on six drives, keeps its place below logical drive 1.
        {"addition of a free drive to logical drive 0's array",
         add_to(true),
         false,
         {kCanAddEditableArrayDataDrivesOK,
          {{0x54, 1}, {0x54, 2}, {0x54, 0}},
          {{five_free, 0},
           {four, kExpandedPerDrive},
           {four, kExpandedPerDrive + kPerDrive},
           {c_shared, 0},
           {{}, 0}},
          kCloseArrayGapsSuccessButIncomplete},
         {kCanAddEditableArrayDataDrivesOK,
          {{0x54, 0}, {0x54, 1}, {0x54, 2}},
          all_on(four_free, 0, kExpandedPerDrive, 2 * kExpandedPerDrive),
          kCloseArrayGapsFailedNoChanges}},
        // RAID 5 onto three drives: logical drive 1 grows to 3 x 2^24 / 2 per drive behind logical drive 0.
        {"removal of drive 3 from logical drive 1's array",
         remove_from(false, false),
         false,
         {kCanRemoveEditableArrayDataDrivesOK,
          {{0x54, 1}, {0x54, 2}, {0x54, 2}, {0x54, 1}},
          {{five, 0},
           {three, kExpandedPerDrive},
           {three, kExpandedPerDrive + kThreeDrives},
           {c_shared, 0},
           {{}, 0}},
          kCloseArrayGapsSuccessButIncomplete},
         {kCanRemoveEditableArrayDataDrivesOK,
          {{0x54, 2}, {0x54, 1}, {0x54, 0}},
          all_on(three, 0, kThreeDrives, 2 * kThreeDrives),
          kCloseArrayGapsFailedNoChanges}},
        // Drive 8 out: logical drive 0 back on drives 0-3 goes up past logical drives 1 and 2 there.
        {"removal of a drive from logical drive 0's array",
         remove_from(true, false),
         false,
         {kCanRemoveEditableArrayDataDrivesOK,
          {{0x54, 1}, {0x54, 2}, {0x54, 0}},
          {{four, kExpandedPerDrive + 2 * kPerDrive},
           {four, kExpandedPerDrive},
           {four, kExpandedPerDrive + kPerDrive},
           {c_shared, 0},
           {{}, 0}},
          kCloseArrayGapsSuccessButIncomplete},
         {kCanRemoveEditableArrayDataDrivesOK,
          {{0x54, 2}, {0x54, 1}, {0x54, 0}},
          all_on(three, 0, kThreeDrives, 2 * kThreeDrives),
          kCloseArrayGapsFailedNoChanges}},
        {"strip change of logical drive 0 beside the removal of drive 3 from logical drive 1's array",
         remove_from(false, true),
         false,
         {kCanRemoveEditableArrayDataDrivesOK,
          {{0x54, 1}, {0x54, 2}, {0x54, 2}, {0x54, 1}, {0x54, 0}},
          {{five, 0},
           {three, kExpandedPerDrive},
           {three, kExpandedPerDrive + kThreeDrives},
           {c_shared, 0},
           {{}, 0}},
          kCloseArrayGapsSuccessButIncomplete},
         {kCanRemoveEditableArrayDataDrivesOK,
          {{0x54, 2}, {0x54, 1}, {0x54, 0}},
          all_on(three, 0, kThreeDrives, 2 * kThreeDrives),
          kCloseArrayGapsFailedNoChanges}},
        // Logical drive 1 goes down to the end of logical drive 0 on the shared drives, not to 0.
        {"closing the gaps of logical drive 1's array",
         close_gaps,
         true,
         {kCanCloseArrayGapsAllowed,
          {{0x54, 1}, {0x54, 2}},
          places(true, kExpandedPerDrive, kExpandedPerDrive + kPerDrive, 0, c_shared, {}),
          kCloseArrayGapsSuccessButIncomplete},
         {kCanCloseArrayGapsArrayDoesNotHaveGaps,
          {},
          places(false, kPerDrive, 2 * kPerDrive, 0, c_unshared, {}),
          kCloseArrayGapsFailedNoChanges}},
    };
    for (const Row& row : rows) {
        for (const State s : {State::kRefusedExpansion, State::kMidExpansion, State::kUnshared}) {
            SCOPED_TRACE(std::string(row.name) + ", " + Name(s));
            const Expected& want = s == State::kUnshared ? row.unshared : row.shared;
            ASSERT_NO_FATAL_FAILURE(StartIn(s));
            const VK_WORD a0 = VK_GetLogicalDriveArray(cda(), 0), a1 = VK_GetLogicalDriveArray(cda(), 1);
            const auto [measured, check] = row.edit(cda(), a0, a1);
            EXPECT_EQ(measured, want.measured);
            EXPECT_EQ(check, want.check);
            if (!row.direct) {
                EXPECT_EQ(VK_CanCommitEditableConfiguration(cda()),
                          want.sent.empty() ? kCanCommitEditableConfigurationNoChangesToCommit
                                            : kCanCommitEditableConfigurationOK);
                if (!want.sent.empty()) {
                    ASSERT_NO_FATAL_FAILURE(CommitAndReread());
                    EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
                }
            }
            EXPECT_EQ(LayoutRequests(), want.sent);
            EXPECT_EQ(Places(), want.places);
            StopController();
        }
    }
}

// Logical drive 1's array on the shared states: with logical drives 1 and 2 deleted in staging, the
// emptied array offers the end of logical drive 0 on the shared drives as its next offset, not 0. Its
// live status has the gap bit while logical drive 1 sits above that end and none once the gaps are
// closed and logical drive 1 starts there.
TEST_F(SharedDrivesHost, LogicalDrive1sArrayMeasuresFromLogicalDrive0sEnd) {
    for (const State s : {State::kRefusedExpansion, State::kMidExpansion}) {
        SCOPED_TRACE(Name(s));
        ASSERT_NO_FATAL_FAILURE(StartIn(s));
        const VK_WORD a1 = VK_GetLogicalDriveArray(cda(), 1);
        EXPECT_EQ(VK_DeleteEditableLogicalDrive(cda(), 2), kDeleteEditableLogicalDriveOK);
        EXPECT_EQ(VK_DeleteEditableLogicalDrive(cda(), 1), kDeleteEditableLogicalDriveOK);
        EXPECT_EQ(VK_GetEditableArrayNextLogicalDriveOffset(cda(), a1), kExpandedPerDrive);
        VK_DestroyEditableConfiguration(cda());
        EXPECT_EQ(VK_GetArrayStatusInfo(cda(), a1) & kArrayStatusHasGaps, VK_DWORD{kArrayStatusHasGaps});
        EXPECT_EQ(VK_CloseArrayGaps(cda(), a1), kCloseArrayGapsSuccessButIncomplete);
        EXPECT_EQ(live(1).offset, kExpandedPerDrive);
        const VK_WORD after = VK_GetLogicalDriveArray(cda(), 1);
        EXPECT_EQ(VK_GetArrayStatusInfo(cda(), after) & kArrayStatusHasGaps, VK_DWORD{0});
        EXPECT_EQ(VK_CanCloseArrayGaps(cda(), after), kCanCloseArrayGapsArrayDoesNotHaveGaps);
        StopController();
    }
}

using Placed = std::vector<std::pair<std::vector<std::uint16_t>, std::uint64_t>>;
const std::vector<std::uint16_t> kFour = {0, 1, 2, 3}, kFive = {0, 1, 2, 3, 8}, kThirdArray = {4, 5, 6, 7, 9},
                                 kFourthArray = {11, 12, 13, 14};

// Logical drive 4, in logical drive 0's array, sits right above logical drives 1 and 2 of the other
// array, which follow logical drive 0 (2^25 blocks per drive from 12,582,912 + 2 x 2^24). Logical drive
// 0 moves to logical drive 3's array: logical
// drive 4 has no room below logical drive 1 and stays above logical drive 2, where it was; only the
// move is sent.
TEST_F(SharedDrivesHost, AMoveOffAnArrayLeavesItsLaterDriveAboveAnotherArraysDrive) {
    ASSERT_NO_FATAL_FAILURE(
        StartWithLaterDrive(kExpandedPerDrive + 2 * kPerDrive, 2 * kPerDrive, kExpandedPerDrive));
    const VK_WORD target = VK_GetLogicalDriveArray(cda(), 3);
    EXPECT_EQ(VK_CanSetEditableLogicalDriveArray(cda(), 0, target), kCanSetEditableLogicalDriveArrayOK);
    ASSERT_EQ(VK_SetEditableLogicalDriveArray(cda(), 0, target), kSetEditableLogicalDriveArrayOK);
    ASSERT_NO_FATAL_FAILURE(CommitAndReread());
    EXPECT_EQ(LayoutRequests(), (std::vector<std::pair<int, VK_WORD>>{{0x54, 0}}));
    EXPECT_EQ(Places(), (Placed{{kThirdArray, kBlocks3Small},
                                {kFour, kExpandedPerDrive},
                                {kFour, kExpandedPerDrive + kPerDrive},
                                {kThirdArray, 0},
                                {kFive, kExpandedPerDrive + 2 * kPerDrive}}));
}

// Logical drive 4, in logical drive 0's array, sits between logical drive 0 (12,582,912 blocks per
// drive) and logical drive 1 (from 2^24) with 2^20 blocks per drive. Logical drive 0 may grow up to
// where logical drive 1 starts, 2^24 blocks per drive: logical drive 4, pushed up, goes past logical
// drives 1 and 2 as every re-layout places it, and still ends within the drives. Over four data drives
// that is the drive's 3 x 2^24 blocks and 2,056 whole cylinders more, stored as 8,224 cylinders. The
// size check takes exactly that size, not a block more, and the commit lays logical drive 4 out behind
// logical drive 2 and logical drive 0 up to logical drive 1.
TEST_F(SharedDrivesHost, TheLargestExtensionBelowAnotherArraysDrivePushesTheArraysLaterDrivePastIt) {
    ASSERT_NO_FATAL_FAILURE(StartWithLaterDrive(kExpandedPerDrive, kBlocks3Small, kPerDrive));
    VK_QWORD largest = 0;
    ASSERT_NO_FATAL_FAILURE(staged_host::StageLargestExtension(cda(), 0, largest));
    EXPECT_EQ(largest, 3 * kPerDrive + 2056 * kCylinder);
    VK_QWORD stored = 0;
    ASSERT_EQ(VK_GetEditableLogicalDriveSize(cda(), 0, kLogicalDriveSizeBlocks, &stored),
              kGetEditableLogicalDriveSizeOK);
    EXPECT_EQ(stored, 8224 * kCylinder);
    EXPECT_EQ(VK_CanCommitEditableConfiguration(cda()), kCanCommitEditableConfigurationOK);
    ASSERT_NO_FATAL_FAILURE(CommitAndReread());
    EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
    EXPECT_EQ(LayoutRequests(), (std::vector<std::pair<int, VK_WORD>>{{0x54, 4}, {0x54, 0}}));
    EXPECT_EQ(Places(), (Placed{{kFive, 0},
                                {kFour, kPerDrive},
                                {kFour, 2 * kPerDrive},
                                {kThirdArray, 0},
                                {kFive, 3 * kPerDrive}}));
    EXPECT_EQ(live(0).size_blocks, 8224 * kCylinder);
}

// The gaps of logical drive 1's array closed (logical drives 1 and 2 right behind logical drive 0),
// logical drive 3 moved into logical drive 0's array goes behind logical drive 2 and keeps 2^20 blocks
// per drive there on the shared drives. Logical drive 1's migration to RAID 10 grows it by 2^23 per
// drive, which the room at the drives' end holds, but logical drive 2, pushed up, must go past
// logical drive 3, to end at 12,582,912 + 3 x 2^24 + 2^20. On drives of exactly that many blocks the
// migration is allowed and commits there; on drives of 2^26 - 2^22 blocks it would end 2^20 past the
// drives' end: the check refuses for want of room, and nothing is staged.
TEST_F(SharedDrivesHost, AMigrationWhosePushedUpDriveNoLongerFitsPastAKeptExtentIsRefused) {
    constexpr VK_QWORD kPushedEnd = kExpandedPerDrive + 3 * kPerDrive + kBlocks3Small;
    for (const VK_QWORD members : {kPushedEnd, (VK_QWORD{1} << 26) - (VK_QWORD{1} << 22)}) {
        const bool fits = members == kPushedEnd;
        for (const State s : {State::kRefusedExpansion, State::kMidExpansion}) {
            SCOPED_TRACE(std::string(Name(s)) + (fits ? ", exact fit" : ", 2^20 short"));
            ASSERT_NO_FATAL_FAILURE(StartIn(s, members));
            const VK_WORD a1 = VK_GetLogicalDriveArray(cda(), 1);
            VK_DestroyEditableConfiguration(cda());
            EXPECT_EQ(VK_CloseArrayGaps(cda(), a1), kCloseArrayGapsSuccessButIncomplete);
            ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
            ASSERT_EQ(VK_SetEditableLogicalDriveArray(cda(), 3, VK_GetLogicalDriveArray(cda(), 0)),
                      kSetEditableLogicalDriveArrayOK);
            ASSERT_NO_FATAL_FAILURE(CommitAndReread());
            EXPECT_EQ(live(3).offset, kExpandedPerDrive + 2 * kPerDrive);
            ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
            host().clear_requests();
            EXPECT_EQ(VK_CanSetEditableLogicalDriveRAIDLevel(cda(), 1, kRAID10, 0),
                      fits ? kCanSetEditableLogicalDriveRAIDLevelOK
                           : kCanSetEditableLogicalDriveRAIDLevelNotEnoughFreeSpaceForRAID);
            EXPECT_EQ(VK_SetEditableLogicalDriveRAIDLevel(cda(), 1, kRAID10, 0, true),
                      fits ? kSetEditableLogicalDriveRAIDLevelOK
                           : kSetEditableLogicalDriveRAIDLevelFailedUnknown);
            if (fits) {
                ASSERT_NO_FATAL_FAILURE(CommitAndReread());
                EXPECT_EQ(live(1).blocks_per_drive, 3 * kPerDrive / 2);
                EXPECT_EQ(live(2).offset, kPushedEnd - kPerDrive);
            } else {
                EXPECT_EQ(VK_CanCommitEditableConfiguration(cda()),
                          kCanCommitEditableConfigurationNoChangesToCommit);
                EXPECT_EQ(LayoutRequests(), (std::vector<std::pair<int, VK_WORD>>{}));
            }
            StopController();
        }
    }
}

// On drives of 3.5 x 2^24 blocks, the gaps of logical drive 1's array closed, drive 8 leaving logical
// drive 0's array on the shared states puts logical drive 0 back on drives 0-3, where its 2^24 blocks
// per drive fit only past logical drive 2 (ending at 12,582,912 + 2 x 2^24), beyond the drives' end; on the
// unshared state drive 3 leaving the one array packs three drives of 3 x 2^24 / 2 onto three drives, beyond
// it too. The check answers not enough space and nothing is staged.
TEST_F(SharedDrivesHost, ARemovalThatCannotFitPastAnotherArraysDriveIsRefused) {
    constexpr VK_QWORD kShortMembers = 7 * kPerDrive / 2;
    for (const State s : {State::kRefusedExpansion, State::kMidExpansion, State::kUnshared}) {
        SCOPED_TRACE(Name(s));
        ASSERT_NO_FATAL_FAILURE(StartIn(s, kShortMembers));
        const VK_WORD a0 = VK_GetLogicalDriveArray(cda(), 0);
        if (s != State::kUnshared) {
            VK_DestroyEditableConfiguration(cda());
            EXPECT_EQ(VK_CloseArrayGaps(cda(), VK_GetLogicalDriveArray(cda(), 1)),
                      kCloseArrayGapsSuccessButIncomplete);
            ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
        }
        const VK_WORD removed[] = {static_cast<VK_WORD>(s == State::kUnshared ? 3 : 8)};
        EXPECT_EQ(VK_CanRemoveEditableArrayDataDrives(cda(), a0, removed, 1, kShrinkTypeAuto),
                  kCanRemoveEditableArrayDataDrivesNotEnoughSpaceForLogicalDrives);
        EXPECT_EQ(VK_RemoveEditableArrayDataDrives(cda(), a0, removed, 1, kShrinkTypeAuto),
                  kRemoveEditableArrayDataDrivesFailedUnknown);
        EXPECT_EQ(VK_CanCommitEditableConfiguration(cda()), kCanCommitEditableConfigurationNoChangesToCommit);
        StopController();
    }
}

// The gaps of logical drive 1's array closed on the shared state (logical drive 1 right behind logical
// drive 0 on drives 0-3, logical drive 2 behind it), logical drive 2 gives its place up by a
// transformation: a move to the array of logical drive 5 (2^20 blocks per drive on drives 11-14), a
// migration to RAID 0 that shrinks it, or an
// expansion of its array by drive 10 that lays it lower. The commit creates new drives before it sends
// any transformation and sends the moves by array number, so neither a new drive on logical drive 0's
// array nor logical drive 3 moved there may take logical drive 2's blocks: both go behind its live
// end. So it goes whether the controller takes logical drive 2's transformation or refuses it (logical
// drive 2 then stays where it was), and the fixture's check finds no layout taken over a live drive.
TEST_F(SharedDrivesHost, APlaceGivenUpByATransformationIsNotFreeToWhatTheCommitLaysOutFirst) {
    using Requests = std::vector<std::pair<int, VK_WORD>>;
    constexpr VK_QWORD kLive2 = kExpandedPerDrive + kPerDrive; // logical drive 2 after the gaps close
    constexpr VK_QWORD kBehind = kLive2 + kPerDrive;           // its live end
    const std::vector<std::uint16_t> with_free = {0, 1, 2, 3, kFreeDrive};
    struct Transformation {
        const char* name;
        std::function<void(PCDA, VK_WORD a1, VK_WORD a2)> stage;
        Requests sent; // its own layout requests, in order
        std::pair<std::vector<std::uint16_t>, std::uint64_t> place1, place2; // once taken
    };
    const Transformation transformations[] = {
        {"move of logical drive 2 to logical drive 5's array",
         [](PCDA cda, VK_WORD, VK_WORD a2) {
             EXPECT_EQ(VK_SetEditableLogicalDriveArray(cda, 2, a2), kSetEditableLogicalDriveArrayOK);
         },
         {{0x54, 2}},
         {kFour, kExpandedPerDrive},
         {kFourthArray, kBlocks3Small}},
        {"migration of logical drive 2 to RAID 0",
         [](PCDA cda, VK_WORD, VK_WORD) {
             EXPECT_EQ(VK_SetEditableLogicalDriveRAIDLevel(cda, 2, kRAID0, 0, true),
                       kSetEditableLogicalDriveRAIDLevelOK);
         },
         {{0x54, 2}},
         {kFour, kExpandedPerDrive},
         {kFour, kLive2}},
        {"expansion of logical drive 2's array by drive 10",
         [](PCDA cda, VK_WORD a1, VK_WORD) {
             const VK_WORD added[] = {kFreeDrive};
             EXPECT_EQ(VK_AddEditableArrayDataDrives(cda, a1, added, 1, kExpandTypeAuto),
                       kAddEditableArrayDataDrivesOK);
         },
         {{0x54, 1}, {0x54, 2}},
         {with_free, kExpandedPerDrive},
         {with_free, kExpandedPerDrive + kExpandedPerDrive}},
    };
    for (const Transformation& t : transformations) {
        for (const bool new_drive : {true, false}) {
            for (const bool refused : {false, true}) {
                SCOPED_TRACE(std::string(t.name) + (new_drive ? ", new drive" : ", move of logical drive 3") +
                             (refused ? ", logical drive 2's request refused" : ""));
                FirmwareState st = Drives(true);
                for (const VK_WORD pd : kFourthArray) {
                    AddDrive(st, pd, kMemberBlocks);
                }
                st.add_configured_drive(5, kFourthArray, kBlocks3Small).fault_tolerance = 3;
                ASSERT_NO_FATAL_FAILURE(Start(st));
                const VK_WORD a0 = VK_GetLogicalDriveArray(cda(), 0), a1 = VK_GetLogicalDriveArray(cda(), 1),
                              a2 = VK_GetLogicalDriveArray(cda(), 5);
                VK_DestroyEditableConfiguration(cda());
                ASSERT_EQ(VK_CloseArrayGaps(cda(), a1), kCloseArrayGapsSuccessButIncomplete);
                ASSERT_EQ(live(2).offset, kLive2);
                ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
                host().clear_requests();
                t.stage(cda(), a1, a2);
                EXPECT_EQ(VK_GetEditableArrayNextLogicalDriveOffset(cda(), a0), kBehind);
                const VK_WORD n = new_drive ? VK_CreateEditableLogicalDrive(cda()) : 3;
                EXPECT_EQ(VK_CanSetEditableLogicalDriveArray(cda(), n, a0),
                          kCanSetEditableLogicalDriveArrayOK);
                ASSERT_EQ(VK_SetEditableLogicalDriveArray(cda(), n, a0), kSetEditableLogicalDriveArrayOK);
                if (new_drive) {
                    ASSERT_EQ(n, 4);
                    ASSERT_EQ(VK_SetEditableLogicalDriveRAIDLevel(cda(), n, kRAID0, 0, true),
                              kSetEditableLogicalDriveRAIDLevelOK);
                    ASSERT_EQ(
                        VK_SetEditableLogicalDriveSize(cda(), n, kEditableLogicalDriveSizeBlocks, 1u << 22),
                        kSetEditableLogicalDriveSizeOK);
                    ASSERT_EQ(VK_LockEditableLogicalDrive(cda(), n), kLockEditableLogicalDriveOK);
                }
                EXPECT_EQ(VK_CanCommitEditableConfiguration(cda()), kCanCommitEditableConfigurationOK);
                if (refused) {
                    state().faults = {
                        staged_host::RefusedBmic(0x54, true, 2, staged_host::Refusal::kCheckCondition)};
                }
                EXPECT_EQ(VK_CommitEditableConfiguration(cda()),
                          refused ? kCommitEditableConfigurationFailedAdditionalErrors
                                  : kCommitEditableConfigurationOK);
                EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()),
                          refused ? kEditableConfigurationCommitErrorLogicalDriveTransformation : 0u);
                state().faults.clear();
                // The new drive or the move first, then logical drive 2's array.
                Requests sent = {{new_drive ? 0x51 : 0x54, n}};
                sent.insert(sent.end(), t.sent.begin(), t.sent.end());
                EXPECT_EQ(LayoutRequests(), sent);
                Placed want = {{kFive, 0},
                               t.place1,
                               refused ? std::pair{kFour, kLive2} : t.place2,
                               {kThirdArray, 0},
                               {{}, 0}};
                want[n] = {kFive, kBehind};
                EXPECT_EQ(Places(), want);
                StopController();
            }
        }
    }
}

// The controller mid-expansion with logical drive 1 at `offset1` on drives 0-3 and logical drive 2
// right behind it: the room between logical drive 0's end and logical drive 1 is a hole too small for
// any drive, room for one, or everything up to the two drives at the drives' end. Every answer about
// logical drive 0's array reads one placement: the next offset is the first place behind the array's
// own end with room (0x8000 blocks per drive); the largest new drive and the free size measure the
// largest room behind that end (each room ending where another array's drive starts, or at the drives'
// end), a new drive takes exactly that largest size and not a cylinder more, and a new drive goes to
// the first place its size fits: a small one into the hole, one larger than the hole behind logical
// drive 2, where the commit creates it. Once it is committed, the array reads no gap that closing gaps
// would not close, closing gaps finds none, and a further new drive is not refused by the array's
// status.
TEST_F(SharedDrivesHost, StatusCloseGapsNextOffsetAndRoomAgreeWithThePlacement) {
    struct Row {
        const char* name;
        VK_QWORD offset1;
        VK_QWORD next;    // logical drive 0's array's next offset
        VK_QWORD largest; // the largest RAID 0 drive there (five drives, whole cylinders)
        VK_QWORD room;    // the largest free room per drive
        VK_QWORD size;    // logical drive 4's size
        VK_QWORD at;      // where logical drive 4 goes
    };
    constexpr VK_QWORD kSmallHole = 16384, kHole = VK_QWORD{1} << 22;
    constexpr VK_QWORD kBehind = kExpandedPerDrive + kHole + 2 * kPerDrive; // logical drive 2's end
    const Row rows[] = {
        {"a hole of 16,384 blocks below logical drive 1", kExpandedPerDrive + kSmallHole,
         kExpandedPerDrive + kSmallHole + 2 * kPerDrive, 53960 * kCylinder, 88064000, 1u << 22,
         kExpandedPerDrive + kSmallHole + 2 * kPerDrive},
        {"a hole of 2^22 blocks below logical drive 1, a drive that fits it", kExpandedPerDrive + kHole,
         kExpandedPerDrive, 51400 * kCylinder, kMemberBlocks - kBehind, 1u << 22, kExpandedPerDrive},
        {"a hole of 2^22 blocks below logical drive 1, a drive larger than it", kExpandedPerDrive + kHole,
         kExpandedPerDrive, 51400 * kCylinder, kMemberBlocks - kBehind, 1u << 25, kBehind},
        {"logical drives 1 and 2 at the drives' end", kMemberBlocks - 2 * kPerDrive, kExpandedPerDrive,
         53970 * kCylinder, kMemberBlocks - 2 * kPerDrive - kExpandedPerDrive, 1u << 22, kExpandedPerDrive},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FirmwareState st = Drives(true);
        st.find_configured_drive(1)->offset = row.offset1;
        st.find_configured_drive(2)->offset = row.offset1 + kPerDrive;
        ASSERT_NO_FATAL_FAILURE(Start(st));
        const VK_WORD a0 = VK_GetLogicalDriveArray(cda(), 0);
        EXPECT_EQ(VK_GetEditableArrayNextLogicalDriveOffset(cda(), a0), row.next);
        EXPECT_EQ(VK_GetEditableArraySize(cda(), a0, kArrayFreeSizeBlocks), 5 * row.room);
        const VK_WORD n = 4;
        VK_QWORD largest = 0;
        ASSERT_NO_FATAL_FAILURE(StageNewRAID0Drive(cda(), a0, n, largest));
        EXPECT_EQ(largest, row.largest);
        EXPECT_EQ(VK_CanSetEditableLogicalDriveSize(cda(), n, kEditableLogicalDriveSizeBlocks, row.largest),
                  kCanSetEditableLogicalDriveSizeOK);
        EXPECT_EQ(VK_CanSetEditableLogicalDriveSize(cda(), n, kEditableLogicalDriveSizeBlocks,
                                                    row.largest + kCylinder),
                  kCanSetEditableLogicalDriveSizeRequestedSizeTooLarge);
        EXPECT_EQ(VK_CanSetEditableLogicalDriveSize(cda(), n, kEditableLogicalDriveSizeBlocks, row.size),
                  kCanSetEditableLogicalDriveSizeOK);
        ASSERT_EQ(VK_SetEditableLogicalDriveSize(cda(), n, kEditableLogicalDriveSizeBlocks, row.size),
                  kSetEditableLogicalDriveSizeOK);
        ASSERT_EQ(VK_LockEditableLogicalDrive(cda(), n), kLockEditableLogicalDriveOK);
        ASSERT_NO_FATAL_FAILURE(CommitAndReread());
        EXPECT_EQ(live(4).members, kFive);
        EXPECT_EQ(live(4).offset, row.at);
        const VK_WORD after = VK_GetLogicalDriveArray(cda(), 0);
        EXPECT_EQ(VK_GetArrayStatusInfo(cda(), after) & kArrayStatusHasGaps, VK_DWORD{0});
        EXPECT_EQ(VK_CanCloseArrayGaps(cda(), after), kCanCloseArrayGapsArrayDoesNotHaveGaps);
        ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
        const VK_WORD further = VK_CreateEditableLogicalDrive(cda());
        EXPECT_EQ(VK_CanSetEditableLogicalDriveArray(cda(), further, after),
                  kCanSetEditableLogicalDriveArrayOK);
        StopController();
    }
}

// The controller mid-expansion with a hole of 2^22 blocks between logical drive 0's end and logical
// drive 1, logical drive 3 taking 2^23 blocks per drive on its five drives. Moved onto logical drive
// 0's array it does not fit the hole: the move is allowed and goes behind logical drive 2, where the
// commit lays it.
TEST_F(SharedDrivesHost, ADriveMovedOntoSharedDrivesGoesToTheFirstPlaceItFits) {
    constexpr VK_QWORD kHole = VK_QWORD{1} << 22, kBlocks3 = VK_QWORD{1} << 23;
    FirmwareState st = Drives(true);
    st.find_configured_drive(1)->offset = kExpandedPerDrive + kHole;
    st.find_configured_drive(2)->offset = kExpandedPerDrive + kHole + kPerDrive;
    st.find_configured_drive(3)->blocks_per_drive = kBlocks3;
    ASSERT_NO_FATAL_FAILURE(Start(st));
    const VK_WORD a0 = VK_GetLogicalDriveArray(cda(), 0);
    EXPECT_EQ(VK_CanSetEditableLogicalDriveArray(cda(), 3, a0), kCanSetEditableLogicalDriveArrayOK);
    ASSERT_EQ(VK_SetEditableLogicalDriveArray(cda(), 3, a0), kSetEditableLogicalDriveArrayOK);
    ASSERT_NO_FATAL_FAILURE(CommitAndReread());
    EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
    EXPECT_EQ(live(3).members, kFive);
    EXPECT_EQ(live(3).offset, kExpandedPerDrive + kHole + 2 * kPerDrive);
}

// Logical drives 1 and 2 deleted on the shared state, and a new RAID 0 drive of 2^24 blocks per drive
// on logical drive 0's array, from logical drive 0's end over logical drive 1's blocks; it is created
// first, so its number is not that of a deleted drive. The controller refuses logical drive 2's
// deletion: the new drive goes only over blocks a deletion that went through freed, so it is still
// created, and logical drive 2 stays where it was.
TEST_F(SharedDrivesHost, ANewDriveOnADeletionThatWentThroughIsCreatedWhenAnotherDeletionIsRefused) {
    ASSERT_NO_FATAL_FAILURE(StartIn(State::kMidExpansion));
    const VK_WORD a0 = VK_GetLogicalDriveArray(cda(), 0);
    const VK_WORD n = VK_CreateEditableLogicalDrive(cda());
    ASSERT_EQ(n, 4);
    ASSERT_EQ(VK_DeleteEditableLogicalDrive(cda(), 2), kDeleteEditableLogicalDriveOK);
    ASSERT_EQ(VK_DeleteEditableLogicalDrive(cda(), 1), kDeleteEditableLogicalDriveOK);
    ASSERT_EQ(VK_SetEditableLogicalDriveArray(cda(), n, a0), kSetEditableLogicalDriveArrayOK);
    ASSERT_EQ(VK_SetEditableLogicalDriveRAIDLevel(cda(), n, kRAID0, 0, true),
              kSetEditableLogicalDriveRAIDLevelOK);
    ASSERT_EQ(VK_SetEditableLogicalDriveSize(cda(), n, kEditableLogicalDriveSizeBlocks, 5 * kPerDrive),
              kSetEditableLogicalDriveSizeOK);
    ASSERT_EQ(VK_LockEditableLogicalDrive(cda(), n), kLockEditableLogicalDriveOK);
    ASSERT_EQ(VK_CanCommitEditableConfiguration(cda()), kCanCommitEditableConfigurationOK);
    state().faults = {staged_host::RefusedBmic(0x51, true, 2, staged_host::Refusal::kCheckCondition)};
    EXPECT_EQ(VK_CommitEditableConfiguration(cda()), kCommitEditableConfigurationFailedAdditionalErrors);
    EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()),
              kEditableConfigurationCommitErrorDeleteLogicalDrive);
    state().faults.clear();
    EXPECT_EQ(LayoutRequests(), (std::vector<std::pair<int, VK_WORD>>{{0x51, 2}, {0x51, 1}, {0x51, n}}));
    const FwLogicalDrive* created = state().find_configured_drive(n);
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->members, kFive);
    EXPECT_EQ(created->offset, kExpandedPerDrive);
    EXPECT_EQ(live(2).offset, 2 * kPerDrive);
    EXPECT_EQ(live(2).members, kFour);
}

// Answers the check `check` of an edit; stages the edit by `set` when it allows it (every check's OK is
// 1, as is every edit's), which must then take.
template <class Set> VK_BYTE CheckThenStage(VK_BYTE check, Set&& set) {
    static_assert(kCanSetEditableLogicalDriveSizeOK == 1 && kSetEditableLogicalDriveSizeOK == 1 &&
                  kCanSetEditableLogicalDriveRAIDLevelOK == 1 && kSetEditableLogicalDriveRAIDLevelOK == 1 &&
                  kCanRemoveEditableArrayDataDrivesOK == 1 && kRemoveEditableArrayDataDrivesOK == 1 &&
                  kCanSetEditableLogicalDriveArrayOK == 1 && kSetEditableLogicalDriveArrayOK == 1);
    if (check == 1) {
        EXPECT_EQ(set(), 1);
    }
    return check;
}

// The controller mid-expansion without logical drive 2: logical drive 1 right behind logical drive 0
// on drives 0-3 (to 29,360,128), logical drive 5 (2^20 blocks per drive) alone on drives 11-14. Logical
// drive 1 is staged to move to logical drive 5's array. The commit sends every move before any other
// transformation, so an extension, a migration and a removal re-laying logical drive 0 take the room
// the move frees, and are committed after it onto blocks no live drive keeps by then. Logical drive 3
// moved onto logical drive 0's array goes out among the moves before logical drive 1's (its array
// comes first), so that room is not free to it, nor to a new drive, nor to the array's free size: it
// goes behind logical drive 1's live end. A layout set by hand over that room, of logical drive 3 or of
// a new drive, is refused by the commit's check.
TEST_F(SharedDrivesHost, TheRoomAMoveFreesIsFreeToWhatTheCommitLaysOutAfterTheMove) {
    using Requests = std::vector<std::pair<int, VK_WORD>>;
    constexpr VK_QWORD kLiveEnd1 = kExpandedPerDrive + kPerDrive; // 29,360,128
    struct Row {
        const char* name;
        std::function<VK_BYTE(PCDA, VK_WORD a0)> stage; // answers the edit's check; stages it when allowed
        VK_BYTE check;
        Requests sent;
        std::pair<std::vector<std::uint16_t>, std::uint64_t> place; // the drive laid out, once committed
        VK_WORD laid;
        std::optional<VK_QWORD> by_hand; // an offset set by hand afterwards, over logical drive 1's room
    };
    const Row rows[] = {
        {"extension of logical drive 0 to 100,000,000 blocks",
         [](PCDA cda, VK_WORD) {
             return CheckThenStage(
                 VK_CanSetEditableLogicalDriveSize(cda, 0, kEditableLogicalDriveSizeBlocks, 100000000), [&] {
                     return VK_SetEditableLogicalDriveSize(cda, 0, kEditableLogicalDriveSizeBlocks,
                                                           100000000);
                 });
         },
         kCanSetEditableLogicalDriveSizeOK,
         {{0x54, 1}, {0x54, 0}},
         {kFive, 0},
         0,
         {}},
        {"migration of logical drive 0 to RAID 6",
         [](PCDA cda, VK_WORD) {
             return CheckThenStage(VK_CanSetEditableLogicalDriveRAIDLevel(cda, 0, kRAID6, 0), [&] {
                 return VK_SetEditableLogicalDriveRAIDLevel(cda, 0, kRAID6, 0, false);
             });
         },
         kCanSetEditableLogicalDriveRAIDLevelOK,
         {{0x54, 1}, {0x54, 0}},
         {kFive, 0},
         0,
         {}},
        {"removal of drive 8 from logical drive 0's array",
         [](PCDA cda, VK_WORD a0) {
             static const VK_WORD removed[] = {8};
             return CheckThenStage(
                 VK_CanRemoveEditableArrayDataDrives(cda, a0, removed, 1, kShrinkTypeAuto),
                 [&] { return VK_RemoveEditableArrayDataDrives(cda, a0, removed, 1, kShrinkTypeAuto); });
         },
         kCanRemoveEditableArrayDataDrivesOK,
         {{0x54, 1}, {0x54, 0}},
         {kFour, 0},
         0,
         {}},
        {"move of logical drive 3 to logical drive 0's array",
         [](PCDA cda, VK_WORD a0) {
             return CheckThenStage(VK_CanSetEditableLogicalDriveArray(cda, 3, a0),
                                   [&] { return VK_SetEditableLogicalDriveArray(cda, 3, a0); });
         },
         kCanSetEditableLogicalDriveArrayOK,
         {{0x54, 3}, {0x54, 1}},
         {kFive, kLiveEnd1},
         3,
         kExpandedPerDrive},
        {"new drive on logical drive 0's array",
         [](PCDA cda, VK_WORD a0) { return StageNewDrive(cda, a0, 2); },
         kCanSetEditableLogicalDriveArrayOK,
         {{0x51, 2}, {0x54, 1}},
         {kFive, kLiveEnd1},
         2,
         kExpandedPerDrive},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FirmwareState st = Drives(true);
        st.set_page("raid", {0x02, 0x0C, 0x05, 0x00, 0x1F, 0x04, 0x00, 0x00}); // RAID 6 too
        std::erase_if(st.logical_drives, [](const FwLogicalDrive& l) { return l.number == 2; });
        st.find_configured_drive(1)->offset = kExpandedPerDrive;
        for (const VK_WORD pd : kFourthArray) {
            AddDrive(st, pd, kMemberBlocks);
        }
        st.add_configured_drive(5, kFourthArray, kBlocks3Small).fault_tolerance = 3;
        ASSERT_NO_FATAL_FAILURE(Start(st));
        const VK_WORD a0 = VK_GetLogicalDriveArray(cda(), 0), a5 = VK_GetLogicalDriveArray(cda(), 5);
        ASSERT_EQ(VK_CanSetEditableLogicalDriveArray(cda(), 1, a5), kCanSetEditableLogicalDriveArrayOK);
        ASSERT_EQ(VK_SetEditableLogicalDriveArray(cda(), 1, a5), kSetEditableLogicalDriveArrayOK);
        // A new drive is created before the move: logical drive 1's room is no room of the array's.
        EXPECT_EQ(VK_GetEditableArrayNextLogicalDriveOffset(cda(), a0), kLiveEnd1);
        EXPECT_EQ(VK_GetEditableArraySize(cda(), a0, kArrayFreeSizeBlocks), 5 * (kMemberBlocks - kLiveEnd1));
        EXPECT_EQ(row.stage(cda(), a0), row.check);
        EXPECT_EQ(VK_CanCommitEditableConfiguration(cda()), kCanCommitEditableConfigurationOK);
        if (row.by_hand) {
            PEDITABLE_LOGICAL_DRIVE laid = _VK_CDA(cda())->editable_configuration->editable_ld_list[row.laid];
            const VK_QWORD placed = laid->physical_drive_offset_block;
            laid->physical_drive_offset_block = *row.by_hand;
            EXPECT_EQ(VK_CanCommitEditableConfiguration(cda()), kCanCommitEditableConfigurationOutOfSync);
            laid->physical_drive_offset_block = placed;
        }
        ASSERT_NO_FATAL_FAILURE(CommitAndReread());
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
        EXPECT_EQ(LayoutRequests(), row.sent);
        const FwLogicalDrive* laid = state().find_configured_drive(row.laid);
        ASSERT_NE(laid, nullptr);
        EXPECT_EQ(std::pair(laid->members, laid->offset), row.place);
        EXPECT_EQ(state().find_configured_drive(1)->members, kFourthArray);
        StopController();
    }
}

// The controller mid-expansion with logical drive 1 right behind logical drive 0 on drives 0-3, its
// 50,330,112 blocks over 512-block strips taking 2^24 - 512 blocks per drive, logical drive 2 right
// behind it and logical drive 4 of logical drive 0's array right behind that, leaving `room` blocks at
// the drives' end. Logical drive 1's strips of 1,024 blocks take 512 blocks more per drive, which the
// room at the end holds; logical drive 2, pushed up onto logical drive 4, goes past it. Where it then
// ends past the drives, the strip change answers its own too-little-room code.
TEST_F(SharedDrivesHost, AStripChangePushingADrivePastAnotherArraysDriveAnswersItsTooLittleRoom) {
    constexpr VK_QWORD kShare1 = kPerDrive - 512;
    constexpr VK_QWORD kOffset4 = kExpandedPerDrive + kShare1 + kPerDrive;
    for (const auto& [room, answer] :
         {std::pair{VK_QWORD{1} << 20, kCanSetEditableLogicalDriveStripSizeNotEnoughFreeSpaceForRAID},
          std::pair{kPerDrive + (VK_QWORD{1} << 20), kCanSetEditableLogicalDriveStripSizeOK}}) {
        SCOPED_TRACE("room at the end " + std::to_string(room));
        FirmwareState st = Drives(true);
        FwLogicalDrive* one = st.find_configured_drive(1);
        one->offset = kExpandedPerDrive;
        one->blocks_per_drive = kShare1;
        one->size_blocks = 1536 * 32767;
        st.find_configured_drive(2)->offset = kExpandedPerDrive + kShare1;
        st.add_configured_drive(4, {0, 1, 2, 3, 8}, kMemberBlocks - room - kOffset4, kOffset4)
            .fault_tolerance = 3;
        ASSERT_NO_FATAL_FAILURE(Start(st));
        EXPECT_EQ(VK_CanSetEditableLogicalDriveStripSize(cda(), 1, 1024), answer);
        StopController();
    }
}

// Logical drive 0 (RAID 5, 2^22 blocks per drive) alone in its array on drives 0, 1, 2 and 8; logical
// drives 1, 2 and 3 (RAID 5; 2^24, 2^24 and 2^23 blocks per drive) back to back behind it on drives
// 0-3. Staged: logical drive 2 deleted (logical drive 3 closes down onto its place), a new drive on
// logical drive 0's array, logical drive 1 moved there, and, `second_deletion`, the new drive deleted
// again, which lays logical drive 1 out anew. The commit sends the move before logical drive 3 closes
// down, so logical drive 1 takes only places free by then: never logical drive 3's, as a new drive
// would not. Every check allows, the commit's check too, and the commit leaves each drive where
// staging put it.
TEST_F(SharedDrivesHost, ADriveMovedOntoAnArrayTakesNoPlaceItsOldArrayGivesUpAfterTheMove) {
    constexpr VK_QWORD k0 = VK_QWORD{1} << 22, k3 = VK_QWORD{1} << 23;
    const std::vector<std::uint16_t> first = {0, 1, 2, 8};
    for (const bool second_deletion : {false, true}) {
        SCOPED_TRACE(second_deletion ? "the new drive deleted again" : "the new drive kept");
        FirmwareState st;
        OfferTransformations(st);
        for (const VK_WORD pd : {0, 1, 2, 3, 8}) {
            AddDrive(st, pd, kMemberBlocks);
        }
        st.add_configured_drive(0, first, k0).fault_tolerance = 3;
        st.add_configured_drive(1, kFour, kPerDrive, k0).fault_tolerance = 3;
        st.add_configured_drive(2, kFour, kPerDrive, k0 + kPerDrive).fault_tolerance = 3;
        st.add_configured_drive(3, kFour, k3, k0 + 2 * kPerDrive).fault_tolerance = 3;
        ASSERT_NO_FATAL_FAILURE(Start(st));
        const VK_WORD a0 = VK_GetLogicalDriveArray(cda(), 0), a1 = VK_GetLogicalDriveArray(cda(), 1);
        ASSERT_NE(a0, a1);
        EXPECT_EQ(VK_CanDeleteEditableLogicalDrive(cda(), 2), kCanDeleteEditableLogicalDriveOK);
        ASSERT_EQ(VK_DeleteEditableLogicalDrive(cda(), 2), kDeleteEditableLogicalDriveOK);
        const VK_WORD n = 2; // the deleted drive's slot, free again
        EXPECT_EQ(StageNewDrive(cda(), a0, n), kCanSetEditableLogicalDriveArrayOK);
        EXPECT_EQ(VK_CanSetEditableLogicalDriveArray(cda(), 1, a0), kCanSetEditableLogicalDriveArrayOK);
        ASSERT_EQ(VK_SetEditableLogicalDriveArray(cda(), 1, a0), kSetEditableLogicalDriveArrayOK);
        if (second_deletion) {
            EXPECT_EQ(VK_CanDeleteEditableLogicalDrive(cda(), n), kCanDeleteEditableLogicalDriveOK);
            ASSERT_EQ(VK_DeleteEditableLogicalDrive(cda(), n), kDeleteEditableLogicalDriveOK);
        }
        EXPECT_EQ(VK_CanCommitEditableConfiguration(cda()), kCanCommitEditableConfigurationOK);
        ASSERT_NO_FATAL_FAILURE(CommitAndReread());
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
        // Logical drive 2 deleted (and the new drive created in its slot), logical drive 1 moved behind
        // logical drive 3's live end, then logical drive 3 closed down onto logical drive 1's old place;
        // the new drive lies behind logical drive 3's staged end.
        using Requests = std::vector<std::pair<int, VK_WORD>>;
        EXPECT_EQ(LayoutRequests(), (second_deletion ? Requests{{0x51, 2}, {0x54, 1}, {0x54, 3}}
                                                     : Requests{{0x51, 2}, {0x51, 2}, {0x54, 1}, {0x54, 3}}));
        Placed expected = {{first, 0}, {first, k0 + 2 * kPerDrive + k3}, {}, {kFour, k0}, {}};
        if (!second_deletion) {
            expected[2] = {first, k0 + kPerDrive + k3};
        }
        EXPECT_EQ(Places(), expected);
        StopController();
    }
}

// Logical drive 0 (RAID 5, 12,582,912 blocks per drive) alone in its array on drives 0, 1, 2 and 8;
// logical drives 2 and 1 (RAID 5, 2^23 per drive) back to back behind it in another array on drives
// 0-3, logical drive 1 at 20,971,520. Logical drive 2 deleted, logical drive 1 moved onto logical drive
// 0's array goes onto the place the deletion frees, right behind logical drive 0, below its live place.
// A new drive staged on that array next (in the deleted drive's slot) is created before the move goes
// out, so it keeps clear of logical drive 1's live place: its array's next offset is that place's end,
// 29,360,128, and its largest size (RAID 0 over four drives, in whole cylinders) the room behind it.
// Staged there, at 514 cylinders or at its largest size, the commit's check allows it; set by hand over
// logical drive 1's live place, that check refuses it. The commit deletes logical drive 2, creates the
// new drive, then moves logical drive 1, and each lies where staging put it.
TEST_F(SharedDrivesHost, ADriveMovedBelowItsLivePlaceKeepsItFromANewDriveUntilTheMoveGoesOut) {
    constexpr VK_QWORD kShare0 = 3 * (VK_QWORD{1} << 22), kShare1 = VK_QWORD{1} << 23;
    constexpr VK_QWORD kLive1 = 5 * (VK_QWORD{1} << 22), kLiveEnd1 = kLive1 + kShare1;
    constexpr VK_QWORD kLargest = 51400 * kCylinder;
    static_assert(kLargest <= 4 * (kMemberBlocks - kLiveEnd1) &&
                  kLargest + kCylinder > 4 * (kMemberBlocks - kLiveEnd1));
    const std::vector<std::uint16_t> first = {0, 1, 2, 8};
    for (const VK_QWORD size : {514 * kCylinder, kLargest}) {
        SCOPED_TRACE("new drive of " + std::to_string(size) + " blocks");
        FirmwareState st;
        OfferTransformations(st);
        for (const VK_WORD pd : {0, 1, 2, 3, 8}) {
            AddDrive(st, pd, kMemberBlocks);
        }
        st.add_configured_drive(0, first, kShare0).fault_tolerance = 3;
        st.add_configured_drive(1, kFour, kShare1, kLive1).fault_tolerance = 3;
        st.add_configured_drive(2, kFour, kShare1, kShare0).fault_tolerance = 3;
        ASSERT_NO_FATAL_FAILURE(Start(st));
        const VK_WORD a0 = VK_GetLogicalDriveArray(cda(), 0);
        ASSERT_NE(a0, VK_GetLogicalDriveArray(cda(), 1));
        ASSERT_EQ(VK_DeleteEditableLogicalDrive(cda(), 2), kDeleteEditableLogicalDriveOK);
        EXPECT_EQ(VK_CanSetEditableLogicalDriveArray(cda(), 1, a0), kCanSetEditableLogicalDriveArrayOK);
        ASSERT_EQ(VK_SetEditableLogicalDriveArray(cda(), 1, a0), kSetEditableLogicalDriveArrayOK);
        PEDITABLE_CONFIGURATION config = _VK_CDA(cda())->editable_configuration;
        EXPECT_EQ(config->editable_ld_list[1]->physical_drive_offset_block, kShare0);
        EXPECT_EQ(VK_GetEditableArrayNextLogicalDriveOffset(cda(), a0), kLiveEnd1);
        const VK_WORD n = 2;
        VK_QWORD largest = 0;
        ASSERT_NO_FATAL_FAILURE(StageNewRAID0Drive(cda(), a0, n, largest));
        EXPECT_EQ(largest, kLargest);
        EXPECT_EQ(VK_CanSetEditableLogicalDriveSize(cda(), n, kEditableLogicalDriveSizeBlocks, size),
                  kCanSetEditableLogicalDriveSizeOK);
        ASSERT_EQ(VK_SetEditableLogicalDriveSize(cda(), n, kEditableLogicalDriveSizeBlocks, size),
                  kSetEditableLogicalDriveSizeOK);
        ASSERT_EQ(VK_LockEditableLogicalDrive(cda(), n), kLockEditableLogicalDriveOK);
        EXPECT_EQ(config->editable_ld_list[n]->physical_drive_offset_block, kLiveEnd1);
        EXPECT_EQ(VK_CanCommitEditableConfiguration(cda()), kCanCommitEditableConfigurationOK);
        config->editable_ld_list[n]->physical_drive_offset_block = kLive1;
        EXPECT_EQ(VK_CanCommitEditableConfiguration(cda()), kCanCommitEditableConfigurationOutOfSync);
        config->editable_ld_list[n]->physical_drive_offset_block = kLiveEnd1;
        ASSERT_NO_FATAL_FAILURE(CommitAndReread());
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
        EXPECT_EQ(LayoutRequests(), (std::vector<std::pair<int, VK_WORD>>{{0x51, 2}, {0x51, n}, {0x54, 1}}));
        EXPECT_EQ(Places(), (Placed{{first, 0}, {first, kShare0}, {first, kLiveEnd1}, {}, {}}));
        EXPECT_EQ(live(n).size_blocks, size);
        StopController();
    }
}

// A staged layout that meets blocks a live drive of another array keeps on a shared drive, however it
// came to be staged there (here set by hand past the placement rules): the commit's check refuses it,
// in the plain commit and in the encrypted one alike (out of sync), and nothing is sent.
TEST_F(SharedDrivesHost, TheCommitRefusesALayoutOverAnotherArraysDrive) {
    for (const bool encrypted : {false, true}) {
        for (const State s : {State::kRefusedExpansion, State::kMidExpansion}) {
            SCOPED_TRACE(std::string(Name(s)) + (encrypted ? ", encrypted commit" : ", plain commit"));
            ASSERT_NO_FATAL_FAILURE(StartIn(s));
            const VK_WORD a0 = VK_GetLogicalDriveArray(cda(), 0);
            const VK_WORD n = VK_CreateEditableLogicalDrive(cda());
            ASSERT_EQ(VK_SetEditableLogicalDriveArray(cda(), n, a0), kSetEditableLogicalDriveArrayOK);
            ASSERT_EQ(VK_SetEditableLogicalDriveRAIDLevel(cda(), n, kRAID0, 0, true),
                      kSetEditableLogicalDriveRAIDLevelOK);
            ASSERT_EQ(VK_SetEditableLogicalDriveSize(cda(), n, kEditableLogicalDriveSizeBlocks, 1u << 22),
                      kSetEditableLogicalDriveSizeOK);
            ASSERT_EQ(VK_LockEditableLogicalDrive(cda(), n), kLockEditableLogicalDriveOK);
            EXPECT_EQ(VK_CanCommitEditableConfiguration(cda()), kCanCommitEditableConfigurationOK);
            // Where logical drive 1 lies on drives 0-3.
            _VK_CDA(cda())->editable_configuration->editable_ld_list[n]->physical_drive_offset_block =
                kPerDrive;
            EXPECT_EQ(VK_CanCommitEditableConfiguration(cda()), kCanCommitEditableConfigurationOutOfSync);
            EXPECT_EQ(encrypted ? VK_CommitEncryptedEditableConfiguration(cda(), 0, "")
                                : VK_CommitEditableConfiguration(cda()),
                      kCommitEditableConfigurationOutOfSync);
            EXPECT_EQ(LayoutRequests(), (std::vector<std::pair<int, VK_WORD>>{}));
            StopController();
        }
    }
}

} // namespace

} // namespace telmar_shared_drives_host_test
