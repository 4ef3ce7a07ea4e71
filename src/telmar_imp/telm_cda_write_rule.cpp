// The rule every writer follows: one write at a time per controller in the process, and a picture of
// the controller made the controller's as it is now before the write's check, proven cheaply where
// the writer names what it rests on, and freeing nothing a caller holds.
#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ppavl_discovery.h"
#include "ptelm_cda.h"
#include "telm_cda_internal.h"
#include "telm_cda_write_rule.h"
#include "telm_cda_writeback.h"
#include "telm_encryption_requests.h"
#include "telm_log.h"
#include "telm_records.h"

namespace telmar::write_rule {

// The record a descriptor stood in: its kind above its number. A hash of the library's own keeps the
// table's code out of the library's exported names.
struct RecordKeyHash {
    size_t operator()(std::uint32_t key) const noexcept { return key; }
};

// Descriptors set aside by fresh reads, by the record they stood in: the one a record takes back is
// found at once, whatever else is kept.
struct RetiredHandles {
    std::unordered_multimap<std::uint32_t, DeviceDescriptor, RecordKeyHash> handles;
};

namespace {

// One write lock per controller in the process, never given back: a process sees a few controllers.
// Past the table's end every further controller shares the last lock, which only serialises more.
constexpr size_t kControllerLocks = 32;
constexpr size_t kKeySize = 256;
struct ControllerLock {
    char key[kKeySize];
    std::recursive_mutex mutex;
};
struct Registry {
    std::mutex guard;
    size_t used = 0;
    ControllerLock locks[kControllerLocks];
};
Registry& Locks() {
    static Registry* registry = new Registry;
    return *registry;
}

// The write scopes this thread is in, innermost last.
struct Scope {
    std::recursive_mutex* mutex;
    PCDA cda;
    bool taken;
};
thread_local std::vector<Scope> scopes;

// The controller's identity: its device path, else its node name, else the descriptor's address.
void ControllerKey(DeviceDescriptor controller, char (&key)[kKeySize]) {
    std::memset(key, 0, sizeof(key));
    for (const VK_BYTE id :
         {static_cast<VK_BYTE>(kDevicePropertySysPath), static_cast<VK_BYTE>(kDevicePropertyNodeName)}) {
        // One byte names the property, the last stays NUL.
        key[0] = static_cast<char>('0' + id);
        if (PN_GetDeviceSystemPropertySize(controller, id) != 0 &&
            PN_GetDeviceSystemProperty(controller, id, key + 1, kKeySize - 2) == 0) {
            return;
        }
        std::memset(key, 0, sizeof(key));
    }
    key[0] = 'D';
    std::memcpy(key + 1, &controller, sizeof(controller));
}

std::recursive_mutex* ControllerMutex(DeviceDescriptor controller, bool create) {
    char key[kKeySize];
    ControllerKey(controller, key);
    Registry& registry = Locks();
    std::lock_guard<std::mutex> guard(registry.guard);
    for (size_t k = 0; k < registry.used; ++k) {
        if (std::memcmp(registry.locks[k].key, key, kKeySize) == 0) {
            return &registry.locks[k].mutex;
        }
    }
    if (registry.used == kControllerLocks) {
        return &registry.locks[kControllerLocks - 1].mutex;
    }
    if (!create) {
        return nullptr;
    }
    ControllerLock& fresh = registry.locks[registry.used++];
    std::memcpy(fresh.key, key, kKeySize);
    return &fresh.mutex;
}

// The controller-level copies the write's check reads again on demand; the rest (enclosures, feature
// pages, manufacturing data, remote volumes, discovery and out-of-band settings) describe the
// hardware, not its configuration, and stay.
constexpr VK_DWORD kKeptAcrossProof = kCDAValidEnclosures | kCDAValidFeaturePages | kCDAValidRemoteVolumes |
                                      kCDAValidManufacturingData | kCDAValidDefaultDiscoveryConfiguration |
                                      kCDAValidPendingDiscoveryConfiguration |
                                      kCDAValidActiveDiscoveryConfiguration | kCDAValidOOBMessageInterface;

// The drive's identity with what changes by the minute (temperatures, hours, wear) left out.
CDA_PHYSICAL_DRIVE_STATUS Settled(CDA_PHYSICAL_DRIVE_STATUS identity) {
    identity.bCurrentTemperature = 0;
    identity.bMaximumTemperature = 0;
    identity.wPowerOnHours = 0;
    identity.wPercentEnduranceUsed = 0;
    return identity;
}

// Whether the controller still holds the configuration the picture was built from, as far as a
// write naming `array` and `drives` rests on it. The identify copy is read again on the way.
bool PictureHolds(PCDA cda, VK_WORD array, const VK_WORD* drives, size_t count) {
    _CDA* c = _VK_CDA(cda);
    if (!(c->flags[kCDAFlagsModel] & kCDAModelArraysBuilt) ||
        !(c->flags[kCDAFlagsBuffers] & kCDAValidIdentifyController)) {
        return false;
    }
    const VK_WORD ld_count = c->identify_controller_buffer.wExtendedLogicalUnitCount;
    c->flags[kCDAFlagsBuffers] &= ~kCDAValidIdentifyController;
    if (!VK_RequestIdentifyControllerBuffer(cda) ||
        c->identify_controller_buffer.wExtendedLogicalUnitCount != ld_count) {
        return false;
    }
    VK_WORD existing = 0;
    for (VK_WORD ld = 0; ld < c->ld_records_in_use; ++ld) {
        const LogicalDriveRecord& record = c->ld_record_list[ld];
        if (!(record.flags & kLDRecordExists)) {
            continue;
        }
        ++existing;
        LOGICAL_DRIVE_CONFIG config;
        std::memset(&config, 0, sizeof(config));
        if (!(record.flags & kLDRecordConfigValid) || !VK_GetSenseConfigurationBuffer(cda, ld, &config) ||
            std::memcmp(&config, &record.sense_config_buffer, sizeof(config)) != 0) {
            return false;
        }
        if (record.flags & kLDRecordStatusValid) {
            CDA_LOGICAL_DRIVE_STATUS status;
            if (!telmar::ReadLogicalDriveStatusNow(cda, ld, status) ||
                std::memcmp(&status, &record.sense_logical_drive_status_buffer, sizeof(status)) != 0) {
                return false;
            }
        }
    }
    if (existing != ld_count) {
        return false;
    }
    std::bitset<kMaxPhysicalDrivesSupported> named;
    for (size_t k = 0; k < count; ++k) {
        if (drives[k] < kMaxPhysicalDrivesSupported) {
            named.set(drives[k]);
        }
    }
    if (array < c->total_array_count && array < kMaxArraysSupported) {
        const ArrayRecord& record = c->array_record_list[array];
        for (VK_WORD pd = 0; pd < kMaxPhysicalDrivesSupported; ++pd) {
            for (const VK_BYTE* map : {record.data_drive_bitmap, record.spare_drive_bitmap,
                                       record.failed_drive_bitmap, record.transient_drive_bitmap}) {
                if (telmar::MapBit(map, kDriveBitmapSize, pd)) {
                    named.set(pd);
                }
            }
        }
    }
    for (VK_WORD pd = 0; pd < c->pd_records_in_use; ++pd) {
        if (!named.test(pd) || !(c->pd_record_list[pd].flags & kPDRecordIdentifyValid)) {
            continue;
        }
        CDA_PHYSICAL_DRIVE_STATUS identity;
        if (!telmar::ReadPhysicalDriveIdentityNow(cda, pd, identity)) {
            return false;
        }
        const CDA_PHYSICAL_DRIVE_STATUS now = Settled(identity);
        const CDA_PHYSICAL_DRIVE_STATUS held = Settled(c->pd_record_list[pd].identify_physical_drive_buffer);
        if (std::memcmp(&now, &held, sizeof(now)) != 0) {
            return false;
        }
    }
    return true;
}

std::uint32_t RecordKey(HandleRecord record, VK_WORD number) {
    return (static_cast<std::uint32_t>(record) << 16) | number;
}

// Sets `handle` aside alive. Memory for the note lacking, it is left alive unnoted rather than freed:
// a caller may hold it.
void Retire(RetiredHandles& retired, HandleRecord record, VK_WORD number, DeviceDescriptor handle) {
    try {
        retired.handles.emplace(RecordKey(record, number), handle);
    } catch (const std::bad_alloc&) {
        TELM_LOG(1, "%s: no memory to keep a descriptor; it stays allocated\n", __func__);
    }
}

// Takes the descriptors out of the records, alive, so that clearing the records frees none of them.
void RetireHandles(_CDA* c) {
    if (c->retired_handles == nullptr) {
        c->retired_handles = new (std::nothrow) RetiredHandles;
        if (c->retired_handles == nullptr) {
            TELM_LOG(1, "%s: no memory to keep descriptors; they stay allocated\n", __func__);
        }
    }
    for (VK_WORD pd = 0; pd < c->pd_records_in_use; ++pd) {
        if (DeviceDescriptor handle = std::exchange(c->pd_record_list[pd].physical_drive_handle, nullptr)) {
            if (c->retired_handles != nullptr) {
                Retire(*c->retired_handles, HandleRecord::kPhysicalDevice, pd, handle);
            }
        }
    }
    for (VK_WORD ld = 0; ld < c->ld_records_in_use; ++ld) {
        if (DeviceDescriptor handle = std::exchange(c->ld_record_list[ld].logical_drive_handle, nullptr)) {
            if (c->retired_handles != nullptr) {
                Retire(*c->retired_handles, HandleRecord::kLogicalDrive, ld, handle);
            }
        }
    }
}

} // namespace

// The one answer to whether a request changes the controller; the table and why are recorded in
// docs/wire-decisions.md. Flashing and pass-through take no data-area lock and are not asked about.
bool ChangesController(const BMICRequest& request) {
    if (request.transfer_type == eDATA_TRANSFER_IN || request.transfer_type == eDATA_TRANSFER_IN_MESSAGE) {
        return false;
    }
    // The encryption and managed-SED opcodes carry their function in CDB byte 5, the detail's low byte.
    const VK_DWORD function = request.bmic_detail & 0xFF;
    switch (request.bmic_opcode) {
        case BMIC_SET_CONFIGURATION:
        case BMIC_CHANGE_CONFIGURATION:
        case BMIC_LABEL_LOGICAL_DRIVE:
        case BMIC_JOIN_SPLIT_MIRROR:
        case BMIC_CLEAR_CONFIGURATION:
        case BMIC_ENABLE_FAILED_LOGICAL_DRIVE:
        case BMIC_ENABLE_FAILED_TRANSFORMING_LOGICAL_DRIVE:
        case BMIC_SET_SURFACE_DELAY:
        case BMIC_SET_MNP_DELAY:
        case BMIC_SET_CONTROLLER_PARAMETERS:
        case BMIC_I2C_OOB_CONFIGURATION:
        case BMIC_DISCOVERY_CONFIGURATION:
        case BMIC_SET_CONTROLLER_TIME:
        case BMIC_SET_CACHE_CONFIGURATION:
        case BMIC_RECOVER_CACHE_MODULE:
        case BMIC_POWER_MODE:
            return true;
        case BMIC_ENCRYPTION:
            // Every write but the password check, which only verifies: a login sets nothing.
            switch (function) {
                case kEncryptionFunctionSetIkek:
                case kEncryptionFunctionSetPassword:
                case kEncryptionFunctionSetMode:
                case kEncryptionFunctionSetKeyCache:
                case kEncryptionFunctionRekey:
                case kEncryptionFunctionLockFirmware:
                case kEncryptionFunctionReturnToFactory:
                case kEncryptionFunctionSetLocalKek:
                case kEncryptionFunctionSetRecoveryParams:
                case kEncryptionFunctionCheckRecoveryParams: // sets the new password the answer allows
                case kEncryptionFunctionImportForeignKey:
                case kEncryptionFunctionRescanKeys:
                case kEncryptionFunctionSetBootPassword:
                case kEncryptionFunctionUnlockVolumes:
                case kEncryptionFunctionRemoveBootPassword:
                case kEncryptionFunctionSuspendBootPassword:
                case kEncryptionFunctionResumeBootPassword:
                case kEncryptionFunctionDriveFeatures:
                    return true;
                default:
                    return false;
            }
        case BMIC_MANAGED_SED:
            switch (function) {
                case kManagedSEDEnableLocal:
                case kManagedSEDChangeAdapterPassword:
                case kManagedSEDChangeMasterKey:
                case kManagedSEDDisable:
                case kManagedSEDUnlock:
                case kManagedSEDRevert:
                case kManagedSEDRevertPSID:
                case kManagedSEDTakeOwnership:
                case kManagedSEDSecureVolume:
                case kManagedSEDImportForeign:
                    return true;
                default:
                    return false;
            }
        default:
            return false;
    }
}

ControllerHold::ControllerHold(PCDA cda) {
    if (cda == nullptr || CDALock::Nested(cda) || _VK_CDA(cda)->controller_handle == nullptr) {
        return;
    }
    auto* mutex = ControllerMutex(_VK_CDA(cda)->controller_handle, true);
    mutex->lock();
    scopes.push_back({mutex, cda, false});
    mutex_ = mutex;
    cda_ = cda;
}

void ControllerHold::Finish() {
    if (mutex_ == nullptr || scopes.empty() || scopes.back().cda != cda_) {
        return;
    }
    if (scopes.back().taken) {
        FreeRetired(_VK_CDA(cda_));
    }
}

ControllerHold::~ControllerHold() {
    if (mutex_ == nullptr) {
        return;
    }
    scopes.pop_back();
    static_cast<std::recursive_mutex*>(mutex_)->unlock();
}

bool Held(DeviceDescriptor controller) {
    if (scopes.empty() || controller == nullptr) {
        return false;
    }
    const std::recursive_mutex* mutex = ControllerMutex(controller, false);
    return std::any_of(scopes.begin(), scopes.end(), [mutex](const Scope& s) { return s.mutex == mutex; });
}

void NoteWriteTaken(DeviceDescriptor controller, const BMICRequest& request) {
    if (scopes.empty() || controller == nullptr || !ChangesController(request)) {
        return;
    }
    const std::recursive_mutex* mutex = ControllerMutex(controller, false);
    for (Scope& scope : scopes) {
        scope.taken = scope.taken || scope.mutex == mutex;
    }
}

void ReleaseHandles(_CDA* c) {
    const bool in_scope =
        std::any_of(scopes.begin(), scopes.end(), [c](const Scope& s) { return _VK_CDA(s.cda) == c; });
    if (in_scope) {
        RetireHandles(c);
    } else {
        FreeRetired(c);
    }
}

void CheckWriteSend(DeviceDescriptor controller, const BMICRequest& request) {
    if (!ChangesController(request) || !CDALock::Any() || Held(controller)) {
        return;
    }
    TELM_SOFT_ASSERT("write lock held", "BMIC 0x%02X (detail 0x%08X) sent outside the write rule\n",
                     request.bmic_opcode, request.bmic_detail);
}

void Refresh(PCDA cda, bool prove, VK_WORD array, const VK_WORD* drives, size_t count) {
    _CDA* c = _VK_CDA(cda);
    if (prove && PictureHolds(cda, array, drives, count)) {
        c->flags[kCDAFlagsBuffers] &= kKeptAcrossProof | kCDAValidIdentifyController;
        c->flags[kCDAFlagsReadCachePercent] = 0;
        TELM_LOG(3, "%s: configuration unchanged, picture kept\n", __func__);
        return;
    }
    RetireHandles(c);
    __VK_UnInitializeCDA(cda);
    __VK_InitializeCDA(cda);
}

void FreeRetired(_CDA* c) {
    if (c == nullptr || c->retired_handles == nullptr) {
        return;
    }
    for (const auto& [record, handle] : c->retired_handles->handles) {
        pavlin::TrackedPtr<std::remove_pointer_t<DeviceDescriptor>> owner(handle);
    }
    delete std::exchange(c->retired_handles, nullptr);
}

DeviceDescriptor TakeBack(_CDA* c, HandleRecord record, VK_WORD number, DeviceDescriptor listed) {
    if (c == nullptr || c->retired_handles == nullptr || listed == nullptr) {
        return nullptr;
    }
    const size_t size = PN_GetDeviceDescriptorSize(listed);
    auto& handles = c->retired_handles->handles;
    const auto [first, last] = handles.equal_range(RecordKey(record, number));
    for (auto it = first; it != last; ++it) {
        if (PN_GetDeviceDescriptorSize(it->second) == size && std::memcmp(it->second, listed, size) == 0) {
            const DeviceDescriptor kept = it->second;
            handles.erase(it);
            return kept;
        }
    }
    return nullptr;
}

} // namespace telmar::write_rule
