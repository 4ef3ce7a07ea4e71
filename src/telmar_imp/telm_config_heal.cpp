// Healing a live array: its failed data drives replaced by unassigned drives, every logical drive of
// it rewritten onto them.
#include <cstring>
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
#include "telm_cda_writeback.h"
#include "telm_config_array.h"
#include "telm_config_commit.h"
#include "telm_config_direct.h"
#include "telm_config_live_array.h"
#include "telm_config_physicaldrive.h"
#include "telm_config_split_mirror.h"
#include "telm_config_staged.h"
#include "telm_config_transformation.h"
#include "telm_encryption_requests.h"
#include "telm_encryption_status.h"
#include "telm_log.h"
#include "telm_records.h"
#include "telm_cda_write_rule.h"

using telmar::IsTwoWayMirror;
using telmar::live::kSEDStatusWaitingOnAdapterPassword;
using telmar::live::LiveArray;
using telmar::live::LiveOFARunning;
using telmar::staged::UnderLock;

// ---- Healing an array ----
//
// The failed data drives of an array are replaced by unassigned drives the caller names: every
// logical drive of the array gets its member map rewritten; a failed one is created again (0x51) and
// keeps its label, any other is changed (0x54) and the controller rebuilds onto the new drives.

namespace {

// An array status with any of these bits set makes CanHealArray refuse with
// kCanHealArrayIsTransforming.
constexpr VK_DWORD kArrayStatusBusy = 0x200 | 0x400 | 0x800 | 0x1000 | 0x2000;
// Only when this bit is set in the SED status does CanHealArrayWithPhysicalDrive check the array's
// SED types and the SED rules for the candidate drive.
constexpr VK_QWORD kSEDStatusEncryptionEnabled = 0x20;
// A logical drive whose encryption word has this bit is encrypted, whatever else its byte says (waiting
// for its key, rekeying, being encoded): created again, it stays encrypted.
constexpr VK_DWORD kLDKeepsEncryption = kLogicalDriveEncryptionEnabled;
// These are bits in the value _VK_GetArrayCommonSEDType returns. Two kinds of mix are refused:
// None with Opal or Enterprise, and Opal with Enterprise. For example, types 0x03 is refused,
// while 0x02 or 0x04 alone passes on to the rule check.
constexpr VK_BYTE kSEDTypeNone = 1;
constexpr VK_BYTE kSEDTypeOpal = 2;
constexpr VK_BYTE kSEDTypeEnterprise = 4;

// Only the failed status level counts. A drive at any other level, degraded or not, is treated as
// present by the heal.
bool PhysicalDriveFailed(PCDA cda, VK_WORD pd) {
    return PHYSICAL_DRIVE_STATUS_LEVEL(VK_GetPhysicalDriveStatusInfo(cda, pd)) ==
           kPhysicalDriveStatusLevelFailed;
}

// The unit status byte decides how the heal treats a logical drive. A failed one is created again
// with SetConfiguration; any other is changed with ChangeConfiguration.
VK_BYTE LDUnitStatus(PCDA cda, VK_WORD ld) {
    return LOGICAL_DRIVE_UNIT_STATUS(VK_GetLogicalDriveStatusInfo(cda, ld));
}

// Checks one candidate drive against the array. The checks run in a fixed order, and the first one
// that fails picks the code. For example, a drive that is both assigned and too small reports
// kCanHealArrayDriveNotUnassigned. Every status is read before the SED password test, so that test
// comes ahead of all the drive tests.
VK_BYTE CanHealArrayWithPhysicalDrive(PCDA cda, VK_WORD array_number, VK_WORD pd) {
    if (LiveArray(cda, array_number) == nullptr || !VK_RequestIdentifyControllerBuffer(cda)) {
        return kCanHealArrayDriveInvalid;
    }
    const IDENTIFY_CONTROLLER& id = _VK_CDA(cda)->identify_controller_buffer;
    // The array number is bounded by the controller's logical device limit. The drive number is
    // bounded by both the compile-time limit and the controller's own limit.
    if (array_number >= id.wMaximumLogicalDevicesSupported || pd >= kMaxPhysicalDrivesSupported ||
        pd >= id.wMaximumPhysicalDevicesSupported) {
        return kCanHealArrayDriveInvalid;
    }
    const VK_BYTE usage = VK_GetPhysicalDriveUsageInfo(cda, pd);
    const VK_DWORD pd_status = VK_GetPhysicalDriveStatusInfo(cda, pd);
    // A managed-SED status that could not be read counts as waiting on the adapter password.
    const VK_QWORD sed_status = telmar::CautiousSEDEncryptionStatus(cda);
    // The size need comes from the record of the logical drive this enumeration returns. If the
    // value is kMaxLogicalDrivesSupported or more, no logical drive was found and the array is
    // reported as having none.
    const VK_WORD last = VK_rEnumerateArrayLogicalDrivesByOffset(cda, array_number, kInvalidLDNumber);
    if (last >= kMaxLogicalDrivesSupported) {
        return kCanHealArrayNoLogicalDriveFound;
    }
    const LogicalDriveRecord& record = _VK_CDA(cda)->ld_record_list[last];
    // This is the end of that logical drive's extent on each member. For example, an offset of
    // 2048 with 1000000 blocks per drive needs a candidate with at least 1002048 usable blocks.
    const VK_QWORD needed = record.physical_drive_offset_block + record.physical_drive_blocks_per_drive;
    VK_WORD reference = kInvalidPDNumber;
    // Picks the drive to test compatibility against: the first member that has not failed. If
    // every member has failed, the first member is used. If the array has no members, the
    // reference stays kInvalidPDNumber.
    for (VK_WORD p = VK_EnumerateArrayPhysicalDrives(cda, array_number, kInvalidPDNumber);
         p != kInvalidPDNumber; p = VK_EnumerateArrayPhysicalDrives(cda, array_number, p)) {
        if (reference == kInvalidPDNumber) {
            reference = p;
        }
        if (!PhysicalDriveFailed(cda, p)) {
            reference = p;
            break;
        }
    }
    if (sed_status & kSEDStatusWaitingOnAdapterPassword) {
        return kCanHealArrayWaitingOnSEDAdapterPassword;
    }
    if (usage != kPhysicalDriveUsageUnassigned) {
        return kCanHealArrayDriveNotUnassigned;
    }
    if (pd_status & kPhysicalDriveStatusExcludeFromConfigurationBit) {
        return kCanHealArrayDriveNotConfigurable;
    }
    if (VK_GetPhysicalDriveSize(cda, pd, kPhysicalDriveSizeUsableBlocks) < needed) {
        return kCanHealArrayDriveTooSmall;
    }
    // 0xFF passes. Otherwise the bits choose the code. For example, 0x10 (bit 0x08 clear) gives
    // block-size mismatch, 0x18 gives type mismatch, and 0x08 gives incompatible connectors.
    const VK_BYTE compatibility = __VK_PhysicalDriveCompatibility(cda, reference, pd);
    if (compatibility != 0xFF) {
        if (!(compatibility & 0x08)) {
            return kCanHealArrayDriveBlockSizeMismatch;
        }
        return (compatibility & 0x10) ? kCanHealArrayDriveTypeMismatch
                                      : kCanHealArrayDriveIncompatibleConnectors;
    }
    if (sed_status & kSEDStatusEncryptionEnabled) {
        const VK_BYTE types = _VK_GetArrayCommonSEDType(cda, array_number);
        const bool mixed = ((types & kSEDTypeNone) && (types & (kSEDTypeOpal | kSEDTypeEnterprise))) ||
                           ((types & kSEDTypeOpal) && (types & kSEDTypeEnterprise));
        if (mixed) {
            return kCanHealArrayMixedSEDTypes;
        }
        if (__VK_ArrayCheckSEDRules(cda, types, sed_status, pd) != telmar::kSEDRuleFits) {
            return kCanHealArrayDriveInvalid;
        }
    }
    return kCanHealArrayAllowed;
}

// Returns a negative, zero or positive value as a is below, equal to or above b. The values are
// widened to int before subtracting.
int CompareDriveNumbers(const void* a, const void* b) {
    return static_cast<int>(*static_cast<const VK_WORD*>(a)) -
           static_cast<int>(*static_cast<const VK_WORD*>(b));
}

// Counts the distinct numbers on a copy, so the caller's list is not reordered. CanHealArray
// treats a result below the list size as duplicates. When the copy cannot be allocated, the list
// size is returned, so the duplicate test passes.
size_t DistinctDrives(const VK_WORD* pd_list, size_t pd_list_size, const char* function, int line) {
    if (pd_list == nullptr || pd_list_size == 0) {
        return 0;
    }
    pavlin::TrackedBuffer copy = PN_TRACKED_BUFFER(pd_list_size * sizeof(VK_WORD));
    if (!copy) {
        TELM_SOFT_ASSERT_AT(function, line, "pd_list_copy != NULL", "Failed to copy the drive list\n");
        return pd_list_size;
    }
    std::memcpy(copy.get(), pd_list, pd_list_size * sizeof(VK_WORD));
    size_t count = pd_list_size;
    VK_uniq(copy.get(), &count, sizeof(VK_WORD), CompareDriveNumbers);
    return count;
}

// `function` and `line` name the public caller in the assertion of the duplicate test.
VK_BYTE CanHealArray(PCDA cda, VK_WORD array_number, const VK_WORD* pd_list, size_t pd_list_size,
                     const char* function, int line) {
    // The checks run in order and the first failing one decides the code. For example, a running
    // OFA is reported even for an array number that does not exist.
    if (LiveOFARunning(cda)) {
        return kCanHealArrayControllerOFAActive;
    }
    // Without the whole model no array number can be said to name this array, or none.
    if (!VK_RequestArrayConfigurationInformation(cda)) {
        return kCanHealArrayControllerStatusNotOK;
    }
    if (LiveArray(cda, array_number) == nullptr) {
        return kCanHealArrayInvalidArray;
    }
    // A null list with size zero goes on. If the array has any failed drive, it later stops at
    // kCanHealArrayNotEnoughReplacementDrives.
    if (pd_list == nullptr && pd_list_size != 0) {
        return kCanHealArrayDriveInvalid;
    }
    const VK_DWORD controller_status = VK_GetControllerStatusInfo(cda);
    const VK_WORD failed = __VK_GetArrayFailedDataDriveCount(cda, array_number);
    const VK_DWORD array_status = VK_GetArrayStatusInfo(cda, array_number);
    const VK_BYTE type = VK_GetArrayType(cda, array_number);
    // The duplicate count is taken here but only compared at the duplicate check. The support,
    // caching, transforming, controller and cache tests come first.
    const size_t distinct = DistinctDrives(pd_list, pd_list_size, function, line);
    if (!VK_ControllerSupportsHealArray(cda)) {
        return kCanHealArrayNotSupported;
    }
    if (VK_IsControllerLUCacheEnabled(cda)) {
        return kCanHealArrayLUCachingEnabled;
    }
    if (array_status & kArrayStatusBusy) {
        return kCanHealArrayIsTransforming;
    }
    if ((controller_status & kControllerStatusMask) != kControllerStatusOK) {
        return kCanHealArrayControllerStatusNotOK;
    }
    // A disabled cache, temporary or permanent, is accepted only when the controller supports
    // powerless transformations.
    const VK_DWORD cache_status =
        (controller_status & kControllerCacheStatusMask) >> kControllerCacheStatusShift;
    if ((cache_status == kControllerCacheStatusTemporarilyDisabled ||
         cache_status == kControllerCacheStatusPermanentlyDisabled) &&
        !(VK_ControllerSupportsTransformations(cda) & kControllerSupportsPowerlessTransformations)) {
        return kCanHealArrayControllerCacheStatusNotOK;
    }
    if (distinct != pd_list_size) {
        return kCanHealArrayDuplicateDrivesInList;
    }
    // The list must name exactly one drive per failed data drive. For example, 2 failed with 3
    // listed gives kCanHealArrayTooManyReplacementDrives, and 2 failed with 1 listed gives not
    // enough.
    if (failed == 0) {
        return kCanHealArrayNoFailedDrives;
    }
    if (pd_list_size < failed) {
        return kCanHealArrayNotEnoughReplacementDrives;
    }
    if (pd_list_size > failed) {
        return kCanHealArrayTooManyReplacementDrives;
    }
    if (type == kArrayTypeSplitMirrorBackup || type == kArrayTypeSplitMirrorBackupOrphan) {
        return kCanHealArraySplitMirrorBackup;
    }
    // Every logical drive of a split-mirror primary must be a two-way mirror. Only logical drives
    // that have not failed must be transformable: they will be changed, while failed ones are
    // created again.
    for (VK_WORD ld = VK_EnumerateArrayLogicalDrives(cda, array_number, kInvalidLDNumber);
         ld != kInvalidLDNumber; ld = VK_EnumerateArrayLogicalDrives(cda, array_number, ld)) {
        if (type == kArrayTypeSplitMirrorPrimary &&
            !IsTwoWayMirror(RAID_LEVEL(VK_GetLogicalDriveRAIDInfo(cda, ld)))) {
            return kCanHealArrayRAIDLevelNotSupported;
        }
        if (LDUnitStatus(cda, ld) != kLogicalDriveUnitStatus1Failed) {
            switch (_VK_IsLogicalDriveTransformable(cda, ld)) {
                case kTransformable:
                    break;
                case kTransformationMemoryTooSmall:
                    return kCanHealArrayExceedsTransformationMemory;
                case kTransformationDataNotPreserved:
                    return kCanHealArrayDataPreservationNotAvailable;
                default:
                    return kCanHealArrayCannotTransformUnknownReason;
            }
        }
    }
    // Each listed drive is checked with the single-drive test, and the first refusal is returned
    // as it stands. Drives after the first bad one are not checked.
    for (size_t i = 0; i < pd_list_size; ++i) {
        const VK_BYTE one = CanHealArrayWithPhysicalDrive(cda, array_number, pd_list[i]);
        if (one != kCanHealArrayAllowed) {
            return one;
        }
    }
    // With controller encryption on, a failed logical drive whose encryption word lacks the keep
    // bit needs a login to be created again. A word that cannot be read is reported as controller
    // status not OK, not as a login need.
    if (VK_GetControllerEncryptionStatus(cda) & kControllerEncryptionEnabled) {
        for (VK_WORD ld = VK_EnumerateArrayLogicalDrives(cda, array_number, kInvalidLDNumber);
             ld != kInvalidLDNumber; ld = VK_EnumerateArrayLogicalDrives(cda, array_number, ld)) {
            if (LDUnitStatus(cda, ld) != kLogicalDriveUnitStatus1Failed) {
                continue;
            }
            // A failed drive is created again: how, only its encryption word can tell.
            const telmar::StatusReading drive = telmar::ReadLogicalDriveEncryptionInfo(cda, ld);
            if (!drive.Read()) {
                return kCanHealArrayControllerStatusNotOK;
            }
            if (!(drive.word & kLDKeepsEncryption)) {
                return kCanHealArrayLoginNeeded;
            }
        }
    }
    return kCanHealArrayAllowed;
}

// A logical drive of the array being healed; a failed one keeps the label it is given back.
struct HealTarget {
    // The logical drive number within the array being healed.
    VK_WORD ld;
    // Set by the prepare step from the unit status. It chooses between creating the drive again
    // with its label and changing it in place.
    bool failed;
    // Filled only for a failed drive. Because the targets array is value-initialised, it is all
    // zeros otherwise.
    char label[kMinGetLogicalDriveVolumeLabelBufferLength];
    // Built before anything is sent: the record to write and whether the drive goes back to plaintext.
    pavlin::TrackedPtr<LOGICAL_DRIVE_CONFIG> config;
    // True only for a failed drive whose re-creation must be followed by a switch to plaintext.
    bool to_plaintext;
};

// The label of failed logical drive `ld`, read before anything is written: created again, the drive
// would otherwise come back with an empty label. False when the controller did not give it.
bool ReadLabelToRestore(PCDA cda, VK_WORD ld, HealTarget& target) {
    // The label is only read once the identify request has succeeded. If it fails, the prepare
    // step fails too, and nothing of the heal is sent.
    if (!VK_RequestIdentifyLogicalDriveBuffer(cda, ld)) {
        TELM_LOG(1, "Label of failed ld %u unread: not healed\n", static_cast<unsigned>(ld));
        return false;
    }
    VK_GetLogicalDriveVolumeLabel(cda, ld, target.label, sizeof(target.label));
    return true;
}

// What the heal of one logical drive left on the controller.
enum class HealStep {
    kWriteRefused,      // its configuration write was sent and not taken
    kChangedThenFailed, // created again, then its label or its rekey was refused
    // Every write for the drive was taken, including the label and the plaintext switch when they
    // apply.
    kHealed,
};

// Reads one logical drive of the heal and builds the record it is sent; false when it cannot be, and
// nothing of the heal may go. Its assertions name the heal at `function` and `line`.
bool PrepareHeal(PCDA cda, VK_WORD array_number, HealTarget& target, const VK_WORD* pd_list,
                 size_t pd_list_size, bool extended_maps, VK_BYTE can, const char* function, int line) {
    const VK_WORD ld = target.ld;
    // The buffer is held by a TrackedPtr. On any false return below it is dropped and never sent.
    pavlin::TrackedPtr<LOGICAL_DRIVE_CONFIG> config(VK_GetLogicalDriveConfigurationBufferForUpdate(cda, ld));
    if (!config) {
        TELM_SOFT_ASSERT_AT(function, line, "ld_buffer != ((void *)0)",
                            "Failed to get config buffer to heal\n");
        return false;
    }
    // When the identify request fails, max_devices is zero. The failed test is then false for
    // every drive, so no drive counts as failed in the map rewrite.
    const VK_WORD max_devices =
        VK_RequestIdentifyControllerBuffer(cda)
            ? _VK_CDA(cda)->identify_controller_buffer.wMaximumPhysicalDevicesSupported
            : 0;
    const telmar::FailedDriveTest failed = [cda, max_devices](VK_WORD pd) {
        return pd < max_devices && PhysicalDriveFailed(cda, pd);
    };
    // The member count is taken before the rewrite so the rewritten map can be compared against
    // it.
    const VK_WORD members = config->wAssignedDrives;
    if (!telmar::RewriteHealMaps(*config, extended_maps, ld, pd_list, pd_list_size, failed)) {
        return false;
    }
    // A heal replaces members one for one; any other count is a layout the drive never had (a failed
    // drive its own record calls operational, or counted missing as well), so nothing is sent.
    if (config->wAssignedDrives != members) {
        TELM_LOG(1, "Heal of ld %u of array %u would give it %u members for its %u; not sent\n", ld,
                 array_number, static_cast<unsigned>(config->wAssignedDrives),
                 static_cast<unsigned>(members));
        return false;
    }
    VK_WORD present = 0;
    VK_WORD p;
    // This counts every non-failed drive on the controller, not only members of this array, and
    // the count is written into wPhysicalDrives.
    FOREACH_PHYSICAL_DRIVE(cda, p) {
        if (!PhysicalDriveFailed(cda, p)) {
            ++present;
        }
    }
    config->wPhysicalDrives = present;
    // For example, a failed logical drive, with CanHealArray returning kCanHealArrayLoginNeeded
    // and an encryption word lacking kLDKeepsEncryption, is set to go back to plaintext. A
    // non-failed one never is.
    target.to_plaintext = target.failed && can == kCanHealArrayLoginNeeded &&
                          !(VK_GetLogicalDriveEncryptionInfo(cda, ld) & kLDKeepsEncryption);
    // Ownership moves to the target only once every check has passed.
    target.config = std::move(config);
    return true;
}

// Sends the record PrepareHeal built for one logical drive. Its assertions name the heal at
// `function` and `line`.
HealStep HealLogicalDrive(PCDA cda, VK_WORD array_number, HealTarget& target, VK_BYTE user,
                          const char* password, size_t password_size, const char* function, int line) {
    const VK_WORD ld = target.ld;
    // A non-failed drive is changed in place, and the controller rebuilds onto the new members.
    // The release hands the buffer to the call whether or not the call succeeds.
    if (!target.failed) {
        if (!VK_ChangeConfiguration(cda, ld, target.config.release())) {
            TELM_SOFT_ASSERT_AT(function, line, "success", "Failed to heal degraded ld %u of array %u\n", ld,
                                array_number);
            return HealStep::kWriteRefused;
        }
        return HealStep::kHealed;
    }
    // A failed drive is created again first. The label and the optional plaintext switch can only
    // follow once it exists, which is why any later failure counts as kChangedThenFailed.
    if (!VK_SetConfiguration(cda, ld, target.config.release())) {
        TELM_SOFT_ASSERT_AT(function, line, "success", "Failed to heal ld %u of array %u\n", ld,
                            array_number);
        return HealStep::kWriteRefused;
    }
    LABEL_LOGICAL_DRIVE* label_buffer = VK_GetLabelLogicalDriveBufferForUpdate(cda);
    if (label_buffer == nullptr) {
        TELM_SOFT_ASSERT_AT(function, line, "label_buffer != ((void *)0)", "Failed to get ld label buffer\n");
        return HealStep::kChangedThenFailed;
    }
    label_buffer->dwLogicalDriveIdentifier = 0xFFFFFFFF;
    // Guarantees that the copy of the label buffer's length reads only within target.label.
    static_assert(sizeof(target.label) > sizeof(label_buffer->pbLogicalDriveLabel));
    std::memcpy(label_buffer->pbLogicalDriveLabel, target.label, sizeof(label_buffer->pbLogicalDriveLabel));
    if (!VK_LabelLogicalDrive(cda, ld, label_buffer)) {
        TELM_SOFT_ASSERT_AT(function, line, "success", "Failed to set ld label %u of array %u\n", ld,
                            array_number);
        return HealStep::kChangedThenFailed;
    }
    // The encryption user is passed as 1 for the crypto user and 0 for anything else, which
    // includes the crypto officer.
    if (target.to_plaintext &&
        !_VK_SetLogicalVolumeToPlainText(cda, user == kControllerEncryptionCryptoUser ? 1 : 0, ld, password,
                                         password_size)) {
        TELM_SOFT_ASSERT_AT(function, line, "success", "Failed to rekey-heal ld %u of array %u\n", ld,
                            array_number);
        return HealStep::kChangedThenFailed;
    }
    return HealStep::kHealed;
}

} // namespace

namespace telmar {

// Rewrites one logical drive's member map for a heal. It clears the 32-bit map and the mix flag,
// and removes failed drives from the data and spare maps. It then sets a bit for each replacement
// drive. Finally it counts the set bits whose drives have not failed. It returns false on a drive
// number the map cannot hold, or on an extended map lying outside the record.
bool RewriteHealMaps(LOGICAL_DRIVE_CONFIG& config, bool extended_maps, VK_WORD ld_number,
                     const VK_WORD* pd_list, size_t pd_list_size, const FailedDriveTest& failed) {
    // This is the number of drive bits the big map holds, which is eight per byte.
    constexpr size_t kBigMapDrives = 8 * kBigMapBytes;
    config.dwDriveAssignmentMap = 0;
    config.bDriveTypeMixFlag = 0;
    size_t assigned = 0;
    // Without extended maps, both extended offsets are zeroed so that the record names no extended
    // map, and the big maps carry everything.
    if (!extended_maps) {
        config.wOffsetToExtendedDriveAssignmentMap = 0;
        config.wOffsetToExtendedSpareAssignmentMap = 0;
        ClearFailedDrivesInMap(config.pbBigDriveAssignmentMap, kBigMapBytes, failed);
        ClearFailedDrivesInMap(config.pbBigSpareAssignmentMap, sizeof(config.pbBigSpareAssignmentMap),
                               failed);
        const pavlin::ByteSpan map(config.pbBigDriveAssignmentMap, kBigMapBytes);
        for (size_t i = 0; i < pd_list_size; ++i) {
            // After a false return the map is left part-written. PrepareHeal then drops the record
            // unsent.
            if (pd_list[i] >= kBigMapDrives || !PutMapBit(map, pd_list[i])) {
                TELM_LOG(1, "Invalid pd number %u for big data assignment map for ld %u\n", pd_list[i],
                         ld_number);
                return false;
            }
        }
        // For example, members {0,1,2} with drive 1 failed and a list of {4} leave bits {0,2,4}.
        // That gives assigned 3, which matches the old member count PrepareHeal compares against.
        for (size_t pd = 0; pd < kBigMapDrives; ++pd) {
            assigned += MapBit(map.data(), map.size(), pd) && !failed(static_cast<VK_WORD>(pd));
        }
    } else {
        // The big map is zeroed so that only the extended map names members.
        std::memset(config.pbBigDriveAssignmentMap, 0, kBigMapBytes);
        const VK_WORD max_devices = config.wMaximumPhysicalDevicesSupported;
        const size_t map_bytes = ConfigMapBytes(config);
        // The spare map is optional: it is skipped when it has no offset or the controller reports
        // no devices. If it does have an offset, it must lie inside the record.
        if (config.wOffsetToExtendedSpareAssignmentMap != 0 && max_devices != 0) {
            const auto spares = ConfigMapSpan(config, config.wOffsetToExtendedSpareAssignmentMap, map_bytes);
            if (!spares) {
                TELM_LOG(1, "Extended spare assignment map (off:%u) outside the config of ld %u\n",
                         static_cast<unsigned>(config.wOffsetToExtendedSpareAssignmentMap), ld_number);
                return false;
            }
            ClearFailedDrivesInMap(spares->data(), spares->size(), failed);
        }
        // The data map is required. A zero offset, zero devices or an out-of-record span all end
        // the rewrite with false.
        const auto drives =
            config.wOffsetToExtendedDriveAssignmentMap == 0 || max_devices == 0
                ? std::nullopt
                : ConfigMapSpan(config, config.wOffsetToExtendedDriveAssignmentMap, map_bytes);
        if (!drives) {
            TELM_LOG(1, "Ctrl missing extended data assignment map (off:%u) for ld %u supporting %u drives\n",
                     static_cast<unsigned>(config.wOffsetToExtendedDriveAssignmentMap), ld_number,
                     max_devices);
            return false;
        }
        ClearFailedDrivesInMap(drives->data(), drives->size(), failed);
        for (size_t i = 0; i < pd_list_size; ++i) {
            if (pd_list[i] >= max_devices || !PutMapBit(*drives, pd_list[i])) {
                TELM_LOG(1, "Invalid pd number %u for extended data assignment map for ld %u\n", pd_list[i],
                         ld_number);
                return false;
            }
        }
        // The count is bounded by both the controller's device limit and the compile-time limit.
        for (size_t pd = 0; pd < max_devices && pd < kMaxPhysicalDrivesSupported; ++pd) {
            assigned += MapBit(drives->data(), drives->size(), pd) && !failed(static_cast<VK_WORD>(pd));
        }
    }
    config.wAssignedDrives = static_cast<VK_WORD>(assigned);
    return true;
}

} // namespace telmar

// Counts the array's missing drives, plus the drives that are set in both its failed and data
// bitmaps. For example, with 1 missing and drives 3 and 7 failed but only drive 3 a data drive,
// the count is 2. It returns 0 for a null CDA, an unread identify buffer or an unknown array.
VK_WORD __VK_GetArrayFailedDataDriveCount(PCDA cda, VK_WORD array_number) {
    if (cda == nullptr || !VK_RequestIdentifyControllerBuffer(cda)) {
        return 0;
    }
    const ArrayRecord* array = LiveArray(cda, array_number);
    if (array == nullptr) {
        return 0;
    }
    const VK_WORD max_devices = _VK_CDA(cda)->identify_controller_buffer.wMaximumPhysicalDevicesSupported;
    size_t count = array->missing_drive_count;
    for (size_t pd = 0; pd < max_devices; ++pd) {
        count += telmar::MapBit(array->failed_drive_bitmap, kDriveBitmapSize, pd) &&
                 telmar::MapBit(array->data_drive_bitmap, kDriveBitmapSize, pd);
    }
    return static_cast<VK_WORD>(count);
}

VK_BYTE VK_CanHealArrayWithPhysicalDrive(PCDA cda, VK_WORD array_number, VK_WORD pd_number) {
    return UnderLock(cda, kCanHealArrayDriveInvalid, CanHealArrayWithPhysicalDrive, array_number, pd_number);
}

// The public entry's own name and line are passed down so that the duplicate-test assertion names
// this caller.
VK_BYTE VK_CanHealArray(PCDA cda, VK_WORD array_number, VK_WORD* pd_list, size_t pd_list_size) {
    return UnderLock(cda, kCanHealArrayInvalidArray, CanHealArray, array_number, pd_list, pd_list_size,
                     __func__, __LINE__);
}

VK_BYTE VK_HealArrayWithLoginSafe(PCDA cda, VK_WORD array_number, VK_WORD* pd_list, size_t pd_list_size,
                                  VK_BYTE user, const char* password, size_t password_size) {
    if (cda == nullptr) {
        return kHealArrayFailedNoChanges;
    }
    // The write lock is held across both the check and every write, so the model that was checked
    // is the model that gets rewritten.
    CDAWriteLock guard(cda);
    const VK_BYTE can = CanHealArray(cda, array_number, pd_list, pd_list_size, __func__, __LINE__);
    // A login need is only accepted from a crypto officer or crypto user who has the rekey
    // capability and gives a password that verifies. Any other code that is not allowed ends with
    // no changes.
    if (can == kCanHealArrayLoginNeeded) {
        if (user != kControllerEncryptionCryptoOfficer && user != kControllerEncryptionCryptoUser) {
            return kHealArrayInvalidUser;
        }
        if (!(VK_GetEncryptionUserCapabilities(cda, user) & kEncryptionUserCapabilityRekey)) {
            return kHealArrayPermissionDenied;
        }
        if (password == nullptr || password_size == 0 ||
            !VK_VerifyEncryptionPasswordSafe(cda, user, password, password_size)) {
            return kHealArrayLoginFailed;
        }
    } else if (can != kCanHealArrayAllowed) {
        return kHealArrayFailedNoChanges;
    }
    const bool extended_maps = _VK_ControllerSupportsExtendedDriveMap(cda) != kFalse;
    // Value-initialisation leaves each target with no config, a failed flag of false and an
    // all-zero label.
    HealTarget targets[kMaxLogicalDrivesSupported] = {};
    size_t target_count = 0;
    // At most kMaxLogicalDrivesSupported logical drives are taken from the enumeration.
    for (VK_WORD ld = VK_EnumerateArrayLogicalDrives(cda, array_number, kInvalidLDNumber);
         ld != kInvalidLDNumber && target_count < kMaxLogicalDrivesSupported;
         ld = VK_EnumerateArrayLogicalDrives(cda, array_number, ld)) {
        targets[target_count++].ld = ld;
    }
    // Every drive's record (and a failed drive's label) is read and built before the first write: one
    // that cannot be leaves the array as it was, rather than healed in part (a split primary's
    // backups could not be joined).
    const auto prepare = [&, function = __func__, line = __LINE__](HealTarget& target) {
        // The failed flag is read here so that the label read, the record build and the send all
        // use the same verdict.
        target.failed = LDUnitStatus(cda, target.ld) == kLogicalDriveUnitStatus1Failed;
        return (!target.failed || ReadLabelToRestore(cda, target.ld, target)) &&
               PrepareHeal(cda, array_number, target, pd_list, pd_list_size, extended_maps, can, function,
                           line);
    };
    const auto heal = [&, function = __func__, line = __LINE__](HealTarget& target) {
        // Maps the step result onto the send result. kChangedThenFailed counts as a partial
        // change, because the drive already exists again.
        switch (HealLogicalDrive(cda, array_number, target, user, password, password_size, function, line)) {
            case HealStep::kHealed:
                return telmar::live::Sent::kTaken;
            case HealStep::kChangedThenFailed:
                return telmar::live::Sent::kChangedInPart;
            case HealStep::kWriteRefused:
                break;
        }
        return telmar::live::Sent::kRefused;
    };
    const auto sent = telmar::live::PrepareThenSend(std::span(targets, target_count), prepare, heal,
                                                    telmar::live::AfterRefusal::kStopUnlessSomeWasTaken);
    // An empty result is reported as no changes.
    if (!sent) {
        return kHealArrayFailedNoChanges;
    }
    const bool changed = sent->changed > 0;
    // Success needs every target taken. For example, with 3 logical drives where 2 were taken and
    // one ended changed in part, the result is kHealArrayFailedWithChanges.
    const VK_BYTE result = sent->taken == target_count ? kHealArraySuccess
                           : changed                   ? kHealArrayFailedWithChanges
                                                       : kHealArrayFailedNoChanges;
    // After any change, each replacement drive is cleared as a physical boot volume.
    if (changed) {
        for (size_t i = 0; i < pd_list_size; ++i) {
            _VK_ClearBootVolume(cda, kBootableVolumeDriveTypePhysical, pd_list[i]);
        }
    }
    // A write the controller refused may still have reached it; the caches are read again after any.
    if (target_count > 0) {
        VK_ReInitializeCDA(cda);
    }
    return result;
}

// Uses the crypto officer with no password. A heal that needs a login therefore ends at
// kHealArrayPermissionDenied or kHealArrayLoginFailed.
VK_BYTE VK_HealArray(PCDA cda, VK_WORD array_number, VK_WORD* pd_list, size_t pd_list_size) {
    return VK_HealArrayWithLoginSafe(cda, array_number, pd_list, pd_list_size,
                                     kControllerEncryptionCryptoOfficer, nullptr, 0);
}

VK_BYTE VK_HealArrayWithLogin(PCDA cda, VK_WORD array_number, VK_WORD* pd_list, size_t pd_list_size,
                              VK_BYTE user, const char* password) {
    // The size counts the terminating zero. For example, "abc" gives 4, while a null password
    // gives 0, which fails any required login.
    return VK_HealArrayWithLoginSafe(cda, array_number, pd_list, pd_list_size, user, password,
                                     password == nullptr ? 0 : std::strlen(password) + 1);
}
