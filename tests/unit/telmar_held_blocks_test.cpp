// Whether a layout a commit wants meets one a refused step left held: block ranges on a shared member
// drive (a range of unknown length reaching the drive's end), a member that is a held drive's spare,
// a spare that is a held drive's member. Spares shared between arrays meet nothing.
#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
#include <optional>

#include "telm_config_commit.h"
#include "telm_config_geometry.h"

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

} // namespace
