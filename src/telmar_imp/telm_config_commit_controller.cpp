// The controller-level commit steps: the controller parameters (boot volume ids included, read fresh
// from the drives they name), the cache configuration and whether it may be written, survival mode,
// surface scan and MNP delay, each a fresh copy of the controller's buffer edited from the staged
// configuration and written back.
#include <cstddef>
#include <cstring>
#include <optional>

#include "pavl_bytes.h"
#include "pavl_tracked.h"
#include "ppavl_platform.h"
#include "ptelm_cda.h"
#include "ptelm_configuration.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "telm_cda_internal.h"
#include "telm_cda_writeback.h"
#include "telm_common.h"
#include "telm_config_commit.h"
#include "telm_config_controller_settings.h"
#include "telm_config_editable.h"
#include "telm_config_logicaldrive.h"
#include "telm_log.h"
#include "telm_private.h"
#include "telm_prop_settings.h"
#include "telm_records.h"

using telmar::commit::CopyForUpdate;
using telmar::commit::kIdentifyLDPage83;
using telmar::commit::kNoDevice;
using telmar::commit::kVolumeIdSize;
using telmar::commit::TotalFits;

namespace settings = telmar::settings;

// Commit steps: controller level

namespace {

constexpr VK_WORD kQueueDepthAutomatic = 0xFFFF;
constexpr VK_DWORD kDefaultWCBT = 65;
constexpr VK_BYTE kPrimaryBootVolumeChanged = 0x1; // controller_bootable_volume_flags
constexpr VK_BYTE kSecondaryBootVolumeChanged = 0x2;
constexpr size_t kIdentifyLDSize = 118;

constexpr VK_BYTE kDDRCachingPageBit = 0x04;            // cache feature page bFlags
constexpr VK_DWORD kIdentifyDDRCachingValid = 0x100000; // dwYetMoreControllerFlags
constexpr VK_DWORD kIdentifyDDRCachingMinLength = 287;  // dwFixedStructureLength above 286
constexpr VK_DWORD kIdentifyNoDDRCaching = 0x80;        // dwExtraControllerFlags
constexpr VK_DWORD kAllCacheDisabled = 0xFFFFFFFF;

constexpr VK_WORD kSurfaceDelayMaximum = 300;
constexpr VK_WORD kSurfaceDelayDefault = 30;
constexpr VK_WORD kMNPDelayDefault = 60;

template <typename Int> void SetBits(Int& field, Int bits, bool set) {
    field = set ? static_cast<Int>(field | bits) : static_cast<Int>(field & ~bits);
}

// A staged switch moves its bit only when it holds one of its two values; anything else (unset, as
// population leaves a setting the controller did not report) keeps the bit as read.
template <typename Int>
void SetBitsFromStaged(Int& field, Int bits, VK_BYTE staged, VK_BYTE on, VK_BYTE off) {
    if (staged == on || staged == off) {
        SetBits(field, bits, staged == on);
    }
}

VK_WORD QueueDepthOf(VK_BYTE staged) {
    static constexpr VK_WORD kDepths[] = {2, 4, 8, 16, 32};
    return staged >= 1 && staged <= 5 ? kDepths[staged - 1] : kQueueDepthAutomatic;
}

// The 16-byte id of a staged boot volume into `field`. False when the id could not be had: the field
// stays as read and the change did not reach the controller. A new logical drive that this commit has
// yet to create has no id to read: the field stays as read for the write after the creation.
bool PutBootVolume(PCDA cda, const EDITABLE_BOOT_VOLUME& volume, VK_BYTE (&field)[kVolumeIdSize]) {
    if (volume.dev_number == kNoDevice) {
        std::memset(field, 0, sizeof(field));
        return true;
    }
    VK_BYTE id[kVolumeIdSize] = {};
    VK_BOOL fetched = kFalse;
    switch (volume.type) {
        case kBootableVolumeDriveTypeLogical:
            if (const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, volume.dev_number)) {
                if (telmar::commit::AwaitingCreation(cda, *ld)) {
                    return true;
                }
            }
            if (volume.dev_number < kMaxLogicalDrivesSupported &&
                telmar::commit::NumbersNotHeldAsStaged(cda).test(volume.dev_number)) {
                // The number names a drive whose deletion was refused, or none: its id is not the
                // staged drive's.
                TELM_LOG(1, "Boot ld %u not on the controller as staged: boot volume not set\n",
                         static_cast<unsigned>(volume.dev_number));
                return false;
            }
            fetched = _VK_GetEditableLogicalDriveUniqueVolumeID(cda, volume.dev_number, id, sizeof(id));
            break;
        case kBootableVolumeDriveTypePhysical:
            fetched = _VK_GetEditablePhysicalDriveUniqueVolumeID(cda, volume.dev_number, id, sizeof(id));
            break;
        case kBootableVolumeDriveTypeRemote:
            fetched = _VK_GetEditableRemoteVolumeUniqueID(cda, volume.dev_number, id, sizeof(id));
            break;
        default:
            break;
    }
    if (!fetched) {
        TELM_LOG(1, "Boot volume %u (type %u) id could not be read: boot volume not set\n",
                 static_cast<unsigned>(volume.dev_number), static_cast<unsigned>(volume.type));
        return false;
    }
    std::memcpy(field, id, sizeof(field));
    return true;
}

// The read share of step 3; false leaves the sizes as read. The total is worked out in 64 bits, so
// a cache of 4 GiB or more does not wrap, and a shift the total cannot take leaves the sizes alone.
bool ApplyReadShare(CACHE_CONFIG_STATUS& status, VK_BYTE staged_percent, VK_BYTE percent_as_read) {
    if (staged_percent != kControllerReadCachePercentInvalid && staged_percent == percent_as_read) {
        // The sizes as read already give the staged share; working them out again would round them.
        return false;
    }
    VK_DWORD percent = staged_percent;
    if (percent == kControllerReadCachePercentInvalid) {
        percent = status.bDefaultPercentReadCache;
        if (percent % 5 == 0) {
            return false;
        }
        percent = (percent + 4) / 5 * 5;
    }
    const VK_BYTE shift = status.bMemorySizeShiftFactor;
    if (percent > 100 || shift >= 32) {
        return false;
    }
    const VK_QWORD total = static_cast<VK_QWORD>(status.wTotalMemorySize) << shift;
    status.read_cache_size = static_cast<VK_WORD>((percent * total / 100) >> shift);
    status.write_cache_size = static_cast<VK_WORD>(status.wTotalMemorySize - status.read_cache_size);
    return true;
}

// One controller-level write of the commit: the texts it logs and the buffer it sends.
template <typename Buffer> struct ControllerWrite {
    Buffer* (*copy)(PCDA);
    VK_BOOL (*send)(PCDA, Buffer*);
    VK_UINT64 error;       // the step's commit-error bit
    const char* copy_name; // the buffer as the soft assertion names it
    const char* no_copy;   // that assertion's message
    const char* unchanged; // a copy left as read is then not sent; nullptr sends it regardless
    const char* setting;
    const char* failed;
};

// A controller-level commit step: a fresh copy of the controller's buffer, `fill` applied from the
// staged configuration, sent back. Every line logged names the step at `function` and `line`.
template <typename Buffer, typename Fill>
VK_UINT64 CommitControllerWrite(PCDA cda, const ControllerWrite<Buffer>& write, const char* function,
                                int line, Fill fill) {
    CDALock guard(cda);
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    if (config == nullptr) {
        return write.error;
    }
    Buffer* buffer = CopyForUpdate(cda, write.copy, function, line, write.copy_name, write.no_copy);
    if (buffer == nullptr) {
        return write.error;
    }
    // The send frees the copy; every other way out leaves it to this owner.
    pavlin::TrackedPtr<Buffer> owned(buffer);
    if constexpr (requires { buffer->dwTotalStructureLength; }) {
        if (!TotalFits(*buffer, function, line)) {
            return write.error;
        }
    }
    const Buffer original = *buffer;
    fill(*buffer, static_cast<const EDITABLE_CONFIGURATION&>(*config));
    if (write.unchanged != nullptr && std::memcmp(&original, buffer, sizeof(original)) == 0) {
        TELM_LOG_AT(2, function, line, "%s\n", write.unchanged);
        return 0;
    }
    TELM_LOG_AT(2, function, line, "%s\n", write.setting);
    if (!write.send(cda, owned.release())) {
        TELM_LOG_AT(1, function, line, "%s\n", write.failed);
        return write.error;
    }
    return 0;
}

} // namespace

namespace telmar {

// Steps 2 to 7 of the cache configuration on a copy of the controller's buffer, from the staged
// configuration. Every byte written lies inside the buffer and inside the total it reports.
void EditCacheConfiguration(CACHE_CONFIG_STATUS& status, const EDITABLE_CONFIGURATION& config,
                            bool lu_cache_array_staged, VK_BYTE read_percent_as_read,
                            const commit::LogicalDriveNumbers& as_read) {
    SetBitsFromStaged<VK_BYTE>(status.cache_configuration_flags, kCacheConfigNBWCEnabled,
                               config.controller_nbwc, kControllerNBWCEnabled, kControllerNBWCDisabled);
    SetBitsFromStaged<VK_BYTE>(status.cache_configuration_flags, kCacheConfigWaitForCacheRoom,
                               config.controller_wait_for_cache_room, kControllerWaitForCacheRoomEnabled,
                               kControllerWaitForCacheRoomDisabled);
    ApplyReadShare(status, config.controller_read_cache_percent, read_percent_as_read);

    // Every logical drive disabled first; the map that says so is the extended one when the
    // controller reports one that fits, else the 32-bit map.
    status.bDisableFlag = 1;
    std::optional<pavlin::ByteSpan> map;
    const VK_WORD map_offset = status.wOffsetToExtendedCacheDisabledMap;
    if (map_offset != 0) {
        // A map reported over the named fields would overwrite them: only the area after them holds one.
        if (map_offset >= offsetof(CACHE_CONFIG_STATUS, reserved52)) {
            map = MapSpanAt(pavlin::ByteSpan(&status, sizeof(status)), status.dwTotalStructureLength,
                            map_offset, status.wMaximumLogicalDevicesSupported / 8u);
        }
        if (!map) {
            TELM_FUNC_LOG(1, "Ctrl cache disabled map (off:%u) for %u drives does not fit the buffer\n",
                          static_cast<unsigned>(map_offset),
                          static_cast<unsigned>(status.wMaximumLogicalDevicesSupported));
        }
    }
    // A number the controller does not hold as staged keeps its bit as read: the staged accelerator is
    // not the held drive's.
    const auto disabled = [&](VK_WORD n) {
        if (map) {
            return (map->data()[n / 8] & (1u << (n % 8))) != 0;
        }
        return n > 31 || (status.dwCacheDisabledMap & (VK_DWORD{1} << n)) != 0;
    };
    const auto put = [&](VK_WORD n, bool off) {
        if (map) {
            if (n / 8u < map->size()) {
                PutMapBit(*map, n, off);
            }
        } else if (n <= 31) {
            SetBits(status.dwCacheDisabledMap, VK_DWORD{1} << n, off);
        }
    };
    commit::LogicalDriveNumbers kept_off;
    for (VK_WORD n = 0; n < kMaxLogicalDrivesSupported; ++n) {
        if (as_read.test(n) && (!map || n / 8u < map->size())) {
            kept_off.set(n, disabled(n));
        }
    }
    if (map) {
        status.dwCacheDisabledMap = 0;
        for (size_t i = 0; i < map->size(); ++i) {
            map->put8(i, 0xFF);
        }
    } else {
        status.dwCacheDisabledMap = kAllCacheDisabled;
    }

    bool any_logical_drive = false;
    for (VK_WORD n = 0; n < kMaxLogicalDrivesSupported; ++n) {
        if (as_read.test(n)) {
            put(n, kept_off.test(n));
        }
        const EDITABLE_LOGICAL_DRIVE* ld = config.editable_ld_list[n];
        if (ld == nullptr) {
            continue;
        }
        any_logical_drive = true;
        if (as_read.test(n) || (ld->logical_drive_accelerator != kLogicalDriveAcceleratorControllerCache &&
                                ld->logical_drive_accelerator != kLogicalDriveAcceleratorLUCache)) {
            continue;
        }
        put(n, false);
    }

    if (any_logical_drive) {
        bool some_enabled = false;
        if (map) {
            for (size_t i = 0; i < map->size() && !some_enabled; ++i) {
                some_enabled = map->data()[i] != 0xFF;
            }
        } else {
            some_enabled = status.dwCacheDisabledMap != kAllCacheDisabled;
        }
        if (some_enabled) {
            status.bDisableFlag = 0;
        } else {
            status.read_cache_size = status.wTotalMemorySize;
            status.write_cache_size = 0;
            status.bDisableFlag = 1;
        }
    }

    if (status.wBatteryCount == 0 && config.controller_nbwc == kControllerNBWCDisabled &&
        !lu_cache_array_staged && status.write_cache_size != 0) {
        status.write_cache_size = 0;
        status.read_cache_size = status.wTotalMemorySize;
    }
}

} // namespace telmar

VK_BOOL _VK_GetEditableLogicalDriveUniqueVolumeID(PCDA cda, VK_WORD ld_number, VK_BYTE* volume_id_buffer,
                                                  size_t buffer_size) {
    if (volume_id_buffer == nullptr || buffer_size < kVolumeIdSize) {
        TELM_SOFT_ASSERT("volume_id_buffer && buffer_size >= "
                         "sizeof(((IDENTIFY_LOGICAL_DRIVE*)0)->bPage83Identifier)",
                         "Invalid arguments\n");
        return kFalse;
    }
    std::memset(volume_id_buffer, 0, buffer_size);
    if (cda == nullptr) {
        return kFalse;
    }
    VK_BYTE identify[kIdentifyLDSize] = {};
    if (!_VK_BMICHelperReadBuffer(_VK_CDA(cda)->controller_handle, BMIC_IDENTIFY_LOGICAL_DRIVE, 0, ld_number,
                                  identify, sizeof(identify))) {
        return kFalse;
    }
    return pavlin::ByteView(identify, sizeof(identify))
                   .copy_to(kIdentifyLDPage83, volume_id_buffer, kVolumeIdSize)
               ? kTrue
               : kFalse;
}

VK_BOOL _VK_GetEditablePhysicalDriveUniqueVolumeID(PCDA cda, VK_WORD pd_number, VK_BYTE* volume_id_buffer,
                                                   size_t buffer_size) {
    if (volume_id_buffer == nullptr || buffer_size == 0) {
        return kFalse;
    }
    std::memset(volume_id_buffer, 0, buffer_size);
    pavlin::TrackedBuffer identify =
        pavlin::TrackedBuffer::zeroed(sizeof(PHYSICAL_DRIVE_STATUS), __FILE__, __LINE__);
    if (cda == nullptr || !identify ||
        !VK_GetIdentifyPhysicalDriveBuffer(cda, pd_number,
                                           reinterpret_cast<PHYSICAL_DRIVE_STATUS*>(identify.get()))) {
        return kFalse;
    }
    if (buffer_size >= kVolumeIdSize) {
        pavlin::ByteView(identify.get(), identify.size())
            .copy_to(offsetof(PHYSICAL_DRIVE_STATUS, bDeviceUniqueID), volume_id_buffer, kVolumeIdSize);
    }
    return kTrue;
}

VK_BOOL _VK_GetEditableRemoteVolumeUniqueID(PCDA cda, VK_WORD volume_number, VK_BYTE* volume_id_buffer,
                                            size_t buffer_size) {
    if (cda == nullptr || volume_id_buffer == nullptr || !VK_RequestRemoteVolumeRecords(cda)) {
        return kFalse;
    }
    _CDA* c = _VK_CDA(cda);
    if (volume_number >= c->remote_volume_count) {
        TELM_SOFT_ASSERT("volume_number < cda->remote_volume_count", "Invalid remote volume number %u\n",
                         static_cast<unsigned>(volume_number));
        return kFalse;
    }
    const size_t bytes = buffer_size < kVolumeIdSize ? buffer_size : kVolumeIdSize;
    std::memcpy(volume_id_buffer, c->remote_volume_record_list[volume_number].device_unique_id, bytes);
    return kTrue;
}

VK_UINT64 __VK_CommitEditableControllerParameters(PCDA cda) {
    static constexpr ControllerWrite<CONTROLLER_PARAMETERS> kWrite{
        .copy = VK_GetControllerParametersBufferForUpdate,
        .send = VK_UpdateControllerParameters,
        .error = kEditableConfigurationCommitErrorSettingControllerParams,
        .copy_name = "update_buffer",
        .no_copy = "Failed to get ctrl param buffer for config",
        .unchanged = "No changes for ctrl params",
        .setting = "Setting ctrl params",
        .failed = "Set ctrl params failed",
    };
    // What the controller supports decides how its raw fields decode: read as "unsupported" for want
    // of IDENTIFY, the fill would rewrite fields nobody staged.
    CDALock guard(cda);
    if (_VK_GetEditableConfiguration(cda) != nullptr && !VK_RequestIdentifyControllerBuffer(cda)) {
        TELM_LOG(1, "Controller features could not be read: ctrl params not sent\n");
        return kWrite.error;
    }
    // A boot volume whose id could not be had stays as read while the other settings are written; the
    // step still answers its bit, since the staged boot volume did not reach the controller.
    bool boot_volume_unset = false;
    const VK_UINT64 written = CommitControllerWrite(
        cda, kWrite, __func__, __LINE__,
        [cda, &boot_volume_unset](CONTROLLER_PARAMETERS& p, const EDITABLE_CONFIGURATION& config) {
            // Population decoded each field into its staged value, and several raw values decode to one
            // staged value: a field whose raw value already means the staged one is left as read, so
            // that a commit changes only what was staged (and the defaults of what was never reported).
            const bool predictive_as_read = VK_ControllerSupportsPredictiveSpareRebuild(cda) &&
                                            (p.drive_configuration_flags & kDriveConfigPredictiveSpares);
            if (config.controller_spare_activation_mode !=
                (predictive_as_read ? kControllerSAMTypePredictive : kControllerSAMTypeFailure)) {
                SetBitsFromStaged<VK_BYTE>(p.drive_configuration_flags, kDriveConfigPredictiveSpares,
                                           config.controller_spare_activation_mode,
                                           kControllerSAMTypePredictive, kControllerSAMTypeFailure);
            }
            if (VK_ControllerSupportsDriveWriteCacheForAllDrives(cda)) {
                std::memcpy(p.pbDriveWriteCachePolicy, config.controller_drive_write_cache_policy,
                            sizeof(p.pbDriveWriteCachePolicy));
            } else {
                SetBitsFromStaged<VK_BYTE>(p.drive_configuration_flags, kDriveConfigWriteCacheEnabled,
                                           config.controller_drive_write_cache_policy[0],
                                           kControllerDriveWriteCacheEnabled,
                                           kControllerDriveWriteCacheDisabled);
            }
            SetBitsFromStaged<VK_BYTE>(p.controller_configuration_flags, kControllerConfigDPOEnabled,
                                       config.controller_parity_RAID_DPO, kControllerDPOEnabled,
                                       kControllerDPODisabled);
            SetBitsFromStaged<VK_BYTE>(p.controller_configuration_flags, kControllerConfigIRPEnabled,
                                       config.controller_RAID6x_IRP, kControllerIRPEnabled,
                                       kControllerIRPDisabled);
            SetBitsFromStaged<VK_BYTE>(p.controller_configuration_flags, kControllerConfigInconsistencyEvent,
                                       config.inconsistency_event_notification,
                                       kControllerInconsistencyEventNotificationEnabled,
                                       kControllerInconsistencyEventNotificationDisabled);
            const bool rapid_rebuild = VK_ControllerSupportsRapidRebuild(cda) != kFalse;
            if (config.controller_rebuild_priority !=
                settings::RebuildPriority(p.rebuild_priority, rapid_rebuild)) {
                p.rebuild_priority = telmar::editable::RawRebuildPriorityAtCommit(
                    config.controller_rebuild_priority, rapid_rebuild);
            }
            if (config.controller_transformation_priority != settings::ExpandPriority(p.expand_priority)) {
                p.expand_priority =
                    telmar::editable::RawExpandPriority(config.controller_transformation_priority);
            }
            // An elevator, queue-depth or latency setting out of its range is one the controller did
            // not report: the field stays as read, as the switches do.
            const VK_BYTE elevator_sort = config.controller_pd_elevator_sort;
            if (elevator_sort <= kControllerElevatorSortDisabled &&
                elevator_sort != (p.elevator_state != 0 ? kControllerElevatorSortDisabled
                                                        : kControllerElevatorSortEnabled)) {
                p.elevator_state = elevator_sort == kControllerElevatorSortDisabled ? 1 : 0;
            }
            const VK_BYTE queue_depth = config.controller_max_drive_request_queue_depth;
            if (queue_depth <= kControllerQueueDepth32 &&
                queue_depth != settings::QueueDepth(p.queue_depth)) {
                p.queue_depth = QueueDepthOf(queue_depth);
            }
            const VK_BYTE fls = config.controller_fls_setting;
            if (fls <= kControllerFLSAggressive10 && fls != settings::FLS(p.elevator_latency_setting)) {
                p.elevator_latency_setting = fls;
            }
            const VK_DWORD wcbt = config.controller_write_cache_bypass_threshold != 0
                                      ? config.controller_write_cache_bypass_threshold
                                      : kDefaultWCBT;
            if (wcbt != settings::WCBT(p.dwBigBlockCacheLineBypassLimit)) {
                p.dwBigBlockCacheLineBypassLimit = wcbt;
            }
            if (config.controller_sanitize_lock <= kControllerSanitizeLockAntiFreeze) {
                p.bSanitizePolicy = static_cast<VK_BYTE>(
                    (p.bSanitizePolicy & kCurrentControllerSanitizeLockMask) |
                    (config.controller_sanitize_lock << kPendingControllerSanitizeLockShift));
            }
            if (config.controller_notify_on_any_broadcast == kControllerNotifyOnAnyBroadcastDisabled) {
                p.dwMoreNVRAMFlags &= ~kMoreNVRAMNotifyOnAnyBroadcast;
            } else if (config.controller_notify_on_any_broadcast == kControllerNotifyOnAnyBroadcastEnabled) {
                p.dwMoreNVRAMFlags |= kMoreNVRAMNotifyOnAnyBroadcast;
            }
            if ((config.controller_bootable_volume_flags & kPrimaryBootVolumeChanged) &&
                !PutBootVolume(cda, config.controller_primary_boot_volume, p.primary_boot_lun)) {
                boot_volume_unset = true;
            }
            if ((config.controller_bootable_volume_flags & kSecondaryBootVolumeChanged) &&
                !PutBootVolume(cda, config.controller_secondary_boot_volume, p.secondary_boot_lun)) {
                boot_volume_unset = true;
            }
        });
    return boot_volume_unset ? kWrite.error : written;
}

VK_BOOL __VK_ControllerSupportsDDRCaching(PCDA cda) {
    if (cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    _CDA* c = _VK_CDA(cda);
    if (VK_ControllerFeaturePagesSupported(cda)) {
        return VK_RequestFeaturePages(cda) && (c->sense_feature.page_cache.bFlags & kDDRCachingPageBit) != 0
                   ? kTrue
                   : kFalse;
    }
    if (!VK_RequestIdentifyControllerBuffer(cda)) {
        return kFalse;
    }
    const IDENTIFY_CONTROLLER& id = c->identify_controller_buffer;
    return (id.dwYetMoreControllerFlags & kIdentifyDDRCachingValid) != 0 &&
                   id.dwFixedStructureLength >= kIdentifyDDRCachingMinLength &&
                   (id.dwExtraControllerFlags & kIdentifyNoDDRCaching) == 0
               ? kTrue
               : kFalse;
}

VK_UINT64 __VK_CommitEditableControllerCacheConfig(PCDA cda) {
    static constexpr ControllerWrite<CACHE_CONFIG_STATUS> kWrite{
        .copy = VK_GetCacheConfigStatusBufferForUpdate,
        .send = VK_UpdateCacheConfigStatus,
        .error = kEditableConfigurationCommitErrorControllerCacheConfig,
        .copy_name = "update_buffer",
        .no_copy = "Failed to get cache config status buffer",
        .unchanged = "No changes for cache config",
        .setting = "Setting cache config",
        .failed = "Set cache config failed",
    };
    return CommitControllerWrite(
        cda, kWrite, __func__, __LINE__,
        [cda](CACHE_CONFIG_STATUS& status, const EDITABLE_CONFIGURATION& config) {
            // The read share as population decodes it, from the sizes as read now.
            const VK_BYTE as_read = settings::ApplyReadMinimum(
                settings::CurrentReadPercentRatio(pavlin::ByteView(&status, sizeof(status))),
                VK_GetControllerNBWC(cda) == kControllerNBWCDisabled,
                VK_GetControllerNonBatteryBackedReadCachePercentLimits(cda));
            telmar::EditCacheConfiguration(status, config,
                                           VK_IsEditableControllerLUCacheEnabled(cda) != kFalse, as_read,
                                           telmar::commit::NumbersNotHeldAsStaged(cda));
        });
}

VK_UINT64 __VK_CommitEditableControllerSurvivalMode(PCDA cda) {
    static constexpr ControllerWrite<SET_SURVIVAL_MODE> kWrite{
        .copy = VK_GetControllerSurvivalPowerModeBufferForUpdate,
        .send = VK_UpdateControllerSurvivalPowerMode,
        .error = kEditableConfigurationCommitErrorControllerSurvivalMode,
        .copy_name = "update_buffer",
        .no_copy = "Failed to get ctrl power mode buffer for config",
        .unchanged = nullptr,
        .setting = "Setting power mode config",
        .failed = "Set power mode config failed",
    };
    return CommitControllerWrite(
        cda, kWrite, __func__, __LINE__, [](SET_SURVIVAL_MODE& mode, const EDITABLE_CONFIGURATION& config) {
            mode.bSurvivalMode =
                config.controller_survival_mode != kControllerSurvivalPowerModeDisabled ? 1 : 0;
        });
}

VK_UINT64 __VK_CommitEditableControllerSurfaceScan(PCDA cda) {
    static constexpr ControllerWrite<SURFACE_DELAY> kWrite{
        .copy = VK_GetSurfaceStatusBufferForUpdate,
        .send = VK_UpdateSurfaceStatus,
        .error = kEditableConfigurationCommitErrorControllerSurfaceScan,
        .copy_name = "surface_scan_buffer",
        .no_copy = "Failed to get surface scan buffer for config",
        .unchanged = nullptr,
        .setting = "Setting surface scan settings",
        .failed = "Set surface scan failed",
    };
    return CommitControllerWrite(
        cda, kWrite, __func__, __LINE__, [](SURFACE_DELAY& scan, const EDITABLE_CONFIGURATION& config) {
            scan.delay = config.controller_surface_scan_priority > kSurfaceDelayMaximum
                             ? kSurfaceDelayDefault
                             : config.controller_surface_scan_priority;
            scan.parallel_scan_count =
                config.controller_parallel_surface_scan_count != kControllerPSSCountInvalid
                    ? config.controller_parallel_surface_scan_count
                    : 1;
        });
}

VK_UINT64 __VK_CommitEditableControllerMNPDelay(PCDA cda) {
    static constexpr ControllerWrite<MNP_DELAY> kWrite{
        .copy = VK_GetMNPDelayBufferForUpdate,
        .send = VK_UpdateMNPDelay,
        .error = kEditableConfigurationCommitErrorSettingControllerParams,
        .copy_name = "mnp_delay_buffer",
        .no_copy = "Failed to get MNP delay buffer for config",
        .unchanged = nullptr,
        .setting = "Setting MNP settings",
        .failed = "Set MNP failed",
    };
    return CommitControllerWrite(
        cda, kWrite, __func__, __LINE__, [](MNP_DELAY& mnp, const EDITABLE_CONFIGURATION& config) {
            mnp.delay = config.controller_mnp_analysis_delay == kControllerMNPDelayInvalid
                            ? kMNPDelayDefault
                            : config.controller_mnp_analysis_delay;
        });
}
