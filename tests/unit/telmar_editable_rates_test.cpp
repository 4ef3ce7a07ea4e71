// The raw firmware values of the staged priorities, which the controller-parameters commit writes,
// and the percentages read back from them.
#include <gtest/gtest.h>

#include <optional>

#include "ptelm_properties.h"
#include "telm_config_controller_settings.h"

namespace telmar_editable_rates_test {

namespace {

namespace editable = telmar::editable;

// Each row gives, for one staged priority, the raw firmware value with and without rapid rebuild,
// the percentage read back, and the raw value the commit writes; the rapid and plain columns are
// checked separately.
TEST(EditableRates, RawPrioritiesByTable) {
    struct Row {
        VK_BYTE priority;
        std::optional<VK_BYTE> rapid, plain;
        VK_BYTE rapid_percent, plain_percent;
        VK_BYTE rapid_commit, plain_commit;
    };
    // The expected percentages equal raw × 100 / 118 rounded down: 72 gives 61 and 76 gives 64.
    // Priority 4 and 0xFF have no raw value, yet the commit still writes 118 (rapid) or 64
    // (plain); unset reads back as 255.
    const Row rows[] = {
        {0, 64, 0, 54, 0, 64, 0},
        {1, 72, 64, 61, 54, 72, 64},
        {2, 76, 76, 64, 64, 76, 76},
        {3, 118, 118, 100, 100, 118, 118},
        {4, std::nullopt, std::nullopt, 100, 100, 118, 64},
        {0xFF, std::nullopt, std::nullopt, 255, 255, 118, 64}, // unset: the controller's own default
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.priority));
        EXPECT_EQ(editable::RawRebuildPriority(r.priority, true), r.rapid);
        EXPECT_EQ(editable::RawRebuildPriority(r.priority, false), r.plain);
        EXPECT_EQ(editable::RawRebuildPriorityAtCommit(r.priority, true), r.rapid_commit);
        EXPECT_EQ(editable::RawRebuildPriorityAtCommit(r.priority, false), r.plain_commit);
        EXPECT_EQ(editable::RebuildPercentFromPriority(r.priority, true), r.rapid_percent);
        EXPECT_EQ(editable::RebuildPercentFromPriority(r.priority, false), r.plain_percent);
    }
    // Expand priority maps 0 to 0, 1 to 64 and 2 to 118; 3 and unset both fall back to 64.
    const VK_BYTE expand[][2] = {{0, 0}, {1, 64}, {2, 118}, {3, 64}, {0xFF, 64}};
    for (const auto& e : expand) {
        EXPECT_EQ(editable::RawExpandPriority(e[0]), e[1]) << int(e[0]);
    }
}

TEST(EditableRates, PercentToPriorityEdges) {
    // Without rapid rebuild only 0 is low and only 100 high.
    const VK_BYTE plain[][2] = {{0, 0}, {1, 1}, {99, 1}, {100, 3}};
    for (const auto& p : plain) {
        EXPECT_EQ(editable::RebuildPriorityFromPercent(p[0], false), p[1]) << int(p[0]);
    }
    // With rapid rebuild the edges are 55/56 (low to 1), 64/65 (1 to 2) and 99/100 (2 to high).
    const VK_BYTE rapid[][2] = {{55, 0}, {56, 1}, {64, 1}, {65, 2}, {99, 2}, {100, 3}};
    for (const auto& p : rapid) {
        EXPECT_EQ(editable::RebuildPriorityFromPercent(p[0], true), p[1]) << int(p[0]);
    }
    // The delay falls as the percentage rises: 2 gives 296, 50 gives 151 and 100 gives 1.
    // Percentages above 100 give 0xFFFF, and 0 gives 0.
    const VK_WORD ssa[][2] = {{0, 0}, {2, 296}, {50, 151}, {99, 2}, {100, 1}, {101, 0xFFFF}, {255, 0xFFFF}};
    for (const auto& p : ssa) {
        // The table is VK_WORD so one array holds both columns; the percentage is narrowed back to
        // VK_BYTE for the call.
        EXPECT_EQ(editable::SSADelayFromPercent(static_cast<VK_BYTE>(p[0])), p[1]) << p[0];
    }
}

} // namespace

} // namespace telmar_editable_rates_test
