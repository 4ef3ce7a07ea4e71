// Controller status word, backup power source, green backup state, health and its roll-up, and the
// reasons why the controller needs a reboot.
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>

#include "pavl_bytes.h"
#include "ptelm_cda.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "ptelm_status.h"
#include "telm_common.h"
#include "telm_private.h"
#include "telm_status_controller.h"

namespace telmar {

using pavlin::ByteView;

namespace {

template <typename T> ByteView ViewOf(const T& member) {
    return ByteView(&member, sizeof(member));
}

// Byte offsets of the fields the decoders read through ByteView; every read ends in value_or(0),
// so a field the view cannot supply counts as zero.
constexpr size_t kIdEvenMoreFlags = offsetof(IDENTIFY_CONTROLLER, dwEvenMoreControllerFlags);
constexpr size_t kIdExtraFlags = offsetof(IDENTIFY_CONTROLLER, dwExtraControllerFlags);
// Index 3 of the pbFeaturesSupported byte array, read as one byte in DecodeControllerStatus.
constexpr size_t kIdFeatures3 = offsetof(IDENTIFY_CONTROLLER, pbFeaturesSupported) + 3;
constexpr size_t kIdLogicalUnits = offsetof(IDENTIFY_CONTROLLER, wExtendedLogicalUnitCount);
constexpr size_t kCacheFlags = offsetof(CACHE_CONFIG_STATUS, dwCacheFlags);
constexpr size_t kCacheDisableCode = offsetof(CACHE_CONFIG_STATUS, wCacheDisableCode);
// Index 2 of the bDetailedCindervaneHardwareStatus byte array, whose bit 0x01 is one of the three
// dirty software RAID conditions.
constexpr size_t kCacheHardwareStatus2 = offsetof(CACHE_CONFIG_STATUS, bDetailedCindervaneHardwareStatus) + 2;
constexpr size_t kCacheBatteryCount = offsetof(CACHE_CONFIG_STATUS, wBatteryCount);
constexpr size_t kCacheFailed = offsetof(CACHE_CONFIG_STATUS, wFailedBatteries);
constexpr size_t kCacheInstalled = offsetof(CACHE_CONFIG_STATUS, wInstalledBatteries);
constexpr size_t kCacheBatteryStatus = offsetof(CACHE_CONFIG_STATUS, wBatteryStatus);
constexpr size_t kCacheFixedLength = offsetof(CACHE_CONFIG_STATUS, dwFixedStructureLength);
// wBatteryStatus counts only when the controller's fixed structure reaches past it.
constexpr VK_DWORD kBatteryStatusMinimumLength = kCacheBatteryStatus + 2;
// Pins the layout: wBatteryStatus sits at byte 227, so a fixed length of at least 229 covers both
// of its bytes.
static_assert(kBatteryStatusMinimumLength == 229);

constexpr VK_DWORD kCacheFlagOK = 0x1;
constexpr VK_DWORD kCacheFlagTemporarilyDisabled = 0x2;
constexpr VK_DWORD kCacheFlagPermanentlyDisabled = 0x4;
constexpr VK_DWORD kCacheFlagsDisabled = kCacheFlagTemporarilyDisabled | kCacheFlagPermanentlyDisabled;
// Any bit of this mask raises the single OtherState cache flag; which bit it was is not kept.
constexpr VK_DWORD kCacheFlagsOtherState = 0x7FF4EFE0;
// Disable codes of a cache that lost power too early rather than a cache fault.
constexpr VK_WORD kDisableCodeLowBatteries = 1;
constexpr VK_WORD kDisableCodeCapacitorChargeLow = 12;

// BACKUP_POWER_SOURCE_STATUS (BMIC 0xBF, 512 bytes).
constexpr VK_DWORD kBackupPowerSourceReplySize = 512;
// Offsets in the reply. kBpsRelativeCharge + 2 = 18 is the shortest reply
// DecodeBackupPowerSourceInfo accepts, enough for the status word and eight words from offset 2
// through 17.
constexpr size_t kBpsStatus = 0;
constexpr size_t kBpsMaxTemperature = 2;
constexpr size_t kBpsRelativeCharge = 16;

// Bit 0 of the reason mask; both PowerModeRebootReasons and IdentifyRebootReasons can set it.
constexpr VK_QWORD kRebootColdBoot = 0x1;

// Counts set bits, e.g. 0x0005 gives 2; a 16-bit value has at most 16, so the byte never
// overflows.
VK_BYTE CountBits(VK_WORD value) {
    return static_cast<VK_BYTE>(std::popcount(value));
}

} // namespace

// Builds the status word from a controller status code ORed in unshifted, plus cache state, cache
// status and cache flag fields placed by their shift constants. Without cache_status, only the
// identify bits contribute. Later assignments to status override earlier ones: the firmware
// downgrade bit beats an incompatible cache module, which beats a cache problem, which beats
// BadZMRMode.
VK_DWORD DecodeControllerStatus(ByteView identify, std::optional<ByteView> cache_status) {
    const VK_DWORD even_more = identify.le32(kIdEvenMoreFlags).value_or(0);
    VK_DWORD status = (even_more & 0x100) ? kControllerStatusBadZMRMode : kControllerStatusOK;
    VK_DWORD word = 0;
    if (cache_status) {
        const ByteView cache = *cache_status;
        const VK_DWORD flags = cache.le32(kCacheFlags).value_or(0);
        // All three must hold: the features byte has both 0x02 and 0x04 set (0x06 passes, 0x04
        // alone fails), the hardware status byte has 0x01, and there is at least one logical unit.
        const bool dirty_software_raid = (identify.u8(kIdFeatures3).value_or(0) & 0x06) == 0x06 &&
                                         (cache.u8(kCacheHardwareStatus2).value_or(0) & 0x01) &&
                                         identify.le16(kIdLogicalUnits).value_or(0) != 0;
        VK_DWORD cache_state = kControllerCacheStatusOK;
        // A set OK bit keeps the cache OK whatever the disable bits say. Otherwise no disable bit
        // means NotConfigured, and with both disable bits set the temporary one wins; flags 0x6
        // gives TemporarilyDisabled.
        if (!(flags & kCacheFlagOK)) {
            if (!(flags & kCacheFlagsDisabled)) {
                cache_state = kControllerCacheStatusNotConfigured;
            } else {
                cache_state = (flags & kCacheFlagTemporarilyDisabled)
                                  ? kControllerCacheStatusTemporarilyDisabled
                                  : kControllerCacheStatusPermanentlyDisabled;
                const VK_WORD code = cache.le16(kCacheDisableCode).value_or(0);
                // Only a board mismatch or unreadable or unwritable data makes a cache problem,
                // and not when a dirty software RAID cache is present.
                if ((code == kControllerCacheState0BoardMismatch ||
                     code == kControllerCacheState17CannotReadData ||
                     code == kControllerCacheState18CannotWriteData) &&
                    !dirty_software_raid) {
                    status = kControllerStatusCacheProblem;
                }
                // Only the low byte of the disable code fits the state field; code 0x0112 would be
                // stored as 0x12.
                word |= static_cast<VK_DWORD>(code & 0xFF) << kControllerCacheStateShift;
            }
        }
        word |= cache_state << kControllerCacheStatusShift;
        VK_DWORD cache_flags = 0;
        cache_flags |= (flags & 0x8) ? kControllerCacheFlagsValidDataFoundInCache : 0;
        cache_flags |= (flags & 0x10) ? kControllerCacheFlagsLowBatteryAtBoot : 0;
        cache_flags |= (flags & 0x20000) ? kControllerCacheFlagsFlashMemoryDetached : 0;
        cache_flags |= (flags & kCacheFlagsOtherState) ? kControllerCacheFlagsOtherState : 0;
        cache_flags |= dirty_software_raid ? kControllerCacheFlagsDirtySoftwareRAIDCache : 0;
        word |= cache_flags << kControllerCacheFlagsShift;
        // Checked after the disable code, so it replaces a cache problem status.
        if (flags & 0x80000) {
            status = kControllerStatusIncompatibleCacheModule;
        }
    }
    // Checked after the cache, so this status wins over every earlier one.
    if (identify.le32(kIdExtraFlags).value_or(0) & 0x10000000) {
        status = kControllerStatusDirtyCacheNeedsFirmwareDowngrade;
    }
    // The failsafe speed flag is added even when no cache status was read.
    if (even_more & 0x8000000) {
        word |= static_cast<VK_DWORD>(kControllerCacheFlagsModuleRunningAtFailsafeSpeed)
                << kControllerCacheFlagsShift;
    }
    return word | status;
}

// Turns the logical-drive walk into the configuration field. An unread walk gives Unknown, and no
// walk (no logical units) gives OK. Otherwise the version mismatch and abnormal volume bits may
// both be set, and OK is set only when neither is.
VK_DWORD ConfigurationStatusBits(const ConfigurationWalk& walk, VK_WORD swapped_cable_flags) {
    VK_DWORD bits = 0;
    if (walk.unread) {
        // "Good" would say no logical drive was found wanting, of drives nobody read.
        bits = kControllerConfigStatusUnknown;
    } else if (!walk.walked) {
        bits = kControllerConfigStatusOK;
    } else {
        bool volume_invalid = walk.volume_invalid;
        if (walk.version_invalid) {
            bits |= kControllerConfigStatusVersionMismatch;
        }
        // Swapped cable flag 0x1000 sets the SED-locked bit and also forces the general abnormal
        // volume bit, so the two always appear together.
        if (swapped_cable_flags & 0x1000) {
            bits |= kControllerConfigStatusAbnormalVolumeStateSEDLockedWithDirtyCache;
            volume_invalid = true;
        }
        if (volume_invalid) {
            bits |= kControllerConfigStatusAbnormalVolumeState;
        }
        if (!walk.version_invalid && !volume_invalid) {
            bits |= kControllerConfigStatusOK;
        }
    }
    // Returned already shifted into place, so the caller ORs it straight into the status word.
    return bits << kControllerConfigStatusShift;
}

// Critical conditions are tested first, so any one of them hides every warning. Unknown or
// abnormal configuration counts as critical because only an exact OK passes.
VK_BYTE HealthFromStatusWord(VK_DWORD status_word) {
    const VK_BYTE status = CONTROLLER_STATUS(status_word);
    const VK_BYTE cache_status = CACHE_STATUS(status_word);
    const VK_BYTE flags = CONTROLLER_CACHE_FLAGS(status_word);
    // The flag byte is compared as a whole: two flags at once match none of the single-flag rules.
    if ((status >= kControllerStatusFailed && status <= kControllerStatusDirtyCacheNeedsFirmwareDowngrade) ||
        flags == kControllerCacheFlagsOtherState || flags == kControllerCacheFlagsDirtySoftwareRAIDCache ||
        CONTROLLER_CONFIG_STATUS(status_word) != kControllerConfigStatusOK) {
        // The status test relies on every code from Failed through
        // DirtyCacheNeedsFirmwareDowngrade lying in one numeric range.
        return kControllerHealthCritical;
    }
    // A NotConfigured cache is no warning; a temporarily or permanently disabled one is.
    if ((cache_status != kControllerCacheStatusOK && cache_status != kControllerCacheStatusNotConfigured) ||
        flags == kControllerCacheFlagsValidDataFoundInCache ||
        flags == kControllerCacheFlagsLowBatteryAtBoot || flags == kControllerCacheFlagsFlashMemoryDetached ||
        flags == kControllerCacheFlagsModuleRunningAtFailsafeSpeed) {
        return kControllerHealthWarning;
    }
    return kControllerHealthOK;
}

// Answers in a fixed order: no batteries, then any failed battery, then a disabled cache, then
// good batteries compared with installed and counted ones.
VK_WORD DecodeBackupPowerSourceStatus(ByteView cache_status) {
    const VK_WORD count = cache_status.le16(kCacheBatteryCount).value_or(0);
    if (count == 0) {
        return kControllerBackupPowerSourceNotPresent;
    }
    if (cache_status.le16(kCacheFailed).value_or(0) != 0) {
        return kControllerBackupPowerSourceFailed;
    }
    // With the cache disabled, the disable code alone decides: low batteries or low capacitor
    // charge reads as charging, and any other code reads as charged.
    if (cache_status.le32(kCacheFlags).value_or(0) & kCacheFlagsDisabled) {
        const VK_WORD code = cache_status.le16(kCacheDisableCode).value_or(0);
        return (code == kDisableCodeLowBatteries || code == kDisableCodeCapacitorChargeLow)
                   ? kControllerBackupPowerSourcePresentAndCharging
                   : kControllerBackupPowerSourcePresentAndCharged;
    }
    // Example: count 2 with battery status 0x0001 gives good 1 < 2, so charging. The installed
    // mask is compared only when the fixed length reaches 229; installed 0x0003 against status
    // 0x0001 is likewise charging.
    const VK_BYTE good = CountBits(cache_status.le16(kCacheBatteryStatus).value_or(0));
    const bool status_valid = cache_status.le32(kCacheFixedLength).value_or(0) >= kBatteryStatusMinimumLength;
    if ((status_valid && good < CountBits(cache_status.le16(kCacheInstalled).value_or(0))) || good < count) {
        return kControllerBackupPowerSourcePresentAndCharging;
    }
    return kControllerBackupPowerSourcePresentAndCharged;
}

// Fails on a null info or when the first 18 bytes cannot be taken as a sub-view. That check keeps
// the unchecked dereferences below within the reply.
bool DecodeBackupPowerSourceInfo(ByteView reply, VK_BACKUP_POWER_SOURCE_INFO* info) {
    if (info == nullptr || !reply.sub(0, kBpsRelativeCharge + 2)) {
        return false;
    }
    // max_temperature to charge_state follow the reply's words from offset 2 in order.
    VK_WORD words[8] = {};
    for (size_t i = 0; i < 8; ++i) {
        words[i] = *reply.le16(kBpsMaxTemperature + 2 * i);
    }
    // Signed fields reinterpret the 16-bit word as two's complement, e.g. 0xFFF6 becomes -10.
    info->max_temperature = static_cast<VK_INT16>(words[0]);
    info->max_voltage = words[1];
    info->temperature = static_cast<VK_INT16>(words[2]);
    info->voltage = words[3];
    info->current = static_cast<VK_INT16>(words[4]);
    info->temp_threshold = static_cast<VK_INT16>(words[5]);
    info->health = words[6];
    info->charge_state = words[7];
    info->status = *reply.le16(kBpsStatus);
    return true;
}

// Copies green backup fields straight out of the cache status; a field the view cannot supply
// reads as 0. A null info returns without any error indication.
void DecodeGreenBackupInfo(ByteView cache_status, GREEN_BACKUP_INFO* info) {
    if (info == nullptr) {
        return;
    }
    auto u8 = [&](size_t offset) { return cache_status.u8(offset).value_or(0); };
    auto le16 = [&](size_t offset) { return cache_status.le16(offset).value_or(0); };
    auto le32 = [&](size_t offset) { return cache_status.le32(offset).value_or(0); };
    info->status = u8(offsetof(CACHE_CONFIG_STATUS, bBackupPowerStatus));
    info->total_backups = le16(offsetof(CACHE_CONFIG_STATUS, wTotalNumberOfBackups));
    info->last_backup_time = le32(offsetof(CACHE_CONFIG_STATUS, dwLastBackupTime));
    info->last_restore_time = le32(offsetof(CACHE_CONFIG_STATUS, dwLastRestoreTime));
    info->processor_version_major = u8(offsetof(CACHE_CONFIG_STATUS, bGreenBackupProcessorVersionMajor));
    info->processor_version_minor = u8(offsetof(CACHE_CONFIG_STATUS, bGreenBackupProcessorVersionMinor));
    info->hardware_error = le16(offsetof(CACHE_CONFIG_STATUS, wBackupHardwareError));
    info->flags = u8(offsetof(CACHE_CONFIG_STATUS, bGreenBackupFlags));
}

// Example: 0x0410 yields RequiredPowerMode and ColdBoot; either 0x0100 or 0x0200 alone yields
// RecommendedPowerMode.
VK_QWORD PowerModeRebootReasons(VK_WORD power_mode_word) {
    VK_QWORD reasons = 0;
    reasons |= (power_mode_word & 0x0010) ? kControllerRebootRequiredPowerMode : 0;
    reasons |= (power_mode_word & (0x0100 | 0x0200)) ? kControllerRebootRecommendedPowerMode : 0;
    reasons |= (power_mode_word & 0x0400) ? kRebootColdBoot : 0;
    return reasons;
}

// Each set bit ORs in its mapped reason, and any of bits 10 to 30 fold into one Unknown reason.
// For example, 0x00000401 gives a firmware update plus Unknown, and 0x80000000 gives ColdBoot.
VK_QWORD IdentifyRebootReasons(VK_DWORD reboot_reason) {
    struct Map {
        VK_DWORD from;
        VK_QWORD to;
    };
    static constexpr Map kMap[] = {
        {0x1, kControllerRebootRequiredControllerFirmwareUpdate},
        {0x2, kControllerRebootRequiredCPLDUpdate},
        {0x4, kControllerRebootRequiredPowerMode},
        {0x8, kControllerRebootRequiredConnectorDiscoveryConfiguration},
        {0x10, kControllerRebootRequiredOOBInterface},
        {0x20, kControllerRebootRequiredUnlockedSEDWithConfigMetadata},
        {0x40, kControllerRebootRequiredPCIeOrdering},
        {0x80, kControllerRebootRequiredPCIeMaxReadRequestSizeChange},
        {0x100, kControllerRebootRequiredEncryptionEnablement},
        {0x200, kControllerRebootRequiredEncryptionReset},
        {0x7FFFFC00, kControllerRebootRequiredUnknownReason}, // bits 10-30
        {0x80000000, kRebootColdBoot},
    };
    VK_QWORD reasons = 0;
    for (const Map& m : kMap) {
        if (reboot_reason & m.from) {
            reasons |= m.to;
        }
    }
    return reasons;
}

} // namespace telmar

using namespace telmar;

// Returns Failed for a null cda or an unreadable identify buffer. A cache status that cannot be
// read only drops the cache fields. The CDALock is held through the whole logical-drive walk,
// which reads the CDA buffers in place.
VK_DWORD VK_GetControllerStatusInfo(PCDA cda) {
    if (cda == nullptr) {
        return kControllerStatusFailed;
    }
    CDALock guard(cda);
    if (!VK_RequestIdentifyControllerBuffer(cda)) {
        return kControllerStatusFailed;
    }
    _CDA* c = _VK_CDA(cda);
    const IDENTIFY_CONTROLLER& identify = c->identify_controller_buffer;
    std::optional<ByteView> cache;
    if (VK_RequestSenseCacheConfigStatusBuffer(cda)) {
        cache = ViewOf(c->sense_cache_config_status_buffer);
    }
    VK_DWORD word = DecodeControllerStatus(ViewOf(identify), cache);

    const VK_WORD cable_flags = identify.wYetMoreSwappedCableFlags;
    ConfigurationWalk walk;
    // With no logical units, the walk keeps its defaults, which ConfigurationStatusBits reports as
    // OK.
    if (identify.wExtendedLogicalUnitCount != 0 && !VK_RequestArrayConfigurationInformation(cda)) {
        walk.unread = true;
    } else if (identify.wExtendedLogicalUnitCount != 0) {
        walk.walked = true;
        // The loop stops at the first version mismatch or unread drive status; an invalid volume
        // does not stop it.
        for (VK_WORD ld = VK_EnumerateControllerLogicalDrives(cda, kInvalidLDNumber);
             ld != kInvalidLDNumber && !walk.version_invalid && !walk.unread;
             ld = VK_EnumerateControllerLogicalDrives(cda, ld)) {
            // A status that does not read is no good one.
            if (!VK_RequestSenseLogicalDriveStatusBuffer(cda, ld)) {
                walk.unread = true;
            }
            // The bounds check keeps ld inside ld_record_list before the flags are read.
            if (ld < kMaxLogicalDrivesSupported &&
                (c->ld_record_list[ld].flags & kLDRecordUnsupportedConfigVersion)) {
                walk.version_invalid = true;
            }
            const VK_BYTE unit_status = static_cast<VK_BYTE>(VK_GetLogicalDriveStatusInfo(cda, ld) & 0xFF);
            // Only the low byte of the drive status is compared. Cable flag 0x800 marks the volume
            // invalid whenever at least one drive is walked.
            if (unit_status == 6 || unit_status == 7 || (cable_flags & 0x800)) {
                walk.volume_invalid = true;
            }
        }
    }
    return word | ConfigurationStatusBits(walk, cable_flags);
}

// A null cda or an unreadable cache status is reported the same as zero batteries.
VK_WORD VK_GetControllerBackupPowerSourceStatus(PCDA cda) {
    if (cda == nullptr) {
        return kControllerBackupPowerSourceNotPresent;
    }
    CDALock guard(cda);
    if (!VK_RequestSenseCacheConfigStatusBuffer(cda)) {
        return kControllerBackupPowerSourceNotPresent;
    }
    return DecodeBackupPowerSourceStatus(ViewOf(_VK_CDA(cda)->sense_cache_config_status_buffer));
}

// Checks run in order: null info, null cda, unreadable cache or zero batteries (both not
// connected), unsupported feature, then the BMIC read. A failed read and a failed decode both give
// DataFailure.
VK_BYTE VK_GetControllerBackupPowerSourceInfo(PCDA cda, PVK_BACKUP_POWER_SOURCE_INFO info) {
    if (info == nullptr) {
        return kGetControllerBackupPowerSourceInfoInvalidInfoBuffer;
    }
    if (cda == nullptr) {
        return kGetControllerBackupPowerSourceInfoPowerSourceNotConnected;
    }
    CDALock guard(cda);
    _CDA* c = _VK_CDA(cda);
    if (!VK_RequestSenseCacheConfigStatusBuffer(cda) ||
        c->sense_cache_config_status_buffer.wBatteryCount == 0) {
        return kGetControllerBackupPowerSourceInfoPowerSourceNotConnected;
    }
    if (!VK_ControllerSupportsBackupPowerSourceInfo(cda)) {
        return kGetControllerBackupPowerSourceInfoNotSupported;
    }
    // Readings change by the second: read afresh on every call, never cached.
    std::array<VK_BYTE, kBackupPowerSourceReplySize> reply = {};
    if (!_VK_BMICHelperReadBuffer(c->controller_handle, BMIC_SENSE_BACKUP_POWER_SOURCE, 0, 0, reply.data(),
                                  kBackupPowerSourceReplySize) ||
        !DecodeBackupPowerSourceInfo(ByteView(reply.data(), reply.size()), info)) {
        return kGetControllerBackupPowerSourceInfoPowerSourceDataFailure;
    }
    return kGetControllerBackupPowerSourceInfoSuccess;
}

// Support is checked before the cache status is read, and a null cda also reports NotSupported.
VK_BYTE VK_GetControllerGreenBackupInfo(PCDA cda, PGREEN_BACKUP_INFO info) {
    if (info == nullptr) {
        return kGetControllerGreenBackupInfoInvalidInfoBuffer;
    }
    if (cda == nullptr) {
        return kGetControllerGreenBackupInfoNotSupported;
    }
    CDALock guard(cda);
    if (!VK_ControllerSupportsGreenBackupInfo(cda)) {
        return kGetControllerGreenBackupInfoNotSupported;
    }
    if (!VK_RequestSenseCacheConfigStatusBuffer(cda)) {
        return kGetControllerGreenBackupInfoFailure;
    }
    DecodeGreenBackupInfo(ViewOf(_VK_CDA(cda)->sense_cache_config_status_buffer), info);
    return kGetControllerGreenBackupInfoSuccess;
}

// Re-reads the full controller status on every call, including the logical-drive walk.
VK_BYTE VK_GetControllerHealth(PCDA cda) {
    return HealthFromStatusWord(VK_GetControllerStatusInfo(cda));
}

// Combines the controller health and the health of every array, logical drive and physical drive
// by bitwise OR, so the result holds every bit any of them reports. A null cda returns the
// controller's own value alone.
VK_BYTE VK_GetControllerHealthRollup(PCDA cda) {
    VK_BYTE rollup = VK_GetControllerHealth(cda);
    if (cda == nullptr) {
        return rollup;
    }
    VK_WORD n;
    FOREACH_ARRAY_OF_TYPE(cda, kArrayTypeAny, n) {
        // The controller's roll-up has no value for a part that could not be read; it is never OK.
        const VK_BYTE array_rollup = VK_GetArrayHealthRollup(cda, n);
        rollup |= array_rollup == kArrayHealthRollupUnknown ? VK_BYTE{kControllerHealthRollupCritical}
                                                            : array_rollup;
    }
    for (n = VK_EnumerateControllerLogicalDrives(cda, kInvalidLDNumber); n != kInvalidLDNumber;
         n = VK_EnumerateControllerLogicalDrives(cda, n)) {
        rollup |= VK_GetLogicalDriveHealth(cda, n);
    }
    for (n = VK_EnumerateControllerPhysicalDrives(cda, kInvalidPDNumber); n != kInvalidPDNumber;
         n = VK_EnumerateControllerPhysicalDrives(cda, n)) {
        rollup |= VK_GetPhysicalDriveHealth(cda, n);
    }
    return rollup;
}

// Null cda gives no reason. Otherwise reasons are gathered from power mode, connector modes, the
// OOB configuration, connector discovery, the sanitize lock and the firmware reason word, and ORed
// together. Only the final identify read takes the lock.
VK_QWORD VK_ControllerRebootRequired(PCDA cda) {
    if (cda == nullptr) {
        return kControllerNoRebootRequired;
    }
    VK_QWORD reasons = PowerModeRebootReasons(VK_GetPowerModeInformation(cda));

    const VK_WORD connectors = VK_GetControllerTotalConnectorCount(cda);
    // One connector whose current and pending modes differ is enough; connectors whose info cannot
    // be read are skipped.
    for (VK_WORD i = 0; i < connectors; ++i) {
        CONTROLLER_CONNECTOR_INFO info = {};
        if (VK_GetControllerConnectorInfo(cda, i, &info) &&
            info.current_connector_mode != info.pending_connector_mode) {
            reasons |= kControllerRebootRequiredOperatingMode;
            break;
        }
    }

    OOBConfiguration active = {};
    OOBConfiguration pending = {};
    // A difference counts only when both reads return 1. The structs are compared byte for byte
    // after zero-initialising both.
    if (VK_GetControllerActiveOOBConfiguration(cda, &active) == 1 &&
        VK_GetControllerPendingOOBConfiguration(cda, &pending) == 1 &&
        std::memcmp(&active, &pending, sizeof(active)) != 0) {
        reasons |= kControllerRebootRequiredOOBInterface;
    }

    // Only protocol and target count are compared, and the first connector that differs ends the
    // loop.
    for (VK_WORD i = 0; i < connectors; ++i) {
        CONNECTOR_DISCOVERY_CONFIGURATION active_discovery = {};
        CONNECTOR_DISCOVERY_CONFIGURATION pending_discovery = {};
        if (VK_GetConnectorActiveDiscoveryConfiguration(cda, i, &active_discovery) ==
                kGetConnectorDiscoveryConfigurationSuccess &&
            VK_GetConnectorPendingDiscoveryConfiguration(cda, i, &pending_discovery) ==
                kGetConnectorDiscoveryConfigurationSuccess &&
            (active_discovery.discovery_protocol != pending_discovery.discovery_protocol ||
             active_discovery.target_count != pending_discovery.target_count)) {
            reasons |= kControllerRebootRequiredConnectorDiscoveryConfiguration;
            break;
        }
    }

    const VK_BYTE sanitize_lock = VK_GetControllerSanitizeLock(cda);
    // Compares the low nibble with the high nibble: 0x21 differs and adds the reason, while 0x33
    // adds none.
    if ((sanitize_lock & 0x0F) != (sanitize_lock >> 4)) {
        reasons |= kControllerRebootRequiredControllerSanitizeLockChange;
    }

    // The firmware reason word is read only when supported, and a failed identify read adds
    // nothing.
    if (VK_ControllerSupportsRebootReasons(cda)) {
        CDALock guard(cda);
        if (VK_RequestIdentifyControllerBuffer(cda)) {
            reasons |= IdentifyRebootReasons(_VK_CDA(cda)->identify_controller_buffer.dwRebootReason);
        }
    }
    return reasons;
}
