// Split-mirror backups of live arrays: splitting a mirrored array into a primary and a backup,
// making a backup an ordinary array, and joining a primary with its backup again.
#include <algorithm>
#include <cstring>
#include <optional>
#include <span>

#include "pavl_tracked.h"
#include "ppavl_debug.h"
#include "ppavl_platform.h"
#include "ptelm_cda.h"
#include "ptelm_configuration.h"
#include "ptelm_encryption.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "ptelm_status.h"
#include "telm_cda_internal.h"
#include "telm_cda_writeback.h"
#include "telm_config_commit.h"
#include "telm_config_live_array.h"
#include "telm_config_split_mirror.h"
#include "telm_config_staged.h"
#include "telm_encryption_status.h"
#include "telm_log.h"
#include "telm_records.h"
#include "telm_cda_write_rule.h"

using telmar::ConfigLimit;
using telmar::ConfigMapBytes;
using telmar::ConfigMapSpan;
using telmar::IsTwoWayMirror;
using telmar::kBigMapBytes;
using telmar::live::AdapterPasswordAwaited;
using telmar::live::LiveArray;
using telmar::live::LiveOFARunning;
using telmar::staged::UnderLock;

// ---- Split-mirror backups ----
//
// A live mirrored array is split into a primary keeping one side of every mirror and a backup array
// holding the other side (BMIC 0x5E), a backup is made an ordinary array (0x51), and a primary is
// joined with its backup again, re-mirrored from the primary or rolled back to the backup's data.

namespace {

constexpr VK_BYTE kBreakUpSplit = 1;
constexpr VK_BYTE kBreakUpRemirror = 2;
constexpr VK_BYTE kBreakUpRollback = 14;
constexpr VK_WORD kFaultToleranceMirror = 2;
constexpr VK_WORD kFaultToleranceTripleMirror = 6;
constexpr VK_BYTE kBIOSDisableHidden = 0x02;
constexpr VK_BYTE kPropertyBackup = 0x02;
constexpr VK_BYTE kBackupGUIOptions = 9;
constexpr VK_BYTE kBackupConfigModMajorVer = 20;

// The whole configuration copy as a writable span, bounded by what its own header says the
// controller reads.
pavlin::ByteSpan ConfigBytes(LOGICAL_DRIVE_CONFIG& config) {
    return pavlin::ByteSpan(&config, sizeof(config));
}

} // namespace

namespace telmar {

size_t ConfigLimit(const LOGICAL_DRIVE_CONFIG& config) {
    const size_t total = config.dwTotalStructureLength;
    return total != 0 && total < sizeof(config) ? total : sizeof(config);
}
// A map at a controller-reported offset of the copy; absent when it would overlap the fixed fields
// this code writes itself or reach past the copy.
std::optional<pavlin::ByteSpan> ConfigMapSpan(LOGICAL_DRIVE_CONFIG& config, size_t offset, size_t bytes) {
    if (offset < offsetof(LOGICAL_DRIVE_CONFIG, reserved300)) {
        return std::nullopt;
    }
    return telmar::MapSpanAt(ConfigBytes(config), ConfigLimit(config), offset, bytes);
}
size_t ConfigMapBytes(const LOGICAL_DRIVE_CONFIG& config) {
    return (static_cast<size_t>(config.wMaximumPhysicalDevicesSupported) + 7) / 8;
}

} // namespace telmar

namespace {

size_t CountBits(pavlin::ByteView map) {
    size_t n = 0;
    for (size_t i = 0; i < map.size(); ++i) {
        n += static_cast<size_t>(__builtin_popcount(map.u8(i).value_or(0)));
    }
    return n;
}

void ClearBackupFields(LOGICAL_DRIVE_CONFIG& config) {
    config.dwOtherVolumeSignature = 0;
    config.bBIOSDisableFlag &= static_cast<VK_BYTE>(~kBIOSDisableHidden);
    config.bLogicalDriveProperty &= static_cast<VK_BYTE>(~kPropertyBackup);
    config.dwBackupTimestamp = 0;
    config.bGUIMajorVer = 0;
    config.bGUIMinorVer = 0;
    config.bGUIOptions = kBackupGUIOptions;
    config.bConfigModMajorVer = kBackupConfigModMajorVer;
}

} // namespace

namespace telmar {

bool IsTwoWayMirror(VK_BYTE level) {
    return level == kRAID1 || level == kRAID10;
}

} // namespace telmar

namespace {

bool IsThreeWayMirror(VK_BYTE level) {
    return level == kRAID1Triple || level == kRAID10Triple;
}

VK_BYTE CanCreateArraySplitMirrorBackup(PCDA cda, VK_WORD array_number) {
    if (!VK_ControllerSupportsSplitMirrorBackup(cda)) {
        return kCanCreateArraySplitMirrorBackupNotSupported;
    }
    if (LiveOFARunning(cda)) {
        return kCanCreateArraySplitMirrorBackupControllerOFAActive;
    }
    if (AdapterPasswordAwaited(cda)) {
        return kCanCreateArraySplitMirrorBackupWaitingOnSEDAdapterPassword;
    }
    if (!VK_RequestArrayConfigurationInformation(cda) ||
        VK_GetArrayStatusInfo(cda, array_number) != kArrayStatusOK) {
        return kCanCreateArraySplitMirrorBackupArrayNotOK;
    }
    if (telmar::ControllerLockedOrUnread(cda)) {
        return kCanCreateArraySplitMirrorBackupControllerLocked;
    }
    if (VK_GetArrayType(cda, array_number) != kArrayTypeData) {
        return kCanCreateArraySplitMirrorBackupNotDataArray;
    }
    bool two_way = false;
    bool unsupported = false;
    bool three_way = false;
    size_t ld_count = 0;
    for (VK_WORD ld = VK_EnumerateArrayLogicalDrives(cda, array_number, kInvalidLDNumber);
         ld != kInvalidLDNumber; ld = VK_EnumerateArrayLogicalDrives(cda, array_number, ld)) {
        ++ld_count;
        const telmar::StatusReading drive = telmar::ReadLogicalDriveEncryptionInfo(cda, ld);
        const VK_DWORD encryption = static_cast<VK_DWORD>(drive.word);
        const VK_DWORD key_status = (encryption & kLogicalDriveEncryptionVolatileKeyStatusMask) >>
                                    kLogicalDriveEncryptionVolatileKeyStatusShift;
        // Unread, the drive may hold volatile keys the backup would lose.
        if (!drive.Read() || VOLATILE_KEY_ENABLED(encryption) ||
            (key_status != 0 && key_status != kLogicalDriveEncryptionVolatileKeyStatusNoOp)) {
            return kCanCreateArraySplitMirrorBackupVolatileKeys;
        }
        if (VK_GetLogicalDriveLUCacheNumber(cda, ld) != kInvalidLDNumber) {
            return kCanCreateArraySplitMirrorBackupHasLUCache;
        }
        const VK_BYTE level = RAID_LEVEL(VK_GetLogicalDriveRAIDInfo(cda, ld));
        if (IsTwoWayMirror(level)) {
            two_way = true;
        } else if (IsThreeWayMirror(level)) {
            three_way = true;
        } else {
            // An invalid level ends the per-drive checks; the drive count is still checked first.
            unsupported = true;
            break;
        }
    }
    if (!VK_RequestIdentifyControllerBuffer(cda)) {
        return kCanCreateArraySplitMirrorBackupMaxNumberOfLogicalDrives;
    }
    const IDENTIFY_CONTROLLER& id = _VK_CDA(cda)->identify_controller_buffer;
    const long free_numbers = static_cast<long>(id.wMaximumLogicalDevicesSupported) -
                              static_cast<long>(id.wExtendedLogicalUnitCount);
    if (free_numbers < static_cast<long>(ld_count)) {
        return kCanCreateArraySplitMirrorBackupMaxNumberOfLogicalDrives;
    }
    if (unsupported || (two_way && three_way)) {
        return kCanCreateArraySplitMirrorBackupUnsupportedRAID;
    }
    if (three_way && !VK_ControllerSupportsNWayRAID(cda)) {
        return kCanCreateArraySplitMirrorBackupNWAYMirroringNotSupported;
    }
    if (VK_IsControllerLUCacheEnabled(cda)) {
        return kCanCreateArraySplitMirrorBackupLUCacheEnabled;
    }
    return kCanCreateArraySplitMirrorBackupAllowed;
}

// Writes the drives the primary keeps into a fresh configuration copy of a split logical drive. Its
// assertions name the split at `function` and `line`.
bool PutSplitDriveMap(LOGICAL_DRIVE_CONFIG& config, pavlin::ByteView new_map, bool extended_maps, VK_WORD ld,
                      const char* function, int line) {
    config.dwSpareAssignmentMap = 0;
    if (extended_maps) {
        const size_t ld_bytes = ConfigMapBytes(config);
        if (ld_bytes < new_map.size()) {
            TELM_SOFT_ASSERT_AT(function, line,
                                "(BUFFER_MAX_PD_SUPPORTED(ld_buffer) / kBitsPerByte) >= "
                                "(VK_BYTE)(BUFFER_MAX_PD_SUPPORTED(drive_pair_info) / kBitsPerByte)",
                                "extended_drive_map size is smaller than new_drive_map size.\n");
        }
        auto drives = ConfigMapSpan(config, config.wOffsetToExtendedDriveAssignmentMap, ld_bytes);
        if (!drives) {
            TELM_LOG(1, "Extended drive assignment map (off:%u) outside the config of ld %u\n",
                     static_cast<unsigned>(config.wOffsetToExtendedDriveAssignmentMap), ld);
            return false;
        }
        telmar::ClearMapSpan(*drives);
        drives->put_bytes(0, new_map.data(), std::min(drives->size(), new_map.size()));
        if (const auto spares = ConfigMapSpan(config, config.wOffsetToExtendedSpareAssignmentMap, ld_bytes)) {
            telmar::ClearMapSpan(*spares);
        }
    } else {
        if (new_map.size() > kBigMapBytes) {
            TELM_SOFT_ASSERT_AT(function, line,
                                "sizeof(ld_buffer->pbBigDriveAssignmentMap) >= "
                                "(VK_BYTE)(BUFFER_MAX_PD_SUPPORTED(drive_pair_info) / kBitsPerByte)",
                                "BigDriveAssignmentMap size is smaller than new_drive_map size.\n");
        }
        std::memset(config.pbBigDriveAssignmentMap, 0, kBigMapBytes);
        std::memcpy(config.pbBigDriveAssignmentMap, new_map.data(), std::min(kBigMapBytes, new_map.size()));
        std::memset(config.pbBigSpareAssignmentMap, 0, sizeof(config.pbBigSpareAssignmentMap));
    }
    return true;
}

// Builds, in a fresh configuration copy of the drive a join keeps, the record that joins it with its
// other half `discarded_ld` (re-mirror 0xF1 or roll back 0xF0): the half's drives (`discarded_map`, in
// the form of the map the copy uses) joined to its own, a three-way mirror when either half still
// mirrors (`mirrored`), `data_sum` members, no backup fields. False, the copy unfit to send, when its
// extended drive map lies outside it.
bool BuildRejoin(LOGICAL_DRIVE_CONFIG& kept, pavlin::ByteView discarded_map, bool extended_maps,
                 VK_WORD discarded_ld, bool mirrored, size_t data_sum, VK_WORD action) {
    if (extended_maps) {
        auto to = ConfigMapSpan(kept, kept.wOffsetToExtendedDriveAssignmentMap, ConfigMapBytes(kept));
        if (!to) {
            TELM_LOG(1, "Extended drive assignment map outside the config joining ld %u\n",
                     unsigned{discarded_ld});
            return false;
        }
        for (size_t b = 0; b < std::min(to->size(), discarded_map.size()); ++b) {
            to->put8(b, static_cast<VK_BYTE>(to->data()[b] | discarded_map.u8(b).value_or(0)));
        }
    } else {
        for (size_t b = 0; b < std::min(kBigMapBytes, discarded_map.size()); ++b) {
            kept.pbBigDriveAssignmentMap[b] |= discarded_map.u8(b).value_or(0);
        }
    }
    if (mirrored) {
        kept.wFaultToleranceMode = kFaultToleranceTripleMirror;
        kept.wDrivesConsumedForFaultTolerance = static_cast<VK_WORD>(data_sum * 2 / 3);
    } else {
        kept.wFaultToleranceMode = kFaultToleranceMirror;
    }
    kept.bBreakUpFlags = action == kJoinArraySplitMirrorRemirror ? kBreakUpRemirror : kBreakUpRollback;
    kept.wOtherVolumeDriveNumber = discarded_ld;
    kept.wAssignedDrives = static_cast<VK_WORD>(data_sum);
    ClearBackupFields(kept);
    return true;
}

// The lowest logical-drive number from `from` on whose configuration was read and shows no drive;
// 0xFFFF for none. A number whose configuration cannot be read may hold a drive: it is passed over.
VK_WORD NextFreeLogicalDrive(PCDA cda, VK_WORD from) {
    for (VK_WORD n = from; n < kMaxLogicalDrivesSupported; ++n) {
        if (VK_RequestSenseConfigurationBuffer(cda, n) &&
            !(_VK_CDA(cda)->ld_record_list[n].flags & kLDRecordExists)) {
            return n;
        }
    }
    return kInvalidLDNumber;
}

void LabelBackup(PCDA cda, VK_WORD n) {
    char label[sizeof(LABEL_LOGICAL_DRIVE::pbLogicalDriveLabel)] = {};
    if (!_VK_GetLogicalDriveDefaultLabel(n, label, sizeof(label))) {
        TELM_LOG(1, "Failed to get default ld label for backup ld %u\n", n);
        return;
    }
    LABEL_LOGICAL_DRIVE* buffer = VK_GetLabelLogicalDriveBufferForUpdate(cda);
    if (buffer == nullptr) {
        TELM_LOG(1, "Failed to get set default ld label buffer on backup ld %u\n", n);
        return;
    }
    buffer->dwLogicalDriveIdentifier = 0xFFFFFFFF;
    std::memset(buffer->pbLogicalDriveLabel, 0, sizeof(buffer->pbLogicalDriveLabel));
    std::memcpy(buffer->pbLogicalDriveLabel, label, sizeof(label));
    TELM_LOG(2, "Setting default backup ld %u label\n", n);
    if (!VK_LabelLogicalDrive(cda, n, buffer)) {
        TELM_LOG(1, "Set default backup ld %u label failed\n", n);
    }
}

// A configuration copy of `ld` read after a write that changed it, tried once more when the first
// read fails; empty when neither went through.
pavlin::TrackedPtr<LOGICAL_DRIVE_CONFIG> ReadAfterWrite(PCDA cda, VK_WORD ld) {
    pavlin::TrackedPtr<LOGICAL_DRIVE_CONFIG> config(VK_GetLogicalDriveConfigurationBufferForUpdate(cda, ld));
    if (!config) {
        config.reset(VK_GetLogicalDriveConfigurationBufferForUpdate(cda, ld));
    }
    return config;
}

// Sends `record` for `ld` with `write` (0x51 or 0x5E), once more when refused. The write frees the
// record it is handed: the second try sends a copy of the same bytes.
bool WriteTwice(PCDA cda, VK_WORD ld, pavlin::TrackedPtr<LOGICAL_DRIVE_CONFIG> record,
                VK_BOOL (*write)(PCDA, VK_WORD, LOGICAL_DRIVE_CONFIG*)) {
    const LOGICAL_DRIVE_CONFIG bytes = *record;
    if (write(cda, ld, record.release())) {
        return true;
    }
    auto* again = static_cast<LOGICAL_DRIVE_CONFIG*>(VK_malloc(sizeof(LOGICAL_DRIVE_CONFIG)));
    if (again == nullptr) {
        return false;
    }
    std::memcpy(again, &bytes, sizeof(bytes));
    return write(cda, ld, again) != kFalse;
}

// Marks new backup drive `n` as the backup taken at `timestamp` (0x51). Its record exists only
// since the split that made it, so the read and the write come after a write: each is tried once
// more when it fails, rather than leave a backup the model reads as a plain data drive.
bool MarkBackup(PCDA cda, VK_WORD n, VK_DWORD timestamp) {
    pavlin::TrackedPtr<LOGICAL_DRIVE_CONFIG> backup = ReadAfterWrite(cda, n);
    if (!backup) {
        TELM_LOG(1, "Failed to get configuration information for new ld %u\n", n);
        return false;
    }
    backup->bLogicalDriveProperty |= kPropertyBackup;
    backup->dwBackupTimestamp = timestamp;
    backup->bGUIMajorVer = 0;
    backup->bGUIMinorVer = 0;
    backup->bGUIOptions = kBackupGUIOptions;
    backup->bConfigModMajorVer = kBackupConfigModMajorVer;
    if (WriteTwice(cda, n, std::move(backup), VK_SetConfiguration)) {
        return true;
    }
    TELM_LOG(1, "Failed to update information on backup ld %u\n", n);
    return false;
}

// A logical drive of the array being split, in the array's order (the order of their offsets), with
// the number its new backup takes.
struct SplitDrive {
    VK_WORD ld = kInvalidLDNumber;
    VK_WORD backup = kInvalidLDNumber;
};

// What every 0x5E of one split writes alike: the members the primary keeps (`kept_map`, in the form
// of the map the configuration copies use), every member the array had, and whether it is a
// three-way mirror.
struct SplitShape {
    pavlin::ByteView kept_map;
    std::span<const VK_WORD> data_drives;
    bool extended_maps;
    bool three_way;
};

// Step one: splits each drive (0x5E) in order, every record read and built before the first goes, so a
// read that fails leaves the array as it was; a refused 0x5E ends the split there. Answers how many
// drives were split: the leading ones. Its assertions name `function` at `line`.
size_t SplitTheDrives(PCDA cda, std::span<SplitDrive> drives, const SplitShape& shape, const char* function,
                      int line) {
    struct Step {
        SplitDrive* drive;
        pavlin::TrackedPtr<LOGICAL_DRIVE_CONFIG> config;
    };
    Step steps[kMaxLogicalDrivesSupported];
    for (size_t i = 0; i < drives.size() && i < kMaxLogicalDrivesSupported; ++i) {
        steps[i].drive = &drives[i];
    }
    const size_t kept = CountBits(shape.kept_map);
    VK_WORD search_from = 0;
    const auto build = [&](Step& step) {
        const VK_WORD ld = step.drive->ld;
        const VK_WORD n = NextFreeLogicalDrive(cda, search_from);
        pavlin::TrackedPtr<LOGICAL_DRIVE_CONFIG> config(
            n == kInvalidLDNumber ? nullptr : VK_GetLogicalDriveConfigurationBufferForUpdate(cda, ld));
        if (!config) {
            TELM_LOG(1, "Failed to get configuration information for ld %u\n", ld);
            return false;
        }
        config->wOtherVolumeDriveNumber = n;
        config->bBIOSDisableFlag |= kBIOSDisableHidden;
        config->wFaultToleranceMode =
            config->wFaultToleranceMode == kFaultToleranceTripleMirror ? kFaultToleranceMirror : 0;
        config->wAssignedDrives = static_cast<VK_WORD>(kept);
        if (!PutSplitDriveMap(*config, shape.kept_map, shape.extended_maps, ld, function, line)) {
            return false;
        }
        config->bBreakUpFlags = kBreakUpSplit;
        config->dwOtherVolumeSignature = __VK_GenerateLogicalDriveSignature(n);
        step.drive->backup = n;
        step.config = std::move(config);
        search_from = static_cast<VK_WORD>(n + 1);
        return true;
    };
    const auto send = [cda](Step& step) {
        if (VK_JoinSplitMirror(cda, step.drive->ld, step.config.release())) {
            return telmar::live::Sent::kTaken;
        }
        TELM_LOG(1, "Fail to split ld %u\n", unsigned{step.drive->ld});
        return telmar::live::Sent::kRefused;
    };
    const auto sent = telmar::live::PrepareThenSend(
        std::span(steps, std::min<size_t>(drives.size(), kMaxLogicalDrivesSupported)), build, send,
        telmar::live::AfterRefusal::kStop);
    return sent ? sent->taken : 0;
}

// Step two: reads (0x50) and marks (0x51) the new backup of each split drive in order as the backup
// taken at `timestamp`, then labels it (0x57). A backup's record exists only once its 0x5E was taken,
// so the marks follow every split. A backup that cannot be marked ends the marks. Answers how many
// were marked: the leading ones.
size_t MarkTheBackups(PCDA cda, std::span<const SplitDrive> split, VK_DWORD timestamp) {
    size_t marked = 0;
    for (const SplitDrive& drive : split) {
        if (!MarkBackup(cda, drive.backup, timestamp)) {
            break;
        }
        LabelBackup(cda, drive.backup);
        ++marked;
    }
    return marked;
}

// Joins primary `ld` back with its backup `n`: the record a re-mirror builds, the drives the split
// gave up (`whole_map`, every member the drive had) joined to those it kept.
bool JoinBack(PCDA cda, VK_WORD ld, VK_WORD n, pavlin::ByteView whole_map, bool extended_maps, bool mirrored,
              size_t data_sum) {
    pavlin::TrackedPtr<LOGICAL_DRIVE_CONFIG> kept = ReadAfterWrite(cda, ld);
    return kept &&
           BuildRejoin(*kept, whole_map, extended_maps, n, mirrored, data_sum,
                       kJoinArraySplitMirrorRemirror) &&
           WriteTwice(cda, ld, std::move(kept), VK_JoinSplitMirror);
}

// Step three: joins back whole each drive of `unmarked` (the first split drive whose backup could not
// be marked and every split drive after it) with the record a re-mirror builds (0x5E). An unmarked
// backup reads as a plain data drive no join finds again; and a pair after it, left split, would sit
// past a gap in its array once its lower neighbour is whole again, since the model groups a primary
// with the drives of its own layout alone, and no join or activation takes such an array. Answers how
// many were joined back.
size_t JoinBackFromTheFirstUnmarked(PCDA cda, std::span<const SplitDrive> unmarked, const SplitShape& shape) {
    if (unmarked.empty()) {
        return 0;
    }
    // Every member the drives had, in the form of the map the split wrote.
    pavlin::TrackedBuffer whole = PN_TRACKED_ZEROED(shape.kept_map.size());
    for (size_t i = 0; whole && i < shape.data_drives.size(); ++i) {
        telmar::PutMapBit(pavlin::ByteSpan(whole.get(), whole.size()), shape.data_drives[i]);
    }
    size_t joined = 0;
    for (const SplitDrive& drive : unmarked) {
        // The primary of a three-way mirror still mirrors: joined back, it is three-way again.
        const bool rejoined =
            whole && JoinBack(cda, drive.ld, drive.backup, pavlin::ByteView(whole.get(), whole.size()),
                              shape.extended_maps, shape.three_way, shape.data_drives.size());
        joined += rejoined ? 1 : 0;
        TELM_LOG(1, "Backup ld %u left unmarked: %s ld %u\n", unsigned{drive.backup},
                 rejoined ? "joined back with" : "could not be joined back with", unsigned{drive.ld});
    }
    return joined;
}

// Its assertions, and those of the helpers it calls, name `function` at `line`.
VK_WORD CreateArraySplitMirrorBackup(PCDA cda, VK_WORD array_number, const char* function, int line) {
    const VK_WORD first = VK_EnumerateArrayLogicalDrives(cda, array_number, kInvalidLDNumber);
    if (first == kInvalidLDNumber) {
        TELM_SOFT_ASSERT_AT(function, line, "ld_number != 0xFFFF",
                            "Failed to get first ld number of array\n");
        return kInvalidArrayNumber;
    }
    const pavlin::TrackedPtr<MIRROR_DRIVE_PAIR_INFO> info(VK_GetMirrorPairInfo(cda, first));
    if (!info) {
        return kInvalidArrayNumber;
    }
    // The reader cut the total to the bytes it read; it never reads fewer than the default size.
    const VK_DWORD total = info->dwTotalStructureLength;
    const pavlin::ByteView reply(
        info.get(), total > kMirrorDrivePairInfoDefaultSize ? total : kMirrorDrivePairInfoDefaultSize);
    const size_t map_bytes = (static_cast<size_t>(info->wMaximumPhysicalDevicesSupported) + 7) / 8;
    pavlin::TrackedBuffer new_map = PN_TRACKED_ZEROED(map_bytes);
    if (!new_map || map_bytes == 0) {
        return kInvalidArrayNumber;
    }
    const VK_DWORD timestamp = __VK_GenerateTimestamp();
    const bool extended_maps = _VK_ControllerSupportsExtendedDriveMap(cda) != kFalse;
    VK_WORD data_drives[kMaxPhysicalDrivesSupported];
    size_t data_count = 0;
    for (VK_WORD pd = VK_EnumerateArrayDataDrives(cda, array_number, kInvalidPDNumber);
         pd != kInvalidPDNumber && data_count < kMaxPhysicalDrivesSupported;
         pd = VK_EnumerateArrayDataDrives(cda, array_number, pd)) {
        data_drives[data_count++] = pd;
    }
    const VK_BYTE level = RAID_LEVEL(VK_GetLogicalDriveRAIDInfo(cda, first));
    const pavlin::ByteSpan map(new_map.get(), new_map.size());
    const bool selected =
        IsThreeWayMirror(level)
            ? telmar::SelectPrimarySplitDrivesNway(reply, extended_maps, data_drives, data_count, map,
                                                   function, line)
            : telmar::SelectPrimarySplitDrives(reply, extended_maps, data_drives, data_count, map);
    const SplitShape shape{map.view(), std::span<const VK_WORD>(data_drives, data_count), extended_maps,
                           IsThreeWayMirror(level)};

    // The model is rebuilt after the split; the drives are listed before anything changes.
    SplitDrive drives[kMaxLogicalDrivesSupported];
    size_t ld_count = 0;
    for (VK_WORD ld = first; ld != kInvalidLDNumber && ld_count < kMaxLogicalDrivesSupported;
         ld = VK_EnumerateArrayLogicalDrives(cda, array_number, ld)) {
        drives[ld_count++].ld = ld;
    }
    const std::span<SplitDrive> all(drives, ld_count);
    const size_t split = selected ? SplitTheDrives(cda, all, shape, function, line) : 0;
    const size_t marked = MarkTheBackups(cda, all.first(split), timestamp);
    // What stays split is the leading run of marked pairs, as a split refused part way leaves it: the
    // re-mirror or roll back of their primary joins them again.
    const size_t joined = JoinBackFromTheFirstUnmarked(cda, all.subspan(marked, split - marked), shape);
    VK_ReInitializeCDA(cda);
    // A backup array lacking any logical drive's backup is no copy of the array: it is answered only
    // when every drive was split and its backup marked.
    if (marked != ld_count) {
        TELM_LOG(1, "Split of array %u: %zu of %zu logical drives split, %zu marked, %zu joined back\n",
                 unsigned{array_number}, split, ld_count, marked, joined);
        return kInvalidArrayNumber;
    }
    // The backup's array number needs the model of what the controller now holds.
    if (!telmar::live::ModelAfterChange(cda)) {
        TELM_LOG(1, "Split of array %u made, its backup's array unread\n", unsigned{array_number});
    }
    return VK_GetLogicalDriveArray(cda, drives[ld_count - 1].backup);
}

VK_BYTE CanActivateArraySplitMirrorBackup(PCDA cda, VK_WORD array_number) {
    VK_BYTE result = kCanActivateArraySplitMirrorBackupAllowed;
    if (LiveOFARunning(cda)) {
        result = kCanActivateArraySplitMirrorBackupControllerOFAActive;
    } else if (!VK_RequestArrayConfigurationInformation(cda)) {
        // Without the whole model no array number can be said to name this array, or none.
        result = kCanActivateArraySplitMirrorBackupControllerNotOK;
    } else {
        const VK_BYTE type = VK_GetArrayType(cda, array_number);
        if (type == kArrayTypeSplitMirrorBackup || type == kArrayTypeSplitMirrorBackupOrphan) {
            if ((VK_GetControllerStatusInfo(cda) & kControllerStatusMask) != kControllerStatusOK) {
                result = kCanActivateArraySplitMirrorBackupControllerNotOK;
            } else if (!VK_ControllerSupportsResyncAndRollback(cda)) {
                result = kCanActivateArraySplitMirrorBackupNotSupported;
            } else if (VK_GetArrayStatusInfo(cda, array_number) != kArrayStatusOK) {
                result = kCanActivateArraySplitMirrorBackupArrayNotOK;
            }
        } else {
            result = kCanActivateArraySplitMirrorBackupNotBackupArrayOrOrphan;
        }
    }
    if (VK_IsControllerLUCacheEnabled(cda)) {
        result = kCanActivateArraySplitMirrorBackupLUCacheEnabled;
    }
    return result;
}

VK_BYTE CanJoinArraySplitMirror(PCDA cda, VK_WORD array_number) {
    if (LiveOFARunning(cda)) {
        return kCanJoinArraySplitMirrorControllerOFAActive;
    }
    if (AdapterPasswordAwaited(cda)) {
        return kCanJoinArraySplitMirrorSEDWaitingOnAdapterPassword;
    }
    if (!VK_RequestArrayConfigurationInformation(cda) ||
        (VK_GetControllerStatusInfo(cda) & kControllerStatusMask) != kControllerStatusOK) {
        return kCanJoinArraySplitMirrorControllerStatusNotOK;
    }
    if (!VK_ControllerSupportsSplitMirrorBackup(cda)) {
        return kCanJoinArraySplitMirrorNotSupported;
    }
    if (VK_GetArrayStatusInfo(cda, array_number) != kArrayStatusOK) {
        return kCanJoinArraySplitMirrorArrayNotOK;
    }
    const VK_BYTE type = VK_GetArrayType(cda, array_number);
    if (type == kArrayTypeLUCache) {
        return kCanJoinArraySplitMirrorArrayIsCaching;
    }
    if (type != kArrayTypeSplitMirrorPrimary) {
        return kCanJoinArraySplitMirrorArrayIsInvalidType;
    }
    const VK_WORD partner = __VK_GetPartnerArray(cda, array_number);
    if (partner == kInvalidArrayNumber) {
        return kCanJoinArraySplitMirrorNoMatchingArray;
    }
    if (VK_GetArrayStatusInfo(cda, partner) != kArrayStatusOK) {
        return kCanJoinArraySplitMirrorArrayNotOK;
    }
    // A state that could not be read matches none: the halves are joined only when known to agree.
    const telmar::ArraySED sed = telmar::ReadArraySEDState(cda, array_number);
    if (sed == telmar::ArraySED::Unknown || sed != telmar::ReadArraySEDState(cda, partner)) {
        return kCanJoinArraySplitMirrorSEDIncompatibleSEDArrayStatus;
    }
    if (VK_IsControllerLUCacheEnabled(cda)) {
        return kCanJoinArraySplitMirrorLUCacheEnabled;
    }
    return kCanJoinArraySplitMirrorAllowed;
}

} // namespace

namespace telmar {

std::optional<pavlin::ByteView> SplitPairTable(pavlin::ByteView reply, bool extended_map, size_t* entries) {
    *entries = 0;
    constexpr size_t kTotalAt = offsetof(MIRROR_DRIVE_PAIR_INFO, dwTotalStructureLength);
    const size_t total = reply.le32(kTotalAt).value_or(0);
    if (extended_map) {
        const size_t maximum =
            reply.le16(offsetof(MIRROR_DRIVE_PAIR_INFO, wMaximumPhysicalDevicesSupported)).value_or(0);
        const auto table =
            MapAt(reply.first(total < reply.size() ? total : reply.size()),
                  reply.le16(offsetof(MIRROR_DRIVE_PAIR_INFO, wOffsetToExtendedPairedDrive)).value_or(0),
                  maximum * sizeof(VK_WORD));
        if (table) {
            *entries = maximum;
        }
        return table;
    }
    const auto table = reply.sub(offsetof(MIRROR_DRIVE_PAIR_INFO, pwPairedDrive),
                                 sizeof(MIRROR_DRIVE_PAIR_INFO::pwPairedDrive));
    if (table) {
        *entries = sizeof(MIRROR_DRIVE_PAIR_INFO::pwPairedDrive) / sizeof(VK_WORD);
    }
    return table;
}

namespace {
VK_WORD PairOf(pavlin::ByteView table, size_t entries, VK_WORD pd) {
    return pd < entries ? table.le16(static_cast<size_t>(pd) * sizeof(VK_WORD)).value_or(kInvalidPDNumber)
                        : kInvalidPDNumber;
}
} // namespace

bool SelectPrimarySplitDrives(pavlin::ByteView reply, bool extended_map, const VK_WORD* data_drives,
                              size_t data_drive_count, pavlin::ByteSpan new_map) {
    size_t entries = 0;
    const auto table = SplitPairTable(reply, extended_map, &entries);
    if (!table) {
        TELM_LOG(1, "Mirror pair list lies outside the reply\n");
        return false;
    }
    for (size_t i = 0; i < data_drive_count; ++i) {
        const VK_WORD pd = data_drives[i];
        const VK_WORD partner = PairOf(*table, entries, pd);
        if (!MapBit(new_map.data(), new_map.size(), partner)) {
            PutMapBit(new_map, pd);
        }
    }
    return true;
}

bool SelectPrimarySplitDrivesNway(pavlin::ByteView reply, bool extended_map, const VK_WORD* data_drives,
                                  size_t data_drive_count, pavlin::ByteSpan new_map, const char* function,
                                  int line) {
    size_t entries = 0;
    const auto table = SplitPairTable(reply, extended_map, &entries);
    if (!table) {
        TELM_LOG(1, "Mirror pair list lies outside the reply\n");
        return false;
    }
    const size_t groups =
        reply.le16(offsetof(MIRROR_DRIVE_PAIR_INFO, wMaximumPhysicalDevicesSupported)).value_or(0) / 3;
    pavlin::TrackedBuffer counts = PN_TRACKED_ZEROED(groups);
    if (!counts) {
        TELM_SOFT_ASSERT_AT(function, line, "group_counts != NULL",
                            "Failed to allocate mirror group counters\n");
        return false;
    }
    for (size_t i = 0; i < data_drive_count; ++i) {
        const VK_WORD pd = data_drives[i];
        const VK_WORD group = PairOf(*table, entries, pd);
        if (group < groups && counts.get()[group] < 2 && PutMapBit(new_map, pd)) {
            ++counts.get()[group];
        }
    }
    return true;
}

} // namespace telmar

VK_BOOL __VK_AreVolumesSiblings(PCDA cda, VK_WORD ld_a, VK_WORD ld_b) {
    if (cda == nullptr || ld_a == ld_b || ld_a >= kMaxLogicalDrivesSupported ||
        ld_b >= kMaxLogicalDrivesSupported) {
        return kFalse;
    }
    const VK_BYTE a = RAID_LEVEL(VK_GetLogicalDriveRAIDInfo(cda, ld_a));
    const VK_BYTE b = RAID_LEVEL(VK_GetLogicalDriveRAIDInfo(cda, ld_b));
    const bool nway = VK_ControllerSupportsNWayRAID(cda) != kFalse;
    const bool levels = (a == kRAID0 && b == kRAID0) ||
                        (nway && ((a == kRAID0 && IsTwoWayMirror(b)) || (b == kRAID0 && IsTwoWayMirror(a))));
    if (!levels) {
        return kFalse;
    }
    if (VK_GetLogicalDriveSize(cda, ld_a, 0) != VK_GetLogicalDriveSize(cda, ld_b, 0) ||
        VK_GetLogicalDriveSize(cda, ld_a, 2) != VK_GetLogicalDriveSize(cda, ld_b, 2) ||
        ((VK_GetLogicalDriveBasicInfo(cda, ld_a) ^ VK_GetLogicalDriveBasicInfo(cda, ld_b)) & 0xF0) != 0 ||
        ((VK_GetLogicalDriveEncryptionInfo(cda, ld_a) ^ VK_GetLogicalDriveEncryptionInfo(cda, ld_b)) &
         0xFF) != 0) {
        return kFalse;
    }
    // Two words that could not be read agree only by chance.
    if (!telmar::ReadLogicalDriveEncryptionInfo(cda, ld_a).Read() ||
        !telmar::ReadLogicalDriveEncryptionInfo(cda, ld_b).Read()) {
        return kFalse;
    }
    // The offset in full: past 2^32 blocks every drive's 32-bit field reads the same sentinel.
    if (!VK_RequestSenseConfigurationBuffer(cda, ld_a) || !VK_RequestSenseConfigurationBuffer(cda, ld_b)) {
        return kFalse;
    }
    const _CDA* c = _VK_CDA(cda);
    return c->ld_record_list[ld_a].physical_drive_offset_block ==
                   c->ld_record_list[ld_b].physical_drive_offset_block
               ? kTrue
               : kFalse;
}

namespace {

// Whether two logical drives are still the two halves of one split: each names the other's signature
// and they are siblings. A backup activated since names no partner.
bool SplitHalves(PCDA cda, VK_WORD a, VK_WORD b) {
    if (!VK_RequestIdentifyLogicalDriveBuffer(cda, a) || !VK_RequestIdentifyLogicalDriveBuffer(cda, b) ||
        !VK_RequestSenseConfigurationBuffer(cda, a) || !VK_RequestSenseConfigurationBuffer(cda, b)) {
        return false;
    }
    const LOGICAL_DRIVE_CONFIG& ca = _VK_CDA(cda)->ld_record_list[a].sense_config_buffer;
    const LOGICAL_DRIVE_CONFIG& cb = _VK_CDA(cda)->ld_record_list[b].sense_config_buffer;
    return ca.dwOtherVolumeSignature != 0 && cb.dwOtherVolumeSignature != 0 &&
           ca.signature == cb.dwOtherVolumeSignature && cb.signature == ca.dwOtherVolumeSignature &&
           __VK_AreVolumesSiblings(cda, a, b);
}

struct SplitPair {
    VK_WORD first, second;
};

// Each logical drive of array `first` with its own half in array `second`, in `first`'s order. False
// unless every drive of both arrays is in exactly one pair: one pair alone says nothing of the others,
// and a join of a drive with any but its own half would build a layout from the wrong one.
bool PairSplitHalves(PCDA cda, VK_WORD first, VK_WORD second, SplitPair* pairs, size_t* pair_count) {
    *pair_count = 0;
    const ArrayRecord* a = LiveArray(cda, first);
    const ArrayRecord* b = LiveArray(cda, second);
    if (a == nullptr || b == nullptr || a->ld_count == 0 || a->ld_count != b->ld_count) {
        return false;
    }
    bool taken[kMaxLogicalDrivesSupported] = {};
    for (VK_WORD p = VK_EnumerateArrayLogicalDrives(cda, first, kInvalidLDNumber); p != kInvalidLDNumber;
         p = VK_EnumerateArrayLogicalDrives(cda, first, p)) {
        VK_WORD half = kInvalidLDNumber;
        for (VK_WORD q = VK_EnumerateArrayLogicalDrives(cda, second, kInvalidLDNumber);
             q != kInvalidLDNumber && half == kInvalidLDNumber;
             q = VK_EnumerateArrayLogicalDrives(cda, second, q)) {
            if (q < kMaxLogicalDrivesSupported && !taken[q] && SplitHalves(cda, p, q)) {
                half = q;
            }
        }
        if (half == kInvalidLDNumber || *pair_count >= kMaxLogicalDrivesSupported) {
            return false;
        }
        taken[half] = true;
        pairs[(*pair_count)++] = {p, half};
    }
    return *pair_count == b->ld_count;
}

} // namespace

VK_WORD __VK_GetPartnerArray(PCDA cda, VK_WORD array_number) {
    if (cda == nullptr || LiveArray(cda, array_number) == nullptr) {
        return kInvalidArrayNumber;
    }
    for (VK_WORD other = VK_EnumerateAllArrays(cda, kInvalidArrayNumber); other != kInvalidArrayNumber;
         other = VK_EnumerateAllArrays(cda, other)) {
        SplitPair pairs[kMaxLogicalDrivesSupported];
        size_t pair_count = 0;
        if (other != array_number && VK_GetArrayType(cda, other) == kArrayTypeSplitMirrorBackup &&
            PairSplitHalves(cda, array_number, other, pairs, &pair_count)) {
            return other;
        }
    }
    return kInvalidArrayNumber;
}

VK_BOOL __VK_CombineArrays(PCDA cda, VK_WORD kept_array, VK_WORD discarded_array, VK_WORD action) {
    if (cda == nullptr ||
        (action != kJoinArraySplitMirrorRemirror && action != kJoinArraySplitMirrorRollback)) {
        return kFalse;
    }
    if (VK_EnumerateArrayLogicalDrives(cda, kept_array, kInvalidLDNumber) == kInvalidLDNumber) {
        return kFalse;
    }
    const bool extended_maps = _VK_ControllerSupportsExtendedDriveMap(cda) != kFalse;
    const size_t data_sum =
        NUM_DATA_PHYSICAL_DRIVES(VK_GetArrayPhysicalDriveCounts(cda, kept_array)) +
        static_cast<size_t>(NUM_DATA_PHYSICAL_DRIVES(VK_GetArrayPhysicalDriveCounts(cda, discarded_array)));
    SplitPair pairs[kMaxLogicalDrivesSupported];
    size_t pair_count = 0;
    if (!PairSplitHalves(cda, kept_array, discarded_array, pairs, &pair_count)) {
        TELM_LOG(1, "Arrays %u and %u are not each other's halves drive for drive\n", kept_array,
                 discarded_array);
        return kFalse;
    }
    // Every record is read and built before the first join goes: a read that fails leaves both
    // halves as they were.
    struct JoinStep {
        SplitPair pair;
        pavlin::TrackedPtr<LOGICAL_DRIVE_CONFIG> config;
    };
    JoinStep steps[kMaxLogicalDrivesSupported];
    for (size_t i = 0; i < pair_count; ++i) {
        steps[i].pair = pairs[i];
    }
    const auto build = [&](JoinStep& step) {
        const VK_WORD k = step.pair.first;
        const VK_WORD d = step.pair.second;
        const bool mirrored = IsTwoWayMirror(RAID_LEVEL(VK_GetLogicalDriveRAIDInfo(cda, k))) ||
                              IsTwoWayMirror(RAID_LEVEL(VK_GetLogicalDriveRAIDInfo(cda, d)));
        pavlin::TrackedPtr<LOGICAL_DRIVE_CONFIG> kept(VK_GetLogicalDriveConfigurationBufferForUpdate(cda, k));
        const pavlin::TrackedPtr<LOGICAL_DRIVE_CONFIG> discarded(
            kept ? VK_GetLogicalDriveConfigurationBufferForUpdate(cda, d) : nullptr);
        if (!kept || !discarded) {
            return false;
        }
        const auto from =
            extended_maps ? telmar::MapAt(pavlin::ByteView(discarded.get(), ConfigLimit(*discarded)),
                                          discarded->wOffsetToExtendedDriveAssignmentMap <
                                                  offsetof(LOGICAL_DRIVE_CONFIG, reserved300)
                                              ? 0
                                              : discarded->wOffsetToExtendedDriveAssignmentMap,
                                          std::min(ConfigMapBytes(*kept), ConfigMapBytes(*discarded)))
                          : std::optional(pavlin::ByteView(discarded->pbBigDriveAssignmentMap, kBigMapBytes));
        if (!from) {
            TELM_LOG(1, "Extended drive assignment map outside the config of ld %u\n", d);
            return false;
        }
        if (!BuildRejoin(*kept, *from, extended_maps, d, mirrored, data_sum, action)) {
            return false;
        }
        step.config = std::move(kept);
        return true;
    };
    const auto send = [cda](JoinStep& step) {
        return VK_JoinSplitMirror(cda, step.pair.first, step.config.release()) ? telmar::live::Sent::kTaken
                                                                               : telmar::live::Sent::kRefused;
    };
    const auto sent = telmar::live::PrepareThenSend(std::span(steps, pair_count), build, send,
                                                    telmar::live::AfterRefusal::kStop);
    if (!sent) {
        return kFalse;
    }
    if (sent->taken != pair_count) {
        // The pairs before it lost their discarded halves, and a refused join may still have
        // reached the controller: read as it was, the model would pair a joined drive with a
        // deleted one when the join is asked again.
        VK_ReInitializeCDA(cda);
        return kFalse;
    }
    return kTrue;
}

VK_WORD __VK_CreateArraySplitMirrorBackup(PCDA cda, VK_WORD array_number) {
    return UnderLock(cda, kInvalidArrayNumber, CreateArraySplitMirrorBackup, array_number, __func__,
                     __LINE__);
}

VK_BYTE VK_CanCreateArraySplitMirrorBackup(PCDA cda, VK_WORD array_number) {
    return UnderLock(cda, kCanCreateArraySplitMirrorBackupNotSupported, CanCreateArraySplitMirrorBackup,
                     array_number);
}

VK_WORD VK_CreateArraySplitMirrorBackup(PCDA cda, VK_WORD array_number) {
    if (cda == nullptr) {
        return kInvalidArrayNumber;
    }
    CDAWriteLock guard(cda);
    if (CanCreateArraySplitMirrorBackup(cda, array_number) != kCanCreateArraySplitMirrorBackupAllowed) {
        return kInvalidArrayNumber;
    }
    return __VK_CreateArraySplitMirrorBackup(cda, array_number);
}

VK_BYTE VK_CanActivateArraySplitMirrorBackup(PCDA cda, VK_WORD array_number) {
    return UnderLock(cda, kCanActivateArraySplitMirrorBackupNotBackupArrayOrOrphan,
                     CanActivateArraySplitMirrorBackup, array_number);
}

VK_BOOL VK_ActivateArraySplitMirrorBackup(PCDA cda, VK_WORD array_number) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDAWriteLock guard(cda);
    if (CanActivateArraySplitMirrorBackup(cda, array_number) != kCanActivateArraySplitMirrorBackupAllowed) {
        return kFalse;
    }
    struct ActivateStep {
        VK_WORD ld;
        pavlin::TrackedPtr<LOGICAL_DRIVE_CONFIG> config;
    };
    ActivateStep steps[kMaxLogicalDrivesSupported];
    size_t ld_count = 0;
    for (VK_WORD ld = VK_EnumerateArrayLogicalDrives(cda, array_number, kInvalidLDNumber);
         ld != kInvalidLDNumber && ld_count < kMaxLogicalDrivesSupported;
         ld = VK_EnumerateArrayLogicalDrives(cda, array_number, ld)) {
        steps[ld_count++].ld = ld;
    }
    // Every record is read before the first goes: a read that fails leaves the array a backup whole.
    const auto build = [cda, function = __func__, line = __LINE__](ActivateStep& step) {
        step.config.reset(VK_GetLogicalDriveConfigurationBufferForUpdate(cda, step.ld));
        if (!step.config) {
            TELM_SOFT_ASSERT_AT(function, line, "ld_buffer != ((void *)0)",
                                "Failed to allocate buffer to activate split mirror of array\n");
            return false;
        }
        ClearBackupFields(*step.config);
        return true;
    };
    const auto send = [cda](ActivateStep& step) {
        return VK_SetConfiguration(cda, step.ld, step.config.release()) ? telmar::live::Sent::kTaken
                                                                        : telmar::live::Sent::kRefused;
    };
    const auto sent = telmar::live::PrepareThenSend(std::span(steps, ld_count), build, send,
                                                    telmar::live::AfterRefusal::kGoOn);
    if (!sent) {
        return kFalse;
    }
    const size_t activated = sent->taken;
    if (activated > 0) {
        PN_ExecuteRegNewDiskMessage(_VK_CDA(cda)->controller_handle);
        VK_ReInitializeCDA(cda);
    }
    // Some activated and some not is no activation: the caller finds which by the drives' types.
    return ld_count > 0 && activated == ld_count ? kTrue : kFalse;
}

VK_BYTE VK_CanJoinArraySplitMirror(PCDA cda, VK_WORD array_number) {
    return UnderLock(cda, kCanJoinArraySplitMirrorNotSupported, CanJoinArraySplitMirror, array_number);
}

VK_BOOL VK_JoinArraySplitMirror(PCDA cda, VK_WORD array_number, VK_WORD action) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDAWriteLock guard(cda);
    if (CanJoinArraySplitMirror(cda, array_number) != kCanJoinArraySplitMirrorAllowed) {
        return kFalse;
    }
    const VK_WORD partner = __VK_GetPartnerArray(cda, array_number);
    if (partner == kInvalidArrayNumber) {
        return kFalse;
    }
    const bool rollback = action == kJoinArraySplitMirrorRollback;
    const VK_BOOL joined =
        __VK_CombineArrays(cda, rollback ? partner : array_number, rollback ? array_number : partner, action);
    if (joined) {
        VK_ReInitializeCDA(cda);
    }
    return joined;
}
