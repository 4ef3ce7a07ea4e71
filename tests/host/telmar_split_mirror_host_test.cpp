// Split-mirror backups against a simulated controller: a live mirror split into a primary and a
// hidden, time-stamped backup (0x5E, 0x51, 0x57), the backup activated as a data array, and the two
// joined again; each checked by what the controller received and what the re-read model says.
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "commit_refusal.h"
#include "ptelm.h"
#include "ptelm_configuration.h"
#include "qvsim/fw_state.h"
#include "qvsim/gtest.h"
#include "staged_config_fixture.h"
#include "telm_config_live_array.h"

namespace telmar_split_mirror_host_test {

namespace {

using namespace staged_host;
using qvsim::FwFault;

constexpr std::uint8_t kJoinSplit = 0x5E;

// Logical drive 3: a three-way mirror of two groups on drives 4-9 (groups 0 and 1).
FirmwareState ThreeWay(std::uint16_t second_group) {
    FirmwareState st;
    st.set_page("raid", {std::begin(kRAIDPageWithSplitMirrors), std::end(kRAIDPageWithSplitMirrors)});
    for (std::uint16_t pd = 0; pd < 10; ++pd) {
        st.add_drive(pd, 2);
    }
    auto& ld = st.add_configured_drive(3, {4, 5, 6, 7, 8, 9}, 1u << 18);
    ld.fault_tolerance = 6;
    ld.signature = 0xC3C3C3C3;
    st.mirror_pairs.push_back(
        {3, {{4, 0}, {5, 0}, {6, 0}, {7, second_group}, {8, second_group}, {9, second_group}}});
    return st;
}

class SplitMirrorHost : public LiveConfigHost {
protected:
    const FwLogicalDrive* Drive(std::uint16_t ld) { return state().find_configured_drive(ld); }
};

// A controller whose drive count is not a multiple of 8: the mirror on its last drives splits like
// any other, the new drive map being rounded up to whole bytes.
TEST_F(SplitMirrorHost, MirrorPastTheLastWholeByteOfTheMapSplits) {
    FirmwareState st;
    st.set_page("raid", {std::begin(kRAIDPageWithSplitMirrors), std::end(kRAIDPageWithSplitMirrors)});
    for (std::uint16_t pd : {0, 1, 257, 258}) {
        st.add_drive(pd, 2);
    }
    auto& ld = st.add_configured_drive(0, {257, 258}, 1u << 20);
    ld.fault_tolerance = 2;
    ld.signature = 0xA0A0A0A0;
    st.mirror_pairs.push_back({0, {{257, 258}, {258, 257}}});
    st.identify.max_physical_devices = 260;
    st.mirror_max_physical_devices = 260;
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    ASSERT_EQ(VK_CanCreateArraySplitMirrorBackup(cda(), 0), kCanCreateArraySplitMirrorBackupAllowed);
    ASSERT_EQ(VK_CreateArraySplitMirrorBackup(cda(), 0), 1);
    ASSERT_NE(Drive(1), nullptr);
    EXPECT_EQ(Drive(0)->members, (std::vector<std::uint16_t>{257}));
    EXPECT_EQ(Drive(1)->members, (std::vector<std::uint16_t>{258}));
}

TEST_F(SplitMirrorHost, SplitThenActivateMakesTwoDataArrays) {
    ASSERT_NO_FATAL_FAILURE(Start(TenDriveMirror()));
    ASSERT_EQ(VK_CanCreateArraySplitMirrorBackup(cda(), 0), kCanCreateArraySplitMirrorBackupAllowed);
    host().clear_requests();
    const VK_WORD backup_array = VK_CreateArraySplitMirrorBackup(cda(), 0);
    ASSERT_EQ(backup_array, 1);
    EXPECT_EQ(Writes(kJoinSplit), (std::vector<std::uint16_t>{0}));
    EXPECT_EQ(Writes(kSetConfiguration), (std::vector<std::uint16_t>{1}));
    EXPECT_EQ(Writes(kLabel), (std::vector<std::uint16_t>{1}));
    ASSERT_NE(Drive(1), nullptr);
    EXPECT_EQ(Drive(0)->members, (std::vector<std::uint16_t>{0}));
    EXPECT_EQ(Drive(1)->members, (std::vector<std::uint16_t>{1}));
    EXPECT_EQ(Drive(0)->fault_tolerance, 0);
    EXPECT_EQ(Drive(1)->label, "Logical Drive 2");
    EXPECT_EQ(Drive(0)->label, "Mirror data");
    EXPECT_EQ(Drive(1)->property & 0x02, 0x02);
    EXPECT_EQ(Drive(1)->bios_disable_flag & 0x02, 0x02);
    EXPECT_NE(Drive(1)->backup_timestamp, 0u);
    EXPECT_EQ(Drive(0)->other_signature, Drive(1)->signature);
    EXPECT_EQ(Drive(1)->other_signature, Drive(0)->signature);
    // Read back through the re-initialised model.
    EXPECT_EQ(VK_GetArrayType(cda(), 0), kArrayTypeSplitMirrorPrimary);
    EXPECT_EQ(VK_GetArrayType(cda(), 1), kArrayTypeSplitMirrorBackup);
    EXPECT_EQ(VK_CanCreateArraySplitMirrorBackup(cda(), 0), kCanCreateArraySplitMirrorBackupNotDataArray);
    EXPECT_EQ(VK_CanActivateArraySplitMirrorBackup(cda(), 0),
              kCanActivateArraySplitMirrorBackupNotBackupArrayOrOrphan);
    EXPECT_EQ(VK_CanJoinArraySplitMirror(cda(), 1), kCanJoinArraySplitMirrorArrayIsInvalidType);

    ASSERT_EQ(VK_CanActivateArraySplitMirrorBackup(cda(), 1), kCanActivateArraySplitMirrorBackupAllowed);
    host().clear_requests();
    EXPECT_TRUE(VK_ActivateArraySplitMirrorBackup(cda(), 1));
    EXPECT_EQ(Writes(kSetConfiguration), (std::vector<std::uint16_t>{1}));
    EXPECT_EQ(Drive(1)->property & 0x02, 0);
    EXPECT_EQ(Drive(1)->bios_disable_flag & 0x02, 0);
    EXPECT_EQ(Drive(1)->backup_timestamp, 0u);
    EXPECT_EQ(Drive(1)->other_signature, 0u);
    EXPECT_EQ(VK_GetArrayType(cda(), 1), kArrayTypeData);
}

TEST_F(SplitMirrorHost, JoinKeepsTheChosenSide) {
    struct Case {
        const char* what;
        VK_WORD action;
        std::uint16_t kept_ld, gone_ld;
    };
    const Case cases[] = {
        {"re-mirror keeps the primary", kJoinArraySplitMirrorRemirror, 0, 1},
        {"roll back keeps the backup", kJoinArraySplitMirrorRollback, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(Start(TenDriveMirror()));
        ASSERT_EQ(VK_CreateArraySplitMirrorBackup(cda(), 0), 1);
        ASSERT_EQ(VK_CanJoinArraySplitMirror(cda(), 0), kCanJoinArraySplitMirrorAllowed);
        host().clear_requests();
        EXPECT_TRUE(VK_JoinArraySplitMirror(cda(), 0, c.action));
        EXPECT_EQ(Writes(kJoinSplit), (std::vector<std::uint16_t>{c.kept_ld}));
        EXPECT_EQ(Drive(c.gone_ld), nullptr);
        ASSERT_NE(Drive(c.kept_ld), nullptr);
        EXPECT_EQ(Drive(c.kept_ld)->members, (std::vector<std::uint16_t>{0, 1}));
        EXPECT_EQ(Drive(c.kept_ld)->property & 0x02, 0);
        EXPECT_EQ(Drive(c.kept_ld)->bios_disable_flag & 0x02, 0);
        EXPECT_EQ(VK_GetArrayType(cda(), 0), kArrayTypeData);
        EXPECT_EQ(VK_EnumerateAllArrays(cda(), 0), kInvalidArrayNumber);
        StopController();
    }
}

TEST_F(SplitMirrorHost, ThreeWayMirrorKeepsTwoOfEachGroup) {
    struct Case {
        const char* what;
        std::uint16_t second_group;
        std::vector<std::uint16_t> kept;
    };
    // With 384 drives, groups number below 128; a group of 200 is beyond the limit and is not kept.
    const Case cases[] = {
        {"two groups", 1, {4, 5, 7, 8}},
        {"second group beyond the limit", 200, {4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(Start(ThreeWay(c.second_group)));
        ASSERT_EQ(VK_CanCreateArraySplitMirrorBackup(cda(), 0), kCanCreateArraySplitMirrorBackupAllowed);
        host().clear_requests();
        const VK_WORD backup = VK_CreateArraySplitMirrorBackup(cda(), 0);
        EXPECT_EQ(Writes(kJoinSplit), (std::vector<std::uint16_t>{3}));
        // The backup takes the lowest free number, 0, and with it the first array.
        EXPECT_EQ(backup, 0);
        ASSERT_NE(Drive(0), nullptr);
        EXPECT_EQ(Drive(3)->members, c.kept);
        EXPECT_EQ(Drive(3)->fault_tolerance, 2);
        if (c.second_group == 1) { // uneven halves are no siblings: the model reads an orphan then
            EXPECT_EQ(VK_GetArrayType(cda(), 0), kArrayTypeSplitMirrorBackup);
            EXPECT_EQ(VK_GetArrayType(cda(), 1), kArrayTypeSplitMirrorPrimary);
        }
        StopController();
    }
}

TEST_F(SplitMirrorHost, ASplitStoppedPartWayAnswers0xFFFF) {
    struct Case {
        const char* what;
        std::uint8_t bmic;
        bool backup_made;
    };
    // A backup whose fields are refused every time is joined back: the mirror is whole again.
    const Case cases[] = {
        {"split refused", kJoinSplit, false},
        {"backup fields refused", kSetConfiguration, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FirmwareState st = TenDriveMirror();
        FwFault f;
        f.bmic = c.bmic;
        f.write = true;
        f.sense = qvsim::fixed_sense(0x05, 0x24, 0x00);
        f.count = 0; // a refused mark is tried once more
        st.faults.push_back(f);
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        EXPECT_EQ(VK_CreateArraySplitMirrorBackup(cda(), 0), kInvalidArrayNumber);
        EXPECT_EQ(Drive(1) != nullptr, c.backup_made);
        ASSERT_NE(Drive(0), nullptr);
        EXPECT_EQ(Drive(0)->members, (std::vector<std::uint16_t>{0, 1}));
        StopController();
    }
    // A pair list the reply does not hold (its extended list placed past the reply): nothing is split.
    FirmwareState st = TenDriveMirror();
    st.patches.push_back({0x5D, std::nullopt, 512, {0xF0, 0xFF}});
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    host().clear_requests();
    EXPECT_EQ(VK_CreateArraySplitMirrorBackup(cda(), 0), kInvalidArrayNumber);
    EXPECT_TRUE(Writes(kJoinSplit).empty());
}

// Logical drives 0, 1 and 2 mirrored on drives 0 and 1. The split of logical drive 1 (the middle
// 0x5E) is refused: the split answers 0xFFFF and splits nothing after it, so logical drive 2 stays
// whole on both drives and no backup is made for it; when the split of logical drive 2 (the last) is
// refused, the split answers 0xFFFF just the same.
TEST_F(SplitMirrorHost, ASplitRefusedPartWaySplitsNothingAfterIt) {
    for (const unsigned refused : {2u, 3u}) {
        SCOPED_TRACE("0x5E number " + std::to_string(refused) + " refused");
        FirmwareState st = TenDriveMirror();
        for (const std::uint16_t n : {1, 2}) {
            auto& ld = st.add_configured_drive(n, {0, 1}, 1u << 20, n * (1u << 20));
            ld.fault_tolerance = 2;
            ld.signature = 0xA0A0A0A0 + n;
            st.mirror_pairs.push_back({n, {{0, 1}, {1, 0}}});
        }
        FwFault f =
            staged_host::RefusedBmic(kJoinSplit, true, std::nullopt, staged_host::Refusal::kCheckCondition);
        f.nth = refused;
        st.faults.push_back(f);
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        host().clear_requests();
        EXPECT_EQ(VK_CreateArraySplitMirrorBackup(cda(), 0), kInvalidArrayNumber);
        // The splits sent, by logical drive, the refused one last.
        const std::vector<std::uint16_t> sent =
            refused == 2 ? std::vector<std::uint16_t>{0, 1} : std::vector<std::uint16_t>{0, 1, 2};
        EXPECT_EQ(Writes(kJoinSplit), sent);
        if (refused == 2) {
            ASSERT_NE(Drive(2), nullptr);
            EXPECT_EQ(Drive(2)->members, (std::vector<std::uint16_t>{0, 1}));
            EXPECT_EQ(Drive(5), nullptr);
        }
        StopController();
    }
}

// Logical drives 0 and 1 mirrored on drives 0 and 1, both split (their backups 2 and 3). The mark of
// backup 3 is refused, so logical drive 1 is joined back with it, and that join is refused too: no
// backup array holds a copy of every drive, and the split answers 0xFFFF, not backup 3's array.
TEST_F(SplitMirrorHost, ASplitWhoseLastJoinBackIsRefusedAnswers0xFFFF) {
    FirmwareState st = TenDriveMirror();
    auto& second = st.add_configured_drive(1, {0, 1}, 1u << 20, 1u << 20);
    second.fault_tolerance = 2;
    second.signature = 0xA0A0A0A1;
    st.mirror_pairs.push_back({1, {{0, 1}, {1, 0}}});
    FwFault join = RefusedBmic(kJoinSplit, true, 1, Refusal::kCheckCondition, 0);
    join.nth = 2; // the first is logical drive 1's split
    st.faults = {RefusedBmic(0x51, true, 3, Refusal::kCheckCondition, 0), join};
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    host().clear_requests();
    EXPECT_EQ(VK_CreateArraySplitMirrorBackup(cda(), 0), kInvalidArrayNumber);
    const std::vector<std::uint16_t> joins = Writes(kJoinSplit);
    ASSERT_GE(joins.size(), 3u);
    EXPECT_EQ(std::vector<std::uint16_t>(joins.begin(), joins.begin() + 3),
              (std::vector<std::uint16_t>{0, 1, 1}));
    ASSERT_NE(Drive(3), nullptr);
    EXPECT_EQ(Drive(1)->members.size(), 1u);
}

TEST_F(SplitMirrorHost, CreateCheckRefusals) {
    struct Variant {
        const char* what;
        void (*change)(FirmwareState&);
        VK_BYTE reason;
    };
    const Variant variants[] = {
        {"RAID 0", [](FirmwareState& st) { st.find_configured_drive(0)->fault_tolerance = 0; },
         kCanCreateArraySplitMirrorBackupUnsupportedRAID},
        {"degraded",
         [](FirmwareState& st) {
             auto& ld = *st.find_configured_drive(0);
             ld.unit_status = 3;
             ld.failed = {1};
             st.find_drive(1)->device_flags = 0x00;
         },
         kCanCreateArraySplitMirrorBackupArrayNotOK},
        {"volatile key", [](FirmwareState& st) { st.find_configured_drive(0)->encryption_flags = 0x01; },
         kCanCreateArraySplitMirrorBackupAllowed},
    };
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.what);
        FirmwareState st = TenDriveMirror();
        v.change(st);
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        EXPECT_EQ(VK_CanCreateArraySplitMirrorBackup(cda(), 0), v.reason);
        if (v.reason != kCanCreateArraySplitMirrorBackupAllowed) {
            host().clear_requests();
            EXPECT_EQ(VK_CreateArraySplitMirrorBackup(cda(), 0), kInvalidArrayNumber);
            EXPECT_TRUE(Writes(kJoinSplit).empty());
        }
        StopController();
    }
}

TEST_F(SplitMirrorHost, APartnerOfAnotherStripSizeIsNoPartner) {
    ASSERT_NO_FATAL_FAILURE(Start(TenDriveMirror()));
    ASSERT_EQ(VK_CreateArraySplitMirrorBackup(cda(), 0), 1);
    ASSERT_EQ(VK_CanJoinArraySplitMirror(cda(), 0), kCanJoinArraySplitMirrorAllowed);
    // The model applies the same sibling rule, so the primary without a partner is read as a data
    // array again, and the join is refused before the partner search.
    state().find_configured_drive(1)->strip = 256;
    VK_ReInitializeCDA(cda());
    EXPECT_EQ(VK_CanJoinArraySplitMirror(cda(), 0), kCanJoinArraySplitMirrorArrayIsInvalidType);
    host().clear_requests();
    EXPECT_FALSE(VK_JoinArraySplitMirror(cda(), 0, kJoinArraySplitMirrorRollback));
    EXPECT_TRUE(Writes(kJoinSplit).empty());
}

// Blocks of the 8 TiB drives below: past 2^32 each drive's 32-bit offset field reads 0xFFFFFFFF.
constexpr std::uint64_t k8TiB = std::uint64_t{1} << 34;
constexpr std::uint64_t k2To32 = std::uint64_t{1} << 32;
constexpr std::uint64_t k2M = std::uint64_t{1} << 21;

// A mirror of 8 TiB drives 0-1 (two-way) or 0-2 (RAID 1 triple) holding logical drives 0, 1 and 2
// at 0, at 2^32 blocks and at 2^32 + 2M, each with its own signature and its own first block.
FirmwareState WideMirror(bool three_way) {
    FirmwareState st;
    st.set_page("raid", {std::begin(kRAIDPageWithSplitMirrors), std::end(kRAIDPageWithSplitMirrors)});
    const std::vector<std::uint16_t> members =
        three_way ? std::vector<std::uint16_t>{0, 1, 2} : std::vector<std::uint16_t>{0, 1};
    for (std::uint16_t pd = 0; pd < 4; ++pd) {
        AddDrive(st, pd, k8TiB);
    }
    const std::uint64_t at[] = {0, k2To32, k2To32 + k2M};
    const std::uint64_t blocks[] = {k2To32, k2M, k2M};
    for (std::uint16_t ld = 0; ld < 3; ++ld) {
        auto& l = st.add_configured_drive(ld, members, blocks[ld], at[ld]);
        l.fault_tolerance = three_way ? 6 : 2;
        l.signature = 0xA1000000u + ld;
        l.blocks.push_back({0, std::vector<std::uint8_t>(512, std::uint8_t(0x10 + ld))});
    }
    if (three_way) {
        st.mirror_pairs.push_back({0, {{0, 0}, {1, 0}, {2, 0}}});
    } else {
        st.mirror_pairs.push_back({0, {{0, 1}, {1, 0}}});
    }
    return st;
}

std::uint8_t FirstByte(const FwLogicalDrive& l) {
    return l.blocks.empty() || l.blocks.front().lba != 0 ? 0 : l.blocks.front().data.front();
}

// Split, the primaries written, then joined again: every 0x5E names its own half (the 32-bit offsets
// of drives 1 and 2 are equal), and each drive left holds its own blocks on every member, at its own
// offset: a re-mirror what the primaries were written with, a roll back what the backups kept.
TEST_F(SplitMirrorHost, HalvesPast2To32BlocksAreJoinedEachWithItsOwnPartner) {
    for (const bool three_way : {false, true}) {
        for (const VK_WORD action : {kJoinArraySplitMirrorRemirror, kJoinArraySplitMirrorRollback}) {
            const bool rollback = action == kJoinArraySplitMirrorRollback;
            SCOPED_TRACE(std::string(three_way ? "three-way" : "two-way") +
                         (rollback ? ", roll back" : ", re-mirror"));
            ASSERT_NO_FATAL_FAILURE(Start(WideMirror(three_way)));
            ASSERT_EQ(VK_CanCreateArraySplitMirrorBackup(cda(), 0), kCanCreateArraySplitMirrorBackupAllowed);
            host().clear_requests();
            ASSERT_EQ(VK_CreateArraySplitMirrorBackup(cda(), 0), 1);
            EXPECT_EQ(Writes(kJoinSplit), (std::vector<std::uint16_t>{0, 1, 2}));
            EXPECT_EQ(Writes(kSetConfiguration), (std::vector<std::uint16_t>{3, 4, 5}));
            for (std::uint16_t ld = 0; ld < 3; ++ld) {
                ASSERT_NE(Drive(ld + 3), nullptr);
                EXPECT_EQ(Drive(ld)->other_signature, Drive(ld + 3)->signature) << ld;
                EXPECT_EQ(Drive(ld + 3)->other_signature, Drive(ld)->signature) << ld;
                EXPECT_EQ(Drive(ld + 3)->offset, Drive(ld)->offset) << ld;
                state().find_configured_drive(ld)->blocks.front().data.assign(512, std::uint8_t(0x20 + ld));
            }
            ASSERT_EQ(VK_GetArrayType(cda(), 0), kArrayTypeSplitMirrorPrimary);
            ASSERT_EQ(VK_GetArrayType(cda(), 1), kArrayTypeSplitMirrorBackup);
            ASSERT_EQ(VK_CanJoinArraySplitMirror(cda(), 0), kCanJoinArraySplitMirrorAllowed);

            host().clear_requests();
            EXPECT_TRUE(VK_JoinArraySplitMirror(cda(), 0, action));
            const std::uint16_t kept = rollback ? 3 : 0;
            const std::uint16_t gone = rollback ? 0 : 3;
            std::vector<std::pair<std::uint16_t, std::uint16_t>> joins; // (drive, the half it names)
            for (const BmicWrite& w : BmicWrites()) {
                if (w.cdb.opcode == kJoinSplit && w.data.size() > 233) {
                    joins.emplace_back(w.cdb.lun(), std::uint16_t(w.data[232] | w.data[233] << 8));
                }
            }
            EXPECT_EQ(joins, (std::vector<std::pair<std::uint16_t, std::uint16_t>>{
                                 {kept, gone}, {kept + 1, gone + 1}, {kept + 2, gone + 2}}));
            const std::vector<std::uint16_t> all =
                three_way ? std::vector<std::uint16_t>{0, 1, 2} : std::vector<std::uint16_t>{0, 1};
            const std::uint64_t at[] = {0, k2To32, k2To32 + k2M};
            for (std::uint16_t i = 0; i < 3; ++i) {
                EXPECT_EQ(Drive(gone + i), nullptr) << i;
                const FwLogicalDrive* l = Drive(kept + i);
                ASSERT_NE(l, nullptr) << i;
                EXPECT_EQ(l->members, all) << i;
                EXPECT_EQ(l->offset, at[i]) << i;
                EXPECT_EQ(FirstByte(*l), (rollback ? 0x10 : 0x20) + i) << i;
            }
            EXPECT_EQ(VK_GetArrayType(cda(), 0), kArrayTypeData);
            EXPECT_EQ(VK_EnumerateAllArrays(cda(), 0), kInvalidArrayNumber);
            StopController();
        }
    }
}

// Backup 4 moved from 2^32 to 2^32 + 4M blocks after the split: it and ld 1 still name each other's
// signature, and their 32-bit offset fields both read 0xFFFFFFFF, but they are no halves of one
// split. The join of the two arrays pairs no drive with it and sends nothing, either way.
TEST_F(SplitMirrorHost, HalvesWhoseOffsetsPast2To32DifferAreNotPaired) {
    ASSERT_NO_FATAL_FAILURE(Start(WideMirror(false)));
    ASSERT_EQ(VK_CreateArraySplitMirrorBackup(cda(), 0), 1);
    ASSERT_EQ(Drive(4)->other_signature, Drive(1)->signature);
    ASSERT_EQ(Drive(1)->other_signature, Drive(4)->signature);
    state().find_configured_drive(4)->offset = k2To32 + 2 * k2M;
    VK_ReInitializeCDA(cda());
    for (const VK_WORD action : {kJoinArraySplitMirrorRemirror, kJoinArraySplitMirrorRollback}) {
        SCOPED_TRACE(action == kJoinArraySplitMirrorRollback ? "roll back" : "re-mirror");
        const bool rollback = action == kJoinArraySplitMirrorRollback;
        host().clear_requests();
        EXPECT_FALSE(__VK_CombineArrays(cda(), rollback ? 1 : 0, rollback ? 0 : 1, action));
        EXPECT_FALSE(AnyWrite());
        EXPECT_EQ(VK_JoinArraySplitMirror(cda(), 0, action), kFalse);
        EXPECT_FALSE(AnyWrite());
    }
    for (std::uint16_t ld = 0; ld < 6; ++ld) {
        EXPECT_NE(Drive(ld), nullptr) << ld;
    }
}

// Logical drives 0 and 2 on a mirror of drives 0 and 1; a split gives them backups 1 and 3.
FirmwareState TwoDriveMirror() {
    FirmwareState st = TenDriveMirror();
    auto& second = st.add_configured_drive(2, {0, 1}, 1u << 20, 1u << 20);
    second.fault_tolerance = 2;
    second.signature = 0xB2B2B2B2;
    return st;
}

// The activation of a backup array whose write of one backup is refused: the other is an ordinary
// volume now and the answer is failure; the drives' types say which is which. Its primary can no
// longer be joined (a join would delete the activated volume), and activating again finishes.
TEST_F(SplitMirrorHost, AnActivationWithAWriteRefusedAnswersFailureAndBlocksTheJoin) {
    // With backup 1 refused, ld 2 of the primary lost its half; with backup 3 refused, ld 0 did, and
    // the primary, its first drive no longer paired, reads as a data array.
    const struct {
        std::uint16_t refused, activated;
        VK_BYTE join;
    } rows[] = {
        {1, 3, kCanJoinArraySplitMirrorNoMatchingArray},
        {3, 1, kCanJoinArraySplitMirrorArrayIsInvalidType},
    };
    for (const auto& row : rows) {
        const std::uint16_t refused = row.refused;
        const std::uint16_t activated = row.activated;
        SCOPED_TRACE("0x51 of ld " + std::to_string(refused) + " refused");
        ASSERT_NO_FATAL_FAILURE(Start(TwoDriveMirror()));
        ASSERT_EQ(VK_CreateArraySplitMirrorBackup(cda(), 0), 1);
        ASSERT_EQ(VK_CanActivateArraySplitMirrorBackup(cda(), 1), kCanActivateArraySplitMirrorBackupAllowed);
        FwFault f;
        f.bmic = kSetConfiguration;
        f.write = true;
        f.device = refused;
        f.count = 0;
        f.sense = qvsim::fixed_sense(0x05, 0x24, 0x00);
        state().faults.push_back(f);
        host().clear_requests();
        EXPECT_FALSE(VK_ActivateArraySplitMirrorBackup(cda(), 1));
        EXPECT_EQ(Writes(kSetConfiguration), (std::vector<std::uint16_t>{1, 3}));
        ASSERT_NE(Drive(refused), nullptr);
        ASSERT_NE(Drive(activated), nullptr);
        EXPECT_EQ(Drive(refused)->property & 0x02, 0x02);
        EXPECT_NE(Drive(refused)->backup_timestamp, 0u);
        EXPECT_NE(Drive(refused)->other_signature, 0u);
        EXPECT_EQ(Drive(activated)->property & 0x02, 0);
        EXPECT_EQ(Drive(activated)->backup_timestamp, 0u);
        EXPECT_EQ(Drive(activated)->other_signature, 0u);
        EXPECT_EQ(LOGICAL_DRIVE_TYPE(VK_GetLogicalDriveBasicInfo(cda(), activated)), kLogicalDriveTypeData);
        EXPECT_EQ(LOGICAL_DRIVE_TYPE(VK_GetLogicalDriveBasicInfo(cda(), refused)),
                  kLogicalDriveTypeSplitMirrorSetBackup);

        EXPECT_EQ(VK_CanJoinArraySplitMirror(cda(), 0), row.join);
        for (const VK_WORD action : {kJoinArraySplitMirrorRemirror, kJoinArraySplitMirrorRollback}) {
            host().clear_requests();
            EXPECT_FALSE(VK_JoinArraySplitMirror(cda(), 0, action));
            EXPECT_TRUE(Writes(kJoinSplit).empty());
        }
        ASSERT_NE(Drive(activated), nullptr);
        ASSERT_NE(Drive(refused), nullptr);
        EXPECT_EQ(Drive(0)->members, (std::vector<std::uint16_t>{0}));

        state().faults.clear();
        EXPECT_TRUE(VK_ActivateArraySplitMirrorBackup(cda(), 1));
        EXPECT_EQ(Drive(refused)->property & 0x02, 0);
        EXPECT_EQ(VK_GetArrayType(cda(), 1), kArrayTypeData);
        StopController();
    }
}

// A join whose second 0x5E is refused after the first was taken: the first pair is one drive again
// and its discarded half is gone. The model must say so: read as it was before the join, a join
// asked again sent 0x5E for the joined drive naming the deleted one.
TEST_F(SplitMirrorHost, AJoinRefusedHalfWayLeavesAModelOfWhatTheControllerHolds) {
    for (const VK_WORD action : {kJoinArraySplitMirrorRemirror, kJoinArraySplitMirrorRollback}) {
        const bool rollback = action == kJoinArraySplitMirrorRollback;
        SCOPED_TRACE(rollback ? "roll back" : "re-mirror");
        ASSERT_NO_FATAL_FAILURE(Start(TwoDriveMirror()));
        ASSERT_EQ(VK_CreateArraySplitMirrorBackup(cda(), 0), 1);
        ASSERT_EQ(VK_CanJoinArraySplitMirror(cda(), 0), kCanJoinArraySplitMirrorAllowed);
        const std::uint16_t kept = rollback ? 1 : 0;
        const std::uint16_t gone = rollback ? 0 : 1;
        FwFault f;
        f.bmic = kJoinSplit;
        f.write = true;
        f.device = kept + 2;
        f.count = 0;
        f.sense = qvsim::fixed_sense(0x05, 0x24, 0x00);
        state().faults.push_back(f);
        host().clear_requests();
        EXPECT_FALSE(VK_JoinArraySplitMirror(cda(), 0, action));
        EXPECT_EQ(Writes(kJoinSplit), (std::vector<std::uint16_t>{kept, std::uint16_t(kept + 2)}));
        ASSERT_EQ(Drive(gone), nullptr);
        ASSERT_NE(Drive(kept), nullptr);
        EXPECT_EQ(Drive(kept)->members, (std::vector<std::uint16_t>{0, 1}));

        state().faults.clear();
        host().clear_requests();
        // Read again, the array's first drive is an ordinary one: no join of it is asked.
        EXPECT_EQ(VK_CanJoinArraySplitMirror(cda(), 0), kCanJoinArraySplitMirrorArrayIsInvalidType);
        EXPECT_FALSE(VK_JoinArraySplitMirror(cda(), 0, action));
        EXPECT_TRUE(Writes(kJoinSplit).empty());
        EXPECT_NE(Drive(kept), nullptr);
        StopController();
    }
}

// A read an operation needs refused, once or every time, before its first write: nothing is written
// and the arrays stay as they were; once the read goes through, the same operation does.
TEST_F(SplitMirrorHost, AReadRefusedLeavesTheArraysAsTheyWere) {
    enum class Op { kSplit, kRemirror, kRollback, kActivate };
    struct Row {
        const char* what;
        Op op;
        std::uint8_t bmic;
        std::uint16_t device;
    };
    const Row rows[] = {
        {"split: the pair list", Op::kSplit, 0x5D, 0},
        {"split: ld 0", Op::kSplit, 0x50, 0},
        {"split: ld 2", Op::kSplit, 0x50, 2},
        {"re-mirror: ld 0", Op::kRemirror, 0x50, 0},
        {"re-mirror: backup 1", Op::kRemirror, 0x50, 1},
        {"re-mirror: ld 2", Op::kRemirror, 0x50, 2},
        {"re-mirror: backup 3", Op::kRemirror, 0x50, 3},
        {"roll back: backup 3", Op::kRollback, 0x50, 3},
        {"roll back: ld 2", Op::kRollback, 0x50, 2},
        {"activate: backup 1", Op::kActivate, 0x50, 1},
        {"activate: backup 3", Op::kActivate, 0x50, 3},
    };
    for (const Row& row : rows) {
        for (const ReadRefusal& how : kReadRefusals) {
            SCOPED_TRACE(std::string(row.what) + ", " + how.what());
            ASSERT_NO_FATAL_FAILURE(Start(TwoDriveMirror()));
            if (row.op != Op::kSplit) {
                ASSERT_EQ(VK_CreateArraySplitMirrorBackup(cda(), 0), 1);
            }
            // The model is read before the fault, as the caller's check reads it.
            ASSERT_EQ(row.op == Op::kSplit      ? VK_CanCreateArraySplitMirrorBackup(cda(), 0)
                      : row.op == Op::kActivate ? VK_CanActivateArraySplitMirrorBackup(cda(), 1)
                                                : VK_CanJoinArraySplitMirror(cda(), 0),
                      0);
            if (how.failure.cut) {
                ReportUnderruns(0x26);
            }
            state().faults.push_back(RefuseRead(row.bmic, row.device, how));
            const auto run = [&]() -> bool {
                switch (row.op) {
                    case Op::kSplit:
                        return VK_CreateArraySplitMirrorBackup(cda(), 0) == 1;
                    case Op::kRemirror:
                        return VK_JoinArraySplitMirror(cda(), 0, kJoinArraySplitMirrorRemirror) != kFalse;
                    case Op::kRollback:
                        return VK_JoinArraySplitMirror(cda(), 0, kJoinArraySplitMirrorRollback) != kFalse;
                    case Op::kActivate:
                        return VK_ActivateArraySplitMirrorBackup(cda(), 1) != kFalse;
                }
                return false;
            };
            host().clear_requests();
            EXPECT_FALSE(run());
            EXPECT_FALSE(AnyWrite());
            const bool split = row.op != Op::kSplit;
            // Each row reports on its own: a drive a failed row deleted ends neither the table nor
            // the test binary.
            for (const std::uint16_t ld : {0, 2}) {
                EXPECT_NE(Drive(ld), nullptr) << ld;
                if (Drive(ld) != nullptr) {
                    EXPECT_EQ(Drive(ld)->members,
                              (split ? std::vector<std::uint16_t>{0} : std::vector<std::uint16_t>{0, 1}))
                        << ld;
                }
            }
            for (const std::uint16_t ld : {1, 3}) {
                EXPECT_EQ(Drive(ld) != nullptr, split) << ld;
                if (split && Drive(ld) != nullptr) {
                    EXPECT_EQ(Drive(ld)->property & 0x02, 0x02) << ld;
                }
            }

            state().faults.clear();
            EXPECT_TRUE(run());
            StopController();
        }
    }
}

} // namespace

} // namespace telmar_split_mirror_host_test
