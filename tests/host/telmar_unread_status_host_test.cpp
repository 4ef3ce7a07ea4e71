// Permission checks whose decision rests on a status the controller did not answer: each read failed
// with CHECK CONDITION and with BUSY, the check refuses and the operation it guards sends nothing;
// with the read answered the check answers as it always has.
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ptelm.h"
#include "ptelm_configuration.h"
#include "qvsim/fw_state.h"
#include "staged_config_fixture.h"
#include "telm_encryption.h"
#include "telmar_encryption_host.h"

namespace telmar_unread_status_host_test {

namespace {

using namespace telmar_encryption_host;

constexpr VK_BYTE kLogicalDriveStatus = 0x12;
constexpr VK_BYTE kLogicalDriveConfiguration = 0x50;
constexpr VK_BYTE kFeaturePages = 0x61;
const std::string kMasterKey = "LocalMasterKey-01";
const std::string kBootPassword = "Boot pw 9";
const std::string kAdapterPassword = "Adapter#Pass-77";
const std::string kPSID = "PSID0123456789ABCDEFGHIJKLMNOPQR";
const std::string kForeignKey = "ForeignKey-0042";

// The read a case makes fail: opcode, function (0x1E, 0xE8) or logical drive (0x12).
struct Read {
    VK_BYTE opcode;
    std::uint8_t function_or_drive;
};

// Every later read of `read` fails: with CHECK CONDITION (`busy` false) or BUSY.
FwFault Failing(Read read, bool busy) {
    FwFault f;
    f.bmic = read.opcode;
    if (read.opcode == kLogicalDriveStatus || read.opcode == kLogicalDriveConfiguration) {
        f.device = read.function_or_drive;
    } else {
        f.function = read.function_or_drive;
    }
    f.write = false;
    f.count = 0;
    if (busy) {
        f.not_executed = 0x08;
    } else {
        f.sense = qvsim::fixed_sense(0x02, 0x04, 0x00);
    }
    return f;
}

// ---- Controller states ------------------------------------------------------------------------------

// ConfiguredLocal() with a boot password; `status` its boot-password status (0x3: set and locked).
FirmwareState BootPassword(VK_WORD status) {
    FirmwareState s = ConfiguredLocal();
    s.encryption.boot_password = kBootPassword;
    s.encryption.boot_password_status = status;
    return s;
}

// ConfiguredLocal() with charged backup power, so that logical drive 0 may be rekeyed.
FirmwareState Rekeyable() {
    FirmwareState s = ConfiguredLocal();
    s.cache.battery_status = 0x1;
    return s;
}

// ConfiguredLocal() with logical drive 1 waiting for the foreign key, its boot password set.
FirmwareState WaitingForForeignKey() {
    FirmwareState s = BootPassword(0x1);
    s.encryption.foreign_key = kForeignKey;
    auto& ld = *s.find_configured_drive(1);
    ld.encryption_flags = 0x03;
    ld.unit_status = 0x14;
    return s;
}

// ConfiguredLocal() in express-local mode.
FirmwareState Express() {
    FirmwareState s = ConfiguredLocal();
    ExpressModeOn(s);
    return s;
}

// ConfiguredLocal() managed by a remote key manager, recovery set with a question of its own.
FirmwareState RemoteWithRecovery() {
    FirmwareState s = ConfiguredLocal();
    s.identify.encryption_status = (s.identify.encryption_status & ~0x4u) | 0x8000000 | 0x20000 | 0x10000;
    s.encryption.key_name = "RemoteKeyName-3";
    s.encryption.recovery_question.assign(256, 0);
    s.encryption.recovery_question[0] = 'Q';
    return s;
}

// Managed SED in local mode, `mode` its IDENTIFY bits and `status` its status dword; logical drive
// 0 on drives 0 and 1, logical drive 1 on drives 2 and 3 (SED enabled when `sed_ld`); drive 4 free
// and plain, drive 5 a free owned SED.
FirmwareState ManagedSED(std::uint32_t mode, std::uint32_t status, bool sed_ld) {
    FirmwareState s;
    ManagedSEDLocal(s, "SedMaster#Key1");
    s.identify.managed_sed_mode = mode;
    s.managed_sed.status = status;
    s.managed_sed.adapter_password = kAdapterPassword;
    s.managed_sed.unlock_attempts_left = 3;
    for (VK_WORD d = 0; d < 5; ++d) {
        s.add_drive(d);
    }
    s.add_drive(5).feature_flags = kSED | kOwned | kOPAL;
    s.add_configured_drive(0, {0, 1}, 1 << 20).fault_tolerance = 2;
    s.add_configured_drive(1, {2, 3}, 1 << 20).fault_tolerance = 2;
    if (sed_ld) {
        s.find_configured_drive(1)->managed_sed_flags = 0x01;
    }
    return s;
}

// Managed SED on in local mode; logical drive 0 a RAID 1 on drives 0 and 1 that may be split, its
// partner map kept; drives 2-5 unassigned.
FirmwareState SplittableMirror() {
    FirmwareState s;
    ManagedSEDLocal(s, "SedMaster#Key1");
    s.set_page("raid", {0xC2, 0x0C, 0x05, 0x00, 0x0F, 0x04, 0x00, 0x00});
    for (VK_WORD d = 0; d < 6; ++d) {
        s.add_drive(d, 2);
    }
    s.add_configured_drive(0, {0, 1}, 1 << 20).fault_tolerance = 2;
    s.mirror_pairs.push_back({0, {{0, 1}, {1, 0}}});
    return s;
}

// RemoteWithRecovery() with logical drive 0 waiting for its volatile key, which has a backup.
FirmwareState VolatileKeyWaiting() {
    FirmwareState s = RemoteWithRecovery();
    auto& ld = *s.find_configured_drive(0);
    ld.additional_encryption_flags = 0x3;
    ld.unit_status = 0x14;
    return s;
}

constexpr std::uint32_t kSEDLocal = 0x3, kSEDLocalWithPassword = 0xB;
constexpr std::uint32_t kSEDWaitingOnPassword = 0x1, kSEDRekeying = 0x4;

// ManagedSED() with drive 4 a spare of logical drive 0's array.
FirmwareState ManagedSEDWithSpare() {
    FirmwareState s = ManagedSED(kSEDLocal, 0, false);
    s.find_configured_drive(0)->spares = {4};
    return s;
}

// ManagedSED() with logical drive 2 behind a gap on logical drive 0's drives; the controller can move
// logical drives.
FirmwareState ManagedSEDWithGap() {
    FirmwareState s = ManagedSED(kSEDLocal, 0, false);
    s.set_page("miscellaneous", staged_host::kMovesPage);
    s.add_configured_drive(2, {0, 1}, 1 << 20, 3u << 20).fault_tolerance = 2;
    return s;
}

// ManagedSED() with drive 1 of logical drive 0 failed; drive 4 may replace it.
FirmwareState ManagedSEDDegraded() {
    FirmwareState s = ManagedSED(kSEDLocal, 0, false);
    s.find_drive(1)->device_flags = 0x00;
    auto& ld = *s.find_configured_drive(0);
    ld.unit_status = 3;
    ld.failed = {1};
    return s;
}

// ConfiguredLocal() with plaintext logical drive 1 failed with drive 2; drive 4 may replace it.
FirmwareState EncryptingWithFailedDrive() {
    FirmwareState s = ConfiguredLocal();
    s.add_drive(4);
    s.find_drive(2)->device_flags = 0x00;
    auto& ld = *s.find_configured_drive(1);
    ld.unit_status = 1;
    ld.failed = {2};
    return s;
}

// BootPassword() with the boot password set but the controller not locked, and its encrypted logical
// drive 0 failed and ready to be enabled again.
FirmwareState FailedEncryptedDrive() {
    FirmwareState s = BootPassword(0x1);
    auto& ld = *s.find_configured_drive(0);
    ld.unit_status = 1;
    ld.media_exchanged = 1;
    return s;
}

// A controller without encryption whose cache module may be recovered.
FirmwareState CacheModuleRecoverable() {
    FirmwareState s;
    s.cache.support_flags = 0x24;
    return s;
}

// A controller without encryption with logical drive 0, on drives 0 and 1, failed and ready to be
// enabled again (its media exchanged).
FirmwareState FailedMirror() {
    FirmwareState s;
    s.add_drive(0);
    s.add_drive(1);
    auto& ld = s.add_configured_drive(0, {0, 1}, 1 << 20);
    ld.fault_tolerance = 2;
    ld.unit_status = 1;
    ld.media_exchanged = 1;
    return s;
}

// ---- The cases ---------------------------------------------------------------------------------------

struct Case {
    const char* name;
    std::function<FirmwareState()> state;
    Read read;
    std::function<VK_DWORD(PCDA)> can;
    VK_DWORD answered;             // the check's answer with the read answered
    VK_DWORD unread;               // its refusal with the read failed
    std::function<void(PCDA)> run; // the operation the check guards; nothing may go out
};

std::vector<Case> Cases() {
    const char* officer = kOfficer.c_str();
    const auto clear_configuration = [](VK_DWORD actions) {
        return [actions](PCDA c) { return VK_CanClearConfiguration(c, actions); };
    };
    const auto do_clear_configuration = [](VK_DWORD actions) {
        return [actions](PCDA c) { VK_DoClearConfiguration(c, actions); };
    };
    const auto unlock = [](PCDA c) { return VK_CanUnlockController(c, kBootPassword.c_str(), 9); };
    const auto do_unlock = [](PCDA c) { VK_DoUnlockController(c, kBootPassword.c_str(), 9); };
    const auto erase = [officer](PCDA c) { return VK_CanCryptoEraseLogicalDrive(c, 0, 0, officer); };
    const auto do_erase = [officer](PCDA c) { VK_CryptoEraseLogicalDrive(c, 0, 0, officer); };
    const auto create = [](PCDA c) { return VK_CanCreateEditableConfiguration(c); };
    const auto do_create = [](PCDA c) {
        if (VK_CanCreateEditableConfiguration(c) == kCanCreateEditableConfigOK) {
            VK_CreateEditableConfiguration(c);
        }
    };
    const auto volume_rekey = [officer](PCDA c) {
        return VK_CanRekeyEncryptionVolumeKey(c, 0, 1, 0, officer);
    };
    const auto do_volume_rekey = [officer](PCDA c) { VK_RekeyEncryptionVolumeKey(c, 0, 1, 0, officer); };
    const auto controller_rekey = [officer](PCDA c) { return VK_CanRekeyController(c, 0, officer); };
    const auto do_controller_rekey = [officer](PCDA c) { VK_RekeyController(c, 0, officer); };
    const auto import = [officer](PCDA c) {
        return VK_CanImportForeignEncryptionKey(c, kForeignKey.c_str(), 0, officer);
    };
    const auto do_import = [officer](PCDA c) {
        VK_ImportForeignEncryptionKey(c, kForeignKey.c_str(), 0, officer);
    };
    // The mode change is staged on an update record and sent by its apply.
    const auto sed_mode_none = [](PCDA c) {
        void* info = nullptr;
        VK_DWORD can = 0xFF;
        if (VK_GetControllerSEDEncryptionInfoForUpdate(c, &info) ==
            kGetControllerSEDEncryptionInfoForUpdateSuccess) {
            can = VK_CanChangeControllerSEDEncryptionMode(info, kControllerSEDEncryptionModeNone);
        }
        VK_DestroyControllerSEDEncryptionInfoForUpdate(info);
        return can;
    };
    const auto do_sed_mode_none = [](PCDA c) {
        void* info = nullptr;
        if (VK_GetControllerSEDEncryptionInfoForUpdate(c, &info) ==
            kGetControllerSEDEncryptionInfoForUpdateSuccess) {
            VK_DoChangeControllerSEDEncryptionMode(info, kControllerSEDEncryptionModeNone);
            VK_UpdateControllerSEDEncryptionInfo(info, nullptr, 0);
        }
        VK_DestroyControllerSEDEncryptionInfoForUpdate(info);
    };
    const auto split = [](PCDA c) { return VK_CanCreateArraySplitMirrorBackup(c, 0); };
    const auto do_split = [](PCDA c) { VK_CreateArraySplitMirrorBackup(c, 0); };
    const auto remove_spare = [](PCDA c) { return VK_CanRemoveArraySpareDrive(c, 0, 4); };
    const auto do_remove_spare = [](PCDA c) { VK_RemoveArraySpareDrive(c, 0, 4); };
    const auto close_gaps = [](PCDA c) { return VK_CanCloseArrayGaps(c, 0); };
    const auto do_close_gaps = [](PCDA c) { VK_CloseArrayGaps(c, 0); };
    // Each heal replaces the one failed drive of its array with drive 4.
    const auto heal = [](VK_WORD array) {
        return [array](PCDA c) {
            VK_WORD list[] = {4};
            return VK_CanHealArray(c, array, list, 1);
        };
    };
    const auto do_heal = [](VK_WORD array) {
        return [array](PCDA c) {
            VK_WORD list[] = {4};
            VK_HealArray(c, array, list, 1);
        };
    };
    const auto rescan = [](PCDA c) { return VK_CanRescanEncryptionRemoteKeys(c); };
    const auto do_rescan = [](PCDA c) { VK_RescanEncryptionRemoteKeys(c); };
    const Read ld0 = {kLogicalDriveStatus, 0}, ld1 = {kLogicalDriveStatus, 1};
    const Read pages = {kFeaturePages, 0};
    const Read boot_password = {kEncryption, 6}, recovery = {kEncryption, 3}, passwords = {kEncryption, 9};
    const Read sed_status = {kManagedSED, 2}, adapter_password = {kManagedSED, 1};
    return {
        // An encrypted logical drive whose status cannot be read is not a plaintext one.
        {"clear of the encryption without a key, logical drive status", ConfiguredLocal, ld0,
         [](PCDA c) { return VK_CanClearEncryptionConfiguration(c, nullptr); },
         kCanClearEncryptionConfigurationLogicalDrivesExist,
         kCanClearEncryptionConfigurationLogicalDrivesExist,
         [](PCDA c) { VK_ClearEncryptionConfiguration(c, nullptr); }},
        // Without that status there is no array model, and without the model no valid logical drive.
        {"crypto erase, logical drive status", ConfiguredLocal, ld0, erase,
         kCanCryptoEraseLogicalDriveAllowed, kCanCryptoEraseLogicalDriveInvalidLogicalDrive, do_erase},
        {"volume rekey, logical drive status", Rekeyable, ld0, volume_rekey,
         kCanRekeyEncryptionVolumeKeyAllowed, kCanRekeyEncryptionVolumeKeyEncryptionInvalidLogicalDrive,
         do_volume_rekey},
        {"controller rekey, logical drive status", RemoteWithRecovery, ld0, controller_rekey,
         kCanRekeyControllerAllowed, kCanRekeyControllerEncryptedLogicalDriveFailed, do_controller_rekey},
        {"volatile key restore, logical drive status", VolatileKeyWaiting, ld0,
         [officer](PCDA c) { return VK_CanRestoreLogicalDriveVolatileKey(c, 0, 0, officer); },
         kCanRestoreLogicalDriveVolatileKeyAllowed, kCanRestoreLogicalDriveVolatileKeyInvalidLogicalDrive,
         [officer](PCDA c) { VK_RestoreLogicalDriveVolatileKey(c, 0, 0, officer); }},
        // A lock that cannot be read is not an open controller.
        {"unlock, boot-password status", [] { return BootPassword(0x3); }, boot_password, unlock,
         kCanUnlockControllerAllowed, kCanUnlockControllerControllerStatusNotOK, do_unlock},
        {"crypto erase, boot-password status", [] { return BootPassword(0x1); }, boot_password, erase,
         kCanCryptoEraseLogicalDriveAllowed, kCanCryptoEraseLogicalDriveControllerLockout, do_erase},
        {"import of a foreign key, boot-password status", WaitingForForeignKey, boot_password, import,
         kCanImportForeignKeyAllowed, kCanImportForeignKeyControllerLockout, do_import},
        {"rescan, boot-password status", RemoteWithRecovery, boot_password, rescan,
         kCanRescanEncryptionRemoteKeysAllowed, kCanRescanEncryptionRemoteKeysControllerLocked, do_rescan},
        {"configuration creation, boot-password status", [] { return BootPassword(0x1); }, boot_password,
         create, kCanCreateEditableConfigOK, kCanCreateEditableConfigControllerStatusNotOK, do_create},
        // A recovery question that cannot be read may be the express-mode marker.
        {"crypto erase, recovery question", Express, recovery, erase,
         kCanCryptoEraseLogicalDriveInExpressLocalMode, kCanCryptoEraseLogicalDriveInExpressLocalMode,
         do_erase},
        {"clear of the encryption with a key, recovery question", Express, recovery,
         [](PCDA c) { return VK_CanClearEncryptionConfiguration(c, kMasterKey.c_str()); },
         kCanClearEncryptionConfigurationInvalidKey, kCanClearEncryptionConfigurationInvalidKey,
         [](PCDA c) { VK_ClearEncryptionConfiguration(c, kMasterKey.c_str()); }},
        {"password verification, recovery question", Express, recovery,
         [officer](PCDA c) { return static_cast<VK_DWORD>(VK_VerifyEncryptionPassword(c, 0, officer)); },
         kFalse, kFalse, [officer](PCDA c) { VK_VerifyEncryptionPassword(c, 0, officer); }},
        {"rescan, recovery question", RemoteWithRecovery, recovery, rescan,
         kCanRescanEncryptionRemoteKeysAllowed, kCanRescanEncryptionRemoteKeysRemoteKeysNotConfigured,
         do_rescan},
        {"controller rekey, recovery question", RemoteWithRecovery, recovery, controller_rekey,
         kCanRekeyControllerAllowed, kCanRekeyControllerNotRemoteKeyManager, do_controller_rekey},
        {"volatile key restore, recovery question", VolatileKeyWaiting, recovery,
         [officer](PCDA c) { return VK_CanRestoreLogicalDriveVolatileKey(c, 0, 0, officer); },
         kCanRestoreLogicalDriveVolatileKeyAllowed, kCanRestoreLogicalDriveVolatileKeyNoRemoteKeyManager,
         [officer](PCDA c) { VK_RestoreLogicalDriveVolatileKey(c, 0, 0, officer); }},
        // Attempts that cannot be read are not "none left", nor any other number.
        {"unlock, password status", [] { return BootPassword(0x3); }, passwords, unlock,
         kCanUnlockControllerAllowed, kCanUnlockControllerControllerStatusNotOK, do_unlock},
        {"managed-SED unlock, adapter password status",
         [] { return ManagedSED(kSEDLocalWithPassword, kSEDWaitingOnPassword, false); }, adapter_password,
         [](PCDA c) {
             return VK_CanUnlockControllerWithSEDEncryption(c, kAdapterPassword.c_str(),
                                                            kAdapterPassword.size());
         },
         kCanUnlockControllerWithSEDEncryptionAllowed,
         kCanUnlockControllerWithSEDEncryptionSEDEncryptionNoUnlockAttemptsRemaining,
         [](PCDA c) {
             VK_DoUnlockControllerWithSEDEncryption(c, kAdapterPassword.c_str(), kAdapterPassword.size());
         }},
        // A managed-SED status that cannot be read may be waiting or busy.
        {"clear of the logical drives, managed-SED status, waiting on the adapter password",
         [] { return ManagedSED(kSEDLocalWithPassword, kSEDWaitingOnPassword, true); }, sed_status,
         clear_configuration(0x01), kClearConfigurationSEDWaitingOnAdapterPassword,
         kClearConfigurationSEDWaitingOnAdapterPassword, do_clear_configuration(0x01)},
        {"clear of the logical drives, managed-SED status", [] { return ManagedSED(kSEDLocal, 0, true); },
         sed_status, clear_configuration(0x01), kClearConfigurationRemoveLogicalDrivesAllowed,
         kClearConfigurationSEDWaitingOnAdapterPassword, do_clear_configuration(0x01)},
        {"clear of the logical drives and managed SED, managed-SED status, rekey running",
         [] { return ManagedSED(kSEDLocal, kSEDRekeying, true); }, sed_status, clear_configuration(0x21),
         kClearConfigurationRemoveLogicalDrivesAllowed | kClearConfigurationSEDOperationsInProgress,
         kClearConfigurationSEDWaitingOnAdapterPassword | kClearConfigurationSEDOperationsInProgress,
         do_clear_configuration(0x21)},
        {"clear of managed SED, managed-SED status", [] { return ManagedSED(kSEDLocal, 0, false); },
         sed_status, clear_configuration(0x20), kClearConfigurationRemoveSEDEncryptionAllowed,
         kClearConfigurationSEDOperationsInProgress, do_clear_configuration(0x20)},
        {"PSID revert, managed-SED status", [] { return ManagedSED(kSEDLocal, 0, false); }, sed_status,
         [](PCDA c) { return VK_CanRevertPhysicalDriveSEDEncryptionPSID(c, 5, kPSID.c_str(), kPSID.size()); },
         kCanRevertPhysicalDriveSEDEncryptionPSIDAllowed, kCanRevertPhysicalDriveSEDEncryptionPSIDNotAllowed,
         [](PCDA c) { VK_DoRevertPhysicalDriveSEDEncryptionPSID(c, 5, kPSID.c_str(), kPSID.size()); }},
        {"spare of a live array, managed-SED status", [] { return ManagedSED(kSEDLocal, 0, false); },
         sed_status, [](PCDA c) { return VK_CanAddArraySpareDrive(c, 0, kSpareDriveTypeDedicated, 4); },
         kCanAddArraySpareDriveAllowed, kCanAddArraySpareDriveWaitingOnSEDAdapterPassword,
         [](PCDA c) { VK_AddArraySpareDrive(c, 0, kSpareDriveTypeDedicated, 4); }},
        {"split-mirror backup, managed-SED status", SplittableMirror, sed_status, split,
         kCanCreateArraySplitMirrorBackupAllowed, kCanCreateArraySplitMirrorBackupWaitingOnSEDAdapterPassword,
         do_split},
        {"configuration creation, managed-SED status", [] { return ManagedSED(kSEDLocal, 0, false); },
         sed_status, create, kCanCreateEditableConfigOK, kCanCreateEditableConfigWaitingOnAdapterPassword,
         do_create},
        {"spare removal from a live array, managed-SED status", ManagedSEDWithSpare, sed_status, remove_spare,
         kCanRemoveArraySpareDriveAllowed, kCanRemoveArraySpareDriveWaitingOnSEDAdapterPassword,
         do_remove_spare},
        {"closing the gaps of a live array, managed-SED status", ManagedSEDWithGap, sed_status, close_gaps,
         kCanCloseArrayGapsAllowed, kCanCloseArrayGapsWaitingOnSEDAdapterPassword, do_close_gaps},
        {"heal, managed-SED status", ManagedSEDDegraded, sed_status, heal(0), kCanHealArrayAllowed,
         kCanHealArrayWaitingOnSEDAdapterPassword, do_heal(0)},
        // A logical drive whose status cannot be read may have SED enabled.
        {"clear of managed SED, logical drive status", [] { return ManagedSED(kSEDLocal, 0, false); }, ld1,
         clear_configuration(0x20), kClearConfigurationRemoveSEDEncryptionAllowed,
         kClearConfigurationSEDHasSEDEnabledLD, do_clear_configuration(0x20)},
        {"split-mirror backup, logical drive status", SplittableMirror, ld0, split,
         kCanCreateArraySplitMirrorBackupAllowed, kCanCreateArraySplitMirrorBackupArrayNotOK, do_split},
        {"change of the managed-SED mode, logical drive status",
         [] { return ManagedSED(kSEDLocal, 0, false); }, ld1, sed_mode_none,
         kCanChangeControllerSEDEncryptionModeAllowed, kCanChangeControllerSEDEncryptionModeHasSEDEnabledLD,
         do_sed_mode_none},
        {"configuration creation, logical drive status", [] { return ManagedSED(kSEDLocal, 0, false); }, ld1,
         create, kCanCreateEditableConfigOK, kCanCreateEditableConfigControllerStatusNotOK, do_create},
        // A logical drive whose status cannot be read leaves no array model: no array number names an
        // array, whichever the caller meant.
        {"spare removal from a live array, logical drive status", ManagedSEDWithSpare, ld0, remove_spare,
         kCanRemoveArraySpareDriveAllowed, kCanRemoveArraySpareDriveArrayArrayStatusNotOK, do_remove_spare},
        // Nor does a drive whose configuration cannot be read.
        {"spare removal from a live array, logical drive configuration",
         ManagedSEDWithSpare,
         {kLogicalDriveConfiguration, 0},
         remove_spare,
         kCanRemoveArraySpareDriveAllowed,
         kCanRemoveArraySpareDriveArrayArrayStatusNotOK,
         do_remove_spare},
        {"spare type of a live array, logical drive status", ManagedSEDWithSpare, ld0,
         [](PCDA c) { return VK_CanChangeArraySpareType(c, 0, kSpareDriveTypeAutoReplace); },
         kCanChangeArraySpareTypeAllowed, kCanChangeArraySpareTypeArrayStatusNotOK,
         [](PCDA c) { VK_ChangeArraySpareType(c, 0, kSpareDriveTypeAutoReplace); }},
        {"spare of a live array, logical drive status", [] { return ManagedSED(kSEDLocal, 0, false); }, ld0,
         [](PCDA c) { return VK_CanAddArraySpareDrive(c, 0, kSpareDriveTypeDedicated, 4); },
         kCanAddArraySpareDriveAllowed, kCanAddArraySpareDriveArrayStatusNotOK,
         [](PCDA c) { VK_AddArraySpareDrive(c, 0, kSpareDriveTypeDedicated, 4); }},
        {"closing the gaps of a live array, logical drive status", ManagedSEDWithGap, ld0, close_gaps,
         kCanCloseArrayGapsAllowed, kCanCloseArrayGapsControllerStatusNotOK, do_close_gaps},
        {"heal, logical drive status", ManagedSEDDegraded, ld0, heal(0), kCanHealArrayAllowed,
         kCanHealArrayControllerStatusNotOK, do_heal(0)},
        // Which drive failed, and how it is created again, only the logical drive's status can tell.
        {"heal on an encrypting controller, logical drive status", EncryptingWithFailedDrive, ld1, heal(1),
         kCanHealArrayLoginNeeded, kCanHealArrayControllerStatusNotOK,
         [officer](PCDA c) {
             VK_WORD list[] = {4};
             VK_HealArrayWithLogin(c, 1, list, 1, 0, officer);
         }},
        // Whether the failed drive's encryption is locked away only the boot-password status tells.
        {"enabling a failed encrypted logical drive, boot-password status", FailedEncryptedDrive,
         boot_password, [](PCDA c) { return VK_CanEnableFailedLogicalDrive(c, 0); },
         kCanEnableFailedLogicalDriveAllowed, kCanEnableFailedLogicalDriveEncryptionLocked,
         [](PCDA c) { VK_DoEnableFailedLogicalDrive(c, 0); }},
        // Feature pages the controller offers but that cannot be read say neither that it activates
        // online nor that it has encryption: every check that would go ahead on "no activation" or
        // "no lock" refuses.
        {"cache-module recovery, feature pages", CacheModuleRecoverable, pages,
         [](PCDA c) { return VK_CanRecoverCacheModule(c); }, kCanRecoverCacheModuleAllowed,
         kCanRecoverCacheModuleControllerOFAActive, [](PCDA c) { VK_RecoverCacheModule(c); }},
        {"enabling a failed logical drive, feature pages", FailedMirror, pages,
         [](PCDA c) { return VK_CanEnableFailedLogicalDrive(c, 0); }, kCanEnableFailedLogicalDriveAllowed,
         kCanEnableFailedLogicalDriveControllerOFAActive,
         [](PCDA c) { VK_DoEnableFailedLogicalDrive(c, 0); }},
        {"active ROM toggle, feature pages", [] { return FirmwareState(); }, pages,
         [](PCDA c) { return VK_CanToggleControllerActiveROMImage(c); }, kCanToggleControllerActiveROMImageOK,
         kCanToggleControllerActiveROMImageOFAInProgress,
         [](PCDA c) { VK_ToggleControllerActiveROMImage(c); }},
        {"clearing the logical drives, feature pages", FailedMirror, pages,
         clear_configuration(kClearConfigurationRemoveLogicalDrives),
         kClearConfigurationRemoveLogicalDrivesAllowed, kClearConfigurationControllerOFAActive,
         do_clear_configuration(kClearConfigurationRemoveLogicalDrives)},
        {"configuration creation, feature pages", FailedMirror, pages, create, kCanCreateEditableConfigOK,
         kCanCreateEditableConfigControllerStatusNotOK, do_create},
    };
}

class UnreadStatusHost : public EncryptionHost {
protected:
    size_t WritesReceived() {
        size_t n = 0;
        for (const qvsim::BmicCdb& b : Received()) {
            n += b.write ? 1 : 0;
        }
        return n;
    }
};

TEST_F(UnreadStatusHost, ChecksRefuseWhatTheyCouldNotReadAndNothingIsSent) {
    for (const Case& c : Cases()) {
        for (const char* failure : {"answered", "CHECK CONDITION", "BUSY"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + failure);
            const bool answered = std::string(failure) == "answered";
            FirmwareState s = c.state();
            if (!answered) {
                s.faults.push_back(Failing(c.read, std::string(failure) == "BUSY"));
            }
            ASSERT_NO_FATAL_FAILURE(Start(s));
            EXPECT_EQ(c.can(cda()), answered ? c.answered : c.unread);
            if (!answered) {
                c.run(cda());
                EXPECT_EQ(WritesReceived(), 0u);
                EXPECT_TRUE(state().updates.writes.empty());
            }
            StopController();
        }
    }
}

// A staged edit asks the lock of the live controller: one that cannot be read is held.
TEST_F(UnreadStatusHost, StagedEditsCountAnUnreadLockAsHeld) {
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "BUSY" : "CHECK CONDITION");
        FirmwareState s = BootPassword(0x1);
        s.add_drive(4);
        s.add_drive(5);
        ASSERT_NO_FATAL_FAILURE(Start(s));
        ASSERT_EQ(VK_CanCreateEditableConfiguration(cda()), kCanCreateEditableConfigOK);
        ASSERT_TRUE(VK_CreateEditableConfiguration(cda()));
        EXPECT_EQ(VK_CanCreateEditableLogicalDrive(cda()), kCanCreateEditableLogicalDriveOK);
        state().faults.push_back(Failing({kEncryption, 6}, busy));
        VK_ReInitializeCDA(cda());
        EXPECT_EQ(VK_CanCreateEditableLogicalDrive(cda()),
                  kCanCreateEditableLogicalDriveControllerEncryptionLockoutState);
        VK_DestroyEditableConfiguration(cda());
        StopController();
    }
}

} // namespace

} // namespace telmar_unread_status_host_test
