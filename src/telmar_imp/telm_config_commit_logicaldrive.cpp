// The logical-drive commit steps: creating new logical drives from their staged records (the
// configuration copy, its signature and timestamp), deleting logical drives after overwriting their
// partition tables, and the steps and passes over existing logical drives: spares, accelerator,
// labels, LU caches and transformations.
#include <array>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <iterator>
#include <optional>

#include "pavl_bytes.h"
#include "pavl_tracked.h"
#include "ppavl_commands.h"
#include "ppavl_platform.h"
#include "ptelm_cda.h"
#include "ptelm_configuration.h"
#include "ptelm_encryption.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "ptelm_status.h"
#include "telm_cda_writeback.h"
#include "telm_config_array.h"
#include "telm_config_commit.h"
#include "telm_config_direct.h"
#include "telm_config_editable.h"
#include "telm_config_geometry.h"
#include "telm_config_logicaldrive.h"
#include "telm_config_transformation.h"
#include "telm_log.h"
#include "telm_private.h"
#include "telm_records.h"

using telmar::commit::CopyForUpdate;
using telmar::commit::kCommitLDCreated;
using telmar::commit::kCommitLDSparesRefused;
using telmar::commit::kNoDevice;
using telmar::commit::kNoLogicalDrive;
using telmar::commit::kVolumeIdSize;
using telmar::commit::TotalFits;
using telmar::commit::Withheld;

// Commit steps: creating and deleting logical drives
//
// A new logical drive is created by writing a configuration copy for its number, built from its
// staged record and array; a logical drive is deleted by writing its own copy with no assigned drive,
// after the host's partition-table signatures on it have been overwritten.

namespace {

// Builds and writes the per-logical-drive configuration copies that a staged (editable)
// configuration commits to the controller. New drives get a copy assembled by the Manage* steps
// from their staged record and array, plus a generated signature and version fields. Deletions
// write a copy with no assigned drives, and may first overwrite the MBR and GPT signatures on the
// host-visible volume, optionally keeping the old blocks for restoration. For existing drives,
// each step takes a fresh copy, edits it and sends it only if it differs. The pre- and
// post-configuration passes decide which steps run for each staged drive. Numbers marked Withheld
// are skipped throughout, so a number still naming another drive is never rewritten.
constexpr VK_WORD kBigMapDrives = 8 * sizeof(LOGICAL_DRIVE_CONFIG::pbBigDriveAssignmentMap);
constexpr VK_BYTE kSparesAutoReplace = 0x01; // bMoreUnitFlags
constexpr VK_BYTE kIOBypassBits = 0x08;      // bMoreUnitFlags
constexpr VK_BYTE kIOBypassAdvancedBits = 0x28;
constexpr VK_BYTE kAcceleratorIOBypass = 3;
constexpr VK_BYTE kConfigFlagSEDEnabled = 0x10; // bConfigurationFlags
constexpr VK_BYTE kBIOSDisableLUCache = 0x02;   // bBIOSDisableFlag
constexpr VK_BYTE kPropertyLUCache = 4;         // bLogicalDriveProperty
constexpr VK_BYTE kPropertyNewDrive = 0x01;
constexpr VK_WORD kNewDriveOS = 0xFD00;
constexpr VK_QWORD kMaxCylinderBlocks = 65535ull * 8160ull;
constexpr VK_QWORD kCylinderBlocks = 255ull * 32ull;
constexpr VK_WORD kMaxCylinders = 0xFFFF;
constexpr VK_WORD kMinPartitionTableBlock = 512; // the MBR signature sits at 510 and 511
constexpr size_t kMBRSignatureAt = 510;
constexpr size_t kGPTAlternateAt = 32;
constexpr char kGPTSignature[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};
constexpr char kGPTMangled[8] = {'D', 'E', 'A', 'D', 'D', 'E', 'A', 'D'};
constexpr VK_BYTE kSEDEnabledBit = 0x01; // of the SED byte (bits 16-23) of the encryption word

// A drive counts as configured data whether it holds plain data or LU-cache data.
bool UsageIsData(VK_BYTE usage) {
    return usage == kPhysicalDriveUsageData || usage == kPhysicalDriveUsageLUCacheData;
}

// A local time that could not be had: no record, or the all-zero one whose day is 0.
bool LocalTimeKnown(time_t now, const struct tm* local) {
    // The -1 check catches a failed time() call, and the null check catches a failed conversion.
    return now != static_cast<time_t>(-1) && local != nullptr && local->tm_mday != 0;
}

// Puts `drives` into the data or spare maps of a configuration copy: the extended map at its
// reported offset on a controller that has one, else the 128-drive map. A map that cannot be used
// is logged as missing and left as it is; a drive it cannot hold is logged and left out, its assertion
// naming the step at `function` and `line`.
void PutDriveMaps(LOGICAL_DRIVE_CONFIG& config, bool extended, bool spares, const VK_WORD* drives,
                  size_t count, VK_WORD ld_number, const char* function, int line) {
    // Bound by reference, so the legacy path below can zero the offset inside the copy itself.
    VK_WORD& offset =
        spares ? config.wOffsetToExtendedSpareAssignmentMap : config.wOffsetToExtendedDriveAssignmentMap;
    VK_BYTE* big = spares ? config.pbBigSpareAssignmentMap : config.pbBigDriveAssignmentMap;
    const char* kind = spares ? "spare" : "data";
    const VK_WORD max_devices = config.wMaximumPhysicalDevicesSupported;
    if (extended) {
        const auto map = telmar::ConfigExtendedMap(config, offset);
        // A missing or out-of-range extended map leaves the copy as it was, with no drives
        // recorded for this kind.
        if (!map) {
            TELM_FUNC_LOG(1,
                          "Ctrl missing extended %s assignment map (off:%u) for ld %u supporting %u drives\n",
                          kind, static_cast<unsigned>(offset), ld_number, max_devices);
            return;
        }
        // The whole span is cleared before any bit is set, so a drive that was there before but is
        // no longer listed disappears.
        telmar::ClearMapSpan(*map);
        for (size_t i = 0; i < count; ++i) {
            const VK_WORD pd = drives[i];
            // A drive at or above the supported maximum is never handed to PutMapBit. A refused
            // bit and an out-of-range drive get the same log line, and the loop goes on with the
            // next drive.
            if (pd >= max_devices || !telmar::PutMapBit(*map, pd)) {
                TELM_LOG_AT(1, function, line,
                            "Assertion '%s_drive_number < ld_buffer->wMaximumPhysicalDevicesSupported' "
                            "failed: Invalid pd number %u for extended %s assignment map for ld %u\n",
                            kind, pd, kind, ld_number);
            }
        }
        return;
    }
    // With no extended map the extended offset is zeroed, so the big map alone carries these
    // drives. The big map is not cleared here: both callers zero it before calling.
    offset = 0;
    for (size_t i = 0; i < count; ++i) {
        const VK_WORD pd = drives[i];
        // kBigMapDrives is eight bits per byte of the big drive map. Any drive number at or past
        // it cannot be represented, so it is left out of the map.
        if (pd >= kBigMapDrives) {
            if (spares) {
                TELM_SOFT_ASSERT_AT(function, line,
                                    "spare_drive_number < 8 * sizeof(ld_buffer->pbBigSpareAssignmentMap)",
                                    "Invalid pd number for big spare assignment map for ld %u\n", ld_number);
            } else {
                TELM_SOFT_ASSERT_AT(
                    function, line, "data_drive_number < 8 * sizeof(ld_buffer->pbBigDriveAssignmentMap)",
                    "Invalid pd number %u for big data assignment map for ld %u\n", pd, ld_number);
            }
            continue;
        }
        // Drive pd sets bit pd%8 of byte pd/8. For example, drive 10 ORs 0x04 into byte 1. Bits
        // already set stay set.
        big[pd / 8] = static_cast<VK_BYTE>(big[pd / 8] | (1u << (pd % 8)));
    }
}

// The staged drive and its array, both present, or nothing.
struct StagedDrive {
    PEDITABLE_LOGICAL_DRIVE ld = nullptr;
    PEDITABLE_ARRAY array = nullptr;
};

// The array is looked up only once the drive is found, so a missing drive also leaves the array
// null.
StagedDrive Staged(PCDA cda, VK_WORD ld_number) {
    StagedDrive staged;
    staged.ld = _VK_GetEditableLogicalDrive(cda, ld_number);
    if (staged.ld != nullptr) {
        staged.array = _VK_GetEditableArray(cda, staged.ld->editable_array_number);
    }
    return staged;
}

enum class Needs { kDrive, kArray };

// A step that builds a configuration copy from a staged drive: `edit` under the lock, given the drive
// and, when the step needs it, its array; nothing without a data area, a copy or what it needs.
template <typename Edit>
void EditStagedDrive(PCDA cda, VK_WORD ld_number, LOGICAL_DRIVE_CONFIG* ld_buffer, Needs needs, Edit edit) {
    if (cda == nullptr || ld_buffer == nullptr) {
        return;
    }
    CDALock guard(cda);
    const StagedDrive s = Staged(cda, ld_number);
    // kDrive steps run even when the staged array is missing. kArray steps run only when both the
    // drive and its array are present.
    if (s.ld == nullptr || (needs == Needs::kArray && s.array == nullptr)) {
        return;
    }
    edit(s);
}

// Clamps a staged count to the capacity of the list that holds the drives. For example, a count of
// 40 over a 32-entry list gives 32, so the loops never read past the list.
size_t ListedDrives(VK_WORD count, size_t capacity) {
    return count < capacity ? count : capacity;
}

// Creates every staged new drive whose encrypted flag matches `encrypted`, in enumeration order. A
// failure does not stop the loop. The result is `error_bit` if any drive was held back or refused,
// and 0 otherwise.
VK_UINT64 CreateNewLogicalDrives(PCDA cda, bool encrypted, VK_UINT64 error_bit) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    if (config == nullptr) {
        return 0;
    }
    VK_UINT64 result = 0;
    for (VK_WORD n = VK_EnumerateEditableLogicalDrives(cda, kNoLogicalDrive); n != kNoLogicalDrive;
         n = VK_EnumerateEditableLogicalDrives(cda, n)) {
        const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, n);
        if (ld == nullptr || !(ld->flags & kEditableLDNewDrive) ||
            ((ld->flags & kEditableLDEncrypted) != 0) != encrypted) {
            continue;
        }
        if (Withheld(cda, n)) {
            // Its number still names a drive whose deletion was refused: a creation would rewrite it.
            TELM_LOG(1, "Ld %u still held by the controller: not created\n", static_cast<unsigned>(n));
            result = error_bit;
        } else if (__VK_CommitCreateLogicalDrive(cda, n)) {
            // A successful creation marks the configuration for a cache configuration update. It
            // also tags the drive kCommitLDCreated, so later steps in this commit can tell it
            // exists on the controller.
            config->flags |= kEditableConfigCacheConfig;
            ld->flags |= kCommitLDCreated;
        } else {
            // A refused creation withholds its number, so the later label, LU-cache and settings
            // steps skip it instead of writing to whatever the number names.
            telmar::commit::Withhold(cda, n);
            result = error_bit;
        }
    }
    return result;
}

// A read starts from zeros, so no byte of an earlier block or of the heap can pass for a signature.
bool TransferBlock(DeviceDescriptor device, bool read, VK_QWORD lba, VK_BYTE* block, VK_WORD block_size) {
    if (read) {
        std::memset(block, 0, block_size);
    }
    // One request moves exactly one block: the buffer size and the block size are the same value.
    // The call succeeds only when the platform reports eCOMMAND_STATUS_OK.
    IORequest request{};
    request.transfer_type = read ? eDATA_TRANSFER_IN : eDATA_TRANSFER_OUT;
    request.lba_offset = lba;
    request.io_buffer = block;
    request.io_buffer_size = block_size;
    request.block_size_in_bytes = block_size;
    return PN_ExecuteIORequest(device, &request) == eCOMMAND_STATUS_OK;
}

} // namespace

namespace telmar {

// Finds the extended assignment map at `offset` inside the copy. The map has one bit per supported
// drive, rounded up to whole bytes: 1024 drives give (1024+7)/8 = 128 bytes, and 0 drives give no
// map at all.
std::optional<pavlin::ByteSpan> ConfigExtendedMap(LOGICAL_DRIVE_CONFIG& config, size_t offset) {
    const size_t map_bytes = (static_cast<size_t>(config.wMaximumPhysicalDevicesSupported) + 7) / 8;
    // An offset that falls inside the fixed fields would make the map overlap them, so it is
    // rejected.
    if (offset < kConfigFixedFieldsEnd || map_bytes == 0) {
        return std::nullopt;
    }
    // The write sends the total the copy reports, so a map beyond it would never reach the controller.
    return MapSpanAt(pavlin::ByteSpan(&config, sizeof(config)), config.dwTotalStructureLength, offset,
                     map_bytes);
}

// Acts only on a block that ends its first 512 bytes with the standard MBR boot signature 0x55
// 0xAA. Those two bytes are replaced, and true means the block changed and must be written back.
bool MangleMBRSignature(pavlin::ByteSpan block) {
    const pavlin::ByteView view = block.view();
    if (view.u8(kMBRSignatureAt) != VK_BYTE{0x55} || view.u8(kMBRSignatureAt + 1) != VK_BYTE{0xAA}) {
        return false;
    }
    block.put8(kMBRSignatureAt, 0xDE);
    block.put8(kMBRSignatureAt + 1, 0xAD);
    return true;
}

// Looks for the standard GPT header signature at the start of the block and, if it is there,
// overwrites it. It returns the header's alternate-header LBA, read from byte 32, so the caller
// can mangle the backup header too.
std::optional<VK_QWORD> MangleGPTSignature(pavlin::ByteSpan block) {
    const pavlin::ByteView view = block.view();
    const auto alternate = view.le64(kGPTAlternateAt);
    // le64 gives nothing when the block cannot hold the field. In that case the block is treated
    // as having no GPT header, even if the signature matches.
    if (!alternate || std::memcmp(view.data(), kGPTSignature, sizeof(kGPTSignature)) != 0) {
        return std::nullopt;
    }
    block.put_bytes(0, kGPTMangled, sizeof(kGPTMangled));
    return *alternate;
}

// Maps a drive's reported block size to the size used for partition-table I/O. A size of 0 is read
// as 512, anything below 512 gives 0 (unusable), and any other size is kept as is. For example,
// 4096 stays 4096 and 256 gives 0.
VK_WORD PartitionTableBlockSize(VK_WORD block_size_bytes) {
    if (block_size_bytes == 0) {
        return kMinPartitionTableBlock;
    }
    return block_size_bytes < kMinPartitionTableBlock ? 0 : block_size_bytes;
}

} // namespace telmar

// Packs the low 6 bits of the drive number, then month, day, hour, minute and second into one
// 32-bit word. For example, drive 3 with tm_mon 4, day 15, 10:30:45 gives
// 0x0C000000|0x01000000|0x001E0000|0xA000|0x780|0x2D = 0x0D1EA7AD.
VK_DWORD __VK_GenerateLogicalDriveSignature(VK_WORD ld_number) {
    time_t now = time(nullptr);
    const pavlin::TrackedPtr<struct tm> local(VK_localtime_s(&now));
    if (!LocalTimeKnown(now, local.get())) {
        TELM_SOFT_ASSERT("dtPtr != ((void *)0)", "Failed to get local time for ld signature\n");
        return 0;
    }
    // Masks each value to its width before shifting, so an out-of-range value cannot spill into
    // its neighbour. Drive 64, for example, packs as 0.
    const auto field = [](int value, unsigned bits, unsigned shift) {
        return (static_cast<VK_DWORD>(value) & ((1u << bits) - 1u)) << shift;
    };
    // tm_mon goes in as 0 to 11 here. The timestamp below adds 1.
    return field(ld_number, 6, 26) | field(local->tm_mon, 4, 22) | field(local->tm_mday, 5, 17) |
           field(local->tm_hour, 5, 12) | field(local->tm_min, 6, 6) | field(local->tm_sec, 6, 0);
}

// Packs the year into bits 20 to 31, the month (1 to 12) into 16 to 19, then day, hour and minute.
// For example, 10:30 fills the low 11 bits with (10<<6)|30 = 0x2BE. A year above 4095 would lose
// its high bits.
VK_DWORD __VK_GenerateTimestamp(void) {
    time_t now = time(nullptr);
    const pavlin::TrackedPtr<struct tm> local(VK_localtime_s(&now));
    if (!LocalTimeKnown(now, local.get())) {
        return 0;
    }
    const auto field = [](long long value, unsigned bits, unsigned shift) {
        return (static_cast<VK_DWORD>(value) & ((1u << bits) - 1u)) << shift;
    };
    return field(static_cast<long long>(local->tm_year) + 1900, 12, 20) | field(local->tm_mon + 1, 4, 16) |
           field(local->tm_mday, 5, 11) | field(local->tm_hour, 5, 6) | field(local->tm_min, 6, 0);
}

// Counts every staged physical drive whose usage is data or LU-cache data, across the whole
// controller rather than one array.
VK_WORD __VK_GetEditableControllerConfiguredDataDriveCount(PCDA cda) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    VK_WORD count = 0;
    for (VK_WORD pd = VK_EnumerateEditablePhysicalDrives(cda, kNoDevice); pd != kNoDevice;
         pd = VK_EnumerateEditablePhysicalDrives(cda, pd)) {
        if (UsageIsData(VK_GetEditablePhysicalDriveUsageInfo(cda, pd))) {
            ++count;
        }
    }
    return count;
}

// Fills the fault-tolerance fields of the copy from the staged RAID code, parity groups and the
// array's data-drive count.
void __VK_ManageEditableLogicalDriveFaultTolerance(PCDA cda, VK_WORD ld_number,
                                                   LOGICAL_DRIVE_CONFIG* ld_buffer) {
    EditStagedDrive(cda, ld_number, ld_buffer, Needs::kArray, [&](const StagedDrive& s) {
        const VK_WORD data_drives = s.array->data_drive_count;
        const VK_WORD usable =
            __VK_GetUsableDriveCount(data_drives, s.ld->RAID_level, s.ld->num_parity_groups);
        // Consumed drives are the data drives minus the usable ones; for example, 8 data drives
        // with 6 usable give 2. When the usable count exceeds the data count, the result is 0
        // rather than an underflow.
        const VK_WORD consumed = usable <= data_drives ? static_cast<VK_WORD>(data_drives - usable) : 0;
        struct Encoding {
            VK_WORD mode;
            VK_BYTE distribution;
            VK_BYTE groups;
            VK_WORD consumed;
        };
        std::optional<Encoding> e;
        switch (s.ld->RAID_level) {
            case 1:
                e = Encoding{0, 2, 0, 0};
                break;
            case 2:
            case 3:
                e = Encoding{2, 2, 0, 0};
                break;
            case 4:
                e = Encoding{3, 2, 0, 0};
                break;
            case 5:
                e = Encoding{3, 7, s.ld->num_parity_groups, consumed};
                break;
            case 6:
                e = Encoding{5, 2, 0, 2};
                break;
            case 7:
                e = Encoding{5, 7, s.ld->num_parity_groups, consumed};
                break;
            case 8:
            case 9:
                e = Encoding{6, 2, 0, consumed};
                break;
            // An unlisted RAID code leaves all four fault-tolerance fields as they were in the
            // copy. The strip size below is still written.
            default:
                break;
        }
        if (e) {
            ld_buffer->wFaultToleranceMode = e->mode;
            ld_buffer->bDataDistributionMode = e->distribution;
            ld_buffer->bNumberOfParityGroups = e->groups;
            ld_buffer->wDrivesConsumedForFaultTolerance = e->consumed;
        }
        // Only the low 16 bits of the strip size fit in wDistribution.
        ld_buffer->wDistribution = static_cast<VK_WORD>(s.ld->strip_size_blocks & 0xFFFF);
    });
}

void __VK_ManageEditableLogicalDriveDataDrives(PCDA cda, VK_WORD ld_number, LOGICAL_DRIVE_CONFIG* ld_buffer) {
    EditStagedDrive(cda, ld_number, ld_buffer, Needs::kArray, [&, function = __func__](const StagedDrive& s) {
        // Both the legacy 32-bit map and the big map are zeroed first, because PutDriveMaps only
        // sets bits in the big map and never clears it.
        ld_buffer->dwDriveAssignmentMap = 0;
        std::memset(ld_buffer->pbBigDriveAssignmentMap, 0, sizeof(ld_buffer->pbBigDriveAssignmentMap));
        PutDriveMaps(*ld_buffer, _VK_ControllerSupportsExtendedDriveMap(cda) != kFalse, false,
                     s.array->data_drives,
                     ListedDrives(s.array->data_drive_count, std::size(s.array->data_drives)), ld_number,
                     function, __LINE__);
        ld_buffer->wOffsetToExtendedPhysicalDriveOrderList = 0;
        // The assigned count is the staged count, not clamped to the list capacity the way the map
        // was.
        ld_buffer->wAssignedDrives = s.array->data_drive_count;
        // wPhysicalDrives takes the controller-wide data-drive count, which takes the lock again
        // inside this edit.
        ld_buffer->wPhysicalDrives = __VK_GetEditableControllerConfiguredDataDriveCount(cda);
    });
}

void __VK_ManageEditableLogicalDriveSpareDrives(PCDA cda, VK_WORD ld_number,
                                                LOGICAL_DRIVE_CONFIG* ld_buffer) {
    EditStagedDrive(cda, ld_number, ld_buffer, Needs::kArray, [&, function = __func__](const StagedDrive& s) {
        const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
        const auto raid = static_cast<VK_BYTE>(VK_GetEditableLogicalDriveRAIDInfo(cda, ld_number) & 0xFF);
        const bool extended = _VK_ControllerSupportsExtendedDriveMap(cda) != kFalse;
        ld_buffer->dwSpareAssignmentMap = 0;
        std::memset(ld_buffer->pbBigSpareAssignmentMap, 0, sizeof(ld_buffer->pbBigSpareAssignmentMap));
        // Spare maps are always cleared first. When the drive's RAID info is RAID 0 and the
        // controller activates spares only on failure, the extended spare map is also wiped, and
        // the copy leaves with no spares.
        if (raid == kRAID0 && config->controller_spare_activation_mode == kControllerSAMTypeFailure) {
            // Spares would never be activated for it: the copy goes without any.
            if (const auto map =
                    telmar::ConfigExtendedMap(*ld_buffer, ld_buffer->wOffsetToExtendedSpareAssignmentMap)) {
                telmar::ClearMapSpan(*map);
            }
            return;
        }
        // PutDriveMaps takes the extended map only when the controller supports it. Otherwise it
        // fills the big spare map that was just zeroed.
        const size_t count = ListedDrives(s.array->spare_drive_count, std::size(s.array->spare_drives));
        PutDriveMaps(*ld_buffer, extended, true, s.array->spare_drives, count, ld_number, function, __LINE__);
        if (count > 0) {
            // Only the last listed spare's usage decides the auto-replace flag for the whole
            // drive. With no spares, the flag keeps its current value.
            const bool auto_replace =
                VK_GetEditablePhysicalDriveUsageInfo(cda, s.array->spare_drives[count - 1]) ==
                kPhysicalDriveUsageAutoReplaceStandbySpare;
            ld_buffer->bMoreUnitFlags =
                static_cast<VK_BYTE>(auto_replace ? ld_buffer->bMoreUnitFlags | kSparesAutoReplace
                                                  : ld_buffer->bMoreUnitFlags & ~kSparesAutoReplace);
        }
    });
}

void __VK_ManageEditableLogicalDriveSize(PCDA cda, VK_WORD ld_number, LOGICAL_DRIVE_CONFIG* ld_buffer) {
    EditStagedDrive(cda, ld_number, ld_buffer, Needs::kDrive, [&](const StagedDrive& s) {
        const VK_QWORD offset = s.ld->physical_drive_offset_block;
        // The 32-bit offset saturates. For example, an offset of 5,000,000,000 blocks stores
        // 0xFFFFFFFF there, while qwExtendedOffsetToData keeps the full value.
        ld_buffer->data_offset = offset <= 0xFFFFFFFFull ? static_cast<VK_DWORD>(offset) : 0xFFFFFFFFu;
        ld_buffer->qwExtendedOffsetToData = offset;
        ld_buffer->qwBigBlocksInLogicalDrive = s.ld->drive_size_blocks;
        // Cylinders are counted in units of 255*32 = 8160 blocks, so 1,000,000 blocks gives 122.
        // Past 65535*8160 = 534,765,600 blocks, the count is pinned at 0xFFFF so it does not wrap
        // in 16 bits.
        const VK_WORD cylinders = s.ld->drive_size_blocks > kMaxCylinderBlocks
                                      ? kMaxCylinders
                                      : static_cast<VK_WORD>(s.ld->drive_size_blocks / kCylinderBlocks);
        DRIVE_PARAM_TABLE& table = ld_buffer->logicalDriveParamTable;
        table.bMaxHeads = 255;
        table.bSectorsPerTrack = s.ld->sectors_per_track;
        table.bDriveControl = 8;
        table.wPreCompCylinder = 0xFFFF;
        table.wMaxCylinders = cylinders;
        table.wLandingZone = cylinders;
        // The checksum makes the bytes before bChecksum plus the checksum add to 0 modulo 256. For
        // example, a byte sum of 0x37 gives 0xC9, and a sum of 0 wraps 0x100 to 0.
        VK_BYTE sum = 0;
        const auto* bytes = reinterpret_cast<const VK_BYTE*>(&table);
        for (size_t i = 0; i < offsetof(DRIVE_PARAM_TABLE, bChecksum); ++i) {
            sum = static_cast<VK_BYTE>(sum + bytes[i]);
        }
        table.bChecksum = static_cast<VK_BYTE>(0x100 - sum);
        // The block size is written last and is not part of the parameter-table checksum.
        ld_buffer->wBlockSize = s.ld->block_size_bytes;
    });
}

void __VK_ManageEditableLogicalDriveAccelerator(PCDA cda, VK_WORD ld_number,
                                                LOGICAL_DRIVE_CONFIG* ld_buffer) {
    EditStagedDrive(cda, ld_number, ld_buffer, Needs::kDrive, [&](const StagedDrive& s) {
        // Controllers with advanced accelerated writes get a wider bit set. Only the set chosen
        // for this controller is set or cleared, and the other bits of bMoreUnitFlags are kept.
        const VK_BYTE bits =
            VK_ControllerSupportsIOAccelAdvancedWrites(cda) ? kIOBypassAdvancedBits : kIOBypassBits;
        ld_buffer->bMoreUnitFlags = static_cast<VK_BYTE>(
            s.ld->logical_drive_accelerator == kAcceleratorIOBypass ? ld_buffer->bMoreUnitFlags | bits
                                                                    : ld_buffer->bMoreUnitFlags & ~bits);
    });
}

void __VK_PrepNewEditableLogicalDrive(PCDA cda, VK_WORD ld_number, LOGICAL_DRIVE_CONFIG* ld_buffer) {
    // Builds the complete copy for a new drive. It is used for the first creation attempt and
    // again for the retry without spares, so it never touches the spare maps.
    EditStagedDrive(cda, ld_number, ld_buffer, Needs::kArray, [&](const StagedDrive& s) {
        ld_buffer->wCPCPort = 2;
        // The distribution mode is a default set before the fault-tolerance step. That step
        // overwrites it for every RAID code it knows.
        ld_buffer->bDataDistributionMode = 2;
        ld_buffer->bParityShiftFactor = 4;
        ld_buffer->bParityDistributionMode = 0;
        ld_buffer->bDriveTypeMixFlag = 0;
        __VK_ManageEditableLogicalDriveFaultTolerance(cda, ld_number, ld_buffer);
        // The low two bits of the staged initialization method are ORed in, so any bits already
        // set in the copy stay set.
        ld_buffer->bFastParityInitialization = static_cast<VK_BYTE>(
            ld_buffer->bFastParityInitialization | (s.ld->logical_drive_initialization_method & 0x03));
        __VK_ManageEditableLogicalDriveDataDrives(cda, ld_number, ld_buffer);
        __VK_ManageEditableLogicalDriveSize(cda, ld_number, ld_buffer);
        if (s.ld->flags & kEditableLDLUCache) {
            // The LU-cache property is assigned, not ORed, so it must come before the new-drive
            // bit is ORed in below. Otherwise that bit would be lost.
            ld_buffer->bLogicalDriveProperty = kPropertyLUCache;
            ld_buffer->bBIOSDisableFlag =
                static_cast<VK_BYTE>(ld_buffer->bBIOSDisableFlag | kBIOSDisableLUCache);
        } else {
            ld_buffer->bBIOSDisableFlag =
                static_cast<VK_BYTE>(ld_buffer->bBIOSDisableFlag & ~kBIOSDisableLUCache);
        }
        ld_buffer->wOS = kNewDriveOS;
        ld_buffer->bLogicalDriveProperty =
            static_cast<VK_BYTE>(ld_buffer->bLogicalDriveProperty | kPropertyNewDrive);
        __VK_ManageEditableLogicalDriveAccelerator(cda, ld_number, ld_buffer);
        // The signature is stamped from the current local time. It is 0 if the time cannot be
        // read.
        ld_buffer->signature = __VK_GenerateLogicalDriveSignature(ld_number);
        ld_buffer->bGUIMajorVer = 0;
        ld_buffer->bGUIMinorVer = 0;
        ld_buffer->bGUIOptions = 9;
        const VK_DWORD raid_info = VK_ControllerSupportsAdditionalRAIDInfo(cda);
        // The version is taken from the first feature the controller reports, checked from the
        // newest down. A controller with none of the four gets 16.
        ld_buffer->bConfigModMajorVer = VK_ControllerSupportsDriveWriteCacheForAllDrives(cda)   ? 20
                                        : VK_ControllerSupportsConfigurableLUCacheLineSize(cda) ? 19
                                        : (raid_info & kControllerSupportsNVMeRAID)             ? 18
                                        : (raid_info & kControllerSupports4knRAID)              ? 17
                                                                                                : 16;
        // The SED flag is set only when both the drive and its array ask for SED encryption. It is
        // never cleared here.
        if ((s.ld->flags & kEditableLDEnableSED) && (s.array->flags & kEditableArrSEDEncryption)) {
            ld_buffer->bConfigurationFlags =
                static_cast<VK_BYTE>(ld_buffer->bConfigurationFlags | kConfigFlagSEDEnabled);
        }
    });
}

// Builds and sends the creation copy for one staged drive. If the controller refuses and certain
// conditions hold, it retries once without spares.
VK_BOOL __VK_CommitCreateLogicalDrive(PCDA cda, VK_WORD ld_number) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    const StagedDrive s = Staged(cda, ld_number);
    // The copy is fetched before the staged record is checked, so the failure path below has to
    // free it.
    LOGICAL_DRIVE_CONFIG* new_ld_buffer = VK_GetLogicalDriveConfigurationBufferForUpdate(cda, ld_number);
    if (new_ld_buffer == nullptr) {
        TELM_SOFT_ASSERT("new_ld_buffer != ((void *)0)", "Failed to get set config buffer for ld\n");
        return kFalse;
    }
    if (s.ld == nullptr || s.array == nullptr) {
        // Without its staged record and array there is nothing to build the drive from.
        VK_free(new_ld_buffer);
        TELM_FUNC_LOG(1, "Failed to create ld %u\n", ld_number);
        return kFalse;
    }
    // Spares are added after the rest of the copy, so the retry below can reuse PrepNew alone to
    // get the same copy without spares.
    __VK_PrepNewEditableLogicalDrive(cda, ld_number, new_ld_buffer);
    __VK_ManageEditableLogicalDriveSpareDrives(cda, ld_number, new_ld_buffer);
    const PEDITABLE_LOGICAL_DRIVE ld = s.ld;
    TELM_FUNC_LOG(2,
                  "Creating ld %u\n ->flags......0x%08X\n ->array......%u\n ->RAID.......%u\n "
                  "->npg........%u\n ->strip......%u\n ->blocksize..%u\n ->pd_offset..%llu\n "
                  "->pd_blocks..%llu\n ->size.......%llu\n ->accel......%u\n",
                  ld_number, static_cast<unsigned>(ld->flags & 0xFFFFFFFFu), ld->editable_array_number,
                  ld->RAID_level, ld->num_parity_groups, ld->strip_size_blocks, ld->block_size_bytes,
                  static_cast<unsigned long long>(ld->physical_drive_offset_block),
                  static_cast<unsigned long long>(ld->physical_drive_blocks_per_drive),
                  static_cast<unsigned long long>(ld->drive_size_blocks), ld->logical_drive_accelerator);
    if (VK_SetConfiguration(cda, ld_number, new_ld_buffer)) {
        return kTrue;
    }
    // The retry is tried only when the controller reports no arrays at all, the drive is RAID 0
    // with a valid array number, and spares were part of the refused copy.
    const bool no_arrays =
        VK_RequestArrayConfigurationInformation(cda) && _VK_CDA(cda)->total_array_count == 0;
    if (no_arrays && ld->RAID_level == kRAID0 && ld->editable_array_number < kMaxArraysSupported &&
        s.array->spare_drive_count > 0) {
        TELM_FUNC_LOG(1, "First attempt to create ld %u failed: Re-trying w/o spares...\n", ld_number);
        new_ld_buffer = VK_GetLogicalDriveConfigurationBufferForUpdate(cda, ld_number);
        if (new_ld_buffer == nullptr) {
            TELM_SOFT_ASSERT("new_ld_buffer != ((void *)0)", "Set config for ld failed\n");
            return kFalse;
        }
        // A fresh copy is taken and rebuilt without the spare step.
        __VK_PrepNewEditableLogicalDrive(cda, ld_number, new_ld_buffer);
        const VK_BOOL created = VK_SetConfiguration(cda, ld_number, new_ld_buffer);
        if (created) {
            __VK_CommitEditableControllerParameters(cda);
            // Marking spares changed makes the post-configuration pass send them in a separate
            // spare write once the drive exists.
            ld->flags |= kEditableLDSparesChanged;
            TELM_FUNC_LOG(2, "LD %u created w/o spares (pending later change)\n", ld_number);
        } else {
            TELM_FUNC_LOG(1, "Failed to create ld %u w/o spares\n", ld_number);
        }
        return created;
    }
    TELM_FUNC_LOG(1, "Failed to create ld %u\n", ld_number);
    return kFalse;
}

VK_UINT64 __VK_CommitCreateNewPlaintextLogicalDrives(PCDA cda) {
    return CreateNewLogicalDrives(cda, false, kEditableConfigurationCommitErrorCreatePlainTextLogicalDrives);
}

VK_UINT64 __VK_CommitCreateNewEncryptedLogicalDrives(PCDA cda) {
    return CreateNewLogicalDrives(cda, true, kEditableConfigurationCommitErrorCreateEncryptedLogicalDrives);
}

// Decides whether the partition tables on a drive may be overwritten. Refused are drives in the
// listed unavailable or busy states, cache drives, and drives with controller or SED encryption
// enabled.
VK_BOOL __VK_CheckLogicalDriveAllowsMangling(PCDA cda, VK_WORD ld_number) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    switch (LOGICAL_DRIVE_UNIT_STATUS(VK_GetLogicalDriveStatusInfo(cda, ld_number))) {
        case kLogicalDriveUnitStatus1Failed:
        case kLogicalDriveUnitStatus2NotConfigured:
        case kLogicalDriveUnitStatus6WrongDriveReplaced:
        case kLogicalDriveUnitStatus7DriveImproperlyConnected:
        case kLogicalDriveUnitStatus11NotYetAvailable:
        case kLogicalDriveUnitStatus14Ejected:
        case kLogicalDriveUnitStatus15EraseInProgress:
        case kLogicalDriveUnitStatus18RPIInProgress:
            return kFalse;
        default:
            break;
    }
    // The drive type is in the low four bits of the basic info.
    if ((VK_GetLogicalDriveBasicInfo(cda, ld_number) & 0x0F) == kLogicalDriveTypeCache) {
        return kFalse;
    }
    const VK_DWORD encryption = VK_GetLogicalDriveEncryptionInfo(cda, ld_number);
    if ((encryption & kLogicalDriveEncryptionEnabled) ||
        (LOGICAL_DRIVE_SED_ENCRYPTION_STATUS(encryption) & kSEDEnabledBit)) {
        return kFalse;
    }
    return kTrue;
}

namespace {

// What an overwrite keeps of the blocks it writes: nothing, for the plain overwrite.
struct KeepNothing {
    bool Start(VK_WORD /*block_size*/) { return true; }
    void Read(const VK_BYTE* /*block*/) {}
    bool Writing(VK_QWORD /*lba*/) { return true; }
};

// The overwrites of one block each: read it, replace the signature when it is there, and write it
// back once `keep` has taken the image as read (a block it cannot keep is left as it is).
template <typename Keep>
VK_BOOL MangleMBR(DeviceDescriptor device, VK_WORD block_size, VK_BYTE* block, Keep& keep) {
    // A block too small for the signature is neither read nor written.
    if (block == nullptr || telmar::PartitionTableBlockSize(block_size) != block_size) {
        return kFalse;
    }
    // The MBR is LBA 0 of the volume.
    if (!TransferBlock(device, true, 0, block, block_size)) {
        return kFalse;
    }
    keep.Read(block);
    if (!telmar::MangleMBRSignature(pavlin::ByteSpan(block, block_size))) {
        // No signature means nothing to overwrite, which counts as success.
        return kTrue;
    }
    if (!keep.Writing(0)) {
        return kFalse;
    }
    return TransferBlock(device, false, 0, block, block_size) ? kTrue : kFalse;
}

// Mangles the primary GPT header at LBA 1 and then the alternate header it points to. Both passes
// reuse the same block buffer.
template <typename Keep>
VK_BOOL MangleGPT(DeviceDescriptor device, VK_WORD block_size, VK_BYTE* block, Keep& keep) {
    if (block == nullptr || telmar::PartitionTableBlockSize(block_size) != block_size) {
        return kFalse;
    }
    const pavlin::ByteSpan span(block, block_size);
    if (!TransferBlock(device, true, 1, block, block_size)) {
        return kFalse;
    }
    keep.Read(block);
    const std::optional<VK_QWORD> alternate = telmar::MangleGPTSignature(span);
    if (!alternate) {
        return kTrue;
    }
    if (!keep.Writing(1) || !TransferBlock(device, false, 1, block, block_size)) {
        return kFalse;
    }
    // An alternate LBA of 0 is taken as no backup header, and the job ends after the primary.
    if (*alternate == 0) {
        return kTrue;
    }
    if (!TransferBlock(device, true, *alternate, block, block_size)) {
        return kFalse;
    }
    keep.Read(block);
    // The alternate block is checked again for the signature before anything is written to it. A
    // block that has none is left untouched.
    if (!telmar::MangleGPTSignature(span)) {
        return kTrue;
    }
    if (!keep.Writing(*alternate)) {
        return kFalse;
    }
    return TransferBlock(device, false, *alternate, block, block_size) ? kTrue : kFalse;
}

// The host descriptor and block size of a logical drive whose partition tables may be overwritten;
// nothing when the drive is excluded or cannot be reached.
struct TableDevice {
    DeviceDescriptor device = nullptr;
    VK_WORD block_size = 0;
};

// The descriptors and this drive's sense buffer are requested before the record is read, so the
// handle and block size come from the controller's current view.
std::optional<TableDevice> ManglingTarget(PCDA cda, VK_WORD ld_number) {
    if (!__VK_CheckLogicalDriveAllowsMangling(cda, ld_number) || !VK_RequestLogicalDriveDescriptors(cda) ||
        !VK_RequestSenseConfigurationBuffer(cda, ld_number)) {
        return std::nullopt;
    }
    const LogicalDriveRecord& record = _VK_CDA(cda)->ld_record_list[ld_number];
    const VK_WORD block_size = telmar::PartitionTableBlockSize(record.block_size_bytes);
    // A missing host handle, or a block size below 512 bytes, rules the drive out.
    if (record.logical_drive_handle == nullptr || block_size == 0) {
        return std::nullopt;
    }
    return TableDevice{record.logical_drive_handle, block_size};
}

template <typename Keep> void MangleTables(PCDA cda, VK_WORD ld_number, Keep& keep) {
    // The range check comes before ld_record_list is indexed by the number.
    if (cda == nullptr || ld_number >= kMaxLogicalDrivesSupported) {
        return;
    }
    CDALock guard(cda);
    const std::optional<TableDevice> target = ManglingTarget(cda, ld_number);
    if (!target) {
        return;
    }
    // One zeroed block buffer serves both the MBR and GPT passes. keep.Start sizes the keeper's
    // own buffer to the same block size.
    const pavlin::TrackedBuffer block = PN_TRACKED_ZEROED(target->block_size);
    if (!block || !keep.Start(target->block_size)) {
        return;
    }
    // Both passes always run and their results are ignored, so a GPT disk is mangled even when its
    // MBR read fails.
    MangleMBR(target->device, target->block_size, block.get(), keep);
    MangleGPT(target->device, target->block_size, block.get(), keep);
}

} // namespace

// The cda argument is unused. These entry points work straight on the given device and
// caller-owned block.
VK_BOOL __VK_MangleMBRTable(PCDA /*cda*/, DeviceDescriptor device, VK_WORD block_size, VK_BYTE* block) {
    KeepNothing keep;
    return MangleMBR(device, block_size, block, keep);
}

VK_BOOL __VK_MangleGPTTable(PCDA /*cda*/, DeviceDescriptor device, VK_WORD block_size, VK_BYTE* block) {
    KeepNothing keep;
    return MangleGPT(device, block_size, block, keep);
}

// Overwrites the partition tables of one logical drive and keeps no copy of the old blocks.
void __VK_ManglePartitionTable(PCDA cda, VK_WORD ld_number) {
    KeepNothing keep;
    MangleTables(cda, ld_number, keep);
}

namespace telmar {

// Overwrites like __VK_ManglePartitionTable, but stores each block image before its changed
// version is written, keyed by drive and LBA, so Restore can put it back.
void PartitionTableBackup::Overwrite(PCDA cda, VK_WORD ld_number) {
    // The image of the block last read, and where it goes once its overwrite is about to be written.
    struct Keep {
        PartitionTableBackup& backup;
        VK_WORD ld_number;
        pavlin::TrackedBuffer before;
        bool Start(VK_WORD block_size) {
            before = PN_TRACKED_ZEROED(block_size);
            return static_cast<bool>(before);
        }
        void Read(const VK_BYTE* block) { std::memcpy(before.get(), block, before.size()); }
        // A block already kept for the same drive and LBA reuses its slot and takes the newer
        // image. Otherwise a new slot is appended. When all slots are full, false stops the write,
        // so no block is overwritten without a copy.
        bool Writing(VK_QWORD lba) {
            Kept* slot = nullptr;
            for (size_t i = 0; i < backup.count_ && slot == nullptr; ++i) {
                Kept& k = backup.kept_[i];
                slot = k.ld_number == ld_number && k.lba == lba ? &k : nullptr;
            }
            if (slot == nullptr) {
                if (backup.count_ == backup.kept_.size()) {
                    return false;
                }
                slot = &backup.kept_[backup.count_++];
                slot->ld_number = ld_number;
                slot->lba = lba;
            }
            // The slot gets its own buffer copied from `before`, because `before` is overwritten
            // by the next read.
            slot->block = PN_TRACKED_ZEROED(before.size());
            if (!slot->block) {
                return false;
            }
            std::memcpy(slot->block.get(), before.get(), before.size());
            return true;
        }
    } keep{*this, ld_number, {}};
    MangleTables(cda, ld_number, keep);
}

void PartitionTableBackup::Restore(PCDA cda, VK_WORD ld_number) {
    if (cda == nullptr || ld_number >= kMaxLogicalDrivesSupported) {
        return;
    }
    CDALock guard(cda);
    // Every kept block of this drive is written back and then released. Slots of other drives are
    // left alone.
    for (size_t i = 0; i < count_; ++i) {
        Kept& k = kept_[i];
        if (k.ld_number != ld_number || !k.block) {
            continue;
        }
        // The deletion may have re-read the data area, so the descriptor is asked for again.
        const LogicalDriveRecord& record = _VK_CDA(cda)->ld_record_list[ld_number];
        const bool written = VK_RequestLogicalDriveDescriptors(cda) &&
                             record.logical_drive_handle != nullptr &&
                             TransferBlock(record.logical_drive_handle, false, k.lba, k.block.get(),
                                           static_cast<VK_WORD>(k.block.size()));
        if (!written) {
            TELM_FUNC_LOG(1, "Failed to write back block %llu of ld %u\n",
                          static_cast<unsigned long long>(k.lba), static_cast<unsigned>(ld_number));
        }
        // The block is released even when the write failed, so a second Restore does not try it
        // again. The slot stays, and Overwrite can reuse it.
        k.block.reset();
    }
}

} // namespace telmar

namespace telmar {

// Deletes one drive by sending a fresh copy with no assigned drives. If the drive was a primary or
// secondary boot volume, it then clears that boot entry.
LogicalDriveDeletion DeleteLogicalDrive(PCDA cda, VK_WORD ld_number) {
    if (cda == nullptr) {
        return {};
    }
    CDALock guard(cda);
    const bool in_range = ld_number < kMaxLogicalDrivesSupported;
    // Both boot-volume numbers are looked up before the deletion copy is written.
    const bool primary =
        in_range && VK_GetControllerBootVolumeNumber(cda, kBootableVolumePrecedencePrimary,
                                                     kBootableVolumeDriveTypeLogical) == ld_number;
    const bool secondary =
        in_range && VK_GetControllerBootVolumeNumber(cda, kBootableVolumePrecedenceSecondary,
                                                     kBootableVolumeDriveTypeLogical) == ld_number;
    LOGICAL_DRIVE_CONFIG* new_ld_buffer = VK_GetLogicalDriveConfigurationBufferForUpdate(cda, ld_number);
    TELM_LOG_AT(2, "__VK_DeleteLogicalDrive", __LINE__, "Deleting ld %u\n", ld_number);
    if (new_ld_buffer == nullptr) {
        TELM_SOFT_ASSERT_AT("__VK_DeleteLogicalDrive", __LINE__, "new_ld_buffer != 0",
                            "Failed to get buffer to delete ld\n");
        return {};
    }
    new_ld_buffer->wAssignedDrives = 0;
    if (!VK_SetConfiguration(cda, ld_number, new_ld_buffer)) {
        TELM_LOG_AT(1, "__VK_DeleteLogicalDrive", __LINE__, "Failed to delete ld %u\n", ld_number);
        return {};
    }
    // The deletion counts as done from here. A refused boot-volume clear is reported separately
    // and does not undo it.
    LogicalDriveDeletion result{.deleted = true};
    if (primary || secondary) {
        const VK_BYTE none[kVolumeIdSize] = {};
        // A drive that is both primary and secondary is cleared in one call with
        // kBootableVolumePrecedenceAll.
        const VK_BYTE precedence = primary && secondary ? kBootableVolumePrecedenceAll
                                   : primary            ? kBootableVolumePrecedencePrimary
                                                        : kBootableVolumePrecedenceSecondary;
        if (!__VK_SetBootableVolume(cda, precedence, none, sizeof(none))) {
            TELM_LOG_AT(1, "__VK_DeleteLogicalDrive", __LINE__,
                        "Failed to clear boot volume of deleted ld %u\n", ld_number);
            result.boot_id_refused = true;
        }
    }
    return result;
}

// Deletes every logical drive the controller reports. Cache drives are destroyed first, and a
// number that could not be removed is marked in `held`. A null cda reports everything as held.
AllDeletions DeleteAllLogicalDrives(PCDA cda) {
    AllDeletions result;
    if (cda == nullptr) {
        result.any_held = true;
        return result;
    }
    CDALock guard(cda);
    // The numbers are taken first: the writes below may make the cached model stale.
    std::array<VK_WORD, kMaxLogicalDrivesSupported> drives{};
    size_t count = 0;
    // The loop also stops once the fixed array is full, so at most kMaxLogicalDrivesSupported
    // numbers are taken.
    for (VK_WORD ld = VK_EnumerateControllerLogicalDrives(cda, kNoLogicalDrive);
         ld != kNoLogicalDrive && count < drives.size(); ld = VK_EnumerateControllerLogicalDrives(cda, ld)) {
        drives[count++] = ld;
    }
    // A cache drive whose LU cache could not be destroyed still holds its data drive's dirty blocks:
    // it is not deleted.
    std::array<bool, kMaxLogicalDrivesSupported> kept{};
    // All LU caches are destroyed before any deletion, so no data drive is deleted while a cache
    // still pairs with it.
    for (size_t i = 0; i < count; ++i) {
        if ((VK_GetLogicalDriveBasicInfo(cda, drives[i]) & 0x0F) == kLogicalDriveTypeCache &&
            !__VK_DestroyLUCacheLogicalDrive(cda, drives[i])) {
            TELM_LOG_AT(1, "__VK_DeleteAllLogicalDrives", __LINE__, "Failed to destroy lu cache ld %u\n",
                        drives[i]);
            kept[i] = true;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        if (kept[i]) {
            // A number at or beyond the held table's size sets only any_held.
            if (drives[i] < kMaxLogicalDrivesSupported) {
                result.held[drives[i]] = true;
            }
            result.any_held = true;
            continue;
        }
        const LogicalDriveDeletion deletion = DeleteLogicalDrive(cda, drives[i]);
        result.boot_id_refused = result.boot_id_refused || deletion.boot_id_refused;
        if (!deletion.deleted) {
            TELM_SOFT_ASSERT_AT("__VK_DeleteAllLogicalDrives", __LINE__, "succeeded",
                                "Failed to delete ld %u\n\n", drives[i]);
            if (drives[i] < kMaxLogicalDrivesSupported) {
                result.held[drives[i]] = true;
            }
            result.any_held = true;
        }
    }
    return result;
}

// Firmware with clear-request support below feature version 4, or a null cda, falls back to
// deleting drive by drive. Otherwise one clear request removes all logical drives.
AllDeletions RemoveEveryLogicalDrive(PCDA cda, bool rescan) {
    constexpr VK_BYTE kClearRequestFeatureVersion = 4;
    constexpr VK_DWORD kClearRemoveLogicalDrives = 1;
    constexpr VK_DWORD kClearAllDrives = 0xFFFFFFFF;
    if (cda == nullptr || _VK_CDA(cda)->controller_firmware_feature_version < kClearRequestFeatureVersion) {
        return DeleteAllLogicalDrives(cda);
    }
    AllDeletions result;
    if (!VK_ClearConfiguration(cda, kClearRemoveLogicalDrives, kClearAllDrives, rescan ? kTrue : kFalse)) {
        // A single refused request leaves the outcome unknown for each drive, so every number is
        // marked held.
        result.held.fill(true);
        result.any_held = true;
    }
    return result;
}

} // namespace telmar

VK_BOOL __VK_DeleteLogicalDrive(PCDA cda, VK_WORD ld_number) {
    return telmar::DeleteLogicalDrive(cda, ld_number).deleted ? kTrue : kFalse;
}

// Force-destroys the LU cache on a cache drive using a fresh LU_CACHE_CREATE copy. The drive
// itself is not deleted.
VK_BOOL __VK_DestroyLUCacheLogicalDrive(PCDA cda, VK_WORD ld_number) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    const PLU_CACHE_CREATE ld_buffer = VK_RequestLUCacheConfigurationForUpdate(cda, ld_number);
    TELM_FUNC_LOG(2, "Deleting cache ld %u\n", ld_number);
    if (ld_buffer == nullptr) {
        TELM_SOFT_ASSERT("ld_buffer != ((void *)0)", "Failed to get LU_CACHE_CREATE buffer\n");
        return kFalse;
    }
    const VK_BOOL succeeded = VK_ForceDestoryLUCache(cda, ld_number, ld_buffer);
    if (!succeeded) {
        TELM_SOFT_ASSERT("succeeded", "Failed to force-destory lu cache ld %u\n\n", ld_number);
    }
    return succeeded;
}

// Returns true only if no drive was held back, whether by a refused cache destruction or a refused
// deletion.
VK_BOOL __VK_DeleteAllLogicalDrives(PCDA cda) {
    return telmar::DeleteAllLogicalDrives(cda).any_held ? kFalse : kTrue;
}

// Commit steps: existing logical drives

namespace {

constexpr VK_BYTE kConfigurationFlagSEDEnabled = 0x10; // LOGICAL_DRIVE_CONFIG bConfigurationFlags
constexpr VK_DWORD kLabelAnyIdentifier = 0xFFFFFFFF;
// Warm depth written into each newly created LU cache.
constexpr VK_BYTE kLUCacheWarmDepth = 3;
// A spare is taken as failing SED qualification when either of these two bits is set in its
// encryption info.
constexpr VK_UINT64 kSEDQualificationFailed = kPhysicalDriveEncryptionSEDQualificationFailedLockingEnabled |
                                              kPhysicalDriveEncryptionSEDQualificationFailedRangeLengthSet;

// A staged logical drive and a fresh configuration copy of it, both present, or neither.
struct DriveCopy {
    PEDITABLE_LOGICAL_DRIVE ld = nullptr;
    LOGICAL_DRIVE_CONFIG* buffer = nullptr;
};

// The copy a logical-drive step edits, for a staged drive only. A missing copy, or one whose reported
// total passes the buffer so that it could never be written back, is logged at `function` and `line`.
// The caller holds the lock.
DriveCopy DriveCopyForUpdate(PCDA cda, VK_WORD ld_number, const char* function, int line) {
    const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, ld_number);
    if (ld == nullptr) {
        return {};
    }
    if (Withheld(cda, ld_number)) {
        // The number does not name the staged drive on the controller: its copy is another drive's.
        TELM_LOG_AT(1, function, line, "Ld %u not on the controller as staged: not written\n",
                    static_cast<unsigned>(ld_number));
        return {};
    }
    LOGICAL_DRIVE_CONFIG* buffer = VK_GetLogicalDriveConfigurationBufferForUpdate(cda, ld_number);
    if (buffer == nullptr) {
        TELM_SOFT_ASSERT_AT(function, line, "new_ld_buffer != ((void *)0)",
                            "Failed to get set ld config buffer\n");
        return {};
    }
    if (!TotalFits(*buffer, function, line)) {
        // An over-long copy is freed here, so the caller sees only the empty pair.
        VK_free(buffer);
        return {};
    }
    return {ld, buffer};
}

// Whether the edited copy still equals `original`; then nothing is to be sent: the copy is freed and
// "No actual <what> for ld <n>" logged at `function` and `line`.
bool CopyUnchanged(const LOGICAL_DRIVE_CONFIG& original, LOGICAL_DRIVE_CONFIG* buffer, const char* what,
                   VK_WORD ld_number, const char* function, int line) {
    // The whole structure is compared byte for byte. A true result frees `buffer`, so the caller
    // must not touch it afterwards.
    if (std::memcmp(&original, buffer, sizeof(original)) != 0) {
        return false;
    }
    TELM_LOG_AT(2, function, line, "No actual %s for ld %u\n", what, static_cast<unsigned>(ld_number));
    VK_free(buffer);
    return true;
}

void ClearSpareMaps(LOGICAL_DRIVE_CONFIG& buffer) {
    buffer.dwSpareAssignmentMap = 0;
    std::memset(buffer.pbBigSpareAssignmentMap, 0, sizeof(buffer.pbBigSpareAssignmentMap));
}

// Errors build up in the CDA across every step of the commit, so one step's error is never cleared
// by a later one that succeeds.
void OrCommitErrors(PCDA cda, VK_UINT64 bits) {
    _VK_CDA(cda)->editable_configuration_commit_errors |= bits;
}

} // namespace

// Rewrites the spare maps of one existing drive from its staged array. It sends the copy only if
// it changed. It returns 0, a spare-change error, or an SED-qualification error.
VK_UINT64 __VK_CommitEditableSpareDriveChanges(PCDA cda, VK_WORD ld_number) {
    CDALock guard(cda);
    const PEDITABLE_LOGICAL_DRIVE staged = _VK_GetEditableLogicalDrive(cda, ld_number);
    // Once refused, the drive is not retried in this commit. This covers the second spare pass,
    // which can run after the pre-configuration pass.
    if (staged != nullptr && (staged->flags & kCommitLDSparesRefused)) {
        // Refused once in this commit: the controller keeps the spares it had, and the answer says so.
        TELM_FUNC_LOG(1, "Spares of ld %u refused earlier: not sent again\n",
                      static_cast<unsigned>(ld_number));
        return kEditableConfigurationCommitErrorSpareDriveChanges;
    }
    const auto [ld, new_ld_buffer] = DriveCopyForUpdate(cda, ld_number, __func__, __LINE__);
    if (new_ld_buffer == nullptr) {
        return kEditableConfigurationCommitErrorSpareDriveChanges;
    }
    // Without the extended spare map the cleared maps are the only place of the spares: a copy taken
    // after clearing them would hide the removal of the last spare, so the copy is taken first.
    const bool extended_spare_map = _VK_ControllerSupportsExtendedDriveMap(cda) != kFalse;
    LOGICAL_DRIVE_CONFIG original = *new_ld_buffer;
    ClearSpareMaps(*new_ld_buffer);
    // With the extended map, the spares live in that map, and the cleared legacy maps are not a
    // change of their own. So the comparison copy is retaken after clearing.
    if (extended_spare_map) {
        original = *new_ld_buffer;
    }
    // Without kEditableLDSparesChanged the maps stay cleared. The copy then differs only if the
    // controller had spares in the legacy maps.
    if (ld->flags & kEditableLDSparesChanged) {
        __VK_ManageEditableLogicalDriveSpareDrives(cda, ld_number, new_ld_buffer);
    }
    if (CopyUnchanged(original, new_ld_buffer, "spare drive changes", ld_number, __func__, __LINE__)) {
        return 0;
    }
    TELM_FUNC_LOG(2, "Spare drive change for ld %u\n", static_cast<unsigned>(ld_number));
    if (VK_SetConfiguration(cda, ld_number, new_ld_buffer)) {
        return 0;
    }
    // The refusal is recorded on the staged drive, so the transformation step keeps the
    // controller's spares and the later spare pass does not resend them.
    ld->flags |= kCommitLDSparesRefused;
    // A spare that failed its SED qualification is why the controller refused, when one did.
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, ld->editable_array_number);
    const VK_WORD spare_count = array != nullptr ? array->spare_drive_count : 0;
    for (VK_WORD i = 0; i < spare_count && i < sizeof(array->spare_drives) / sizeof(array->spare_drives[0]);
         ++i) {
        const VK_WORD pd = array->spare_drives[i];
        if (pd >= kMaxPhysicalDrivesSupported) {
            continue;
        }
        // The identify-valid flag is cleared on each spare's record before its encryption info is
        // read.
        _VK_CDA(cda)->pd_record_list[pd].flags &= static_cast<VK_WORD>(~kPDRecordIdentifyValid);
        if (VK_GetPhysicalDriveEncryptionInfo(cda, pd) & kSEDQualificationFailed) {
            TELM_FUNC_LOG(1, "Failed to add spare drive du to failed failed SED qualification to ld %u\n",
                          static_cast<unsigned>(ld_number));
            // The first spare found with a failed SED qualification decides the returned error.
            // The remaining spares are not checked.
            return kEditableConfigurationCommitErrorSpareDriveSEDQualFailed;
        }
    }
    TELM_FUNC_LOG(1, "Failed to update spare drives for ld %u\n", static_cast<unsigned>(ld_number));
    return kEditableConfigurationCommitErrorSpareDriveChanges;
}

// Reapplies the staged accelerator setting to a fresh copy of an existing drive and sends it only
// if the flags changed.
VK_UINT64 __VK_CommitEditableLogicalDriveAcceleratorChanges(PCDA cda, VK_WORD ld_number) {
    CDALock guard(cda);
    const auto [ld, new_ld_buffer] = DriveCopyForUpdate(cda, ld_number, __func__, __LINE__);
    if (new_ld_buffer == nullptr) {
        return kEditableConfigurationCommitErrorLogicalDriveSettings;
    }
    const LOGICAL_DRIVE_CONFIG original = *new_ld_buffer;
    if (ld->flags & kEditableLDAcceleratorChanged) {
        __VK_ManageEditableLogicalDriveAccelerator(cda, ld_number, new_ld_buffer);
    }
    if (CopyUnchanged(original, new_ld_buffer, "accel changes", ld_number, __func__, __LINE__)) {
        return 0;
    }
    TELM_FUNC_LOG(2, "Setting accel for ld %u\n", static_cast<unsigned>(ld_number));
    if (!VK_SetConfiguration(cda, ld_number, new_ld_buffer)) {
        TELM_FUNC_LOG(1, "Set ld %u accel failed\n", static_cast<unsigned>(ld_number));
        return kEditableConfigurationCommitErrorLogicalDriveSettings;
    }
    return 0;
}

// Sends the staged label of one drive through a label buffer, with the identifier set to all ones.
VK_BOOL __VK_CommitEditableLogicalDriveLabel(PCDA cda, VK_WORD ld_number) {
    CDALock guard(cda);
    const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, ld_number);
    if (ld == nullptr) {
        return kFalse;
    }
    LABEL_LOGICAL_DRIVE* ld_label_buffer =
        CopyForUpdate(cda, VK_GetLabelLogicalDriveBufferForUpdate, __func__, __LINE__, "ld_label_buffer",
                      "Failed to get set ld label buffer");
    if (ld_label_buffer == nullptr) {
        return kFalse;
    }
    static_assert(sizeof(ld_label_buffer->pbLogicalDriveLabel) == sizeof(ld->logical_drive_label));
    ld_label_buffer->dwLogicalDriveIdentifier = kLabelAnyIdentifier;
    std::memcpy(ld_label_buffer->pbLogicalDriveLabel, ld->logical_drive_label,
                sizeof(ld_label_buffer->pbLogicalDriveLabel));
    TELM_FUNC_LOG(2, "Setting ld %u label\n", static_cast<unsigned>(ld_number));
    if (!VK_LabelLogicalDrive(cda, ld_number, ld_label_buffer)) {
        TELM_FUNC_LOG(1, "Set ld %u label failed\n", static_cast<unsigned>(ld_number));
        return kFalse;
    }
    return kTrue;
}

// Labels every staged drive whose label changed. A withheld number or a refused label sets the
// error, but the loop goes on with the remaining drives.
VK_UINT64 __VK_CommitEditableLogicalDriveLabels(PCDA cda) {
    CDALock guard(cda);
    VK_UINT64 result = 0;
    for (VK_WORD n = VK_EnumerateEditableLogicalDrives(cda, kInvalidLDNumber); n != kInvalidLDNumber;
         n = VK_EnumerateEditableLogicalDrives(cda, n)) {
        const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, n);
        if (ld == nullptr || (ld->flags & kEditableLDLabelUnchanged)) {
            continue;
        }
        if (Withheld(cda, n)) {
            TELM_FUNC_LOG(1, "Ld %u not on the controller as staged: not labelled\n",
                          static_cast<unsigned>(n));
            result = kEditableConfigurationCommitErrorLogicalDriveLabels;
            continue;
        }
        TELM_FUNC_LOG(2, "Label ld %u\n", static_cast<unsigned>(n));
        if (!__VK_CommitEditableLogicalDriveLabel(cda, n)) {
            TELM_FUNC_LOG(1, "Failed to label ld %u\n", static_cast<unsigned>(n));
            result = kEditableConfigurationCommitErrorLogicalDriveLabels;
        }
    }
    return result;
}

// Pairs a new cache drive with its data drive, or updates the write policy of an existing pairing.
// Drives without a valid staged partner are left alone and return 0.
VK_UINT64 __VK_CommitEditableLUCacheLogicalDriveChanges(PCDA cda, VK_WORD ld_number) {
    CDALock guard(cda);
    const PEDITABLE_LOGICAL_DRIVE cache_ld = _VK_GetEditableLogicalDrive(cda, ld_number);
    if (cache_ld == nullptr) {
        return 0;
    }
    const VK_WORD data_ld = cache_ld->lu_cache_ld_number;
    const PEDITABLE_LOGICAL_DRIVE data =
        data_ld < kMaxLogicalDrivesSupported ? _VK_GetEditableLogicalDrive(cda, data_ld) : nullptr;
    if (data == nullptr) {
        return 0;
    }
    const unsigned c = ld_number;
    const unsigned d = data_ld;
    // Only a creation or a change is blocked by a withheld cache number. An unchanged pairing just
    // falls through and returns 0.
    if ((cache_ld->flags & (kEditableLDNewDrive | kEditableLDLUCacheChanged)) && Withheld(cda, ld_number)) {
        // The number may name a drive whose deletion was refused: a pairing would take it, and the
        // clean-up after a failed pairing would delete it.
        TELM_FUNC_LOG(1, "Lu cache ld %u not on the controller as staged: not paired\n", c);
        return kEditableConfigurationCommitErrorLUCacheLogicalDriveChanges;
    }
    if (cache_ld->flags & kEditableLDNewDrive) {
        bool created = false;
        // A withheld data drive skips the pairing, and created stays false, so the cache drive is
        // torn down below.
        if (Withheld(cda, data_ld)) {
            // The data drive was not created, or its number names a drive whose deletion was refused.
            TELM_FUNC_LOG(1, "Data ld %u not on the controller as staged: lu cache ld %u not paired\n", d, c);
        } else {
            auto* ld_buffer = static_cast<PLU_CACHE_CREATE>(VK_malloc(sizeof(LU_CACHE_CREATE)));
            TELM_FUNC_LOG(2, "Creating lu cache ld %u (data ld:%u)\n", c, d);
            if (ld_buffer == nullptr) {
                TELM_SOFT_ASSERT("ld_buffer != ((void *)0)", "Failed to get PLU_CACHE_CREATE buffer\n");
            } else {
                // The buffer is zeroed first, so any field not set below goes to the controller as
                // 0.
                std::memset(ld_buffer, 0, sizeof(*ld_buffer));
                ld_buffer->dwCacheLineSizeBlocks = cache_ld->lu_cache_line_size_blocks;
                ld_buffer->bWarmDepth = kLUCacheWarmDepth;
                ld_buffer->bWritePolicy = cache_ld->lu_cache_policy;
                ld_buffer->bCachingAlgorithm = cache_ld->lu_cache_algorithm;
                ld_buffer->wPrimaryLUN = data_ld;
                TELM_FUNC_LOG(2, "Setting ld lu cache %u -> %u\n", d, c);
                created = VK_CreateLUCache(cda, ld_number, ld_buffer) != kFalse;
            }
        }
        if (created) {
            return 0;
        }
        // An unpaired cache volume is of no use: take it away again.
        TELM_FUNC_LOG(1, "Failed to associate data ld %u and cache ld %u, deleting ld %u...\n", d, c, c);
        // The cache is destroyed and the drive deleted in that order. This also runs when the
        // buffer could not be allocated.
        __VK_DestroyLUCacheLogicalDrive(cda, ld_number);
        __VK_DeleteLogicalDrive(cda, ld_number);
        return kEditableConfigurationCommitErrorLUCacheLogicalDriveChanges;
    }
    if (!(cache_ld->flags & kEditableLDLUCacheChanged)) {
        return 0;
    }
    if (Withheld(cda, data_ld)) {
        // Its new partner was not created: there is no pairing to change.
        TELM_FUNC_LOG(1, "Ld %u not on the controller as staged: lu cache of ld %u not changed\n", d, c);
        return kEditableConfigurationCommitErrorLUCacheLogicalDriveChanges;
    }
    // A changed pairing sends only the new write policy. Line size, algorithm and partner keep the
    // values the controller returned.
    PLU_CACHE_CREATE ld_buffer = VK_RequestLUCacheConfigurationForUpdate(cda, ld_number);
    TELM_FUNC_LOG(2, "Modifying lu cache ld %u (data ld:%u)\n", c, d);
    if (ld_buffer == nullptr) {
        TELM_SOFT_ASSERT("ld_buffer != ((void *)0)", "Failed to get PLU_CACHE_CREATE buffer\n");
        return kEditableConfigurationCommitErrorLUCacheLogicalDriveChanges;
    }
    ld_buffer->bWritePolicy = cache_ld->lu_cache_policy;
    if (!VK_ModifyLUCache(cda, ld_number, ld_buffer)) {
        return kEditableConfigurationCommitErrorLUCacheLogicalDriveChanges;
    }
    return 0;
}

// Rebuilds the full layout of an existing drive from its staged record and sends it as a
// configuration change if it differs from a baseline copy.
VK_UINT64 __VK_CommitEditableTransformation(PCDA cda, VK_WORD ld_number) {
    CDALock guard(cda);
    const auto [ld, new_ld_buffer] = DriveCopyForUpdate(cda, ld_number, __func__, __LINE__);
    if (new_ld_buffer == nullptr) {
        return kEditableConfigurationCommitErrorLogicalDriveTransformation;
    }
    // Spares the controller refused in this commit stay as it holds them: the layout carries those.
    const bool spares_as_held = (ld->flags & kCommitLDSparesRefused) != 0;
    // The spare maps are cleared before the baseline copy is taken, so the clearing alone never
    // counts as a change. The spare step below refills them.
    if (!spares_as_held) {
        ClearSpareMaps(*new_ld_buffer);
    }
    const LOGICAL_DRIVE_CONFIG original = *new_ld_buffer;
    // A drive queued here without the transformation flag keeps its copy, apart from the SED mark,
    // and the flag is only asserted.
    if (!(ld->flags & kEditableLDTransformation)) {
        TELM_SOFT_ASSERT("(editable_ld->flags & kEditableLDTransformation)",
                         "LD %u queued for transformation but operation/change unknown\n",
                         static_cast<unsigned>(ld_number));
    } else {
        __VK_ManageEditableLogicalDriveDataDrives(cda, ld_number, new_ld_buffer);
        if (!spares_as_held) {
            __VK_ManageEditableLogicalDriveSpareDrives(cda, ld_number, new_ld_buffer);
        }
        __VK_ManageEditableLogicalDriveFaultTolerance(cda, ld_number, new_ld_buffer);
        __VK_ManageEditableLogicalDriveSize(cda, ld_number, new_ld_buffer);
        __VK_ManageEditableLogicalDriveAccelerator(cda, ld_number, new_ld_buffer);
        new_ld_buffer->bDriveTypeMixFlag = 0;
    }
    // The SED mark is applied after the baseline is taken, so it alone can make the copy differ
    // and be sent.
    if (telmar::commit::CarriesSEDMark(cda, *ld)) {
        new_ld_buffer->bConfigurationFlags |= kConfigurationFlagSEDEnabled;
    }
    if (CopyUnchanged(original, new_ld_buffer, "transforms", ld_number, __func__, __LINE__)) {
        return 0;
    }
    // The live settings are read only for the before-and-after log. They do not change the copy.
    LogicalDriveTransformation live{};
    __VK_InitializeLogicalDriveCurrentSettings(cda, ld_number, &live);
    TELM_FUNC_LOG(2,
                  "Transforming ld %u\n ->flags......0x%08X\n ->array......%u -> %u\n "
                  "->RAID.......%u -> %u\n ->npg........%u -> %u\n ->strip......%u -> %u\n "
                  "->blocksize..%u -> %u\n ->pd_offset..%llu -> %llu\n ->pd_blocks..%llu -> %llu\n "
                  "->size.......%llu -> %llu\n ->accel......%u\n",
                  static_cast<unsigned>(ld_number), static_cast<unsigned>(ld->flags & 0xFFFFFFFF),
                  static_cast<unsigned>(live.array_number), static_cast<unsigned>(ld->editable_array_number),
                  static_cast<unsigned>(live.RAID_level), static_cast<unsigned>(ld->RAID_level),
                  static_cast<unsigned>(live.num_parity_groups), static_cast<unsigned>(ld->num_parity_groups),
                  static_cast<unsigned>(live.strip_size_blocks), static_cast<unsigned>(ld->strip_size_blocks),
                  static_cast<unsigned>(live.block_size_bytes), static_cast<unsigned>(ld->block_size_bytes),
                  static_cast<unsigned long long>(live.physical_drive_offset_block),
                  static_cast<unsigned long long>(ld->physical_drive_offset_block),
                  static_cast<unsigned long long>(live.physical_drive_blocks_per_drive),
                  static_cast<unsigned long long>(ld->physical_drive_blocks_per_drive),
                  static_cast<unsigned long long>(live.drive_size_blocks),
                  static_cast<unsigned long long>(ld->drive_size_blocks),
                  static_cast<unsigned>(ld->logical_drive_accelerator));
    if (!VK_ChangeConfiguration(cda, ld_number, new_ld_buffer)) {
        TELM_FUNC_LOG(1, "Failed to transform ld %u (id:0x08%X)\n", static_cast<unsigned>(ld_number),
                      static_cast<unsigned>(ld->flags & kEditableLDTransformation));
        return kEditableConfigurationCommitErrorLogicalDriveTransformation;
    }
    return 0;
}

namespace {

// The settings passes on either side of the controller writes visit the staged logical drives in
// number order under one lock, and nothing when no configuration is staged.
template <class Visit> void ForEachStagedLogicalDrive(PCDA cda, Visit visit) {
    CDALock guard(cda);
    if (_VK_GetEditableConfiguration(cda) == nullptr) {
        return;
    }
    for (VK_WORD n = VK_EnumerateEditableLogicalDrives(cda, kInvalidLDNumber); n != kInvalidLDNumber;
         n = VK_EnumerateEditableLogicalDrives(cda, n)) {
        if (const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, n)) {
            visit(n, *ld);
        }
    }
}

} // namespace

// Runs before the controller writes, for existing drives only. It sends spare changes and any
// accelerator change other than IO bypass. IO bypass waits for the post pass.
void __VK_CommitEditableExistingDrivePreConfigurationSettings(PCDA cda) {
    ForEachStagedLogicalDrive(cda, [cda](VK_WORD n, const EDITABLE_LOGICAL_DRIVE& ld) {
        if (ld.flags & kEditableLDNewDrive) {
            return;
        }
        if (ld.flags & kEditableLDSparesChanged) {
            OrCommitErrors(cda, __VK_CommitEditableSpareDriveChanges(cda, n));
        }
        if ((ld.flags & kEditableLDAcceleratorChanged) &&
            ld.logical_drive_accelerator != kLogicalDriveAcceleratorIOBypass) {
            OrCommitErrors(cda, __VK_CommitEditableLogicalDriveAcceleratorChanges(cda, n));
        }
    });
}

// Runs after the controller writes, for every staged drive. It resends spare changes (a refused
// one returns its error again), sets IO bypass on existing drives, and handles LU-cache pairings.
void __VK_CommitEditableDrivePostConfigurationSettings(PCDA cda) {
    ForEachStagedLogicalDrive(cda, [cda](VK_WORD n, const EDITABLE_LOGICAL_DRIVE& ld) {
        // New drives created without spares reach this point with kEditableLDSparesChanged set, so
        // their spares are sent here.
        if (ld.flags & kEditableLDSparesChanged) {
            OrCommitErrors(cda, __VK_CommitEditableSpareDriveChanges(cda, n));
        }
        if ((ld.flags & kEditableLDAcceleratorChanged) &&
            ld.logical_drive_accelerator == kLogicalDriveAcceleratorIOBypass &&
            !(ld.flags & kEditableLDNewDrive)) {
            OrCommitErrors(cda, __VK_CommitEditableLogicalDriveAcceleratorChanges(cda, n));
        }
        if (ld.flags & kEditableLDLUCache) {
            OrCommitErrors(cda, __VK_CommitEditableLUCacheLogicalDriveChanges(cda, n));
        }
    });
}
