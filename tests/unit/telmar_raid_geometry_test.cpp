// RAID geometry and the RAID-level, parity-group and strip-size rules of configuration editing: the
// formulas as tables, and the rules that read the controller on a hand-filled data area with a
// hand-built staged configuration.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "ptelm_cda.h"
#include "ptelm_configuration.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "telm_config_geometry.h"
#include "telm_private.h"
#include "telmar_log_capture.h"

namespace telmar_raid_geometry_test {

namespace {

// Checks the geometry and configuration-rule functions against table rows whose expected results
// are worked out by hand, so each row records one case of a formula: usable drive counts,
// full-stripe multipliers, block conversion, usable size, cylinder rounding and blocks per drive.
// Later tests cover which RAID levels and parity-group counts are valid, group lists, group counts
// after a shrink or expand, and strip-size limits, first on a plain StripSizeLimits and then
// through the controller's cached identify reply. The StagedGeometry fixture builds a zeroed data
// area by hand, with drive records and a staged configuration, so functions that read the
// controller run without one. Log captures confirm which inputs raise assertion lines.
constexpr VK_QWORD kAll = std::numeric_limits<VK_QWORD>::max();
// KiB and MiB give strip and full-stripe limits in bytes; kAll is the largest block count and
// shows saturation where a product would wrap.
constexpr VK_DWORD KiB = 1024, MiB = 1024 * 1024;

// In the rows, mirrors divide the count (5 RAID 1 drives give 2, 6 triple-mirror drives give 2),
// RAID 5 and 6 lose one and two drives, and RAID 50 and 60 lose one and two per group (12 RAID 60
// drives in 3 groups keep 12 − 6 = 6). RAID 0 and the unrecognized level 0x0A keep every drive.
TEST(RaidGeometry, UsableDriveCountNeverWraps) {
    struct Row {
        VK_WORD n;
        VK_BYTE level, g;
        VK_WORD usable;
    };
    // In the last rows parity meets or passes the drive count: 4 RAID 60 drives in 2 groups lose
    // exactly 4, and 255 groups ask for 510 parity drives out of 0, yet the VK_WORD result stays
    // 0.
    const Row rows[] = {
        {7, kRAID50, 2, 5},
        {6, kRAID10Triple, 0, 2},
        {5, kRAID1, 0, 2},
        {4, kRAID10, 0, 2},
        {5, kRAID5, 0, 4},
        {6, kRAID6, 0, 4},
        {12, kRAID60, 3, 6},
        {3, kRAID1Triple, 0, 1},
        {5, kRAID0, 0, 5},
        {9, 0x0A, 3, 9},
        {65535, kRAID0, 0, 65535},
        // Fewer drives than parity: none carry data.
        {0, kRAID5, 0, 0},
        {1, kRAID6, 0, 0},
        {2, kRAID50, 3, 0},
        {3, kRAID60, 2, 0},
        {4, kRAID60, 2, 0},
        {1, kRAID50, 1, 0},
        {0, kRAID60, 255, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(__VK_GetUsableDriveCount(r.n, r.level, r.g), r.usable)
            << r.n << " drives, level " << int(r.level) << ", " << int(r.g) << " groups";
    }
}

// The multiplier is how many drives one stripe spans: every drive for RAID 0, 5 and 6, the drives
// of one group for RAID 50 and 60 (12 in 3 groups give 4, 12 in 2 give 6), and the count over the
// mirror width for mirrors (8 RAID 10 drives give 4, 9 triple give 3). RAID 50 or 60 with no
// groups gives 0.
TEST(RaidGeometry, FullStripeMultiplierWithoutGroupsIsZero) {
    struct Row {
        VK_WORD n;
        VK_BYTE level, g;
        VK_DWORD multiplier;
    };
    const Row rows[] = {
        {2, kRAID1, 0, 1},   {3, kRAID1Triple, 0, 1},  {8, kRAID10, 0, 4},  {12, kRAID50, 3, 4},
        {12, kRAID60, 2, 6}, {9, kRAID10Triple, 0, 3}, {5, kRAID0, 0, 5},   {5, kRAID5, 0, 5},
        {6, kRAID6, 0, 6},   {12, kRAID50, 0, 0},      {12, kRAID60, 0, 0}, {7, 0x0A, 0, 7},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(__VK_GetFullStripeSizeMultiplier(r.n, r.level, r.g), r.multiplier)
            << r.n << " drives, level " << int(r.level) << ", " << int(r.g) << " groups";
    }
    // Levels 0 to 10 are each compared with the span from kRAID5 to kRAID60, so parity RAID is a
    // plain numeric range of level values.
    for (VK_BYTE level = 0; level <= 10; ++level) {
        EXPECT_EQ(__VK_IsParityRAID(level), level >= kRAID5 && level <= kRAID60 ? kTrue : kFalse)
            << int(level);
    }
}

// Conversion is size × current ÷ target, rounded up: 1001 × 512 = 512,512, which over 4096 is
// 125.1 and becomes 126; 7 blocks of 520 bytes need 8 of 512.
TEST(RaidGeometry, BlockConversionRoundsUp) {
    TelmarLogCapture log;
    struct Row {
        VK_QWORD size;
        VK_WORD current, target;
        VK_QWORD converted;
    };
    // The last row multiplies the largest count by 65535, past 64 bits; the expected kAll shows
    // the result saturates.
    const Row rows[] = {
        {1000, 512, 4096, 125}, {1001, 512, 4096, 126}, {125, 4096, 512, 1000}, {0, 512, 4096, 0},
        {7, 520, 512, 8},       {kAll, 65535, 1, kAll}, // saturates instead of wrapping
    };
    for (const Row& r : rows) {
        EXPECT_EQ(__VK_ConvertDriveSizeInBlocks(r.size, r.current, r.target), r.converted)
            << r.size << " x " << r.current << " / " << r.target;
    }
    EXPECT_EQ(log.Count("Assertion"), 0u);
    // A zero target block size answers 0 and logs one assertion line that names the function.
    EXPECT_EQ(__VK_ConvertDriveSizeInBlocks(1000, 512, 0), 0u);
    EXPECT_EQ(log.Count("__VK_ConvertDriveSizeInBlocks:"), 1u);
    EXPECT_EQ(log.Count("Assertion 'target_block_size > 0' failed: Invalid target blocksize\n"), 1u);
}

// Logic 0 keeps whole strips on each drive and adds the leftover once: 1000 free blocks hold 7
// strips of 128 (896) with 104 left, so 3 drives give 104 + 3 × 896 = 2792. Logic 1 takes every
// free block (3000), logic 2 only whole strips (2688), and logic 3 gives 0.
TEST(RaidGeometry, MaximumUsableSizeByLogic) {
    TelmarLogCapture log;
    struct Row {
        VK_WORD usable;
        VK_QWORD free;
        VK_DWORD strip;
        VK_BYTE logic;
        VK_QWORD size;
    };
    // With no data drives logic 0 still returns the 104-block remainder, and 100 free blocks,
    // under one strip, give just those 100.
    const Row rows[] = {
        {3, 1000, 128, 0, 2792}, // 104 + 3 x 896
        {3, 1000, 128, 1, 3000},       {3, 1000, 128, 2, 2688}, {3, 1000, 128, 3, 0},
        {3, 1024, 128, 0, 3072},       {0, 1000, 128, 0, 104},  {5, 100, 128, 0, 100},
        {65535, kAll / 2, 1, 1, kAll}, // saturates
    };
    for (const Row& r : rows) {
        EXPECT_EQ(__VK_GetLogicalDriveMaxUsableSize(r.usable, r.free, r.strip, r.logic), r.size)
            << r.usable << " drives, " << r.free << " free, strip " << r.strip << ", logic " << int(r.logic);
    }
    EXPECT_EQ(log.Count("Assertion"), 0u);
    // A zero strip size answers 0 and logs one assertion line instead of a size.
    EXPECT_EQ(__VK_GetLogicalDriveMaxUsableSize(3, 1000, 0, 0), 0u);
    EXPECT_EQ(log.Count("__VK_GetLogicalDriveMaxUsableSize:"), 1u);
    EXPECT_EQ(log.Count("Assertion 'strip_size_blocks > 0' failed: 0 strip size\n"), 1u);
}

// Logic 0 rounds down to whole cylinders of 255 × sectors blocks: with 32 sectors a cylinder is
// 8160 blocks, so 100,000 becomes 12 × 8160 = 97,920 and 8159 becomes 0; with 63 sectors it is
// 16,065 and 100,000 becomes 96,390. Logics 1 and 2 leave the size as given.
TEST(RaidGeometry, CylinderRounding) {
    TelmarLogCapture log;
    struct Row {
        VK_QWORD size;
        VK_WORD sectors;
        VK_BYTE logic;
        VK_QWORD rounded;
    };
    // 65,535 cylinders of 8160 blocks end at 534,765,600: one block less is still rounded down,
    // while that size and anything larger, such as 600,000,000, comes back unchanged.
    const Row rows[] = {
        {100000, 32, 0, 97920},
        {534765599, 32, 0, 534765599 - 534765599 % 8160}, // last size below 65,535 cylinders
        {534765600, 32, 0, 534765600},
        {600000000, 32, 0, 600000000},
        {8159, 32, 0, 0},
        {0x8000, 32, 0, 32640},
        {100000, 63, 0, 96390}, // cylinders of 16,065 blocks
        {100000, 32, 1, 100000},
        {100000, 32, 2, 100000},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(__VK_GetLogicalDriveAdjustedSize(r.size, r.sectors, r.logic), r.rounded)
            << r.size << " with " << r.sectors << " sectors, logic " << int(r.logic);
    }
    EXPECT_EQ(log.Count("Assertion"), 0u);
    // With 0 sectors per track, logic 0 logs an assertion and yields 97,920, the same as the
    // 32-sector rounding.
    EXPECT_EQ(__VK_GetLogicalDriveAdjustedSize(100000, 0, 0), 97920u);
    EXPECT_EQ(log.Count("__VK_GetLogicalDriveAdjustedSize:"), 1u);
    EXPECT_EQ(log.Count("Assertion 'sectors_per_track > 0' failed: Invalid sectors/track\n"), 1u);
    EXPECT_EQ(__VK_GetLogicalDriveAdjustedSize(100000, 0, 1), 100000u) << "only logic 0 reads the geometry";
    EXPECT_EQ(log.Count("Assertion"), 1u);
}

// Blocks per drive count whole strips split over the drives, plus the leftover capped at one
// strip: 1000 blocks are 7 strips of 128, 7 ÷ 3 gives 2 per drive (256), and the 232 blocks left
// cap at 128, so 384. With 768 nothing is left (256); with 769 one block is (257).
TEST(RaidGeometry, BlocksPerDrive) {
    struct Row {
        VK_QWORD size;
        VK_DWORD strip;
        VK_WORD usable;
        VK_QWORD blocks;
    };
    // A zero strip size, zero drives or zero size each give 0; one drive with a strip of 1 takes
    // all 1000 blocks.
    const Row rows[] = {
        {1000, 128, 3, 384}, // 128 x 2 + min(128, 232)
        {768, 128, 3, 256},  {769, 128, 3, 257}, {100, 128, 3, 100}, {1000, 1, 1, 1000},
        {1000, 0, 3, 0},     {1000, 128, 0, 0},  {0, 128, 3, 0},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(__VK_GetLogicalDriveUsageBlocks(r.size, r.strip, r.usable), r.blocks)
            << r.size << ", strip " << r.strip << ", " << r.usable << " drives";
    }
}

// The array has 4 data drives of 1,000,000 blocks each; the calls pass a start offset, a room end,
// the level, groups, strip, sectors per track and logic.
TEST(RaidGeometry, UsableFreeBlocksOfAStagedArray) {
    EDITABLE_ARRAY array{};
    array.data_drive_count = 4;
    array.common_drive_size_blocks = 1000000;
    // RAID 5 of 4 keeps 3 data drives × (1,000,000 − 200,000) = 2,400,000 blocks; logic 0 rounds
    // this to 294 cylinders of 8160, 2,399,040, while logic 1 keeps 2,400,000. kNoBound leaves the
    // drives' end as the only limit.
    constexpr VK_QWORD kNoBound = ~VK_QWORD{0};
    // RAID 5 of 4: 3 data drives x 800,000 free blocks, rounded down to whole 8,160-block cylinders.
    EXPECT_EQ(_VK_GetEditableArrayUsableFreeBlocksFrom(&array, 200000, kNoBound, kRAID5, 0, 128, 32, 0),
              2399040u);
    EXPECT_EQ(_VK_GetEditableArrayUsableFreeBlocksFrom(&array, 200000, kNoBound, kRAID5, 0, 128, 32, 1),
              2400000u);
    // RAID 10 of 4 carries data on 2 drives, so two whole drives give 2,000,000.
    EXPECT_EQ(_VK_GetEditableArrayUsableFreeBlocksFrom(&array, 0, kNoBound, kRAID10, 0, 128, 32, 1),
              2000000u);
    // A start equal to the drive size leaves no free blocks.
    EXPECT_EQ(_VK_GetEditableArrayUsableFreeBlocksFrom(&array, 1000000, kNoBound, kRAID5, 0, 128, 32, 1), 0u);
    // Logical drives reaching past the smallest drive leave nothing rather than a wrapped size.
    EXPECT_EQ(_VK_GetEditableArrayUsableFreeBlocksFrom(&array, 1000001, kNoBound, kRAID5, 0, 128, 32, 1), 0u);
    // A null array gives 0 as well.
    EXPECT_EQ(_VK_GetEditableArrayUsableFreeBlocksFrom(nullptr, 0, kNoBound, kRAID5, 0, 128, 32, 1), 0u);
    // Room that ends below the drives' end (another drive kept there) ends the free blocks too: 3 x
    // 400,000; the drives' end still bounds a room end past it.
    EXPECT_EQ(_VK_GetEditableArrayUsableFreeBlocksFrom(&array, 200000, 600000, kRAID5, 0, 128, 32, 1),
              1200000u);
    // A room end of 2,000,000 lies past the 1,000,000-block drives, so the drives' end wins and
    // the result equals the unbounded one.
    EXPECT_EQ(_VK_GetEditableArrayUsableFreeBlocksFrom(&array, 200000, 2000000, kRAID5, 0, 128, 32, 1),
              2400000u);
    // A start of 700,000 past the 600,000 room end gives 0, not a wrapped difference.
    EXPECT_EQ(_VK_GetEditableArrayUsableFreeBlocksFrom(&array, 700000, 600000, kRAID5, 0, 128, 32, 1), 0u);
}

// The rows probe each level just inside and just outside its rules: RAID 0 needs a drive, RAID 1
// exactly 2, triple RAID 1 exactly 3, RAID 10 an even count of at least 4, triple RAID 10 a
// multiple of 3 from 6, RAID 5 at least 3 and RAID 6 at least 4. Levels without groups reject any
// nonzero group count, and levels 0 and 0x0A are rejected outright.
TEST(RaidRules, ValidityAtEachLevelsBoundaries) {
    struct Row {
        VK_WORD n;
        VK_BYTE level, g;
        bool valid;
    };
    // RAID 50 and 60 need at least 2 groups that divide the drives evenly, with at least 3 drives
    // per RAID 50 group and 4 per RAID 60 group: 12 drives in 4 groups of 3 pass for RAID 50 and
    // fail for RAID 60.
    const Row rows[] = {
        {1, kRAID0, 0, true},         {0, kRAID0, 0, false},        {1, kRAID0, 1, false},
        {2, kRAID1, 0, true},         {3, kRAID1, 0, false},        {1, kRAID1, 0, false},
        {2, kRAID1, 2, false},        {4, kRAID10, 0, true},        {6, kRAID10, 0, true},
        {5, kRAID10, 0, false},       {2, kRAID10, 0, false},       {4, kRAID10, 2, false},
        {3, kRAID5, 0, true},         {2, kRAID5, 0, false},        {3, kRAID5, 1, false},
        {6, kRAID50, 2, true},        {5, kRAID50, 2, false},       {6, kRAID50, 3, false},
        {6, kRAID50, 1, false},       {6, kRAID50, 0, false},       {12, kRAID50, 4, true},
        {12, kRAID50, 5, false},      {4, kRAID6, 0, true},         {3, kRAID6, 0, false},
        {4, kRAID6, 2, false},        {8, kRAID60, 2, true},        {7, kRAID60, 2, false},
        {12, kRAID60, 3, true},       {12, kRAID60, 4, false},      {8, kRAID60, 0, false},
        {3, kRAID1Triple, 0, true},   {2, kRAID1Triple, 0, false},  {6, kRAID1Triple, 0, false},
        {6, kRAID10Triple, 0, true},  {9, kRAID10Triple, 0, true},  {3, kRAID10Triple, 0, false},
        {7, kRAID10Triple, 0, false}, {6, kRAID10Triple, 2, false}, {6, 0, 0, false},
        {6, 0x0A, 0, false},          {65535, kRAID0, 0, true},
    };
    // Every row passes a null data area, so the answers rest on count, level and groups alone.
    for (const Row& r : rows) {
        EXPECT_EQ(__VK_IsValidRAIDForArray(nullptr, r.n, r.level, r.g), r.valid ? kTrue : kFalse)
            << r.n << " drives, level " << int(r.level) << ", " << int(r.g) << " groups";
    }
}

// The same group rules with the level first: 8 RAID 50 drives in 4 groups of 2 fail for too few
// drives per group, 9 in 3 pass, and RAID 5, RAID 6 and RAID 0 reject any nonzero group count.
TEST(RaidRules, ParityGroupCountValidity) {
    struct Row {
        VK_BYTE level;
        VK_WORD n;
        VK_BYTE g;
        bool valid;
    };
    const Row rows[] = {
        {kRAID50, 6, 2, true},   {kRAID50, 5, 1, false}, {kRAID50, 12, 4, true}, {kRAID50, 12, 5, false},
        {kRAID50, 8, 4, false},  {kRAID50, 9, 3, true},  {kRAID50, 6, 1, false}, {kRAID60, 12, 3, true},
        {kRAID60, 12, 4, false}, {kRAID60, 8, 2, true},  {kRAID60, 7, 1, false}, {kRAID60, 16, 0, false},
        {kRAID5, 6, 2, false},   {kRAID6, 8, 2, false},  {kRAID0, 6, 2, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(__VK_IsParityGroupCountValidFor(r.level, r.n, r.g), r.valid ? kTrue : kFalse)
            << "level " << int(r.level) << ", " << r.n << " drives, " << int(r.g) << " groups";
    }
}

// Each list holds, in ascending order, the group counts the previous rules accept: 12 RAID 60
// drives allow 2 or 3 groups (of 6 and of 4), and 16 allow 2 or 4, since 8 groups of 2 are too
// small. The default is 2 when any group count exists and 0 otherwise.
TEST(RaidRules, ParityGroupLists) {
    struct Row {
        VK_BYTE level;
        VK_WORD n;
        VK_BYTE room;
        std::vector<VK_BYTE> counts;
        VK_BYTE default_count;
    };
    // 1000 RAID 50 drives list every divisor from 2 to 250, stopping where groups would drop under
    // 3 drives; a level without groups lists only 0, and 2 RAID 5 drives, too few for the level,
    // list nothing.
    const Row rows[] = {
        {kRAID60, 12, 8, {2, 3}, 2},
        {kRAID50, 12, 8, {2, 3, 4}, 2},
        {kRAID50, 5, 8, {}, 0},
        {kRAID50, 12, 2, {2, 3}, 2}, // cut to the room given
        {kRAID60, 16, 8, {2, 4}, 2},
        {kRAID5, 4, 8, {0}, 0}, // a level without groups offers 0
        {kRAID5, 2, 8, {}, 0},
        {kRAID50, 1000, 255, {2, 4, 5, 8, 10, 20, 25, 40, 50, 100, 125, 200, 250}, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "level " << int(r.level) << ", " << r.n << " drives");
        // 0xEE marks untouched bytes: max goes in as the room and comes back as the count written,
        // so the room past that count must read 0 and the byte at the room must keep 0xEE.
        std::vector<VK_BYTE> list(256, 0xEE);
        VK_BYTE max = r.room;
        VK_BYTE default_count = 0xEE;
        EXPECT_EQ(_VK_GetEditableArrayParityGroupCountValues(nullptr, r.level, r.n, &max, list.data(),
                                                             &default_count),
                  kGetEditableArrayParityGroupCountValuesOK);
        EXPECT_EQ(std::vector<VK_BYTE>(list.begin(), list.begin() + max), r.counts);
        EXPECT_EQ(default_count, r.default_count);
        // The room given is cleared; nothing past it is touched.
        for (size_t k = max; k < r.room; ++k) {
            EXPECT_EQ(list[k], 0) << k;
        }
        EXPECT_EQ(list[r.room], 0xEE);
    }
}

// The arguments are level, current groups, current drive count, drives changed and type. 12 RAID
// 50 drives in 2 groups of 6 losing 2 can become 2 groups of 5, but removing whole groups fails
// because 2 drives are no group.
TEST(RaidRules, ShrinkAndExpandGroupCounts) {
    struct Row {
        bool expand;
        VK_BYTE level, g;
        VK_WORD c, changed;
        VK_BYTE type;
        VK_BYTE groups;
    };
    // Auto takes the per-group change when it gives a valid layout and otherwise changes the
    // number of groups: adding 6 to 2 groups of 6 could give 2 groups of 9 or 3 groups of 6, and
    // auto answers 2; removing 4 from 3 groups of 4 cannot come evenly from each group, so auto
    // drops a group and answers 2. Failures answer 0.
    const Row rows[] = {
        // RAID 50 of 12 in 2 groups of 6: two drives leave, one from each group.
        {false, kRAID50, 2, 12, 2, kShrinkTypeRemoveDrivesFromParityGroups, 2},
        {false, kRAID50, 2, 12, 2, kShrinkTypeRemoveParityGroups, 0},
        {false, kRAID50, 2, 12, 2, kShrinkTypeAuto, 2},
        // A whole group of 6 leaves: one group is no RAID 50.
        {false, kRAID50, 2, 12, 6, kShrinkTypeRemoveParityGroups, 0},
        // 3 groups of 4: four drives are a whole group.
        {false, kRAID50, 3, 12, 4, kShrinkTypeRemoveDrivesFromParityGroups, 0},
        {false, kRAID50, 3, 12, 4, kShrinkTypeRemoveParityGroups, 2},
        {false, kRAID50, 3, 12, 4, kShrinkTypeAuto, 2},
        {false, kRAID50, 3, 12, 3, kShrinkTypeAuto, 3},
        {false, kRAID50, 3, 12, 12, kShrinkTypeRemoveParityGroups, 0},
        {false, kRAID60, 3, 12, 3, kShrinkTypeRemoveDrivesFromParityGroups, 0}, // groups of 3 are too small
        {false, kRAID50, 2, 12, 13, kShrinkTypeAuto, 0},
        {true, kRAID50, 2, 12, 6, kExpandTypeAddDrivesToParityGroups, 2},
        {true, kRAID50, 2, 12, 6, kExpandTypeAddParityGroups, 3},
        {true, kRAID50, 2, 12, 6, kExpandTypeAuto, 2},
        {true, kRAID50, 2, 12, 1, kExpandTypeAuto, 0},
        {true, kRAID60, 2, 8, 4, kExpandTypeAddParityGroups, 3},
        {true, kRAID60, 2, 8, 4, kExpandTypeAddDrivesToParityGroups, 2},
        {true, kRAID50, 2, 65535, 65535, kExpandTypeAuto, 0},                // 131,070 drives fit nothing
        {true, kRAID50, 2, 65534, 2, kExpandTypeAddDrivesToParityGroups, 0}, // 65,536 drives neither
        {true, kRAID50, 2, 65532, 2, kExpandTypeAddDrivesToParityGroups, 2},
        {true, kRAID50, 200, 600, 600, kExpandTypeAddParityGroups, 0}, // 400 groups do not fit a byte
        {true, kRAID50, 2, 12, 6, 0, 0},
        {false, kRAID50, 2, 12, 2, 4, 0},
        // No groups, or more groups than drives: nothing to divide by.
        {false, kRAID50, 0, 12, 2, kShrinkTypeAuto, 0},
        {true, kRAID60, 0, 12, 4, kExpandTypeAuto, 0},
        {true, kRAID50, 5, 4, 4, kExpandTypeAuto, 0},
    };
    // 65,535 + 65,535 and 65,534 + 2 drives exceed a VK_WORD and answer 0, while 65,532 + 2 still
    // fits; 600 more drives on 200 groups of 3 would need 400 groups, past a byte. Type 0 for an
    // expand, type 4 for a shrink, zero groups and more groups than drives also answer 0.
    for (const Row& r : rows) {
        const VK_BYTE groups = r.expand
                                   ? __VK_ParityGroupCountAfterExpand(r.level, r.g, r.c, r.changed, r.type)
                                   : __VK_ParityGroupCountAfterShrink(r.level, r.g, r.c, r.changed, r.type);
        EXPECT_EQ(groups, r.groups) << (r.expand ? "expand" : "shrink") << " level " << int(r.level) << ", "
                                    << int(r.g) << " groups of " << r.c << " by " << r.changed << ", type "
                                    << int(r.type);
    }
}

// The exponent is the floor of log2 of the byte count, so 98,304 (1.5 × 65,536) gives 16, and 0
// and 1 both give 0.
TEST(RaidRules, StripSizeExponent) {
    const std::pair<VK_DWORD, VK_BYTE> rows[] = {{0, 0},     {1, 0},           {2, 1},
                                                 {3, 1},     {65536, 16},      {98304, 16},
                                                 {8192, 13}, {0x80000000, 31}, {0xFFFFFFFF, 31}};
    for (const auto& [bytes, exp] : rows) {
        EXPECT_EQ(__StripSizeBytesToExp(bytes), exp) << bytes;
    }
}

// The limits are bytes and the results powers of 2: the minimum is 2^13 without parity and 2^14
// with it, the caps are 2^19 for RAID 0 and 10, 2^20 for RAID 5, 2^18 for RAID 6 and 2^17 for
// NVMe, and a full stripe may span 1 MiB.
TEST(RaidRules, StripSizeLimitsAndDefaults) {
    TelmarLogCapture log;
    telmar::StripSizeLimits limits;
    limits.min_non_parity = 8 * KiB;
    limits.min_parity = 16 * KiB;
    limits.max_raid01 = 512 * KiB;
    limits.max_raid5 = MiB;
    limits.max_raid6 = 256 * KiB;
    limits.max_nvme = 128 * KiB;
    limits.max_full_stripe = MiB;
    // kNVMe carries a bit beyond kPhysicalDriveTypeNVMe and still gets the NVMe cap in the rows
    // below.
    constexpr VK_DWORD kHDD = 0x0011, kNVMe = kPhysicalDriveTypeNVMe | 0x0100;

    struct Row {
        VK_BYTE level, g;
        VK_DWORD type;
        VK_WORD n;
        VK_BYTE min, max, def;
    };
    // The maximum is the level's cap, lowered until multiplier × strip fits the full stripe, and
    // it can fall below the minimum, as with 600 RAID 5 drives (maximum 10, minimum 14). In these
    // rows the default is the maximum capped at 18.
    const Row rows[] = {
        {kRAID5, 0, kHDD, 8, 14, 17, 17},   // 8 x 2^17 = 1 MiB
        {kRAID5, 0, kHDD, 4, 14, 18, 18},   // 4 x 2^18 = 1 MiB
        {kRAID5, 0, kHDD, 3, 14, 18, 18},   // 3 x 2^18 under 1 MiB; 2^19 would pass it
        {kRAID50, 2, kHDD, 16, 14, 17, 17}, // 8 per group
        {kRAID6, 0, kHDD, 4, 14, 18, 18},   // the RAID 6 limit, 256 KiB
        {kRAID60, 2, kHDD, 16, 14, 17, 17},
        {kRAID0, 0, kHDD, 16, 13, 19, 18}, // no full-stripe limit without parity
        {kRAID10, 0, kHDD, 64, 13, 19, 18},
        {kRAID0, 0, kNVMe, 16, 13, 17, 17}, // the NVMe limit is lower
        {kRAID5, 0, kNVMe, 3, 14, 17, 17},
        {kRAID5, 0, kHDD, 600, 14, 10, 10}, // 600 x 2^10 fits, x 2^11 does not
        {kRAID50, 0, kHDD, 16, 14, 20, 18}, // no groups: no multiplier to lower by
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "level " << int(r.level) << ", " << int(r.g) << " groups, "
                                          << r.n << " drives, type " << std::hex << r.type);
        VK_BYTE min = 0, max = 0, def = 0;
        EXPECT_EQ(telmar::StripSizeRange(limits, r.level, r.g, r.type, r.n, &min, &max, &def),
                  kGetEditableLogicalDriveStripSizeRangeOK);
        EXPECT_EQ(min, r.min);
        EXPECT_EQ(max, r.max);
        EXPECT_EQ(def, r.def);
        EXPECT_EQ(telmar::MaxStripSizeExp(limits, r.level, r.g, r.type, r.n), r.max);
    }
    EXPECT_EQ(log.Count("Assertion"), 0u);

    // Limits the controller does not report.
    telmar::StripSizeLimits none;
    // With no limit reported, both minimums fall back to 2^13.
    EXPECT_EQ(telmar::MinStripSizeExp(none, kRAID5), 13);
    EXPECT_EQ(telmar::MinStripSizeExp(none, kRAID0), 13);
    // A zero RAID 5 cap yields 2^20 here.
    EXPECT_EQ(telmar::MaxStripSizeExp(none, kRAID5, 0, kHDD, 8), 20);
    EXPECT_EQ(log.Count("Assertion"), 0u) << "a maximum of 0 stops before the full stripe";
    // With a RAID 5 cap but no full-stripe size, the cap of 2^20 stands unlowered and one
    // assertion line names the function and the missing safe size.
    none.max_raid5 = MiB;
    EXPECT_EQ(telmar::MaxStripSizeExp(none, kRAID5, 0, kHDD, 8), 20);
    EXPECT_EQ(log.Count("__VK_GetEditableLogicalDriveMaxStripSize:"), 1u);
    EXPECT_EQ(
        log.Count("Assertion 'max_controller_strip_size_bytes > 0' failed: Error: Failed to determine max "
                  "safe full stripe size\n"),
        1u);
    // An NVMe drive on a controller without an NVMe limit keeps the level's limit.
    none.max_raid01 = 256 * KiB;
    // A zero NVMe cap leaves the RAID 0 cap of 256 KiB, 2^18, in force.
    EXPECT_EQ(telmar::MaxStripSizeExp(none, kRAID0, 0, kNVMe, 4), 18);

    // A maximum below 2 bytes leaves no strip size.
    telmar::StripSizeLimits tiny = limits;
    // A cap of 1 byte has exponent 0, below every minimum, so the range reports no valid strip
    // size and writes 0 over the three 0xEE outputs.
    tiny.max_raid01 = 1;
    VK_BYTE min = 0xEE, max = 0xEE, def = 0xEE;
    EXPECT_EQ(telmar::StripSizeRange(tiny, kRAID0, 0, kHDD, 4, &min, &max, &def),
              kGetEditableLogicalDriveStripSizeRangeNoValidStripSize);
    EXPECT_EQ(min, 0);
    EXPECT_EQ(max, 0);
    EXPECT_EQ(def, 0);
}

// The product of multiplier and strip may reach 1 MiB but not pass it: 8 × 128 KiB is exactly 1
// MiB and passes, while 6 drives per RAID 60 group × 256 KiB = 1.5 MiB fail.
TEST(RaidRules, FullStripeSafety) {
    telmar::StripSizeLimits limits;
    limits.max_full_stripe = MiB;
    struct Row {
        VK_WORD n;
        VK_BYTE level, g;
        VK_DWORD strip;
        bool safe;
    };
    // 65,535 drives with a 0xFFFFFFFF-byte strip would pass 32 bits, and the expected false shows
    // no wrapped small product passes. Levels without parity accept any strip, and RAID 50 or 60
    // without groups reject any, even 0.
    const Row rows[] = {
        {8, kRAID5, 0, 128 * KiB, true},
        {8, kRAID5, 0, 256 * KiB, false},
        {12, kRAID60, 2, 128 * KiB, true},
        {12, kRAID60, 2, 256 * KiB, false},
        {4, kRAID6, 0, 256 * KiB, true},
        {65535, kRAID5, 0, 0xFFFFFFFF, false},
        // No groups: no full stripe is known to fit.
        {12, kRAID50, 0, 8 * KiB, false},
        {12, kRAID60, 0, 0, false},
        // Without parity there is no limit.
        {64, kRAID0, 0, MiB, true},
        {64, kRAID10, 0, 0xFFFFFFFF, true},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(telmar::FullStripeSizeSafe(limits, r.n, r.level, r.g, r.strip), r.safe)
            << r.n << " drives, level " << int(r.level) << ", " << int(r.g) << " groups, strip " << r.strip;
    }
}

// A data area without a controller: the cached identify reply and drive records are filled by hand,
// and a staged configuration hangs from it.
class StagedGeometry : public ::testing::Test {
protected:
    // The buffer has the data area's size and is zeroed, so every record starts empty; the flags
    // mark the identify reply cached and the arrays built, and the staged configuration is the
    // member config_.
    StagedGeometry() : memory_(std::make_unique<VK_BYTE[]>(VK_GetCDASize())) {
        std::memset(memory_.get(), 0, VK_GetCDASize());
        c()->flags[kCDAFlagsBuffers] = kCDAValidIdentifyController;
        c()->flags[kCDAFlagsModel] = kCDAModelArraysBuilt;
        c()->identify_controller_buffer.wMaximumPhysicalDevicesSupported = 384;
        c()->editable_configuration = &config_;
    }
    // config_ is detached before the members are destroyed, so the data area holds no pointer to
    // it afterwards.
    ~StagedGeometry() override { c()->editable_configuration = nullptr; }

    // c() reads the raw buffer as the data-area struct, and cda() hands the same bytes to the
    // functions under test.
    _CDA* c() { return reinterpret_cast<_CDA*>(memory_.get()); }
    PCDA cda() { return memory_.get(); }
    IDENTIFY_CONTROLLER& id() { return c()->identify_controller_buffer; }

    // A drive whose identify record is already cached.
    void Drive(VK_WORD pd, VK_QWORD usable, VK_WORD logical = 512, VK_WORD physical = 512, VK_BYTE type = 2) {
        // Each call refills the record at pd, so one number can be reused with other sizes; the
        // count of records in use grows to cover pd + 1 and never shrinks.
        PhysicalDriveRecord& r = c()->pd_record_list[pd];
        r.flags = kPDRecordIdentifyValid | kPDRecordDrive;
        // Type 2 is the default; type 9 drives count as NVMe in NVMeArrayNeedsEveryDataDriveNVMe.
        r.identify_physical_drive_buffer.bDeviceType = type;
        r.pd_config_information.usable_size_blocks = usable;
        r.pd_config_information.logical_block_size_bytes = logical;
        r.pd_config_information.physical_block_size_bytes = physical;
        c()->pd_records_in_use = std::max<VK_WORD>(c()->pd_records_in_use, pd + 1);
    }
    // Each array lives behind a unique_ptr in arrays_, so the address registered in the
    // configuration stays put as more are added; drives are copied as given, repeats included, and
    // staging the same number again replaces the slot.
    EDITABLE_ARRAY& StageArray(VK_WORD number, std::vector<VK_WORD> data) {
        arrays_.push_back(std::make_unique<EDITABLE_ARRAY>());
        EDITABLE_ARRAY& a = *arrays_.back();
        a.editable_array_number = number;
        a.data_drive_count = static_cast<VK_WORD>(data.size());
        std::copy(data.begin(), data.end(), a.data_drives);
        config_.editable_array_list[number] = &a;
        return a;
    }
    // The default flags mark both array and RAID level as set; tests pass other flags to reach the
    // unset and LU cache cases.
    EDITABLE_LOGICAL_DRIVE& StageLogicalDrive(VK_WORD number, VK_WORD array, VK_BYTE level, VK_BYTE groups,
                                              VK_QWORD flags = kEditableLDArraySet | kEditableLDRAIDSet) {
        lds_.push_back(std::make_unique<EDITABLE_LOGICAL_DRIVE>());
        EDITABLE_LOGICAL_DRIVE& ld = *lds_.back();
        ld.ld_number = number;
        ld.editable_array_number = array;
        ld.RAID_level = level;
        ld.num_parity_groups = groups;
        ld.flags = flags;
        config_.editable_ld_list[number] = &ld;
        return ld;
    }
    // Detaching the configuration lets a test check each call's answer when none is staged.
    void Unstaged() { c()->editable_configuration = nullptr; }

    // log_ records lines for the whole test, so counts include lines from every earlier call in
    // it.
    TelmarLogCapture log_;
    std::unique_ptr<VK_BYTE[]> memory_;
    EDITABLE_CONFIGURATION config_{};
    std::vector<std::unique_ptr<EDITABLE_ARRAY>> arrays_;
    std::vector<std::unique_ptr<EDITABLE_LOGICAL_DRIVE>> lds_;
};

// The rows refill drive 5 each time; a larger physical block gives physical ÷ logical (8 for 512
// over 4096), an equal or smaller one gives 1, and 520 over 4096 gives 512.
TEST_F(StagedGeometry, DriveAlignment) {
    struct Row {
        VK_WORD logical, physical;
        VK_DWORD alignment;
    };
    const Row rows[] = {{512, 4096, 8}, {512, 512, 1}, {4096, 4096, 1}, {520, 4096, 512}, {4096, 512, 1}};
    for (const Row& r : rows) {
        Drive(5, 1000, r.logical, r.physical);
        EXPECT_EQ(_VK_GetPhysicalDriveAlignmentSizeBlocks(cda(), 5), r.alignment)
            << r.logical << "/" << r.physical;
    }
    EXPECT_EQ(log_.Count("Unknown"), 0u);
    // Drives 6 and 7 have a zero logical or physical size and drive 400 has no record; each
    // answers 1 and logs one line, three in all, with the unknown-size text checked for 6 and 400.
    Drive(6, 1000, 0, 4096);
    Drive(7, 1000, 512, 0);
    EXPECT_EQ(_VK_GetPhysicalDriveAlignmentSizeBlocks(cda(), 6), 1u);
    EXPECT_EQ(_VK_GetPhysicalDriveAlignmentSizeBlocks(cda(), 7), 1u);
    EXPECT_EQ(_VK_GetPhysicalDriveAlignmentSizeBlocks(cda(), 400), 1u);
    EXPECT_EQ(log_.Count("_VK_GetPhysicalDriveAlignmentSizeBlocks:"), 3u);
    EXPECT_EQ(log_.Count(": Unknown logical/physical blocksize for PD 6\n"), 1u);
    EXPECT_EQ(log_.Count(": Unknown logical/physical blocksize for PD 400\n"), 1u);
}

// Staged array 3 holds drives 5, 9 and 2 with 3000, 1000 and 2000 blocks; 7 (1000) and 11 (500)
// lie outside it. The answer is the smallest drive left after removals and additions, with its
// size.
TEST_F(StagedGeometry, NewCommonDriveSize) {
    Drive(5, 3000);
    Drive(9, 1000);
    Drive(2, 2000);
    Drive(7, 1000);
    Drive(11, 500);
    StageArray(3, {5, 9, 2});
    // none holds one element but is passed with count 0, so it stands for an empty list.
    const VK_WORD none[] = {0};
    const VK_WORD nine[] = {9};
    const VK_WORD all[] = {2, 5, 9};
    const VK_WORD seven[] = {7};
    const VK_WORD seven_eleven[] = {7, 11};
    const VK_WORD beyond[] = {400};
    struct Row {
        const VK_WORD* removed;
        size_t removed_count;
        const VK_WORD* added;
        size_t added_count;
        VK_WORD drive;
        VK_QWORD size;
    };
    // Removing 9 leaves drive 2 at 2000, and adding 11 brings 500. Removing every array drive and
    // adding nothing, or drive 400 with no record, leaves no drive: 0xFFFF and size 0. Drive 9
    // wins the tie with the added 7.
    const Row rows[] = {
        {none, 0, none, 0, 9, 1000},       {nine, 1, none, 0, 2, 2000},  {nine, 1, seven_eleven, 2, 11, 500},
        {none, 0, seven, 1, 9, 1000}, // the first of two equal drives wins
        {nine, 1, seven, 1, 7, 1000},      {all, 3, none, 0, 0xFFFF, 0}, {all, 3, beyond, 1, 0xFFFF, 0},
        {nullptr, 3, nullptr, 2, 9, 1000}, // lists without storage are empty
    };
    for (const Row& r : rows) {
        // Starting from 0xEE shows the size is written on every row, including those with no
        // drive.
        VK_QWORD size = 0xEE;
        EXPECT_EQ(__VK_GetEditableArrayNewCommonDriveSize(cda(), 3, r.removed, r.removed_count, r.added,
                                                          r.added_count, &size),
                  r.drive);
        EXPECT_EQ(size, r.size);
    }
    // An array that is not staged contributes no drives; the added ones still count.
    VK_QWORD size = 0;
    // Array 4 is not staged, so only the added drive 7 counts.
    EXPECT_EQ(__VK_GetEditableArrayNewCommonDriveSize(cda(), 4, nullptr, 0, seven, 1, &size), 7);
    EXPECT_EQ(size, 1000u);
    // Slot 64 lies past the staged arrays, and a null size pointer is accepted.
    EXPECT_EQ(__VK_GetEditableArrayNewCommonDriveSize(cda(), 64, nullptr, 0, nullptr, 0, nullptr), 0xFFFF);
}

// Array membership comes from bitmaps with bit pd % 8 of byte pd / 8; drive 8, bit 0 of byte 1,
// moves from the data bitmap to the spare one.
TEST_F(StagedGeometry, SmallestAndLargestDriveOfALiveArray) {
    ArrayRecord& array = c()->array_record_list[2];
    for (const auto& [pd, size] : {std::pair<VK_WORD, VK_QWORD>{3, 2000}, {4, 1000}, {6, 3000}, {8, 1000}}) {
        Drive(pd, size);
        array.data_drive_bitmap[pd / 8] |= static_cast<VK_BYTE>(1u << (pd % 8));
    }
    array.spare_drive_bitmap[1] |= 0x01; // drive 8 is the spare
    array.data_drive_bitmap[1] &= static_cast<VK_BYTE>(~0x01);
    c()->total_array_count = 3;

    VK_QWORD size = 0;
    // Drive 4 is the smallest data drive at 1000, since drive 8 of equal size is now a spare;
    // kTrue then picks the largest, 6 at 3000, and the spare walk finds 8. Array 1 has no drives,
    // giving 0xFFFF and size 0.
    EXPECT_EQ(_VK_GetArraySmallestPhysicalDrive(cda(), 2, &size), 4);
    EXPECT_EQ(size, 1000u);
    EXPECT_EQ(__VK_GetArrayPhysicalDriveBySize(cda(), 2, &size, VK_EnumerateArrayPhysicalDrives, kTrue), 6);
    EXPECT_EQ(size, 3000u);
    EXPECT_EQ(__VK_GetArraySmallestPhysicalDrive(cda(), 2, &size, VK_EnumerateArraySpareDrives), 8);
    EXPECT_EQ(size, 1000u);
    EXPECT_EQ(_VK_GetArraySmallestPhysicalDrive(cda(), 1, &size), 0xFFFF);
    EXPECT_EQ(size, 0u);
    // A walk that never ends is cut off.
    const PhysicalDriveEnumerator stuck = [](PCDA, VK_WORD, VK_WORD) -> VK_WORD { return 3; };
    EXPECT_EQ(__VK_GetArrayPhysicalDriveBySize(cda(), 2, &size, stuck, kFalse), 3);
    EXPECT_EQ(size, 2000u);
}

// The swappable minimum is the furthest logical-drive end: 0 + 4000, 9000 + 500 and 4000 + 4500
// give 9500. Array 0, with no logical drives, and slot 64 give 0.
TEST_F(StagedGeometry, MinimumSwappableBlocksAndAlignedOffsets) {
    ArrayRecord& array = c()->array_record_list[1];
    array.ld_count = 3;
    const VK_QWORD offsets[] = {0, 9000, 4000};
    const VK_QWORD blocks[] = {4000, 500, 4500};
    std::copy(std::begin(offsets), std::end(offsets), array.ld_offset_array);
    std::copy(std::begin(blocks), std::end(blocks), array.ld_blocks_per_drive_array);
    EXPECT_EQ(__VK_GetArrayMinimumSwappablePhysicalDriveBlocks(cda(), 1), 9500u);
    EXPECT_EQ(__VK_GetArrayMinimumSwappablePhysicalDriveBlocks(cda(), 0), 0u);
    EXPECT_EQ(__VK_GetArrayMinimumSwappablePhysicalDriveBlocks(cda(), 64), 0u);
    // A count of 0xFFFF is read as at most the 64 entries; those past the third are zero, so 9500
    // stands.
    array.ld_count = 0xFFFF; // past the 64 entries the record holds
    EXPECT_EQ(__VK_GetArrayMinimumSwappablePhysicalDriveBlocks(cda(), 1), 9500u);

    // Array 4 aligns to 8 blocks: 17 rounds up to 24 and 16 stays. Array 5 keeps a zero alignment,
    // so 17 comes back with one assertion line; an unstaged array, slot 64, a detached
    // configuration and a null data area also return the offset unchanged.
    StageArray(4, {1, 2}).alignment_size_blocks = 8;
    StageArray(5, {3});
    EXPECT_EQ(VK_GetNextEditableLogicalDriveAlignedOffset(cda(), 4, 17), 24u);
    EXPECT_EQ(VK_GetNextEditableLogicalDriveAlignedOffset(cda(), 4, 16), 16u);
    EXPECT_EQ(VK_GetNextEditableLogicalDriveAlignedOffset(cda(), 5, 17), 17u);
    EXPECT_EQ(log_.Count("Assertion 'alignment_size_blocks > 0' failed: Zero alignment size\n"), 1u);
    EXPECT_EQ(VK_GetNextEditableLogicalDriveAlignedOffset(cda(), 6, 17), 17u) << "no array staged there";
    EXPECT_EQ(VK_GetNextEditableLogicalDriveAlignedOffset(cda(), 64, 17), 17u);
    Unstaged();
    EXPECT_EQ(VK_GetNextEditableLogicalDriveAlignedOffset(cda(), 4, 17), 17u);
    EXPECT_EQ(VK_GetNextEditableLogicalDriveAlignedOffset(nullptr, 4, 17), 17u);
}

// Array 0 repeats drive 1 twelve times and gets the same list as the plain 12-drive RAID 60 case;
// array 1 has no drives.
TEST_F(StagedGeometry, ParityGroupListOfAStagedArray) {
    StageArray(0, std::vector<VK_WORD>(12, 1));
    StageArray(1, {});
    VK_BYTE list[8] = {};
    VK_BYTE max = 8;
    VK_BYTE def = 0;
    EXPECT_EQ(VK_GetEditableArrayParityGroupCountValues(cda(), 0, kRAID60, &max, list, &def),
              kGetEditableArrayParityGroupCountValuesOK);
    EXPECT_EQ(max, 2);
    EXPECT_EQ(list[0], 2);
    EXPECT_EQ(list[1], 3);
    EXPECT_EQ(def, 2);

    struct Row {
        const char* what;
        VK_WORD array;
        VK_BYTE room;
        bool null_list;
        VK_BYTE result;
    };
    // Zero room and a null list are invalid arguments, an unstaged or out-of-range array has no
    // array set, and an array without drives reports exactly that.
    const Row rows[] = {
        {"no room", 0, 0, false, kGetEditableArrayParityGroupCountValuesInvalidArguments},
        {"no list", 0, 8, true, kGetEditableArrayParityGroupCountValuesInvalidArguments},
        {"no array", 2, 8, false, kGetEditableArrayParityGroupCountValuesNoArraySet},
        {"past the slots", 64, 8, false, kGetEditableArrayParityGroupCountValuesNoArraySet},
        {"no drives", 1, 8, false, kGetEditableArrayParityGroupCountValuesNoDrivesAdded},
    };
    for (const Row& r : rows) {
        max = r.room;
        EXPECT_EQ(VK_GetEditableArrayParityGroupCountValues(cda(), r.array, kRAID50, &max,
                                                            r.null_list ? nullptr : list, &def),
                  r.result)
            << r.what;
    }
    EXPECT_EQ(VK_GetEditableArrayParityGroupCountValues(cda(), 0, kRAID50, nullptr, list, &def),
              kGetEditableArrayParityGroupCountValuesInvalidArguments);
    // With the configuration detached, a null list no longer gives invalid arguments, and a null
    // data area gets the same missing-configuration answer.
    Unstaged();
    max = 8;
    EXPECT_EQ(VK_GetEditableArrayParityGroupCountValues(cda(), 0, kRAID50, &max, nullptr, &def),
              kGetEditableArrayParityGroupCountValuesNoEditableConfigCreated)
        << "the missing configuration is told first";
    EXPECT_EQ(VK_GetEditableArrayParityGroupCountValues(nullptr, 0, kRAID50, &max, list, &def),
              kGetEditableArrayParityGroupCountValuesNoEditableConfigCreated);
}

// These calls take level and groups from the staged logical drive: drive 3 is RAID 50 in 3 groups
// of 4, so losing 4 leaves 2 groups, adding 4 as a group gives 4, and adding 3 across the groups
// keeps 3. Drive 4 has no groups and answers 0, as do an unstaged number and slot 64.
TEST_F(StagedGeometry, GroupCountsOfAStagedLogicalDrive) {
    StageLogicalDrive(3, 0, kRAID50, 3);
    StageLogicalDrive(4, 0, kRAID60, 0); // a live drive that reported no groups
    EXPECT_EQ(__VK_GetNumberOfParityGroupsForShrink(cda(), 3, 12, 4, kShrinkTypeAuto), 2);
    EXPECT_EQ(__VK_GetNumberOfParityGroupsForExpand(cda(), 3, 12, 4, kExpandTypeAddParityGroups), 4);
    EXPECT_EQ(__VK_GetNumberOfParityGroupsForExpand(cda(), 3, 12, 3, kExpandTypeAddDrivesToParityGroups), 3);
    EXPECT_EQ(__VK_GetNumberOfParityGroupsForShrink(cda(), 4, 16, 8, kShrinkTypeAuto), 0);
    EXPECT_EQ(__VK_GetNumberOfParityGroupsForExpand(cda(), 4, 16, 8, kExpandTypeAuto), 0);
    EXPECT_EQ(__VK_GetNumberOfParityGroupsForShrink(cda(), 5, 12, 4, kShrinkTypeAuto), 0) << "not staged";
    EXPECT_EQ(__VK_GetNumberOfParityGroupsForExpand(cda(), 64, 12, 4, kExpandTypeAuto), 0);
}

// Mirrors that gain whole mirror sets stay mirrored (RAID 1 plus 2 or 0 become RAID 10, triple
// RAID 1 plus 3 becomes triple RAID 10); otherwise they become RAID 5, or RAID 6 when supported
// and at least 4 drives result, so RAID 1 plus 1 stays RAID 5. Other levels come back as given.
TEST_F(StagedGeometry, ExpandedRAIDLevelFollowsRAID6Support) {
    struct Row {
        VK_BYTE level;
        VK_WORD added;
        VK_BYTE with_raid6, without_raid6;
    };
    const Row rows[] = {
        {kRAID1, 3, kRAID6, kRAID5},
        {kRAID1, 1, kRAID5, kRAID5},
        {kRAID1, 2, kRAID10, kRAID10},
        {kRAID1, 0, kRAID10, kRAID10},
        {kRAID10, 2, kRAID10, kRAID10},
        {kRAID10, 1, kRAID6, kRAID5},
        {kRAID1Triple, 3, kRAID10Triple, kRAID10Triple},
        {kRAID10Triple, 6, kRAID10Triple, kRAID10Triple},
        {kRAID1Triple, 1, kRAID6, kRAID5},
        {kRAID10Triple, 2, kRAID6, kRAID5},
        {kRAID5, 1, kRAID5, kRAID5},
        {kRAID0, 3, kRAID0, kRAID0},
        {kRAID6, 2, kRAID6, kRAID6},
        {kRAID50, 3, kRAID50, kRAID50},
        {0x0A, 3, 0x0A, 0x0A},
    };
    for (const bool raid6 : {true, false}) {
        // The assertion confirms RAID 6 support follows this byte before any row relies on it.
        id().bRAID6Support = raid6 ? 0xC0 : 0;
        ASSERT_EQ(VK_ControllerSupportsRAIDLevel(cda(), kRAID6), raid6 ? kTrue : kFalse);
        for (const Row& r : rows) {
            EXPECT_EQ(_VK_ExpandRAIDLevel(cda(), r.level, r.added), raid6 ? r.with_raid6 : r.without_raid6)
                << "level " << int(r.level) << " + " << r.added << (raid6 ? " with" : " without")
                << " RAID 6";
        }
    }
}

TEST_F(StagedGeometry, StripRulesReadTheController) {
    // The three caps count 512-byte units, matching the exponents checked below: 0x0400 gives
    // 2^19, 0x0800 2^20 and 0x0200 2^18.
    id().wMaximumRAID01StripeSize = 0x0400; // 512 KiB
    id().wMaximumRAID45StripeSize = 0x0800; // 1 MiB
    id().wMaximumRAID6StripeSize = 0x0200;  // 256 KiB
    id().dwMaximumSafeFullStripeSizeMB = 1;
    // Without reported minimums RAID 5 starts at 2^13; 8 RAID 5 drives × 2^17 fill 1 MiB, so the
    // maximum is 17, 4 drives allow 18, and RAID 0 keeps its cap of 19.
    EXPECT_EQ(__VK_GetEditableLogicalDriveMinStripSize(cda(), kRAID5), 13);
    EXPECT_EQ(__VK_GetEditableLogicalDriveMaxStripSize(cda(), kRAID5, 0, 0x11, 8), 17);
    EXPECT_EQ(__VK_GetEditableLogicalDriveMaxStripSize(cda(), kRAID5, 0, 0x11, 4), 18);
    EXPECT_EQ(__VK_GetEditableLogicalDriveMaxStripSize(cda(), kRAID0, 0, 0x11, 8), 19);
    EXPECT_EQ(__VK_IsFullStripeSizeSafe(cda(), 8, kRAID5, 0, 128 * KiB), kTrue);
    EXPECT_EQ(__VK_IsFullStripeSizeSafe(cda(), 8, kRAID5, 0, 256 * KiB), kFalse);
    // 12 RAID 50 drives without groups are unsafe even at 8 KiB, while RAID 0 is safe at any
    // strip.
    EXPECT_EQ(__VK_IsFullStripeSizeSafe(cda(), 12, kRAID50, 0, 8 * KiB), kFalse);
    EXPECT_EQ(__VK_IsFullStripeSizeSafe(cda(), 8, kRAID0, 0, 0xFFFFFFFF), kTrue);

    VK_BYTE min = 0, max = 0, def = 0;
    // RAID 6 of 4 is held to 2^18 by the 0x0200 cap, and 4 × 2^18 is exactly 1 MiB, so the default
    // is 18 too.
    EXPECT_EQ(_VK_GetEditableLogicalDriveStripSizeRange(cda(), 0, kRAID6, 0, 0x11, 4, &min, &max, &def),
              kGetEditableLogicalDriveStripSizeRangeOK);
    EXPECT_EQ(min, 13);
    EXPECT_EQ(max, 18);
    EXPECT_EQ(def, 18);

    // A controller without a safe full-stripe size: the maximum stays, with its line.
    id().dwMaximumSafeFullStripeSizeMB = 0;
    // With a zero safe size the RAID 5 maximum is its cap, 2^20, and one log line is written; the
    // safety check then refuses even 8 KiB.
    EXPECT_EQ(__VK_GetEditableLogicalDriveMaxStripSize(cda(), kRAID5, 0, 0x11, 8), 20);
    EXPECT_EQ(log_.Count("Failed to determine max safe full stripe size"), 1u);
    EXPECT_EQ(__VK_IsFullStripeSizeSafe(cda(), 8, kRAID5, 0, 8 * KiB), kFalse);
}

// Array 2 holds 8 drives of type 0x11 and array 3 two NVMe drives; the logical drives cover a
// complete RAID 5, an NVMe RAID 1, a missing array flag, a missing RAID flag, the LU cache flag
// and an unstaged array 7.
TEST_F(StagedGeometry, StripSizeRangeOfAStagedLogicalDrive) {
    id().wMaximumRAID01StripeSize = 0x0400;
    id().wMaximumRAID45StripeSize = 0x0800;
    id().dwMaximumSafeFullStripeSizeMB = 1;
    StageArray(2, {1, 2, 3, 4, 5, 6, 7, 8}).common_drive_type = 0x11;
    StageArray(3, {9, 10}).common_drive_type = kPhysicalDriveTypeNVMe;
    StageLogicalDrive(0, 2, kRAID5, 0);
    StageLogicalDrive(1, 3, kRAID1, 0);
    StageLogicalDrive(2, 2, kRAID5, 0, kEditableLDRAIDSet);
    StageLogicalDrive(3, 2, kRAID5, 0, kEditableLDArraySet);
    StageLogicalDrive(4, 2, kRAID0, 0, kEditableLDArraySet | kEditableLDRAIDSet | kEditableLDLUCache);
    StageLogicalDrive(5, 7, kRAID0, 0); // its array is not staged

    struct Row {
        VK_WORD ld;
        VK_BYTE result, min, max, def;
    };
    // The NVMe RAID 1 keeps the RAID 0 and 1 cap of 19, as no NVMe cap is reported, yet defaults
    // to 17. Failures leave the 0xEE outputs untouched.
    const Row rows[] = {
        {0, kGetEditableLogicalDriveStripSizeRangeOK, 13, 17, 17},
        {1, kGetEditableLogicalDriveStripSizeRangeOK, 13, 19, 17}, // NVMe default
        {2, kGetEditableLogicalDriveStripSizeRangeNoArraySet, 0xEE, 0xEE, 0xEE},
        {3, kGetEditableLogicalDriveStripSizeRangeNoRAIDLevelSet, 0xEE, 0xEE, 0xEE},
        {4, kGetEditableLogicalDriveStripSizeInvalidLUCache, 0xEE, 0xEE, 0xEE},
        {5, kGetEditableLogicalDriveStripSizeRangeNoArraySet, 0xEE, 0xEE, 0xEE},
        {6, kGetEditableLogicalDriveStripSizeRangeNoArraySet, 0xEE, 0xEE, 0xEE},
        {64, kGetEditableLogicalDriveStripSizeRangeNoArraySet, 0xEE, 0xEE, 0xEE},
    };
    for (const Row& r : rows) {
        VK_BYTE min = 0xEE, max = 0xEE, def = 0xEE;
        EXPECT_EQ(VK_GetEditableLogicalDriveStripSizeRange(cda(), r.ld, &min, &max, &def), r.result) << r.ld;
        EXPECT_EQ(min, r.min) << r.ld;
        EXPECT_EQ(max, r.max) << r.ld;
        EXPECT_EQ(def, r.def) << r.ld;
    }
    // Null output pointers are accepted on success, and once detached the missing configuration is
    // reported.
    EXPECT_EQ(VK_GetEditableLogicalDriveStripSizeRange(cda(), 0, nullptr, nullptr, nullptr),
              kGetEditableLogicalDriveStripSizeRangeOK);
    Unstaged();
    EXPECT_EQ(VK_GetEditableLogicalDriveStripSizeRange(cda(), 0, nullptr, nullptr, nullptr),
              kGetEditableLogicalDriveStripSizeRangeNoEditableConfigCreated);
}

// Drives 1 and 2 are type 9 and drive 3 type 2; an array counts as NVMe only when all its data
// drives are type 9, so an empty array passes, while drive 400, without a record, fails it. A null
// array is not NVMe.
TEST_F(StagedGeometry, NVMeArrayNeedsEveryDataDriveNVMe) {
    Drive(1, 1000, 512, 512, 9);
    Drive(2, 1000, 512, 512, 9);
    Drive(3, 1000, 512, 512, 2);
    EXPECT_EQ(__VK_IsNVMEArray(cda(), &StageArray(0, {1, 2})), kTrue);
    EXPECT_EQ(__VK_IsNVMEArray(cda(), &StageArray(1, {1, 3, 2})), kFalse);
    EXPECT_EQ(__VK_IsNVMEArray(cda(), &StageArray(2, {})), kTrue);
    EXPECT_EQ(__VK_IsNVMEArray(cda(), &StageArray(3, {1, 400})), kFalse);
    EXPECT_EQ(__VK_IsNVMEArray(cda(), nullptr), kFalse);
    // A count past the 128 entries reads only those.
    EDITABLE_ARRAY& full = StageArray(4, std::vector<VK_WORD>(128, 1));
    // The true answer shows the entries past the 128 held are not consulted.
    full.data_drive_count = 0xFFFF;
    EXPECT_EQ(__VK_IsNVMEArray(cda(), &full), kTrue);
}

} // namespace

} // namespace telmar_raid_geometry_test
