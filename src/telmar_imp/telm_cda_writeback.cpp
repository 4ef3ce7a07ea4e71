// Caller-owned buffers and their write-back: each ForUpdate/write pair, the logical-drive
// configuration and LU cache writers, the discovery-configuration write and clearing the
// configuration.
#include "telm_cda_writeback.h"

#include <cstdio>
#include <cstring>

#include "pavl_bytes.h"
#include "ppavl_commands.h"
#include "ppavl_debug.h"
#include "ppavl_platform.h"
#include "ptelm_features.h"
#include "ptelm_utils.h"
#include "telm_cda_internal.h"
#include "telm_private.h"
#include "telm_common.h"
#include "telm_log.h"
#include "telm_cda_write_rule.h"

namespace {

// Passed as the detail word of the power-mode write; the paired buffer carries the survival mode
// itself.
constexpr VK_DWORD kPowerModeFunctionSetSurvival = 2;
// The sub-function sits in the upper 16 bits of the detail word (1 << 16), the same place the LU
// cache writes put their sub-command.
constexpr VK_DWORD kI2CReadConfiguration = 0x10000;     // sub-function 1
constexpr VK_DWORD kOOBReadMessageInterface = 0x60000;  // sub-function 6
constexpr VK_DWORD kOOBWriteMessageInterface = 0x50000; // sub-function 5
// Detail word of the discovery-configuration write; the buffer is written as the pending
// configuration, and the pending copy's validity bit is dropped on success.
constexpr VK_DWORD kDiscoveryFunctionSetPending = 2;
// Bit of the discovery-support word that must be set before the discovery configuration may be
// written.
constexpr VK_BYTE kDiscoveryWriteSupported = 0x04;
// LUN of every LU cache write; the logical drive travels in the low 16 bits of the detail word
// instead.
constexpr VK_WORD kLUCacheLUN = 1;
// "Logical Drive " is 14 characters; ld_number + 1 reaches 65536, which is 5 digits; with the
// terminator that makes 20.
constexpr size_t kMinDefaultLabelBuffer = 20;

// Logs at level 1 under the caller's file and line, so the report names the function that refused
// the logical-drive number.
void LogRangeError(const char* file, int line) {
    TELM_LOG_AT(1, file, line, "error: Request for ld out of range");
}

// Allocates one T with VK_malloc and zeroes every byte. The caller owns the result, and the paired
// write frees it with VK_free. A failed allocation is a soft assertion naming the caller's
// function and line, and returns NULL.
template <typename T>
T* AllocateZeroed(const char* function, int line, const char* expression, const char* name) {
    auto* p = static_cast<T*>(VK_malloc(sizeof(T)));
    if (p == nullptr) {
        TELM_SOFT_ASSERT_AT(function, line, "%s", "Failed to allocate %s buffer\n", expression, name);
        return nullptr;
    }
    std::memset(p, 0, sizeof(T));
    return p;
}

// A buffer read fresh from the controller, or NULL (logged with `failure` when it is not NULL).
template <typename T>
T* ReadForUpdate(PCDA cda, const char* function, int line, const char* expression, const char* name,
                 VK_BYTE opcode, VK_DWORD detail, VK_WORD lun, const char* failure) {
    // A NULL data area returns NULL before anything is allocated, so nothing needs freeing.
    if (cda == nullptr) {
        return nullptr;
    }
    T* p = AllocateZeroed<T>(function, line, expression, name);
    if (p == nullptr) {
        return nullptr;
    }
    // On a failed read the buffer is freed here. A NULL `failure` keeps that failure silent, as
    // the I2C and OOB reads ask.
    if (!telmar::ReadStructure(_VK_CDA(cda), opcode, detail, lun, *p)) {
        if (failure != nullptr) {
            TELM_LOG_AT(1, function, line, "%s", failure);
        }
        VK_free(p);
        return nullptr;
    }
    return p;
}

// The length a structure reports for itself, when it fits the buffer that holds it; 0 otherwise.
// The controller fills the total: a write never sends more than the buffer holds. The assertion
// names the writer at `function` and `line`.
template <typename T> VK_DWORD SelfReportedLength(const T& buffer, const char* function, int line) {
    // Example: a buffer that reports 0, or 600 for a 512-byte type, is refused with 0.
    // WriteAndFree then sends nothing, still frees the buffer and returns false.
    const VK_DWORD total = buffer.dwTotalStructureLength;
    if (total == 0 || total > sizeof(T)) {
        TELM_SOFT_ASSERT_AT(function, line, "total <= buffer size",
                            "Refused to write %u bytes from a %zu byte buffer\n", total, sizeof(T));
        return 0;
    }
    return total;
}

// Sends `buffer` with `opcode`, frees it, and on success clears `bits` of the buffer validity word.
template <typename T>
VK_BOOL WriteAndFree(PCDA cda, T* buffer, VK_BYTE opcode, VK_DWORD detail, VK_WORD lun, VK_DWORD length,
                     VK_DWORD bits) {
    // A NULL buffer returns false with nothing to free.
    if (buffer == nullptr) {
        return kFalse;
    }
    VK_BOOL ok = kFalse;
    // A NULL data area or a zero length sends nothing, yet the buffer is still freed below. The
    // write path has no other cleanup.
    if (cda != nullptr && length != 0) {
        ok = _VK_BMICHelperWriteBuffer(_VK_CDA(cda)->controller_handle, opcode, detail, lun, buffer, length);
    }
    VK_free(buffer);
    // Validity bits are cleared only after a successful send, so the next read fetches the
    // controller's new values. `ok` can only be true when cda was non-NULL.
    if (ok) {
        telmar::BufferFlags(_VK_CDA(cda)) &= ~bits;
    }
    return ok;
}

} // namespace

namespace telmar {

// Example: total 100, shift 0, write 80, so the current write share is 80%. With max 63 the read
// share is 37%, rounded up to a multiple of 5 as (37+4)/5*5 = 40. Read becomes 40 and write
// becomes 60. A maximum at or above the current share changes nothing.
bool RebalanceCacheSizes(CACHE_CONFIG_STATUS& status, VK_BYTE max_write_percent) {
    const VK_BYTE shift = status.bMemorySizeShiftFactor;
    if (shift >= 32 || max_write_percent > 100) {
        return false;
    }
    const VK_QWORD total = static_cast<VK_QWORD>(status.wTotalMemorySize) << shift;
    VK_BYTE current_write = 0;
    // A zero total leaves current_write at 0, so the next test returns before read_size divides by
    // the total.
    if (status.write_cache_size != 0 && status.wTotalMemorySize != 0) {
        const VK_QWORD percent = ((static_cast<VK_QWORD>(status.write_cache_size) << shift) * 100) / total;
        // A share above 255 is clamped to fit the byte.
        current_write = static_cast<VK_BYTE>(percent > 0xFF ? 0xFF : percent);
    }
    if (max_write_percent >= current_write) {
        return false;
    }
    VK_QWORD read_percent = 100u - max_write_percent;
    read_percent = (read_percent + 4) / 5 * 5;
    // Scaled back down by the shift, so read_cache_size is in the same unshifted unit the
    // structure holds.
    const VK_QWORD read_size = (read_percent * total / 100) >> shift;
    status.read_cache_size = static_cast<VK_WORD>(read_size);
    // Write takes the remainder, so the two sizes always add up to wTotalMemorySize.
    status.write_cache_size = static_cast<VK_WORD>(status.wTotalMemorySize - status.read_cache_size);
    return true;
}

// Example: total 1024, non-battery-backed 256, so (1024-256)*100/1024 = 75.
VK_BYTE MaxWriteCachePercent(const CACHE_CONFIG_STATUS& status, bool staged_nbwc_off, const char* function,
                             int line) {
    const VK_WORD total = status.wTotalMemorySize;
    const VK_WORD nbb = status.wNonBatteryBackedMemorySize;
    if (status.bBoardPresent == 0 || total == 0) {
        return 255;
    }
    // A total below the non-battery-backed size is only reported. The staged form still returns
    // 100 and the plain form falls through to 255.
    if (total < nbb) {
        TELM_SOFT_ASSERT_AT(function, line, "total_cache_size >= non_battery_cache_size",
                            "Total cache size (%u) is smaller than non-battery backed cache size (%u)\n",
                            static_cast<unsigned>(total), static_cast<unsigned>(nbb));
    }
    // The staged case returns 100 even when the sizes look wrong.
    if (staged_nbwc_off) {
        return 100;
    }
    if (total >= nbb) {
        return static_cast<VK_BYTE>((static_cast<VK_DWORD>(total - nbb) * 100) / total);
    }
    return 255;
}

} // namespace telmar

// Reads the controller's current parameters fresh into the caller's own buffer. A failure logs and
// returns NULL.
CONTROLLER_PARAMETERS* VK_GetControllerParametersBufferForUpdate(PCDA cda) {
    return ReadForUpdate<CONTROLLER_PARAMETERS>(cda, __func__, __LINE__, "return_buffer != NULL",
                                                "CONTROLLER_PARAMETERS", BMIC_SENSE_CONTROLLER_PARAMETERS, 0,
                                                0, "Sense ctrl params failed\n");
}

// Sends only the length the buffer reports, refused when out of range. On success the cached
// identify-controller and parameter copies are dropped.
VK_BOOL VK_UpdateControllerParameters(PCDA cda, CONTROLLER_PARAMETERS* buffer) {
    if (buffer == nullptr) {
        return kFalse;
    }
    return WriteAndFree(cda, buffer, BMIC_SET_CONTROLLER_PARAMETERS, 0, 0,
                        SelfReportedLength(*buffer, __func__, __LINE__),
                        kCDAValidIdentifyController | kCDAValidControllerParameters);
}

// Nothing is read: the caller gets a zeroed buffer and must fill every field before the update
// sends it.
SET_SURVIVAL_MODE* VK_GetControllerSurvivalPowerModeBufferForUpdate(PCDA /*cda*/) {
    return AllocateZeroed<SET_SURVIVAL_MODE>(__func__, __LINE__, "return_buffer != NULL",
                                             "SET_SURVIVAL_MODE");
}

VK_BOOL VK_UpdateControllerSurvivalPowerMode(PCDA cda, SET_SURVIVAL_MODE* buffer) {
    return WriteAndFree(cda, buffer, BMIC_POWER_MODE, kPowerModeFunctionSetSurvival, 0,
                        sizeof(SET_SURVIVAL_MODE), kCDAValidPowerMode);
}

// A zeroed buffer, not the controller's current values. The whole 512 bytes are sent back as
// filled.
SURFACE_DELAY* VK_GetSurfaceStatusBufferForUpdate(PCDA /*cda*/) {
    return AllocateZeroed<SURFACE_DELAY>(__func__, __LINE__, "return_buffer != NULL", "SURFACE_DELAY");
}

VK_BOOL VK_UpdateSurfaceStatus(PCDA cda, SURFACE_DELAY* buffer) {
    return WriteAndFree(cda, buffer, BMIC_SET_SURFACE_DELAY, 0, 0, sizeof(SURFACE_DELAY),
                        kCDAValidSurfaceStatus);
}

// A zeroed buffer, not the controller's current values. The whole 512 bytes are sent back as
// filled.
MNP_DELAY* VK_GetMNPDelayBufferForUpdate(PCDA /*cda*/) {
    return AllocateZeroed<MNP_DELAY>(__func__, __LINE__, "return_buffer != NULL", "MNP_DELAY");
}

VK_BOOL VK_UpdateMNPDelay(PCDA cda, MNP_DELAY* buffer) {
    return WriteAndFree(cda, buffer, BMIC_SET_MNP_DELAY, 0, 0, sizeof(MNP_DELAY), kCDAValidMNPStatus);
}

// A reported length larger than the structure is only logged here. VK_UpdateCacheConfigStatus then
// refuses to send that buffer.
CACHE_CONFIG_STATUS* VK_GetCacheConfigStatusBufferForUpdate(PCDA cda) {
    CACHE_CONFIG_STATUS* p = ReadForUpdate<CACHE_CONFIG_STATUS>(
        cda, __func__, __LINE__, "return_buffer != NULL", "CACHE_CONFIG_STATUS",
        BMIC_SENSE_CACHE_CONFIGURATION, 0, 0, "Sense cache config status failed\n");
    if (p != nullptr && p->dwTotalStructureLength > sizeof(CACHE_CONFIG_STATUS)) {
        TELM_FUNC_LOG(2, "Sense cache config status overflow\n");
    }
    return p;
}

VK_BOOL VK_UpdateCacheConfigStatus(PCDA cda, CACHE_CONFIG_STATUS* buffer) {
    if (buffer == nullptr) {
        return kFalse;
    }
    const VK_BOOL ok = WriteAndFree(
        cda, buffer, BMIC_SET_CACHE_CONFIGURATION, 0, 0, SelfReportedLength(*buffer, __func__, __LINE__),
        kCDAValidIdentifyController | kCDAValidControllerParameters | kCDAValidCacheConfigStatus);
    // The read-cache percent is kept in a separate validity word (flags[3]) that WriteAndFree's
    // bits do not reach, so it is dropped here.
    if (ok) {
        _VK_CDA(cda)->flags[kCDAFlagsReadCachePercent] &= ~kCDAValidReadCachePercent;
    }
    return ok;
}

// The logical-drive number is checked before anything is allocated. It is also passed as the LUN
// of the read.
LOGICAL_DRIVE_CONFIG* VK_GetLogicalDriveConfigurationBufferForUpdate(PCDA cda, VK_WORD ld_number) {
    if (ld_number >= kMaxLogicalDrivesSupported) {
        LogRangeError(__FILE__, __LINE__);
        return nullptr;
    }
    return ReadForUpdate<LOGICAL_DRIVE_CONFIG>(cda, __func__, __LINE__, "return_buffer != NULL",
                                               "LOGICAL_DRIVE_CONFIG", BMIC_SENSE_CONFIGURATION, 0, ld_number,
                                               "Sense ld config failed\n");
}

// Shared by the set, change and join-split-mirror writes, which differ only in opcode.
VK_BOOL _VK_SetLogicalDriveConfiguration(PCDA cda, VK_WORD ld_number, VK_BYTE opcode,
                                         LOGICAL_DRIVE_CONFIG* buffer) {
    if (ld_number >= kMaxLogicalDrivesSupported) {
        LogRangeError(__FILE__, __LINE__);
        return kFalse;
    }
    if (buffer == nullptr) {
        return kFalse;
    }
    VK_BOOL ok = kFalse;
    const VK_DWORD length = SelfReportedLength(*buffer, __func__, __LINE__);
    if (cda != nullptr && length != 0) {
        ScsiCommandSenseData sense{};
        const VK_BOOL sent = _VK_BMICHelperWriteBufferWithSense(_VK_CDA(cda)->controller_handle, opcode, 0,
                                                                ld_number, buffer, length, &sense);
        // Success needs both the send and sense data saying the command completed. A send that
        // returns with error sense counts as failure.
        ok = _VK_BMICSenseSaysDone(sent, sense) ? kTrue : kFalse;
    }
    // No validity bits are cleared here. Callers must refresh any cached logical-drive picture
    // themselves.
    VK_free(buffer);
    return ok;
}

VK_BOOL VK_SetConfiguration(PCDA cda, VK_WORD ld_number, LOGICAL_DRIVE_CONFIG* buffer) {
    return _VK_SetLogicalDriveConfiguration(cda, ld_number, BMIC_SET_CONFIGURATION, buffer);
}

VK_BOOL VK_ChangeConfiguration(PCDA cda, VK_WORD ld_number, LOGICAL_DRIVE_CONFIG* buffer) {
    return _VK_SetLogicalDriveConfiguration(cda, ld_number, BMIC_CHANGE_CONFIGURATION, buffer);
}

VK_BOOL VK_JoinSplitMirror(PCDA cda, VK_WORD ld_number, LOGICAL_DRIVE_CONFIG* buffer) {
    return _VK_SetLogicalDriveConfiguration(cda, ld_number, BMIC_JOIN_SPLIT_MIRROR, buffer);
}

// A zeroed buffer that the caller fills with the label.
LABEL_LOGICAL_DRIVE* VK_GetLabelLogicalDriveBufferForUpdate(PCDA /*cda*/) {
    return AllocateZeroed<LABEL_LOGICAL_DRIVE>(__func__, __LINE__, "return_buffer != NULL",
                                               "LABEL_LOGICAL_DRIVE");
}

VK_BOOL VK_LabelLogicalDrive(PCDA cda, VK_WORD ld_number, LABEL_LOGICAL_DRIVE* buffer) {
    if (ld_number >= kMaxLogicalDrivesSupported) {
        LogRangeError(__FILE__, __LINE__);
        return kFalse;
    }
    // Clears no validity bits; bits 0 leaves the cache untouched.
    return WriteAndFree(cda, buffer, BMIC_LABEL_LOGICAL_DRIVE, 0, ld_number, sizeof(LABEL_LOGICAL_DRIVE), 0);
}

PI2C_INFO VK_RequestI2ConfigurationForUpdate(PCDA cda) {
    // Read failure is silent here: `failure` is NULL.
    return ReadForUpdate<I2C_INFO>(cda, __func__, __LINE__, "i2c_info != ((void *)0)", "PBSI_CONFIGURATION",
                                   BMIC_I2C_OOB_CONFIGURATION, kI2CReadConfiguration, 0, nullptr);
}

VK_BOOL VK_SetI2Configuration(PCDA cda, PI2C_INFO info) {
    // A missing record sends nothing: there is no address to set.
    if (info == nullptr) {
        return kFalse;
    }
    VK_BOOL ok = kFalse;
    if (cda != nullptr) {
        // The write carries no buffer. The slave address goes into the top byte of the detail
        // word, so 0x40 becomes 0x40000000.
        ok = _VK_BMICHelperNoneBuffer(_VK_CDA(cda)->controller_handle, BMIC_I2C_OOB_CONFIGURATION,
                                      static_cast<VK_DWORD>(info->slave_address) << 24, info->configuration,
                                      0);
    }
    // Freed whether or not the send succeeded, or was skipped for a NULL data area.
    VK_free(info);
    return ok;
}

POOB_MESSAGE_INTERFACE VK_RequestOOBMessageInterfaceForUpdate(PCDA cda) {
    return ReadForUpdate<OOB_MESSAGE_INTERFACE>(
        cda, __func__, __LINE__, "oob_message_interface != ((void *)0)", "OOB_MESSAGE_INTERFACE",
        BMIC_I2C_OOB_CONFIGURATION, kOOBReadMessageInterface, 0, nullptr);
}

VK_BOOL VK_SetOOBMessageInterface(PCDA cda, POOB_MESSAGE_INTERFACE buffer) {
    return WriteAndFree(cda, buffer, BMIC_I2C_OOB_CONFIGURATION, kOOBWriteMessageInterface, 0,
                        sizeof(OOB_MESSAGE_INTERFACE), kCDAValidOOBMessageInterface);
}

PLU_CACHE_CREATE VK_RequestLUCacheConfigurationForUpdate(PCDA cda, VK_WORD ld_number) {
    if (ld_number >= kMaxLogicalDrivesSupported) {
        LogRangeError(__FILE__, __LINE__);
        return nullptr;
    }
    // An unsupported controller returns NULL before allocating.
    if (cda == nullptr || !(VK_ControllerSupportsLUCache(cda) & kControllerSupportsLUCacheSupported)) {
        return nullptr;
    }
    auto* p =
        AllocateZeroed<LU_CACHE_CREATE>(__func__, __LINE__, "ld_buffer != ((void *)0)", "LU_CACHE_CREATE");
    if (p == nullptr) {
        return nullptr;
    }
    // On a failed read the buffer is freed here and the caller gets NULL.
    if (!_VK_RequestLUCacheInfoBuffer(cda, ld_number, 0, p, sizeof(*p))) {
        VK_free(p);
        return nullptr;
    }
    return p;
}

VK_BOOL _VK_SetLUCacheConfiguration(PCDA cda, VK_WORD ld_number, VK_DWORD subcommand,
                                    PLU_CACHE_CREATE buffer) {
    if (ld_number >= kMaxLogicalDrivesSupported) {
        LogRangeError(__FILE__, __LINE__);
        return kFalse;
    }
    if (buffer == nullptr) {
        return kFalse;
    }
    const bool supported =
        cda != nullptr && (VK_ControllerSupportsLUCache(cda) & kControllerSupportsLUCacheSupported) != 0;
    // Example: modify (5) on drive 3 gives detail 0x50003. An unsupported controller gets length
    // 0, so nothing is sent, the buffer is freed and false is returned.
    return WriteAndFree(cda, buffer, BMIC_SET_CACHE_CONFIGURATION, (subcommand << 16) | ld_number,
                        kLUCacheLUN, supported ? sizeof(LU_CACHE_CREATE) : 0, 0);
}

VK_BOOL VK_CreateLUCache(PCDA cda, VK_WORD ld_number, PLU_CACHE_CREATE buffer) {
    return _VK_SetLUCacheConfiguration(cda, ld_number, kLUCacheSubcommandCreate, buffer);
}

VK_BOOL VK_ForceDestoryLUCache(PCDA cda, VK_WORD ld_number, PLU_CACHE_CREATE buffer) {
    return _VK_SetLUCacheConfiguration(cda, ld_number, kLUCacheSubcommandDestroy, buffer);
}

VK_BOOL VK_ModifyLUCache(PCDA cda, VK_WORD ld_number, PLU_CACHE_CREATE buffer) {
    return _VK_SetLUCacheConfiguration(cda, ld_number, kLUCacheSubcommandModify, buffer);
}

// The caller keeps ownership of the buffer: it is not freed on any path.
VK_BOOL VK_SetConnectorDiscoveryConfigurationBuffer(PCDA cda, PDISCOVERY_CONFIGURATION_BUFFER buffer) {
    if (cda == nullptr || buffer == nullptr) {
        return kFalse;
    }
    // The empty list takes the proof form: a picture that still matches keeps its records and only
    // drops controller-level facts. The support test below then reads the controller as it is now.
    CDAWriteLock guard(cda, {});
    if (!(VK_GetControllerConnectorDiscoveryConfigurationSupport(cda) & kDiscoveryWriteSupported)) {
        return kFalse;
    }
    _CDA* c = _VK_CDA(cda);
    const VK_BOOL ok = _VK_BMICHelperWriteBuffer(c->controller_handle, BMIC_DISCOVERY_CONFIGURATION,
                                                 kDiscoveryFunctionSetPending, 0, buffer, sizeof(*buffer));
    if (ok) {
        telmar::BufferFlags(c) &= ~kCDAValidPendingDiscoveryConfiguration;
    }
    return ok;
}

// Takes no write lock itself. The clear is sent first; if it fails, nothing else happens and false
// is returned.
VK_BOOL VK_ClearConfiguration(PCDA cda, VK_DWORD action_bits, VK_DWORD pd_number, VK_BOOL rescan_config) {
    if (cda == nullptr) {
        return kFalse;
    }
    _CDA* c = _VK_CDA(cda);
    CLEAR_CONTROLLER_CONFIG request{};
    request.dwActionBits = action_bits;
    request.dwDriveSpecifier = pd_number;
    if (!_VK_BMICHelperWriteBuffer(c->controller_handle, BMIC_CLEAR_CONFIGURATION, 0, 0, &request,
                                   sizeof(request))) {
        return kFalse;
    }
    // The cache configuration is read after the clear but before any rescan.
    CACHE_CONFIG_STATUS* update_buffer = VK_GetCacheConfigStatusBufferForUpdate(cda);
    if (rescan_config) {
        PN_ExecuteRegNewDiskMessage(c->controller_handle);
    }
    // The clear already succeeded, so a failed read still reports success.
    if (update_buffer == nullptr) {
        TELM_SOFT_ASSERT("update_buffer != ((void *)0)", "Failed to get cache config status buffer\n");
        return kTrue;
    }
    // The original copy lets an unchanged buffer skip the write entirely.
    CACHE_CONFIG_STATUS original;
    std::memcpy(&original, update_buffer, sizeof(original));
    // kFalse ignores any staged editable configuration. 255 means there is no board or total, so
    // the sizes are left alone.
    const VK_BYTE max_write = _VK_GetControllerMaxWriteCachePercent(cda, kFalse);
    if (max_write != 255) {
        telmar::RebalanceCacheSizes(*update_buffer, max_write);
    }
    // NBWC and wait-for-cache-room are cleared whatever the rebalance did.
    update_buffer->cache_configuration_flags &=
        static_cast<VK_BYTE>(~(kCacheConfigNBWCEnabled | kCacheConfigWaitForCacheRoom));
    if (std::memcmp(&original, update_buffer, sizeof(original)) != 0) {
        // A failed update is only logged: the clear itself stands, and the buffer was freed by the
        // update.
        if (!VK_UpdateCacheConfigStatus(cda, update_buffer)) {
            TELM_FUNC_LOG(1, "Set cache config failed\n");
        }
    } else {
        // No write took this buffer, so it is freed here.
        VK_free(update_buffer);
    }
    return kTrue;
}

VK_BYTE _VK_GetControllerMaxWriteCachePercent(PCDA cda, VK_BOOL check_editable_config) {
    if (cda == nullptr) {
        return 255;
    }
    // The sense request refreshes the data area's kept cache status under its lock, and the
    // percent is computed from that kept copy.
    CDALock guard(cda);
    if (!VK_RequestSenseCacheConfigStatusBuffer(cda)) {
        return 255;
    }
    _CDA* c = _VK_CDA(cda);
    // The staged override applies only when asked for and an editable configuration exists with
    // controller NBWC at 0. MaxWriteCachePercent then returns 100.
    const bool staged_nbwc_off = check_editable_config && c->editable_configuration != nullptr &&
                                 c->editable_configuration->controller_nbwc == 0;
    return telmar::MaxWriteCachePercent(c->sense_cache_config_status_buffer, staged_nbwc_off, __func__,
                                        __LINE__);
}

VK_BOOL _VK_GetLogicalDriveDefaultLabel(VK_WORD ld_number, char* label_buffer, size_t label_buffer_size) {
    if (label_buffer == nullptr || label_buffer_size < kMinDefaultLabelBuffer) {
        return kFalse;
    }
    // Every byte is zeroed first, so the bytes after the text are zero as well.
    std::memset(label_buffer, 0, label_buffer_size);
    char number[24] = {};
    // Labels count from 1: ld_number 0 becomes "Logical Drive 1".
    VK_ultoa(static_cast<VK_QWORD>(ld_number) + 1, number);
    std::snprintf(label_buffer, label_buffer_size, "Logical Drive %s", number);
    return kTrue;
}
