// The controller's operating parameters as the getters read them back: the settings of
// CONTROLLER_PARAMETERS (event notification and broadcast, sanitize lock, bootable-drive count,
// expander scan, PCIe, event-log and health-report policies, the clock, priorities and rates, spare
// activation, DPO, IRP, elevator sort, queue depth, FLS, WCBT), the cache, surface-scan, MNP and
// out-of-band settings, the drive write cache and the boot volumes.
#include <cstddef>
#include <cstring>

#include "pavl_bytes.h"
#include "pavl_tracked.h"
#include "ppavl_discovery.h"
#include "ppavl_platform.h"
#include "ptelm_cda.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "telm_cda_writeback.h"
#include "telm_config_direct.h"
#include "telm_drive_decode.h"
#include "telm_log.h"
#include "telm_private.h"
#include "telm_prop_controller.h"
#include "telm_prop_settings.h"

namespace {

using pavlin::ByteView;
using telmar::ctrlprops::TextBufferUsable;

} // namespace

// ---- Operating parameters, cache, surface-scan and out-of-band settings --------------------------

namespace {

namespace set = telmar::settings;

// A byte view over the whole cached controller-parameters record, for the set:: decoders that read
// by offset rather than by field (the clock and the boot LUN text).
ByteView ParametersView(const _CDA* c) {
    return ByteView(&c->sense_controller_parameters_buffer, sizeof(c->sense_controller_parameters_buffer));
}

// A value of the cached controller parameters when `gate` holds and the copy loads.
template <typename T, typename Gate, typename Decode>
T FromParameters(PCDA cda, T unavailable, Gate gate, Decode decode) {
    // Every failure gives the one `unavailable` value. A null cda, a false gate and a failed load
    // cannot be told apart, and each getter picks that value itself. The null check comes before
    // the lock is built on cda.
    if (cda == nullptr) {
        return unavailable;
    }
    CDALock guard(cda);
    // The gate runs under the lock and first; `||` short-circuits, so the parameters are only
    // requested for a controller that passed the gate.
    if (!gate() || !VK_RequestSenseControllerParametersBuffer(cda)) {
        return unavailable;
    }
    // Decode reads the cached record in place, and its result is cast to T, such as VK_BYTE for
    // the flag getters or VK_DWORD for the PCIe sizes.
    return static_cast<T>(decode(_VK_CDA(cda)->sense_controller_parameters_buffer));
}

// The gate for getters that need no support check, or that did their own check before calling
// FromParameters.
bool Always() {
    return true;
}

// Reads the descriptor's protocol-type property as 2 little-endian bytes; bytes {0x02, 0x00} give
// 2. A null descriptor, a property whose size is not 2, or a non-zero read status each give
// 0xFFFF.
VK_WORD DescriptorProtocol(DeviceDescriptor descriptor) {
    VK_BYTE value[sizeof(VK_WORD)] = {};
    if (descriptor == nullptr ||
        PN_GetDeviceSystemPropertySize(descriptor, kDevicePropertyProtocolType) != sizeof(value) ||
        PN_GetDeviceSystemProperty(descriptor, kDevicePropertyProtocolType, value, sizeof(value)) != 0) {
        return 0xFFFF;
    }
    // le16 yields an optional; an empty one also maps to 0xFFFF.
    return ByteView(value, sizeof(value)).le16(0).value_or(0xFFFF);
}

} // namespace

// A null cda, no event-notification support and a failed load all report NotSupported here; the
// configuration bit alone picks Enabled or Disabled.
VK_BYTE VK_GetControllerInconsistencyEventNotification(PCDA cda) {
    return FromParameters<VK_BYTE>(
        cda, kControllerInconsistencyEventNotificationNotSupported,
        [cda] { return VK_ControllerSupportsInconsistencyEventNotification(cda) != kFalse; },
        [](const CONTROLLER_PARAMETERS& p) {
            return (p.controller_configuration_flags & kControllerConfigInconsistencyEvent)
                       ? kControllerInconsistencyEventNotificationEnabled
                       : kControllerInconsistencyEventNotificationDisabled;
        });
}

// Unlike the getter above, the failure cases are split: null and a failed load give Error, and no
// support gives NotSupported. Support is checked under this lock, and the gate passed on is
// Always.
VK_BYTE VK_GetControllerNotifyOnAnyBroadcast(PCDA cda) {
    if (cda == nullptr) {
        return kControllerNotifyOnAnyBroadcastError;
    }
    CDALock guard(cda);
    if (!VK_ControllerSupportsNotifyOnAnyBroadcast(cda)) {
        return kControllerNotifyOnAnyBroadcastNotSupported;
    }
    return FromParameters<VK_BYTE>(cda, kControllerNotifyOnAnyBroadcastError, Always,
                                   [](const CONTROLLER_PARAMETERS& p) {
                                       return (p.dwMoreNVRAMFlags & kMoreNVRAMNotifyOnAnyBroadcast)
                                                  ? kControllerNotifyOnAnyBroadcastEnabled
                                                  : kControllerNotifyOnAnyBroadcastDisabled;
                                   });
}

// A null cda and a controller without sanitize lock both read as Disabled. Only a supporting
// controller can report Unknown.
VK_BYTE VK_GetControllerSanitizeLock(PCDA cda) {
    if (cda == nullptr) {
        return kControllerSanitizeLockDisabled;
    }
    CDALock guard(cda);
    if (VK_ControllerSupportsSanitizeLock(cda) == 0) {
        return kControllerSanitizeLockDisabled;
    }
    // The result packs two fields: the pending state at kPendingControllerSanitizeLockShift and
    // the current state in the low bits. This value marks both as Unknown.
    constexpr VK_BYTE kBothUnknown = kControllerSanitizeLockUnknown << kPendingControllerSanitizeLockShift |
                                     kControllerSanitizeLockUnknown;
    // The feature pages must load before the sanitize policy is decoded. If they don't, the
    // parameters are not requested at all.
    if (!VK_RequestFeaturePages(cda)) {
        return kBothUnknown;
    }
    return FromParameters<VK_BYTE>(cda, kBothUnknown, Always, [](const CONTROLLER_PARAMETERS& p) {
        return set::SanitizeLock(p.bSanitizePolicy);
    });
}

// 0 stands for null or a failed load as well as for a real count of zero.
VK_BYTE VK_GetControllerOSBootableDriveCount(PCDA cda) {
    return FromParameters<VK_BYTE>(cda, 0, Always,
                                   [](const CONTROLLER_PARAMETERS& p) { return p.bNumOSBootableDrives; });
}

namespace {

// Shared by both expander getters through a member pointer. The parameters load before support is
// checked, so a failed load reads as Failed even on a controller that would be NotSupported. The
// 16-bit field is returned widened to VK_DWORD.
VK_DWORD ExpanderDuration(PCDA cda, VK_WORD CONTROLLER_PARAMETERS::*field) {
    if (cda == nullptr) {
        return kGetControllerExpanderScanDurationFailed;
    }
    CDALock guard(cda);
    if (!VK_RequestSenseControllerParametersBuffer(cda)) {
        return kGetControllerExpanderScanDurationFailed;
    }
    if (!VK_ControllerSupportsExpanderMinimumScanDuration(cda)) {
        return kGetControllerExpanderScanDurationNotSupported;
    }
    return _VK_CDA(cda)->sense_controller_parameters_buffer.*field;
}

} // namespace

// The maximum allowable duration is the scan-devices timeout field.
VK_DWORD VK_GetControllerExpanderMaximumAllowableScanDuration(PCDA cda) {
    return ExpanderDuration(cda, &CONTROLLER_PARAMETERS::wScanDevicesTimeout);
}

// The minimum duration is the expander spin-up field; both durations share one support check.
VK_DWORD VK_GetControllerExpanderMinimumScanDuration(PCDA cda) {
    return ExpanderDuration(cda, &CONTROLLER_PARAMETERS::wExpanderSpinupMinimumDuration);
}

// A null cda or no relaxed-ordering support gives NotSupported. After that, the byte is packed
// like the sanitize lock: a pending field at kPendingControllerPCIeOrderingShift above a current
// one.
VK_BYTE VK_GetControllerPCIeOrdering(PCDA cda) {
    if (cda == nullptr) {
        return kControllerPCIeOrderingNotSupported;
    }
    CDALock guard(cda);
    if (!VK_ControllerSupportsPCIeRelaxedOrdering(cda)) {
        return kControllerPCIeOrderingNotSupported;
    }
    constexpr VK_BYTE kBothUnknown = kControllerPCIeOrderingUnknown << kPendingControllerPCIeOrderingShift |
                                     kControllerPCIeOrderingUnknown;
    return FromParameters<VK_BYTE>(cda, kBothUnknown, Always, [](const CONTROLLER_PARAMETERS& p) {
        // Both ordering-mode bytes go to set::PCIeOrdering, which builds the packed value.
        return set::PCIeOrdering(p.pbPCIEOrderingMode[0], p.pbPCIEOrderingMode[1]);
    });
}

// 0 covers null, no support and a failed load. Otherwise set::PCIeSize converts the encoded field
// into the reported size.
VK_DWORD VK_GetControllerActiveMaxReadRequestSize(PCDA cda) {
    return FromParameters<VK_DWORD>(
        cda, 0, [cda] { return VK_ControllerSupportsMaxReadRequestSize(cda) != kFalse; },
        [](const CONTROLLER_PARAMETERS& p) { return set::PCIeSize(p.bPCIEMaxReadRequestSize); });
}

// The pending size depends on both the override setting and the current encoded size;
// set::PendingReadRequestSize combines them.
VK_DWORD VK_GetControllerPendingMaxReadRequestSize(PCDA cda) {
    return FromParameters<VK_DWORD>(
        cda, 0, [cda] { return VK_ControllerSupportsMaxReadRequestSize(cda) != kFalse; },
        [](const CONTROLLER_PARAMETERS& p) {
            return set::PendingReadRequestSize(p.bPCIeMRRSOverrideSetting, p.bPCIEMaxReadRequestSize);
        });
}

// Uses the same gate pattern as the read request sizes, but with its own support check and the
// payload field.
VK_DWORD VK_GetControllerMaxPayloadSize(PCDA cda) {
    return FromParameters<VK_DWORD>(
        cda, 0, [cda] { return VK_ControllerSupportsMaxPayloadSize(cda) != kFalse; },
        [](const CONTROLLER_PARAMETERS& p) { return set::PCIeSize(p.bPCIEMaxPayloadSize); });
}

// One bit of dwMoreNVRAMFlags: set means KeepNewest, clear means KeepOldest. Invalid is reserved
// for null, no support and a failed load.
VK_BYTE VK_GetControllerPersistentEventLogPolicy(PCDA cda) {
    return FromParameters<VK_BYTE>(
        cda, kControllerPersistentEventLogPolicyInvalid,
        [cda] { return VK_ControllerSupportsSettingPersistentEventLogPolicy(cda) != kFalse; },
        [](const CONTROLLER_PARAMETERS& p) {
            return (p.dwMoreNVRAMFlags & kMoreNVRAMEventLogKeepNewest)
                       ? kControllerPersistentEventLogPolicyKeepNewest
                       : kControllerPersistentEventLogPolicyKeepOldest;
        });
}

// The preboot health reporting mode is translated by set::UEFIHealthReporting.
VK_BYTE VK_GetControllerUEFIDriverHealthReportingStatus(PCDA cda) {
    return FromParameters<VK_BYTE>(
        cda, kControllerUEFIDriveHealthReportInvalid,
        [cda] { return VK_ControllerSupportsUEFIDriverHealthReporting(cda) != kFalse; },
        [](const CONTROLLER_PARAMETERS& p) {
            return set::UEFIHealthReporting(p.PrebootHealthReportingMode);
        });
}

// -1 for null, a failed load, or a clock that set::ControllerClock cannot decode from the raw
// bytes. The decoded value is passed to VK_mktime by address.
VK_INT64 VK_GetControllerTime(PCDA cda) {
    if (cda == nullptr) {
        return -1;
    }
    CDALock guard(cda);
    if (!VK_RequestSenseControllerParametersBuffer(cda)) {
        return -1;
    }
    auto clock = set::ControllerClock(ParametersView(_VK_CDA(cda)));
    if (!clock) {
        return -1;
    }
    return static_cast<VK_INT64>(VK_mktime(&*clock));
}

// The too-small message is picked before the buffer check so that the log names the precedence
// asked for. Any precedence other than Secondary gets the primary wording.
char* VK_GetControllerBootVolumeID(PCDA cda, VK_BYTE precedence, char* buffer, size_t buffer_size) {
    const char* small = precedence == kBootableVolumePrecedenceSecondary
                            ? "Destination for ctrl secondary boot volume ID too small"
                            : "Destination for ctrl primary boot volume ID too small";
    // When this fails, the header's rule applies: a too-small buffer comes back empty and a size
    // of 0 leaves it untouched.
    if (!TextBufferUsable(__func__, __LINE__, buffer, buffer_size, kMinGetControllerBootVolumeIDBufferLength,
                          "Destination for ctrl boot volume ID NULL", small)) {
        return buffer;
    }
    // Zeroed before any other exit, so a null cda, no boot-volume support, a failed load or an
    // unknown precedence all return empty text.
    std::memset(buffer, 0, buffer_size);
    if (cda == nullptr) {
        return buffer;
    }
    CDALock guard(cda);
    _CDA* c = _VK_CDA(cda);
    // Support is checked before the load, so an unsupported controller never requests the
    // parameters here.
    if (!telmar::direct::BootVolumesSupported(cda) || !VK_RequestSenseControllerParametersBuffer(cda)) {
        return buffer;
    }
    if (precedence == kBootableVolumePrecedencePrimary) {
        set::BootLunText(ParametersView(c), set::cp::kPrimaryBootLun, buffer, buffer_size);
    } else if (precedence == kBootableVolumePrecedenceSecondary) {
        set::BootLunText(ParametersView(c), set::cp::kSecondaryBootLun, buffer, buffer_size);
    }
    return buffer;
}

// The cache status buffer is loaded before support is checked. Either failure gives Invalid, as
// does a null cda.
VK_BYTE VK_GetControllerWaitForCacheRoom(PCDA cda) {
    if (cda == nullptr) {
        return kControllerWaitForCacheRoomInvalid;
    }
    CDALock guard(cda);
    if (!VK_RequestSenseCacheConfigStatusBuffer(cda) || !VK_ControllerSupportsWaitForCacheRoom(cda)) {
        return kControllerWaitForCacheRoomInvalid;
    }
    return (_VK_CDA(cda)->sense_cache_config_status_buffer.cache_configuration_flags &
            kCacheConfigWaitForCacheRoom)
               ? kControllerWaitForCacheRoomEnabled
               : kControllerWaitForCacheRoomDisabled;
}

// Takes no lock and does no check of its own. The result is whatever set::ReadCacheLimits derives
// from the write-cache percent obtained with kFalse.
VK_WORD VK_GetControllerNonBatteryBackedReadCachePercentLimits(PCDA cda) {
    return set::ReadCacheLimits(_VK_GetControllerMaxWriteCachePercent(cda, kFalse));
}

// Exposes the same set::SSARatePercent conversion that VK_GetControllerSSARatePercent uses, for a
// priority and logical-drive count the caller already has.
VK_BYTE _VK_GetControllerSSARatePercentFromPriority(VK_WORD surface_analysis_priority, VK_DWORD ld_count) {
    return set::SSARatePercent(surface_analysis_priority, ld_count);
}

// Controllers with feature pages report the enabled-interface bits of the OOB command page, or 0
// if the pages fail to load. Other controllers report 1 only when the descriptor's protocol type
// is SIS. A null cda gives 0.
VK_BYTE VK_GetControllerOOBInterfaces(PCDA cda) {
    if (cda == nullptr) {
        return 0;
    }
    CDALock guard(cda);
    if (VK_ControllerFeaturePagesSupported(cda)) {
        return VK_RequestFeaturePages(cda) ? _VK_CDA(cda)->sense_feature.page_oob_command.bInterfacesEnabled
                                           : 0;
    }
    return DescriptorProtocol(_VK_CDA(cda)->controller_handle) == kProtocolTypeSIS ? 1 : 0;
}

VK_WORD VK_GetControllerI2CAddress(PCDA cda) {
    if (cda == nullptr) {
        return kUnknownI2CAddress;
    }
    CDALock guard(cda);
    // Both the I2C interface bit and support for the read-I2C-configuration subcommand are needed.
    // VK_GetControllerOOBInterfaces takes the lock again while this one is held.
    if (!(VK_GetControllerOOBInterfaces(cda) & kOOBInterfaceI2CEnabled) ||
        !(VK_ControllerSupportsOOBCommands(cda) & kOOBSubcommandReadI2CConfiguration)) {
        return kUnknownI2CAddress;
    }
    // The requested record is held in a pavlin::TrackedPtr for the rest of the call. A null result
    // reads as an unknown address.
    const pavlin::TrackedPtr<I2C_INFO> info(VK_RequestI2ConfigurationForUpdate(cda));
    return info ? info->slave_address : kUnknownI2CAddress;
}

namespace {

// Copies one 4-byte OOBConfiguration out of the message-interface buffer at `offset`. A null
// destination returns InvalidInput before anything else, including before the cda is looked at.
VK_BYTE OOBConfigurationAt(PCDA cda, OOBConfiguration* configuration, size_t offset) {
    if (configuration == nullptr) {
        return kGetControllerOOBConfigurationInvalidInput;
    }
    // Zeroed first, so NotSupported, Failed and a null cda all leave an all-zero configuration
    // behind.
    std::memset(configuration, 0, sizeof(*configuration));
    if (cda == nullptr) {
        return kGetControllerOOBConfigurationFailed;
    }
    CDALock guard(cda);
    // Support for the message-interface subcommand is checked before the buffer is requested.
    if (!(VK_ControllerSupportsOOBCommands(cda) & kOOBSubcommandMessageInterface)) {
        return kGetControllerOOBConfigurationNotSupported;
    }
    if (!VK_RequestOOBMessageInterfaceBuffer(cda)) {
        return kGetControllerOOBConfigurationFailed;
    }
    const OOB_MESSAGE_INTERFACE& oob = _VK_CDA(cda)->oob_message_interface_buffer;
    ByteView(&oob, sizeof(oob)).copy_to(offset, configuration, sizeof(*configuration));
    return kGetControllerOOBConfigurationSuccess;
}

// These pin the layout the copies rely on: the configuration is 4 bytes, and the pending fields
// start at offset 4. If either changes, the build stops instead of the copy reading shifted bytes.
static_assert(sizeof(OOBConfiguration) == 4);
static_assert(offsetof(OOB_MESSAGE_INTERFACE, bPendingInterfaceType) == 4);

} // namespace

// Reads the 4 bytes that start at the active interface type.
VK_BYTE VK_GetControllerActiveOOBConfiguration(PCDA cda, OOBConfiguration* configuration) {
    return OOBConfigurationAt(cda, configuration, offsetof(OOB_MESSAGE_INTERFACE, bActiveInterfaceType));
}

// Reads the 4 bytes that start at the pending interface type.
VK_BYTE VK_GetControllerPendingOOBConfiguration(PCDA cda, OOBConfiguration* configuration) {
    return OOBConfigurationAt(cda, configuration, offsetof(OOB_MESSAGE_INTERFACE, bPendingInterfaceType));
}

// Settings that exist only while the controller has logical drives.

namespace {

// A count of 0 closes every getter gated on it, so those settings report Invalid, or 0 for WCBT,
// on a controller without logical drives.
bool HasLogicalDrives(PCDA cda) {
    return VK_GetControllerLogicalDriveCounts(cda) != 0;
}

// Only software RAID is restricted. It qualifies if the expansion-ability buffer loads and shows
// non-zero expansion memory, or else if the controller supports powerless transformations.
bool ExpansionAllowed(PCDA cda) {
    if (!VK_ControllerIsSoftwareRAID(cda)) {
        return true;
    }
    if (VK_RequestSenseExpansionAbilityBuffer(cda) &&
        _VK_CDA(cda)->sense_expansion_ability_buffer.dwExpansionMemorySize != 0) {
        return true;
    }
    return (VK_ControllerSupportsTransformations(cda) & kControllerSupportsPowerlessTransformations) != 0;
}

} // namespace

// Both the logical-drive check and the expansion check must pass before the priority field is
// decoded.
VK_BYTE VK_GetControllerExpandPriority(PCDA cda) {
    return FromParameters<VK_BYTE>(
        cda, kControllerExpandPriorityInvalid,
        [cda] { return HasLogicalDrives(cda) && ExpansionAllowed(cda); },
        [](const CONTROLLER_PARAMETERS& p) { return set::ExpandPriority(p.expand_priority); });
}

// The gate loads the identify-controller buffer before the decode asks about rapid-rebuild
// support. That answer changes how set::RebuildPriority maps the field.
VK_BYTE VK_GetControllerRebuildPriority(PCDA cda) {
    return FromParameters<VK_BYTE>(
        cda, kControllerRebuildPriorityInvalid,
        [cda] { return HasLogicalDrives(cda) && VK_RequestIdentifyControllerBuffer(cda); },
        [cda](const CONTROLLER_PARAMETERS& p) {
            return set::RebuildPriority(p.rebuild_priority, VK_ControllerSupportsRapidRebuild(cda) != kFalse);
        });
}

// The rebuild priority getter is the validity check. When it is not Invalid, it has just loaded
// the parameters, so the field read below is current. Calling it after that read would break this.
VK_BYTE VK_GetControllerRebuildRatePercent(PCDA cda) {
    if (cda == nullptr) {
        return kControllerRebuildRatePercentageInvalid;
    }
    CDALock guard(cda);
    if (VK_GetControllerRebuildPriority(cda) == kControllerRebuildPriorityInvalid) {
        return kControllerRebuildRatePercentageInvalid;
    }
    return set::RebuildRatePercent(_VK_CDA(cda)->sense_controller_parameters_buffer.rebuild_priority);
}

// Same as the rebuild rate: the expand priority getter gates the read and loads the parameters
// that the rate is derived from.
VK_BYTE VK_GetControllerTransformationRatePercent(PCDA cda) {
    if (cda == nullptr) {
        return kControllerTransformationRatePercentInvalid;
    }
    CDALock guard(cda);
    if (VK_GetControllerExpandPriority(cda) == kControllerExpandPriorityInvalid) {
        return kControllerTransformationRatePercentInvalid;
    }
    return set::TransformationRatePercent(_VK_CDA(cda)->sense_controller_parameters_buffer.expand_priority);
}

// Predictive needs both controller support and the predictive-spares flag. A set flag on a
// controller without predictive spare rebuild still reads as Failure.
VK_BYTE VK_GetControllerSAM(PCDA cda) {
    return FromParameters<VK_BYTE>(
        cda, kControllerSAMTypeInvalid, [cda] { return HasLogicalDrives(cda); },
        [cda](const CONTROLLER_PARAMETERS& p) {
            return (VK_ControllerSupportsPredictiveSpareRebuild(cda) &&
                    (p.drive_configuration_flags & kDriveConfigPredictiveSpares))
                       ? kControllerSAMTypePredictive
                       : kControllerSAMTypeFailure;
        });
}

// Support is checked before the logical-drive count, and `&&` stops at the first false.
VK_BYTE VK_GetControllerDPO(PCDA cda) {
    return FromParameters<VK_BYTE>(
        cda, kControllerDPOInvalid, [cda] { return VK_ControllerSupportsDPO(cda) && HasLogicalDrives(cda); },
        [](const CONTROLLER_PARAMETERS& p) {
            // Inverted on purpose: the bit is set while DPO is on, and the public value for on is 0, not 1.
            return (p.controller_configuration_flags & kControllerConfigDPOEnabled) ? kControllerDPOEnabled
                                                                                    : kControllerDPODisabled;
        });
}

VK_BYTE VK_GetControllerIRP(PCDA cda) {
    return FromParameters<VK_BYTE>(
        cda, kControllerIRPInvalid, [cda] { return VK_ControllerSupportsIRP(cda) && HasLogicalDrives(cda); },
        [](const CONTROLLER_PARAMETERS& p) {
            // Inverted as DPO's is: the bit is set while IRP is on, and the public value for on is 0.
            return (p.controller_configuration_flags & kControllerConfigIRPEnabled) ? kControllerIRPEnabled
                                                                                    : kControllerIRPDisabled;
        });
}

VK_BYTE VK_GetControllerElevatorSort(PCDA cda) {
    return FromParameters<VK_BYTE>(
        cda, kControllerElevatorSortInvalid, [cda] { return HasLogicalDrives(cda); },
        [](const CONTROLLER_PARAMETERS& p) {
            // The public value for on is 0, as DPO's is; a non-zero elevator state turns sorting off.
            return p.elevator_state != 0 ? kControllerElevatorSortDisabled : kControllerElevatorSortEnabled;
        });
}

// set::QueueDepth maps the stored queue depth to the public value once support and logical drives
// are confirmed.
VK_BYTE VK_GetControllerQueueDepth(PCDA cda) {
    return FromParameters<VK_BYTE>(
        cda, kControllerQueueDepthInvalid,
        [cda] { return VK_ControllerSupportsQueueDepth(cda) && HasLogicalDrives(cda); },
        [](const CONTROLLER_PARAMETERS& p) { return set::QueueDepth(p.queue_depth); });
}

// The identify-controller buffer is requested before FLS support is asked; a failed request ends
// the gate with Invalid.
VK_BYTE VK_GetControllerFLS(PCDA cda) {
    return FromParameters<VK_BYTE>(
        cda, kControllerFLSInvalid,
        [cda] {
            return HasLogicalDrives(cda) && VK_RequestIdentifyControllerBuffer(cda) &&
                   VK_ControllerSupportsFLS(cda);
        },
        [](const CONTROLLER_PARAMETERS& p) { return set::FLS(p.elevator_latency_setting); });
}

// 0 covers null, no logical drives and a failed load; otherwise set::WCBT converts the bypass
// limit.
VK_DWORD VK_GetControllerWCBT(PCDA cda) {
    return FromParameters<VK_DWORD>(
        cda, 0, [cda] { return HasLogicalDrives(cda); },
        [](const CONTROLLER_PARAMETERS& p) { return set::WCBT(p.dwBigBlockCacheLineBypassLimit); });
}

// Checks run in order: logical drives, then a cache status load, then NBWC support. The first
// failure gives Invalid.
VK_BYTE VK_GetControllerNBWC(PCDA cda) {
    if (cda == nullptr) {
        return kControllerNBWCInvalid;
    }
    CDALock guard(cda);
    if (!HasLogicalDrives(cda) || !VK_RequestSenseCacheConfigStatusBuffer(cda) ||
        !VK_ControllerSupportsNBWC(cda)) {
        return kControllerNBWCInvalid;
    }
    return (_VK_CDA(cda)->sense_cache_config_status_buffer.cache_configuration_flags &
            kCacheConfigNBWCEnabled)
               ? kControllerNBWCEnabled
               : kControllerNBWCDisabled;
}

// Applies the NBWC minimum to a ratio of two sizes. Unlike WithReadMinimum, it has no Invalid
// pass-through and takes no lock of its own.
VK_BYTE __CalculateReadRatioPercent(PCDA cda, VK_DWORD read_size, VK_DWORD total_size) {
    const VK_BYTE ratio = set::ReadRatio(read_size, total_size);
    return set::ApplyReadMinimum(ratio, VK_GetControllerNBWC(cda) == kControllerNBWCDisabled,
                                 VK_GetControllerNonBatteryBackedReadCachePercentLimits(cda));
}

namespace {

// The NBWC minimum applied to a ratio of a cache configuration; the caller holds the lock.
VK_BYTE WithReadMinimum(PCDA cda, VK_BYTE ratio) {
    // An Invalid ratio is returned untouched, so the minimum can never turn a failed ratio into a
    // number.
    if (ratio == kControllerReadCachePercentInvalid) {
        return ratio;
    }
    return set::ApplyReadMinimum(ratio, VK_GetControllerNBWC(cda) == kControllerNBWCDisabled,
                                 VK_GetControllerNonBatteryBackedReadCachePercentLimits(cda));
}

// A byte view over the cached cache-configuration status, for the ratio decoders.
ByteView CacheStatusView(const _CDA* c) {
    return ByteView(&c->sense_cache_config_status_buffer, sizeof(c->sense_cache_config_status_buffer));
}

} // namespace

// The result is cached in the CDA behind a validity flag. Only a non-Invalid value sets that flag,
// so a failed attempt is tried again on the next call.
VK_BYTE VK_GetControllerReadCachePercent(PCDA cda) {
    if (cda == nullptr) {
        return kControllerReadCachePercentInvalid;
    }
    CDALock guard(cda);
    _CDA* c = _VK_CDA(cda);
    // Once the flag is set, the cached value is returned without reloading any buffer.
    if (c->flags[kCDAFlagsReadCachePercent] & kCDAValidReadCachePercent) {
        return c->read_cache_percent;
    }
    // Reset first, so a failed load or a controller without logical drives leaves Invalid as the
    // result.
    c->read_cache_percent = kControllerReadCachePercentInvalid;
    if (VK_RequestSenseCacheConfigStatusBuffer(cda) && HasLogicalDrives(cda)) {
        c->read_cache_percent = WithReadMinimum(cda, set::CurrentReadPercentRatio(CacheStatusView(c)));
        // The soft assert only reports a value above 100; that value is still returned and cached.
        if (c->read_cache_percent > 100 && c->read_cache_percent != kControllerReadCachePercentInvalid) {
            TELM_SOFT_ASSERT("read_cache_percent <= 100", "Invalid read cache percent\n");
        }
    }
    if (c->read_cache_percent != kControllerReadCachePercentInvalid) {
        c->flags[kCDAFlagsReadCachePercent] |= kCDAValidReadCachePercent;
    }
    return c->read_cache_percent;
}

VK_BYTE VK_GetControllerPreviousReadCachePercent(PCDA cda) {
    if (cda == nullptr) {
        return kControllerPreviousReadCachePercentInvalid;
    }
    CDALock guard(cda);
    if (!VK_ControllerSupportsPreviousCacheRatioSettings(cda) ||
        !VK_RequestSenseCacheConfigStatusBuffer(cda)) {
        return kControllerPreviousReadCachePercentInvalid;
    }
    // An empty optional means there is no previous ratio to decode. The current read cache percent
    // is then reported instead, using its cache.
    const auto previous = set::PreviousReadPercentRatio(CacheStatusView(_VK_CDA(cda)));
    if (!previous) {
        return VK_GetControllerReadCachePercent(cda);
    }
    return WithReadMinimum(cda, *previous);
}

// 0xFFFF stands for null, no logical drives or a failed surface-status load; otherwise the result
// is the stored surface delay.
VK_WORD VK_GetControllerSSAPriority(PCDA cda) {
    if (cda == nullptr) {
        return 0xFFFF;
    }
    CDALock guard(cda);
    if (!HasLogicalDrives(cda) || !VK_RequestSurfaceStatusBuffer(cda)) {
        return 0xFFFF;
    }
    return _VK_CDA(cda)->surface_status_buffer.wSurfaceDelay;
}

VK_BYTE VK_GetControllerSSARatePercent(PCDA cda) {
    if (cda == nullptr) {
        return kControllerSSARatePercentInvalid;
    }
    CDALock guard(cda);
    // The priority's 0xFFFF failure value is passed on as it is, so set::SSARatePercent alone
    // decides the result for it.
    return set::SSARatePercent(VK_GetControllerSSAPriority(cda), VK_GetControllerLogicalDriveCounts(cda));
}

// The PSS count is decoded from the raw surface status bytes, not from a named field.
VK_BYTE VK_GetControllerPSSCount(PCDA cda) {
    if (cda == nullptr) {
        return kControllerPSSCountInvalid;
    }
    CDALock guard(cda);
    if (!HasLogicalDrives(cda) || !VK_RequestSurfaceStatusBuffer(cda)) {
        return kControllerPSSCountInvalid;
    }
    const SURFACE_STATUS& s = _VK_CDA(cda)->surface_status_buffer;
    return set::PSSCount(ByteView(&s, sizeof(s)));
}

// The MNP delay is decoded from the raw MNP status bytes; Invalid covers null, no logical drives
// and a failed load.
VK_WORD VK_GetControllerMNPDelay(PCDA cda) {
    if (cda == nullptr) {
        return kControllerMNPDelayInvalid;
    }
    CDALock guard(cda);
    if (!HasLogicalDrives(cda) || !VK_RequestSenseMNPStatusBuffer(cda)) {
        return kControllerMNPDelayInvalid;
    }
    const MNP_STATUS& s = _VK_CDA(cda)->sense_mnp_status_buffer;
    return set::MNPDelay(ByteView(&s, sizeof(s)));
}

// ---- Drive write cache ----

VK_BYTE telmar::ctrlprops::PolicyDriveTypes(PCDA cda) {
    // The count is an exclusive bound on the drive-type index into pbDriveWriteCachePolicy. With 4
    // types, indexes 0 to 3 are valid and 4 is rejected.
    return (VK_ControllerSupportsAdditionalRAIDInfo(cda) & kControllerSupportsNVMeRAID)
               ? kDriveWriteCachePolicyDriveTypesWithNVMe
               : kDriveWriteCachePolicyDriveTypes;
}

namespace {

using telmar::ctrlprops::PolicyDriveTypes;

// A usage exists only where some connector runs in a mode that has such drives.
bool UsagePossible(PCDA cda, VK_BYTE usage) {
    // Configured drives need a mixed or RAID connector, unconfigured ones a mixed connector, and
    // HBA drives an HBA connector. Any other usage is impossible.
    switch (usage) {
        case kDriveWriteCacheUsageTypeConfigured:
            return _VK_AnyConnectorSupportsOperatingMode(cda, kConnectorModeMixed) ||
                   _VK_AnyConnectorSupportsOperatingMode(cda, kConnectorModeRAID);
        case kDriveWriteCacheUsageTypeUnconfigured:
            return _VK_AnyConnectorSupportsOperatingMode(cda, kConnectorModeMixed) != kFalse;
        case kDriveWriteCacheUsageTypeHBA:
            return _VK_AnyConnectorSupportsOperatingMode(cda, kConnectorModeHBA) != kFalse;
        default:
            return false;
    }
}

} // namespace

// Controllers without per-type policies accept drive types up to NVMe SSD and usages up to HBA.
// Configured usage gives the single drive write cache setting, and every other usage gives
// Default.
VK_BYTE VK_GetControllerDriveWriteCachePolicy(PCDA cda, VK_BYTE drive_type, VK_BYTE usage_type) {
    if (cda == nullptr) {
        return kControllerDriveWriteCacheInvalid;
    }
    CDALock guard(cda);
    if (!VK_ControllerSupportsDriveWriteCacheForAllDrives(cda)) {
        if (drive_type > kDriveWriteCacheDriveTypeNVMESSD || usage_type > kDriveWriteCacheUsageTypeHBA) {
            return kControllerDriveWriteCacheInvalid;
        }
        // Both functions branch on the same support check under the held lock. As long as it
        // answers the same way, this call lands in the other function's single-flag branch and
        // does not come back here.
        return usage_type == kDriveWriteCacheUsageTypeConfigured ? VK_GetControllerDriveWriteCache(cda)
                                                                 : kControllerDriveWriteCacheDefault;
    }
    // Range checks come first, so an out-of-range drive type never indexes the policy bytes and
    // never triggers a load. The usage check runs last.
    if (drive_type >= PolicyDriveTypes(cda) || usage_type > kDriveWriteCacheUsageTypeHBA ||
        !VK_RequestSenseControllerParametersBuffer(cda) || !UsagePossible(cda, usage_type)) {
        return kControllerDriveWriteCacheInvalid;
    }
    const VK_BYTE value = set::DriveWriteCachePolicyBits(
        _VK_CDA(cda)->sense_controller_parameters_buffer.pbDriveWriteCachePolicy[drive_type], usage_type);
    // Unchanged is reported only on controllers that support that policy; elsewhere the same bits
    // read as Invalid.
    if (value == kControllerDriveWriteCacheUnchanged &&
        !_VK_ControllerSupportsDriveWriteCacheUnchangedPolicy(cda)) {
        return kControllerDriveWriteCacheInvalid;
    }
    return value;
}

VK_BYTE VK_GetControllerDriveWriteCache(PCDA cda) {
    if (cda == nullptr) {
        return kControllerDriveWriteCacheInvalid;
    }
    CDALock guard(cda);
    if (VK_ControllerSupportsDriveWriteCacheForAllDrives(cda)) {
        // Every drive type's configured-usage policy is checked. Mixed values, or any Invalid
        // among them, give Invalid; with values Enabled, Enabled, Disabled, Enabled, both flags
        // end false.
        bool all_enabled = true, all_disabled = true;
        const VK_BYTE types = PolicyDriveTypes(cda);
        for (VK_BYTE type = 0; type < types; ++type) {
            const VK_BYTE value =
                VK_GetControllerDriveWriteCachePolicy(cda, type, kDriveWriteCacheUsageTypeConfigured);
            all_enabled = all_enabled && value == kControllerDriveWriteCacheEnabled;
            all_disabled = all_disabled && value == kControllerDriveWriteCacheDisabled;
        }
        return all_enabled    ? kControllerDriveWriteCacheEnabled
               : all_disabled ? kControllerDriveWriteCacheDisabled
                              : kControllerDriveWriteCacheInvalid;
    }
    // Controllers without per-type policies have one flag, gated on logical drives and drive write
    // cache support.
    return FromParameters<VK_BYTE>(
        cda, kControllerDriveWriteCacheInvalid,
        [cda] { return HasLogicalDrives(cda) && VK_ControllerSupportsDriveWriteCache(cda); },
        [](const CONTROLLER_PARAMETERS& p) {
            return (p.drive_configuration_flags & kDriveConfigWriteCacheEnabled)
                       ? kControllerDriveWriteCacheEnabled
                       : kControllerDriveWriteCacheDisabled;
        });
}

// ---- Boot volumes ----

namespace {

// Sized to the minimum the boot-volume-id getter accepts, so its buffer check passes for every
// local id buffer here.
constexpr size_t kVolumeIDText = kMinGetControllerBootVolumeIDBufferLength;
// Both the "no volume" result and the seed passed to an enumerator to get its first volume.
constexpr VK_WORD kNoVolume = 0xFFFF;

// The first volume of an enumeration whose id text equals `volume_id`. An empty id names nothing:
// a volume whose id cannot be read has an empty one too.
template <typename Next, typename IdOf>
VK_WORD FindVolume(PCDA cda, const char* volume_id, Next next, IdOf id_of) {
    if (cda == nullptr || volume_id == nullptr || volume_id[0] == '\0') {
        return kNoVolume;
    }
    CDALock guard(cda);
    // The enumerator is called with kNoVolume to start and ends the walk by returning kNoVolume.
    // The first match wins, so a later volume with the same id is never returned.
    for (VK_WORD n = next(kNoVolume); n != kNoVolume; n = next(n)) {
        // Zeroed on each pass, so an id that cannot be read stays empty. It cannot match, because
        // an empty volume_id was already rejected.
        char id[kVolumeIDText] = {};
        id_of(n, id, sizeof(id));
        if (std::strcmp(id, volume_id) == 0) {
            return n;
        }
    }
    return kNoVolume;
}

// 1 primary, 2 secondary, 3 both, for a volume of this id text.
VK_BYTE ControllerBootPriority(PCDA cda, const char* volume_id) {
    // Both controller boot ids are read into local buffers that are empty on any failure;
    // set::BootPriority compares them with volume_id.
    char primary[kVolumeIDText] = {};
    char secondary[kVolumeIDText] = {};
    VK_GetControllerBootVolumeID(cda, kBootableVolumePrecedencePrimary, primary, sizeof(primary));
    VK_GetControllerBootVolumeID(cda, kBootableVolumePrecedenceSecondary, secondary, sizeof(secondary));
    return set::BootPriority(volume_id, primary, secondary);
}

} // namespace

// Walks the bootable logical drives and compares each one's unique volume id.
VK_WORD _VK_GetLogicalDriveNumberFromID(PCDA cda, const char* volume_id) {
    return FindVolume(
        cda, volume_id, [cda](VK_WORD n) { return VK_EnumerateControllerBootableLogicalDrives(cda, n); },
        [cda](VK_WORD n, char* id, size_t size) { VK_GetLogicalDriveUniqueVolumeID(cda, n, id, size); });
}

// Walks the bootable physical drives and compares each one's boot volume id.
VK_WORD _VK_GetPhysicalDriveNumberFromID(PCDA cda, const char* volume_id) {
    return FindVolume(
        cda, volume_id, [cda](VK_WORD n) { return VK_EnumerateControllerBootablePhysicalDrives(cda, n); },
        [cda](VK_WORD n, char* id, size_t size) { VK_GetPhysicalDriveBootVolumeID(cda, n, id, size); });
}

VK_WORD _VK_GetRemoteVolumeNumberFromID(PCDA cda, const char* volume_id) {
    if (cda == nullptr) {
        return kNoVolume;
    }
    CDALock guard(cda);
    // The request's result is not checked; the count comes from whatever the CDA then holds.
    VK_RequestRemoteVolumeRecords(cda);
    const VK_WORD count = _VK_CDA(cda)->remote_volume_count;
    return FindVolume(
        cda, volume_id,
        [count](VK_WORD n) {
            // The cast wraps kNoVolume + 1 to 0, so the first call gives index 0. With a count of
            // 3, the walk is 0, 1, 2, and then 3 is not below 3, giving kNoVolume. A count of 0
            // yields no volumes.
            const VK_WORD next = static_cast<VK_WORD>(n + 1);
            return next < count ? next : kNoVolume;
        },
        [cda](VK_WORD n, char* id, size_t size) { VK_GetRemoteVolumeUniqueID(cda, n, id, size); });
}

// The id of the chosen precedence is resolved first. When it comes back empty, every lookup gives
// kNoVolume, and so does an unknown volume type. This function takes no lock; its callees take
// their own.
VK_WORD VK_GetControllerBootVolumeNumber(PCDA cda, VK_BYTE precedence, VK_BYTE volume_type) {
    if (cda == nullptr) {
        return kNoVolume;
    }
    char id[kVolumeIDText] = {};
    VK_GetControllerBootVolumeID(cda, precedence, id, sizeof(id));
    switch (volume_type) {
        case kBootableVolumeDriveTypeLogical:
            return _VK_GetLogicalDriveNumberFromID(cda, id);
        case kBootableVolumeDriveTypePhysical:
            return _VK_GetPhysicalDriveNumberFromID(cda, id);
        case kBootableVolumeDriveTypeRemote:
            return _VK_GetRemoteVolumeNumberFromID(cda, id);
        default:
            return kNoVolume;
    }
}

VK_BYTE VK_GetPhysicalDriveBootPriority(PCDA cda, VK_WORD pd_number) {
    if (cda == nullptr) {
        return kBootableVolumePrecedenceNone;
    }
    CDALock guard(cda);
    // A drive that fails __VK_CheckBootPhysicalDrive is None without any id comparison.
    if (!__VK_CheckBootPhysicalDrive(cda, pd_number)) {
        return kBootableVolumePrecedenceNone;
    }
    char id[kVolumeIDText] = {};
    VK_GetPhysicalDriveBootVolumeID(cda, pd_number, id, sizeof(id));
    return ControllerBootPriority(cda, id);
}

VK_BYTE VK_GetLogicalDriveBootPriority(PCDA cda, VK_WORD ld_number) {
    if (cda == nullptr) {
        return kBootableVolumePrecedenceNone;
    }
    CDALock guard(cda);
    char id[kVolumeIDText] = {};
    // Unlike the physical getter, no drive check runs first; the id read into a zeroed buffer goes
    // straight to comparison.
    VK_GetLogicalDriveUniqueVolumeID(cda, ld_number, id, sizeof(id));
    return ControllerBootPriority(cda, id);
}
