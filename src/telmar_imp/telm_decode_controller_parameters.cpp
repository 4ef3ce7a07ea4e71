// Decoders of CONTROLLER_PARAMETERS and the other operating settings (cache configuration, surface
// status, MNP status) and of logical-drive operation progress. Pure functions of the reply's bytes;
// the getters in telm_prop_controller_settings.cpp and telm_prop_logicaldrive.cpp pass cached copies
// or fresh replies.
#include <algorithm>
#include <bit>
#include <cinttypes>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "pavl_bytes.h"
#include "ppavl_debug.h"
#include "ppavl_platform.h"
#include "ptelm_cda.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "ptelm_utils.h"
#include "telm_private.h"
#include "telm_prop_settings.h"

using pavlin::ByteView;

namespace telmar::settings {

namespace {

// These checks pin field offsets to byte positions in the reply. If CONTROLLER_PARAMETERS changes
// layout, the build fails instead of the decoders reading the wrong bytes.
static_assert(cp::kPrimaryBootLun == 156 && cp::kSecondaryBootLun == 172 && cp::kTotalLength == 188);
static_assert(offsetof(CONTROLLER_PARAMETERS, dwMoreNVRAMFlags) == 200);
static_assert(offsetof(CONTROLLER_PARAMETERS, elevator_latency_setting) == 204);
static_assert(offsetof(CONTROLLER_PARAMETERS, bNumOSBootableDrives) == 223);
static_assert(offsetof(CONTROLLER_PARAMETERS, dwBigBlockCacheLineBypassLimit) == 224);
static_assert(cp::kRTCCentury == 228 && offsetof(CONTROLLER_PARAMETERS, dwRTCSecond) == 252);
static_assert(offsetof(CONTROLLER_PARAMETERS, bSanitizePolicy) == 279);
static_assert(offsetof(CONTROLLER_PARAMETERS, pbDriveWriteCachePolicy) == 280);
static_assert(offsetof(CONTROLLER_PARAMETERS, wExpanderSpinupMinimumDuration) == 286);
static_assert(offsetof(CONTROLLER_PARAMETERS, wScanDevicesTimeout) == 288);
static_assert(offsetof(CONTROLLER_PARAMETERS, pbPCIEOrderingMode) == 290);
static_assert(offsetof(CONTROLLER_PARAMETERS, bPCIEMaxPayloadSize) == 292);
static_assert(offsetof(CONTROLLER_PARAMETERS, bPCIEMaxReadRequestSize) == 293);
static_assert(offsetof(CONTROLLER_PARAMETERS, bPCIeMRRSOverrideSetting) == 294);
static_assert(offsetof(CONTROLLER_PARAMETERS, PrebootHealthReportingMode) == 295);

// Nibble values up to kControllerSanitizeLockAntiFreeze pass through unchanged; any larger value
// becomes kControllerSanitizeLockUnknown.
VK_BYTE LockState(VK_BYTE nibble) {
    return nibble <= kControllerSanitizeLockAntiFreeze ? nibble : kControllerSanitizeLockUnknown;
}

VK_BYTE OrderingState(VK_BYTE mode) {
    switch (mode) {
        case 0:
            return kControllerPCIeOrderingStrict;
        case 1:
            return kControllerPCIeOrderingRelaxed;
        default:
            return kControllerPCIeOrderingUnknown;
    }
}

// Rejects values above INT_MAX so they cannot wrap when stored in the int fields of struct tm.
std::optional<int> AsInt(VK_QWORD v) {
    if (v > static_cast<VK_QWORD>(INT_MAX)) {
        return std::nullopt;
    }
    return static_cast<int>(v);
}

} // namespace

// Raw 0 maps to low, 1 to 117 to medium, and 118 or more to high.
VK_BYTE ExpandPriority(VK_BYTE p) {
    if (p == 0) {
        return kControllerExpandPriorityLow;
    }
    return p < 118 ? kControllerExpandPriorityMedium : kControllerExpandPriorityHigh;
}

// 118 or more is high in both modes. Without rapid rebuild, 0 is low and 1 to 117 is medium. With
// it, up to 64 is low, 65 to 75 is medium, and 76 to 117 is medium-high; for example, 70 gives
// medium.
VK_BYTE RebuildPriority(VK_BYTE p, bool rapid_rebuild) {
    if (p >= 118) {
        return kControllerRebuildPriorityHigh;
    }
    if (!rapid_rebuild) {
        return p == 0 ? kControllerRebuildPriorityLow : kControllerRebuildPriorityMedium;
    }
    if (p <= 64) {
        return kControllerRebuildPriorityLow;
    }
    return p <= 75 ? kControllerRebuildPriorityMedium : kControllerRebuildPriorityMediumHigh;
}

// Scales 0 to 117 onto 0 to 99 with truncation, for example 59 gives 5900/118 = 50. Anything from
// 118 up reports 100.
VK_BYTE RebuildRatePercent(VK_BYTE p) {
    return p < 118 ? static_cast<VK_BYTE>(p * 100u / 118u) : 100;
}

// Unlike RebuildRatePercent, 118 itself goes through the division, but 11800/118 = 100 gives the
// same result.
VK_BYTE TransformationRatePercent(VK_BYTE p) {
    return p <= 118 ? static_cast<VK_BYTE>(p * 100u / 118u) : 100;
}

// Only the exact depths 2, 4, 8, 16 and 32 are named. Zero and every other value report automatic.
VK_BYTE QueueDepth(VK_WORD depth) {
    switch (depth) {
        case 2:
            return kControllerQueueDepth2;
        case 4:
            return kControllerQueueDepth4;
        case 8:
            return kControllerQueueDepth8;
        case 16:
            return kControllerQueueDepth16;
        case 32:
            return kControllerQueueDepth32;
        default:
            return kControllerQueueDepthAutomatic;
    }
}

// Settings 1 to 5 pass through; 0 and anything above 5 report the default.
VK_BYTE FLS(VK_WORD setting) {
    return (setting >= 1 && setting <= 5) ? static_cast<VK_BYTE>(setting) : kControllerFLSDefault;
}

// A stored limit of 0 is reported as 65. Any other value is returned as is.
VK_DWORD WCBT(VK_DWORD limit) {
    return limit == 0 ? 65 : limit;
}

// Validates each nibble separately, then puts the pending state above the current one at
// kPendingControllerSanitizeLockShift.
VK_BYTE SanitizeLock(VK_BYTE policy) {
    const VK_BYTE pending = LockState(PENDING_CTRL_SANITIZE_LOCK(policy));
    const VK_BYTE current = LockState(CURRENT_CTRL_SANITIZE_LOCK(policy));
    return static_cast<VK_BYTE>(pending << kPendingControllerSanitizeLockShift | current);
}

// Packs the same way as SanitizeLock, but here current and pending are already separate bytes.
VK_BYTE PCIeOrdering(VK_BYTE current, VK_BYTE pending) {
    return static_cast<VK_BYTE>(OrderingState(pending) << kPendingControllerPCIeOrderingShift |
                                OrderingState(current));
}

// Code n gives 64 shifted left by n, so 1 gives 128, 2 gives 256 and 6 gives 4096. Code 0 and
// codes above 6 give 0.
VK_DWORD PCIeSize(VK_BYTE code) {
    return (code >= 1 && code <= 6) ? (64u << code) : 0;
}

// Override 0 means no override, so the active code decides. Overrides 1 to 5 give their size, and
// 6 or more give 0, even though PCIeSize accepts 6 for an active code.
VK_DWORD PendingReadRequestSize(VK_BYTE override_setting, VK_BYTE active_code) {
    if (override_setting == 0) {
        return PCIeSize(active_code);
    }
    return override_setting <= 5 ? PCIeSize(override_setting) : 0;
}

VK_BYTE UEFIHealthReporting(VK_BYTE mode) {
    switch (mode) {
        case 0:
            return kControllerUEFIDriveHealthReportAllErrors;
        case 1:
            return kControllerUEFIDriveHealthReportDisabled;
        default:
            return kControllerUEFIDriveHealthReportInvalid;
    }
}

// Usage n selects the field that starts at bit n times kDriveWriteCachePolicyUsageWidth. A usage
// at or above kDriveWriteCachePolicyUsageTypes reports invalid instead of shifting out of range.
VK_BYTE DriveWriteCachePolicyBits(VK_BYTE policy, VK_BYTE usage) {
    return usage < kDriveWriteCachePolicyUsageTypes
               ? static_cast<VK_BYTE>((policy >> (kDriveWriteCachePolicyUsageWidth * usage)) &
                                      kDriveWriteCachePolicyUsageMask)
               : kControllerDriveWriteCacheInvalid;
}

// The reply must state a total length of at least kClockMinimumLength. Seven consecutive
// little-endian dwords are then read from kRTCCentury: century, year within century, month, day,
// hour, minute and second. If any read falls outside the bytes, the result is nothing.
std::optional<struct tm> ControllerClock(ByteView parameters) {
    const auto total = parameters.le32(cp::kTotalLength);
    if (!total || *total < cp::kClockMinimumLength) {
        return std::nullopt;
    }
    VK_DWORD f[7] = {};
    for (size_t i = 0; i < 7; ++i) {
        if (!parameters.read_le(cp::kRTCCentury + 4 * i, f[i])) {
            return std::nullopt;
        }
    }
    // The product is formed in 64 bits so century times 100 cannot wrap. For example, 20 and 24
    // give 2024, which is stored as tm_year 124 with tm_mon one below the reply's month.
    const auto year = AsInt(static_cast<VK_QWORD>(f[0]) * 100 + f[1]);
    const auto month = AsInt(f[2]), day = AsInt(f[3]), hour = AsInt(f[4]), minute = AsInt(f[5]),
               second = AsInt(f[6]);
    // Only int range and a year of at least 1900 are checked; the other fields are taken as given.
    if (!year || *year < 1900 || !month || !day || !hour || !minute || !second) {
        return std::nullopt;
    }
    struct tm t = {};
    t.tm_year = *year - 1900;
    t.tm_mon = *month - 1;
    t.tm_mday = *day;
    t.tm_hour = *hour;
    t.tm_min = *minute;
    t.tm_sec = *second;
    // A value of -1 leaves daylight saving for mktime to work out.
    t.tm_isdst = -1;
    return t;
}

// Writes two upper-case hex digits per LUN byte and a terminator, so a byte 0x3A becomes "3A". A
// null or too-small buffer, or too few reply bytes, leaves out untouched.
void BootLunText(ByteView parameters, size_t offset, char* out, size_t out_size) {
    VK_BYTE lun[cp::kBootLunWidth] = {};
    if (out == nullptr || out_size <= 2 * sizeof(lun) || !parameters.copy_to(offset, lun, sizeof(lun))) {
        return;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < sizeof(lun); ++i) {
        out[2 * i] = kHex[lun[i] >> 4];
        out[2 * i + 1] = kHex[lun[i] & 0x0F];
    }
    out[2 * sizeof(lun)] = '\0';
}

// The flags are combined with OR, so one volume can be both primary and secondary. Null or empty
// ids never match.
VK_BYTE BootPriority(const char* volume_id, const char* primary_id, const char* secondary_id) {
    if (volume_id == nullptr) {
        return kBootableVolumePrecedenceNone;
    }
    VK_BYTE priority = kBootableVolumePrecedenceNone;
    if (primary_id != nullptr && primary_id[0] != '\0' && std::strcmp(primary_id, volume_id) == 0) {
        priority |= kBootableVolumePrecedencePrimary;
    }
    if (secondary_id != nullptr && secondary_id[0] != '\0' && std::strcmp(secondary_id, volume_id) == 0) {
        priority |= kBootableVolumePrecedenceSecondary;
    }
    return priority;
}

// Rounds the percentage up to a multiple of 5. For example, read 1 and total 3 give 33, then
// (33+4)/5*5 = 35. Read larger than total gives more than 100 and is reported invalid.
VK_BYTE ReadRatio(VK_QWORD read_size, VK_QWORD total_size) {
    if (total_size == 0) {
        return kControllerReadCachePercentInvalid;
    }
    // 128 bits: read x 100 must not wrap for any pair of 64-bit sizes.
    __extension__ typedef unsigned __int128 Wide128;
    const Wide128 ratio = static_cast<Wide128>(read_size) * 100 / total_size;
    if (ratio > 100) {
        return kControllerReadCachePercentInvalid;
    }
    return static_cast<VK_BYTE>((ratio + 4) / 5 * 5);
}

namespace {

// Sizes of a cache configuration shifted by its factor; nothing for a factor above 31.
struct ShiftedSizes {
    VK_QWORD read = 0, write = 0, total = 0;
};

// All four fields must be readable and the shift at most 31. A 16-bit size shifted by 31 bits
// still fits in 64 bits.
std::optional<ShiftedSizes> Shifted(ByteView cache, size_t read_offset, size_t write_offset) {
    const auto shift = cache.u8(offsetof(CACHE_CONFIG_STATUS, bMemorySizeShiftFactor));
    const auto total = cache.le16(offsetof(CACHE_CONFIG_STATUS, wTotalMemorySize));
    const auto read = cache.le16(read_offset);
    const auto write = cache.le16(write_offset);
    if (!shift || !total || !read || !write || *shift > 31) {
        return std::nullopt;
    }
    return ShiftedSizes{static_cast<VK_QWORD>(*read) << *shift, static_cast<VK_QWORD>(*write) << *shift,
                        static_cast<VK_QWORD>(*total) << *shift};
}

// The ratio is trusted only when read plus write exactly equals the total. Otherwise it is
// invalid.
VK_BYTE RatioWhenWhole(const std::optional<ShiftedSizes>& s) {
    if (!s || s->total == 0 || s->read + s->write != s->total) {
        return kControllerReadCachePercentInvalid;
    }
    return ReadRatio(s->read, s->total);
}

} // namespace

VK_BYTE CurrentReadPercentRatio(ByteView cache) {
    return RatioWhenWhole(Shifted(cache, offsetof(CACHE_CONFIG_STATUS, read_cache_size),
                                  offsetof(CACHE_CONFIG_STATUS, write_cache_size)));
}

// Unreadable flags report invalid. A clear top bit means there is no earlier setting, so the
// result is nothing. A set top bit gives the ratio from the overridden read and write sizes.
std::optional<VK_BYTE> PreviousReadPercentRatio(ByteView cache) {
    const auto flags = cache.le32(offsetof(CACHE_CONFIG_STATUS, dwCacheFlags));
    if (!flags) {
        return kControllerPreviousReadCachePercentInvalid;
    }
    if (!(*flags & 0x80000000u)) {
        return std::nullopt;
    }
    return RatioWhenWhole(Shifted(cache, offsetof(CACHE_CONFIG_STATUS, wOverriddenPostedReadMemoryMiB),
                                  offsetof(CACHE_CONFIG_STATUS, wOverriddenPostedWriteMemoryMiB)));
}

// The ratio is raised to the minimum only when it is valid, the non-battery-backed cache is
// disabled and the minimum is valid. Otherwise it is returned unchanged.
VK_BYTE ApplyReadMinimum(VK_BYTE ratio, bool nbwc_disabled, VK_WORD limits) {
    const VK_BYTE minimum = GET_CONTROLLER_NON_BATTERY_BACKED_MIN_READ_CACHE_PERCENT(limits);
    if (ratio != kControllerReadCachePercentInvalid && nbwc_disabled &&
        minimum != kGetControllerNonBatteryBackedReadCachePercentLimitsInvalid && ratio < minimum) {
        return minimum;
    }
    return ratio;
}

// The high byte is the maximum read percent, 100. The low byte is 100 minus the write maximum,
// rounded up to 5: a write maximum of 33 gives 67, rounded to 70, so the result is 0x6446. A write
// maximum above 100 gives 101 in both bytes.
VK_WORD ReadCacheLimits(VK_BYTE max_write_percent) {
    if (max_write_percent > 100) {
        return 0x6565;
    }
    const unsigned minimum = (100u - max_write_percent + 4) / 5 * 5;
    return static_cast<VK_WORD>(100u << 8 | minimum);
}

// 0xFFFF gives 1 when any logical drive exists and invalid otherwise. Above 300 gives 1, 0 gives 0
// and 1 gives 100. For 2 to 300 the result falls linearly: 2 gives 14751/149 = 99 and 300 gives
// 149/149 = 1.
VK_BYTE SSARatePercent(VK_WORD priority, VK_DWORD ld_count) {
    if (priority == 0xFFFF) {
        return ld_count != 0 ? 1 : kControllerSSARatePercentInvalid;
    }
    if (priority > 300) {
        return 1;
    }
    if (priority <= 1) {
        return priority == 0 ? 0 : 100;
    }
    return static_cast<VK_BYTE>((14849u - 49u * priority) / 149u);
}

// A current limit above the maximum, or missing bytes, reports invalid.
VK_BYTE PSSCount(ByteView surface) {
    const auto current = surface.u8(offsetof(SURFACE_STATUS, bCurrentParallelScanLimit));
    const auto maximum = surface.u8(offsetof(SURFACE_STATUS, bMaxParallelScanLimit));
    if (!current || !maximum || *current > *maximum) {
        return kControllerPSSCountInvalid;
    }
    return *current;
}

// Delays above 1440, or a reply too short to hold the field, report invalid.
VK_WORD MNPDelay(ByteView mnp) {
    const auto delay = mnp.le16(offsetof(MNP_STATUS, wMNPDelay));
    return (delay && *delay <= 1440) ? *delay : kControllerMNPDelayInvalid;
}

} // namespace telmar::settings
