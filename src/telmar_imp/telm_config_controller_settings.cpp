// Staged controller settings: the settings a commit writes to the controller, changed in the editable
// configuration only (priorities and their percentages, surface scan, boot volumes, spare activation,
// drive write cache and the cache settings).
#include <array>
#include <cstddef>
#include <ctime>
#include <optional>

#include "pavl_bytes.h"
#include "pavl_tracked.h"
#include "ppavl_debug.h"
#include "ppavl_platform.h"
#include "ptelm_cda.h"
#include "ptelm_configuration.h"
#include "ptelm_encryption.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "ptelm_status.h"
#include "ptelm_utils.h"
#include "telm_cda_internal.h"
#include "telm_cda_writeback.h"
#include "telm_config_array.h"
#include "telm_config_controller_settings.h"
#include "telm_config_direct.h"
#include "telm_config_editable.h"
#include "telm_config_logicaldrive.h"
#include "telm_config_staged.h"
#include "telm_drive_decode.h"
#include "telm_log.h"
#include "telm_encryption_status.h"
#include "telm_private.h"
#include "telm_prop_controller.h"
#include "telm_prop_settings.h"
#include "telm_records.h"

using telmar::staged::ApplyIfAllowed;
using telmar::staged::EditPlace;
using telmar::staged::OnConfiguration;
using telmar::staged::StagedAnswer;
using telmar::staged::StagedSetting;

// ---- Editable controller settings ------------------------------------------------------------------

namespace {

using telmar::direct::BootVolumesSupported;

constexpr VK_DWORD kNoConfigReason = 2; // every staged-setting family but the rate percentages
constexpr VK_BYTE kAllowed = 1;
// Device number that marks a staged boot slot as empty. FillBootVolume stages the same 0xFFFF when
// the controller reports no volume for a precedence, so a slot that was never set and one cleared
// here read alike.
constexpr VK_WORD kNoVolume = 0xFFFF;
// Bits in controller_bootable_volume_flags that record which staged slot a clear or a change
// touched. The All precedence covers both slots, so it sets both bits.
constexpr VK_BYTE kBootVolumePrimaryChanged = 0x1;
constexpr VK_BYTE kBootVolumeSecondaryChanged = 0x2;
// A software-RAID controller whose ability page has this support flag can expand without expansion
// memory. A nonzero expansion memory size also allows it.
constexpr VK_DWORD kExpansionMemoryless = 0x20;     // SENSE_EXPANSION_ABILITY dwSupportFlags
constexpr VK_BYTE kSurvivalModeConfigurable = 0x02; // power-management page bSurvivalModeFlag
constexpr VK_BYTE kSurvivalModeFixed = 0x04;
constexpr VK_BYTE kCacheStateStillUsable = 26; // cache state of a disabled cache that still takes WCBT

// True only for the two disabled cache states. The status word is read afresh on each call, so the
// answer follows the live controller at check time, not the staged configuration.
bool CacheDisabled(PCDA cda) {
    const VK_BYTE cache = CACHE_STATUS(VK_GetControllerStatusInfo(cda));
    return cache == kControllerCacheStatusTemporarilyDisabled ||
           cache == kControllerCacheStatusPermanentlyDisabled;
}

// A requested switch to HBA mode counts as well as the current mode, so cache changes are refused
// as soon as the switch is pending.
bool InHBAMode(PCDA cda) {
    return VK_ControllerCurrentModeIsHBA(cda) || VK_ControllerPendingModeIsHBA(cda);
}

// A sense buffer that cannot be read counts as no cache board, so the cache checks refuse instead
// of resting on an unread page.
bool NoCache(PCDA cda) {
    return !VK_RequestSenseCacheConfigStatusBuffer(cda) ||
           _VK_CDA(cda)->sense_cache_config_status_buffer.bBoardPresent == 0;
}

// A software-RAID controller expands only with expansion memory or without needing any.
bool ExpansionPossible(PCDA cda) {
    // Controllers that are not software RAID need no expansion memory, so only software RAID goes
    // on to read the ability page.
    if (!VK_ControllerIsSoftwareRAID(cda)) {
        return true;
    }
    // An ability page that cannot be read refuses expansion instead of assuming it.
    if (!VK_RequestSenseExpansionAbilityBuffer(cda)) {
        return false;
    }
    const SENSE_EXPANSION_ABILITY& e = _VK_CDA(cda)->sense_expansion_ability_buffer;
    // Either condition is enough. For example, a memory size of 0 with flags 0x20 still allows
    // expansion.
    return e.dwExpansionMemorySize != 0 || (e.dwSupportFlags & kExpansionMemoryless) != 0;
}

bool SurvivalModeConfigurable(PCDA cda) {
    // Without feature pages, or when they cannot be read, survival mode counts as not
    // configurable, which the kSurvival step reports as NotConfigurable.
    if (!VK_ControllerFeaturePagesSupported(cda) || !VK_RequestFeaturePages(cda)) {
        return false;
    }
    const VK_BYTE flag = _VK_CDA(cda)->sense_feature.page_power_management.bSurvivalModeFlag;
    // The configurable bit must be set and the fixed bit clear. A flag of 0x02 passes, while 0x06
    // and 0x04 do not.
    return (flag & kSurvivalModeConfigurable) != 0 && (flag & kSurvivalModeFixed) == 0;
}

// ---- The staged settings table ----

enum class Check : VK_BYTE {
    // Zero, so the unfilled tail of a row's six Step slots value-initialises to kEnd and stops
    // CanChange's loop there.
    kEnd,
    kLocked,          // the controller is locked
    kRange,           // the value lies outside the row's minimum to maximum
    kRapidRebuild,    // medium-high without rapid rebuild
    kNoLogicalDrives, // nothing staged to apply it to
    kSame,            // the value is the staged one
    kSupported,       // the row's support predicate fails
    kExpansion,       // a software-RAID controller that cannot expand
    kPSSRange,        // 0, or above the controller's maximum when it names one
    kSurvival,        // survival mode is not configurable
    kCacheStatus,     // the cache is disabled in a state that refuses the threshold
    kSanitize,        // the lock kind is not supported
};

// One check of a row, paired with the code CanChange returns when that check applies.
struct Step {
    Check check;
    VK_BYTE reason;
};

// A staged setting held in a member of type T: what its getter answers without a configuration, the
// range its checks hold a value to, the dirty bit a change sets and its checks.
template <typename T> struct Setting {
    // Member pointer through which Get reads, kSame compares and Change writes.
    T EDITABLE_CONFIGURATION::*member;
    // What Get answers when no editable configuration exists. These are the settings' invalid
    // values, for example 0xFFFF for the surface-scan delay and 0 for the write-cache bypass
    // threshold.
    T unstaged;
    // Inclusive bounds for kRange, compared in T. A value equal to either bound passes.
    T minimum;
    T maximum;
    // Flag that Change ORs into the configuration's flags together with the value, for example
    // kEditableConfigSurfaceScan for both surface-scan rows.
    VK_DWORD dirty;
    // The kSupported step calls this without a null test, so a row may leave it null only when its
    // steps list no kSupported. Every row below with nullptr here lists none.
    VK_BOOL (*supported)(PCDA);
    std::array<Step, 6> steps; // in order; the first that applies decides
};

// Steps run lock, range, rapid rebuild, no logical drives, then no change. Medium-high lies inside
// the range but is still refused on a controller without rapid rebuild.
constexpr Setting<VK_BYTE> kRebuildPriority{
    .member = &EDITABLE_CONFIGURATION::controller_rebuild_priority,
    .unstaged = kControllerRebuildPriorityInvalid,
    .minimum = kControllerRebuildPriorityLow,
    .maximum = kControllerRebuildPriorityHigh,
    .dirty = kEditableConfigControllerParams,
    .supported = nullptr,
    .steps = {{
        {.check = Check::kLocked, .reason = kCanChangeEditableControllerRebuildPriorityControllerStatusNotOK},
        {.check = Check::kRange, .reason = kCanChangeEditableControllerRebuildPriorityInvalidValue},
        {.check = Check::kRapidRebuild,
         .reason = kCanChangeEditableControllerRebuildPriorityRapidUnsupported},
        {.check = Check::kNoLogicalDrives,
         .reason = kCanChangeEditableControllerRebuildPriorityNoLogicalDrives},
        {.check = Check::kSame, .reason = kCanChangeEditableControllerRebuildPriorityNoChange},
    }},
};

// The expansion test comes last, after no change. An unchanged value therefore reports NoChange
// even on a software-RAID controller that cannot expand.
constexpr Setting<VK_BYTE> kExpandPriority{
    .member = &EDITABLE_CONFIGURATION::controller_transformation_priority,
    .unstaged = kControllerExpandPriorityInvalid,
    .minimum = kControllerExpandPriorityLow,
    .maximum = kControllerExpandPriorityHigh,
    .dirty = kEditableConfigControllerParams,
    .supported = nullptr,
    .steps = {{
        {.check = Check::kLocked, .reason = kCanChangeEditableControllerExpandPriorityControllerStatusNotOK},
        {.check = Check::kRange, .reason = kCanChangeEditableControllerExpandPriorityInvalidValue},
        {.check = Check::kNoLogicalDrives,
         .reason = kCanChangeEditableControllerExpandPriorityNoLogicalDrives},
        {.check = Check::kSame, .reason = kCanChangeEditableControllerExpandPriorityNoChange},
        {.check = Check::kExpansion, .reason = kCanChangeEditableControllerExpandPriorityUnsupported},
    }},
};

// The range 0 to 300 holds every delay SSADelayFromPercent produces for 1 to 100 percent: 1 gives
// 300 and 100 gives 1. The unstaged answer 0xFFFF lies outside it.
constexpr Setting<VK_WORD> kSSAPriority{
    .member = &EDITABLE_CONFIGURATION::controller_surface_scan_priority,
    .unstaged = 0xFFFF,
    .minimum = 0,
    .maximum = 300,
    .dirty = kEditableConfigSurfaceScan,
    .supported = nullptr,
    .steps = {{
        {.check = Check::kLocked, .reason = kCanChangeEditableControllerSSAPriorityControllerStatusNotOK},
        {.check = Check::kRange, .reason = kCanChangeEditableControllerSSAPriorityInvalidValue},
        {.check = Check::kNoLogicalDrives, .reason = kCanChangeEditableControllerSSAPriorityNoLogicalDrives},
        {.check = Check::kSame, .reason = kCanChangeEditableControllerSSAPriorityNoChange},
    }},
};

// The range 0 to 0xFF spans every byte, so a plain kRange step could never apply. The row uses
// kPSSRange instead, which refuses 0 and counts above the controller's reported maximum.
constexpr Setting<VK_BYTE> kPSSCount{
    .member = &EDITABLE_CONFIGURATION::controller_parallel_surface_scan_count,
    .unstaged = kControllerPSSCountInvalid,
    .minimum = 0,
    .maximum = 0xFF,
    .dirty = kEditableConfigSurfaceScan,
    .supported = VK_ControllerSupportsPSS,
    .steps = {{
        {.check = Check::kLocked, .reason = kCanChangeEditableControllerPSSCountControllerStatusNotOK},
        {.check = Check::kPSSRange, .reason = kCanChangeEditableControllerPSSCountOutOfRange},
        {.check = Check::kSupported, .reason = kCanChangeEditableControllerPSSCountOperationUnsupported},
        {.check = Check::kNoLogicalDrives, .reason = kCanChangeEditableControllerPSSCountNoLogicalDrives},
        {.check = Check::kSame, .reason = kCanChangeEditableControllerPSSCountNoChange},
    }},
};

// Support is checked first here, so an unsupporting controller answers NotSupported even while
// locked or given an invalid value.
constexpr Setting<VK_BYTE> kDPO{
    .member = &EDITABLE_CONFIGURATION::controller_parity_RAID_DPO,
    .unstaged = kControllerDPOInvalid,
    .minimum = kControllerDPOEnabled,
    .maximum = kControllerDPODisabled,
    .dirty = kEditableConfigControllerParams,
    .supported = VK_ControllerSupportsDPO,
    .steps = {{
        {.check = Check::kSupported, .reason = kCanChangeEditableControllerDPONotSupported},
        {.check = Check::kLocked, .reason = kCanChangeEditableControllerDPOControllerStatusNotOK},
        {.check = Check::kRange, .reason = kCanChangeEditableControllerDPOInvalidValue},
        {.check = Check::kNoLogicalDrives, .reason = kCanChangeEditableControllerDPONoLogicalDrives},
        {.check = Check::kSame, .reason = kCanChangeEditableControllerDPONoChange},
    }},
};

// Support comes after the range here, so an out-of-range value on an unsupporting controller
// reports InvalidValue.
constexpr Setting<VK_BYTE> kIRP{
    .member = &EDITABLE_CONFIGURATION::controller_RAID6x_IRP,
    .unstaged = kControllerIRPInvalid,
    .minimum = kControllerIRPEnabled,
    .maximum = kControllerIRPDisabled,
    .dirty = kEditableConfigControllerParams,
    .supported = VK_ControllerSupportsIRP,
    .steps = {{
        {.check = Check::kLocked, .reason = kCanChangeEditableControllerIRPControllerStatusNotOK},
        {.check = Check::kRange, .reason = kCanChangeEditableControllerIRPInvalidValue},
        {.check = Check::kSupported, .reason = kCanChangeEditableControllerIRPUnsupported},
        {.check = Check::kNoLogicalDrives, .reason = kCanChangeEditableControllerIRPNoLogicalDrives},
        {.check = Check::kSame, .reason = kCanChangeEditableControllerIRPNoChange},
    }},
};

// The unstaged answer is the NotSupported value, not an Invalid one. Range is tested before
// support.
constexpr Setting<VK_BYTE> kInconsistencyEventNotification{
    .member = &EDITABLE_CONFIGURATION::inconsistency_event_notification,
    .unstaged = kControllerInconsistencyEventNotificationNotSupported,
    .minimum = kControllerInconsistencyEventNotificationDisabled,
    .maximum = kControllerInconsistencyEventNotificationEnabled,
    .dirty = kEditableConfigControllerParams,
    .supported = VK_ControllerSupportsInconsistencyEventNotification,
    .steps = {{
        {.check = Check::kLocked,
         .reason = kCanChangeEditableControllerInconsistencyEventNotificationControllerStatusNotOK},
        {.check = Check::kRange,
         .reason = kCanChangeEditableControllerInconsistencyEventNotificationInvalidValue},
        {.check = Check::kSupported,
         .reason = kCanChangeEditableControllerInconsistencyEventNotificationUnsupported},
        {.check = Check::kNoLogicalDrives,
         .reason = kCanChangeEditableControllerInconsistencyEventNotificationNoLogicalDrives},
        {.check = Check::kSame, .reason = kCanChangeEditableControllerInconsistencyEventNotificationNoChange},
    }},
};

// An enabled/disabled row with no support predicate, so it needs only an unlocked controller, a
// valid value, staged logical drives and a change.
constexpr Setting<VK_BYTE> kElevatorSort{
    .member = &EDITABLE_CONFIGURATION::controller_pd_elevator_sort,
    .unstaged = kControllerElevatorSortInvalid,
    .minimum = kControllerElevatorSortEnabled,
    .maximum = kControllerElevatorSortDisabled,
    .dirty = kEditableConfigControllerParams,
    .supported = nullptr,
    .steps = {{
        {.check = Check::kLocked, .reason = kCanChangeEditableControllerElevatorSortControllerStatusNotOK},
        {.check = Check::kRange, .reason = kCanChangeEditableControllerElevatorSortInvalidValue},
        {.check = Check::kNoLogicalDrives, .reason = kCanChangeEditableControllerElevatorSortNoLogicalDrives},
        {.check = Check::kSame, .reason = kCanChangeEditableControllerElevatorSortNoChange},
    }},
};

// Support is tested last, after no change, so an unchanged value reports NoChange even where queue
// depth is unsupported.
constexpr Setting<VK_BYTE> kQueueDepth{
    .member = &EDITABLE_CONFIGURATION::controller_max_drive_request_queue_depth,
    .unstaged = kControllerQueueDepthInvalid,
    .minimum = kControllerQueueDepthAutomatic,
    .maximum = kControllerQueueDepth32,
    .dirty = kEditableConfigControllerParams,
    .supported = VK_ControllerSupportsQueueDepth,
    .steps = {{
        {.check = Check::kLocked, .reason = kCanChangeEditableControllerQueueDepthControllerStatusNotOK},
        {.check = Check::kRange, .reason = kCanChangeEditableControllerQueueDepthInvalidValue},
        {.check = Check::kNoLogicalDrives, .reason = kCanChangeEditableControllerQueueDepthNoLogicalDrives},
        {.check = Check::kSame, .reason = kCanChangeEditableControllerQueueDepthNoChange},
        {.check = Check::kSupported, .reason = kCanChangeEditableControllerQueueDepthNotSupported},
    }},
};

// FLS accepts the values from default to aggressive10 inclusive and has no support predicate.
constexpr Setting<VK_BYTE> kFLS{
    .member = &EDITABLE_CONFIGURATION::controller_fls_setting,
    .unstaged = kControllerFLSInvalid,
    .minimum = kControllerFLSDefault,
    .maximum = kControllerFLSAggressive10,
    .dirty = kEditableConfigControllerParams,
    .supported = nullptr,
    .steps = {{
        {.check = Check::kLocked, .reason = kCanChangeEditableControllerFLSControllerStatusNotOK},
        {.check = Check::kRange, .reason = kCanChangeEditableControllerFLSInvalidValue},
        {.check = Check::kNoLogicalDrives, .reason = kCanChangeEditableControllerFLSNoLogicalDrives},
        {.check = Check::kSame, .reason = kCanChangeEditableControllerFLSNoChange},
    }},
};

// The range step comes last. A value outside 0 to 1440 reports NoLogicalDrives on an empty
// configuration, or NoChange when it equals the staged value, before InvalidValue.
constexpr Setting<VK_WORD> kMNPDelay{
    .member = &EDITABLE_CONFIGURATION::controller_mnp_analysis_delay,
    .unstaged = kControllerMNPDelayInvalid,
    .minimum = 0,
    .maximum = 1440,
    .dirty = kEditableConfigMNPDelay,
    .supported = nullptr,
    .steps = {{
        {.check = Check::kLocked, .reason = kCanChangeEditableControllerMNPDelayControllerStatusNotOK},
        {.check = Check::kNoLogicalDrives, .reason = kCanChangeEditableControllerMNPDelayNoLogicalDrives},
        {.check = Check::kSame, .reason = kCanChangeEditableControllerMNPDelayNoChange},
        {.check = Check::kRange, .reason = kCanChangeEditableControllerMNPDelayInvalidValue},
    }},
};

// Survival mode is a power setting: neither a lock nor an empty configuration stands in its way.
constexpr Setting<VK_BYTE> kSurvivalPowerMode{
    .member = &EDITABLE_CONFIGURATION::controller_survival_mode,
    .unstaged = kControllerSurvivalPowerModeInvalid,
    .minimum = kControllerSurvivalPowerModeDisabled,
    .maximum = kControllerSurvivalPowerModeEnabled,
    .dirty = kEditableConfigSurvivalMode,
    .supported = VK_ControllerSupportsSurvivalPowerMode,
    .steps = {{
        {.check = Check::kRange, .reason = kCanChangeEditableControllerSurvivalPowerModeInvalidValue},
        {.check = Check::kSupported,
         .reason = kCanChangeEditableControllerSurvivalPowerModeOperationUnsupported},
        {.check = Check::kSurvival, .reason = kCanChangeEditableControllerSurvivalPowerModeNotConfigurable},
        {.check = Check::kSame, .reason = kCanChangeEditableControllerSurvivalPowerModeNoChange},
    }},
};

// The unstaged answer 0 lies below the minimum of 1, so the getter's no-configuration reading is
// never a valid threshold. The cache-state step runs last, after no change.
constexpr Setting<VK_DWORD> kWCBT{
    .member = &EDITABLE_CONFIGURATION::controller_write_cache_bypass_threshold,
    .unstaged = 0,
    .minimum = 1,
    .maximum = 65,
    .dirty = kEditableConfigControllerParams,
    .supported = VK_ControllerSupportsWCBT,
    .steps = {{
        {.check = Check::kLocked, .reason = kCanChangeEditableControllerWCBTControllerStatusNotOK},
        {.check = Check::kSupported, .reason = kCanChangeEditableControllerWCBTOperationUnsupported},
        {.check = Check::kRange, .reason = kCanChangeEditableControllerWCBTInvalidValue},
        {.check = Check::kNoLogicalDrives, .reason = kCanChangeEditableControllerWCBTNoLogicalDrives},
        {.check = Check::kSame, .reason = kCanChangeEditableControllerWCBTNoChange},
        {.check = Check::kCacheStatus, .reason = kCanChangeEditableControllerWCBTControllerCacheStatusNotOK},
    }},
};

// This row has no logical-drive step, so it can be staged on a configuration without logical
// drives. Support is tested last, after no change.
constexpr Setting<VK_BYTE> kNotifyOnAnyBroadcast{
    .member = &EDITABLE_CONFIGURATION::controller_notify_on_any_broadcast,
    .unstaged = kControllerNotifyOnAnyBroadcastError,
    .minimum = kControllerNotifyOnAnyBroadcastDisabled,
    .maximum = kControllerNotifyOnAnyBroadcastEnabled,
    .dirty = kEditableConfigControllerParams,
    .supported = VK_ControllerSupportsNotifyOnAnyBroadcast,
    .steps = {{
        {.check = Check::kLocked,
         .reason = kCanChangeEditableControllerNotifyOnAnyBroadcastControllerStatusNotOK},
        {.check = Check::kRange, .reason = kCanChangeEditableControllerNotifyOnAnyBroadcastInvalidValue},
        {.check = Check::kSame, .reason = kCanChangeEditableControllerNotifyOnAnyBroadcastNoChange},
        {.check = Check::kSupported,
         .reason = kCanChangeEditableControllerNotifyOnAnyBroadcastOperationUnsupported},
    }},
};

// Population stages the high nibble of the live sanitize-lock byte here. The row has no
// logical-drive step, and kSanitize runs after no change.
constexpr Setting<VK_BYTE> kSanitizeLock{
    .member = &EDITABLE_CONFIGURATION::controller_sanitize_lock,
    .unstaged = kControllerSanitizeLockUnknown,
    .minimum = kControllerSanitizeLockDisabled,
    .maximum = kControllerSanitizeLockAntiFreeze,
    .dirty = kEditableConfigControllerParams,
    .supported = nullptr,
    .steps = {{
        {.check = Check::kLocked, .reason = kCanChangeEditableControllerSanitizeLockControllerStatusNotOK},
        {.check = Check::kRange, .reason = kCanChangeEditableControllerSanitizeLockInvalidValue},
        {.check = Check::kSame, .reason = kCanChangeEditableControllerSanitizeLockNoChange},
        {.check = Check::kSanitize, .reason = kCanChangeEditableControllerSanitizeLockUnsupported},
    }},
};

// Answers whether one check refuses the value. True makes CanChange return that step's reason.
// kEnd never arrives here because CanChange stops on it.
template <typename T>
bool Applies(PCDA cda, const EDITABLE_CONFIGURATION& config, const Setting<T>& setting, Check check,
             T value) {
    switch (check) {
        case Check::kLocked:
            // A lock state that cannot be read counts as locked, so this step refuses then.
            return telmar::ControllerLockedOrUnread(cda);
        case Check::kRange:
            return value < setting.minimum || value > setting.maximum;
        case Check::kRapidRebuild:
            // Only medium-high depends on rapid rebuild. Every other in-range priority passes this
            // step.
            return value == kControllerRebuildPriorityMediumHigh && !VK_ControllerSupportsRapidRebuild(cda);
        case Check::kNoLogicalDrives:
            // Counts staged logical drives, not live ones, so a configuration whose staged drives
            // were all deleted refuses these settings until one is added.
            return config.editable_ld_count == 0;
        case Check::kSame:
            // Compares with the staged value, so a value staged but not yet committed already
            // reports no change.
            return value == config.*setting.member;
        case Check::kSupported:
            // Calls the row's predicate, which every row listing kSupported provides.
            return !setting.supported(cda);
        case Check::kExpansion:
            return !ExpansionPossible(cda);
        case Check::kPSSRange: {
            const VK_BYTE maximum = VK_ControllerSupportsMaxPSSCount(cda);
            // A reported maximum of 0 names no limit. For example, with maximum 4 the counts 1 to
            // 4 pass and 5 is refused, while 0 is refused whatever the maximum.
            return value == 0 || (maximum != 0 && value > maximum);
        }
        case Check::kSurvival:
            return !SurvivalModeConfigurable(cda);
        case Check::kCacheStatus:
            // Applies only when the cache is disabled and its state is not the one that still
            // takes the threshold. An enabled cache always passes.
            return CacheDisabled(cda) &&
                   CONTROLLER_CACHE_STATE(VK_GetControllerStatusInfo(cda)) != kCacheStateStillUsable;
        case Check::kSanitize: {
            const VK_BYTE kinds = VK_ControllerSupportsSanitizeLock(cda);
            // Refuses when neither lock kind is supported. Otherwise Disabled passes, and Freeze
            // or AntiFreeze each pass only with its own support bit.
            return (kinds & (kSanitizeLockFreezeSupported | kSanitizeLockAntiFreezeSupported)) == 0 ||
                   (value == kControllerSanitizeLockFreeze && !(kinds & kSanitizeLockFreezeSupported)) ||
                   (value == kControllerSanitizeLockAntiFreeze &&
                    !(kinds & kSanitizeLockAntiFreezeSupported));
        }
        case Check::kEnd:
            break;
    }
    return false;
}

// Delegates to StagedSetting with the row's member and unstaged answer, giving the staged value or
// the unstaged one when nothing is staged.
template <typename T> T Get(PCDA cda, const Setting<T>& setting) {
    return StagedSetting(cda, setting.member, setting.unstaged);
}

// Holds the data-area lock for the whole walk. It returns the reason of the first step whose check
// applies, or kAllowed when none does. Row order decides which reason wins when several apply.
template <typename T> VK_BYTE CanChange(PCDA cda, const Setting<T>& setting, T value) {
    CDALock guard(cda);
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    if (config == nullptr) {
        return kNoConfigReason;
    }
    for (const Step& step : setting.steps) {
        if (step.check == Check::kEnd) {
            break;
        }
        if (Applies(cda, *config, setting, step.check, value)) {
            return step.reason;
        }
    }
    return kAllowed;
}

// Adapts CanChange to the (PCDA, T) callable ApplyIfAllowed takes and hands kAllowed as the answer
// that permits the edit. The edit writes the member and ORs the row's flag together, and at is
// passed through untouched.
template <typename T> VK_BOOL Change(PCDA cda, const Setting<T>& setting, T value, const EditPlace& at = {}) {
    const auto can = [&setting](PCDA c, T v) { return CanChange(c, setting, v); };
    return ApplyIfAllowed(
               cda, kAllowed, can, value,
               [&setting, value](EDITABLE_CONFIGURATION& config) {
                   // Value and flag are set in the same edit, so every staged change of a row
                   // leaves its flag in the configuration's flags.
                   config.*setting.member = value;
                   config.flags |= setting.dirty;
               },
               at)
               ? kTrue
               : kFalse;
}

} // namespace

// Each public setting below is a thin wrapper over one table row. A setting's checks, order, range
// and flag therefore change only in its Setting entry, never here.
VK_BYTE VK_GetEditableControllerRebuildPriority(PCDA cda) {
    return Get(cda, kRebuildPriority);
}

VK_BYTE VK_CanChangeEditableControllerRebuildPriority(PCDA cda, VK_BYTE value) {
    return CanChange(cda, kRebuildPriority, value);
}

VK_BOOL VK_ChangeEditableControllerRebuildPriority(PCDA cda, VK_BYTE value) {
    return Change(cda, kRebuildPriority, value);
}

VK_BYTE VK_GetEditableControllerExpandPriority(PCDA cda) {
    return Get(cda, kExpandPriority);
}

VK_BYTE VK_CanChangeEditableControllerExpandPriority(PCDA cda, VK_BYTE value) {
    return CanChange(cda, kExpandPriority, value);
}

VK_BOOL VK_ChangeEditableControllerExpandPriority(PCDA cda, VK_BYTE value) {
    return Change(cda, kExpandPriority, value);
}

// Word-sized, as the staged surface-scan delay runs up to 300. Without a configuration it answers
// 0xFFFF.
VK_WORD VK_GetEditableControllerSSAPriority(PCDA cda) {
    return Get(cda, kSSAPriority);
}

VK_BYTE VK_CanChangeEditableControllerSSAPriority(PCDA cda, VK_WORD value) {
    return CanChange(cda, kSSAPriority, value);
}

VK_BOOL VK_ChangeEditableControllerSSAPriority(PCDA cda, VK_WORD value) {
    return Change(cda, kSSAPriority, value);
}

VK_BYTE VK_GetEditableControllerPSSCount(PCDA cda) {
    return Get(cda, kPSSCount);
}

// A count of 0 is always refused. A controller reporting no maximum accepts any count from 1 to
// 255.
VK_BYTE VK_CanChangeEditableControllerPSSCount(PCDA cda, VK_BYTE value) {
    return CanChange(cda, kPSSCount, value);
}

VK_BOOL VK_ChangeEditableControllerPSSCount(PCDA cda, VK_BYTE value) {
    return Change(cda, kPSSCount, value);
}

VK_BYTE VK_GetEditableControllerDPO(PCDA cda) {
    return Get(cda, kDPO);
}

VK_BYTE VK_CanChangeEditableControllerDPO(PCDA cda, VK_BYTE value) {
    return CanChange(cda, kDPO, value);
}

VK_BOOL VK_ChangeEditableControllerDPO(PCDA cda, VK_BYTE value) {
    return Change(cda, kDPO, value);
}

VK_BYTE VK_GetEditableControllerIRP(PCDA cda) {
    return Get(cda, kIRP);
}

VK_BYTE VK_CanChangeEditableControllerIRP(PCDA cda, VK_BYTE value) {
    return CanChange(cda, kIRP, value);
}

VK_BOOL VK_ChangeEditableControllerIRP(PCDA cda, VK_BYTE value) {
    return Change(cda, kIRP, value);
}

VK_BYTE VK_GetEditableControllerInconsistencyEventNotification(PCDA cda) {
    return Get(cda, kInconsistencyEventNotification);
}

VK_BYTE VK_CanChangeEditableControllerInconsistencyEventNotification(PCDA cda, VK_BYTE value) {
    return CanChange(cda, kInconsistencyEventNotification, value);
}

VK_BOOL VK_ChangeEditableControllerInconsistencyEventNotification(PCDA cda, VK_BYTE value) {
    return Change(cda, kInconsistencyEventNotification, value);
}

VK_BYTE VK_GetEditableControllerElevatorSort(PCDA cda) {
    return Get(cda, kElevatorSort);
}

VK_BYTE VK_CanChangeEditableControllerElevatorSort(PCDA cda, VK_BYTE value) {
    return CanChange(cda, kElevatorSort, value);
}

VK_BOOL VK_ChangeEditableControllerElevatorSort(PCDA cda, VK_BYTE value) {
    return Change(cda, kElevatorSort, value);
}

VK_BYTE VK_GetEditableControllerQueueDepth(PCDA cda) {
    return Get(cda, kQueueDepth);
}

VK_BYTE VK_CanChangeEditableControllerQueueDepth(PCDA cda, VK_BYTE value) {
    return CanChange(cda, kQueueDepth, value);
}

VK_BOOL VK_ChangeEditableControllerQueueDepth(PCDA cda, VK_BYTE value) {
    return Change(cda, kQueueDepth, value);
}

VK_BYTE VK_GetEditableControllerFLS(PCDA cda) {
    return Get(cda, kFLS);
}

VK_BYTE VK_CanChangeEditableControllerFLS(PCDA cda, VK_BYTE value) {
    return CanChange(cda, kFLS, value);
}

VK_BOOL VK_ChangeEditableControllerFLS(PCDA cda, VK_BYTE value) {
    return Change(cda, kFLS, value);
}

// Word-sized for delays up to 1440.
VK_WORD VK_GetEditableControllerMNPDelay(PCDA cda) {
    return Get(cda, kMNPDelay);
}

VK_BYTE VK_CanChangeEditableControllerMNPDelay(PCDA cda, VK_WORD value) {
    return CanChange(cda, kMNPDelay, value);
}

VK_BOOL VK_ChangeEditableControllerMNPDelay(PCDA cda, VK_WORD value) {
    return Change(cda, kMNPDelay, value);
}

VK_BYTE VK_GetEditableControllerSurvivalPowerMode(PCDA cda) {
    return Get(cda, kSurvivalPowerMode);
}

VK_BYTE VK_CanChangeEditableControllerSurvivalPowerMode(PCDA cda, VK_BYTE value) {
    return CanChange(cda, kSurvivalPowerMode, value);
}

VK_BOOL VK_ChangeEditableControllerSurvivalPowerMode(PCDA cda, VK_BYTE value) {
    return Change(cda, kSurvivalPowerMode, value);
}

// Double-word row. Without a configuration it answers 0, below the valid range of 1 to 65.
VK_DWORD VK_GetEditableControllerWCBT(PCDA cda) {
    return Get(cda, kWCBT);
}

VK_BYTE VK_CanChangeEditableControllerWCBT(PCDA cda, VK_DWORD value) {
    return CanChange(cda, kWCBT, value);
}

VK_BOOL VK_ChangeEditableControllerWCBT(PCDA cda, VK_DWORD value) {
    return Change(cda, kWCBT, value);
}

VK_BYTE VK_GetEditableControllerNotifyOnAnyBroadcast(PCDA cda) {
    return Get(cda, kNotifyOnAnyBroadcast);
}

VK_BYTE VK_CanChangeEditableControllerNotifyOnAnyBroadcast(PCDA cda, VK_BYTE value) {
    return CanChange(cda, kNotifyOnAnyBroadcast, value);
}

VK_BOOL VK_ChangeEditableControllerNotifyOnAnyBroadcast(PCDA cda, VK_BYTE value) {
    return Change(cda, kNotifyOnAnyBroadcast, value);
}

// Reads the nibble that population extracted, not the live register byte.
VK_BYTE VK_GetEditableControllerSanitizeLock(PCDA cda) {
    return Get(cda, kSanitizeLock);
}

VK_BYTE VK_CanChangeEditableControllerSanitizeLock(PCDA cda, VK_BYTE value) {
    return CanChange(cda, kSanitizeLock, value);
}

VK_BOOL VK_ChangeEditableControllerSanitizeLock(PCDA cda, VK_BYTE value) {
    return Change(cda, kSanitizeLock, value);
}

// ---- Rate percentages ----

namespace telmar::editable {

namespace {
// Top of the raw priority scale the percent conversions use. Percent 100 scales to exactly this
// value (100 × 118 / 100).
constexpr VK_BYTE kRawPriorityHigh = 118;
constexpr VK_BYTE kRawPriorityMedium = 64;
// Marks an unknown raw value or percent. It lies above every valid percent.
constexpr VK_BYTE kRawUnknown = 255;
constexpr VK_BYTE kExpandMediumPercent = 55; // the raw medium, 64, as the percentage shows it
} // namespace

// Indexes a four-entry table by the staged priority. With rapid rebuild the lowest level is 64
// instead of 0 and the second 72 instead of 64; the two upper levels match.
std::optional<VK_BYTE> RawRebuildPriority(VK_BYTE priority, bool rapid_rebuild) {
    static constexpr VK_BYTE kRapid[] = {64, 72, 76, kRawPriorityHigh};
    static constexpr VK_BYTE kPlain[] = {0, 64, 76, kRawPriorityHigh};
    // A priority above High has no raw value, and the caller decides what stands in for it.
    if (priority > kControllerRebuildPriorityHigh) {
        return std::nullopt;
    }
    return rapid_rebuild ? kRapid[priority] : kPlain[priority];
}

// Commit-time form that always yields a raw value. An unmappable priority becomes 118 with rapid
// rebuild and 64 without.
VK_BYTE RawRebuildPriorityAtCommit(VK_BYTE priority, bool rapid_rebuild) {
    return RawRebuildPriority(priority, rapid_rebuild)
        .value_or(rapid_rebuild ? kRawPriorityHigh : kRawPriorityMedium);
}

// Three-entry table for low, medium and high. Any priority above High, such as an unset one,
// commits as medium (64).
VK_BYTE RawExpandPriority(VK_BYTE priority) {
    static constexpr VK_BYTE kRaw[] = {0, kRawPriorityMedium, kRawPriorityHigh};
    return priority <= kControllerExpandPriorityHigh ? kRaw[priority] : kRawPriorityMedium;
}

// The invalid priority short-circuits to 255. Any other priority goes through the raw table, and
// one above High passes 255 on to RebuildRatePercent.
VK_BYTE RebuildPercentFromPriority(VK_BYTE priority, bool rapid_rebuild) {
    if (priority == kControllerRebuildPriorityInvalid) {
        return kRawUnknown;
    }
    return telmar::settings::RebuildRatePercent(
        RawRebuildPriority(priority, rapid_rebuild).value_or(kRawUnknown));
}

// Scales onto the raw 0 to 118 scale with integer division before RebuildPriority picks the level:
// 50 gives 5900 / 100 = 59. The Can check refuses percents above 100 first, so the product stays
// within a byte.
VK_BYTE RebuildPriorityFromPercent(VK_BYTE percent, bool rapid_rebuild) {
    return telmar::settings::RebuildPriority(static_cast<VK_BYTE>(percent * 118u / 100u), rapid_rebuild);
}

// Low displays as 0, high as 100, the invalid value as 255, and every other priority as the medium
// display.
VK_BYTE ExpandPercentFromPriority(VK_BYTE priority) {
    switch (priority) {
        case kControllerExpandPriorityInvalid:
            return kRawUnknown;
        case kControllerExpandPriorityLow:
            return 0;
        case kControllerExpandPriorityHigh:
            return 100;
        default:
            return kExpandMediumPercent;
    }
}

// Same 118-per-100 scaling. 54 gives 63 and stays low, 55 gives 64 and is medium, 99 gives 116 and
// is still medium, and only 100 (118) reaches high. So 55, the medium display, maps back to
// medium.
VK_BYTE ExpandPriorityFromPercent(VK_BYTE percent) {
    const VK_BYTE raw = static_cast<VK_BYTE>(percent * 118u / 100u);
    if (raw <= 63) {
        return kControllerExpandPriorityLow;
    }
    return raw > 117 ? kControllerExpandPriorityHigh : kControllerExpandPriorityMedium;
}

// A falling line from percent to delay: 1 gives (14849 − 149) / 49 = 300, 50 gives 7399 / 49 =
// 151, and 99 gives 98 / 49 = 2. A higher percent gives a shorter delay.
VK_WORD SSADelayFromPercent(VK_BYTE percent) {
    if (percent == 0) {
        return 0;
    }
    if (percent >= 100) {
        // Past 100 the formula would go below zero: no delay stands for such a percent.
        return percent == 100 ? 1 : 0xFFFF;
    }
    // For percents 1 to 99 the product stays at most 14751, below 14849, so the unsigned
    // subtraction never wraps.
    return static_cast<VK_WORD>((14849u - 149u * percent) / 49u);
}

} // namespace telmar::editable

namespace editable = telmar::editable;

// Chooses the rapid-rebuild scale from the live controller's support. The change below uses it to
// turn a requested percent into a staged priority.
VK_BYTE __VK_GetControllerRebuildPriorityFromPercent(PCDA cda, VK_BYTE percent) {
    return editable::RebuildPriorityFromPercent(percent, VK_ControllerSupportsRapidRebuild(cda) != kFalse);
}

// Answers invalid when nothing is staged or no logical drive is staged, so a rebuild rate exists
// only while there is something to rebuild.
VK_BYTE VK_GetEditableControllerRebuildRatePercent(PCDA cda) {
    CDALock guard(cda);
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    if (config == nullptr || config->editable_ld_count == 0) {
        return kControllerRebuildRatePercentageInvalid;
    }
    return editable::RebuildPercentFromPriority(config->controller_rebuild_priority,
                                                VK_ControllerSupportsRapidRebuild(cda) != kFalse);
}

// Checks run lock, range, no change, then logical drives. Only the priority is staged, so no
// change means equal to the percent the staged priority displays as, not to an earlier request.
VK_BYTE VK_CanChangeEditableControllerRebuildPercent(PCDA cda, VK_BYTE percent) {
    const auto check = [&](EDITABLE_CONFIGURATION& config) -> VK_BYTE {
        if (telmar::ControllerLockedOrUnread(cda)) {
            return kCanChangeEditableControllerRebuildPercentControllerStatusNotOK;
        }
        if (percent > 100) {
            return kCanChangeEditableControllerRebuildPercentInvalidValue;
        }
        if (percent == VK_GetEditableControllerRebuildRatePercent(cda)) {
            return kCanChangeEditableControllerRebuildPercentNoChange;
        }
        if (config.editable_ld_count == 0) {
            return kCanChangeEditableControllerRebuildPercentNoLogicalDrives;
        }
        return kCanChangeEditableControllerRebuildPercentAllowed;
    };
    // The first argument is the reason reported when no configuration exists. Otherwise the check
    // runs on the staged configuration.
    return StagedAnswer(cda, kCanChangeEditableControllerRebuildPercentNoEditableConfigCreated,
                        OnConfiguration(check));
}

// Stores only the priority the percent maps to. Reading the percent back therefore shows that
// level's display value, not the number asked for.
VK_BYTE VK_ChangeEditableControllerRebuildPercent(PCDA cda, VK_BYTE percent) {
    return ApplyIfAllowed(cda, kCanChangeEditableControllerRebuildPercentAllowed,
                          VK_CanChangeEditableControllerRebuildPercent, percent,
                          [cda, percent](EDITABLE_CONFIGURATION& config) {
                              config.controller_rebuild_priority =
                                  __VK_GetControllerRebuildPriorityFromPercent(cda, percent);
                              config.flags |= kEditableConfigControllerParams;
                          })
               ? kChangeEditableControllerRebuildPercentSuccess
               : kChangeEditableControllerRebuildPercentFailure;
}

// Unlike the rebuild percent, this answers even when no logical drive is staged.
VK_BYTE VK_GetEditableControllerExpandPercent(PCDA cda) {
    CDALock guard(cda);
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    return config != nullptr ? editable::ExpandPercentFromPriority(config->controller_transformation_priority)
                             : kControllerTransformationRatePercentInvalid;
}

// The order differs from the rebuild percent: range, no change and logical drives precede the lock
// and expansion checks. A locked controller asked for the displayed percent reports NoChange.
VK_BYTE VK_CanChangeEditableControllerExpandPercent(PCDA cda, VK_BYTE percent) {
    const auto check = [&](EDITABLE_CONFIGURATION& config) -> VK_BYTE {
        if (percent > 100) {
            return kCanChangeEditableControllerExpandPercentInvalidValue;
        }
        if (percent == VK_GetEditableControllerExpandPercent(cda)) {
            return kCanChangeEditableControllerExpandPercentNoChange;
        }
        if (config.editable_ld_count == 0) {
            return kCanChangeEditableControllerExpandPercentNoLogicalDrives;
        }
        if (telmar::ControllerLockedOrUnread(cda)) {
            return kCanChangeEditableControllerExpandPercentControllerStatusNotOK;
        }
        return ExpansionPossible(cda) ? kCanChangeEditableControllerExpandPercentAllowed
                                      : kCanChangeEditableControllerExpandPercentUnsupported;
    };
    return StagedAnswer(cda, kCanChangeEditableControllerExpandPercentNoEditableConfigCreated,
                        OnConfiguration(check));
}

// For example, 60 percent scales to raw 70, stages medium and then reads back as 55.
VK_BYTE VK_ChangeEditableControllerExpandPercent(PCDA cda, VK_BYTE percent) {
    return ApplyIfAllowed(cda, kCanChangeEditableControllerExpandPercentAllowed,
                          VK_CanChangeEditableControllerExpandPercent, percent,
                          [percent](EDITABLE_CONFIGURATION& config) {
                              config.controller_transformation_priority =
                                  editable::ExpandPriorityFromPercent(percent);
                              config.flags |= kEditableConfigControllerParams;
                          })
               ? kChangeEditableControllerExpandPercentSuccess
               : kChangeEditableControllerExpandPercentFailure;
}

// The conversion receives the staged logical-drive count as well as the delay.
VK_BYTE VK_GetEditableControllerSSARatePercent(PCDA cda) {
    CDALock guard(cda);
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    return config != nullptr ? _VK_GetControllerSSARatePercentFromPriority(
                                   config->controller_surface_scan_priority, config->editable_ld_count)
                             : kControllerSSARatePercentInvalid;
}

// Checks run lock, range (which also refuses 1), logical drives, then no change against the
// displayed percent.
VK_BYTE VK_CanChangeEditableControllerSSAPercent(PCDA cda, VK_BYTE percent) {
    const auto check = [&](EDITABLE_CONFIGURATION& config) -> VK_BYTE {
        if (telmar::ControllerLockedOrUnread(cda)) {
            return kCanChangeEditableControllerSSAPercentControllerStatusNotOK;
        }
        // 1 is what an unknown delay reads as, so it cannot be asked for.
        if (percent > 100 || percent == 1) {
            return kCanChangeEditableControllerSSAPercentInvalidValue;
        }
        if (config.editable_ld_count == 0) {
            return kCanChangeEditableControllerSSAPercentNoLogicalDrives;
        }
        if (percent == VK_GetEditableControllerSSARatePercent(cda)) {
            return kCanChangeEditableControllerSSAPercentNoChange;
        }
        return kCanChangeEditableControllerSSAPercentAllowed;
    };
    return StagedAnswer(cda, kCanChangeEditableControllerSSAPercentNoEditableConfigCreated,
                        OnConfiguration(check));
}

// The lock held here spans the percent check and the priority change, so both see the same staged
// configuration. Success also needs the priority row's own steps (lock, 0 to 300, logical drives,
// no change) to pass.
VK_BYTE VK_ChangeEditableControllerSSAPercent(PCDA cda, VK_BYTE percent) {
    CDALock guard(cda);
    const VK_BYTE reason = VK_CanChangeEditableControllerSSAPercent(cda, percent);
    TELM_LOG(3, "%s(%p, %u):%u\n", __func__, cda, percent, reason);
    if (reason != kCanChangeEditableControllerSSAPercentAllowed) {
        return kChangeEditableControllerSSAPercentFailure;
    }
    return VK_ChangeEditableControllerSSAPriority(cda, editable::SSADelayFromPercent(percent))
               ? kChangeEditableControllerSSAPercentSuccess
               : kChangeEditableControllerSSAPercentFailure;
}

// ---- Boot volumes ----

namespace {

// Maps a precedence to its staged slot. Only primary and secondary have one, so All and any other
// value give null.
EDITABLE_BOOT_VOLUME* StagedBootVolume(PEDITABLE_CONFIGURATION config, VK_BYTE precedence) {
    switch (precedence) {
        case kBootableVolumePrecedencePrimary:
            return &config->controller_primary_boot_volume;
        case kBootableVolumePrecedenceSecondary:
            return &config->controller_secondary_boot_volume;
        default:
            return nullptr;
    }
}

// All covers both slots, which is how one call clears or sets both.
bool CoversPrimary(VK_BYTE precedence) {
    return precedence == kBootableVolumePrecedencePrimary || precedence == kBootableVolumePrecedenceAll;
}

bool CoversSecondary(VK_BYTE precedence) {
    return precedence == kBootableVolumePrecedenceSecondary || precedence == kBootableVolumePrecedenceAll;
}

// A drive may boot the host only while the staged configuration leaves it outside every array.
bool StagedBootablePhysicalDrive(PCDA cda, const EDITABLE_CONFIGURATION& config, VK_WORD pd_number) {
    // Bounds the index into editable_pd_list before the usage is read.
    if (pd_number >= kMaxPhysicalDrivesSupported) {
        return false;
    }
    const VK_BYTE usage = config.editable_pd_list[pd_number].config_usage_info;
    // Needs both the staged usage and the live boot test. A drive the staged configuration puts
    // into an array is refused even while the live one still shows it free.
    return (usage == kPhysicalDriveUsageUnassigned || usage == kPhysicalDriveUsageUnconfigurable) &&
           __VK_CheckBootPhysicalDrive(cda, pd_number);
}

// A slot names a device only when type and number both match, so logical 3 and physical 3 are
// different volumes.
bool Names(const EDITABLE_BOOT_VOLUME& volume, VK_BYTE type, VK_WORD dev_number) {
    return volume.type == type && volume.dev_number == dev_number;
}

} // namespace

// Answers the number only when the staged slot holds the asked type. For example, a primary slot
// holding logical drive 3, asked for a physical volume, answers 0xFFFF. All has no single slot and
// always answers 0xFFFF.
VK_WORD VK_GetEditableControllerBootVolume(PCDA cda, VK_BYTE precedence, VK_BYTE volume_type) {
    CDALock guard(cda);
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    if (config == nullptr) {
        return kNoVolume;
    }
    const EDITABLE_BOOT_VOLUME* volume = StagedBootVolume(config, precedence);
    return volume != nullptr && volume->type == volume_type ? volume->dev_number : kNoVolume;
}

VK_BYTE VK_CanClearEditableControllerBootVolume(PCDA cda, VK_BYTE precedence) {
    const auto check = [&](EDITABLE_CONFIGURATION& config) -> VK_BYTE {
        if (!BootVolumesSupported(cda)) {
            return kCanClearEditableControllerBootVolumeOperationUnsupported;
        }
        if (telmar::ControllerLockedOrUnread(cda)) {
            return kCanClearEditableControllerBootVolumeControllerStatusNotOK;
        }
        const bool primary_unset = config.controller_primary_boot_volume.dev_number == kNoVolume;
        const bool secondary_unset = config.controller_secondary_boot_volume.dev_number == kNoVolume;
        // For All, NotSet needs both slots empty. With one slot set, clearing All goes ahead and
        // empties both.
        if ((precedence == kBootableVolumePrecedenceAll && primary_unset && secondary_unset) ||
            (precedence == kBootableVolumePrecedencePrimary && primary_unset) ||
            (precedence == kBootableVolumePrecedenceSecondary && secondary_unset)) {
            return kCanClearEditableControllerBootVolumeNotSet;
        }
        // A precedence matching no NotSet clause reaches this point and, unless it covers a slot,
        // reports InvalidPrecedence. Support and lock are checked before it.
        return CoversPrimary(precedence) || CoversSecondary(precedence)
                   ? kCanClearEditableControllerBootVolumeAllowed
                   : kCanClearEditableControllerBootVolumeInvalidPrecedence;
    };
    return StagedAnswer(cda, kCanClearEditableControllerBootVolumeNoEditableConfigCreated,
                        OnConfiguration(check));
}

// Only the number is cleared and the type stays. Every emptiness test in this file reads the
// number alone.
VK_BOOL VK_ClearEditableControllerBootVolume(PCDA cda, VK_BYTE precedence) {
    return ApplyIfAllowed(cda, kCanClearEditableControllerBootVolumeAllowed,
                          VK_CanClearEditableControllerBootVolume, precedence,
                          [precedence](EDITABLE_CONFIGURATION& config) {
                              if (CoversPrimary(precedence)) {
                                  config.controller_primary_boot_volume.dev_number = kNoVolume;
                                  config.controller_bootable_volume_flags |= kBootVolumePrimaryChanged;
                              }
                              if (CoversSecondary(precedence)) {
                                  config.controller_secondary_boot_volume.dev_number = kNoVolume;
                                  config.controller_bootable_volume_flags |= kBootVolumeSecondaryChanged;
                              }
                              config.flags |= kEditableConfigControllerParams;
                          })
               ? kTrue
               : kFalse;
}

VK_BYTE VK_CanChangeEditableControllerBootVolume(PCDA cda, VK_BYTE precedence, VK_BYTE volume_type,
                                                 VK_WORD dev_number) {
    // Checks run support, lock, precedence, type, number, the per-type device test, then
    // already-set.
    const auto check = [&](EDITABLE_CONFIGURATION& config) -> VK_BYTE {
        if (!BootVolumesSupported(cda)) {
            return kCanChangeEditableControllerBootVolumeOperationUnsupported;
        }
        if (telmar::ControllerLockedOrUnread(cda)) {
            return kCanChangeEditableControllerBootVolumeControllerStatusNotOK;
        }
        if (!CoversPrimary(precedence) && !CoversSecondary(precedence)) {
            return kCanChangeEditableControllerBootVolumeInvalidPrecedence;
        }
        // Types above remote are refused, so the switch's default branch sees only types up to
        // remote that are neither physical nor logical.
        if (volume_type > kBootableVolumeDriveTypeRemote) {
            return kCanChangeEditableControllerBootVolumeInvalidBootVolumeType;
        }
        if (dev_number == kNoVolume) {
            return kCanChangeEditableControllerBootVolumeInvalidBootVolumeNumber;
        }
        switch (volume_type) {
            case kBootableVolumeDriveTypePhysical:
                // A physical boot volume needs mixed-mode support and a drive the staged
                // configuration leaves outside every array.
                if (!VK_ControllerSupportsMixedMode(cda) ||
                    !StagedBootablePhysicalDrive(cda, config, dev_number)) {
                    return kCanChangeEditableControllerBootVolumeInvalidPhysicalBootVolume;
                }
                break;
            case kBootableVolumeDriveTypeLogical: {
                const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, dev_number);
                // A logical boot volume must be a staged logical drive carrying none of the
                // LU-cache, split-mirror backup or split-mirror orphan flags.
                if (ld == nullptr || (ld->flags & (kEditableLDLUCache | kEditableLDSplitMirrorBackup |
                                                   kEditableLDSplitMirrorOrphan))) {
                    return kCanChangeEditableControllerBootVolumeInvalidLogicalBootVolume;
                }
                break;
            }
            default:
                if (!__VK_CheckBootRemoteVolume(cda, dev_number)) {
                    return kCanChangeEditableControllerBootVolumeInvalidRemoteBootVolume;
                }
                break;
        }
        const bool is_primary = Names(config.controller_primary_boot_volume, volume_type, dev_number);
        const bool is_secondary = Names(config.controller_secondary_boot_volume, volume_type, dev_number);
        // For All, AlreadySet needs both slots to name the device. If only one does, the change
        // goes ahead and writes both.
        if ((precedence == kBootableVolumePrecedenceAll && is_primary && is_secondary) ||
            (precedence == kBootableVolumePrecedencePrimary && is_primary) ||
            (precedence == kBootableVolumePrecedenceSecondary && is_secondary)) {
            return kCanChangeEditableControllerBootVolumeAlreadySet;
        }
        return kCanChangeEditableControllerBootVolumeAllowed;
    };
    return StagedAnswer(cda, kCanChangeEditableControllerBootVolumeNoEditableConfigCreated,
                        OnConfiguration(check));
}

// Checks and edits under one lock rather than through ApplyIfAllowed, logging the reason before
// acting, so nothing can change the configuration between the two.
VK_BOOL VK_ChangeEditableControllerBootVolume(PCDA cda, VK_BYTE precedence, VK_BYTE volume_type,
                                              VK_WORD dev_number) {
    CDALock guard(cda);
    const VK_BYTE reason = VK_CanChangeEditableControllerBootVolume(cda, precedence, volume_type, dev_number);
    TELM_LOG(3, "%s(%p, %u, %u, %u):%u\n", __func__, cda, precedence, volume_type, dev_number, reason);
    if (reason != kCanChangeEditableControllerBootVolumeAllowed) {
        return kFalse;
    }
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    // Built from type and number, so every covered slot receives the same device.
    const EDITABLE_BOOT_VOLUME chosen{volume_type, dev_number};
    if (CoversPrimary(precedence)) {
        config->controller_primary_boot_volume = chosen;
        config->controller_bootable_volume_flags |= kBootVolumePrimaryChanged;
    }
    if (CoversSecondary(precedence)) {
        config->controller_secondary_boot_volume = chosen;
        config->controller_bootable_volume_flags |= kBootVolumeSecondaryChanged;
    }
    config->flags |= kEditableConfigControllerParams;
    return kTrue;
}

// Drops boot volumes that no longer exist in the staged configuration: a logical one whose drive
// left the staged list, or a physical one now inside an array. Remote volumes are never dropped
// here.
void _VK_RefreshEditableControllerBootVolumes(PCDA cda) {
    CDALock guard(cda);
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    if (config == nullptr) {
        return;
    }
    for (EDITABLE_BOOT_VOLUME* volume :
         {&config->controller_primary_boot_volume, &config->controller_secondary_boot_volume}) {
        if (volume->dev_number == kNoVolume) {
            continue;
        }
        const bool gone = (volume->type == kBootableVolumeDriveTypeLogical &&
                           _VK_GetEditableLogicalDrive(cda, volume->dev_number) == nullptr) ||
                          (volume->type == kBootableVolumeDriveTypePhysical &&
                           !StagedBootablePhysicalDrive(cda, *config, volume->dev_number));
        // Only the number is cleared and the controller-parameters flag set. The per-slot changed
        // bits stay as they were.
        if (gone) {
            volume->dev_number = kNoVolume;
            config->flags |= kEditableConfigControllerParams;
        }
    }
}

// ---- Spare activation mode ----

VK_BOOL _VK_EditableArrayContainsNewLogicalDrive(PCDA cda, VK_WORD array_number) {
    // Looks through the staged array's logical drives for one flagged as new. An unknown array
    // number answers false.
    CDALock guard(cda);
    const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, array_number);
    if (array == nullptr) {
        return kFalse;
    }
    // Clamps the stored count to the list's capacity, so a larger count cannot index past it.
    const size_t count = std::min<size_t>(array->logical_drive_count, std::size(array->logical_drives));
    for (size_t i = 0; i < count; ++i) {
        const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, array->logical_drives[i]);
        if (ld != nullptr && (ld->flags & kEditableLDNewDrive)) {
            return kTrue;
        }
    }
    return kFalse;
}

// Scans staged arrays that are new, or that gain a new logical drive, for any data or spare drive
// the live status shows in predictive failure.
VK_BOOL _VK_ExistsNewArrayWithPredictiveFailureDrive(PCDA cda) {
    CDALock guard(cda);
    for (VK_WORD a = 0; a < kMaxArraysSupported; ++a) {
        const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, a);
        if (array == nullptr ||
            (!(array->flags & kEditableArrNew) && !_VK_EditableArrayContainsNewLogicalDrive(cda, a))) {
            continue;
        }
        const size_t data = std::min<size_t>(array->data_drive_count, std::size(array->data_drives));
        const size_t spares = std::min<size_t>(array->spare_drive_count, std::size(array->spare_drives));
        for (size_t i = 0; i < data + spares; ++i) {
            // One index walks data drives, then spares. With 3 data drives and 2 spares, i = 3
            // reads spares[0] and i = 4 reads spares[1].
            const VK_WORD pd = i < data ? array->data_drives[i] : array->spare_drives[i - data];
            if (VK_GetPhysicalDriveStatusInfo(cda, pd) & kPhysicalDriveStatusPredictiveFailure) {
                return kTrue;
            }
        }
    }
    return kFalse;
}

namespace {

// Walks the live array's logical drives. The RAID level is taken from the low byte of the RAID
// info.
bool LiveArrayHasRAID0(PCDA cda, VK_WORD array_number) {
    for (VK_WORD ld = VK_EnumerateArrayLogicalDrives(cda, array_number, kInvalidLDNumber);
         ld != kInvalidLDNumber; ld = VK_EnumerateArrayLogicalDrives(cda, array_number, ld)) {
        if ((VK_GetLogicalDriveRAIDInfo(cda, ld) & 0xFF) == kRAID0) {
            return true;
        }
    }
    return false;
}

// Staged counterpart, reading RAID_level from each staged logical drive of the array.
bool StagedArrayHasRAID0(PCDA cda, const EDITABLE_ARRAY& array) {
    const size_t count = std::min<size_t>(array.logical_drive_count, std::size(array.logical_drives));
    for (size_t i = 0; i < count; ++i) {
        const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, array.logical_drives[i]);
        if (ld != nullptr && ld->RAID_level == kRAID0) {
            return true;
        }
    }
    return false;
}

} // namespace

// Without a configuration this answers kControllerSAMTypeInvalid.
VK_BYTE VK_GetEditableControllerSAM(PCDA cda) {
    return StagedSetting(cda, &EDITABLE_CONFIGURATION::controller_spare_activation_mode,
                         kControllerSAMTypeInvalid);
}

VK_BYTE VK_CanChangeEditableControllerSAM(PCDA cda, VK_BYTE mode) {
    const auto check = [&](EDITABLE_CONFIGURATION& config) -> VK_BYTE {
        if (telmar::ControllerLockedOrUnread(cda)) {
            return kCanChangeEditableControllerSAMControllerStatusNotOK;
        }
        // A mode above predictive, an array model that cannot be read, and predictive mode without
        // predictive-spare-rebuild support all report UnsupportedMode.
        if (mode > kControllerSAMTypePredictive || !VK_RequestArrayConfigurationInformation(cda) ||
            (mode == kControllerSAMTypePredictive && !VK_ControllerSupportsPredictiveSpareRebuild(cda))) {
            return kCanChangeEditableControllerSAMUnsupportedMode;
        }
        if (config.editable_ld_count == 0) {
            return kCanChangeEditableControllerSAMNoLogicalDrives;
        }
        if (mode == config.controller_spare_activation_mode) {
            return kCanChangeEditableControllerSAMSelectedModeActive;
        }
        // Switching to predictive is refused while a new staged array holds a drive already
        // predicting failure.
        if (mode == kControllerSAMTypePredictive && _VK_ExistsNewArrayWithPredictiveFailureDrive(cda)) {
            return kCanChangeEditableControllerSAMEditableArrayHasPredictiveFailureDrive;
        }
        if (_VK_ControllerHasEncryptedLogicalDriveWithMissingKey(cda)) {
            return kCanChangeEditableControllerSAMLogicalDriveMissingKey;
        }
        // Walks live arrays. Any transforming or rekeying logical drive blocks every mode change.
        for (VK_WORD a = VK_EnumerateAllArrays(cda, kInvalidArrayNumber); a != kInvalidArrayNumber;
             a = VK_EnumerateAllArrays(cda, a)) {
            const VK_DWORD status = VK_GetArrayStatusInfo(cda, a);
            if (status & (kArrayStatusHasTransformingLogicalDrive | kArrayStatusHasRekeyingLogicalDrive)) {
                return kCanChangeEditableControllerSAMArrayIsTransforming;
            }
            // An active spare under a RAID 0 drive is part of it only while spares activate predictively.
            if (config.controller_spare_activation_mode == kControllerSAMTypePredictive &&
                (status & kArrayStatusHasActiveSpare) && LiveArrayHasRAID0(cda, a)) {
                return kCanChangeEditableControllerSAMArrayHasActiveSpare;
            }
        }
        // Going to failure mode is refused when a staged array with a RAID 0 logical drive uses an
        // auto-replace spare.
        if (mode == kControllerSAMTypeFailure) {
            for (VK_WORD a = 0; a < kMaxArraysSupported; ++a) {
                const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, a);
                if (array != nullptr && VK_GetEditableArraySpareType(cda, a) == kSpareDriveTypeAutoReplace &&
                    StagedArrayHasRAID0(cda, *array)) {
                    return kCanChangeEditableControllerSAMArrayHasAutoReplaceSpare;
                }
            }
        }
        return kCanChangeEditableControllerSAMOperationAllowed;
    };
    return StagedAnswer(cda, kCanChangeEditableControllerSAMNoEditableConfigCreated, OnConfiguration(check));
}

VK_BOOL VK_ChangeEditableControllerSAM(PCDA cda, VK_BYTE mode) {
    // Besides the mode and the flag, marks every RAID 0 logical drive in a staged array that has
    // spares.
    const auto apply = [cda, mode](EDITABLE_CONFIGURATION& config) {
        config.controller_spare_activation_mode = mode;
        config.flags |= kEditableConfigControllerParams;
        // How a RAID 0 drive's spares are assigned depends on the mode: have the commit assign them again.
        for (VK_WORD a = 0; a < kMaxArraysSupported; ++a) {
            const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, a);
            // Arrays without spares have nothing to reassign.
            if (array == nullptr || array->spare_drive_count == 0) {
                continue;
            }
            const size_t count =
                std::min<size_t>(array->logical_drive_count, std::size(array->logical_drives));
            for (size_t i = 0; i < count; ++i) {
                const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, array->logical_drives[i]);
                if (ld != nullptr && ld->RAID_level == kRAID0) {
                    ld->flags |= kEditableLDSparesChanged;
                }
            }
        }
    };
    return ApplyIfAllowed(cda, kCanChangeEditableControllerSAMOperationAllowed,
                          VK_CanChangeEditableControllerSAM, mode, apply)
               ? kTrue
               : kFalse;
}

// ---- Drive write cache ----

namespace {

// Selects the staged model. With this support, controller_drive_write_cache_policy is a
// per-drive-type table of usage fields; without it, element 0 alone holds one controller-wide
// mode.
bool PerDriveTypeWriteCache(PCDA cda) {
    return VK_ControllerSupportsDriveWriteCacheForAllDrives(cda) != kFalse;
}

using telmar::ctrlprops::PolicyDriveTypes;

// Whether some connector can hold drives of the usage type (or of any, for all of them).
bool UsageTypeSupported(PCDA cda, VK_BYTE usage_type) {
    // A connector in mixed mode can hold configured and unconfigured drives, so mixed support
    // counts for both usage types.
    const bool mixed = _VK_AnyConnectorSupportsOperatingMode(cda, kConnectorModeMixed) != kFalse;
    switch (usage_type) {
        case kDriveWriteCacheUsageTypeConfigured:
            return mixed || _VK_AnyConnectorSupportsOperatingMode(cda, kConnectorModeRAID);
        case kDriveWriteCacheUsageTypeUnconfigured:
            return mixed;
        case kDriveWriteCacheUsageTypeHBA:
            return _VK_AnyConnectorSupportsOperatingMode(cda, kConnectorModeHBA) != kFalse;
        // Any other value, including All, needs some connector supporting mixed, RAID or HBA mode.
        default:
            return mixed || _VK_AnyConnectorSupportsOperatingMode(cda, kConnectorModeRAID) ||
                   _VK_AnyConnectorSupportsOperatingMode(cda, kConnectorModeHBA);
    }
}

// The controller-wide model keeps one value in element 0.
VK_BYTE CanChangeSingleWriteCacheMode(PCDA cda, const EDITABLE_CONFIGURATION& config, VK_BYTE mode) {
    // Checks run lock, mode value, logical drives, support, then no change against element 0.
    if (telmar::ControllerLockedOrUnread(cda)) {
        return kCanChangeEditableControllerDriveWriteCacheModeControllerStatusNotOK;
    }
    if (mode != kControllerDriveWriteCacheEnabled && mode != kControllerDriveWriteCacheDisabled) {
        return kCanChangeEditableControllerDriveWriteCacheModeInvalidMode;
    }
    if (config.editable_ld_count == 0) {
        return kCanChangeEditableControllerDriveWriteCacheModeNoLogicalDrives;
    }
    if (!VK_ControllerSupportsDriveWriteCache(cda)) {
        return kCanChangeEditableControllerDriveWriteCacheModeNotSupported;
    }
    return mode == config.controller_drive_write_cache_policy[0]
               ? kCanChangeEditableControllerDriveWriteCacheModeNoChange
               : kCanChangeEditableControllerDriveWriteCacheModeAllowed;
}

// Table-model check. Only the all-drive-types selector is accepted, and the staged configuration
// is not consulted, so there is no logical-drive or no-change answer.
VK_BYTE CanChangeTableWriteCachePolicy(PCDA cda, VK_BYTE drive_type, VK_BYTE usage_type, VK_BYTE policy) {
    if (telmar::ControllerLockedOrUnread(cda)) {
        return kCanChangeEditableControllerDriveWriteCachePolicyControllerStatusNotOK;
    }
    if (drive_type != kDriveWriteCacheDriveTypeAll) {
        return kCanChangeEditableControllerDriveWriteCachePolicyInvalidDriveType;
    }
    // Usage values up to HBA name single types. All is the one value accepted beyond them.
    if (usage_type > kDriveWriteCacheUsageTypeHBA && usage_type != kDriveWriteCacheUsageTypeAll) {
        return kCanChangeEditableControllerDriveWriteCachePolicyInvalidUsageType;
    }
    if (!UsageTypeSupported(cda, usage_type)) {
        return kCanChangeEditableControllerDriveWriteCachePolicyUnsupportedUsageType;
    }
    // Policies run up to Unchanged, and Unchanged itself needs controller support.
    if (policy > kControllerDriveWriteCacheUnchanged ||
        (policy == kControllerDriveWriteCacheUnchanged &&
         !_VK_ControllerSupportsDriveWriteCacheUnchangedPolicy(cda))) {
        return kCanChangeEditableControllerDriveWriteCachePolicyInvalidPolicy;
    }
    return kCanChangeEditableControllerDriveWriteCachePolicyAllowed;
}

VK_BYTE TableWriteCachePolicy(PCDA cda, const EDITABLE_CONFIGURATION& config, VK_BYTE drive_type,
                              VK_BYTE usage_type) {
    // Reads one usage field of one drive type's element. A type or usage out of range, or an
    // unsupported usage, reads as invalid.
    if (drive_type >= PolicyDriveTypes(cda) || usage_type >= kDriveWriteCachePolicyUsageTypes ||
        !UsageTypeSupported(cda, usage_type)) {
        return kControllerDriveWriteCacheInvalid;
    }
    const VK_BYTE bits = telmar::settings::DriveWriteCachePolicyBits(
        config.controller_drive_write_cache_policy[drive_type], usage_type);
    // A stored Unchanged reads as invalid on a controller that does not support it.
    return bits == kControllerDriveWriteCacheUnchanged &&
                   !_VK_ControllerSupportsDriveWriteCacheUnchangedPolicy(cda)
               ? kControllerDriveWriteCacheInvalid
               : bits;
}

} // namespace

// In the single model only the configured usage has a staged value. Other valid usages read as the
// default policy, and drive types up to NVMe SSD are accepted though all share element 0.
VK_BYTE VK_GetEditableControllerDriveWriteCachePolicy(PCDA cda, VK_BYTE drive_type, VK_BYTE usage_type) {
    const auto read = [&](EDITABLE_CONFIGURATION& config) -> VK_BYTE {
        if (PerDriveTypeWriteCache(cda)) {
            return TableWriteCachePolicy(cda, config, drive_type, usage_type);
        }
        if (drive_type > kDriveWriteCacheDriveTypeNVMESSD || usage_type >= kDriveWriteCachePolicyUsageTypes) {
            return kControllerDriveWriteCacheInvalid;
        }
        return usage_type == kDriveWriteCacheUsageTypeConfigured
                   ? config.controller_drive_write_cache_policy[0]
                   : kControllerDriveWriteCacheDefault;
    };
    return StagedAnswer(cda, kControllerDriveWriteCacheInvalid, OnConfiguration(read));
}

// In the table model the mode is Enabled only when every drive type's configured field is Enabled,
// and Disabled only when every one is Disabled. A mix reads as Invalid.
VK_BYTE VK_GetEditableControllerDriveWriteCacheMode(PCDA cda) {
    const auto read = [&](EDITABLE_CONFIGURATION& config) -> VK_BYTE {
        if (!PerDriveTypeWriteCache(cda)) {
            return config.controller_drive_write_cache_policy[0];
        }
        bool all_enabled = true;
        bool all_disabled = true;
        for (VK_BYTE d = 0; d < PolicyDriveTypes(cda); ++d) {
            const VK_BYTE policy = TableWriteCachePolicy(cda, config, d, kDriveWriteCacheUsageTypeConfigured);
            all_enabled = all_enabled && policy == kControllerDriveWriteCacheEnabled;
            all_disabled = all_disabled && policy == kControllerDriveWriteCacheDisabled;
        }
        return all_enabled    ? kControllerDriveWriteCacheEnabled
               : all_disabled ? kControllerDriveWriteCacheDisabled
                              : kControllerDriveWriteCacheInvalid;
    };
    return StagedAnswer(cda, kControllerDriveWriteCacheInvalid, OnConfiguration(read));
}

// The table model goes to the table check. The single model accepts only all drive types with
// configured usage, then applies the mode checks to the policy.
VK_BYTE VK_CanChangeEditableControllerDriveWriteCachePolicy(PCDA cda, VK_BYTE drive_type, VK_BYTE usage_type,
                                                            VK_BYTE policy) {
    const auto check = [&](EDITABLE_CONFIGURATION& config) -> VK_BYTE {
        if (PerDriveTypeWriteCache(cda)) {
            return CanChangeTableWriteCachePolicy(cda, drive_type, usage_type, policy);
        }
        if (telmar::ControllerLockedOrUnread(cda)) {
            return kCanChangeEditableControllerDriveWriteCachePolicyControllerStatusNotOK;
        }
        if (drive_type != kDriveWriteCacheDriveTypeAll) {
            return kCanChangeEditableControllerDriveWriteCachePolicyInvalidDriveType;
        }
        if (usage_type != kDriveWriteCacheUsageTypeConfigured) {
            return kCanChangeEditableControllerDriveWriteCachePolicyInvalidUsageType;
        }
        return CanChangeSingleWriteCacheMode(cda, config, policy);
    };
    return StagedAnswer(cda, kCanChangeEditableControllerDriveWriteCachePolicyNoEditableConfigCreated,
                        OnConfiguration(check));
}

VK_BOOL VK_ChangeEditableControllerDriveWriteCachePolicy(PCDA cda, VK_BYTE drive_type, VK_BYTE usage_type,
                                                         VK_BYTE policy) {
    CDALock guard(cda);
    const VK_BYTE reason =
        VK_CanChangeEditableControllerDriveWriteCachePolicy(cda, drive_type, usage_type, policy);
    TELM_LOG(3, "%s(%p, %u, %u, %u):%u\n", __func__, cda, drive_type, usage_type, policy, reason);
    if (reason != kCanChangeEditableControllerDriveWriteCachePolicyAllowed) {
        return kFalse;
    }
    // The single model holds one value, so the policy change becomes a mode change.
    if (!PerDriveTypeWriteCache(cda)) {
        return VK_ChangeEditableControllerDriveWriteCacheMode(cda, policy);
    }
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    const VK_BYTE types = PolicyDriveTypes(cda);
    // Walks every usage type, writing only the one asked for, or all of them when All is given.
    for (VK_BYTE u = 0; u < kDriveWriteCachePolicyUsageTypes; ++u) {
        if (usage_type != kDriveWriteCacheUsageTypeAll && usage_type != u) {
            continue;
        }
        // Every drive type below PolicyDriveTypes gets the same policy, since only the
        // all-drive-types selector passes the check.
        for (VK_BYTE d = 0; d < types; ++d) {
            VK_BYTE& element = config->controller_drive_write_cache_policy[d];
            // Each usage type owns a field kDriveWriteCachePolicyUsageWidth bits wide, starting at
            // width × u. The mask clears that field before the policy is ORed in, so the fields of
            // other usage types keep their values.
            const int shift = kDriveWriteCachePolicyUsageWidth * u;
            element = static_cast<VK_BYTE>((element & ~(kDriveWriteCachePolicyUsageMask << shift)) |
                                           (policy << shift));
        }
    }
    config->flags |= kEditableConfigControllerParams;
    return kTrue;
}

// In the table model a mode is a policy for configured drives across all drive types.
VK_BYTE VK_CanChangeEditableControllerDriveWriteCacheMode(PCDA cda, VK_BYTE mode) {
    const auto check = [&](EDITABLE_CONFIGURATION& config) -> VK_BYTE {
        if (PerDriveTypeWriteCache(cda)) {
            return VK_CanChangeEditableControllerDriveWriteCachePolicy(
                cda, kDriveWriteCacheDriveTypeAll, kDriveWriteCacheUsageTypeConfigured, mode);
        }
        return CanChangeSingleWriteCacheMode(cda, config, mode);
    };
    return StagedAnswer(cda, kCanChangeEditableControllerDriveWriteCacheModeNoEditableConfigCreated,
                        OnConfiguration(check));
}

VK_BOOL VK_ChangeEditableControllerDriveWriteCacheMode(PCDA cda, VK_BYTE mode) {
    CDALock guard(cda);
    // Routes through the policy change only when a configuration exists. Without one, the
    // fallback's check answers the no-configuration reason.
    if (PerDriveTypeWriteCache(cda) && _VK_GetEditableConfiguration(cda) != nullptr) {
        return VK_ChangeEditableControllerDriveWriteCachePolicy(cda, kDriveWriteCacheDriveTypeAll,
                                                                kDriveWriteCacheUsageTypeConfigured, mode);
    }
    return ApplyIfAllowed(cda, kCanChangeEditableControllerDriveWriteCacheModeAllowed,
                          VK_CanChangeEditableControllerDriveWriteCacheMode, mode,
                          [mode](EDITABLE_CONFIGURATION& config) {
                              config.controller_drive_write_cache_policy[0] = mode;
                              config.flags |= kEditableConfigControllerParams;
                          })
               ? kTrue
               : kFalse;
}

// ---- Cache settings ----

VK_BOOL __VK_ControllerCacheIsActive(PCDA cda) {
    // True when any staged logical drive uses the controller cache as its accelerator. The
    // read-cache change requires this.
    CDALock guard(cda);
    for (VK_WORD n = 0; n < kMaxLogicalDrivesSupported; ++n) {
        const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, n);
        if (ld != nullptr && ld->logical_drive_accelerator == kLogicalDriveAcceleratorControllerCache) {
            return kTrue;
        }
    }
    return kFalse;
}

// True when some staged data logical drive is neither I/O-bypass nor LU-cache accelerated. Both
// cache switches use it for their none-allows answer.
VK_BOOL __VK_AnyLogicalDriveAllowsNBWC(PCDA cda) {
    CDALock guard(cda);
    for (VK_WORD n = 0; n < kMaxLogicalDrivesSupported; ++n) {
        const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, n);
        if (ld != nullptr && VK_GetEditableLogicalDriveType(cda, n) == kLogicalDriveTypeData &&
            ld->logical_drive_accelerator != kLogicalDriveAcceleratorIOBypass &&
            ld->logical_drive_accelerator != kLogicalDriveAcceleratorLUCache) {
            return kTrue;
        }
    }
    return kFalse;
}

// Answers from staged arrays only. One LU-cache array is enough to refuse read-cache changes.
VK_BOOL VK_IsEditableControllerLUCacheEnabled(PCDA cda) {
    CDALock guard(cda);
    for (VK_WORD a = 0; a < kMaxArraysSupported; ++a) {
        const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, a);
        if (array != nullptr && (array->flags & kEditableArrLUCache)) {
            return kTrue;
        }
    }
    return kFalse;
}

// These getters answer the staged value, or the setting's invalid value when nothing is staged.
VK_BYTE VK_GetEditableControllerNBWC(PCDA cda) {
    return StagedSetting(cda, &EDITABLE_CONFIGURATION::controller_nbwc, kControllerNBWCInvalid);
}

VK_BYTE VK_GetEditableControllerWaitForCacheRoom(PCDA cda) {
    return StagedSetting(cda, &EDITABLE_CONFIGURATION::controller_wait_for_cache_room,
                         kControllerWaitForCacheRoomInvalid);
}

VK_BYTE VK_GetEditableControllerReadCachePercent(PCDA cda) {
    return StagedSetting(cda, &EDITABLE_CONFIGURATION::controller_read_cache_percent,
                         kControllerReadCachePercentInvalid);
}

namespace {

// A cache switch (the no-battery write cache, waiting for cache room): its largest value, support
// test, staged member and the reason codes of its checks.
struct CacheSwitch {
    // Largest accepted value: the no-battery write cache takes up to Disabled, and waiting for
    // cache room takes up to Enabled.
    VK_BYTE maximum;
    // Called without a null test, so both switches set it.
    VK_BOOL (*supported)(PCDA);
    VK_BYTE EDITABLE_CONFIGURATION::*staged;
    // Reason codes, one per check of CanChangeCacheSwitch. Each switch fills them positionally, so
    // the initialisers below must keep this field order.
    VK_BYTE locked;
    VK_BYTE invalid;
    VK_BYTE unsupported;
    VK_BYTE hba_mode;
    VK_BYTE no_cache;
    VK_BYTE cache_status;
    VK_BYTE no_logical_drives;
    VK_BYTE none_allows;
    VK_BYTE no_change;
    VK_BYTE allowed;
};

// The checks both switches make, in the order the controller is asked.
VK_BYTE CanChangeCacheSwitch(PCDA cda, const EDITABLE_CONFIGURATION& config, const CacheSwitch& cache_switch,
                             VK_BYTE value) {
    // Checks run lock, value, support, HBA mode, cache board, cache state, logical drives, a data
    // drive the cache serves, then no change.
    if (telmar::ControllerLockedOrUnread(cda)) {
        return cache_switch.locked;
    }
    if (value > cache_switch.maximum) {
        return cache_switch.invalid;
    }
    if (!cache_switch.supported(cda)) {
        return cache_switch.unsupported;
    }
    if (InHBAMode(cda)) {
        return cache_switch.hba_mode;
    }
    if (NoCache(cda)) {
        return cache_switch.no_cache;
    }
    if (CacheDisabled(cda)) {
        return cache_switch.cache_status;
    }
    if (config.editable_ld_count == 0) {
        return cache_switch.no_logical_drives;
    }
    // Both switches use the same test: some staged data drive must be neither I/O-bypass nor
    // LU-cache accelerated.
    if (!__VK_AnyLogicalDriveAllowsNBWC(cda)) {
        return cache_switch.none_allows;
    }
    return value == config.*cache_switch.staged ? cache_switch.no_change : cache_switch.allowed;
}

constexpr CacheSwitch kNBWCSwitch{kControllerNBWCDisabled,
                                  VK_ControllerSupportsNBWC,
                                  &EDITABLE_CONFIGURATION::controller_nbwc,
                                  kCanChangeEditableControllerNBWCControllerStatusNotOK,
                                  kCanChangeEditableControllerNBWCInvalidValue,
                                  kCanChangeEditableControllerNBWCOperationUnsupported,
                                  kCanChangeEditableControllerNBWCInHBAMode,
                                  kCanChangeEditableControllerNBWCNoCachePresent,
                                  kCanChangeEditableControllerNBWCCacheStatusNotOK,
                                  kCanChangeEditableControllerNBWCNoLogicalDrives,
                                  kCanChangeEditableControllerNBWCNoLogicalDriveAllowsNBWC,
                                  kCanChangeEditableControllerNBWCNoChange,
                                  kCanChangeEditableControllerNBWCAllowed};

constexpr CacheSwitch kWaitForCacheRoomSwitch{
    kControllerWaitForCacheRoomEnabled,
    VK_ControllerSupportsWaitForCacheRoom,
    &EDITABLE_CONFIGURATION::controller_wait_for_cache_room,
    kCanChangeEditableControllerWaitForCacheRoomControllerStatusNotOK,
    kCanChangeEditableControllerWaitForCacheRoomInvalidValue,
    kCanChangeEditableControllerWaitForCacheRoomOperationUnsupported,
    kCanChangeEditableControllerWaitForCacheRoomInHBAMode,
    kCanChangeEditableControllerWaitForCacheRoomNoCachePresent,
    kCanChangeEditableControllerWaitForCacheRoomCacheStatusNotOK,
    kCanChangeEditableControllerWaitForCacheRoomNoLogicalDrives,
    kCanChangeEditableControllerWaitForCacheRoomNoLogicalDriveAllowsWaitForCacheRoom,
    kCanChangeEditableControllerWaitForCacheRoomNoChange,
    kCanChangeEditableControllerWaitForCacheRoomAllowed};

} // namespace

// Runs the shared checks first. Only an allowed switch to Disabled adds the read-share limit test.
VK_BYTE VK_CanChangeEditableControllerNBWC(PCDA cda, VK_BYTE value) {
    const auto check = [&](EDITABLE_CONFIGURATION& config) -> VK_BYTE {
        const VK_BYTE reason = CanChangeCacheSwitch(cda, config, kNBWCSwitch, value);
        if (reason != kCanChangeEditableControllerNBWCAllowed || value != kControllerNBWCDisabled) {
            return reason;
        }
        // Without the no-battery write cache the read share must fit what the controller allows then.
        const VK_BYTE read = config.controller_read_cache_percent;
        const VK_WORD limits = VK_GetControllerNonBatteryBackedReadCachePercentLimits(cda);
        const VK_BYTE minimum = GET_CONTROLLER_NON_BATTERY_BACKED_MIN_READ_CACHE_PERCENT(limits);
        const VK_BYTE maximum = GET_CONTROLLER_NON_BATTERY_BACKED_MAX_READ_CACHE_PERCENT(limits);
        // Any invalid read share or limit skips the test. For example, limits of 20 to 80 with a
        // staged read share of 90 refuse the disable with NotInRange.
        if (read != kControllerReadCachePercentInvalid &&
            minimum != kGetControllerNonBatteryBackedReadCachePercentLimitsInvalid &&
            maximum != kGetControllerNonBatteryBackedReadCachePercentLimitsInvalid &&
            (read < minimum || read > maximum)) {
            return kCanChangeEditableControllerNBWCReadCachePercentNotInRange;
        }
        return kCanChangeEditableControllerNBWCAllowed;
    };
    return StagedAnswer(cda, kCanChangeEditableControllerNBWCNoEditableConfigCreated, OnConfiguration(check));
}

// Waiting for cache room uses the shared checks with no additions.
VK_BYTE VK_CanChangeEditableControllerWaitForCacheRoom(PCDA cda, VK_BYTE value) {
    return StagedAnswer(cda, kCanChangeEditableControllerWaitForCacheRoomNoEditableConfigCreated,
                        OnConfiguration([&](EDITABLE_CONFIGURATION& config) {
                            return CanChangeCacheSwitch(cda, config, kWaitForCacheRoomSwitch, value);
                        }));
}

VK_WORD VK_GetEditableControllerReadCachePercentLimits(PCDA cda) {
    // The write share already weighs the staged no-battery write cache; 255 reads as both limits 101.
    return telmar::settings::ReadCacheLimits(_VK_GetControllerMaxWriteCachePercent(cda, kTrue));
}

// Does not look at logical drives, so it answers for an empty configuration.
// VK_CanChangeEditableControllerReadCachePercent adds those checks.
VK_BYTE VK_CanChangeEditableControllerReadCachePercentOnEmptyConfig(PCDA cda, VK_BYTE percent) {
    const auto check = [&](EDITABLE_CONFIGURATION& config) -> VK_BYTE {
        if (telmar::ControllerLockedOrUnread(cda)) {
            return kCanChangeEditableControllerReadCachePercentControllerStatusNotOK;
        }
        if (InHBAMode(cda)) {
            return kCanChangeEditableControllerReadCachePercentInHBAMode;
        }
        if (NoCache(cda)) {
            return kCanChangeEditableControllerReadCachePercentNoCachePresent;
        }
        if (CacheDisabled(cda)) {
            return kCanChangeEditableControllerReadCachePercentCacheStatusNotOk;
        }
        if (VK_IsEditableControllerLUCacheEnabled(cda)) {
            return kCanChangeEditableControllerReadCachePercentLUCacheEnabled;
        }
        // Writes are cached without a charged backup power source only by the no-battery write cache.
        if (VK_GetControllerBackupPowerSourceStatus(cda) != kControllerBackupPowerSourcePresentAndCharged &&
            config.controller_nbwc == kControllerNBWCDisabled && percent != 100) {
            return kCanChangeEditableControllerReadCachePercentBadPowerSource;
        }
        // Only multiples of 5 up to 100 pass: 35 passes, while 33 and 105 are invalid.
        if (percent % 5 != 0 || percent > 100) {
            return kCanChangeEditableControllerReadCachePercentInvalidValue;
        }
        // Limits come from the staged write share. NotInRange is tested, then NoChange against the
        // staged percent.
        const VK_WORD limits = VK_GetEditableControllerReadCachePercentLimits(cda);
        if (percent < GET_EDITABLE_CONTROLLER_MIN_READ_CACHE_PERCENT(limits) ||
            percent > GET_EDITABLE_CONTROLLER_MAX_READ_CACHE_PERCENT(limits)) {
            return kCanChangeEditableControllerReadCachePercentNotInRange;
        }
        return percent == config.controller_read_cache_percent
                   ? kCanChangeEditableControllerReadCachePercentNoChange
                   : kCanChangeEditableControllerReadCachePercentAllowed;
    };
    return StagedAnswer(cda, kCanChangeEditableControllerReadCachePercentNoEditableConfigCreated,
                        OnConfiguration(check));
}

// Adds two checks after the empty-configuration ones: at least one staged logical drive, and one
// using the controller cache.
VK_BYTE VK_CanChangeEditableControllerReadCachePercent(PCDA cda, VK_BYTE percent) {
    CDALock guard(cda);
    const VK_BYTE reason = VK_CanChangeEditableControllerReadCachePercentOnEmptyConfig(cda, percent);
    if (reason != kCanChangeEditableControllerReadCachePercentAllowed) {
        return reason;
    }
    // Allowed is answered only from the check run on a staged configuration, and the lock held
    // here keeps that configuration attached, so the pointer is set.
    if (_VK_GetEditableConfiguration(cda)->editable_ld_count == 0) {
        return kCanChangeEditableControllerReadCachePercentNoLogicalDrives;
    }
    return __VK_ControllerCacheIsActive(cda)
               ? kCanChangeEditableControllerReadCachePercentAllowed
               : kCanChangeEditableControllerReadCachePercentControllerCacheInactive;
}

namespace {

// The three cache settings' Change: the check, its trace, then the value and the cache dirty bit.
VK_BOOL ChangeCacheSetting(PCDA cda, VK_BYTE value, VK_BYTE EDITABLE_CONFIGURATION::*member,
                           VK_BYTE (*can)(PCDA, VK_BYTE), const EditPlace& at = {}) {
    // Hands kAllowed as the permitting answer and marks the cache-configuration flag, not the
    // controller-parameters flag the table rows use.
    return ApplyIfAllowed(
               cda, kAllowed, can, value,
               [value, member](EDITABLE_CONFIGURATION& config) {
                   config.*member = value;
                   config.flags |= kEditableConfigCacheConfig;
               },
               at)
               ? kTrue
               : kFalse;
}

} // namespace

VK_BOOL VK_ChangeEditableControllerNBWC(PCDA cda, VK_BYTE value) {
    return ChangeCacheSetting(cda, value, &EDITABLE_CONFIGURATION::controller_nbwc,
                              VK_CanChangeEditableControllerNBWC);
}

VK_BOOL VK_ChangeEditableControllerWaitForCacheRoom(PCDA cda, VK_BYTE value) {
    return ChangeCacheSetting(cda, value, &EDITABLE_CONFIGURATION::controller_wait_for_cache_room,
                              VK_CanChangeEditableControllerWaitForCacheRoom);
}

VK_BOOL VK_ChangeEditableControllerReadCachePercent(PCDA cda, VK_BYTE value) {
    return ChangeCacheSetting(cda, value, &EDITABLE_CONFIGURATION::controller_read_cache_percent,
                              VK_CanChangeEditableControllerReadCachePercent);
}
