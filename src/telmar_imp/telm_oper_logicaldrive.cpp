// Operations on one logical drive: the progress of its background operations (rebuild,
// transformation, rekey, rapid and background parity initialization) from the cached copies and from
// fresh replies; bringing a failed one back online; hiding it from or showing it to the host's BIOS.
#include <bit>
#include <cstring>
#include <memory>
#include "pavl_bytes.h"
#include "ppavl_commands.h"
#include "ppavl_debug.h"
#include "ptelm_cda.h"
#include "ptelm_commands.h"
#include "ptelm_encryption.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "ptelm_status.h"
#include "telm_cda_internal.h"
#include "telm_cda_writeback.h"
#include "telm_common.h"
#include "telm_encryption_status.h"
#include "telm_flash_controller.h"
#include "telm_log.h"
#include "telm_oper_logicaldrive.h"
#include "telm_private.h"
#include "telm_prop_settings.h"
#include "telm_cda_write_rule.h"

namespace telmar::settings {

namespace {

// Unsigned 128-bit arithmetic, so that a 64-bit block count times 100, or times a drive count,
// cannot overflow before the division.
__extension__ typedef unsigned __int128 Wide128;

// An all-ones 32-bit count means the 64-bit field holds the value: BlocksLeft and Wide switch to
// it on this value only.
constexpr VK_DWORD kNarrowInvalid = 0xFFFFFFFF;
// A fixed-structure length from this value up means the reply carries the per-drive percent table.
// Shorter replies report one percent, and only for the current volume.
constexpr VK_DWORD kPercentTableMinimumFixedLength = 1443;
// Bytes of the replacement-drive map that RebuildOntoReplacements reads. Every set bit in them
// counts as one replacement drive.
constexpr size_t kReplacementMapBytes = 48;

// A left count above total is clamped, so it reads as 0 done. A total of 0 gives kInvalidProgress.
// Example: total 1000, left 250: done 750, 750 * 100 / 1000 = 75.
VK_BYTE Percent(Wide128 total, Wide128 left) {
    if (left > total) {
        TELM_SOFT_ASSERT("blocks_left <= blocks_total", "Recovering more blocks than on disk\n");
    }
    if (total == 0) {
        TELM_SOFT_ASSERT("blocks_total != 0", "Failed to determine pd blocks of ld\n");
        return kInvalidProgress;
    }
    const Wide128 done = total - (left < total ? left : total);
    // Integer division truncates: 999 of 1000 done reads 99, so 100 appears only when left is 0.
    const Wide128 percent = done * 100 / total;
    if (percent > 100) {
        TELM_SOFT_ASSERT("percent <= 100", "Invalid progress percent\n");
        return kInvalidProgress;
    }
    return static_cast<VK_BYTE>(percent);
}

// Per-logical-drive tables of a surface status: entry width and the field that holds the offset.
struct Table {
    // Bytes per logical-drive entry in the table.
    std::size_t entry;
    // Byte position, inside SURFACE_STATUS, of the 32-bit offset to the table.
    std::size_t offset_field;
};
// The analysis table holds 16-bit words; the percent table holds one byte per logical drive.
constexpr Table kAnalysisTable{2, offsetof(SURFACE_STATUS, dwOffsetToExtendedSurfaceAnalysisStatus)};
constexpr Table kPercentTable{1, offsetof(SURFACE_STATUS, dwOffsetToExtendedInitializationPercentComplete)};

// A logical drive's entry, when the whole table (one entry per logical drive the reply counts) lies
// inside the reply.
std::optional<std::size_t> EntryOffset(pavlin::ByteView s, const Table& table, VK_WORD ld_number) {
    // Gives nullopt when the offset or count cannot be read, the offset is 0, the drive number is
    // not below the count, or the whole table does not fit in the reply. Example: offset 0x200,
    // count 64, entry 2, drive 3 gives 0x206, provided bytes 0x200 to 0x27F are present.
    const auto offset = s.le32(table.offset_field);
    const auto count = s.le16(offsetof(SURFACE_STATUS, wMaximumLogicalDevicesSupported));
    if (!offset || !count || *offset == 0 || ld_number >= *count ||
        !s.has(*offset, static_cast<std::size_t>(*count) * table.entry)) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(*offset) + static_cast<std::size_t>(ld_number) * table.entry;
}

} // namespace

VK_BYTE BlockOperationProgress(VK_QWORD total, VK_QWORD left) {
    return Percent(total, left);
}

// Example: narrow 0xFFFFFFFF with big 5000000000 gives 5000000000. If big is 0, the narrow value
// 0xFFFFFFFF itself is returned as the count.
VK_QWORD BlocksLeft(VK_DWORD blocks_left, VK_QWORD big_blocks_left) {
    return (blocks_left == kNarrowInvalid && big_blocks_left != 0) ? big_blocks_left : blocks_left;
}

// Unlike BlocksLeft, this takes the wide value even when it is 0.
VK_QWORD Wide(VK_DWORD narrow, VK_QWORD wide) {
    return narrow == kNarrowInvalid ? wide : narrow;
}

// The drive's 16-bit analysis word, or nullopt when the table is absent, short, or does not reach
// this drive.
std::optional<VK_WORD> SurfaceAnalysisWord(pavlin::ByteView s, VK_WORD ld_number) {
    const auto at = EntryOffset(s, kAnalysisTable, ld_number);
    if (!at) {
        return std::nullopt;
    }
    return s.le16(*at);
}

// The percent byte is returned as stored, without a range check. An unreadable length or entry
// gives kInvalidProgress.
VK_BYTE SurfaceInitializationPercent(pavlin::ByteView s, VK_WORD ld_number) {
    const auto fixed = s.le32(offsetof(SURFACE_STATUS, dwFixedStructureLength));
    if (!fixed) {
        return kInvalidProgress;
    }
    if (*fixed >= kPercentTableMinimumFixedLength) {
        const auto at = EntryOffset(s, kPercentTable, ld_number);
        return at ? s.u8(*at).value_or(kInvalidProgress) : kInvalidProgress;
    }
    // In the short layout, any drive other than wCurrentVolume gets kInvalidProgress.
    const auto current = s.le16(offsetof(SURFACE_STATUS, wCurrentVolume));
    if (current && *current == ld_number) {
        return s.u8(offsetof(SURFACE_STATUS, bInitializationPercentageComplete)).value_or(kInvalidProgress);
    }
    return kInvalidProgress;
}

// Only the low byte counts, tested in this order: 0x02 fails, 0x04 with 0x01 gives 100, 0x04 alone
// gives 0, 0x01 alone gives invalid, and none of them reads the percent. Example: word 0x0105 has
// low byte 0x05, which gives 100.
VK_BYTE CachedParityInitialization(pavlin::ByteView s, VK_WORD ld_number) {
    const auto word = SurfaceAnalysisWord(s, ld_number);
    if (!word) {
        return kInvalidProgress;
    }
    const VK_BYTE f = static_cast<VK_BYTE>(*word & 0xFF);
    if (f & 0x02) {
        return kFailedProgress;
    }
    if ((f & 0x04) && (f & 0x01)) {
        return 100;
    }
    if (f & 0x04) {
        return 0;
    }
    if (f & 0x01) {
        return kInvalidProgress;
    }
    return SurfaceInitializationPercent(s, ld_number);
}

// The full word is tested, in this order: 0x0002, then 0x0001, then 0x0200; with none set the
// result is 0. Example: 0x0203 reports failure, because 0x0002 is tested first.
VK_BYTE LiveParityInitialization(pavlin::ByteView s, VK_WORD ld_number) {
    const auto word = SurfaceAnalysisWord(s, ld_number);
    if (!word) {
        return kInvalidProgress;
    }
    if (*word & 0x0002) {
        return kFailedProgress;
    }
    if (*word & 0x0001) {
        return 100;
    }
    if (*word & 0x0200) {
        return SurfaceInitializationPercent(s, ld_number);
    }
    return 0;
}

// Rewrites total and left in place so that one percentage spans every replacement drive. Returns
// false only when the offset field or the map cannot be read. It returns true with the counts
// untouched when the offset is 0, there are no replacements, the fault-tolerance count is at most
// 1, or the replacements exceed it.
bool RebuildOntoReplacements(pavlin::ByteView status, VK_WORD drives_for_fault_tolerance, VK_QWORD& total,
                             VK_QWORD& left) {
    const auto offset = status.le16(offsetof(LOGICAL_DRIVE_STATUS, wOffsetToExtendedReplacementDriveMap));
    if (!offset) {
        return false;
    }
    if (*offset == 0) {
        return true;
    }
    const auto map = status.sub(*offset, kReplacementMapBytes);
    if (!map) {
        return false;
    }
    unsigned replacements = 0;
    for (std::size_t i = 0; i < map->size(); ++i) {
        replacements += static_cast<unsigned>(std::popcount(map->data()[i]));
    }
    const unsigned t = drives_for_fault_tolerance;
    if (replacements == 0 || t <= 1 || replacements > t) {
        return true;
    }
    // A left of 0 counts as a whole total, and each replacement beyond the first adds another
    // total. Example: total 1000, left 400, t 3, two replacements gives left 1400 of 3000, which
    // is 53 percent.
    const Wide128 new_left =
        static_cast<Wide128>(left != 0 ? left : total) + static_cast<Wide128>(total) * (replacements - 1);
    const Wide128 new_total = static_cast<Wide128>(total) * t;
    // Scale both down together when the product passes 64 bits: the percentage stays the same.
    Wide128 scale = 1;
    // Example: a total of 2^65 stops at scale 4, giving 2^63, since after a halving by 2 the value
    // 2^64 still exceeds the 64-bit maximum.
    while (new_total / scale > ~VK_QWORD{0}) {
        scale *= 2;
    }
    total = static_cast<VK_QWORD>(new_total / scale);
    left = static_cast<VK_QWORD>(new_left / scale);
    return true;
}

} // namespace telmar::settings

namespace {

// The unit status sits in the low byte of the status word. Only the value kUnitStatusFailed lets a
// drive be enabled.
constexpr VK_DWORD kUnitStatusMask = 0xFF;
constexpr VK_DWORD kUnitStatusFailed = 1;
// Array trouble a drive that failed during a transformation may come back with.
constexpr VK_DWORD kToleratedTransformationArrayStatus =
    kArrayStatusHasFailedLogicalDrive | kArrayStatusHasInvalidSpare;
// The array's drives are still being rebuilt, so the exchanged media are not ready yet.
constexpr VK_DWORD kArrayStillRebuildingForReenable = kArrayStatusHasInitializingLogicalDrive;
// The one bit of bBIOSDisableFlag toggled here; the flag's other bits are kept.
constexpr VK_BYTE kBIOSHidden = 0x02;

// A drive whose encryption, or a controller whose lock, could not be read counts as encrypted and
// locked: the getters' words alone would read them as plaintext and unlocked.
bool ForeignEncryptionLocked(PCDA cda, VK_WORD ld_number) {
    // Locked needs both bits set together; either bit alone does not count.
    constexpr VK_QWORD kLockBits = kControllerEncryptionEnabled | kControllerEncryptionControllerLocked;
    const telmar::StatusReading controller = telmar::ReadControllerEncryptionStatus(cda);
    const telmar::StatusReading drive = telmar::ReadLogicalDriveEncryptionInfo(cda, ld_number);
    const bool encrypted = (drive.word & kLogicalDriveEncryptionEnabled) != 0 || !drive.Read();
    const bool locked = (controller.word & kLockBits) == kLockBits || !controller.Knows(kLockBits);
    return encrypted && locked;
}

// Sets or clears the BIOS-hide bit of the drive's configuration record and asks the host to rescan.
VK_BOOL SetBIOSHidden(PCDA cda, VK_WORD ld_number, bool hide, const char* function) {
    // A read-modify-write of the drive's configuration record, with the guard held across the
    // fetch, the write and the rescan. The rescan is requested even when the write failed, and the
    // write's result is returned.
    if (cda == nullptr) {
        return kFalse;
    }
    CDAWriteLock guard(cda, {});
    LOGICAL_DRIVE_CONFIG* record = VK_GetLogicalDriveConfigurationBufferForUpdate(cda, ld_number);
    if (record == nullptr) {
        TELM_SOFT_ASSERT_AT(function, __LINE__, "new_ld_buffer", "Failed to sense ld %u to %s\n", ld_number,
                            hide ? "hide" : "unhide");
        return kFalse;
    }
    if (hide) {
        record->bBIOSDisableFlag |= kBIOSHidden;
    } else {
        record->bBIOSDisableFlag &= static_cast<VK_BYTE>(~kBIOSHidden);
    }
    const VK_BOOL written = VK_SetConfiguration(cda, ld_number, record);
    if (!written) {
        TELM_SOFT_ASSERT_AT(function, __LINE__, "success", "Failed to %s ld %u\n", hide ? "hide" : "unhide",
                            ld_number);
    }
    PN_ExecuteRegNewDiskMessage(_VK_CDA(cda)->controller_handle);
    return written;
}

} // namespace

// Checks run in order and the first match wins. A failed drive with neither status bit set is
// reported as not replaced. A transformation failure is tested before exchanged media, and the
// encryption lock can only turn an allowed answer into a refusal.
VK_BYTE VK_CanEnableFailedLogicalDrive(PCDA cda, VK_WORD ld_number) {
    if (cda == nullptr) {
        return kCanEnableFailedLogicalDriveIsNotFailed;
    }
    if (_VK_IsControllerOnlineFirmwareActivationRunning(cda, kFalse)) {
        return kCanEnableFailedLogicalDriveControllerOFAActive;
    }
    if ((VK_GetLogicalDriveBasicInfo(cda, ld_number) & kLogicalDriveTypeMask) ==
        kLogicalDriveTypeSplitMirrorSetBackup) {
        return kCanEnableFailedLogicalDriveIsMirrorBackup;
    }
    const VK_DWORD status = VK_GetLogicalDriveStatusInfo(cda, ld_number);
    if ((status & kUnitStatusMask) != kUnitStatusFailed) {
        return kCanEnableFailedLogicalDriveIsNotFailed;
    }
    VK_BYTE result = kCanEnableFailedLogicalDriveFailedDriveNotReplaced;
    if (status & kLogicalDriveStatusFailedDuringTransformation) {
        const VK_DWORD array_status = VK_GetArrayStatusInfo(cda, VK_GetLogicalDriveArray(cda, ld_number));
        // Any array status bit outside the tolerated two blocks it. Example: a status with only
        // kArrayStatusHasFailedLogicalDrive set is allowed.
        result = (array_status & ~kToleratedTransformationArrayStatus) != 0
                     ? kCanEnableFailedLogicalDriveInvalidArrayStatus
                     : kCanEnableFailedLogicalDriveAllowed;
    } else if (status & kLogicalDriveStatusMediaExchangedReadyToReenable) {
        const VK_DWORD array_status = VK_GetArrayStatusInfo(cda, VK_GetLogicalDriveArray(cda, ld_number));
        result = (array_status & kArrayStillRebuildingForReenable) != 0
                     ? kCanEnableFailedLogicalDriveArrayUndergoingRPI
                     : kCanEnableFailedLogicalDriveAllowed;
    }
    if (result == kCanEnableFailedLogicalDriveAllowed && ForeignEncryptionLocked(cda, ld_number)) {
        result = kCanEnableFailedLogicalDriveEncryptionLocked;
    }
    return result;
}

// The check and the command run under one guard, so the status they use is read in the same locked
// state. On success the data area is re-initialised, so cached status comes from new reads.
VK_BOOL VK_DoEnableFailedLogicalDrive(PCDA cda, VK_WORD ld_number) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDAWriteLock guard(cda, {});
    if (VK_CanEnableFailedLogicalDrive(cda, ld_number) != kCanEnableFailedLogicalDriveAllowed) {
        return kFalse;
    }
    // Picks the command from the same status bit that VK_CanEnableFailedLogicalDrive tested first.
    const VK_BYTE opcode =
        (VK_GetLogicalDriveStatusInfo(cda, ld_number) & kLogicalDriveStatusFailedDuringTransformation)
            ? BMIC_ENABLE_FAILED_TRANSFORMING_LOGICAL_DRIVE
            : BMIC_ENABLE_FAILED_LOGICAL_DRIVE;
    const VK_BOOL sent = _VK_BMICHelperNoneBuffer(_VK_CDA(cda)->controller_handle, opcode, 0, ld_number, 0);
    if (sent) {
        VK_ReInitializeCDA(cda);
    }
    return sent;
}

// Both entry points pass their own name, so a failed hide or unhide is logged under the public
// function.
VK_BOOL _VK_HideLogicalDrive(PCDA cda, VK_WORD ld_number) {
    return SetBIOSHidden(cda, ld_number, true, __func__);
}

VK_BOOL _VK_UnhideLogicalDrive(PCDA cda, VK_WORD ld_number) {
    return SetBIOSHidden(cda, ld_number, false, __func__);
}
