// Controller settings on hand-built records: the write-back pairs' ownership and refusals, the
// clear-configuration cache rebalance, and the decoders behind the operating-parameter, cache,
// surface-scan and MNP getters.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pavl_bytes.h"
#include "pavl_platform_private.h"
#include "ptelm_cda.h"
#include "ptelm_properties.h"
#include "telm_cda_writeback.h"
#include "telm_private.h"
#include "telm_prop_settings.h"
#include "telmar_log_capture.h"

namespace telmar_settings_test {

namespace {

namespace set = telmar::settings;
using pavlin::ByteView;

// A zeroed data area with no lock and no controller: every send fails, nothing else does.
class WriteBack : public ::testing::Test {
protected:
    // Sizes the block with VK_GetCDASize() and zeroes every byte of it. It then sets all 32 buffer
    // validity bits and the read-cache-percent bit, so a write that cleared any of them would show
    // in the flag checks.
    WriteBack() : memory_(std::make_unique<VK_BYTE[]>(VK_GetCDASize())) {
        std::memset(memory_.get(), 0, VK_GetCDASize());
        c()->flags[kCDAFlagsBuffers] = 0xFFFFFFFF;
        c()->flags[kCDAFlagsReadCachePercent] = kCDAValidReadCachePercent;
        // Records the allocation counter here, so Outstanding() counts only VK_malloc memory taken
        // after setup and still held. For example, one live LOGICAL_DRIVE_CONFIG reads as
        // sizeof(LOGICAL_DRIVE_CONFIG).
        baseline_ = _VK_curr_alloc;
    }
    // c() and cda() point at the same bytes: c() reads the flags as _CDA, and cda() passes the
    // block to the API as PCDA.
    _CDA* c() { return reinterpret_cast<_CDA*>(memory_.get()); }
    PCDA cda() { return memory_.get(); }
    VK_UINT64 Outstanding() const { return _VK_curr_alloc - baseline_; }

    std::unique_ptr<VK_BYTE[]> memory_;
    VK_UINT64 baseline_ = 0;
};

// Each of the eleven entry points must return false for a null buffer before touching the data
// area, so neither flag checked below may change.
TEST_F(WriteBack, NullBuffersAreRefusedAndEveryValidityBitStays) {
    EXPECT_FALSE(VK_UpdateControllerParameters(cda(), nullptr));
    EXPECT_FALSE(VK_UpdateCacheConfigStatus(cda(), nullptr));
    EXPECT_FALSE(VK_UpdateControllerSurvivalPowerMode(cda(), nullptr));
    EXPECT_FALSE(VK_UpdateSurfaceStatus(cda(), nullptr));
    EXPECT_FALSE(VK_UpdateMNPDelay(cda(), nullptr));
    EXPECT_FALSE(VK_SetOOBMessageInterface(cda(), nullptr));
    EXPECT_FALSE(VK_SetI2Configuration(cda(), nullptr));
    EXPECT_FALSE(VK_SetConfiguration(cda(), 0, nullptr));
    EXPECT_FALSE(VK_LabelLogicalDrive(cda(), 0, nullptr));
    EXPECT_FALSE(VK_CreateLUCache(cda(), 0, nullptr));
    EXPECT_FALSE(VK_SetConnectorDiscoveryConfigurationBuffer(cda(), nullptr));
    EXPECT_EQ(c()->flags[kCDAFlagsBuffers], 0xFFFFFFFFu);
    EXPECT_EQ(c()->flags[kCDAFlagsReadCachePercent], kCDAValidReadCachePercent);
}

// A structure length the controller reported is never sent past the buffer: the write refuses,
// and still frees what it was given.
TEST_F(WriteBack, SelfReportedLengthsOutsideTheBufferAreRefusedAndFreed) {
    // Held across the whole loop so the refusal messages logged below are there for the Count
    // check at the end.
    TelmarLogCapture log;
    // 0 is too short and 0xFFFFFFFF would overflow an offset. 345, with 513 and 653 used for the
    // other two structures below, are the lengths the test treats as past each buffer. For
    // comparison, 344 is the length the clock test uses as valid.
    for (const VK_DWORD total : {VK_DWORD{0}, VK_DWORD{345}, VK_DWORD{0xFFFFFFFF}}) {
        auto* parameters = static_cast<CONTROLLER_PARAMETERS*>(VK_malloc(sizeof(CONTROLLER_PARAMETERS)));
        ASSERT_NE(parameters, nullptr);
        std::memset(parameters, 0, sizeof(*parameters));
        parameters->dwTotalStructureLength = total;
        // No VK_free follows, because a refused write still takes ownership and frees the buffer.
        // The Outstanding() check at the end of the loop proves all three were freed.
        EXPECT_FALSE(VK_UpdateControllerParameters(cda(), parameters)) << total;

        auto* cache = static_cast<CACHE_CONFIG_STATUS*>(VK_malloc(sizeof(CACHE_CONFIG_STATUS)));
        ASSERT_NE(cache, nullptr);
        std::memset(cache, 0, sizeof(*cache));
        cache->dwTotalStructureLength = total == 345 ? 513 : total;
        EXPECT_FALSE(VK_UpdateCacheConfigStatus(cda(), cache)) << total;

        auto* config = static_cast<LOGICAL_DRIVE_CONFIG*>(VK_malloc(sizeof(LOGICAL_DRIVE_CONFIG)));
        ASSERT_NE(config, nullptr);
        std::memset(config, 0, sizeof(*config));
        config->dwTotalStructureLength = total == 345 ? 653 : total;
        // Logical drive 3 is an accepted index, so this refusal comes from the length alone, not
        // from the range check tested next.
        EXPECT_FALSE(VK_ChangeConfiguration(cda(), 3, config)) << total;
        EXPECT_EQ(Outstanding(), 0u) << total;
    }
    EXPECT_EQ(c()->flags[kCDAFlagsBuffers], 0xFFFFFFFFu);
    // Expects at least nine messages, three structures times three lengths. It uses "at least" so
    // extra matching lines do not fail it.
    EXPECT_GE(TelmarLogCapture::Count("Refused to write"), 9u);
}

// The opposite ownership rule: a logical-drive index out of range is refused before the buffer is
// taken, so the caller must still free it.
TEST_F(WriteBack, LogicalDriveOutOfRangeKeepsTheBufferForTheCaller) {
    TelmarLogCapture log;
    for (const auto& write : {VK_SetConfiguration, VK_ChangeConfiguration, VK_JoinSplitMirror}) {
        auto* config = static_cast<LOGICAL_DRIVE_CONFIG*>(VK_malloc(sizeof(LOGICAL_DRIVE_CONFIG)));
        ASSERT_NE(config, nullptr);
        EXPECT_FALSE(write(cda(), 70, config));
        // Exactly one structure is still held, which shows the callee left it alone.
        EXPECT_EQ(Outstanding(), sizeof(LOGICAL_DRIVE_CONFIG));
        VK_free(config);
    }
    // The for-update getter allocates the label buffer, and that allocation is what Outstanding()
    // sees next.
    LABEL_LOGICAL_DRIVE* label = VK_GetLabelLogicalDriveBufferForUpdate(cda());
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(VK_LabelLogicalDrive(cda(), 64, label));
    EXPECT_EQ(Outstanding(), sizeof(LABEL_LOGICAL_DRIVE));
    // The same label buffer is reused only as a pointer of the right type. Index 64 is refused
    // before its contents matter, and ownership again stays here.
    EXPECT_FALSE(VK_CreateLUCache(cda(), 64, reinterpret_cast<PLU_CACHE_CREATE>(label)));
    EXPECT_EQ(Outstanding(), sizeof(LABEL_LOGICAL_DRIVE));
    VK_free(label);
    // Both getters refuse index 64 and return null, so each logs one more range error.
    EXPECT_EQ(VK_GetLogicalDriveConfigurationBufferForUpdate(cda(), 64), nullptr);
    EXPECT_EQ(VK_RequestLUCacheConfigurationForUpdate(cda(), 64), nullptr);
    // 7 = three configuration writes + label + LU cache create + two getters, one range message
    // each.
    EXPECT_EQ(TelmarLogCapture::Count("error: Request for ld out of range"), 7u);
}

// With an in-range index and no controller, the send itself fails. These buffers are then freed by
// the callee, unlike the range refusals above, and no validity bit is cleared.
TEST_F(WriteBack, FailedWritesFreeTheirBuffersAndKeepTheBits) {
    EXPECT_FALSE(
        VK_UpdateControllerSurvivalPowerMode(cda(), VK_GetControllerSurvivalPowerModeBufferForUpdate(cda())));
    EXPECT_FALSE(VK_UpdateSurfaceStatus(cda(), VK_GetSurfaceStatusBufferForUpdate(cda())));
    EXPECT_FALSE(VK_UpdateMNPDelay(cda(), VK_GetMNPDelayBufferForUpdate(cda())));
    // Drive 2 passes the range check that drive 64 failed, so this buffer is consumed and freed.
    EXPECT_FALSE(VK_LabelLogicalDrive(cda(), 2, VK_GetLabelLogicalDriveBufferForUpdate(cda())));
    auto* info = static_cast<PI2C_INFO>(VK_malloc(sizeof(I2C_INFO)));
    EXPECT_FALSE(VK_SetI2Configuration(cda(), info));
    auto* lu = static_cast<PLU_CACHE_CREATE>(VK_malloc(sizeof(LU_CACHE_CREATE)));
    EXPECT_FALSE(VK_ModifyLUCache(cda(), 1, lu));
    EXPECT_EQ(Outstanding(), 0u);
    EXPECT_EQ(c()->flags[kCDAFlagsBuffers], 0xFFFFFFFFu);
}

// The label number is the index plus one, computed past 16 bits: 0xFFFF gives 65536. "Logical
// Drive 65536" is 19 characters plus the terminator, so any buffer under 20 bytes is refused, even
// when the label would fit.
TEST(DefaultLabel, NumbersFromOneAndNeedsTwentyBytes) {
    char label[20];
    EXPECT_TRUE(_VK_GetLogicalDriveDefaultLabel(0, label, sizeof(label)));
    EXPECT_STREQ(label, "Logical Drive 1");
    EXPECT_TRUE(_VK_GetLogicalDriveDefaultLabel(0xFFFF, label, sizeof(label)));
    EXPECT_STREQ(label, "Logical Drive 65536");
    EXPECT_FALSE(_VK_GetLogicalDriveDefaultLabel(0, label, 19));
    EXPECT_FALSE(_VK_GetLogicalDriveDefaultLabel(0, nullptr, 64));
}

// Sets only the four size fields. Everything else, including the cache flags, stays zero.
CACHE_CONFIG_STATUS Cache(VK_WORD total, VK_WORD read, VK_WORD write, VK_BYTE shift) {
    CACHE_CONFIG_STATUS s{};
    s.wTotalMemorySize = total;
    s.read_cache_size = read;
    s.write_cache_size = write;
    s.bMemorySizeShiftFactor = shift;
    return s;
}

// The read share is 100 minus the maximum write percent, raised to a multiple of five, and the
// write cache gets the remainder. For max 33: read 67 becomes 70, read = 1024 × 70 / 100 = 716,
// write = 1024 − 716 = 308. For max 25: read 75 stays 75, giving 768 and 256.
TEST(ClearConfigurationCache, RebalancesTowardsTheMaximumWriteShareIn64Bits) {
    struct Case {
        VK_WORD total, read, write;
        VK_BYTE shift, max_write;
        bool changed;
        VK_WORD new_read, new_write;
    };
    const Case cases[] = {
        {1024, 512, 512, 0, 25, true, 768, 256},
        {1024, 512, 512, 0, 33, true, 716, 308},  // read 67 rounds up to 70
        {1024, 512, 512, 0, 50, false, 512, 512}, // already within the maximum
        {1024, 1024, 0, 0, 25, false, 1024, 0},   // no write cache
        // Shifted sizes that wrap 32 bits: 0xFFFF << 20 x 100.
        {0xFFFF, 0x7FFF, 0x8000, 20, 25, true, 49151, 16384},
        {1024, 512, 512, 32, 25, false, 512, 512}, // a shift of 32 or more leaves the sizes
        {1024, 512, 512, 40, 25, false, 512, 512},
    };
    // The return value says whether the sizes were changed. Unchanged cases must leave both sizes
    // exactly as given.
    for (const Case& k : cases) {
        CACHE_CONFIG_STATUS s = Cache(k.total, k.read, k.write, k.shift);
        EXPECT_EQ(telmar::RebalanceCacheSizes(s, k.max_write), k.changed) << k.total << "/" << int(k.shift);
        EXPECT_EQ(s.read_cache_size, k.new_read) << k.total << "/" << int(k.shift);
        EXPECT_EQ(s.write_cache_size, k.new_write) << k.total << "/" << int(k.shift);
    }
}

// The percent is (total − non-battery-backed) × 100 / total, truncated: (1000 − 280) × 100 / 1000
// = 72, and 65534 × 100 / 65535 = 99. No board or a zero total gives 255.
TEST(ClearConfigurationCache, MaximumWritePercent) {
    struct Case {
        VK_BYTE board;
        VK_WORD total, nbb;
        bool staged_nbwc_off;
        VK_BYTE expected;
    };
    const Case cases[] = {
        {1, 1000, 280, false, 72}, {1, 1000, 0, false, 100}, {0, 1000, 0, false, 255},  {1, 0, 0, false, 255},
        {1, 100, 200, false, 255}, {1, 100, 200, true, 100}, {1, 0xFFFF, 1, false, 99},
    };
    // Captures logs so the size-mismatch and assertion messages can be counted after the loop.
    TelmarLogCapture log;
    for (const Case& k : cases) {
        CACHE_CONFIG_STATUS s{};
        s.bBoardPresent = k.board;
        s.wTotalMemorySize = k.total;
        s.wNonBatteryBackedMemorySize = k.nbb;
        EXPECT_EQ(
            telmar::MaxWriteCachePercent(s, k.staged_nbwc_off, "_VK_GetControllerMaxWriteCachePercent", 7),
            k.expected)
            << k.total << "/" << k.nbb;
    }
    // Two cases have a total of 100 with 200 non-battery-backed, and both log the mismatch. With
    // the staged setting off, the result is still 100 instead of 255.
    EXPECT_EQ(
        TelmarLogCapture::Count("Total cache size (100) is smaller than non-battery backed cache size (200)"),
        2u);
    // The last two arguments label the assertion message, as the expected prefix shows. It appears
    // twice across the seven cases.
    EXPECT_EQ(TelmarLogCapture::Count("_VK_GetControllerMaxWriteCachePercent:7: Assertion"), 2u);
}

// Only at a raw value of 64 does the flag change the priority here. Rate percents scale the raw
// value by 118 and cap at 100: 59 × 100 / 118 = 50, 117 gives 99, and 255 gives 100.
TEST(OperatingParameters, PriorityAndRateCodes) {
    EXPECT_EQ(set::RebuildPriority(64, true), kControllerRebuildPriorityLow);
    EXPECT_EQ(set::RebuildPriority(64, false), kControllerRebuildPriorityMedium);
    EXPECT_EQ(set::RebuildPriority(65, true), kControllerRebuildPriorityMedium);
    EXPECT_EQ(set::RebuildPriority(76, true), kControllerRebuildPriorityMediumHigh);
    EXPECT_EQ(set::RebuildPriority(118, true), kControllerRebuildPriorityHigh);
    EXPECT_EQ(set::RebuildPriority(118, false), kControllerRebuildPriorityHigh);
    EXPECT_EQ(set::RebuildPriority(0, false), kControllerRebuildPriorityLow);
    EXPECT_EQ(set::RebuildRatePercent(59), 50);
    EXPECT_EQ(set::RebuildRatePercent(255), 100);
    EXPECT_EQ(set::TransformationRatePercent(118), 100);
    EXPECT_EQ(set::TransformationRatePercent(117), 99);
    EXPECT_EQ(set::TransformationRatePercent(255), 100);
    EXPECT_EQ(set::ExpandPriority(0), kControllerExpandPriorityLow);
    EXPECT_EQ(set::ExpandPriority(117), kControllerExpandPriorityMedium);
    EXPECT_EQ(set::ExpandPriority(118), kControllerExpandPriorityHigh);
}

// Codes outside each table's range decode to 0: a PCIe size of 7 or 0, and a pending-read code of
// 6.
TEST(OperatingParameters, FieldCodes) {
    EXPECT_EQ(set::QueueDepth(64), kControllerQueueDepthAutomatic);
    EXPECT_EQ(set::QueueDepth(32), kControllerQueueDepth32);
    EXPECT_EQ(set::QueueDepth(2), kControllerQueueDepth2);
    EXPECT_EQ(set::FLS(5), kControllerFLSAggressive10);
    EXPECT_EQ(set::FLS(6), kControllerFLSDefault);
    EXPECT_EQ(set::WCBT(0), 65u);
    EXPECT_EQ(set::SanitizeLock(0x21), 0x21);
    EXPECT_EQ(set::SanitizeLock(0x05), 0x03);
    EXPECT_EQ(set::SanitizeLock(0xF0), 0x30);
    EXPECT_EQ(set::PCIeOrdering(1, 0), 0x23);
    EXPECT_EQ(set::PCIeOrdering(7, 1), 0x31);
    EXPECT_EQ(set::PendingReadRequestSize(0, 3), 512u);
    EXPECT_EQ(set::PendingReadRequestSize(5, 3), 2048u);
    EXPECT_EQ(set::PendingReadRequestSize(6, 3), 0u);
    EXPECT_EQ(set::PCIeSize(6), 4096u);
    EXPECT_EQ(set::PCIeSize(7), 0u);
    EXPECT_EQ(set::PCIeSize(0), 0u);
    EXPECT_EQ(set::UEFIHealthReporting(1), kControllerUEFIDriveHealthReportDisabled);
    EXPECT_EQ(set::UEFIHealthReporting(2), kControllerUEFIDriveHealthReportInvalid);
    // 0x19: configured 1, unconfigured 2, HBA 1.
    EXPECT_EQ(set::DriveWriteCachePolicyBits(0x19, 0), kControllerDriveWriteCacheEnabled);
    // 0x19 is 01 10 01 in two-bit fields from the lowest bits up. Index 1 reads the middle field,
    // 2, which is disabled. Indexes 0 and 2 read 1, which is enabled.
    EXPECT_EQ(set::DriveWriteCachePolicyBits(0x19, 1), kControllerDriveWriteCacheDisabled);
    EXPECT_EQ(set::DriveWriteCachePolicyBits(0x19, 2), kControllerDriveWriteCacheEnabled);
}

// Century 20 and year 23 make 2023, stored as tm_year 123. Month 1 becomes tm_mon 0.
TEST(OperatingParameters, ClockNeedsTheFieldsAndFitsCalendarTime) {
    CONTROLLER_PARAMETERS p{};
    p.dwTotalStructureLength = 344;
    p.dwRTCCentury = 20;
    p.dwRTCYear = 23;
    p.dwRTCMonth = 1;
    p.dwRTCDay = 17;
    p.dwRTCHour = 10;
    p.dwRTCMinute = 30;
    auto t = set::ControllerClock(ByteView(&p, sizeof(p)));
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->tm_year, 123);
    EXPECT_EQ(t->tm_mon, 0);
    EXPECT_EQ(t->tm_mday, 17);
    EXPECT_EQ(t->tm_hour, 10);
    EXPECT_EQ(t->tm_min, 30);
    // The reported length is checked as well as the view size: 255 is refused even though the
    // whole structure is readable.
    p.dwTotalStructureLength = 255;
    EXPECT_FALSE(set::ControllerClock(ByteView(&p, sizeof(p))).has_value());
    p.dwTotalStructureLength = 344;
    p.dwRTCCentury = 0xFFFFFFFF; // the year would wrap an int
    EXPECT_FALSE(set::ControllerClock(ByteView(&p, sizeof(p))).has_value());
    // The reported length of 344 is back in place, but a 200-byte view cannot hold the clock
    // fields.
    EXPECT_FALSE(set::ControllerClock(ByteView(&p, 200)).has_value());
}

// Empty identifiers never match, even each other. Identifiers differing only in their last
// character count as different.
TEST(OperatingParameters, BootPriorityComparesNonEmptyIds) {
    const char* id = "600508B1001C0123456789ABCDEF0123";
    EXPECT_EQ(set::BootPriority(id, id, id), kBootableVolumePrecedenceAll);
    EXPECT_EQ(set::BootPriority(id, id, ""), kBootableVolumePrecedencePrimary);
    EXPECT_EQ(set::BootPriority(id, "", id), kBootableVolumePrecedenceSecondary);
    EXPECT_EQ(set::BootPriority("", "", ""), kBootableVolumePrecedenceNone);
    EXPECT_EQ(set::BootPriority(id, "600508B1001C0123456789ABCDEF0124", ""), kBootableVolumePrecedenceNone);
}

// 384 / 1024 = 37.5 is raised to 40. Read plus write must equal the total: 256 + 700 is not 1024,
// so the result is 0xFF. A zero total also gives 0xFF, and so does a shift of 32 or more.
TEST(CacheSettings, ReadRatioIsRaisedToFivesAndNeedsWholeSizes) {
    struct Case {
        VK_WORD total, read, write;
        VK_BYTE shift, expected;
    };
    const Case cases[] = {
        {1024, 384, 640, 0, 40}, // 37.5 percent
        {1024, 256, 768, 0, 25},
        {1024, 256, 700, 0, 0xFF}, // sizes that do not add up
        {0, 0, 0, 0, 0xFF},
        {0xFFFF, 0xFFFF, 0, 31, 100}, // no 32-bit wrap of the shifted, multiplied sizes
        {1024, 384, 640, 32, 0xFF},
    };
    for (const Case& k : cases) {
        const CACHE_CONFIG_STATUS s = Cache(k.total, k.read, k.write, k.shift);
        EXPECT_EQ(set::CurrentReadPercentRatio(ByteView(&s, sizeof(s))), k.expected)
            << k.read << "/" << k.total;
    }
    // ReadCacheLimits(72) holds a maximum of 100 in the high byte and a minimum of 30 in the low
    // byte. The minimum is 28 raised to 30. It lifts 10 only when the flag is true.
    EXPECT_EQ(set::ApplyReadMinimum(10, true, set::ReadCacheLimits(72)), 30);
    EXPECT_EQ(set::ApplyReadMinimum(10, false, set::ReadCacheLimits(72)), 10);
    EXPECT_EQ(set::ApplyReadMinimum(10, true, set::ReadCacheLimits(255)), 10);
    EXPECT_EQ(set::ReadCacheLimits(255), 0x6565);
    EXPECT_EQ(set::ReadCacheLimits(72), 100 << 8 | 30);
    // Sizes whose product with 100 passes 64 bits.
    EXPECT_EQ(set::ReadRatio(1ull << 62, 1ull << 63), 50);
    EXPECT_EQ(set::ReadRatio((1ull << 63) + 5, (1ull << 63) + 9), 100);
    EXPECT_EQ(set::ReadRatio(~0ull, 1ull << 63), 0xFF);
}

// Without the 0x80000000 marker there is no previous ratio at all. With it, the overridden sizes
// are checked the same way the current sizes are.
TEST(CacheSettings, PreviousRatioNeedsTheMarkerAndANonZeroTotal) {
    CACHE_CONFIG_STATUS s = Cache(1024, 512, 512, 0);
    EXPECT_FALSE(set::PreviousReadPercentRatio(ByteView(&s, sizeof(s))).has_value());
    s.dwCacheFlags = 0x80000000;
    s.wOverriddenPostedReadMemoryMiB = 256;
    s.wOverriddenPostedWriteMemoryMiB = 768;
    EXPECT_EQ(set::PreviousReadPercentRatio(ByteView(&s, sizeof(s))), 25);
    s.wOverriddenPostedWriteMemoryMiB = 700;
    EXPECT_EQ(set::PreviousReadPercentRatio(ByteView(&s, sizeof(s))), 0xFF);
    s = Cache(0, 0, 0, 0); // both sizes 0 "add up" to a total of 0
    s.dwCacheFlags = 0x80000000;
    EXPECT_EQ(set::PreviousReadPercentRatio(ByteView(&s, sizeof(s))), 0xFF);
}

// Without the flag, 0xFFFF gives 0xFF while 301 gives 1. With it, 0 stays 0 and 1 gives 100. An
// MNP delay above 1440 decodes as 0xFFFF. A current scan limit above the maximum gives a count of
// 0.
TEST(SurfaceSettings, RatesCountsAndDelays) {
    EXPECT_EQ(set::SSARatePercent(0xFFFF, 1), 1);
    EXPECT_EQ(set::SSARatePercent(0xFFFF, 0), 0xFF);
    EXPECT_EQ(set::SSARatePercent(301, 0), 1);
    EXPECT_EQ(set::SSARatePercent(150, 1), 50);
    EXPECT_EQ(set::SSARatePercent(2, 1), 99);
    EXPECT_EQ(set::SSARatePercent(300, 1), 1);
    EXPECT_EQ(set::SSARatePercent(1, 1), 100);
    EXPECT_EQ(set::SSARatePercent(0, 1), 0);
    MNP_STATUS mnp{};
    mnp.wMNPDelay = 1441;
    EXPECT_EQ(set::MNPDelay(ByteView(&mnp, sizeof(mnp))), 0xFFFF);
    mnp.wMNPDelay = 1440;
    EXPECT_EQ(set::MNPDelay(ByteView(&mnp, sizeof(mnp))), 1440);
    auto surface = std::make_unique<SURFACE_STATUS>();
    surface->bMaxParallelScanLimit = 4;
    surface->bCurrentParallelScanLimit = 5;
    EXPECT_EQ(set::PSSCount(ByteView(surface.get(), sizeof(SURFACE_STATUS))), 0);
    surface->bCurrentParallelScanLimit = 3;
    EXPECT_EQ(set::PSSCount(ByteView(surface.get(), sizeof(SURFACE_STATUS))), 3);
}

} // namespace

} // namespace telmar_settings_test
