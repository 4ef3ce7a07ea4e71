// Whether a layout a commit wants meets one a refused step left held: block ranges on a shared member
// drive (a range of unknown length reaching the drive's end), a member that is a held drive's spare,
// a spare that is a held drive's member. Spares shared between arrays meet nothing.
#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>

#include "telm_config_commit.h"
#include "telm_config_geometry.h"

namespace telmar_held_blocks_test {

namespace {

using telmar::commit::DriveSet;
using telmar::commit::Holdings;
using telmar::commit::Layout;
using telmar::commit::Overlapping;

DriveSet Drives(std::initializer_list<int> pds) {
    DriveSet set;
    for (const int pd : pds) {
        set.set(static_cast<size_t>(pd));
    }
    return set;
}

Layout At(std::initializer_list<int> members, VK_QWORD offset, VK_QWORD blocks,
          std::initializer_list<int> spares = {}) {
    return {Drives(members), offset, blocks, Drives(spares)};
}

TEST(HeldBlocks, AWantedLayoutMeetsAHeldOneOnlyWhereTheyShareBlocksOrDrives) {
    constexpr VK_QWORD kEnd = std::numeric_limits<VK_QWORD>::max();
    struct Row {
        const char* name;
        Layout held;   // logical drive 3's, held
        Layout wanted; // logical drive 7's
        bool meets;
    };
    const Row rows[] = {
        {"ranges that touch", At({0, 1}, 100, 50), At({0, 1}, 150, 50), false},
        {"one block in common", At({0, 1}, 100, 50), At({1, 2}, 149, 50), true},
        {"one block in common below", At({0, 1}, 100, 50), At({1, 2}, 51, 50), true},
        {"the same range on other drives", At({0, 1}, 100, 50), At({2, 3}, 100, 50), false},
        {"a wanted drive of size 0 reaches the drive's end", At({0, 1}, 100, 50), At({0}, 50, 0), true},
        {"a wanted drive of size 0 after the held one", At({0, 1}, 100, 50), At({0}, 150, 0), false},
        {"a held drive of size 0 reaches the drive's end", At({0, 1}, 100, 0), At({0}, 5000, 10), true},
        {"a held drive of size 0 after the wanted one", At({0, 1}, 100, 0), At({0}, 0, 100), false},
        {"an end past 64 bits saturates", At({0}, kEnd - 10, 100), At({0}, kEnd - 5, 1), true},
        {"a held drive's spare taken as a data drive", At({0, 1}, 0, 50, {5}), At({5, 6}, 0, 50), true},
        {"a held drive's data drive taken as a spare", At({0, 1}, 0, 50), At({5, 6}, 0, 50, {1}), true},
        {"a spare beside a spare", At({0, 1}, 0, 50, {5}), At({2, 3}, 0, 50, {5}), false},
        {"nothing wanted", At({0, 1}, 0, 50, {5}), Layout{}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Holdings held;
        held.layouts[3] = row.held;
        const std::optional<VK_WORD> met = Overlapping(held, 7, row.wanted);
        EXPECT_EQ(met, row.meets ? std::optional<VK_WORD>(3) : std::nullopt);
        // A drive never meets its own held layout: it is the one moving.
        EXPECT_EQ(Overlapping(held, 3, row.wanted), std::nullopt);
    }
}

// Where a layout of `blocks` blocks on drives 0 and 1 goes from an offset, among the extents other
// logical drives keep: the offset itself when free (aligned or not), else past every extent it meets on
// a shared drive, aligned; and how far an end carries over kept extents that begin within the slack.
TEST(HeldBlocks, APlacementSkipsEveryExtentKeptOnASharedDrive) {
    constexpr VK_QWORD kEnd = std::numeric_limits<VK_QWORD>::max();
    telmar::placement::Layouts kept;
    kept[1] = At({0, 1, 2}, 100, 50); // [100, 150)
    kept[2] = At({1, 8}, 160, 40);    // [160, 200)
    kept[4] = At({5, 6}, 0, 1000);    // on other drives
    struct Row {
        const char* name;
        VK_QWORD from, blocks, alignment;
        VK_QWORD first_free;
    };
    const Row rows[] = {
        {"free below the first extent, unaligned", 3, 97, 8, 3},
        {"into the first extent, aligned behind it", 95, 8, 8, 152},
        {"into the first extent, no room behind it", 3, 98, 8, 200},
        {"between the two, with room", 150, 10, 1, 150},
        {"between the two, without room", 150, 11, 1, 200},
        {"past both, aligned", 120, 30, 8, 200},
        {"past the end of both", 300, 5, 8, 300},
        {"a free place above what a drive of unknown size would reach", 0, kEnd, 1, 200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(
            telmar::placement::FirstFreeOffset(kept, Drives({0, 1}), row.from, row.blocks, row.alignment),
            row.first_free);
    }
    EXPECT_EQ(telmar::placement::FirstFreeOffset(kept, Drives({3}), 120, 30, 8), 120u) << "no drive shared";
    EXPECT_EQ(telmar::placement::NextKeptStart(kept, Drives({0}), 0), 100u);
    EXPECT_EQ(telmar::placement::NextKeptStart(kept, Drives({0}), 120), 120u) << "inside a kept extent";
    EXPECT_EQ(telmar::placement::NextKeptStart(kept, Drives({0}), 150), kEnd);
    EXPECT_EQ(telmar::placement::FarthestKeptEnd(kept, Drives({0, 1})), 200u);
    EXPECT_EQ(telmar::placement::FarthestKeptEnd(kept, Drives({3})), 0u);
    // From 95 with a slack of 5 the end carries over both extents (the second begins 10 past the first:
    // not within 5 of it, so only the first); up to a limit at most.
    EXPECT_EQ(telmar::placement::PastKept(kept, Drives({0, 1}), 95, 5, kEnd), 150u);
    EXPECT_EQ(telmar::placement::PastKept(kept, Drives({0, 1}), 95, 10, kEnd), 200u);
    EXPECT_EQ(telmar::placement::PastKept(kept, Drives({0, 1}), 95, 10, 170), 170u);
    EXPECT_EQ(telmar::placement::PastKept(kept, Drives({0, 1}), 90, 5, kEnd), 90u);
}

// The one question of what a live drive keeps, as staging and the commit both ask it: live logical
// drive 2 lies on drives 0 and 1 from block 100, 50 blocks per drive; the staged configuration holds it
// as each row leaves it.
TEST(HeldBlocks, ALiveDriveGivesItsPlaceUpOnlyWhenDeletedOrLaidOutAnew) {
    struct Row {
        const char* name;
        VK_QWORD flags;
        VK_QWORD offset, blocks;
        VK_WORD array; // staged array 0 holds drives 0 and 1, array 1 drives 0, 1 and 2
        bool deleted, staged;
        bool gives_up;
    };
    const Row rows[] = {
        {"kept as it is", 0, 100, 50, 0, false, true, false},
        {"deleted", 0, 100, 50, 0, true, true, true},
        {"a transformation staged", kEditableLDGeometryChange, 100, 50, 0, false, true, true},
        {"another offset, not marked yet", 0, 200, 50, 0, false, true, true},
        {"other blocks per drive, not marked yet", 0, 100, 60, 0, false, true, true},
        {"other data drives, not marked yet", 0, 100, 50, 1, false, true, true},
        {"a new drive in its slot", kEditableLDNewDrive, 300, 10, 1, false, true, false},
        {"not staged", 0, 100, 50, 0, false, false, false},
    };
    const Layout live = At({0, 1}, 100, 50);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto config = std::make_unique<EDITABLE_CONFIGURATION>();
        EDITABLE_ARRAY arrays[2] = {};
        arrays[0].data_drive_count = 2;
        arrays[0].data_drives[0] = 0;
        arrays[0].data_drives[1] = 1;
        arrays[1].editable_array_number = 1;
        arrays[1].data_drive_count = 3;
        arrays[1].data_drives[0] = 0;
        arrays[1].data_drives[1] = 1;
        arrays[1].data_drives[2] = 2;
        config->editable_array_list[0] = &arrays[0];
        config->editable_array_list[1] = &arrays[1];
        EDITABLE_LOGICAL_DRIVE ld = {};
        ld.ld_number = 2;
        ld.flags = row.flags;
        ld.editable_array_number = row.array;
        ld.physical_drive_offset_block = row.offset;
        ld.physical_drive_blocks_per_drive = row.blocks;
        config->editable_ld_list[2] = row.staged ? &ld : nullptr;
        if (row.deleted) {
            config->deleted_logical_drives[0] = 2;
            config->deleted_ld_count = 1;
        }
        EXPECT_EQ(telmar::placement::GivesPlaceUp(*config, 2, live), row.gives_up);
        telmar::placement::Layouts lives;
        lives[2] = live;
        lives[5] = At({1, 4}, 0, 20);
        const telmar::placement::LogicalDriveNumbers given_up =
            telmar::placement::PlacesGivenUp(*config, lives);
        EXPECT_EQ(given_up.test(2), row.gives_up);
        EXPECT_FALSE(given_up.test(5)) << "a live drive the staging does not hold gives nothing up";
        // The commit's keeper asks the same: a layout over logical drive 2's blocks meets it only while
        // it keeps them; logical drive 5, kept, is met on drive 1 alone.
        const Layout over = At({0}, 120, 10);
        EXPECT_EQ(telmar::commit::Keeper(lives, given_up, {}, 7, over),
                  row.gives_up ? std::nullopt : std::optional<VK_WORD>(2));
        EXPECT_EQ(telmar::commit::Keeper(lives, given_up, {}, 7, At({1}, 10, 5)), std::optional<VK_WORD>(5));
        // What a refused step holds is kept whatever the staging gave up.
        Holdings held;
        held.layouts[2] = live;
        EXPECT_EQ(telmar::commit::Keeper(lives, given_up, held, 7, over), std::optional<VK_WORD>(2));
    }
}

// The one builder of the live extents a placement keeps clear of: every live drive on one of the
// placement's drives but those left out, at its live place.
TEST(HeldBlocks, TheKeptExtentsAreTheLiveDrivesOnThePlacementsDrivesButThoseLeftOut) {
    telmar::placement::Layouts live;
    live[0] = At({0, 1}, 0, 100);
    live[1] = At({1, 2}, 100, 100);
    live[3] = At({5, 6}, 0, 100);
    telmar::placement::LogicalDriveNumbers left_out;
    left_out.set(1);
    const telmar::placement::KeptExtents kept =
        telmar::placement::LiveExtentsKept(live, Drives({1, 2}), left_out);
    for (size_t slot = 0; slot < kept.size(); ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(kept[slot].has_value(), slot == 0);
    }
    EXPECT_EQ(kept[0]->offset, 0u);
    EXPECT_EQ(kept[0]->blocks, 100u);
    EXPECT_EQ(kept[0]->members, Drives({0, 1}));
}

} // namespace

} // namespace telmar_held_blocks_test
