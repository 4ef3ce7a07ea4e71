// Whether a layout a commit wants meets one a refused step left held: block ranges on a shared member
// drive (a range of unknown length reaching the drive's end), a member that is a held drive's spare,
// a spare that is a held drive's member. Spares shared between arrays meet nothing.
#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
#include <optional>

#include "telm_config_commit.h"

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

} // namespace
