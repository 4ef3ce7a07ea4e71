// Direct controller operations: settings the controller takes at once rather than through a staged
// configuration (its clock, I2C address, OOB interface, boot volumes, operating mode and power mode),
// the six settings that rewrite one field of the controller parameters, and clear configuration.
// Each has a permission function answering a reason code and an action that asks it again under the
// lock and acts only on its allowed code.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <iterator>
#include <optional>

#include "pavl_bytes.h"
#include "pavl_tracked.h"
#include "ppavl_platform.h"
#include "ptelm_cda.h"
#include "ptelm_configuration.h"
#include "ptelm_encryption.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "ptelm_status.h"
#include "telm_cda_internal.h"
#include "telm_cda_writeback.h"
#include "telm_common.h"
#include "telm_config_commit.h"
#include "telm_config_direct.h"
#include "telm_config_live_array.h"
#include "telm_drive_decode.h"
#include "telm_encryption_status.h"
#include "telm_flash_controller.h"
#include "telm_log.h"
#include "telm_private.h"
#include "telm_cda_write_rule.h"

using telmar::commit::CopyForUpdate;
using telmar::commit::kIdentifyLDPage83;
using telmar::commit::kNoDevice;
using telmar::commit::kNoLogicalDrive;
using telmar::commit::kVolumeIdSize;

// ---- Direct controller operations and single-field parameter updates ----------------------------

namespace {

// All-ones sentinel for "no time". VK_SetControllerTime refuses it before taking the lock, so it
// is never converted or sent.
constexpr VK_QWORD kNoControllerTime = ~VK_QWORD{0};
// Fixed bytes copied verbatim into the head of every CONTROLLER_TIME record. The copy is sized by
// this array, so bHead must hold at least these six bytes.
constexpr VK_BYTE kTimeHead[6] = {0x3C, 0x48, 0x57, 0x3E, 0x54, 0x44};
// Fixed bytes copied verbatim into bTail of every record. The copy is sized by this array, so
// bTail must hold at least these four bytes.
constexpr VK_BYTE kTimeTail[4] = {0x44, 0x57, 0x5A, 0x5A};
// Written unchanged into bFormat of every record that BuildControllerTime fills.
constexpr VK_BYTE kTimeFormat = 0x08;

// Passed as the function argument of the BMIC_POWER_MODE write in VK_DoChangePowerMode.
constexpr VK_DWORD kPowerModeFunctionSet = 0;
// Tested by BootVolumesSupported. Both boot-volume permission functions refuse as unsupported when
// the controller leaves this bit clear.
constexpr VK_DWORD kBootVolumeSupport = 0x10000000; // IDENTIFY dwYetMoreControllerFlags
// Encryption status bit that VK_CanChangeControllerMode reports as a reason against moving into
// HBA mode.
constexpr VK_QWORD kModeChangeEncryptionBit = kControllerEncryptionCryptoOfficerPasswordSet;

// Compared whole with strcmp against the controller's vendor id. Only an exact match makes
// VK_CanChangeControllerOOBConfiguration answer not supported.
constexpr char kExcludedOOBVendor[] = "DLX";

// Asks without the flag set and turns the VK_BOOL into bool. Each permission function that calls
// it answers its own OFA-active code before judging anything else that follows.
bool OFARunning(PCDA cda) {
    return _VK_IsControllerOnlineFirmwareActivationRunning(cda, kFalse) != kFalse;
}

} // namespace

// The identify buffer is requested first, and the && stops there if the request fails. A buffer
// that could not be filled is never read for the flag.
bool telmar::direct::BootVolumesSupported(PCDA cda) {
    return VK_RequestIdentifyControllerBuffer(cda) &&
           (_VK_CDA(cda)->identify_controller_buffer.dwYetMoreControllerFlags & kBootVolumeSupport) != 0;
}

namespace {

using telmar::direct::BootVolumesSupported;

// Packs a value of 0 to 99 as two decimal digits, tens in the high nibble. For example 59 becomes
// 0x59 and 7 becomes 0x07. BuildControllerTime range-checks every field before it gets here.
VK_BYTE Bcd(int value) {
    return static_cast<VK_BYTE>((value / 10) << 4 | (value % 10));
}

// 0 RAID, 1 HBA, 2 mixed, from a field of the mode word (2 RAID, 3 HBA, 4 mixed); none otherwise.
std::optional<VK_BYTE> ModeOfField(VK_WORD field) {
    // Example: a pending field of 4 gives 2 (mixed). Fields 0, 1 and 5 and up give nullopt, which
    // never compares equal to an intended mode in VK_CanChangeControllerMode.
    if (field >= 2 && field <= 4) {
        return static_cast<VK_BYTE>(field - 2);
    }
    return std::nullopt;
}

// Three outcomes kept apart so callers log a failed write only when a copy existed. With kNoCopy,
// CopyForUpdate has already logged the caller's missing message.
enum class FieldWrite { kWritten, kNoCopy, kFailed };

// The one-field rewrite the updates share: a fresh copy of the parameters, `edit` applied, written
// back. A missing copy logs `missing`, when there is one, as the caller's soft assertion.
template <typename Edit>
FieldWrite WriteParametersField(PCDA cda, const char* function, int line, const char* missing, Edit edit) {
    // The function name and line are the caller's, so the message for a missing copy points at the
    // operation, not at this helper.
    CONTROLLER_PARAMETERS* update_buffer = CopyForUpdate(cda, VK_GetControllerParametersBufferForUpdate,
                                                         function, line, "update_buffer", missing);
    if (update_buffer == nullptr) {
        return FieldWrite::kNoCopy;
    }
    // The edit changes only the copy. The controller sees nothing until the update call below.
    edit(*update_buffer);
    // Only a successful update counts as kWritten. A refused one is kFailed, leaving the caller to
    // choose whether to log it.
    return VK_UpdateControllerParameters(cda, update_buffer) ? FieldWrite::kWritten : FieldWrite::kFailed;
}

// The 16-byte id a volume is named by as boot volume, from its cached identify copy or record.
bool BootVolumeId(PCDA cda, VK_BYTE drive_type, VK_WORD number, VK_BYTE (&id)[kVolumeIdSize]) {
    // Each case checks its bound and requests that drive type's cached data before indexing. A
    // failed request or an out-of-range number answers false with `id` unchanged.
    _CDA* c = _VK_CDA(cda);
    switch (drive_type) {
        case kBootableVolumeDriveTypeLogical: {
            // The bound is checked before the request, so the record list is never indexed past
            // kMaxLogicalDrivesSupported.
            if (number >= kMaxLogicalDrivesSupported || !VK_RequestIdentifyLogicalDriveBuffer(cda, number)) {
                return false;
            }
            const IDENTIFY_LOGICAL_DRIVE& identify = c->ld_record_list[number].identify_logical_drive_buffer;
            // The 16 bytes are taken from offset kIdentifyLDPage83 of the identify copy. The
            // copy's own success is this function's answer.
            return pavlin::ByteView(&identify, sizeof(identify)).copy_to(kIdentifyLDPage83, id, sizeof(id));
        }
        case kBootableVolumeDriveTypePhysical:
            if (number >= kMaxPhysicalDrivesSupported ||
                !VK_RequestIdentifyPhysicalDriveBuffer(cda, number)) {
                return false;
            }
            // `id` is an array reference, so sizeof(id) is kVolumeIdSize and exactly that many
            // bytes of the unique id are copied.
            std::memcpy(id, c->pd_record_list[number].identify_physical_drive_buffer.bDeviceUniqueID,
                        sizeof(id));
            return true;
        case kBootableVolumeDriveTypeRemote:
            // The remote records are requested before the count is tested, because
            // remote_volume_count comes from those records.
            if (!VK_RequestRemoteVolumeRecords(cda) || number >= c->remote_volume_count) {
                return false;
            }
            std::memcpy(id, c->remote_volume_record_list[number].device_unique_id, sizeof(id));
            return true;
        // Any other drive type has no id. VK_DoSetBootableVolume then fails before writing
        // anything.
        default:
            return false;
    }
}

// Maps an MRRS type code to text for the failure log only. Codes 0 to 5 index the table, for
// example 3 gives "512 bytes". Anything larger reads "Unknown" rather than indexing past it.
const char* ReadRequestSizeName(VK_BYTE value) {
    static constexpr const char* kNames[] = {"Default",   "128 bytes",  "256 bytes",
                                             "512 bytes", "1024 bytes", "2048 bytes"};
    return value < std::size(kNames) ? kNames[value] : "Unknown";
}

} // namespace

namespace telmar::direct {

// Turns broken-down local time into the controller's BCD record. It answers false and leaves
// `record` untouched when any field is out of range.
bool BuildControllerTime(const struct tm& local, CONTROLLER_TIME& record) {
    // VK_localtime_s answers a time it cannot convert with an all-zero record, whose day is 0.
    const long long year = static_cast<long long>(local.tm_year) + 1900;
    // tm_sec may be 60 for a leap second, and 60 packs as 0x60. The year is held to 0 to 9999 so
    // that century and year each fit two BCD digits.
    const bool in_range = local.tm_mday >= 1 && local.tm_mday <= 31 && local.tm_mon >= 0 &&
                          local.tm_mon <= 11 && local.tm_hour >= 0 && local.tm_hour <= 23 &&
                          local.tm_min >= 0 && local.tm_min <= 59 && local.tm_sec >= 0 &&
                          local.tm_sec <= 60 && year >= 0 && year <= 9999;
    if (!in_range) {
        return false;
    }
    // Built in a local and assigned whole at the end, so the caller never sees a half-filled
    // record.
    CONTROLLER_TIME built{};
    std::memcpy(built.bHead, kTimeHead, sizeof(kTimeHead));
    built.bFormat = kTimeFormat;
    built.bHour = Bcd(local.tm_hour);
    built.bMinute = Bcd(local.tm_min);
    built.bSecond = Bcd(local.tm_sec);
    // tm_mon counts from 0, so January (0) packs as 0x01 and December (11) as 0x12.
    built.bMonth = Bcd(local.tm_mon + 1);
    built.bDay = Bcd(local.tm_mday);
    // Example: year 1234 gives century Bcd(12) = 0x12 and year Bcd(34) = 0x34.
    built.bCentury = Bcd(static_cast<int>(year / 100));
    built.bYear = Bcd(static_cast<int>(year % 100));
    std::memcpy(built.bTail, kTimeTail, sizeof(kTimeTail));
    record = built;
    return true;
}

// Judges the record alone, with no controller access. Zero means acceptable, and anything else is
// the refusal code the permission function returns unchanged.
VK_DWORD CheckOOBRecord(const OOBConfiguration* record) {
    if (record == nullptr) {
        return kCanChangeControllerOOBConfigurationInvalidInput;
    }
    switch (record->interface_type) {
        // Reset and disabled carry no I2C settings worth checking, so any configuration bits pass.
        case kOOBInterfaceTypeReset:
        case kOOBInterfaceTypeDisabled:
            return 0;
        case kOOBInterfaceTypePBSI:
            // Only the low three bits are read as the PBSI clock speed. Higher bits never cause a
            // refusal here; DefinedOOBConfigurationBits strips them later.
            return (record->i2c_configuration.raw & 0x07) > kPBSIClockSpeed800KHZ
                       ? kCanChangeControllerOOBConfigurationInvalidClockSpeed
                       : 0;
        case kOOBInterfaceTypeMCTP:
            // Only the low two bits are judged for MCTP, and only the value 3 is refused. Values 0
            // to 2 pass.
            return (record->i2c_configuration.raw & 0x03) == 3
                       ? kCanChangeControllerOOBConfigurationInvalidSMBUSDeviceType
                       : 0;
        // An unknown interface type is refused as such, even when its configuration bits look
        // valid.
        default:
            return kCanChangeControllerOOBConfigurationInvalidInterfaceType;
    }
}

// Mask of the configuration bits each interface defines. Example: raw 0xFF keeps 0x0F for PBSI and
// 0x1F for any other type.
VK_BYTE DefinedOOBConfigurationBits(VK_BYTE interface_type) {
    return interface_type == kOOBInterfaceTypePBSI ? 0x0F : 0x1F;
}

} // namespace telmar::direct

namespace direct = telmar::direct;

// ---- Clock ----

VK_BOOL VK_SetControllerTime(PCDA cda, VK_QWORD controller_time) {
    // Both refusals come before the lock, so a null cda or the sentinel never waits on a writer.
    if (cda == nullptr || controller_time == kNoControllerTime) {
        return kFalse;
    }
    // The clock rests on nothing the picture holds: the controller's write lock, and nothing read.
    CDACommitLock guard(cda);
    // The value is used as a time_t count and converted to local time. The result is owned by the
    // TrackedPtr for the rest of the call.
    time_t when = static_cast<time_t>(controller_time);
    const pavlin::TrackedPtr<struct tm> local(VK_localtime_s(&when));
    CONTROLLER_TIME record{};
    // A failed conversion or an out-of-range field returns false with nothing sent to the
    // controller.
    if (!local || !direct::BuildControllerTime(*local, record)) {
        return kFalse;
    }
    // The clock is read afresh each time it is asked for: nothing cached goes stale.
    return _VK_BMICHelperWriteBuffer(_VK_CDA(cda)->controller_handle, BMIC_SET_CONTROLLER_TIME, 0, 0, &record,
                                     sizeof(record));
}

// ---- I2C address ----

VK_BYTE VK_CanSetControllerI2CAddress(PCDA cda, VK_BYTE i2c_slave_address) {
    // Checks run in a fixed order and the first that fails wins. With OFA running on a controller
    // that also lacks the subcommand, the OFA code is answered.
    if (cda == nullptr) {
        return kCanSetControllerI2CAddressUnsupported;
    }
    CDALock guard(cda);
    if (OFARunning(cda)) {
        return kCanSetControllerI2CAddressControllerOFAActive;
    }
    if (!(VK_ControllerSupportsOOBCommands(cda) & kOOBSubcommandSetI2CAddress)) {
        return kCanSetControllerI2CAddressUnsupported;
    }
    if (!(VK_GetControllerOOBInterfaces(cda) & kOOBInterfaceI2CEnabled)) {
        return kCanSetControllerI2CAddressInactive;
    }
    // An unchanged address answers AlreadySet, so the action never writes a value the controller
    // already holds.
    if (VK_GetControllerI2CAddress(cda) == i2c_slave_address) {
        return kCanSetControllerI2CAddressAlreadySet;
    }
    return kCanSetControllerI2CAddressAllowed;
}

VK_BOOL VK_SetControllerI2CAddress(PCDA cda, VK_BYTE i2c_slave_address) {
    if (cda == nullptr) {
        return kFalse;
    }
    // The permission is asked again while the write lock is held, so nothing can change between
    // the check and the write.
    CDAWriteLock guard(cda, {});
    if (VK_CanSetControllerI2CAddress(cda, i2c_slave_address) != kCanSetControllerI2CAddressAllowed) {
        return kFalse;
    }
    // Changes go to a for-update copy of the I2C configuration. Without one, nothing is written.
    PI2C_INFO info = VK_RequestI2ConfigurationForUpdate(cda);
    if (info == nullptr) {
        return kFalse;
    }
    // Only the slave address changes; every other field keeps the copy's value.
    info->slave_address = i2c_slave_address;
    return VK_SetI2Configuration(cda, info);
}

// ---- OOB interface ----

VK_DWORD VK_CanChangeControllerOOBConfiguration(PCDA cda, OOBConfiguration* oob_config) {
    // A record that cannot be right is refused before the controller is asked or the lock is taken.
    if (const VK_DWORD refused = direct::CheckOOBRecord(oob_config); refused != 0) {
        return refused;
    }
    if (cda == nullptr) {
        return kCanChangeControllerOOBConfigurationNotSupported;
    }
    CDALock guard(cda);
    if (!(VK_ControllerSupportsOOBCommands(cda) & kOOBSubcommandMessageInterface)) {
        return kCanChangeControllerOOBConfigurationNotSupported;
    }
    // Zero-filled so strcmp always reads a terminated string, even if the getter writes nothing
    // into it.
    char vendor[kMinGetControllerVendorIDBufferLength] = {};
    VK_GetControllerVendorID(cda, vendor, sizeof(vendor));
    if (std::strcmp(vendor, kExcludedOOBVendor) == 0) {
        return kCanChangeControllerOOBConfigurationNotSupported;
    }
    if (OFARunning(cda)) {
        return kCanChangeControllerOOBConfigurationOFAActive;
    }
    // Only the status bits under kControllerStatusMask are compared. Any value other than OK
    // refuses.
    if ((VK_GetControllerStatusInfo(cda) & kControllerStatusMask) != kControllerStatusOK) {
        return kCanChangeControllerOOBConfigurationControllerStatusNotOk;
    }
    return kCanChangeControllerOOBConfigurationAllowed;
}

// Reached only through an allowed permission answer. The caller's record has therefore already
// passed CheckOOBRecord and is not null.
VK_BOOL VK_DoChangeControllerOOBConfiguration(PCDA cda, OOBConfiguration* oob_config) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDAWriteLock guard(cda, {});
    if (VK_CanChangeControllerOOBConfiguration(cda, oob_config) !=
        kCanChangeControllerOOBConfigurationAllowed) {
        return kFalse;
    }
    // A for-update copy of the message interface. A null copy fails the call before the record is
    // touched.
    POOB_MESSAGE_INTERFACE update = VK_RequestOOBMessageInterfaceForUpdate(cda);
    if (update == nullptr) {
        return kFalse;
    }
    // Reset zeroes all four pending fields and ignores the rest of the caller's record.
    if (oob_config->interface_type == kOOBInterfaceTypeReset) {
        update->bPendingInterfaceType = 0;
        update->bPendingI2cConfiguration = 0;
        update->bPendingI2cSlaveAddress = 0;
        update->bPendingReserved = 0;
    } else {
        // The caller's own record is masked in place. After the call it holds only the bits its
        // interface defines, the same value written to the controller.
        oob_config->i2c_configuration.raw &= direct::DefinedOOBConfigurationBits(oob_config->interface_type);
        // Only the pending fields are written. The current interface is left as the controller
        // reports it.
        update->bPendingInterfaceType = oob_config->interface_type;
        update->bPendingI2cConfiguration = oob_config->i2c_configuration.raw;
        update->bPendingI2cSlaveAddress = oob_config->slave_address;
        update->bPendingReserved = oob_config->reserved;
    }
    return VK_SetOOBMessageInterface(cda, update);
}

// ---- Boot volumes ----

VK_BOOL __VK_SetBootableVolume(PCDA cda, VK_BYTE precedence, const VK_BYTE* volume_id,
                               VK_WORD volume_id_size) {
    // Shared by the set, clear and refresh paths. It writes `volume_id` into the primary,
    // secondary or both boot-lun fields that `precedence` selects.
    if (cda == nullptr || volume_id == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    // kBootableVolumePrecedenceAll selects both fields. A precedence naming neither field selects
    // nothing.
    const bool primary =
        precedence == kBootableVolumePrecedencePrimary || precedence == kBootableVolumePrecedenceAll;
    const bool secondary =
        precedence == kBootableVolumePrecedenceSecondary || precedence == kBootableVolumePrecedenceAll;
    // Both fields hold exactly 16 bytes: an id of another size is refused before anything is read
    // from it, rather than copied short or past its end.
    if (volume_id_size != kVolumeIdSize && (primary || secondary)) {
        if (primary) {
            TELM_SOFT_ASSERT("volume_id_size == sizeof(primary_boot_lun)",
                             "primary_boot_lun and volume_id size don't match.\n");
        }
        if (secondary) {
            TELM_SOFT_ASSERT("volume_id_size == sizeof(secondary_boot_lun)",
                             "secondary_boot_lun and volume_id size don't match.\n");
        }
        return kFalse;
    }
    CONTROLLER_PARAMETERS* update_buffer =
        CopyForUpdate(cda, VK_GetControllerParametersBufferForUpdate, __func__, __LINE__, "update_buffer",
                      "Failed to get buffer for ctrl boot volume buffer");
    if (update_buffer == nullptr) {
        return kFalse;
    }
    // Snapshot of the parameters before the edit, used to detect a write that would change
    // nothing.
    CONTROLLER_PARAMETERS image;
    std::memcpy(&image, update_buffer, sizeof(image));
    if (primary) {
        std::memcpy(update_buffer->primary_boot_lun, volume_id, kVolumeIdSize);
    }
    if (secondary) {
        std::memcpy(update_buffer->secondary_boot_lun, volume_id, kVolumeIdSize);
    }
    // Example: clearing a precedence whose boot lun is already all zero. The copy is freed and
    // kTrue returned without a controller write.
    if (std::memcmp(&image, update_buffer, sizeof(image)) == 0) {
        TELM_FUNC_LOG(1, "No change to precedence:%u boot volumes\n", static_cast<unsigned>(precedence));
        VK_free(update_buffer);
        return kTrue;
    }
    // A refused update logs the precedence and fails.
    if (!VK_UpdateControllerParameters(cda, update_buffer)) {
        TELM_FUNC_LOG(1, "Failed to set precedence:%u boot volumes\n", static_cast<unsigned>(precedence));
        return kFalse;
    }
    return kTrue;
}

// Returns kTrue whenever the drive is no longer a boot volume afterwards, including when it never
// was one or cda is null.
VK_BOOL _VK_ClearBootVolume(PCDA cda, VK_BYTE drive_type, VK_WORD dev_number) {
    // No device is never a boot volume; without this a boot id that names nothing would "match" it.
    if (cda == nullptr || dev_number == kNoDevice) {
        return kTrue;
    }
    CDALock guard(cda);
    // Both precedences are compared by device number for this drive type, so one call can find the
    // drive in either field or in both.
    const bool primary =
        VK_GetControllerBootVolumeNumber(cda, kBootableVolumePrecedencePrimary, drive_type) == dev_number;
    const bool secondary =
        VK_GetControllerBootVolumeNumber(cda, kBootableVolumePrecedenceSecondary, drive_type) == dev_number;
    // Neither field names the drive, so nothing is written.
    if (!primary && !secondary) {
        return kTrue;
    }
    // Writes the same all-zero id that VK_DoClearBootableVolume writes.
    const VK_BYTE none[kVolumeIdSize] = {};
    // Clears only the fields that named the drive. Primary alone gives Primary, and both give All.
    const VK_BYTE precedence = primary && secondary ? kBootableVolumePrecedenceAll
                               : primary            ? kBootableVolumePrecedencePrimary
                                                    : kBootableVolumePrecedenceSecondary;
    return __VK_SetBootableVolume(cda, precedence, none, sizeof(none));
}

// Checks run in the order OFA, feature support, precedence range, then the drive-type check. The
// first failure is answered.
VK_BYTE VK_CanSetBootableVolume(PCDA cda, VK_BYTE precedence, VK_BYTE drive_type, VK_WORD drive_number) {
    if (cda == nullptr) {
        return kSetBootableVolumeUnsupportedOperation;
    }
    CDALock guard(cda);
    if (OFARunning(cda)) {
        return kSetBootableVolumeOperationControllerOFAActive;
    }
    if (!BootVolumesSupported(cda)) {
        return kSetBootableVolumeUnsupportedOperation;
    }
    // The range test treats the precedences from primary to all as one contiguous span of values.
    if (precedence < kBootableVolumePrecedencePrimary || precedence > kBootableVolumePrecedenceAll) {
        return kSetBootableVolumeUnsupportedPrecedence;
    }
    switch (drive_type) {
        case kBootableVolumeDriveTypeLogical:
            return __VK_CheckBootLogicalDrive(cda, drive_number) ? kSetBootableVolumeOperationAllowed
                                                                 : kSetBootableVolumeInvalidLogicalDrive;
        case kBootableVolumeDriveTypePhysical:
            // A physical drive can be a boot volume only on a controller that supports mixed mode.
            if (!VK_ControllerSupportsMixedMode(cda)) {
                return kSetBootableVolumeUnsupportedDriveType;
            }
            return __VK_CheckBootPhysicalDrive(cda, drive_number) ? kSetBootableVolumeOperationAllowed
                                                                  : kSetBootableVolumeInvalidPhysicalDrive;
        case kBootableVolumeDriveTypeRemote:
            return __VK_CheckBootRemoteVolume(cda, drive_number) ? kSetBootableVolumeOperationAllowed
                                                                 : kSetBootableVolumeInvalidRemoteVolume;
        default:
            return kSetBootableVolumeUnsupportedDriveType;
    }
}

// The write lock is taken before the permission is asked again, so the checked drive is still the
// one whose id is read.
VK_BOOL VK_DoSetBootableVolume(PCDA cda, VK_BYTE precedence, VK_BYTE drive_type, VK_WORD drive_number) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDAWriteLock guard(cda);
    if (VK_CanSetBootableVolume(cda, precedence, drive_type, drive_number) !=
        kSetBootableVolumeOperationAllowed) {
        return kFalse;
    }
    VK_BYTE id[kVolumeIdSize] = {};
    // The id comes from the drive's cached identify data or remote record. If it cannot be read,
    // nothing is written.
    if (!BootVolumeId(cda, drive_type, drive_number, id)) {
        return kFalse;
    }
    return __VK_SetBootableVolume(cda, precedence, id, sizeof(id));
}

// Needs no drive type or number. Any precedence from primary to all is allowed once OFA and
// feature support pass.
VK_BYTE VK_CanClearBootableVolume(PCDA cda, VK_BYTE precedence) {
    if (cda == nullptr) {
        return kClearBootableVolumeUnsupportedOperation;
    }
    CDALock guard(cda);
    if (OFARunning(cda)) {
        return kClearBootableVolumeOperationControllerOFAActive;
    }
    if (!BootVolumesSupported(cda)) {
        return kClearBootableVolumeUnsupportedOperation;
    }
    return precedence >= kBootableVolumePrecedencePrimary && precedence <= kBootableVolumePrecedenceAll
               ? kClearBootableVolumeOperationAllowed
               : kClearBootableVolumeUnsupportedPrecedence;
}

// Writes the all-zero id into the fields the precedence selects, through the same no-change
// shortcut as a set.
VK_BOOL VK_DoClearBootableVolume(PCDA cda, VK_BYTE precedence) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDAWriteLock guard(cda);
    if (VK_CanClearBootableVolume(cda, precedence) != kClearBootableVolumeOperationAllowed) {
        return kFalse;
    }
    const VK_BYTE none[kVolumeIdSize] = {};
    return __VK_SetBootableVolume(cda, precedence, none, sizeof(none));
}

// ---- Operating mode ----

VK_BYTE VK_CanChangeControllerMode(PCDA cda, VK_BYTE intended_controller_mode) {
    if (cda == nullptr) {
        return kChangeControllerModeUnsupportedOperation;
    }
    CDALock guard(cda);
    // Modes above mixed are refused before the connectors are asked about them.
    if (intended_controller_mode > kControllerModeMixed) {
        return kChangeControllerModeUnsupportedOperation;
    }
    if (!_VK_AnyConnectorSupportsOperatingMode(cda, intended_controller_mode)) {
        return kChangeControllerModeUnsupportedMode;
    }
    // One word carries both modes: the current field under its mask, and the pending field under
    // its mask shifted down by three.
    const VK_WORD word = VK_GetControllerModeInfo(cda);
    const std::optional<VK_BYTE> current = ModeOfField(word & kControllerModeCurrentMask);
    const std::optional<VK_BYTE> pending = ModeOfField((word & kControllerModePendingMask) >> 3);
    // OFA is checked after the word is read but before either mode is judged.
    if (OFARunning(cda)) {
        return kChangeControllerModeControllerOFAActive;
    }
    // Asking for the mode already pending answers SelectedModePending, even when it is also the
    // current mode.
    if (pending == intended_controller_mode) {
        return kChangeControllerModeSelectedModePending;
    }
    // Only a move into HBA from another mode needs the checks below. Example: RAID to mixed is
    // allowed at once, while RAID to HBA goes on.
    if (current == intended_controller_mode || current == kControllerModeHBA ||
        intended_controller_mode != kControllerModeHBA) {
        return kChangeControllerModeOperationAllowed;
    }
    // Into HBA mode from another: logical drives and encryption stand in the way.
    VK_BYTE reasons = 0;
    // Both reasons are combined as bits, so a caller can receive logical drives and encryption
    // together.
    if (VK_RequestIdentifyControllerBuffer(cda) &&
        _VK_CDA(cda)->identify_controller_buffer.wExtendedLogicalUnitCount != 0) {
        reasons |= kChangeControllerModeLogicalDrivesExist;
    }
    if (VK_GetControllerEncryptionStatus(cda) & kModeChangeEncryptionBit) {
        reasons |= kChangeControllerModeEncryptionIsEnabled;
    }
    // The action compares against OperationAllowed, so any reason bit refuses the change.
    return reasons != 0 ? reasons : kChangeControllerModeOperationAllowed;
}

VK_BOOL VK_DoChangeControllerMode(PCDA cda, VK_BYTE intended_controller_mode) {
    if (cda == nullptr) {
        return kFalse;
    }
    VK_BOOL ok = kFalse;
    {
        CDAWriteLock guard(cda);
        if (VK_CanChangeControllerMode(cda, intended_controller_mode) !=
            kChangeControllerModeOperationAllowed) {
            return kFalse;
        }
        // The mode word chooses which field of the parameters carries the operating mode on this
        // controller.
        const VK_WORD word = VK_GetControllerModeInfo(cda);
        CONTROLLER_PARAMETERS* update_buffer = VK_GetControllerParametersBufferForUpdate(cda);
        // A missing copy leaves ok false. The CDA is still re-initialised below.
        if (update_buffer != nullptr) {
            // On mixed-mode controllers every connector byte gets the intended mode.
            if (word & kControllerModeSupportsMixedMode) {
                std::memset(update_buffer->bConnectorMode, intended_controller_mode,
                            sizeof(update_buffer->bConnectorMode));
            } else if (word & kControllerModeSupportsVeskHBAMode) {
                // The mode bits are cleared first. Only HBA sets kNVRAMModeHBA, so RAID and mixed
                // both leave the bits clear.
                update_buffer->bNVRAMFlags &= static_cast<VK_BYTE>(~kNVRAMModeBits);
                if (intended_controller_mode == kControllerModeHBA) {
                    update_buffer->bNVRAMFlags |= kNVRAMModeHBA;
                }
            } else if (word & kControllerModeSupportsHBAMode) {
                // RAID clears every mode bit and HBA sets them all. Mixed changes nothing on this
                // kind of controller.
                if (intended_controller_mode == kControllerModeRAID) {
                    update_buffer->bNVRAMFlags &= static_cast<VK_BYTE>(~kNVRAMModeBits);
                } else if (intended_controller_mode == kControllerModeHBA) {
                    update_buffer->bNVRAMFlags |= kNVRAMModeBits;
                }
            }
            ok = VK_UpdateControllerParameters(cda, update_buffer);
        }
        // After a successful switch into RAID, each physical drive is dropped from the boot
        // volumes. Each call writes only when that drive is a boot volume, and its result is not
        // checked.
        if (ok && intended_controller_mode == kControllerModeRAID) {
            for (VK_WORD pd = VK_EnumerateControllerPhysicalDrives(cda, kInvalidPDNumber);
                 pd != kInvalidPDNumber; pd = VK_EnumerateControllerPhysicalDrives(cda, pd)) {
                _VK_ClearBootVolume(cda, kBootableVolumeDriveTypePhysical, pd);
            }
        }
        // Read again inside the write, as every writer does: re-initialised after the locks are let
        // go, it would end every descriptor a caller holds even when the controller refused the write.
        VK_ReInitializeCDA(cda);
    }
    return ok;
}

// ---- Power mode ----

VK_BYTE VK_CanChangePowerMode(PCDA cda, VK_BYTE intended_power_mode) {
    if (cda == nullptr) {
        return kChangePowerModeUnsupportedMode;
    }
    CDALock guard(cda);
    if (OFARunning(cda)) {
        return kChangePowerModeControllerOFAActive;
    }
    // Each power mode has a pair: one function for whether it is supported and one for whether it
    // is already pending.
    VK_BOOL (*supported)(PCDA) = nullptr;
    VK_BOOL (*pending)(PCDA) = nullptr;
    switch (intended_power_mode) {
        case kSetPowerModeMinimumPower:
            supported = VK_ControllerSupportsPowerModeMin;
            pending = VK_PendingPowerModeIsMin;
            break;
        case kSetPowerModeBalanced:
            supported = VK_ControllerSupportsPowerModeBalanced;
            pending = VK_PendingPowerModeIsBalanced;
            break;
        case kSetPowerModeMaxPerformance:
            supported = VK_ControllerSupportsPowerModeMax;
            pending = VK_PendingPowerModeIsMax;
            break;
        default:
            // A power mode outside the three known values is refused without asking the
            // controller.
            return kChangePowerModeUnsupportedMode;
    }
    if (!supported(cda)) {
        return kChangePowerModeUnsupportedMode;
    }
    // A supported mode already pending answers SelectedModePending, so the action does not send it
    // twice.
    return pending(cda) ? kChangePowerModeSelectedModePending : kChangePowerModeOperationAllowed;
}

VK_BOOL VK_DoChangePowerMode(PCDA cda, VK_BYTE intended_power_mode) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDAWriteLock guard(cda, {});
    if (VK_CanChangePowerMode(cda, intended_power_mode) != kChangePowerModeOperationAllowed) {
        return kFalse;
    }
    _CDA* c = _VK_CDA(cda);
    SET_POWER_MODE request{};
    request.dwPowerMode = intended_power_mode;
    // The request is sent straight to the controller, not through the controller parameters.
    const VK_BOOL ok = _VK_BMICHelperWriteBuffer(c->controller_handle, BMIC_POWER_MODE, kPowerModeFunctionSet,
                                                 0, &request, sizeof(request));
    if (ok) {
        // Only the power-mode reply is stale; the data area is not re-initialised.
        telmar::BufferFlags(c) &= ~kCDAValidPowerMode;
    }
    return ok;
}

// ---- Single-field parameter updates ----

VK_BYTE VK_CanSetControllerOSBootableDriveCount(PCDA cda, VK_BYTE count) {
    if (cda == nullptr) {
        return kCanSetControllerOSBootableDriveCountAlreadySet;
    }
    CDALock guard(cda);
    if (OFARunning(cda)) {
        return kCanSetControllerOSBootableDriveCountControllerOFAActive;
    }
    return VK_GetControllerOSBootableDriveCount(cda) == count
               ? kCanSetControllerOSBootableDriveCountAlreadySet
               : kCanSetControllerOSBootableDriveCountAllowed;
}

// Unlike the other single-field setters, this one re-initialises the CDA on every path after the
// null check.
VK_BOOL VK_SetControllerOSBootableDriveCount(PCDA cda, VK_BYTE count) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDAWriteLock guard(cda, {});
    VK_BOOL ok = kFalse;
    // Only the allowed code writes. A null cda answers AlreadySet, which the action treats like
    // any other refusal.
    if (VK_CanSetControllerOSBootableDriveCount(cda, count) == kCanSetControllerOSBootableDriveCountAllowed) {
        const FieldWrite written = WriteParametersField(
            cda, __func__, __LINE__, "Failed to get buffer for ctrl OS boot drive count buffer",
            [count](CONTROLLER_PARAMETERS& p) { p.bNumOSBootableDrives = count; });
        // Only a refused write is logged here. A missing copy was logged by CopyForUpdate with the
        // message passed above.
        if (written == FieldWrite::kFailed) {
            TELM_FUNC_LOG(1, "Failed to set number of OS bootable drives to %u\n",
                          static_cast<unsigned>(count));
        }
        ok = written == FieldWrite::kWritten ? kTrue : kFalse;
    }
    // Re-initialised whatever happened, a refusal included, while the lock is still held.
    VK_ReInitializeCDA(cda);
    return ok;
}

VK_BYTE VK_CanSetControllerExpanderMinimumScanDuration(PCDA cda, VK_WORD scan_duration) {
    if (cda == nullptr) {
        return kCanSetControllerExpanderMinimumScanDurationNotSupported;
    }
    CDALock guard(cda);
    if (!VK_ControllerSupportsExpanderMinimumScanDuration(cda)) {
        return kCanSetControllerExpanderMinimumScanDurationNotSupported;
    }
    // Both limits are read fresh. If either read fails the answer is Unknown, because no bound can
    // be checked.
    const VK_DWORD maximum = VK_GetControllerExpanderMaximumAllowableScanDuration(cda);
    const VK_DWORD minimum = VK_GetControllerExpanderMinimumScanDuration(cda);
    if (maximum == kGetControllerExpanderScanDurationFailed ||
        minimum == kGetControllerExpanderScanDurationFailed) {
        return kCanSetControllerExpanderMinimumScanDurationUnknown;
    }
    // The maximum itself is allowed. Example: with a maximum of 20, a request of 20 passes and 21
    // is invalid.
    if (scan_duration > maximum) {
        return kCanSetControllerExpanderMinimumScanDurationInvalidValue;
    }
    if (scan_duration == minimum) {
        return kCanSetControllerExpanderMinimumScanDurationAlreadySet;
    }
    return kCanSetControllerExpanderMinimumScanDurationAllowed;
}

VK_BOOL VK_SetControllerExpanderMinimumScanDuration(PCDA cda, VK_WORD scan_duration) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDAWriteLock guard(cda, {});
    if (VK_CanSetControllerExpanderMinimumScanDuration(cda, scan_duration) !=
        kCanSetControllerExpanderMinimumScanDurationAllowed) {
        return kFalse;
    }
    // With nullptr as the missing message, a missing copy is not logged by this caller, and
    // neither is a refused write.
    return WriteParametersField(cda, __func__, __LINE__, nullptr,
                                [scan_duration](CONTROLLER_PARAMETERS& p) {
                                    p.wExpanderSpinupMinimumDuration = scan_duration;
                                }) == FieldWrite::kWritten
               ? kTrue
               : kFalse;
}

VK_BYTE VK_CanChangeControllerPCIeOrdering(PCDA cda, VK_BYTE pcie_ordering) {
    if (cda == nullptr) {
        return kCanChangeControllerPCIeOrderingNotSupported;
    }
    CDALock guard(cda);
    if (!VK_ControllerSupportsPCIeRelaxedOrdering(cda)) {
        return kCanChangeControllerPCIeOrderingNotSupported;
    }
    if (pcie_ordering != kChangeControllerPCIeOrderingStrict &&
        pcie_ordering != kChangeControllerPCIeOrderingRelaxed) {
        return kCanChangeControllerPCIeOrderingInvalid;
    }
    // Only the pending ordering is compared. The controller may still be running on the current
    // one.
    const VK_BYTE pending = PENDING_CTRL_PCIE_ORDERING(VK_GetControllerPCIeOrdering(cda));
    // The API's strict and relaxed values are turned into the controller's encoding before they
    // are compared with the pending byte.
    const VK_BYTE asked = pcie_ordering == kChangeControllerPCIeOrderingStrict
                              ? kControllerPCIeOrderingStrict
                              : kControllerPCIeOrderingRelaxed;
    return pending == asked ? kCanChangeControllerPCIeOrderingAlreadySet
                            : kCanChangeControllerPCIeOrderingAllowed;
}

VK_BOOL VK_DoChangeControllerPCIeOrdering(PCDA cda, VK_BYTE pcie_ordering) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDAWriteLock guard(cda, {});
    if (VK_CanChangeControllerPCIeOrdering(cda, pcie_ordering) != kCanChangeControllerPCIeOrderingAllowed) {
        return kFalse;
    }
    // Only the pending byte: the current ordering is the controller's until it applies the new one.
    const FieldWrite written = WriteParametersField(
        cda, __func__, __LINE__, "Failed to get buffer for controller PCIe ordering",
        [pcie_ordering](CONTROLLER_PARAMETERS& p) { p.pbPCIEOrderingMode[1] = pcie_ordering; });
    // Logs by name only when the controller refused the write.
    if (written == FieldWrite::kFailed) {
        TELM_FUNC_LOG(1, "Failed to change controller PCIe ordering to %s\n",
                      pcie_ordering == kChangeControllerPCIeOrderingStrict ? "strict" : "relaxed");
    }
    return written == FieldWrite::kWritten ? kTrue : kFalse;
}

VK_BYTE VK_CanSetControllerMaxReadRequestSize(PCDA cda, VK_BYTE max_read_request_size) {
    if (cda == nullptr) {
        return kCanSetControllerMaxReadRequestSizeNotSupported;
    }
    CDALock guard(cda);
    if (!VK_ControllerSupportsMaxReadRequestSize(cda)) {
        return kCanSetControllerMaxReadRequestSizeNotSupported;
    }
    // Type codes run from the default up to 2048 bytes. Anything larger is refused before the
    // pending size is read.
    if (max_read_request_size > kMaxReadRequestSizeType2048Bytes) {
        return kCanSetControllerMaxReadRequestSizeInvalidSize;
    }
    // The default has no size of its own to compare: asking for it is always allowed.
    if (max_read_request_size != kMaxReadRequestSizeTypeDefault &&
        (VK_DWORD{64} << max_read_request_size) == VK_GetControllerPendingMaxReadRequestSize(cda)) {
        // Example: type 3 gives 64 << 3 = 512 bytes. A pending size of 512 answers AlreadyPending.
        return kCanSetControllerMaxReadRequestSizeAlreadyPending;
    }
    return kCanSetControllerMaxReadRequestSizeAllowed;
}

VK_BYTE VK_SetControllerMaxReadRequestSize(PCDA cda, VK_BYTE max_read_request_size) {
    if (cda == nullptr) {
        return kSetControllerMaxReadRequestSizeFailure;
    }
    CDAWriteLock guard(cda, {});
    if (VK_CanSetControllerMaxReadRequestSize(cda, max_read_request_size) !=
        kCanSetControllerMaxReadRequestSizeAllowed) {
        return kSetControllerMaxReadRequestSizeFailure;
    }
    const FieldWrite written = WriteParametersField(
        cda, __func__, __LINE__, "Failed to get buffer for setting controller max read request size",
        [max_read_request_size](CONTROLLER_PARAMETERS& p) {
            // The type code itself is written, not the byte size it stands for.
            p.bPCIeMRRSOverrideSetting = max_read_request_size;
        });
    if (written == FieldWrite::kFailed) {
        TELM_FUNC_LOG(1, "Failed to set controller max read request size to %s\n",
                      ReadRequestSizeName(max_read_request_size));
    }
    // A missing copy and a refused write both answer Failure; only kWritten succeeds.
    return written == FieldWrite::kWritten ? kSetControllerMaxReadRequestSizeSuccess
                                           : kSetControllerMaxReadRequestSizeFailure;
}

VK_BYTE VK_CanSetControllerPersistentEventLogPolicy(PCDA cda, VK_BYTE event_log_policy) {
    if (cda == nullptr) {
        return kCanSetControllerPersistentEventLogPolicyUnsupported;
    }
    CDALock guard(cda);
    if (!VK_ControllerSupportsSettingPersistentEventLogPolicy(cda)) {
        return kCanSetControllerPersistentEventLogPolicyUnsupported;
    }
    if (event_log_policy != kControllerPersistentEventLogPolicyKeepOldest &&
        event_log_policy != kControllerPersistentEventLogPolicyKeepNewest) {
        return kCanSetControllerPersistentEventLogPolicyInvalidPolicy;
    }
    // The policy is compared with the controller's current value, so re-asking for it answers
    // AlreadySet.
    return VK_GetControllerPersistentEventLogPolicy(cda) == event_log_policy
               ? kCanSetControllerPersistentEventLogPolicyAlreadySet
               : kCanSetControllerPersistentEventLogPolicyAllowed;
}

VK_BYTE VK_SetControllerPersistentEventLogPolicy(PCDA cda, VK_BYTE event_log_policy) {
    if (cda == nullptr) {
        return kSetControllerPersistentEventLogPolicyFailure;
    }
    CDAWriteLock guard(cda, {});
    if (VK_CanSetControllerPersistentEventLogPolicy(cda, event_log_policy) !=
        kCanSetControllerPersistentEventLogPolicyAllowed) {
        return kSetControllerPersistentEventLogPolicyFailure;
    }
    // Only two policies pass the permission check, so anything that is not keep-newest here is
    // keep-oldest.
    const bool newest = event_log_policy == kControllerPersistentEventLogPolicyKeepNewest;
    const FieldWrite written = WriteParametersField(
        cda, __func__, __LINE__, "Failed to get buffer for ctrl persistent event log policy change",
        [newest](CONTROLLER_PARAMETERS& p) {
            // Only the keep-newest bit is set or cleared. Every other flag in dwMoreNVRAMFlags
            // keeps the copy's value.
            p.dwMoreNVRAMFlags = newest ? (p.dwMoreNVRAMFlags | kMoreNVRAMEventLogKeepNewest)
                                        : (p.dwMoreNVRAMFlags & ~kMoreNVRAMEventLogKeepNewest);
        });
    if (written == FieldWrite::kFailed) {
        TELM_FUNC_LOG(1, "Failed to set persistent event log policy to  %s\n",
                      newest ? "Keep Newest" : "Keep Oldest");
    }
    return written == FieldWrite::kWritten ? kSetControllerPersistentEventLogPolicySuccess
                                           : kSetControllerPersistentEventLogPolicyFailure;
}

VK_BYTE VK_CanChangeControllerUEFIDriverHealthReporting(PCDA cda, VK_BYTE driver_health_report) {
    if (cda == nullptr) {
        return kCanChangeControllerUEFIDriverHealthReportingNotSupported;
    }
    CDALock guard(cda);
    if (!VK_ControllerSupportsUEFIDriverHealthReporting(cda)) {
        return kCanChangeControllerUEFIDriverHealthReportingNotSupported;
    }
    if (driver_health_report != kControllerUEFIDriveHealthReportAllErrors &&
        driver_health_report != kControllerUEFIDriveHealthReportDisabled) {
        return kCanChangeControllerUEFIDriverHealthReportingInvalid;
    }
    // Compared in the API's own values, before the inversion the action applies.
    return VK_GetControllerUEFIDriverHealthReportingStatus(cda) == driver_health_report
               ? kCanChangeControllerUEFIDriverHealthReportingAlreadySet
               : kCanChangeControllerUEFIDriverHealthReportingAllowed;
}

VK_BYTE VK_DoChangeControllerUEFIDriverHealthReporting(PCDA cda, VK_BYTE driver_health_report) {
    if (cda == nullptr) {
        return kDoChangeControllerUEFIDriverHealthReportingFailure;
    }
    CDAWriteLock guard(cda, {});
    if (VK_CanChangeControllerUEFIDriverHealthReporting(cda, driver_health_report) !=
        kCanChangeControllerUEFIDriverHealthReportingAllowed) {
        return kDoChangeControllerUEFIDriverHealthReportingFailure;
    }
    // The controller's field counts the other way round: 0 reports every error, 1 reports none.
    const VK_BYTE mode = driver_health_report == kControllerUEFIDriveHealthReportAllErrors ? 0 : 1;
    // The inverted byte is written into PrebootHealthReportingMode. A missing copy or refused
    // write answers Failure.
    return WriteParametersField(cda, __func__, __LINE__,
                                "Failed to get buffer for ctrl uefi driver health reporting",
                                [mode](CONTROLLER_PARAMETERS& p) { p.PrebootHealthReportingMode = mode; }) ==
                   FieldWrite::kWritten
               ? kDoChangeControllerUEFIDriverHealthReportingSuccess
               : kDoChangeControllerUEFIDriverHealthReportingFailure;
}

// ---- End of direct controller operations ----------------------------------------------------------

// Clear configuration
//
// One call removes the logical drives, the controller-based encryption configuration, managed SED
// encryption, the NVRAM and the drives' configuration metadata, as the caller asks and the
// permission allows. An action is reported as performed only when its commands succeeded.

namespace {

// The only action bits VK_DoClearConfiguration will run. Any other bit in a caller's flags is
// dropped.
constexpr VK_DWORD kClearConfigurationActions =
    kClearConfigurationRemoveLogicalDrives | kClearConfigurationRemoveEncryption |
    kClearConfigurationClearNVRAM | kClearConfigurationClearPhysicalDriveCCM |
    kClearConfigurationRemoveSEDEncryption;
// Passed as the action argument of VK_ClearConfiguration when the NVRAM is cleared.
constexpr VK_DWORD kClearActionNVRAM = 4; // CLEAR_CONTROLLER_CONFIG action bits
// Passed as the drive argument of that NVRAM clear, with every bit set.
constexpr VK_DWORD kAllDrives = 0xFFFFFFFF;
// The managed-SED enabled status moved into its position in the 64-bit status word.
constexpr VK_QWORD kSEDStatusEnabled = VK_QWORD{kControllerSEDEncryptionStatusEnabled}
                                       << kControllerSEDEncryptionStatusShift;
// The waiting-on-adapter-password status moved to its position. It refuses both logical-drive
// removal and SED removal in different cases.
constexpr VK_QWORD kSEDStatusWaitingOnAdapterPassword =
    VK_QWORD{kControllerSEDEncryptionStatusWaitingOnAdapterPassword} << kControllerSEDEncryptionStatusShift;
// The feature-page bit through which the controller advertises that it can clear the NVRAM.
constexpr VK_BYTE kMiscellaneousClearNVRAM = 0x01; // bFlags3
// The SED-enabled status moved into its position in a logical drive's encryption word, for the
// scan in VK_CanClearConfiguration.
constexpr VK_DWORD kLDSEDEnabled = static_cast<VK_DWORD>(kLogicalDriveEncryptionSEDEnabled)
                                   << kLogicalDriveSEDEncryptionStatusShift;

// A switch to HBA that is only pending counts the same as being in HBA mode.
bool InOrPendingHBA(VK_DWORD mode) {
    return (mode & kControllerModeCurrentMask) == kControllerModeCurrentHBA ||
           (mode & kControllerModePendingMask) == kControllerModePendingHBA;
}

} // namespace

namespace telmar::direct {

// Depends only on the facts passed in, with no controller access. Each requested action adds one
// reason bit, except the drive-metadata action, which can add several.
VK_DWORD ClearConfigurationPermission(const ClearConfigurationFacts& facts, VK_DWORD action_flags) {
    VK_DWORD result = 0;
    // OFA adds its own code and empties the request, so no other reason is added.
    if (facts.ofa_running) {
        // Nothing else is answered while the firmware is being activated.
        result = kClearConfigurationControllerOFAActive;
        action_flags = 0;
    }
    // Records that the logical drives will go. The encryption and SED checks below allow more when
    // they will.
    bool drives_go = false;
    // The first matching reason wins, in this order: HBA, no drives, a model that could not be
    // read whole, then SED waiting with an SED-enabled drive.
    if (action_flags & kClearConfigurationRemoveLogicalDrives) {
        if (InOrPendingHBA(facts.mode)) {
            result |= kClearConfigurationHBAMode;
        } else if (facts.logical_unit_count == 0) {
            result |= kClearConfigurationNoLogicalDrives;
        } else if (!facts.model_whole) {
            // A drive that could not be read is one this clear would neither walk nor report.
            result |= kClearConfigurationAbnormalVolumeExists;
        } else if ((facts.sed_status & kSEDStatusWaitingOnAdapterPassword) && facts.sed_enabled_ld) {
            result |= kClearConfigurationSEDWaitingOnAdapterPassword;
        } else {
            result |= kClearConfigurationRemoveLogicalDrivesAllowed;
            drives_go = true;
        }
    }
    // Not supported and not configured win even when drives go. Otherwise drive removal overrides
    // the encode and logical-drives-exist reasons, because the drives are removed first.
    if (action_flags & kClearConfigurationRemoveEncryption) {
        const VK_BYTE reason = facts.encryption_reason;
        if (reason == kCanClearEncryptionConfigurationNotSupported) {
            result |= kClearConfigurationNoEncryptionSupport;
        } else if (reason == kCanClearEncryptionConfigurationNotConfigured) {
            result |= kClearConfigurationNoEncryptionConfiguration;
        } else if (drives_go) {
            result |= kClearConfigurationRemoveEncryptionAllowed;
        } else if (reason == kCanClearEncryptionConfigurationEncodeOrRekeyInProgress) {
            result |= kClearConfigurationEncodeOrRekeyInProgress;
        } else if (reason == kCanClearEncryptionConfigurationLogicalDrivesExist) {
            result |= kClearConfigurationEncryptionLogicalDrivesExist;
        } else {
            result |= kClearConfigurationRemoveEncryptionAllowed;
        }
    }
    if (action_flags & kClearConfigurationClearNVRAM) {
        result |= facts.nvram_clear_supported ? kClearConfigurationClearNVRAMAllowed
                                              : kClearConfigurationClearNVRAMNotSupported;
    }
    if (action_flags & kClearConfigurationClearPhysicalDriveCCM) {
        // The count is capped at the array's size, so the loop never reads past the reasons that
        // were gathered.
        const size_t drives = std::min(facts.ccm_drive_count, facts.ccm_reasons.size());
        if (drives == 0) {
            result |= kClearConfigurationClearPhysicalDriveCCMNoDrivesAttached;
        }
        // Each drive adds the bit for its own reason. Example: one allowed drive and one locked
        // drive set both bits. A reason not listed adds nothing.
        for (size_t i = 0; i < drives; ++i) {
            const VK_BYTE reason = facts.ccm_reasons[i];
            switch (reason) {
                case kCanClearPhysicalDriveCCMAllowed:
                    result |= kClearConfigurationClearPhysicalDriveCCMAllowed;
                    break;
                case kCanClearPhysicalDriveCCMControllerLocked:
                    result |= kClearConfigurationClearPhysicalDriveCCMEncryptionLocked;
                    break;
                case kCanClearPhysicalDriveCCMNoCCM:
                    result |= kClearConfigurationClearPhysicalDriveCCMNoCCM;
                    break;
                case kCanClearPhysicalDriveCCMNotSupported:
                    result |= kClearConfigurationClearPhysicalDriveCCMNotSupported;
                    break;
                default:
                    break;
            }
        }
    }
    // Checked in the order support, enabled, operations in progress, password wait with an owned
    // SED, then SED-enabled drives.
    if (action_flags & kClearConfigurationRemoveSEDEncryption) {
        if (!facts.sed_supported) {
            result |= kClearConfigurationNoSEDEncryptionSupport;
        } else if (!(facts.sed_status & kSEDStatusEnabled)) {
            result |= kClearConfigurationSEDEncryptionNotEnabled;
        } else if (facts.sed_status & kControllerSEDEncryptionProgressMask) {
            result |= kClearConfigurationSEDOperationsInProgress;
        } else if ((facts.sed_status & kSEDStatusWaitingOnAdapterPassword) && facts.owned_sed) {
            result |= kClearConfigurationSEDWaitingOnAdapterPassword;
        } else if (drives_go || !facts.sed_enabled_ld) {
            result |= kClearConfigurationRemoveSEDEncryptionAllowed;
        } else {
            result |= kClearConfigurationSEDHasSEDEnabledLD;
        }
    }
    return result;
}

} // namespace telmar::direct

VK_DWORD VK_CanClearConfiguration(PCDA cda, VK_DWORD action_flags) {
    if (cda == nullptr) {
        // A null cda answers no bits at all, so the action runs nothing.
        return 0;
    }
    CDALock guard(cda);
    _CDA* c = _VK_CDA(cda);
    direct::ClearConfigurationFacts facts;
    // The mode is read even when OFA is running, but every other fact stays at its default in that
    // case.
    facts.mode = VK_GetControllerModeInfo(cda);
    facts.ofa_running = _VK_IsControllerOnlineFirmwareActivationRunning(cda, kFalse) != kFalse;
    if (facts.ofa_running) {
        return direct::ClearConfigurationPermission(facts, action_flags);
    }
    // Read cautiously: a logical drive whose word could not be read may have SED enabled, and a
    // managed-SED status that could not be read may be waiting or busy; either refuses, never allows.
    const telmar::LogicalDriveScan sed_ld = telmar::ScanLogicalDriveEncryption(cda, kLDSEDEnabled);
    // A drive whose word could not be read counts as SED-enabled, so an unread drive can only
    // refuse.
    facts.sed_enabled_ld = sed_ld.found || sed_ld.unread;
    facts.sed_status = telmar::CautiousSEDEncryptionStatus(cda);
    // Taken from the cached identify buffer. Zero answers NoLogicalDrives.
    facts.logical_unit_count = c->identify_controller_buffer.wExtendedLogicalUnitCount;
    // Only a successful read of the array configuration lets the logical drives be removed.
    facts.model_whole = VK_RequestArrayConfigurationInformation(cda) != kFalse;
    // Each fact below is gathered only when its action is asked for. Facts for actions not asked
    // keep their defaults.
    if (action_flags & kClearConfigurationRemoveEncryption) {
        facts.encryption_reason = VK_CanClearEncryptionConfigurationSafe(cda, nullptr, 0);
    }
    if (action_flags & kClearConfigurationClearNVRAM) {
        facts.nvram_clear_supported =
            VK_ControllerFeaturePagesSupported(cda) && VK_RequestFeaturePages(cda) &&
            (c->sense_feature.page_miscellaneous.bFlags3 & kMiscellaneousClearNVRAM);
    }
    if (action_flags & kClearConfigurationClearPhysicalDriveCCM) {
        // Drives beyond the reasons array's capacity are not judged.
        for (VK_WORD pd = VK_EnumerateControllerPhysicalDrives(cda, kNoDevice);
             pd != kNoDevice && facts.ccm_drive_count < facts.ccm_reasons.size();
             pd = VK_EnumerateControllerPhysicalDrives(cda, pd)) {
            facts.ccm_reasons[facts.ccm_drive_count++] = VK_CanClearPhysicalDriveCCM(cda, pd);
        }
    }
    if (action_flags & kClearConfigurationRemoveSEDEncryption) {
        // Only bit 0 of the support word counts.
        facts.sed_supported = (VK_ControllerSupportsSEDEncryption(cda) & 0x1) != 0;
        // _VK_ControllerHasOwnedSED is called only when SED is supported and the status says it is
        // waiting, thanks to short-circuiting.
        facts.owned_sed = facts.sed_supported && (facts.sed_status & kSEDStatusWaitingOnAdapterPassword) &&
                          _VK_ControllerHasOwnedSED(cda);
    }
    return direct::ClearConfigurationPermission(facts, action_flags);
}

VK_WORD VK_DoClearConfiguration(PCDA cda, VK_DWORD action_flags) {
    if (cda == nullptr) {
        return 0;
    }
    CDAWriteLock guard(cda);
    // The permission is asked under the write lock, so each action runs on the state it was judged
    // against.
    const VK_DWORD allowed = VK_CanClearConfiguration(cda, action_flags);
    // An action runs only if the caller asked for it, its bit is set in the permission answer, and
    // it is one of the five actions.
    VK_DWORD run = action_flags & allowed & kClearConfigurationActions;
    VK_WORD done = 0;

    if (run & kClearConfigurationRemoveLogicalDrives) {
        // The overwrite is best effort: a drive it cannot reach is deleted all the same. A drive the
        // controller still holds after a refused deletion gets its partition tables back.
        std::array<VK_WORD, kMaxLogicalDrivesSupported> drives{};
        size_t count = 0;
        for (VK_WORD ld = VK_EnumerateControllerLogicalDrives(cda, kNoLogicalDrive);
             ld != kNoLogicalDrive && count < drives.size();
             ld = VK_EnumerateControllerLogicalDrives(cda, ld)) {
            drives[count++] = ld;
        }
        telmar::PartitionTableBackup tables;
        for (size_t i = 0; i < count; ++i) {
            // Every listed drive's partition tables go into the backup before the deletion.
            tables.Overwrite(cda, drives[i]);
        }
        // The returned held flags are indexed by drive number.
        const telmar::AllDeletions all = telmar::RemoveEveryLogicalDrive(cda, true);
        for (size_t i = 0; i < count; ++i) {
            // The index is bounded by the held list's size before it is read.
            if (drives[i] < all.held.size() && all.held[drives[i]]) {
                tables.Restore(cda, drives[i]);
            }
        }
        // Removal is reported only if the controller kept no drive at all.
        if (!all.any_held) {
            done |= ClearConfigurationLogicalDrivesRemoved;
        } else if (run & kClearConfigurationRemoveSEDEncryption) {
            // Managed SED may have been let go only because its SED-enabled drives were going too: ask
            // again of the drives the controller kept.
            VK_ReInitializeCDA(cda);
            if (!(VK_CanClearConfiguration(cda, kClearConfigurationRemoveSEDEncryption) &
                  kClearConfigurationRemoveSEDEncryptionAllowed)) {
                TELM_FUNC_LOG(1, "Logical drives kept: SED encryption not disabled\n");
                // Managed SED is dropped from this run. Its disabled bit is then never reported.
                run &= ~kClearConfigurationRemoveSEDEncryption;
            }
        }
    }
    if (run & kClearConfigurationRemoveEncryption) {
        // After the drives change, the cached picture is refreshed so the encryption clear judges
        // what is left.
        if (run & kClearConfigurationRemoveLogicalDrives) {
            VK_ReInitializeCDA(cda);
        }
        if (VK_ClearEncryptionConfigurationSafe(cda, nullptr, 0)) {
            done |= ClearConfigurationEncryptionConfigurationCleared;
        }
    }
    // Only an exact kTrue counts as disabled.
    if ((run & kClearConfigurationRemoveSEDEncryption) && _VK_DisableControllerSEDEncryption(cda) == kTrue) {
        done |= ClearConfigurationSEDEncryptionDisabled;
    }
    if ((run & kClearConfigurationClearNVRAM) &&
        VK_ClearConfiguration(cda, kClearActionNVRAM, kAllDrives, kTrue)) {
        done |= ClearConfigurationNVRAMCleared;
    }
    // The drives are listed first and each is cleared in turn.
    if (run & kClearConfigurationClearPhysicalDriveCCM) {
        std::array<VK_WORD, kMaxPhysicalDrivesSupported> drives{};
        size_t count = 0;
        for (VK_WORD pd = VK_EnumerateControllerPhysicalDrives(cda, kNoDevice);
             pd != kNoDevice && count < drives.size(); pd = VK_EnumerateControllerPhysicalDrives(cda, pd)) {
            drives[count++] = pd;
        }
        bool cleared = false;
        for (size_t i = 0; i < count; ++i) {
            // The call comes before the ||, so every drive is tried even after one succeeds. One
            // success is enough to report the action.
            cleared = VK_ClearPhysicalDriveCCM(cda, drives[i]) != kFalse || cleared;
        }
        if (cleared) {
            done |= ClearConfigurationPhysicalDriveCCMCleared;
        }
    }
    // Whatever the controller took of an action that failed part-way, nothing cached may outlive it.
    if (run != 0) {
        // Re-initialised once if any action ran, whether it succeeded or not. A request that ran
        // nothing leaves the cache as it was.
        VK_ReInitializeCDA(cda);
    }
    // Holds only the outcome bits of actions whose commands succeeded. Zero means nothing was
    // done.
    return done;
}
