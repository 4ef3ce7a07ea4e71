// Commands on the controller as a whole: reset, pause and resume, SCSI pass-through to the
// controller, cache-module recovery and the controller's logs.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ppavl_commands.h"
#include "ppavl_debug.h"
#include "ppavl_platform.h"
#include "ptelm_cda.h"
#include "ptelm_commands.h"
#include "ptelm_features.h"
#include "ptelm_utils.h"
#include "telm_common.h"
#include "telm_flash_controller.h"
#include "telm_log.h"
#include "telm_passthrough.h"
#include "telm_private.h"
#include "telm_cda_write_rule.h"

namespace {

// Transport command status for a read that moved fewer bytes than asked;
// __VK_SendControllerDebugLogCommand treats a piece answered with it as failed, even when the SCSI
// status is GOOD.
constexpr VK_WORD kCISSCommandStatusDataUnderrun = 0x0002;
// Bit of bCacheSupportFlags that VK_CanRecoverCacheModule tests, e.g. flags 0x24 give 0x24 & 0x20
// = 0x20 (allowed) while 0x04 gives 0 (not allowed).
constexpr VK_BYTE kCacheSupportsModuleRecovery = 0x20;
// Sent as bmic_detail when the caller also asks to pause hot-plug events; 0 is sent otherwise.
constexpr VK_DWORD kPauseHotPlugEvents = 1;

// Stride of the persistent event log: the fetched log is trimmed to a multiple of it and the
// enumerator steps by it.
constexpr size_t kEventSize = sizeof(PersistentControllerEvent);

} // namespace

// Answers null for a null data area; takes no lock.
DeviceDescriptor VK_GetControllerDeviceDescriptor(PCDA cda) {
    return cda != nullptr ? _VK_CDA(cda)->controller_handle : nullptr;
}

// reset_type goes to the controller unchanged; kTrue only when the reset command's status is OK.
VK_BOOL VK_ResetController(PCDA cda, VK_BYTE reset_type) {
    if (cda == nullptr) {
        return kFalse;
    }
    return PN_SendResetControllerCommand(_VK_CDA(cda)->controller_handle, reset_type) == eCOMMAND_STATUS_OK
               ? kTrue
               : kFalse;
}

// Any nonzero pause_hot_plug_events selects kPauseHotPlugEvents; the write carries no buffer, so
// it cannot be judged short and succeeds only on a GOOD answer.
VK_BOOL VK_ControllerPauseBackgroundActivity(PCDA cda, VK_BOOL pause_hot_plug_events) {
    if (cda == nullptr) {
        return kFalse;
    }
    DeviceDescriptor device = _VK_CDA(cda)->controller_handle;
    // Refuses without sending anything when the controller cannot take a BMIC command.
    if (PN_CanExecuteBMICCommand(device) != kCanExecuteBMICCommandOK) {
        return kFalse;
    }
    return _VK_BMICHelperWriteBuffer(device, BMIC_PAUSE_BACKGROUND_ACTIVITY,
                                     pause_hot_plug_events ? kPauseHotPlugEvents : 0, 0, nullptr, 0);
}

// Counterpart of the pause: same BMIC readiness check, detail 0 and no buffer.
VK_BOOL VK_ControllerResumeBackgroundActivity(PCDA cda) {
    if (cda == nullptr) {
        return kFalse;
    }
    DeviceDescriptor device = _VK_CDA(cda)->controller_handle;
    if (PN_CanExecuteBMICCommand(device) != kCanExecuteBMICCommandOK) {
        return kFalse;
    }
    return _VK_BMICHelperWriteBuffer(device, BMIC_RESUME_BACKGROUND_ACTIVITY, 0, 0, nullptr, 0);
}

// Success reflects only the transport's command status; the SCSI status and sense stay in the
// request for the caller to judge.
VK_BOOL VK_SendControllerSCSICommand(PCDA cda, PSCSIRequest request) {
    if (cda == nullptr || request == nullptr) {
        return kFalse;
    }
    return PN_ExecuteSCSICommand(_VK_CDA(cda)->controller_handle, request) == eCOMMAND_STATUS_OK ? kTrue
                                                                                                 : kFalse;
}

// Answers a reason code rather than a boolean: firmware activation in progress is checked before
// firmware support, and a null data area or a failed status request both count as not allowed by
// firmware.
VK_BYTE VK_CanRecoverCacheModule(PCDA cda) {
    if (cda == nullptr) {
        return kCanRecoverCacheModuleNotAllowedByFirmware;
    }
    // One lock covers the activation check, the status request and the read of the flag from the
    // data area's copy, so the flag comes from the buffer just requested.
    CDALock guard(cda);
    if (_VK_IsControllerOnlineFirmwareActivationRunning(cda, kFalse)) {
        return kCanRecoverCacheModuleControllerOFAActive;
    }
    if (VK_RequestSenseCacheConfigStatusBuffer(cda) &&
        (_VK_CDA(cda)->sense_cache_config_status_buffer.bCacheSupportFlags & kCacheSupportsModuleRecovery) !=
            0) {
        return kCanRecoverCacheModuleAllowed;
    }
    return kCanRecoverCacheModuleNotAllowedByFirmware;
}

// kTrue only when recovery was allowed, the command was carried and the controller answered GOOD.
VK_BOOL VK_RecoverCacheModule(PCDA cda) {
    if (cda == nullptr) {
        return kFalse;
    }
    // The write lock is held across the permission check, the command and the re-initialisation,
    // so no other user of the data area sees it between them.
    CDAWriteLock guard(cda, {});
    if (VK_CanRecoverCacheModule(cda) != kCanRecoverCacheModuleAllowed) {
        return kFalse;
    }
    ScsiCommandSenseData sense = {};
    const VK_BOOL sent = _VK_BMICHelperWriteBufferWithSense(
        _VK_CDA(cda)->controller_handle, BMIC_RECOVER_CACHE_MODULE, 0, 0, nullptr, 0, &sense);
    // CHECK CONDITION or any other non-GOOD status counts as not recovered, even though the
    // command was carried.
    const bool recovered = _VK_BMICSenseSaysDone(sent, sense);
    // The cache module's state is part of what the data area cached, whatever the outcome.
    VK_ReInitializeCDA(cda);
    return recovered ? kTrue : kFalse;
}

// Packs the action into the high byte and the log type into the low byte of the LUN field, e.g.
// action 0x01 with type 0x03 gives 0x0103; the offset travels as bmic_detail.
VK_BOOL __VK_SendControllerDebugLogCommand(PCDA cda, void* buffer, VK_DWORD size, VK_BYTE log_type,
                                           VK_BYTE action, VK_DWORD offset) {
    if (cda == nullptr) {
        return kFalse;
    }
    ScsiCommandSenseData sense = {};
    const auto lun = static_cast<VK_WORD>((static_cast<VK_WORD>(action) << 8) | log_type);
    // No total offset is given, so a GOOD reply cut short is judged by the helper's whole-reply
    // check.
    const VK_BOOL sent = _VK_BMICHelperReadBufferWithSense(
        _VK_CDA(cda)->controller_handle, BMIC_CONTROLLER_DEBUG_LOG, offset, lun, buffer, size, &sense);
    // A piece that came short is not the log: its tail would read as zeros.
    return _VK_BMICSenseSaysDone(sent, sense) && sense.command_status != kCISSCommandStatusDataUnderrun
               ? kTrue
               : kFalse;
}

// Two phases: a size query, then reads in pieces at increasing offsets. The buffer is allocated
// with VK_malloc and the caller frees it with VK_free; *size stays 0 on every failure.
VK_BYTE* __VK_GetControllerDebugLog(PCDA cda, VK_DWORD* size, VK_BYTE log_type) {
    if (size == nullptr) {
        return nullptr;
    }
    *size = 0;
    if (cda == nullptr) {
        return nullptr;
    }
    // One lock covers the size query and every piece, so no other command through this data area
    // falls between them.
    CDALock guard(cda);

    VK_DWORD reported = 0;
    // A size of zero is treated like a failed query: there is nothing to allocate.
    if (!__VK_SendControllerDebugLogCommand(cda, &reported, sizeof(reported), log_type,
                                            kControllerLogActionGetSize, 0) ||
        reported == 0) {
        TELM_SOFT_ASSERT("success && *n > 0", "Failed to get log size\n");
        return nullptr;
    }
    // The size comes from the controller: a value no log can have is refused, not allocated.
    const size_t total = reported;
    if (total > kControllerLogMaxSize) {
        TELM_FUNC_LOG(1, "Controller log type %u reports %zu bytes, more than the %u accepted: refused\n",
                      log_type, total, static_cast<unsigned>(kControllerLogMaxSize));
        return nullptr;
    }
    auto* log = static_cast<VK_BYTE*>(VK_malloc(total));
    if (log == nullptr) {
        TELM_SOFT_ASSERT("debug_log_buffer != ((void *)0)", "Failed to allocate debug log\n");
        return nullptr;
    }
    // A piece the controller returns short leaves zeroes, never stale heap bytes.
    std::memset(log, 0, total);

    // Pieces go at offsets 0, chunk, 2*chunk and so on, the last one shorter, e.g. a total of
    // 10000 with chunks of 4096 reads 4096, 4096 and 1808 bytes.
    for (size_t read = 0; read < total;) {
        const size_t piece = VK_min(total - read, static_cast<size_t>(kControllerLogReadChunkSize));
        // Any failed piece discards the whole log; a partial log is never returned.
        if (!__VK_SendControllerDebugLogCommand(cda, log + read, static_cast<VK_DWORD>(piece), log_type,
                                                kControllerLogActionReadData, static_cast<VK_DWORD>(read))) {
            TELM_SOFT_ASSERT("success", "Failed while reading debug log\n");
            VK_free(log);
            return nullptr;
        }
        read += piece;
    }
    *size = static_cast<VK_DWORD>(total);
    return log;
}

VK_BYTE* VK_GetControllerLastCrashDump(PCDA cda, VK_DWORD* size) {
    return __VK_GetControllerDebugLog(cda, size, kControllerLogTypeLastCrashDump);
}

VK_BYTE* VK_GetControllerSerialOutputBuffer(PCDA cda, VK_DWORD* size) {
    return __VK_GetControllerDebugLog(cda, size, kControllerLogTypeSerialOutputBuffer);
}

// Answers the token as a hex string whose size counts the terminator, e.g. a 16-byte token gives
// 33; without the feature nothing is sent.
char* VK_GetControllerDebugToken(PCDA cda, VK_DWORD* size) {
    if (size == nullptr) {
        return nullptr;
    }
    *size = 0;
    if (cda == nullptr || !VK_ControllerSupportsDebugToken(cda)) {
        return nullptr;
    }
    VK_DWORD token_size = 0;
    VK_BYTE* token = __VK_GetControllerDebugLog(cda, &token_size, kControllerLogTypeDebugToken);
    if (token == nullptr) {
        return nullptr;
    }
    // Within the log cap, two digits per byte and the terminator still fit in 32 bits.
    const size_t text_size = 2 * static_cast<size_t>(token_size) + 1;
    // When the string cannot be allocated, null is returned with *size 0; the raw token is freed
    // either way.
    auto* text = static_cast<char*>(VK_malloc(text_size));
    if (text != nullptr) {
        VK_ConvertBufferToHexStringSafe(text, text_size, token, token_size);
        *size = static_cast<VK_DWORD>(text_size);
    }
    VK_free(token);
    return text;
}

VK_BYTE* VK_GetControllerPersistentEventLog(PCDA cda, VK_DWORD* size) {
    if (size == nullptr) {
        return nullptr;
    }
    *size = 0;
    if (cda == nullptr || !VK_ControllerSupportsPersistentEventLog(cda)) {
        return nullptr;
    }
    VK_DWORD log_size = 0;
    VK_BYTE* log = __VK_GetControllerDebugLog(cda, &log_size, kControllerLogTypePersistentEventLog);
    // A failed read leaves size 0, which is as incomplete as a short log.
    if (log == nullptr || log_size < kEventSize) {
        TELM_LOG(1, "Incomplete event data received from persistent event log buffer, discarding\n");
        VK_free(log);
        return nullptr;
    }
    // Trailing bytes of an unfinished record are dropped, e.g. with 32-byte events a 100-byte log
    // is reported as 96; the allocation itself is not shrunk.
    if (log_size % kEventSize != 0) {
        TELM_LOG(2, "Received partial event data, truncating log buffer at last full event\n");
        log_size = static_cast<VK_DWORD>(log_size - log_size % kEventSize);
    }
    *size = log_size;
    return log;
}

// Iterator over a fetched event log: a null current gives the first record, each later call the
// one after current, and null past the last whole record or for a current outside the log.
const PersistentControllerEvent*
VK_EnumeratePersistentEventLogBuffer(const void* log_buffer, VK_DWORD log_length,
                                     const PersistentControllerEvent* current) {
    if (log_buffer == nullptr) {
        return nullptr;
    }
    const auto* base = static_cast<const VK_BYTE*>(log_buffer);
    size_t next = 0;
    if (current != nullptr) {
        // Only a record inside this log has a successor.
        const auto at = reinterpret_cast<std::uintptr_t>(current);
        const auto start = reinterpret_cast<std::uintptr_t>(base);
        if (at < start || at - start >= log_length) {
            return nullptr;
        }
        // E.g. with 32-byte events in a 96-byte log, a current at offset 32 gives 64, while one at
        // 64 gives 96, which the next check refuses.
        next = static_cast<size_t>(at - start) + kEventSize;
    }
    // Also ends the walk at once for a log shorter than one record.
    if (next + kEventSize > log_length) {
        return nullptr;
    }
    return reinterpret_cast<const PersistentControllerEvent*>(base + next);
}
