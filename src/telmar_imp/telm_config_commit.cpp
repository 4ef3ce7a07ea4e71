// The commit engine: whether the staged configuration may be committed (with or without an
// encryption login), and the commit itself, whose steps run in order from one function, with the
// out-of-sync proof of the plain commit and the commit-error result.
#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <optional>
#include <type_traits>

#include "ppavl_platform.h"
#include "ptelm_cda.h"
#include "ptelm_configuration.h"
#include "ptelm_encryption.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "telm_cda_internal.h"
#include "telm_cda_writeback.h"
#include "telm_config_array.h"
#include "telm_config_commit.h"
#include "telm_config_editable.h"
#include "telm_config_encryption.h"
#include "telm_config_geometry.h"
#include "telm_config_logicaldrive.h"
#include "telm_config_staged.h"
#include "telm_config_transformation.h"
#include "telm_encryption_requests.h"
#include "telm_encryption_status.h"
#include "telm_flash_controller.h"
#include "telm_log.h"
#include "telm_private.h"
#include "telm_private_utils.h"
#include "telm_cda_write_rule.h"

using telmar::commit::kPendingEncryptionChanges;

// Commit engine ---------------------------------------------------------------------------------------
//
// Decides whether the staged configuration may be written and writes it in a fixed order of steps.
// Every step's failure lands in the commit-error bits and later steps still run; once writing has
// started the commit always ends with the rescan request, the re-read and the destruction of the
// staged configuration.

namespace {

// Configuration flag bits that are changes of their own (controller settings and encryption).
constexpr VK_DWORD kStagedChanges = 0x3FFFF;
constexpr VK_BYTE kPredictiveSpareActivation = 1;
constexpr VK_BYTE kAutoReplaceSpares = 1;

bool NoneOrExpressLocal(VK_BYTE mode) {
    return mode == kControllerEncryptionNone || mode == kControllerEncryptionExpressLocal;
}

bool Orphan(const EDITABLE_CONFIGURATION& config, VK_WORD ld_number, const EDITABLE_LOGICAL_DRIVE& ld) {
    const VK_WORD partner = ld.lu_cache_ld_number;
    if (partner >= kMaxLogicalDrivesSupported || config.editable_ld_list[partner] == nullptr) {
        return true;
    }
    return config.editable_ld_list[partner]->lu_cache_ld_number != ld_number;
}

} // namespace

VK_BYTE _VK_CanCommitEditableConfigurationInvalidSpareActivationMode(PCDA cda) {
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    if (config == nullptr || config->controller_spare_activation_mode == kPredictiveSpareActivation) {
        return kCanCommitEditableConfigurationOK;
    }
    for (VK_WORD a = VK_EnumerateEditableArrays(cda, kInvalidArrayNumber); a != kInvalidArrayNumber;
         a = VK_EnumerateEditableArrays(cda, a)) {
        const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, a);
        if (array == nullptr || array->logical_drive_count == 0 || array->spare_drive_count == 0) {
            continue;
        }
        size_t drives = 0, raid0 = 0;
        const size_t count = std::min<size_t>(array->logical_drive_count, std::size(array->logical_drives));
        for (size_t i = 0; i < count; ++i) {
            const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, array->logical_drives[i]);
            if (ld == nullptr) {
                continue;
            }
            ++drives;
            raid0 += ld->RAID_level == kRAID0 ? 1 : 0;
        }
        if ((drives != 0 && raid0 == drives) ||
            (raid0 != 0 && VK_GetEditableArraySpareType(cda, a) == kAutoReplaceSpares)) {
            return kCanCommitEditableConfigurationInvalidSpareActivationMode;
        }
    }
    return kCanCommitEditableConfigurationOK;
}

namespace {

// Whether every layout the commit would send lies on blocks its member drives have: each staged array's
// data drives hold the extents of its new and transformed logical drives. The staged checks keep it
// so; a drive that reads smaller now than when the edit was checked means the staging no longer fits
// the controller it was made on.
bool LayoutsFitTheirDrives(PCDA cda) {
    for (VK_WORD a = VK_EnumerateEditableArrays(cda, kInvalidArrayNumber); a != kInvalidArrayNumber;
         a = VK_EnumerateEditableArrays(cda, a)) {
        const VK_QWORD end = _VK_GetEditableArrayLayoutEnd(cda, a, kTrue);
        for (VK_WORD pd = VK_EnumerateEditableArrayDataDrives(cda, a, kInvalidPDNumber);
             pd != kInvalidPDNumber; pd = VK_EnumerateEditableArrayDataDrives(cda, a, pd)) {
            if (!_VK_PhysicalDriveHoldsBlocks(cda, pd, end)) {
                return false;
            }
        }
    }
    return true;
}

// Whether every layout the commit would send keeps off the blocks of each live drive it does not
// replace, per physical drive, and off those of every staged drive of another array; defined with the
// commit's walk, which asks the same question.
bool LayoutsKeepOffLiveDrives(PCDA cda);

VK_BYTE SharedChecks(PCDA cda) {
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    if (config == nullptr) {
        return kCanCommitEditableConfigurationNoEditableConfigCreated;
    }
    if (_VK_IsControllerOnlineFirmwareActivationRunning(cda, kTrue)) {
        return kCanCommitEditableConfigurationControllerOFAActive;
    }
    if (config->encryption != kControllerEncryptionNone) {
        if (!telmar::encryption::OfficerPasswordKnown(*config)) {
            return kCanCommitEditableConfigurationEncryptionPasswordNotSet;
        }
        if (!telmar::encryption::MasterKeyKnown(*config)) {
            return kCanCommitEditableConfigurationEncryptionKeyNotSet;
        }
        // A setting staged for another mode than the one the commit ends in does not fit it.
        if (telmar::encryption::StagedSettingRefusedByMode(cda, *config)) {
            return kCanCommitEditableConfigurationOutOfSync;
        }
    }
    if (_VK_CanCommitEditableConfigurationInvalidSpareActivationMode(cda) !=
        kCanCommitEditableConfigurationOK) {
        return kCanCommitEditableConfigurationInvalidSpareActivationMode;
    }
    bool modified = false, all_locked = true, orphan = false;
    for (VK_WORD n = 0; n < kMaxLogicalDrivesSupported; ++n) {
        const PEDITABLE_LOGICAL_DRIVE ld = config->editable_ld_list[n];
        if (ld == nullptr) {
            continue;
        }
        if (ld->flags & kEditableLDNewDrive) {
            modified = true;
            all_locked = all_locked && (ld->flags & kEditableLDLocked);
        }
        if ((ld->flags & (kEditableLDSparesChanged | kEditableLDTransformation | kEditableLDLUCacheChanged |
                          kEditableLDEnableSED)) ||
            !(ld->flags & kEditableLDLabelUnchanged)) {
            modified = true;
        }
        if ((ld->flags & kEditableLDLUCache) && Orphan(*config, n, *ld)) {
            orphan = true;
        }
    }
    if (modified) {
        if (!all_locked) {
            return kCanCommitEditableConfigurationUnlockedLogicalDrivesExist;
        }
        return orphan ? kCanCommitEditableConfigurationHasOrphanLUCacheLogicalDrive
                      : kCanCommitEditableConfigurationOK;
    }
    if (config->deleted_ld_count > 0 || (config->flags & kStagedChanges)) {
        return kCanCommitEditableConfigurationOK;
    }
    const VK_WORD queued = _VK_GetEditableLogicalDriveTransformationQueueCount(cda);
    if (queued > kMaxQueuedTransformations) {
        TELM_SOFT_ASSERT("transformation_queue_size <= 64",
                         "Number of queued transformations exceeds max supported\n");
        return kCanCommitEditableConfigurationNoChangesToCommit;
    }
    return queued == 0 ? kCanCommitEditableConfigurationNoChangesToCommit : kCanCommitEditableConfigurationOK;
}

} // namespace

VK_BYTE _VK_CanCommitEditableConfiguration(PCDA cda) {
    const VK_BYTE reason = SharedChecks(cda);
    if (reason == kCanCommitEditableConfigurationOK &&
        (!LayoutsFitTheirDrives(cda) || !LayoutsKeepOffLiveDrives(cda))) {
        return kCanCommitEditableConfigurationOutOfSync;
    }
    return reason;
}

VK_BYTE VK_CanCommitEditableConfiguration(PCDA cda) {
    if (cda == nullptr) {
        return kCanCommitEditableConfigurationNoEditableConfigCreated;
    }
    CDALock guard(cda);
    const VK_BYTE reason = _VK_CanCommitEditableConfiguration(cda);
    if (reason != kCanCommitEditableConfigurationOK) {
        return reason;
    }
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    if (!NoneOrExpressLocal(VK_GetControllerEncryption(cda)) && !NoneOrExpressLocal(config->encryption) &&
        (config->flags & kPendingEncryptionChanges)) {
        return kCanCommitEditableConfigurationPasswordRequired;
    }
    return kCanCommitEditableConfigurationOK;
}

VK_BYTE VK_CanCommitEncryptedEditableConfigurationSafe(PCDA cda, VK_BYTE user, const char* password,
                                                       size_t password_size) {
    const auto check = [&](EDITABLE_CONFIGURATION& config) -> VK_BYTE {
        if (user != 0 && (config.flags & kEditableConfigLoginRequired)) {
            return kCanCommitEncryptedEditableConfigurationPermissionDenied;
        }
        if ((config.flags & kPendingEncryptionChanges) &&
            !VK_VerifyEncryptionPasswordSafe(cda, user, password, password_size)) {
            return kCanCommitEncryptedEditableConfigurationLoginFailed;
        }
        return _VK_CanCommitEditableConfiguration(cda);
    };
    // No data area reads as no staged configuration.
    return telmar::staged::StagedAnswer(cda, kCanCommitEditableConfigurationNoEditableConfigCreated,
                                        telmar::staged::OnConfiguration(check));
}

VK_BYTE VK_CanCommitEncryptedEditableConfiguration(PCDA cda, VK_BYTE user, const char* password) {
    return VK_CanCommitEncryptedEditableConfigurationSafe(cda, user, password, telmar::StringSize(password));
}

// The commit itself ----------------------------------------------------------------------------------

namespace {

// Commit-error bits a step can produce.
constexpr VK_UINT64 kCommitErrorBits = 0x3FFFFF;
// The plain commit has no login.
constexpr VK_BYTE kNoLoginUser = 255;
// Logical-drive type, bits 0-3 of the basic info.
constexpr VK_DWORD kBasicInfoTypeBits = 0x0F;

VK_WORD LiveLogicalDriveCount(PCDA cda) {
    return VK_RequestIdentifyControllerBuffer(cda)
               ? _VK_CDA(cda)->identify_controller_buffer.wExtendedLogicalUnitCount
               : 0xFFFF;
}

bool InDeletedList(const EDITABLE_CONFIGURATION& config, VK_WORD ld_number) {
    const size_t count = std::min<size_t>(config.deleted_ld_count, std::size(config.deleted_logical_drives));
    for (size_t i = 0; i < count; ++i) {
        if (config.deleted_logical_drives[i] == ld_number) {
            return true;
        }
    }
    return false;
}

// Clearing the whole configuration is right only when every logical drive the controller has was
// staged for deletion: another program may have removed one drive and created another meanwhile,
// which leaves the counts equal.
bool DeletingEveryDrive(PCDA cda, const EDITABLE_CONFIGURATION& config) {
    if (config.deleted_ld_count != LiveLogicalDriveCount(cda)) {
        return false;
    }
    for (VK_WORD ld = VK_EnumerateControllerLogicalDrives(cda, kInvalidLDNumber); ld != kInvalidLDNumber;
         ld = VK_EnumerateControllerLogicalDrives(cda, ld)) {
        if (!InDeletedList(config, ld)) {
            return false;
        }
    }
    return true;
}

void AddErrors(PCDA cda, VK_UINT64 bits) {
    _VK_CDA(cda)->editable_configuration_commit_errors |= bits;
}

using telmar::commit::ActiveState;
using telmar::commit::CommitState;
using telmar::commit::DriveSet;
using telmar::commit::Layout;
using telmar::commit::Layouts;
using telmar::commit::RefusedStep;
using telmar::placement::LiveLayouts;

// The layout a staged drive's writes would give it: a new drive's, or an existing drive's whose
// layout is staged to change, on its staged array's drives; the spares its writes would carry. An
// existing drive that keeps its layout and spares wants nothing.
Layout WantedLayout(PCDA cda, const EDITABLE_LOGICAL_DRIVE& ld) {
    Layout w;
    const bool created = (ld.flags & kEditableLDNewDrive) != 0;
    const VK_WORD array = ld.editable_array_number;
    if (created || (ld.flags & kEditableLDTransformation)) {
        for (VK_WORD pd = VK_EnumerateEditableArrayDataDrives(cda, array, kInvalidPDNumber);
             pd != kInvalidPDNumber && pd < w.members.size();
             pd = VK_EnumerateEditableArrayDataDrives(cda, array, pd)) {
            w.members.set(pd);
        }
        w.offset = ld.physical_drive_offset_block;
        w.blocks = ld.physical_drive_blocks_per_drive;
    }
    const bool spares_sent = created || (ld.flags & (kEditableLDTransformation | kEditableLDSparesChanged));
    if (spares_sent && !(ld.flags & telmar::commit::kCommitLDSparesRefused)) {
        for (VK_WORD pd = VK_EnumerateEditableArraySpareDrives(cda, array, kInvalidPDNumber);
             pd != kInvalidPDNumber && pd < w.spares.size();
             pd = VK_EnumerateEditableArraySpareDrives(cda, array, pd)) {
            w.spares.set(pd);
        }
    }
    return w;
}

bool LayoutsKeepOffLiveDrives(PCDA cda) {
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    if (config == nullptr) {
        return true;
    }
    const Layouts live = LiveLayouts(cda);
    const auto freed = telmar::commit::PlacesFreed(cda, *config, live);
    std::array<std::optional<Layout>, kMaxLogicalDrivesSupported> wanted;
    for (VK_WORD n = 0; n < kMaxLogicalDrivesSupported; ++n) {
        if (const PEDITABLE_LOGICAL_DRIVE ld = config->editable_ld_list[n]; ld != nullptr) {
            const Layout w = WantedLayout(cda, *ld);
            if (w.members.any()) {
                wanted[n] = w;
            }
        }
    }
    for (VK_WORD n = 0; n < kMaxLogicalDrivesSupported; ++n) {
        if (!wanted[n]) {
            continue;
        }
        std::optional<VK_WORD> over = telmar::commit::Keeper(live, freed[n], {}, n, *wanted[n]);
        // Drives of one array are laid out by its own walk; those of two arrays sharing drives are not.
        telmar::commit::Layouts others;
        for (VK_WORD m = 0; m < kMaxLogicalDrivesSupported && !over; ++m) {
            if (wanted[m] && config->editable_ld_list[m]->editable_array_number !=
                                 config->editable_ld_list[n]->editable_array_number) {
                others[m] = wanted[m];
            }
        }
        if (!over) {
            over = telmar::placement::Meets(others, n, *wanted[n], false);
        }
        if (over) {
            TELM_LOG(1, "Ld %u placed on blocks ld %u keeps\n", static_cast<unsigned>(n),
                     static_cast<unsigned>(*over));
            return false;
        }
    }
    return true;
}

// The one walk after a refused step: every staged drive whose number the controller still holds for
// another drive, or whose layout or spares would go over blocks a live drive keeps (one the commit does
// not replace, or one a refused step left held), is withheld from every later step, each of which then
// reports its own bit.
void WithholdWhatHeldDrivesKeep(PCDA cda, EDITABLE_CONFIGURATION& config, CommitState& state) {
    for (VK_WORD n = 0; n < kMaxLogicalDrivesSupported; ++n) {
        const PEDITABLE_LOGICAL_DRIVE ld = config.editable_ld_list[n];
        if (ld == nullptr || state.withheld.test(n)) {
            continue;
        }
        if (state.held.numbers.test(n)) {
            state.withheld.set(n);
            continue;
        }
        const std::optional<VK_WORD> over = state.Keeper(n, WantedLayout(cda, *ld));
        if (!over) {
            continue;
        }
        TELM_LOG(1, "Ld %u placed on drives ld %u still holds: %s\n", static_cast<unsigned>(n),
                 static_cast<unsigned>(*over),
                 (ld->flags & kEditableLDNewDrive) ? "not created" : "not written");
        state.withheld.set(n);
    }
}

// A refused or withheld step added to what the commit holds, and the walk run again.
void HoldAfter(PCDA cda, EDITABLE_CONFIGURATION& config, RefusedStep step, VK_WORD ld) {
    CommitState* state = ActiveState(cda);
    if (state == nullptr) {
        return;
    }
    state->held = telmar::commit::Hold(state->held, step, ld, state->live);
    WithholdWhatHeldDrivesKeep(cda, config, *state);
}

// Deletions: partition tables first, then everything at once or one drive after another. A drive the
// controller still holds afterwards gets its partition tables back, and the staged drive that was to
// take its number, and every drive staged on its drives, is withheld from every later step. The state
// learns whether the controller is left without logical drives, and the first drive that was, or may
// have been, encrypted and that the controller still holds.
void CommitDeletions(PCDA cda, EDITABLE_CONFIGURATION& config, CommitState& state) {
    const size_t count = std::min<size_t>(config.deleted_ld_count, std::size(config.deleted_logical_drives));
    constexpr size_t kSlots = std::extent_v<decltype(EDITABLE_CONFIGURATION::deleted_logical_drives)>;
    std::array<bool, kSlots> encrypted{};
    for (size_t i = 0; i < count; ++i) {
        const VK_WORD ld = config.deleted_logical_drives[i];
        const telmar::StatusReading word = telmar::ReadLogicalDriveEncryptionInfo(cda, ld);
        encrypted[i] = !word.Read() || (word.word & kLogicalDriveEncryptionEnabled);
    }
    telmar::PartitionTableBackup tables;
    for (size_t i = 0; i < count; ++i) {
        tables.Overwrite(cda, config.deleted_logical_drives[i]);
    }
    std::array<bool, kMaxLogicalDrivesSupported> held{};
    bool ok = true;
    bool boot_id_refused = false;
    if (DeletingEveryDrive(cda, config)) {
        TELM_LOG(2, "Deleting all lds\n");
        const telmar::AllDeletions all = telmar::RemoveEveryLogicalDrive(cda, false);
        ok = !all.any_held;
        held = all.held;
        boot_id_refused = all.boot_id_refused;
        state.emptied = ok;
    } else {
        for (size_t i = 0; i < count; ++i) {
            const VK_WORD ld = config.deleted_logical_drives[i];
            if ((VK_GetLogicalDriveBasicInfo(cda, ld) & kBasicInfoTypeBits) == kLogicalDriveTypeCache &&
                !__VK_DestroyLUCacheLogicalDrive(cda, ld) && ld < held.size()) {
                // A cache drive still paired holds its data drive's dirty blocks: it stays.
                TELM_LOG(1, "Lu cache of ld %u not destroyed: ld %u not deleted\n", static_cast<unsigned>(ld),
                         static_cast<unsigned>(ld));
                held[ld] = true;
                ok = false;
            }
        }
        for (size_t i = 0; i < count; ++i) {
            const VK_WORD ld = config.deleted_logical_drives[i];
            if (ld < held.size() && held[ld]) {
                continue;
            }
            // Again: destroying an LU cache above may write cached blocks back, an old signature among them.
            tables.Overwrite(cda, ld);
            const telmar::LogicalDriveDeletion deletion = telmar::DeleteLogicalDrive(cda, ld);
            boot_id_refused = boot_id_refused || deletion.boot_id_refused;
            if (!deletion.deleted) {
                ok = false;
                if (ld < held.size()) {
                    held[ld] = true;
                }
            }
        }
    }
    for (size_t i = 0; i < count; ++i) {
        const VK_WORD ld = config.deleted_logical_drives[i];
        if (ld < held.size() && held[ld]) {
            tables.Restore(cda, ld);
            HoldAfter(cda, config, RefusedStep::kDeletion, ld);
            if (encrypted[i] && state.encrypted_held == kInvalidLDNumber) {
                state.encrypted_held = ld;
            }
        }
    }
    if (!ok) {
        AddErrors(cda, kEditableConfigurationCommitErrorDeleteLogicalDrive);
    }
    if (boot_id_refused) {
        // The controller still names the deleted drive as its boot volume.
        AddErrors(cda, kEditableConfigurationCommitErrorSettingControllerParams);
    }
}

// The controller status bits that choose the branch below.
constexpr VK_QWORD kCreationBranchBits = kControllerEncryptionCryptoOfficerPasswordSet |
                                         kControllerEncryptionEnabled |
                                         kControllerEncryptionMixedVolumesEnabled;

// The bits of the steps of the branch that had something staged: the SED enabling of existing drives,
// the creations, and the encryption settings.
VK_UINT64 BranchStepsStaged(const EDITABLE_CONFIGURATION& config) {
    VK_UINT64 bits =
        (config.flags & kPendingEncryptionChanges) ? kEditableConfigurationCommitErrorEncryptionSettings : 0;
    for (const PEDITABLE_LOGICAL_DRIVE ld : config.editable_ld_list) {
        if (ld == nullptr) {
            continue;
        }
        if (ld->flags & kEditableLDNewDrive) {
            bits |= (ld->flags & kEditableLDEncrypted)
                        ? kEditableConfigurationCommitErrorCreateEncryptedLogicalDrives
                        : kEditableConfigurationCommitErrorCreatePlainTextLogicalDrives;
        } else if (telmar::commit::NamedInSEDEnable(*ld)) {
            bits |= kEditableConfigurationCommitErrorLogicalDriveSEDEncryption;
        }
    }
    return bits;
}

// Withholds every staged new drive with (`encrypted`) or without encryption from its creation and
// every later step, and answers the creation pass's bit when there is such a drive.
VK_UINT64 WithholdCreation(PCDA cda, const EDITABLE_CONFIGURATION& config, bool encrypted) {
    VK_UINT64 bits = 0;
    for (const PEDITABLE_LOGICAL_DRIVE ld : config.editable_ld_list) {
        if (ld == nullptr || !(ld->flags & kEditableLDNewDrive) ||
            ((ld->flags & kEditableLDEncrypted) != 0) != encrypted) {
            continue;
        }
        telmar::commit::Withhold(cda, ld->ld_number);
        bits |= encrypted ? kEditableConfigurationCommitErrorCreateEncryptedLogicalDrives
                          : kEditableConfigurationCommitErrorCreatePlainTextLogicalDrives;
    }
    return bits;
}

// The SED enabling of existing drives, its bits added. When it is refused, nothing later makes a drive
// SED-enabled on the arrays it named: the named drives' mark is no longer carried (a transformation
// would carry it), and the drives new or moving there are withheld. Otherwise the array is left half
// secured, reads as secured from then on and can never be enabled whole.
void CommitSEDEnableOfExistingDrives(PCDA cda, const EDITABLE_CONFIGURATION& config, CommitState& state) {
    const VK_UINT64 bits = __VK_CommitEditableExistingLogicalDriveEnableSEDEncryption(cda);
    AddErrors(cda, bits);
    if (bits == 0) {
        return;
    }
    std::bitset<kMaxArraysSupported> named;
    for (const PEDITABLE_LOGICAL_DRIVE ld : config.editable_ld_list) {
        if (ld != nullptr && telmar::commit::NamedInSEDEnable(*ld)) {
            if (ld->editable_array_number < kMaxArraysSupported) {
                named.set(ld->editable_array_number);
            }
            if (ld->ld_number < kMaxLogicalDrivesSupported) {
                state.sed_enable_refused.set(ld->ld_number);
            }
        }
    }
    VK_UINT64 withheld = 0;
    for (const PEDITABLE_LOGICAL_DRIVE ld : config.editable_ld_list) {
        if (ld == nullptr || telmar::commit::Withheld(cda, ld->ld_number) ||
            !telmar::commit::CarriesSEDMark(cda, *ld) || ld->editable_array_number >= kMaxArraysSupported ||
            !named.test(ld->editable_array_number)) {
            continue;
        }
        const bool created = (ld->flags & kEditableLDNewDrive) != 0;
        TELM_LOG(1, "SED encryption of array %u refused: ld %u not %s\n",
                 static_cast<unsigned>(ld->editable_array_number), static_cast<unsigned>(ld->ld_number),
                 created ? "created" : "moved");
        telmar::commit::Withhold(cda, ld->ld_number);
        if (created) {
            withheld |= (ld->flags & kEditableLDEncrypted)
                            ? kEditableConfigurationCommitErrorCreateEncryptedLogicalDrives
                            : kEditableConfigurationCommitErrorCreatePlainTextLogicalDrives;
        }
    }
    AddErrors(cda, withheld);
}

// The encryption settings step, its bits added; they are the step's answer.
VK_UINT64 CommitEncryptionSettings(PCDA cda) {
    const VK_UINT64 bits = __VK_CommitEditableEncryptionConfiguration(cda);
    AddErrors(cda, bits);
    return bits;
}

// The creation pass that rests on the encryption settings before it: drives the configuration was to
// encrypt (or, when encryption was to be removed or plaintext volumes allowed, to leave plaintext) are
// not created when the settings were refused (`settings` not 0), since the controller would make them
// otherwise than staged.
void CreateUnlessSettingsRefused(PCDA cda, const EDITABLE_CONFIGURATION& config, VK_UINT64 settings,
                                 bool encrypted) {
    if (settings != 0) {
        TELM_LOG(1, "Encryption settings refused: no %s ld created\n", encrypted ? "encrypted" : "plaintext");
        AddErrors(cda, WithholdCreation(cda, config, encrypted));
        return;
    }
    AddErrors(cda, encrypted ? __VK_CommitCreateNewEncryptedLogicalDrives(cda)
                             : __VK_CommitCreateNewPlaintextLogicalDrives(cda));
}

// The branch's steps in their order; the settings step's answer, or its bit when it was not sent.
VK_UINT64 CommitEncryptionDependentCreation(PCDA cda, const EDITABLE_CONFIGURATION& config,
                                            const telmar::StatusReading& reading, CommitState& state) {
    // Whether new plaintext drives need their rekey (the controller creates every drive encrypted
    // while encryption is on) and where the settings go between the creations rest on this status:
    // one that could not be read is no branch, so none of its steps is sent and each staged one fails.
    if (!reading.Knows(kCreationBranchBits)) {
        TELM_LOG(1, "Encryption status could not be read: no ld created, encryption settings not sent\n");
        const VK_UINT64 staged = BranchStepsStaged(config);
        AddErrors(cda, staged);
        WithholdCreation(cda, config, false);
        WithholdCreation(cda, config, true);
        return staged & kEditableConfigurationCommitErrorEncryptionSettings;
    }
    const VK_QWORD status = reading.word;
    if (!(status & kControllerEncryptionCryptoOfficerPasswordSet) ||
        !(status & kControllerEncryptionEnabled)) {
        // The step itself goes on only when managed SED is enabled, and reports a status it could
        // not read.
        CommitSEDEnableOfExistingDrives(cda, config, state);
        AddErrors(cda, __VK_CommitCreateNewPlaintextLogicalDrives(cda));
        const VK_UINT64 settings = CommitEncryptionSettings(cda);
        CreateUnlessSettingsRefused(cda, config, settings, true);
        return settings;
    }
    if (config.encryption == kControllerEncryptionNone) {
        const VK_UINT64 settings = CommitEncryptionSettings(cda);
        CreateUnlessSettingsRefused(cda, config, settings, false);
        return settings;
    }
    const bool mixed = (status & kControllerEncryptionMixedVolumesEnabled) != 0;
    if (mixed) {
        AddErrors(cda, __VK_CommitCreateNewPlaintextLogicalDrives(cda));
        AddErrors(cda, __VK_CommitPlaintextNewLogicalDrives(cda));
    }
    const VK_UINT64 settings = CommitEncryptionSettings(cda);
    if (!mixed) {
        // Without plaintext volumes allowed now, a new plaintext drive rests on the switch the settings
        // step carries: refused, the drive would stand plaintext against the controller's policy.
        CreateUnlessSettingsRefused(cda, config, settings, false);
        AddErrors(cda, __VK_CommitPlaintextNewLogicalDrives(cda));
    }
    CreateUnlessSettingsRefused(cda, config, settings, true);
    return settings;
}

void CommitControllerWrites(PCDA cda, const EDITABLE_CONFIGURATION& config) {
    if (config.flags & kEditableConfigSurvivalMode) {
        AddErrors(cda, __VK_CommitEditableControllerSurvivalMode(cda));
    }
    if (config.flags & kEditableConfigControllerParams) {
        AddErrors(cda, __VK_CommitEditableControllerParameters(cda));
    }
    if (config.flags & kEditableConfigSurfaceScan) {
        AddErrors(cda, __VK_CommitEditableControllerSurfaceScan(cda));
    }
    if (config.flags & kEditableConfigMNPDelay) {
        AddErrors(cda, __VK_CommitEditableControllerMNPDelay(cda));
    }
    if ((config.flags & kEditableConfigCacheConfig) && __VK_ControllerSupportsDDRCaching(cda)) {
        AddErrors(cda, __VK_CommitEditableControllerCacheConfig(cda));
    }
}

} // namespace

namespace telmar::commit {

// Moves between arrays, then shrinking extents, then growing extents from the highest offset down,
// then the rest; first where arrays lose or keep drives, then where they gain some. Each drive once.
TransformationOrder TransformationsInOrder(PCDA cda, const EDITABLE_CONFIGURATION& config) {
    TransformationOrder order;
    std::array<bool, kMaxLogicalDrivesSupported> listed{};
    for (int drive_set = 0; drive_set < 2; ++drive_set) {
        for (int ld_set = 0; ld_set < placement::kLogicalDrivePasses; ++ld_set) {
            const bool descending = ld_set == 2;
            const VK_WORD arrays = std::min<VK_WORD>(config.editable_array_count, kMaxArraysSupported);
            for (VK_WORD a = 0; a < arrays; ++a) {
                auto next = [&](VK_WORD ld) {
                    return descending ? VK_rEnumerateEditableArrayLogicalDrivesByOffset(cda, a, ld)
                                      : VK_EnumerateEditableArrayLogicalDrivesByOffset(cda, a, ld);
                };
                for (VK_WORD ld = next(kInvalidLDNumber);
                     ld != kInvalidLDNumber && order.count < order.drives.size(); ld = next(ld)) {
                    const PEDITABLE_LOGICAL_DRIVE drive = _VK_GetEditableLogicalDrive(cda, ld);
                    if (drive == nullptr || listed[ld] ||
                        placement::TransformationPass(drive->flags) !=
                            drive_set * placement::kLogicalDrivePasses + ld_set) {
                        continue;
                    }
                    listed[ld] = true;
                    order.drives[order.count++] = ld;
                }
            }
        }
    }
    return order;
}

std::array<LogicalDriveNumbers, kMaxLogicalDrivesSupported>
PlacesFreed(PCDA cda, const EDITABLE_CONFIGURATION& config, const Layouts& live) {
    const TransformationOrder order = TransformationsInOrder(cda, config);
    placement::SendRanks ranks;
    ranks.fill(placement::kNoRank);
    for (size_t i = 0; i < order.count; ++i) {
        ranks[order.drives[i]] = static_cast<VK_WORD>(i);
    }
    std::array<LogicalDriveNumbers, kMaxLogicalDrivesSupported> freed;
    for (VK_WORD n = 0; n < kMaxLogicalDrivesSupported; ++n) {
        freed[n] = placement::PlacesFreedFor(config, live, ranks, n);
    }
    return freed;
}

} // namespace telmar::commit

namespace {

void CommitTransformations(PCDA cda, EDITABLE_CONFIGURATION& config) {
    const telmar::commit::TransformationOrder order = telmar::commit::TransformationsInOrder(cda, config);
    for (size_t i = 0; i < order.count; ++i) {
        const VK_WORD ld = order.drives[i];
        const PEDITABLE_LOGICAL_DRIVE drive = _VK_GetEditableLogicalDrive(cda, ld);
        if (drive == nullptr) {
            continue;
        }
        const VK_UINT64 bits = __VK_CommitEditableTransformation(cda, ld);
        AddErrors(cda, bits);
        drive->flags &= ~kEditableLDTransformation;
        if (bits != 0) {
            // The drive stays where it was: a later layout onto that room must wait.
            HoldAfter(cda, config, RefusedStep::kLayout, ld);
        }
    }
}

// The out-of-sync proof: a second record populated from the controller now must match the checksum
// the staged configuration was created with. Re-reads the data area. A record that cannot be had or
// filled proves nothing, so the commit is refused as when the checksums differ. Its assertion names
// the commit at `function` and `line`.
bool LiveConfigurationUnchanged(PCDA cda, const EDITABLE_CONFIGURATION& staged, const char* function,
                                int line) {
    auto* current = static_cast<PEDITABLE_CONFIGURATION>(VK_malloc(sizeof(EDITABLE_CONFIGURATION)));
    if (current == nullptr) {
        TELM_SOFT_ASSERT_AT(function, line, "current_configuration != ((void *)0)",
                            "Failed to allocate secondary editable config\n");
        TELM_LOG(1, "Could not test editable config crc\n");
        return false;
    }
    bool same = false;
    if (!_VK_PopulateEditableConfiguration(cda, current)) {
        // Population logged what failed; its record holds no checksum to compare.
        TELM_LOG(1, "Could not test editable config crc\n");
    } else {
        same = current->crc == staged.crc;
        if (!same) {
            TELM_LOG(1, "Editable config crc check failed\n");
        }
    }
    // Frees its arrays and logical drives and wipes the record before it goes.
    _VK_DestroyEditableConfiguration(current);
    return same;
}

// A commit's check `reason` with the out-of-sync proof made when the check allows: the controller
// changed since the configuration was staged (another caller committed, or changed a drive, in
// between) answers out of sync. Every commit asks it, plain or encrypted; the proof leaves the data
// area read again, so what the commit goes on to write rests on the controller as it is now.
VK_BYTE ProvenReason(PCDA cda, VK_BYTE reason, const char* function, int line) {
    if (reason == kCanCommitEditableConfigurationOK &&
        !LiveConfigurationUnchanged(cda, *_VK_GetEditableConfiguration(cda), function, line)) {
        return kCanCommitEditableConfigurationOutOfSync;
    }
    return reason;
}

// What a commit answers for a proven `reason` that refuses it, or nothing when it may go on.
std::optional<VK_BYTE> CommitRefusal(VK_BYTE reason) {
    if (reason == kCanCommitEditableConfigurationOutOfSync) {
        return kCommitEditableConfigurationOutOfSync;
    }
    if (reason != kCanCommitEditableConfigurationOK) {
        return kCommitEditableConfigurationCanCommitFailed;
    }
    return std::nullopt;
}

} // namespace

namespace telmar::commit {

Holdings Hold(Holdings held, RefusedStep step, VK_WORD ld, const Layouts& live) {
    if (ld >= kMaxLogicalDrivesSupported) {
        return held;
    }
    if (step == RefusedStep::kDeletion) {
        held.numbers.set(ld);
    }
    if (live[ld]) {
        held.layouts[ld] = live[ld];
    }
    return held;
}

std::optional<VK_WORD> Overlapping(const Holdings& held, VK_WORD ld, const Layout& wanted) {
    return placement::Meets(held.layouts, ld, wanted, true);
}

std::optional<VK_WORD> Keeper(const Layouts& live, const LogicalDriveNumbers& given_up, const Holdings& held,
                              VK_WORD ld, const Layout& wanted) {
    if (const std::optional<VK_WORD> held_one = Overlapping(held, ld, wanted)) {
        return held_one;
    }
    return placement::Meets(placement::LiveExtentsKept(live, wanted.members, given_up), ld, wanted, false);
}

bool CommitState::EncryptedDriveKept(const char* held_back) const {
    if (encrypted_held == kNoLogicalDrive) {
        return false;
    }
    TELM_LOG(1, "Encrypted ld %u still held by the controller: %s\n", static_cast<unsigned>(encrypted_held),
             held_back);
    return true;
}

bool EncryptionClearMayGoOut(PCDA cda) {
    const CommitState* state = ActiveState(cda);
    return state == nullptr || !state->EncryptedDriveKept("encryption configuration not cleared");
}

bool StagedModeChangeTaken(PCDA cda, const EDITABLE_CONFIGURATION& config) {
    const CommitState* state = ActiveState(cda);
    return !(config.flags & kEditableConfigEncryptionMode) || state == nullptr || state->settings == 0;
}

bool CommitState::DisableMayGoOut() const {
    // Encryption goes off only once no encrypted drive is left: a refused deletion left one.
    if (EncryptedDriveKept("encryption not disabled")) {
        return false;
    }
    if (settings != 0) {
        // The disable's mode request carries the switches the refused settings were to set: sent now,
        // it would change them on the controller after all.
        TELM_LOG(1, "Encryption settings refused: encryption not disabled\n");
        return false;
    }
    return true;
}

ActiveCommit::ActiveCommit(PCDA cda, CommitState& state) : cda_(cda) {
    _VK_CDA(cda_)->commit_state = &state;
}

ActiveCommit::~ActiveCommit() {
    _VK_CDA(cda_)->commit_state = nullptr;
}

CommitState* ActiveState(PCDA cda) {
    return cda != nullptr ? _VK_CDA(cda)->commit_state : nullptr;
}

bool Withheld(PCDA cda, VK_WORD ld) {
    const CommitState* state = ActiveState(cda);
    return state != nullptr && ld < kMaxLogicalDrivesSupported && state->withheld.test(ld);
}

void Withhold(PCDA cda, VK_WORD ld) {
    if (CommitState* state = ActiveState(cda); state != nullptr && ld < kMaxLogicalDrivesSupported) {
        state->withheld.set(ld);
    }
}

bool CarriesSEDMark(PCDA cda, const EDITABLE_LOGICAL_DRIVE& ld) {
    const CommitState* state = ActiveState(cda);
    return (ld.flags & kEditableLDEnableSED) &&
           !(state != nullptr && ld.ld_number < kMaxLogicalDrivesSupported &&
             state->sed_enable_refused.test(ld.ld_number));
}

LogicalDriveNumbers NumbersNotHeldAsStaged(PCDA cda) {
    LogicalDriveNumbers numbers;
    if (const CommitState* state = ActiveState(cda)) {
        numbers = state->held.numbers | state->withheld;
    }
    return numbers;
}

} // namespace telmar::commit

VK_BYTE __VK_CheckEditableConfigurationCommitError(PCDA cda) {
    return (_VK_CDA(cda)->editable_configuration_commit_errors & kCommitErrorBits)
               ? kCommitEditableConfigurationFailedAdditionalErrors
               : kCommitEditableConfigurationOK;
}

VK_BYTE _VK_CommitEditableConfiguration(PCDA cda, VK_BYTE user, const char* password, size_t password_size) {
    _CDA* c = _VK_CDA(cda);
    const PEDITABLE_CONFIGURATION config = c->editable_configuration;
    if (config == nullptr) {
        return kCommitEditableConfigurationCanCommitFailed;
    }
    VK_DebugLogEditableConfiguration(cda, 3);
    bool empty = LiveLogicalDriveCount(cda) == 0;
    // Every encryption branch below works from this one reading, taken before anything is written.
    const telmar::StatusReading status = telmar::ReadControllerEncryptionStatus(cda);

    // The commit's state across its steps, for this commit only; the layouts are read before any write.
    CommitState state;
    state.live = LiveLayouts(cda);
    state.freed = telmar::commit::PlacesFreed(cda, *config, state.live);
    std::optional<telmar::commit::ActiveCommit> active(std::in_place, cda, state);

    config->session.user = user;
    if (password != nullptr) {
        explicit_bzero(config->session.password, sizeof(config->session.password));
        const size_t n =
            std::min<size_t>(_VK_strnlen_s(password, password_size), kEncryptionPasswordFieldSize);
        std::memcpy(config->session.password, password, n);
    }

    if (config->deleted_ld_count > 0) {
        CommitDeletions(cda, *config, state);
    }
    empty = empty || state.emptied;
    if (config->editable_ld_count > 0) {
        AddErrors(cda, __VK_CommitEditableControllerParameters(cda));
    }
    if (empty) {
        // A first configuration: these settings go out again once the new drives exist.
        config->flags |= kEditableConfigControllerParams | kEditableConfigMNPDelay;
        if (config->editable_ld_count > 0) {
            config->flags |= kEditableConfigSurfaceScan;
        }
    }
    __VK_CommitEditableExistingDrivePreConfigurationSettings(cda);
    state.settings = CommitEncryptionDependentCreation(cda, *config, status, state);
    AddErrors(cda, __VK_CommitEncodeExistingLogicalDrivesWithoutPreservingData(cda));
    AddErrors(cda, __VK_CommitLogicalDriveVolatileKeys(cda));
    const bool disabling = (config->flags & kEditableConfigEncryptionToggle) &&
                           !(config->flags & kEditableConfigEncryptionEnabled);
    if (disabling && !state.DisableMayGoOut()) {
        AddErrors(cda, kEditableConfigurationCommitErrorEncryptionDisable);
    } else {
        AddErrors(cda, __VK_CommitEditableEncryptionDisable(cda));
    }
    AddErrors(cda, __VK_CommitEditableLogicalDriveLabels(cda));
    CommitControllerWrites(cda, *config);
    __VK_CommitEditableDrivePostConfigurationSettings(cda);
    AddErrors(cda, __VK_CommitTransformEncodeEditableLogicalDrives(cda));
    AddErrors(cda, __VK_CommitDestructiveEncodeEditableLogicalDrives(cda));
    CommitTransformations(cda, *config);

    const VK_BYTE result = __VK_CheckEditableConfigurationCommitError(cda);
    active.reset();
    PN_ExecuteRegNewDiskMessage(c->controller_handle);
    explicit_bzero(&config->session, sizeof(config->session));
    VK_ReInitializeCDA(cda);
    VK_DestroyEditableConfiguration(cda);
    return result;
}

VK_BYTE VK_CommitEditableConfiguration(PCDA cda) {
    if (cda == nullptr) {
        return kCommitEditableConfigurationCanCommitFailed;
    }
    CDACommitLock guard(cda);
    const VK_BYTE reason = ProvenReason(cda, VK_CanCommitEditableConfiguration(cda), __func__, __LINE__);
    TELM_LOG(3, "%s(%p):%u\n", __func__, cda, reason);
    if (const std::optional<VK_BYTE> refused = CommitRefusal(reason)) {
        return *refused;
    }
    const VK_BYTE result = _VK_CommitEditableConfiguration(cda, kNoLoginUser, nullptr, 0);
    TELM_LOG(3, "%s(%p):%u/%llx\n", __func__, cda, result,
             static_cast<unsigned long long>(_VK_CDA(cda)->editable_configuration_commit_errors));
    return result;
}

VK_BYTE VK_CommitEncryptedEditableConfigurationSafe(PCDA cda, VK_BYTE user, const char* password,
                                                    size_t password_size) {
    if (cda == nullptr) {
        return kCommitEditableConfigurationCanCommitFailed;
    }
    CDACommitLock guard(cda);
    const VK_BYTE reason =
        ProvenReason(cda, VK_CanCommitEncryptedEditableConfigurationSafe(cda, user, password, password_size),
                     __func__, __LINE__);
    TELM_LOG(3, "%s(%p, %u, %p, %zu):%u\n", __func__, cda, user, static_cast<const void*>(password),
             password_size, reason);
    if (const std::optional<VK_BYTE> refused = CommitRefusal(reason)) {
        return *refused;
    }
    return _VK_CommitEditableConfiguration(cda, user, password, password_size);
}

VK_BYTE VK_CommitEncryptedEditableConfiguration(PCDA cda, VK_BYTE user, const char* password) {
    return VK_CommitEncryptedEditableConfigurationSafe(cda, user, password, telmar::StringSize(password));
}
