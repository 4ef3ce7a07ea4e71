// The LU cache of the staged configuration: a cache logical drive on fast drives caches one data
// logical drive; both name each other and carry the same write policy, algorithm and line. The
// controller's LU-cache memory bounds how many lines the locked cache drives may have, and so their
// sizes and the size of the data they cache.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>

#include "ptelm_cda.h"
#include "ptelm_configuration.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "ptelm_status.h"
#include "telm_config_array.h"
#include "telm_config_editable.h"
#include "telm_config_geometry.h"
#include "telm_config_logicaldrive.h"
#include "telm_config_lucache.h"
#include "telm_config_staged.h"
#include "telm_encryption_status.h"
#include "telm_log.h"

using telmar::ld::IsNew;
using telmar::ld::ReadStagedDrive;
using telmar::lucache::kCacheableBlockSize;
using telmar::lucache::kMinimumCachedDataBytes;
using telmar::staged::EditAllowed;
using telmar::staged::StagedAnswer;

namespace telmar::lucache {

namespace {

// The RAM reply has a fixed layout of 39 bytes: two 32-bit memory figures, then four 7-byte
// algorithm entries starting at byte 8. These constants give the offsets the decoder reads from.
constexpr size_t kRAMInfoSize = 39;
constexpr size_t kAlgorithmEntries = 4;
constexpr size_t kAlgorithmEntrySize = 7;
constexpr size_t kAlgorithmTableOffset = 8;
// The static_asserts tie the struct to that layout. If padding or a reordered field ever changed a
// size or an offset, the build fails instead of the decoder filling fields from the wrong bytes.
static_assert(sizeof(LU_CACHE_RAM_INFO) == kRAMInfoSize);
static_assert(offsetof(LU_CACHE_RAM_INFO, bAlgoInfo) == kAlgorithmTableOffset);
static_assert(sizeof(LU_CACHE_RAM_ALGO_INFO) == kAlgorithmEntrySize);
static_assert(offsetof(LU_CACHE_RAM_ALGO_INFO, wFixedHeaderSizeBytes) == 2);
static_assert(offsetof(LU_CACHE_RAM_ALGO_INFO, bMaxCacheVolumeSizeBits) == 5);
static_assert(offsetof(LU_CACHE_RAM_ALGO_INFO, bMaxDataVolumeSizeBits) == 6);

// What a size of 64 bits or more allows: the controller's own figure, not 2^64.
constexpr VK_QWORD kLinesFor64Bits = 0x00FFFFFFFFFFFFFFULL;
// Cache sizes are rounded as cylinder-compatible drives of this many sectors per track are.
constexpr VK_WORD kCacheSizeRoundingSectors = 32;

// Algorithms are numbered 1 to 4, one for each table entry. Both 0 and any value above 4 name no
// entry.
bool ValidAlgorithm(VK_BYTE algorithm) {
    return algorithm >= 1 && algorithm <= kAlgorithmEntries;
}

// Maps algorithm 1..4 to entry index 0..3 without checking the range. Every caller tests
// ValidAlgorithm first.
const LU_CACHE_RAM_ALGO_INFO& Entry(const LU_CACHE_RAM_INFO& info, VK_BYTE algorithm) {
    return info.bAlgoInfo[algorithm - 1];
}

} // namespace

// Decodes field by field as little-endian values rather than copying the struct, so host byte
// order and struct padding play no part. The single has() test covers every read below: the last
// byte read is 8 + 3×7 + 6 = 35, inside 39. A reply shorter than 39 bytes gives nullopt.
std::optional<LU_CACHE_RAM_INFO> DecodeRAMInfo(pavlin::ByteView reply) {
    if (!reply.has(0, kRAMInfoSize)) {
        return std::nullopt;
    }
    LU_CACHE_RAM_INFO info;
    // Zeroing first leaves every byte the loop does not assign at 0, so the returned struct has no
    // indeterminate fields.
    std::memset(&info, 0, sizeof(info));
    info.dwMemoryUsedForLUCacheBytes = *reply.le32(0);
    info.dwMemoryAvailableForLUCacheBytes = *reply.le32(4);
    for (size_t i = 0; i < kAlgorithmEntries; ++i) {
        // Entry i starts at 8 + 7i, so entry 0 is at byte 8 and entry 3 at byte 29.
        const size_t at = kAlgorithmTableOffset + i * kAlgorithmEntrySize;
        LU_CACHE_RAM_ALGO_INFO& e = info.bAlgoInfo[i];
        e.bType = *reply.u8(at);
        e.bBytesPerCacheLine = *reply.u8(at + 1);
        e.wFixedHeaderSizeBytes = *reply.le16(at + 2);
        e.bDataVolumesPerCacheVolume = *reply.u8(at + 4);
        e.bMaxCacheVolumeSizeBits = *reply.u8(at + 5);
        e.bMaxDataVolumeSizeBits = *reply.u8(at + 6);
    }
    return info;
}

// Turns a bit width into a line count. A width of 0 gives 0, and a width below 64 gives 2^bits
// (for example, 20 bits gives 1,048,576). A width of 64 or more gives the fixed figure, because
// shifting a 64-bit value by 64 or more is undefined.
VK_QWORD LinesForSizeBits(VK_BYTE bits) {
    if (bits == 0) {
        return 0;
    }
    return bits >= 64 ? kLinesFor64Bits : VK_QWORD{1} << bits;
}

// Starts from the LU-cache memory the controller reports as used plus available. It subtracts what
// each drive flagged both LU cache and locked takes, then divides the rest, less the wanted
// algorithm's fixed header, by its bytes per line. Example: 1,000,000 bytes, no such drives, a
// 1,000-byte header and 8 bytes per line give 999,000 / 8 = 124,875 lines. `function` and `line`
// make any assert name the public caller.
VK_DWORD AvailableLines(const LU_CACHE_RAM_INFO& info, const EDITABLE_CONFIGURATION& config,
                        VK_BYTE algorithm, const char* function, int line) {
    if (!ValidAlgorithm(algorithm)) {
        return 0;
    }
    const LU_CACHE_RAM_ALGO_INFO& wanted = Entry(info, algorithm);
    // A zero bytes-per-line would divide by zero in the final step, so it is reported and no lines
    // are returned.
    if (wanted.bBytesPerCacheLine == 0) {
        TELM_SOFT_ASSERT_AT(function, line, "lu_limits->bBytesPerCacheLine > 0",
                            "Unknown bytes per cache line\n");
        return 0;
    }
    // The sum is done in 64 bits, since two 32-bit figures can overflow a 32-bit sum.
    VK_QWORD memory =
        VK_QWORD{info.dwMemoryUsedForLUCacheBytes} + VK_QWORD{info.dwMemoryAvailableForLUCacheBytes};
    // Stops early once nothing is left, because memory is never taken below 0.
    for (VK_WORD n = 0; n < kMaxLogicalDrivesSupported && memory != 0; ++n) {
        const EDITABLE_LOGICAL_DRIVE* ld = config.editable_ld_list[n];
        // Only drives carrying both flags are charged. An LU-cache drive without the locked flag
        // takes nothing from the memory here.
        if (ld == nullptr || (ld->flags & (kEditableLDLUCache | kEditableLDLocked)) !=
                                 (kEditableLDLUCache | kEditableLDLocked)) {
            continue;
        }
        // The division below uses the drive's line size, so a drive with none is reported and
        // skipped, charging no memory.
        if (ld->lu_cache_line_size_blocks == 0) {
            TELM_SOFT_ASSERT_AT(function, line, "editable_ld->lu_cache_line_size_blocks > (VK_DWORD)0",
                                "LD missing lu cache line size\n");
            continue;
        }
        // An algorithm the table has no entry for names no memory the drive could take.
        if (!ValidAlgorithm(ld->lu_cache_algorithm)) {
            continue;
        }
        const LU_CACHE_RAM_ALGO_INFO& its = Entry(info, ld->lu_cache_algorithm);
        // A drive uses its whole lines times its algorithm's bytes per line, plus one fixed
        // header, with saturation so a huge size cannot wrap. Example: 1,048,576 blocks in
        // 128-block lines is 8,192 lines; at 16 bytes per line with a 512-byte header that is
        // 131,584 bytes.
        const VK_QWORD use = SaturatingAdd(
            SaturatingMul(ld->drive_size_blocks / ld->lu_cache_line_size_blocks, its.bBytesPerCacheLine),
            its.wFixedHeaderSizeBytes);
        // Clamped at 0 rather than wrapping when the charged drives claim more than the memory
        // holds.
        memory = memory > use ? memory - use : 0;
    }
    // The wanted cache needs its own fixed header before any lines. Memory equal to or below the
    // header leaves room for no lines.
    if (memory <= wanted.wFixedHeaderSizeBytes) {
        return 0;
    }
    const VK_QWORD lines = (memory - wanted.wFixedHeaderSizeBytes) / wanted.bBytesPerCacheLine;
    // Clamped to the 32-bit return type, so a larger count reports the 32-bit maximum.
    return static_cast<VK_DWORD>(std::min<VK_QWORD>(lines, std::numeric_limits<VK_DWORD>::max()));
}

// Returns the data-volume width when `data` is true and the cache-volume width otherwise, each
// turned into lines. An invalid algorithm gives 0.
VK_QWORD LinesPerVolume(const LU_CACHE_RAM_INFO& info, VK_BYTE algorithm, bool data) {
    if (!ValidAlgorithm(algorithm)) {
        return 0;
    }
    const LU_CACHE_RAM_ALGO_INFO& e = Entry(info, algorithm);
    return LinesForSizeBits(data ? e.bMaxDataVolumeSizeBits : e.bMaxCacheVolumeSizeBits);
}

// Takes the lesser of two limits, each multiplied by the line size: the lines the memory can still
// hold, and the lines the algorithm's cache-volume width allows. The result is then rounded as a
// 32-sectors-per-track drive. Example: 128-block lines, 124,875 available lines and a 20-bit width
// give 15,984,000 by memory and 134,217,728 by volume, so the memory figure is the one rounded.
VK_QWORD MaxCacheSizeBlocks(const LU_CACHE_RAM_INFO& info, const EDITABLE_CONFIGURATION& config,
                            VK_BYTE algorithm, VK_DWORD line_size_blocks, const char* function, int line) {
    const VK_QWORD by_memory =
        SaturatingMul(line_size_blocks, AvailableLines(info, config, algorithm, function, line));
    const VK_QWORD by_volume = SaturatingMul(line_size_blocks, LinesPerVolume(info, algorithm, false));
    return __VK_GetLogicalDriveAdjustedSize(std::min(by_memory, by_volume), kCacheSizeRoundingSectors, 0);
}

// Line size times the data-volume line limit. The unrounded form is checked against a cache
// drive's size in the line-size check. The rounded form bounds and caps data drives.
VK_QWORD MaxDataVolumeBlocks(const LU_CACHE_RAM_INFO& info, VK_BYTE algorithm, VK_DWORD line_size_blocks,
                             bool rounded) {
    const VK_QWORD size = SaturatingMul(line_size_blocks, LinesPerVolume(info, algorithm, true));
    return rounded ? __VK_GetLogicalDriveAdjustedSize(size, kCacheSizeRoundingSectors, 0) : size;
}

// Tries powers-of-two multiples of min_strip, up to max_strip, for one whose product with `usable`
// equals the stripe exactly. Example: stripe 262,144, 4 usable drives, minimum 16,384 gives 65,536
// (tried after 16,384 and 32,768). There is no match when the stripe is not a multiple of the
// drive count, or when no doubling hits it exactly. A zero minimum returns at once, since doubling
// it would never end. The counter is 64-bit, so doubling near the 32-bit limit stops the loop
// instead of wrapping.
VK_DWORD StripForStripe(VK_DWORD stripe, VK_WORD usable, VK_DWORD min_strip, VK_DWORD max_strip) {
    if (min_strip == 0 || usable == 0) {
        return 0;
    }
    for (VK_QWORD s = min_strip; s <= max_strip; s *= 2) {
        if (s * usable == stripe) {
            return static_cast<VK_DWORD>(s);
        }
    }
    return 0;
}

// Byte sizes for the three line-size codes. Any other value gives 0, which callers take as an
// unknown or invalid line size.
VK_DWORD LineSizeCodeBytes(VK_BYTE code) {
    switch (code) {
        case kControllerLUCacheLineSize64KB:
            return 65536;
        case kControllerLUCacheLineSize128KB:
            return 131072;
        case kControllerLUCacheLineSize256KB:
            return 262144;
        default:
            return 0;
    }
}

} // namespace telmar::lucache

namespace {

// Matches the four table entries and bounds the range check in the cache-side getter.
constexpr VK_BYTE kAlgorithmCount = 4;

// The staged LU-cache RAM reply, or nothing when the controller has none to give.
std::optional<LU_CACHE_RAM_INFO> RAMInfo(PCDA cda) {
    // The CDA's buffer is read only when the request succeeds. It is decoded through a byte view
    // over its own storage into a separate struct.
    if (!VK_RequestLUCacheRAMInfoBuffer(cda)) {
        return std::nullopt;
    }
    const LU_CACHE_RAM_INFO& cached = _VK_CDA(cda)->lu_cache_ram_info_buffer;
    return telmar::lucache::DecodeRAMInfo(pavlin::ByteView(&cached, sizeof(cached)));
}

// The partner a drive names, when that number names a staged drive.
PEDITABLE_LOGICAL_DRIVE NamedPartner(PCDA cda, const EDITABLE_LOGICAL_DRIVE& ld) {
    // A number at or beyond the list size gives null without a lookup. No check is made here that
    // the partner names this drive back.
    return ld.lu_cache_ld_number < kMaxLogicalDrivesSupported
               ? _VK_GetEditableLogicalDrive(cda, ld.lu_cache_ld_number)
               : nullptr;
}

// An unknown array counts as 0 data drives, which later makes the strip search return 0.
VK_WORD ArrayDataDriveCount(PCDA cda, VK_WORD array_number) {
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, array_number);
    return array != nullptr ? array->data_drive_count : 0;
}

} // namespace

// Without a staged configuration the RAM reply is never requested. Either one missing gives 0
// lines.
VK_DWORD _VK_GetAvailableEditableLUCacheLines(PCDA cda, VK_BYTE algorithm) {
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    const auto info = config != nullptr ? RAMInfo(cda) : std::nullopt;
    return info ? telmar::lucache::AvailableLines(*info, *config, algorithm, __func__, __LINE__) : 0;
}

// Returns the cache-volume line limit that LinesPerVolume gives for the algorithm. The RAM reply
// is fetched first, so a missing reply returns 0 before any out-of-range algorithm is logged.
VK_QWORD _VK_GetEditableLUCacheBlocksPerCacheLine(PCDA cda, VK_BYTE algorithm) {
    const auto info = RAMInfo(cda);
    if (!info) {
        return 0;
    }
    if (algorithm < 1 || algorithm > kAlgorithmCount) {
        TELM_FUNC_LOG(1, "Invalid cache algorithm %u\n", algorithm);
        return 0;
    }
    return telmar::lucache::LinesPerVolume(*info, algorithm, false);
}

// The data-volume counterpart. An invalid algorithm returns 0 through LinesPerVolume, with no log.
VK_QWORD _VK_GetEditableLUCachedDataBlocksPerCacheLine(PCDA cda, VK_BYTE algorithm) {
    const auto info = RAMInfo(cda);
    return info ? telmar::lucache::LinesPerVolume(*info, algorithm, true) : 0;
}

// Needs both the configuration, to charge the existing cache drives, and the RAM reply. Missing
// either gives 0, and against 0 every positive size reads as too large.
VK_QWORD _VK_GetMaxEditableLUCacheSizeBlocks(PCDA cda, VK_BYTE algorithm, VK_DWORD line_size_blocks) {
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    const auto info = config != nullptr ? RAMInfo(cda) : std::nullopt;
    return info ? telmar::lucache::MaxCacheSizeBlocks(*info, *config, algorithm, line_size_blocks, __func__,
                                                      __LINE__)
                : 0;
}

// The unrounded data-volume limit, compared with a cache drive's size when its line size changes.
VK_QWORD _VK_GetMaxEditableDataVolumePossibleBlocks(PCDA cda, VK_BYTE algorithm, VK_DWORD line_size_blocks) {
    const auto info = RAMInfo(cda);
    return info ? telmar::lucache::MaxDataVolumeBlocks(*info, algorithm, line_size_blocks, false) : 0;
}

// The same limit rounded to 32-sector cylinders, used to check and cap data drive sizes.
VK_QWORD _VK_GetMaxEditableLUCachedDataSizeBlocks(PCDA cda, VK_BYTE algorithm, VK_DWORD line_size_blocks) {
    const auto info = RAMInfo(cda);
    return info ? telmar::lucache::MaxDataVolumeBlocks(*info, algorithm, line_size_blocks, true) : 0;
}

// Enumerates supported line sizes in ascending order. Passing 0, or any byte count that is not one
// of the three, gives the smallest supported size; passing a returned size gives the next larger
// one; 0 ends the walk. Example: with 64 KB and 256 KB supported, the walk goes 0 → 65,536 →
// 262,144 → 0.
VK_DWORD __VK_ControllerEnumerateSupportedLUCacheLineSizes(PCDA cda, VK_DWORD line_size_bytes) {
    static constexpr VK_BYTE kCodes[] = {kControllerLUCacheLineSize64KB, kControllerLUCacheLineSize128KB,
                                         kControllerLUCacheLineSize256KB};
    const VK_BYTE supported = LU_CACHE_SUPPORTED_LINE_SIZES(VK_ControllerSupportsLUCache(cda));
    // `known` decides whether line_size_bytes is a point in the sequence to continue from or a
    // request to start at the smallest.
    bool known = false;
    for (const VK_BYTE code : kCodes) {
        known = known || telmar::lucache::LineSizeCodeBytes(code) == line_size_bytes;
    }
    for (const VK_BYTE code : kCodes) {
        const VK_DWORD bytes = telmar::lucache::LineSizeCodeBytes(code);
        // The codes are listed in ascending byte order, so the first supported code above the
        // given size is the next step.
        if ((supported & code) && (!known || bytes > line_size_bytes)) {
            return bytes;
        }
    }
    return 0;
}

// Non-parity levels return the stripe unchanged as the strip. For parity levels, the strip must be
// a power-of-two multiple of the LU-cache minimum, no larger than the maximum, and multiply by the
// usable drive count of the drive's array to give the stripe exactly. Otherwise the result is 0.
VK_DWORD __VK_GetEditableLUCacheStripSizeFromStripe(PCDA cda, VK_WORD ld_number, VK_DWORD stripe_size_bytes,
                                                    VK_BYTE raid_level, VK_BYTE num_parity_groups) {
    if (!__VK_IsParityRAID(raid_level)) {
        return stripe_size_bytes;
    }
    const VK_DWORD min_strip =
        VK_GetControllerStripSizeSupport(cda, kControllerStripSizeLUCacheMinStripSizeBytes);
    // Without a minimum strip, no strip can be searched for, so this is reported and 0 returned.
    if (min_strip == 0) {
        TELM_SOFT_ASSERT("min_lu_stripsize > 0", "Unable to get min lu cache strip size support\n");
        return 0;
    }
    const VK_DWORD max_strip =
        VK_GetControllerStripSizeSupport(cda, kControllerStripSizeLUCacheMaxStripSizeBytes);
    const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, ld_number);
    // A drive not in the list counts as 0 data drives, which makes the search return 0.
    const VK_WORD data_drives = ld != nullptr ? ArrayDataDriveCount(cda, ld->editable_array_number) : 0;
    return telmar::lucache::StripForStripe(
        stripe_size_bytes, __VK_GetUsableDriveCount(data_drives, raid_level, num_parity_groups), min_strip,
        max_strip);
}

// Walks the supported line sizes from the smallest up and stops at the first for which a strip
// exists. That line size is stored as the stripe and its strip is returned. If none fits, both are
// 0. Example: a parity drive with 3 usable drives never matches, since no power-of-two line size
// divides evenly by 3.
VK_DWORD __VK_GetEditableLUCacheStripAndStripeSize(PCDA cda, VK_WORD ld_number, VK_BYTE raid_level,
                                                   VK_BYTE num_parity_groups, VK_DWORD* stripe_size_bytes) {
    for (VK_DWORD line = __VK_ControllerEnumerateSupportedLUCacheLineSizes(cda, 0); line != 0;
         line = __VK_ControllerEnumerateSupportedLUCacheLineSizes(cda, line)) {
        const VK_DWORD strip =
            __VK_GetEditableLUCacheStripSizeFromStripe(cda, ld_number, line, raid_level, num_parity_groups);
        if (strip != 0) {
            if (stripe_size_bytes != nullptr) {
                *stripe_size_bytes = line;
            }
            return strip;
        }
    }
    if (stripe_size_bytes != nullptr) {
        *stripe_size_bytes = 0;
    }
    return 0;
}

// The same search, with the stripe discarded.
VK_DWORD __VK_GetEditableLUCacheStripSize(PCDA cda, VK_WORD ld_number, VK_BYTE raid_level,
                                          VK_BYTE num_parity_groups) {
    return __VK_GetEditableLUCacheStripAndStripeSize(cda, ld_number, raid_level, num_parity_groups, nullptr);
}

namespace {

// Whether some drive of the staged list could hold a cache: an unassigned 512-byte SSD the
// controller may use for one.
bool CacheCapableDriveAvailable(PCDA cda) {
    constexpr VK_DWORD kSSD = 0x10;
    constexpr VK_DWORD kNotForCache = 0x800;
    // The enumerator starts from kInvalidPDNumber and returns it again after the last drive. The
    // first drive that passes every test ends the search.
    for (VK_WORD p = VK_EnumerateEditablePhysicalDrives(cda, kInvalidPDNumber); p != kInvalidPDNumber;
         p = VK_EnumerateEditablePhysicalDrives(cda, p)) {
        const VK_DWORD basic = VK_GetPhysicalDriveBasicInfo(cda, p);
        // All four tests must hold: the SSD bit is set, the not-for-cache bit is clear, the staged
        // usage is unassigned, and the size query returns the cacheable block size.
        if ((basic & kSSD) && !(basic & kNotForCache) &&
            VK_GetEditablePhysicalDriveUsageInfo(cda, p) == kPhysicalDriveUsageUnassigned &&
            VK_GetPhysicalDriveSize(cda, p, 5) == kCacheableBlockSize) {
            return true;
        }
    }
    return false;
}

VK_BYTE MinimumReadCachePercent(PCDA cda) {
    return GET_EDITABLE_CONTROLLER_MIN_READ_CACHE_PERCENT(
        VK_GetEditableControllerReadCachePercentLimits(cda));
}

// The checks run in a fixed order and the first failure is the answer, so the caller learns only
// the earliest reason.
VK_BYTE CanCreateEditableLUCacheArray(PCDA cda) {
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    if (telmar::ControllerLockedOrUnread(cda)) {
        return kCanCreateEditableLUCacheArrayControllerStatusNotOK;
    }
    if (!(VK_ControllerSupportsLUCache(cda) & kControllerSupportsLUCacheSupported)) {
        return kCanCreateEditableLUCacheArrayNotSupported;
    }
    // The `||` means a failed identify request answers max-count without the limit ever being read
    // from the buffer.
    if (!VK_RequestIdentifyControllerBuffer(cda) ||
        config->editable_ld_count >=
            _VK_CDA(cda)->identify_controller_buffer.wMaximumLogicalDevicesSupported) {
        return kCanCreateEditableLUCacheArrayMaxLDCountReached;
    }
    // An LU-cache array already staged blocks a second one.
    for (VK_WORD a = 0; a < kMaxArraysSupported; ++a) {
        const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, a);
        if (array != nullptr && (array->flags & kEditableArrLUCache)) {
            return kCanCreateEditableLUCacheArrayLUCacheArrayAlreadyExist;
        }
    }
    if (!CacheCapableDriveAvailable(cda)) {
        return kCanCreateEditableLUCacheArrayNoUnassignedDrivesAvailable;
    }
    // Creation moves the read-cache percent to the minimum. No test is needed when it is already
    // there; otherwise the controller's percent check must allow that value.
    const VK_BYTE minimum = MinimumReadCachePercent(cda);
    if (minimum != config->controller_read_cache_percent &&
        VK_CanChangeEditableControllerReadCachePercentOnEmptyConfig(cda, minimum) !=
            kCanChangeEditableControllerReadCachePercentAllowed) {
        return kCanCreateEditableLUCacheArrayCacheStatusNotOK;
    }
    // The controller cache must be enabled, and the backup power source must be present and
    // charged.
    const VK_BYTE cache = CACHE_STATUS(VK_GetControllerStatusInfo(cda));
    if (cache == kControllerCacheStatusTemporarilyDisabled ||
        cache == kControllerCacheStatusPermanentlyDisabled ||
        VK_GetControllerBackupPowerSourceStatus(cda) != kControllerBackupPowerSourcePresentAndCharged) {
        return kCanCreateEditableLUCacheArrayCacheStatusNotOK;
    }
    // Any array with a transforming, rekeying or queued-transformation drive blocks creation.
    for (VK_WORD a = 0; a < kMaxArraysSupported; ++a) {
        if (_VK_GetEditableArray(cda, a) != nullptr &&
            (_VK_GetEditableArrayStatusForChecks(cda, a) &
             (kArrayStatusHasTransformingLogicalDrive | kArrayStatusHasRekeyingLogicalDrive |
              kArrayStatusHasQueuedLogicalDriveTransformation))) {
            return kCanCreateEditableLUCacheArrayHasTransformingLogicalDrive;
        }
    }
    // Every slot taken: the new array would have nowhere to go. Tested last, as array creation does.
    if (config->editable_array_count >= kMaxArraysSupported) {
        return kCanCreateEditableLUCacheArrayLUCacheArrayAlreadyExist;
    }
    return kCanCreateEditableLUCacheArrayOK;
}

} // namespace

// StagedAnswer is given the no-configuration code and the inner check.
VK_BYTE VK_CanCreateEditableLUCacheArray(PCDA cda) {
    return StagedAnswer(cda, kCanCreateEditableLUCacheArrayNoEditableConfigCreated,
                        CanCreateEditableLUCacheArray);
}

VK_WORD VK_CreateEditableLUCacheArray(PCDA cda) {
    CDALock guard(cda);
    // The guard is taken before EditAllowed, so the check and the append run under one lock. Any
    // answer other than OK returns kInvalidArrayNumber with nothing staged.
    if (!EditAllowed(cda, kCanCreateEditableLUCacheArrayOK, VK_CanCreateEditableLUCacheArray)) {
        return kInvalidArrayNumber;
    }
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    // If the append fails, the read-cache percent below is left untouched.
    const VK_WORD number = _VK_AppendEditableArray(config, kEditableArrNew | kEditableArrLUCache);
    if (number == kInvalidArrayNumber) {
        return kInvalidArrayNumber;
    }
    // The cache drives take their memory from the controller cache: its read share shrinks to the least
    // the cache allows.
    const VK_BYTE minimum = MinimumReadCachePercent(cda);
    // The configuration flag marks the cache settings as changed. It is set only when the percent
    // actually moves.
    if (minimum != config->controller_read_cache_percent) {
        config->controller_read_cache_percent = minimum;
        config->flags |= kEditableConfigCacheConfig;
    }
    return number;
}

// The number is returned only when the two drives name each other. A one-sided link, or a number
// outside the list, reads as kInvalidLDNumber, which is also the fallback.
VK_WORD VK_GetEditableLogicalDriveLUCacheNumber(PCDA cda, VK_WORD editable_ld_number) {
    return ReadStagedDrive(cda, editable_ld_number, VK_WORD{kInvalidLDNumber},
                           [&](const EDITABLE_LOGICAL_DRIVE& ld) {
                               const PEDITABLE_LOGICAL_DRIVE partner = NamedPartner(cda, ld);
                               return partner != nullptr && partner->lu_cache_ld_number == editable_ld_number
                                          ? ld.lu_cache_ld_number
                                          : VK_WORD{kInvalidLDNumber};
                           });
}

// Reads the staged policy without checking that the drive is paired. 0 is the fallback.
VK_BYTE VK_GetEditableLogicalDriveLUCacheWritePolicy(PCDA cda, VK_WORD editable_ld_number) {
    return ReadStagedDrive(cda, editable_ld_number, VK_BYTE{0},
                           [](const EDITABLE_LOGICAL_DRIVE& ld) { return ld.lu_cache_policy; });
}

namespace {

// Validates pairing data drive d with cache drive k. k must be an LU-cache drive with its array
// and RAID set. d's array must be an ordinary array of the cacheable block size without IO bypass.
// Neither drive may already be paired elsewhere, and the policy must be one of the two and
// supported.
VK_BYTE CanSetEditableLogicalDriveLUCache(PCDA cda, VK_WORD data_ld_number, VK_WORD cache_ld_number,
                                          VK_BYTE write_policy) {
    if (telmar::ControllerLockedOrUnread(cda)) {
        return kCanSetEditableLogicalDriveLUCacheControllerStatusNotOK;
    }
    const PEDITABLE_LOGICAL_DRIVE d = _VK_GetEditableLogicalDrive(cda, data_ld_number);
    if (d == nullptr) {
        return kCanSetEditableLogicalDriveLUCacheInvalidDataLogicalDrive;
    }
    const PEDITABLE_LOGICAL_DRIVE k = _VK_GetEditableLogicalDrive(cda, cache_ld_number);
    if (k == nullptr) {
        return kCanSetEditableLogicalDriveLUCacheInvalidLUCacheLogicalDrive;
    }
    if (!(k->flags & kEditableLDArraySet)) {
        return kCanSetEditableLogicalDriveLUCacheLUCacheArrayNotSet;
    }
    if (!(k->flags & kEditableLDLUCache)) {
        return kCanSetEditableLogicalDriveLUCacheInvalidLUCacheLogicalDrive;
    }
    if (!(k->flags & kEditableLDRAIDSet)) {
        return kCanSetEditableLogicalDriveLUCacheLUCacheRAIDNotSet;
    }
    const PEDITABLE_ARRAY d_array =
        (d->flags & kEditableLDArraySet) ? _VK_GetEditableArray(cda, d->editable_array_number) : nullptr;
    if (d_array == nullptr) {
        return kCanSetEditableLogicalDriveLUCacheDataArrayNotSet;
    }
    if (d_array->flags & (kEditableArrLUCache | kEditableArrSplitMirror)) {
        return kCanSetEditableLogicalDriveLUCacheInvalidDataLogicalDrive;
    }
    if (d_array->common_block_size != kCacheableBlockSize) {
        return kCanSetEditableLogicalDriveLUCacheUnsupportedBlockSize;
    }
    if (d_array->flags & kEditableArrIOBypass) {
        return kCanSetEditableLogicalDriveLUCacheIOBypassEnabled;
    }
    // Tested before the reassignment checks, so repeating the same pair and policy answers
    // already-set. The same pair with a new policy passes on to the remaining checks.
    if (k->lu_cache_ld_number == data_ld_number && k->lu_cache_policy == write_policy) {
        return kCanSetEditableLogicalDriveLUCacheAlreadySet;
    }
    // k may be unpaired, or already paired with d when only the policy changes.
    if (k->lu_cache_ld_number != kInvalidLDNumber && k->lu_cache_ld_number != data_ld_number) {
        return kCanSetEditableLogicalDriveLUCacheReassignNotAllowed;
    }
    if (d->lu_cache_ld_number != kInvalidLDNumber && d->lu_cache_ld_number != cache_ld_number) {
        return kCanSetEditableLogicalDriveLUCacheAlreadyCached;
    }
    if (write_policy != kLUCacheWritePolicyWriteThru && write_policy != kLUCacheWritePolicyWriteBack) {
        return kCanSetEditableLogicalDriveLUCacheInvalidPolicy;
    }
    // A cache the controller already runs keeps working write-through whatever its RAID level allows.
    if (!VK_ControllerSupportsLUCacheRAIDPolicy(cda, k->RAID_level, write_policy) &&
        !(!IsNew(*k) && write_policy == kLUCacheWritePolicyWriteThru)) {
        return kCanSetEditableLogicalDriveLUCachePolicyUnsupported;
    }
    if (!IsNew(*k)) {
        const VK_DWORD status = VK_GetLogicalDriveStatusInfo(cda, cache_ld_number);
        if (status != 0 && status != 23 && status != 24 && status != 26) {
            return kCanSetEditableLogicalDriveLUCacheCacheLogicalDriveNotOK;
        }
    }
    // Sizes are tested only once d's size is set. d must fit the rounded data-volume limit of k's
    // algorithm and line, and be at least kMinimumCachedDataBytes in blocks. The earlier
    // block-size test makes the divisor the cacheable block size.
    if (d->flags & kEditableLDSizeSet) {
        if (d->drive_size_blocks > _VK_GetMaxEditableLUCachedDataSizeBlocks(cda, k->lu_cache_algorithm,
                                                                            k->lu_cache_line_size_blocks)) {
            return kCanSetEditableLogicalDriveLUCacheDataLogicalDriveTooLarge;
        }
        if (d->drive_size_blocks < kMinimumCachedDataBytes / d_array->common_block_size) {
            return kCanSetEditableLogicalDriveLUCacheDataLogicalDriveTooSmall;
        }
    }
    if (d_array->flags & kEditableArrBootConnector) {
        return kCanSetEditableLogicalDriveLUCacheCannotCacheBootVolumes;
    }
    // With both sizes set, the cache drive may not be larger than the drive it caches.
    if ((d->flags & kEditableLDSizeSet) && (k->flags & kEditableLDSizeSet) &&
        d->drive_size_blocks < k->drive_size_blocks) {
        return kCanSetEditableLogicalDriveLUCacheCacheLDLargerThanDataLD;
    }
    if (!IsNew(*k)) {
        const VK_BYTE state = LU_CACHE_STATE(VK_GetLogicalDriveLUCacheStatusInfo(cda, cache_ld_number));
        if (!(state & (kLUCacheStateGood | kLUCacheStateFlushing))) {
            return kCanSetEditableLogicalDriveLUCacheStatusNotOK;
        }
    }
    // Encryption must match: both arrays SED-encrypted or neither. A cache drive whose array is
    // not found counts as unencrypted.
    const PEDITABLE_ARRAY k_array = _VK_GetEditableArray(cda, k->editable_array_number);
    const bool k_sed = k_array != nullptr && (k_array->flags & kEditableArrSEDEncryption);
    if (((d_array->flags & kEditableArrSEDEncryption) != 0) != k_sed) {
        return kCanSetEditableLogicalDriveLUCacheInvalidSEDEncryptionState;
    }
    return kCanSetEditableLogicalDriveLUCacheOK;
}

} // namespace

VK_BYTE VK_CanSetEditableLogicalDriveLUCache(PCDA cda, VK_WORD data_ld_number, VK_WORD cache_ld_number,
                                             VK_BYTE write_policy) {
    return StagedAnswer(cda, kCanSetEditableLogicalDriveLUCacheNoEditableConfigCreated,
                        CanSetEditableLogicalDriveLUCache, data_ld_number, cache_ld_number, write_policy);
}

// Links the drives both ways and gives both the policy. d takes k's algorithm and line size so the
// pair carries the same settings, d's accelerator becomes LU cache, and both get the changed flag.
VK_BYTE VK_SetEditableLogicalDriveLUCache(PCDA cda, VK_WORD data_ld_number, VK_WORD cache_ld_number,
                                          VK_BYTE write_policy) {
    CDALock guard(cda);
    if (!EditAllowed(cda, kCanSetEditableLogicalDriveLUCacheOK, VK_CanSetEditableLogicalDriveLUCache,
                     data_ld_number, cache_ld_number, write_policy)) {
        return kSetEditableLogicalDriveLUCacheFailedUnknown;
    }
    // The check passed under the same lock, and it refuses a missing drive, so both pointers are
    // non-null here.
    const PEDITABLE_LOGICAL_DRIVE d = _VK_GetEditableLogicalDrive(cda, data_ld_number);
    const PEDITABLE_LOGICAL_DRIVE k = _VK_GetEditableLogicalDrive(cda, cache_ld_number);
    d->lu_cache_ld_number = cache_ld_number;
    k->lu_cache_ld_number = data_ld_number;
    d->lu_cache_policy = write_policy;
    k->lu_cache_policy = write_policy;
    d->lu_cache_algorithm = k->lu_cache_algorithm;
    d->lu_cache_line_size_blocks = k->lu_cache_line_size_blocks;
    d->logical_drive_accelerator = kLogicalDriveAcceleratorLUCache;
    d->flags |= kEditableLDLUCacheChanged;
    k->flags |= kEditableLDLUCacheChanged;
    return kSetEditableLogicalDriveLUCacheOK;
}

// Turns the line size in blocks back into a code by multiplying by the block size. Example: 128
// blocks × 512 bytes = 65,536, the 64 KB code. The three byte sizes differ, so at most one code
// matches; no match gives 0.
VK_BYTE VK_GetEditableLogicalDriveLUCacheLineSize(PCDA cda, VK_WORD editable_ld_number) {
    return ReadStagedDrive(
        cda, editable_ld_number, VK_BYTE{0}, [function = __func__](const EDITABLE_LOGICAL_DRIVE& ld) {
            const VK_QWORD bytes = VK_QWORD{ld.lu_cache_line_size_blocks} * ld.block_size_bytes;
            VK_BYTE code = 0;
            for (const VK_BYTE c : {kControllerLUCacheLineSize64KB, kControllerLUCacheLineSize128KB,
                                    kControllerLUCacheLineSize256KB}) {
                if (telmar::lucache::LineSizeCodeBytes(static_cast<VK_BYTE>(c)) == bytes) {
                    code = static_cast<VK_BYTE>(c);
                }
            }
            // Only an LU-cache drive must have a known line size. A data drive with none reads 0
            // without an assert.
            if ((ld.flags & kEditableLDLUCache) && code == 0) {
                TELM_SOFT_ASSERT_AT(function, __LINE__,
                                    "!(editable_ld->flags & kEditableLDLUCache) || cache_line_size != 0",
                                    "Unknown cache line size\n");
            }
            return code;
        });
}

namespace {

// The cache drive of the pair a drive belongs to: the drive itself, or the staged drive it names.
PEDITABLE_LOGICAL_DRIVE CacheDriveOf(PCDA cda, PEDITABLE_LOGICAL_DRIVE ld) {
    // A null drive or an LU-cache drive is returned as given. A data drive gives the drive it
    // names, or null if it names none in the list.
    if (ld == nullptr || (ld->flags & kEditableLDLUCache)) {
        return ld;
    }
    return NamedPartner(cda, *ld);
}

// The line size belongs to the cache drive of the pair, so the check may be asked with either
// member's number. The code must give at least one block, be supported and differ from the current
// size. A sized cache drive must stay within both size limits at the new line, and a strip must
// exist for its RAID layout.
VK_BYTE CanSetEditableLogicalDriveLUCacheLineSize(PCDA cda, VK_WORD editable_ld_number, VK_BYTE line_size) {
    if (telmar::ControllerLockedOrUnread(cda)) {
        return kCanSetEditableLogicalDriveLUCacheLineSizeControllerStatusNotOK;
    }
    const PEDITABLE_LOGICAL_DRIVE k = CacheDriveOf(cda, _VK_GetEditableLogicalDrive(cda, editable_ld_number));
    if (k == nullptr) {
        return kCanSetEditableLogicalDriveLUCacheLineSizeInvalidLogicalDrive;
    }
    if (k->block_size_bytes == 0) {
        // Named for the public check, which is what a reader of the log called.
        TELM_LOG_AT(1, "VK_CanSetEditableLogicalDriveLUCacheLineSize", __LINE__,
                    "Unexpected 0 blocksize for ld %u\n", k->ld_number);
        return kCanSetEditableLogicalDriveLUCacheLineSizeInvalidLogicalDrive;
    }
    if (k->flags & kEditableLDLocked) {
        return kCanSetEditableLogicalDriveLUCacheLineSizeLogicalDriveIsLocked;
    }
    if (!(k->flags & kEditableLDRAIDSet)) {
        return kCanSetEditableLogicalDriveLUCacheLineSizeRAIDNotSet;
    }
    const VK_DWORD line_bytes = telmar::lucache::LineSizeCodeBytes(line_size);
    // An unknown code gives 0 bytes and so 0 blocks. A block size larger than the line's bytes
    // also gives 0.
    const VK_DWORD line_blocks = line_bytes / k->block_size_bytes;
    if (line_blocks == 0) {
        return kCanSetEditableLogicalDriveLUCacheLineSizeInvalidCacheLineSize;
    }
    if (!(LU_CACHE_SUPPORTED_LINE_SIZES(VK_ControllerSupportsLUCache(cda)) & line_size)) {
        return kCanSetEditableLogicalDriveLUCacheLineSizeUnsupportedCacheLineSize;
    }
    if (line_blocks == k->lu_cache_line_size_blocks) {
        return kCanSetEditableLogicalDriveLUCacheLineSizeAlreadySet;
    }
    // Both limits are worked out for the new line, not the drive's current one.
    if ((k->flags & kEditableLDSizeSet) &&
        (k->drive_size_blocks >
             _VK_GetMaxEditableLUCacheSizeBlocks(cda, k->lu_cache_algorithm, line_blocks) ||
         k->drive_size_blocks >
             _VK_GetMaxEditableDataVolumePossibleBlocks(cda, k->lu_cache_algorithm, line_blocks))) {
        return kCanSetEditableLogicalDriveLUCacheLineSizeCacheLogicalDriveTooLarge;
    }
    // If no strip matches the new line for the drive's RAID level and drive count, the answer is
    // the drive-count code.
    if (__VK_GetEditableLUCacheStripSizeFromStripe(cda, k->ld_number, line_bytes, k->RAID_level,
                                                   k->num_parity_groups) == 0) {
        return kCanSetEditableLogicalDriveLUCacheLineSizeDriveCountTooLarge;
    }
    return kCanSetEditableLogicalDriveLUCacheLineSizeOK;
}

} // namespace

VK_BYTE VK_CanSetEditableLogicalDriveLUCacheLineSize(PCDA cda, VK_WORD editable_ld_number,
                                                     VK_BYTE line_size) {
    return StagedAnswer(cda, kCanSetEditableLogicalDriveLUCacheLineSizeNoEditableConfigCreated,
                        CanSetEditableLogicalDriveLUCacheLineSize, editable_ld_number, line_size);
}

// Writes the line size to the drive and its named partner, then recomputes the cache drive's strip
// in blocks. Example: a 131,072-byte line on a parity drive with 2 usable drives and a 16,384-byte
// minimum strip gives a 65,536-byte strip, which is 128 blocks at 512 bytes.
VK_BYTE VK_SetEditableLogicalDriveLUCacheLineSize(PCDA cda, VK_WORD editable_ld_number, VK_BYTE line_size) {
    CDALock guard(cda);
    if (!EditAllowed(cda, kCanSetEditableLogicalDriveLUCacheLineSizeOK,
                     VK_CanSetEditableLogicalDriveLUCacheLineSize, editable_ld_number, line_size)) {
        return kSetEditableLogicalDriveLUCacheLineSizeFailed;
    }
    const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, editable_ld_number);
    // The check tested the cache drive's block size. This drive may be the data member, whose own
    // block size is the divisor below.
    if (ld->block_size_bytes == 0) {
        TELM_SOFT_ASSERT("editable_ld->block_size_bytes > 0", "Invalid 0 blocksize for LU cache LD\n");
        // Nothing was changed: not a success.
        return kSetEditableLogicalDriveLUCacheLineSizeFailed;
    }
    const VK_DWORD line_bytes = telmar::lucache::LineSizeCodeBytes(line_size);
    const VK_DWORD line_blocks = line_bytes / ld->block_size_bytes;
    ld->lu_cache_line_size_blocks = line_blocks;
    // The partner is updated even if it does not name this drive back.
    const PEDITABLE_LOGICAL_DRIVE partner = NamedPartner(cda, *ld);
    if (partner != nullptr) {
        partner->lu_cache_line_size_blocks = line_blocks;
    }
    // Only the cache drive's strip follows the line. When `ld` is the data member, its partner is
    // taken as the cache drive.
    const PEDITABLE_LOGICAL_DRIVE k = (ld->flags & kEditableLDLUCache) ? ld : partner;
    if (k != nullptr && k->block_size_bytes != 0) {
        k->strip_size_blocks = __VK_GetEditableLUCacheStripSizeFromStripe(
                                   cda, k->ld_number, line_bytes, k->RAID_level, k->num_parity_groups) /
                               k->block_size_bytes;
    }
    return kSetEditableLogicalDriveLUCacheLineSizeOK;
}
