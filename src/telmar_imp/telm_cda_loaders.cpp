// The cached controller-level buffers of the data area and their loaders: each reads its buffer once
// and keeps a validity bit as the answer until the data area is re-initialised. New loaders go here.
#include <cstdint>
#include <cstring>
#include <iterator>

#include "ppavl_debug.h"
#include "ppavl_platform.h"
#include "ppavl_reportluns.h"
#include "pavl_reportluns.h"
#include "ptelm_cda.h"
#include "ptelm_features.h"
#include "telm_cda_internal.h"
#include "telm_common.h"
#include "telm_log.h"

using pavlin::ByteView;
using pavlin::TrackedBuffer;
using telmar::BufferFlags;
using telmar::ReadInto;
using telmar::ReadStructure;

namespace {

// The function codes below are passed as the BMIC command's detail word.
constexpr VK_DWORD kPowerModeFunctionGet = 1;
constexpr VK_DWORD kPowerModeFunctionGetDefault = 3;
constexpr VK_DWORD kManufacturingDataFunctionRead = 1;
constexpr VK_DWORD kOFAFunctionStatus = 3;
constexpr VK_DWORD kOOBReadMessageInterface = 0x60000; // sub-function 6 in CDB byte 3
constexpr VK_DWORD kDiscoveryFunctionActive = 0;
constexpr VK_DWORD kDiscoveryFunctionPending = 1;
constexpr VK_DWORD kDiscoveryFunctionDefault = 3;
constexpr VK_DWORD kLUCacheSubcommandRAMInfo = 3;
// The LU cache read is addressed with LUN 1, which _VK_RequestLUCacheInfoBuffer passes for every
// sub-command.
constexpr VK_WORD kLUCacheLUN = 1;
// The KMS status read needs this LUN together with the additional detail below.
constexpr VK_WORD kKMSStatusLUN = 0x100;
constexpr VK_QWORD kKMSStatusAdditionalDetail = 0x10000000000ull;

// The cache discipline shared by every controller-level loader: read only while the bit is clear and
// the precondition holds, into a zeroed member, and keep the bit as the answer.
template <typename Precondition, typename Read>
VK_BOOL LoadCached(PCDA cda, VK_DWORD bit, void* member, size_t size, Precondition precondition, Read read) {
    // The lock is held across the bit test, the precondition and the read, so two threads cannot
    // both read the same member.
    CDALock guard(cda);
    _CDA* c = _VK_CDA(cda);
    // The precondition is checked only while the bit is clear. Once the bit is set, the cached
    // answer is returned without asking again.
    if (!(BufferFlags(c) & bit) && precondition()) {
        // Zeroing first means a failed read leaves the member all zeros rather than holding part
        // of an old reply.
        std::memset(member, 0, size);
        // A failed read leaves the bit clear, so the next call tries again.
        if (read()) {
            BufferFlags(c) |= bit;
        }
    }
    return (BufferFlags(c) & bit) ? kTrue : kFalse;
}

// The same discipline with a precondition that always holds.
template <typename Read> VK_BOOL LoadCached(PCDA cda, VK_DWORD bit, void* member, size_t size, Read read) {
    return LoadCached(
        cda, bit, member, size, [] { return true; }, read);
}

// A member read with one BMIC command (LUN 0) under the cache discipline, while `precondition` holds.
template <typename Member, typename Precondition>
VK_BOOL LoadMember(PCDA cda, VK_DWORD bit, Member _CDA::*member, VK_BYTE opcode, VK_DWORD detail,
                   Precondition precondition) {
    // The data area is checked for NULL here because LoadCached dereferences it without checking.
    if (cda == nullptr) {
        return kFalse;
    }
    _CDA* c = _VK_CDA(cda);
    Member& buffer = c->*member;
    // ReadStructure judges the reply by the member's own total length when the structure states
    // one.
    return LoadCached(cda, bit, &buffer, sizeof(buffer), precondition,
                      [&] { return ReadStructure(c, opcode, detail, 0, buffer); });
}

template <typename Member>
VK_BOOL LoadMember(PCDA cda, VK_DWORD bit, Member _CDA::*member, VK_BYTE opcode, VK_DWORD detail = 0) {
    return LoadMember(cda, bit, member, opcode, detail, [] { return true; });
}

// A read whose failure is logged with `failure`, the text behind the place.
template <typename Member>
bool ReadOrLog(_CDA* c, VK_BYTE opcode, VK_DWORD detail, VK_WORD lun, Member& member, const char* failure) {
    if (ReadStructure(c, opcode, detail, lun, member)) {
        return true;
    }
    TELM_LOG(1, "%s", failure);
    return false;
}

// A reply whose structure outgrows the cached member is kept as far as it fits, with `warning` (the
// text behind the place).
template <typename Member>
bool ReadWarningWhenLonger(_CDA* c, VK_BYTE opcode, Member& buffer, const char* warning) {
    // The total length stated by the reply may exceed the member. That reply is still kept, cut to
    // the member's size, and only warned about.
    if (!ReadStructure(c, opcode, 0, 0, buffer)) {
        return false;
    }
    if (buffer.dwTotalStructureLength > sizeof(buffer)) {
        TELM_LOG(2, "%s", warning);
    }
    return true;
}

} // namespace

using telmar::DecodeEraseStates;
using telmar::DecodeRemoteVolumes;
using telmar::kAllPhysicalDrives;
using telmar::ReadEraseStatus;

// Identify works like ReadWarningWhenLonger but also logs a failed read and prints the stated
// length. Other loaders and the descriptor builders require it first.
VK_BOOL VK_RequestIdentifyControllerBuffer(PCDA cda) {
    if (cda == nullptr) {
        return kFalse;
    }
    _CDA* c = _VK_CDA(cda);
    auto& buffer = c->identify_controller_buffer;
    return LoadCached(cda, kCDAValidIdentifyController, &buffer, sizeof(buffer), [&] {
        if (!ReadOrLog(c, BMIC_IDENTIFY_CONTROLLER, 0, 0, buffer, "Failed id ctrl\n")) {
            return false;
        }
        if (buffer.dwTotalStructureLength > sizeof(buffer)) {
            TELM_LOG(2, "Identify ctrl total struct len was %u\n", buffer.dwTotalStructureLength);
        }
        return true;
    });
}

VK_BOOL VK_RequestSenseControllerParametersBuffer(PCDA cda) {
    if (cda == nullptr) {
        return kFalse;
    }
    _CDA* c = _VK_CDA(cda);
    auto& buffer = c->sense_controller_parameters_buffer;
    // A failed read is not logged. Only a reply longer than the member gets the warning.
    return LoadCached(cda, kCDAValidControllerParameters, &buffer, sizeof(buffer), [&] {
        return ReadWarningWhenLonger(
            c, BMIC_SENSE_CONTROLLER_PARAMETERS, buffer,
            "Warning! CDA Sense Controller Parameters Buffer not large enough for controller\n");
    });
}

VK_BOOL VK_RequestSenseCacheConfigStatusBuffer(PCDA cda) {
    if (cda == nullptr) {
        return kFalse;
    }
    _CDA* c = _VK_CDA(cda);
    auto& buffer = c->sense_cache_config_status_buffer;
    return LoadCached(cda, kCDAValidCacheConfigStatus, &buffer, sizeof(buffer), [&] {
        return ReadWarningWhenLonger(c, BMIC_SENSE_CACHE_CONFIGURATION, buffer,
                                     "Failed to retrieve entire cache config status buffer\n");
    });
}

VK_BOOL VK_RequestSenseSubsystemParametersBuffer(PCDA cda) {
    return LoadMember(cda, kCDAValidSubsystemParameters, &_CDA::sense_subsystem_parameters_buffer,
                      BMIC_SENSE_SUBSYSTEM_PARAMETERS);
}

VK_BOOL VK_RequestSenseMNPStatusBuffer(PCDA cda) {
    return LoadMember(cda, kCDAValidMNPStatus, &_CDA::sense_mnp_status_buffer, BMIC_SENSE_MNP_STATUS);
}

VK_BOOL VK_RequestSenseExpansionAbilityBuffer(PCDA cda) {
    if (cda == nullptr) {
        return kFalse;
    }
    _CDA* c = _VK_CDA(cda);
    auto& buffer = c->sense_expansion_ability_buffer;
    // The read is attempted only while the controller supports this command.
    return LoadCached(
        cda, kCDAValidExpansionAbility, &buffer, sizeof(buffer),
        [&] { return VK_ControllerSupportsSenseExpansionAbility(cda) != kFalse; },
        [&] {
            return ReadWarningWhenLonger(
                c, BMIC_SENSE_EXPANSION_ABILITY, buffer,
                "Warning! CDA Sense Expansion Ability Buffer not large enough for controller\n");
        });
}

VK_BOOL VK_RequestSurfaceStatusBuffer(PCDA cda) {
    return LoadMember(cda, kCDAValidSurfaceStatus, &_CDA::surface_status_buffer, BMIC_SENSE_SURFACE_STATUS);
}

VK_BOOL VK_RequestGetPowerModeBuffer(PCDA cda) {
    // The same command is used for the current mode and the default mode, told apart by the
    // function code. Each mode is cached under its own bit.
    return LoadMember(cda, kCDAValidPowerMode, &_CDA::power_mode_buffer, BMIC_POWER_MODE,
                      kPowerModeFunctionGet, [cda] { return VK_ControllerSupportsPowerModes(cda) != 0; });
}

VK_BOOL VK_RequestGetDefaultPowerModeBuffer(PCDA cda) {
    return LoadMember(cda, kCDAValidDefaultPowerMode, &_CDA::default_power_mode_buffer, BMIC_POWER_MODE,
                      kPowerModeFunctionGetDefault,
                      [cda] { return VK_ControllerSupportsDefaultPowerMode(cda) != kFalse; });
}

VK_BOOL _VK_RequestLUCacheInfoBuffer(PCDA cda, VK_WORD ld_number, VK_DWORD subcommand, void* buffer,
                                     VK_DWORD buffer_size) {
    // The range is checked before the data area's NULL test, so an out-of-range drive number is
    // logged even for a NULL data area.
    if (ld_number >= kMaxLogicalDrivesSupported) {
        TELM_LOG(1, "error: Request for ld out of range");
        return kFalse;
    }
    if (cda == nullptr || buffer == nullptr ||
        !(VK_ControllerSupportsLUCache(cda) & kControllerSupportsLUCacheSupported)) {
        return kFalse;
    }
    // Not cached and no lock is taken. The sub-command goes into the upper 16 bits and the drive
    // number into the lower, so sub-command 3 for drive 5 gives 0x30005.
    const VK_BOOL success =
        _VK_BMICHelperReadBuffer(_VK_CDA(cda)->controller_handle, BMIC_SENSE_CACHE_CONFIGURATION,
                                 (subcommand << 16) | ld_number, kLUCacheLUN, buffer, buffer_size);
    if (!success) {
        TELM_SOFT_ASSERT("success", "SENSE CACHE CONFIG STATUS Failed: ld:%u, subcmd:%u\n\n",
                         static_cast<unsigned>(ld_number), subcommand);
    }
    return success;
}

VK_BOOL VK_RequestLUCacheRAMInfoBuffer(PCDA cda) {
    if (cda == nullptr) {
        return kFalse;
    }
    auto& buffer = _VK_CDA(cda)->lu_cache_ram_info_buffer;
    return LoadCached(
        cda, kCDAValidLUCacheRAMInfo, &buffer, sizeof(buffer),
        [&] { return (VK_ControllerSupportsLUCache(cda) & kControllerSupportsLUCacheSupported) != 0; },
        [&] {
            // RAM information is read for drive 0 into the cached member, which is cached under
            // its own bit.
            return _VK_RequestLUCacheInfoBuffer(cda, 0, kLUCacheSubcommandRAMInfo, &buffer, sizeof(buffer)) !=
                   kFalse;
        });
}

VK_BOOL VK_RequestManufacturingData(PCDA cda) {
    if (cda == nullptr) {
        return kFalse;
    }
    _CDA* c = _VK_CDA(cda);
    auto& buffer = c->manufacturing_data_buffer;
    return LoadCached(cda, kCDAValidManufacturingData, &buffer, sizeof(buffer), [&] {
        // The OEM id goes in the LUN's upper byte. Example: OEM 0x12 gives LUN 0x1200, and the
        // cast keeps the low 16 bits.
        const VK_WORD lun = static_cast<VK_WORD>(_VK_GetControllerOEMID(cda) << 8);
        return ReadOrLog(c, BMIC_MANUFACTURING_DATA, kManufacturingDataFunctionRead, lun, buffer,
                         "Failed get manufacturing data\n");
    });
}

VK_BOOL VK_RequestOnlineFirmwareActivationStatus(PCDA cda) {
    if (cda == nullptr) {
        return kFalse;
    }
    _CDA* c = _VK_CDA(cda);
    auto& buffer = c->online_firmware_activation_status_buffer;
    return LoadCached(
        cda, kCDAValidOFAStatus, &buffer, sizeof(buffer),
        [&] {
            return (VK_ControllerSupportsOnlineFirmwareActivation(cda) &
                    kControllerOnlineFirmwareActivationSupported) != 0;
        },
        [&] {
            return ReadOrLog(c, BMIC_ONLINE_FIRMWARE_ACTIVATION, kOFAFunctionStatus, 0, buffer,
                             "Failed to get ofa status\n");
        });
}

VK_BOOL VK_RequestOOBMessageInterfaceBuffer(PCDA cda) {
    return LoadMember(cda, kCDAValidOOBMessageInterface, &_CDA::oob_message_interface_buffer,
                      BMIC_I2C_OOB_CONFIGURATION, kOOBReadMessageInterface);
}

namespace {

// Shared by the three discovery loaders, which differ only in bit, member, support bit and
// function. There is no NULL check here, so callers must check first.
VK_BOOL LoadDiscoveryConfiguration(PCDA cda, VK_DWORD bit, DISCOVERY_CONFIGURATION_BUFFER* buffer,
                                   VK_BYTE support_bit, VK_DWORD function, const char* failure) {
    _CDA* c = _VK_CDA(cda);
    return LoadCached(
        cda, bit, buffer, sizeof(*buffer),
        [&] { return (VK_GetControllerConnectorDiscoveryConfigurationSupport(cda) & support_bit) != 0; },
        [&] { return ReadOrLog(c, BMIC_DISCOVERY_CONFIGURATION, function, 0, *buffer, failure); });
}

} // namespace

VK_BOOL VK_RequestConnectorActiveDiscoveryConfigurationBuffer(PCDA cda) {
    if (cda == nullptr) {
        return kFalse;
    }
    return LoadDiscoveryConfiguration(cda, kCDAValidActiveDiscoveryConfiguration,
                                      &_VK_CDA(cda)->connector_active_discovery_configuration_buffer,
                                      kControllerGetActiveConnectorDiscoveryConfigurationSupported,
                                      kDiscoveryFunctionActive,
                                      "Failed to get connector active discovery configuration buffer\n");
}

VK_BOOL VK_RequestConnectorPendingDiscoveryConfigurationBuffer(PCDA cda) {
    if (cda == nullptr) {
        return kFalse;
    }
    return LoadDiscoveryConfiguration(cda, kCDAValidPendingDiscoveryConfiguration,
                                      &_VK_CDA(cda)->connector_pending_discovery_configuration_buffer,
                                      kControllerGetPendingConnectorDiscoveryConfigurationSupported,
                                      kDiscoveryFunctionPending,
                                      "Failed to get pending discovery configuration buffer\n");
}

VK_BOOL VK_RequestConnectorDefaultDiscoveryConfigurationBuffer(PCDA cda) {
    if (cda == nullptr) {
        return kFalse;
    }
    return LoadDiscoveryConfiguration(cda, kCDAValidDefaultDiscoveryConfiguration,
                                      &_VK_CDA(cda)->connector_default_discovery_configuration_buffer,
                                      kControllerGetDefaultConnectorDiscoveryConfigurationSupported,
                                      kDiscoveryFunctionDefault,
                                      "Failed to get connector default discovery configuration buffer\n");
}

// Caches the caller's buffer under the caller's flag bit. That pairing must stay fixed, because a
// set bit means that buffer already holds the reply.
VK_BOOL VK_RequestEncryptionBuffer(PCDA cda, VK_DWORD detail, void* buffer, VK_DWORD buf_size,
                                   VK_DWORD cda_flag) {
    if (cda == nullptr || buffer == nullptr) {
        return kFalse;
    }
    _CDA* c = _VK_CDA(cda);
    return LoadCached(
        cda, cda_flag, buffer, buf_size, [&] { return VK_ControllerSupportsEncryption(cda) != kFalse; },
        [&] { return ReadInto(c, BMIC_ENCRYPTION, detail, 0, buffer, buf_size); });
}

// Like the encryption loader, but gated on managed-SED support.
VK_BOOL VK_RequestManagedSEDBuffer(PCDA cda, VK_DWORD detail, void* buffer, VK_DWORD buf_size,
                                   VK_DWORD cda_flag) {
    if (cda == nullptr || buffer == nullptr) {
        return kFalse;
    }
    _CDA* c = _VK_CDA(cda);
    return LoadCached(
        cda, cda_flag, buffer, buf_size,
        [&] { return (VK_ControllerSupportsSEDEncryption(cda) & kControllerSEDEncryptionSupported) != 0; },
        [&] { return ReadInto(c, BMIC_MANAGED_SED, detail, 0, buffer, buf_size) != kFalse; });
}

namespace {

// A cached member read with one sub-function of the encryption or managed-SED command.
template <typename Member>
VK_BOOL LoadMember(PCDA cda, VK_BOOL (*request)(PCDA, VK_DWORD, void*, VK_DWORD, VK_DWORD), VK_DWORD function,
                   Member _CDA::*member, VK_DWORD bit) {
    if (cda == nullptr) {
        return kFalse;
    }
    _CDA* c = _VK_CDA(cda);
    return request(cda, function, &(c->*member), sizeof(c->*member), bit);
}

} // namespace

// Each encryption loader below reads one function code into its own member, cached under its own
// bit.
VK_BOOL VK_RequestEncryptionPasswordRecoveryQuestion(PCDA cda) {
    return LoadMember(cda, VK_RequestEncryptionBuffer, kEncryptionFunctionPasswordRecovery,
                      &_CDA::encryption_password_recovery_buffer, kCDAValidEncryptionRecoveryQuestion);
}

VK_BOOL VK_RequestEncryptionBootPasswordStatus(PCDA cda) {
    return LoadMember(cda, VK_RequestEncryptionBuffer, kEncryptionFunctionBootPasswordStatus,
                      &_CDA::encryption_boot_password_status_buffer, kCDAValidEncryptionBootPasswordStatus);
}

VK_BOOL VK_RequestEncryptionKeyManagerStatus(PCDA cda) {
    return LoadMember(cda, VK_RequestEncryptionBuffer, kEncryptionFunctionKeyManagerStatus,
                      &_CDA::encryption_key_manager_status, kCDAValidEncryptionKeyManagerStatus);
}

VK_BOOL VK_RequestEncryptionIKekStatus(PCDA cda) {
    return LoadMember(cda, VK_RequestEncryptionBuffer, kEncryptionFunctionIKekStatus,
                      &_CDA::encryption_ikek_status, kCDAValidEncryptionIKekStatus);
}

VK_BOOL VK_RequestEncryptionRoleAttributes(PCDA cda) {
    return LoadMember(cda, VK_RequestEncryptionBuffer, kEncryptionFunctionRoleAttributes,
                      &_CDA::encryption_role_attributes_buffer, kCDAValidEncryptionRoleAttributes);
}

VK_BOOL VK_RequestEncryptionServerName(PCDA cda) {
    return LoadMember(cda, VK_RequestEncryptionBuffer, kEncryptionFunctionServerName,
                      &_CDA::encryption_server_name_buffer, kCDAValidEncryptionServerName);
}

VK_BOOL VK_RequestEncryptionKekCacheAttributes(PCDA cda) {
    return LoadMember(cda, VK_RequestEncryptionBuffer, kEncryptionFunctionKekCacheAttributes,
                      &_CDA::encryption_key_cache_attributes, kCDAValidEncryptionKekCacheAttributes);
}

VK_BOOL VK_RequestEncryptionBootStatus(PCDA cda) {
    return LoadMember(cda, VK_RequestEncryptionBuffer, kEncryptionFunctionBootStatus,
                      &_CDA::encryption_boot_status_buffer, kCDAValidEncryptionBootStatus);
}

VK_BOOL VK_RequestEncryptionFeatures(PCDA cda) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    // Unlike the loaders above, feature breakout support is checked on every call, even after the
    // bit is set.
    if (!VK_ControllerSupportsEncryptionFeatureBreakout(cda)) {
        return kFalse;
    }
    _CDA* c = _VK_CDA(cda);
    return VK_RequestEncryptionBuffer(cda, kEncryptionFunctionFeatures, &c->encryption_features,
                                      sizeof(c->encryption_features), kCDAValidEncryptionFeatures);
}

// The two managed-SED loaders below follow the same pattern, gated on managed-SED support.
VK_BOOL VK_RequestManagedSEDStatus(PCDA cda) {
    return LoadMember(cda, VK_RequestManagedSEDBuffer, kManagedSEDFunctionStatus,
                      &_CDA::managed_sed_status_buffer, kCDAValidManagedSEDStatus);
}

VK_BOOL VK_RequestManagedSEDMasterKeyIdentifier(PCDA cda) {
    return LoadMember(cda, VK_RequestManagedSEDBuffer, kManagedSEDFunctionMasterKeyIdentifier,
                      &_CDA::managed_sed_master_key_id_buffer, kCDAValidManagedSEDMasterKeyIdentifier);
}

// Not cached: the reply is read into the caller's buffer on every call.
VK_BOOL VK_RequestManagedSEDAdapterPasswordStatus(PCDA cda, void* buffer, VK_DWORD buf_size) {
    if (cda == nullptr || buffer == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    if (!(VK_ControllerSupportsSEDEncryption(cda) & kControllerSEDEncryptionSupported)) {
        return kFalse;
    }
    return ReadInto(_VK_CDA(cda), BMIC_MANAGED_SED, kManagedSEDFunctionAdapterPasswordStatus, 0, buffer,
                    buf_size);
}

// Not cached. It needs both encryption and UEFI KMS support, and is read with a special LUN and an
// additional detail.
VK_BOOL VK_RequestCBEKMSStatus(PCDA cda, MANAGED_SED_KMS_STATUS* kms_status) {
    if (cda == nullptr || kms_status == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    if (!VK_ControllerSupportsEncryption(cda) || !VK_ControllerSupportsUEFIKMS(cda)) {
        return kFalse;
    }
    return ReadInto(_VK_CDA(cda), BMIC_MANAGED_SED, kManagedSEDFunctionKMSStatus, kKMSStatusLUN, kms_status,
                    sizeof(*kms_status), std::nullopt, kKMSStatusAdditionalDetail);
}

// Returns kTrue at once once the bit is set, without reading the report again.
VK_BOOL VK_RequestRemoteVolumeRecords(PCDA cda) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    _CDA* c = _VK_CDA(cda);
    if (BufferFlags(c) & kCDAValidRemoteVolumes) {
        return kTrue;
    }
    // Clearing first means a failed read or decode leaves no remote volumes listed, and the bit
    // stays clear for a retry.
    std::memset(c->remote_volume_record_list, 0, sizeof(c->remote_volume_record_list));
    c->remote_volume_count = 0;
    const TrackedBuffer report = pavlin::ReadLogicalReport(c->controller_handle);
    if (!report) {
        return kFalse;
    }
    VK_WORD found = 0;
    // Fails when the report lists more entries than a controller can have. The report buffer is
    // freed when `report` leaves scope.
    if (!DecodeRemoteVolumes(ByteView(report.get(), report.size()), c->remote_volume_record_list,
                             kMaxRemoteVolumesSupported, &found)) {
        return kFalse;
    }
    c->remote_volume_count = found;
    BufferFlags(c) |= kCDAValidRemoteVolumes;
    return kTrue;
}

VK_BOOL VK_RequestEraseStatusBuffer(PCDA cda) {
    // Support is checked before the lock is taken.
    if (cda == nullptr || !VK_ControllerSupportsPhysicalDriveErase(cda)) {
        return kFalse;
    }
    CDALock guard(cda);
    _CDA* c = _VK_CDA(cda);
    if (!(BufferFlags(c) & kCDAValidEraseStatus)) {
        // Drives the reply does not cover stay zero. A failed read leaves every state zero and the
        // bit clear, so the next call tries again.
        std::memset(c->pd_erase_status_list, 0, sizeof(c->pd_erase_status_list));
        const TrackedBuffer reply = ReadEraseStatus(cda, kAllPhysicalDrives);
        if (reply) {
            DecodeEraseStates(ByteView(reply.get(), reply.size()), c->pd_erase_status_list,
                              std::size(c->pd_erase_status_list));
            BufferFlags(c) |= kCDAValidEraseStatus;
        }
    }
    return (BufferFlags(c) & kCDAValidEraseStatus) ? kTrue : kFalse;
}
