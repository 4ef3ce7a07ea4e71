// Offline firmware flash through the controller's collect buffer, the firmware's own image check,
// the active ROM image, online firmware activation and the raw manufacturing data.
#include <algorithm>
#include <cstring>

#include "pavl_bytes.h"
#include "pavl_tracked.h"
#include "ppavl_commands.h"
#include "ppavl_debug.h"
#include "ptelm_cda.h"
#include "ptelm_encryption.h"
#include "ptelm_features.h"
#include "ptelm_flash.h"
#include "ptelm_status.h"
#include "telm_common.h"
#include "telm_encryption_status.h"
#include "telm_features.h"
#include "telm_flash_controller.h"
#include "telm_log.h"
#include "telm_pprivate.h"
#include "telm_private.h"

namespace {

// Seconds handed as the timeout to the activate, image-validate and ROM-toggle commands; the
// remaining commands here pass 0 in that place.
constexpr VK_DWORD kLongCommandTimeoutSec = 60;
// Detail value for the activate command that asks the firmware to keep the collect buffer; a zero
// detail does not.
constexpr VK_DWORD kActivateKeepCollectBuffer = 1;
constexpr VK_DWORD kValidateImageDetail = 1;
// Added to the detail of an I2C NVRAM pass-through to mark a write; a read sends the data id alone
// in the top byte.
constexpr VK_DWORD kI2CNVRAMWrite = 0x10000;
// Controllers whose firmware feature version is below this refuse every raw manufacturing-data
// call as not supported.
constexpr VK_BYTE kMinimumManufacturingDataFeatureVersion = 7;
// The transport announces a data length in 16 bits.
constexpr VK_DWORD kMaxManufacturingDataLength = 0xFFFF;
// Bit of the identify record's active ROM status that, when set, makes the ROM toggle report not
// supported.
constexpr VK_BYTE kActiveROMToggleNotSupported = 0x10;

// Function codes of the online firmware activation command, sent as its detail value.
enum : VK_DWORD {
    kOFAFunctionValidate = 1,
    kOFAFunctionInitiate = 2,
    kOFAFunctionAbort = 4,
    kOFAFunctionSoftReset = 5,
};

// Every controller command here goes to this handle, taken from the CDA without the lock.
DeviceDescriptor Device(PCDA cda) {
    return _VK_CDA(cda)->controller_handle;
}

// Rounds up to whole chunks: an image one byte longer than two chunks counts 3, an exact multiple
// counts just the quotient, and an empty image counts 0.
VK_DWORD ChunkCount(VK_DWORD image_size) {
    return image_size / kFlashControllerChunkSize + (image_size % kFlashControllerChunkSize != 0 ? 1 : 0);
}

// The chunk count travels in 16 bits: a larger image would wrap and be activated half sent.
bool ImageFitsChunkCount(VK_DWORD image_size) {
    return ChunkCount(image_size) <= kFlashControllerMaxChunks;
}

// Translates the firmware's status byte into the library's status values; any byte not mapped here
// reads as unknown.
VK_BYTE MapOFAStatus(VK_BYTE firmware_status) {
    switch (firmware_status) {
        case 255:
            return kControllerOnlineFirmwareActivationStatusNotRunning;
        case 254:
            return kControllerOnlineFirmwareActivationStatusNotRunningLastAttemptFailed;
        case 252:
            return kControllerOnlineFirmwareActivationStatusNotRunningLastAttemptAborted;
        case 253:
            return kControllerOnlineFirmwareActivationStatusPendingInitiate;
        case 251:
            return kControllerOnlineFirmwareActivationStatusDelayingInitiate;
        default:
            // Bytes 1 to 6 are the in-progress steps, counted from the flushing-cache value: byte
            // 1 gives that value itself, byte 3 gives it plus 2.
            if (firmware_status >= 1 && firmware_status <= 6) {
                return static_cast<VK_BYTE>(kControllerOnlineFirmwareActivationStatusInProgressFlushingCache +
                                            firmware_status - 1);
            }
            return kControllerOnlineFirmwareActivationStatusUnknown;
    }
}

bool OFARunning(VK_BYTE status) {
    return VK_IS_CONTROLLER_OFA_RUNNING(status);
}

// The OFA status, read through the cache; nothing when it cannot be read.
bool ReadOFAStatus(PCDA cda, VK_BOOL force, VK_CONTROLLER_OFA_STATUS* status) {
    // Forcing drops the stored status first, so the read below asks the controller instead of
    // reusing an older reply.
    if (force) {
        VK_UpdateControllerOnlineFirmwareActivationStatus(cda);
    }
    return VK_GetControllerOnlineFirmwareActivationStatus(cda, status) != kFalse;
}

// A lock that could not be read counts as held: the flash would replace firmware the crypto officer
// locked. A controller without encryption reads as such, never as unread.
bool EncryptionFirmwareLocked(PCDA cda) {
    const telmar::StatusReading status = telmar::ReadControllerEncryptionStatus(cda);
    return (status.word & kControllerEncryptionFwLocked) != 0 || !status.Knows(kControllerEncryptionFwLocked);
}

// Validate and abort send only the function code and read the 16-byte reply.
VK_BOOL OFAExchangeRead(PCDA cda, VK_DWORD function, void* buffer) {
    return _VK_BMICHelperReadBuffer(Device(cda), BMIC_ONLINE_FIRMWARE_ACTIVATION, function, 0, buffer, 16);
}

// Initiate and soft reset write the request and read the reply into the same 16 bytes.
VK_BOOL OFAExchangeWriteRead(PCDA cda, VK_DWORD function, void* buffer) {
    return _VK_BMICHelperReadWriteBuffer(Device(cda), BMIC_ONLINE_FIRMWARE_ACTIVATION, function, 0, buffer,
                                         16, 0);
}

// A zero response code means success whatever the failure bytes hold. Otherwise each set bit of
// the first failure byte becomes the not-enabled value shifted by that bit's position, and bits 0
// to 5 of the second become the incompatible value shifted likewise. A first byte of 0x05 yields
// not-enabled together with not-enabled shifted left by 2.
VK_QWORD DecodeResponse(const ONLINE_FIRMWARE_ACTIVATION_RESPONSE& response) {
    if (response.u8ResponseCode == 0) {
        return kControllerOnlineFirmwareActivationValidateOk;
    }
    VK_QWORD result = 0;
    const VK_BYTE first = response.u8FailureReason[0];
    for (unsigned k = 0; k < 8; ++k) {
        if (first & (1u << k)) {
            result |= kControllerOnlineFirmwareActivationValidateNotEnabled << k;
        }
    }
    // Only the low six bits of the second byte are decoded; its top two bits are ignored.
    const VK_BYTE second = response.u8FailureReason[1];
    for (unsigned k = 0; k < 6; ++k) {
        if (second & (1u << k)) {
            result |= kControllerOnlineFirmwareActivationValidateIncompatible << k;
        }
    }
    return result;
}

} // namespace

// ---- Offline flash ----

VK_BOOL _VK_FlashControllerFirmwareFreeCollectBuffer(PCDA cda) {
    if (cda == nullptr) {
        return kFalse;
    }
    return _VK_BMICHelperNoneBuffer(Device(cda), BMIC_FREE_COLLECT_BUFFER, 0, 0, 0);
}

VK_BOOL _VK_FlashControllerFirmwareCollectBuffer(PCDA cda, VK_WORD current_chunk, VK_WORD total_chunks,
                                                 const VK_BYTE* chunk, VK_WORD chunk_size) {
    // Chunks are numbered from 1, so a zero count, a zero index or an index past the total is
    // refused before anything is sent.
    if (cda == nullptr || current_chunk == 0 || total_chunks == 0 || current_chunk > total_chunks ||
        chunk == nullptr || chunk_size == 0) {
        return kFalse;
    }
    // Detail bytes 2-5: total high, current high, total low, current low.
    const VK_DWORD detail = static_cast<VK_DWORD>(total_chunks >> 8) << 24 |
                            static_cast<VK_DWORD>(current_chunk >> 8) << 16 |
                            static_cast<VK_DWORD>(total_chunks & 0xFF) << 8 | (current_chunk & 0xFF);
    // With 0x0102 chunks in all and chunk 1 being sent, the detail is 0x01000201.
    return _VK_BMICHelperWriteBuffer(Device(cda), BMIC_WRITE_COLLECT_BUFFER, detail, 0,
                                     const_cast<VK_BYTE*>(chunk), chunk_size);
}

VK_BOOL _VK_FlashControllerFirmwareActivate(PCDA cda, VK_BOOL free_collect_buffer) {
    if (cda == nullptr) {
        return kFalse;
    }
    // Passing kTrue sends detail 0; anything else sends the keep-buffer detail.
    return _VK_BMICHelperNoneBuffer(Device(cda), BMIC_ACTIVATE_FIRMWARE,
                                    free_collect_buffer ? 0 : kActivateKeepCollectBuffer, 0,
                                    kLongCommandTimeoutSec);
}

// Splits the image into chunks, sends them in order as chunks 1 to total, and stops at the first
// one the controller refuses, leaving the chunks already sent in the collect buffer. An empty
// image sends nothing and succeeds.
VK_BOOL __VK_SendControllerFirmwareImageToCollectBuffer(PCDA cda, const VK_BYTE* image, VK_DWORD image_size,
                                                        FlashProgressCallback callback) {
    // The chunk-count check here guards the 16-bit casts of `n` and `total` below.
    if (cda == nullptr || (image == nullptr && image_size != 0) || !ImageFitsChunkCount(image_size)) {
        return kFalse;
    }
    // One zeroed scratch chunk is reused for every send; failing to get it fails the whole
    // transfer.
    auto chunk = PN_TRACKED_ZEROED(kFlashControllerChunkSize);
    if (!chunk) {
        return kFalse;
    }
    const VK_DWORD total = ChunkCount(image_size);
    VK_DWORD offset = 0;
    for (VK_DWORD n = 1; n <= total; ++n) {
        const VK_DWORD size = std::min<VK_DWORD>(image_size - offset, kFlashControllerChunkSize);
        // The buffer is cleared before each copy so the bytes after a short last chunk are zeros,
        // not left over from the chunk before.
        std::memset(chunk.get(), 0, kFlashControllerChunkSize);
        std::memcpy(chunk.get(), image + offset, size);
        if (!_VK_FlashControllerFirmwareCollectBuffer(cda, static_cast<VK_WORD>(n),
                                                      static_cast<VK_WORD>(total), chunk.get(),
                                                      static_cast<VK_WORD>(size))) {
            return kFalse;
        }
        offset += size;
        if (callback != nullptr) {
            // Progress is reported on `total + 1` steps and never reaches 100 here, leaving the
            // last step to the activation: with 3 chunks the callback gets 25, 50 and 75, and
            // VK_FlashController sends 100 once activation succeeds.
            callback(static_cast<VK_BYTE>(n * 100 / (total + 1)));
        }
    }
    return kTrue;
}

VK_BOOL _VK_ValidateFirmwareImage(PCDA cda) {
    if (cda == nullptr) {
        return kFalse;
    }
    return _VK_BMICHelperNoneBuffer(Device(cda), BMIC_VALIDATE_FIRMWARE_IMAGE, kValidateImageDetail, 0,
                                    kLongCommandTimeoutSec);
}

// Collects every reason for refusing into one bit set instead of stopping at the first, so a
// caller can report all of them; a null CDA gives only the command-not-supported bit.
VK_WORD VK_CanFlashController(PCDA cda, VK_DWORD image_size) {
    if (cda == nullptr) {
        return kCanFlashControllerBMICCommandNotSupported;
    }
    VK_WORD bits = kCanFlashControllerOK;
    if (!ImageFitsChunkCount(image_size)) {
        bits |= kCanFlashControllerInvalidImageSize;
    }
    if (PN_CanExecuteBMICCommand(Device(cda)) != kCanExecuteBMICCommandOK) {
        bits |= kCanFlashControllerBMICCommandNotSupported;
    }
    if (EncryptionFirmwareLocked(cda)) {
        bits |= kCanFlashControllerFWLocked;
    }
    // An activation status that cannot be read is not "not running": it refuses as an unknown one does,
    // since a flash during an activation would replace the image being activated.
    VK_CONTROLLER_OFA_STATUS status;
    // Only the three not-running states let the flash through; pending, delaying, in progress and
    // unknown all set the activation bit.
    if (!ReadOFAStatus(cda, kFalse, &status) ||
        (status.status != kControllerOnlineFirmwareActivationStatusNotRunning &&
         status.status != kControllerOnlineFirmwareActivationStatusNotRunningLastAttemptFailed &&
         status.status != kControllerOnlineFirmwareActivationStatusNotRunningLastAttemptAborted)) {
        bits |= kCanFlashControllerOFAActive;
    }
    return bits;
}

// Runs the whole offline flash: checks, an emptied collect buffer, the chunks, then activation.
// The buffer is emptied again on every exit after the checks, whether sending or activation
// failed.
VK_BYTE VK_FlashController(PCDA cda, const VK_BYTE* image, VK_DWORD image_size,
                           FlashProgressCallback callback) {
    // Unlike the plain transfer, an empty image is refused here, and any refusal bit from
    // VK_CanFlashController fails the flash before anything is sent.
    if (cda == nullptr || image == nullptr || image_size == 0 ||
        VK_CanFlashController(cda, image_size) != kCanFlashControllerOK) {
        return kFlashControllerFailed;
    }
    // Emptying first keeps chunks left by an earlier, interrupted transfer out of this image.
    _VK_FlashControllerFirmwareFreeCollectBuffer(cda);
    bool activated = false;
    if (__VK_SendControllerFirmwareImageToCollectBuffer(cda, image, image_size, callback)) {
        // Activation is asked to free the collect buffer itself; the explicit free below still
        // runs.
        activated = _VK_FlashControllerFirmwareActivate(cda, kTrue) != kFalse;
        if (activated) {
            if (callback != nullptr) {
                callback(100);
            }
            // The flag is cleared under the lock, after the firmware has changed, so the array
            // model stored in the CDA is no longer marked as built.
            CDALock guard(cda);
            _VK_CDA(cda)->flags[kCDAFlagsModel] &= ~kCDAModelArraysBuilt;
        }
    }
    _VK_FlashControllerFirmwareFreeCollectBuffer(cda);
    return activated ? kFlashControllerSuccess : kFlashControllerFailed;
}

// Loads the image into the collect buffer like a flash, asks the firmware to check it, then
// empties the buffer without activating. Only a bad argument reports cannot-validate; a failed
// send or a rejected image both report failed.
VK_BYTE VK_ValidateControllerImage(PCDA cda, const VK_BYTE* image, VK_DWORD image_size) {
    if (cda == nullptr || image == nullptr || image_size == 0 || !ImageFitsChunkCount(image_size)) {
        return kValidateControllerImageCannotValidateImage;
    }
    _VK_FlashControllerFirmwareFreeCollectBuffer(cda);
    VK_BYTE result = kValidateControllerImageFailed;
    if (__VK_SendControllerFirmwareImageToCollectBuffer(cda, image, image_size, nullptr) &&
        _VK_ValidateFirmwareImage(cda)) {
        result = kValidateControllerImageOK;
    }
    _VK_FlashControllerFirmwareFreeCollectBuffer(cda);
    return result;
}

VK_BYTE VK_CanToggleControllerActiveROMImage(PCDA cda) {
    if (cda == nullptr) {
        return kCanToggleControllerActiveROMImageNotSupported;
    }
    // The lock is held through every check, so each one reads the same CDA state.
    CDALock guard(cda);
    if (!VK_RequestIdentifyControllerBuffer(cda) ||
        (_VK_CDA(cda)->identify_controller_buffer.bActiveROMStatus & kActiveROMToggleNotSupported) != 0) {
        return kCanToggleControllerActiveROMImageNotSupported;
    }
    // Checks run in a fixed order and the first that fails names the result: no toggle support,
    // then controller state, then activation, then the firmware lock.
    if ((VK_GetControllerStatusInfo(cda) & kControllerStatusMask) != kControllerStatusOK) {
        return kCanToggleControllerActiveROMImageControllerStateNotOK;
    }
    // As for the flash: an activation status that cannot be read may hide one in progress.
    VK_CONTROLLER_OFA_STATUS status;
    if (!ReadOFAStatus(cda, kFalse, &status) || OFARunning(status.status)) {
        return kCanToggleControllerActiveROMImageOFAInProgress;
    }
    if (EncryptionFirmwareLocked(cda)) {
        return kCanToggleControllerActiveROMImageFirmwareIsLocked;
    }
    return kCanToggleControllerActiveROMImageOK;
}

VK_BYTE VK_ToggleControllerActiveROMImage(PCDA cda) {
    if (cda == nullptr) {
        return kToggleControllerActiveROMImageFailed;
    }
    CDALock guard(cda);
    // The check and the toggle command both run while this guard is held.
    if (VK_CanToggleControllerActiveROMImage(cda) != kCanToggleControllerActiveROMImageOK) {
        return kToggleControllerActiveROMImageFailed;
    }
    return _VK_BMICHelperNoneBuffer(Device(cda), BMIC_TOGGLE_ACTIVE_ROM_IMAGE, 0, 0, kLongCommandTimeoutSec)
               ? kToggleControllerActiveROMImageSuccess
               : kToggleControllerActiveROMImageFailed;
}

// ---- Online firmware activation ----

VK_BOOL VK_GetControllerOnlineFirmwareActivationStatus(PCDA cda, PVK_CONTROLLER_OFA_STATUS ofa_status) {
    // Without a place to write there is nothing to report, so only a soft assertion is logged.
    if (ofa_status == nullptr) {
        TELM_SOFT_ASSERT("ofa_status != ((void *)0)", "Invalid OFA status buffer\n");
        return kFalse;
    }
    // The output is zeroed and its progress marked invalid before any early return, so a failed
    // call still leaves defined values.
    std::memset(ofa_status, 0, sizeof(*ofa_status));
    ofa_status->progress_percent = kControllerOnlineFirmwareActivationProgressPercentInvalid;
    if (cda == nullptr) {
        return kFalse;
    }
    CDALock guard(cda);
    // Support that could not be asked about is no proof that nothing runs.
    if (telmar::CapabilitiesUnread(cda)) {
        return kFalse;
    }
    // A controller without online activation reports not running and succeeds, rather than failing
    // the read.
    if ((VK_ControllerSupportsOnlineFirmwareActivation(cda) & kControllerOnlineFirmwareActivationSupported) ==
        0) {
        ofa_status->status = kControllerOnlineFirmwareActivationStatusNotRunning;
        return kTrue;
    }
    // The decode reads the status buffer kept in the CDA, which this request fills.
    if (!VK_RequestOnlineFirmwareActivationStatus(cda)) {
        return kFalse;
    }
    __VK_DecodeOnlineFirmwareActivationStatus(&_VK_CDA(cda)->online_firmware_activation_status_buffer,
                                              ofa_status);
    return kTrue;
}

// Decoding starts from a zeroed record with invalid progress, so only running states other than
// pending get a percentage; both delay fields are copied in every state.
void __VK_DecodeOnlineFirmwareActivationStatus(const ONLINE_FIRMWARE_ACTIVATION_STATUS* reply,
                                               PVK_CONTROLLER_OFA_STATUS ofa_status) {
    std::memset(ofa_status, 0, sizeof(*ofa_status));
    ofa_status->progress_percent = kControllerOnlineFirmwareActivationProgressPercentInvalid;
    ofa_status->status = MapOFAStatus(reply->u8CurrentStatus);
    // A pending activation has not started, so it has no progress yet.
    if (OFARunning(ofa_status->status) &&
        ofa_status->status != kControllerOnlineFirmwareActivationStatusPendingInitiate) {
        ofa_status->progress_percent = reply->u8PercentComplete;
    }
    ofa_status->delay_requested_minutes = reply->u16DelayTimeSet;
    ofa_status->delay_remaining_minutes = reply->u16DelayTimeRemaining;
}

// Only clears the flag that marks the stored status reply valid; nothing is sent to the
// controller.
void VK_UpdateControllerOnlineFirmwareActivationStatus(PCDA cda) {
    if (cda == nullptr) {
        return;
    }
    CDALock guard(cda);
    _VK_CDA(cda)->flags[kCDAFlagsBuffers] &= ~kCDAValidOFAStatus;
}

// Unreadable capabilities count as running, but a status that cannot be read counts as not
// running.
VK_BOOL _VK_IsControllerOnlineFirmwareActivationRunning(PCDA cda, VK_BOOL force) {
    if (cda == nullptr) {
        return kFalse;
    }
    // A controller that could not be asked whether it activates online may be doing so: the checks
    // built on this refuse rather than act beside an activation.
    if (telmar::CapabilitiesUnread(cda)) {
        return kTrue;
    }
    VK_CONTROLLER_OFA_STATUS status;
    return ReadOFAStatus(cda, force, &status) && OFARunning(status.status) ? kTrue : kFalse;
}

// Unlike the running check, an unreadable status or unreadable capabilities give kFalse here.
VK_BOOL _VK_HasControllerOnlineFirmwareActivationStarted(PCDA cda, VK_BOOL force) {
    VK_CONTROLLER_OFA_STATUS status;
    return cda != nullptr && ReadOFAStatus(cda, force, &status) &&
                   VK_HAS_CONTROLLER_OFA_STARTED(status.status)
               ? kTrue
               : kFalse;
}

// A null response decodes as an unknown error rather than success.
VK_QWORD __VK_DecodeOnlineFirmwareActivationValidate(const ONLINE_FIRMWARE_ACTIVATION_RESPONSE* response) {
    return response != nullptr ? DecodeResponse(*response)
                               : kControllerOnlineFirmwareActivationValidateUnknownError;
}

// Decodes exactly as the plain validate decode does.
VK_QWORD
__VK_DecodeOnlineFirmwareActivationValidateForOFAKSR(const ONLINE_FIRMWARE_ACTIVATION_RESPONSE* response) {
    return __VK_DecodeOnlineFirmwareActivationValidate(response);
}

// The reply buffer is zeroed first, so a failed read leaves zeros rather than stale bytes.
VK_BOOL _VK_OnlineFirmwareActivationValidate(PCDA cda, ONLINE_FIRMWARE_ACTIVATION_RESPONSE* response) {
    if (cda == nullptr || response == nullptr) {
        return kFalse;
    }
    std::memset(response, 0, sizeof(*response));
    return OFAExchangeRead(cda, kOFAFunctionValidate, response);
}

// The delay is written little-endian at offset 0 of the zeroed buffer before the exchange: 300
// minutes, 0x012C, goes out as the bytes 0x2C then 0x01.
VK_BOOL __VK_OnlineFirmwareActivationInitiate(PCDA cda, ONLINE_FIRMWARE_ACTIVATION_RESPONSE* buffer,
                                              VK_WORD delay_minutes) {
    if (cda == nullptr || buffer == nullptr) {
        return kFalse;
    }
    std::memset(buffer, 0, sizeof(*buffer));
    // The request's u16DelayTimeMinutes sits where the reply's code and first failure byte come back.
    pavlin::ByteSpan(reinterpret_cast<VK_BYTE*>(buffer), sizeof(*buffer)).put_le16(0, delay_minutes);
    // On success the same buffer holds the reply that the caller decodes.
    return OFAExchangeWriteRead(cda, kOFAFunctionInitiate, buffer);
}

VK_BOOL __VK_OnlineFirmwareActivationAbort(PCDA cda, ONLINE_FIRMWARE_ACTIVATION_RESPONSE* buffer) {
    if (cda == nullptr || buffer == nullptr) {
        return kFalse;
    }
    std::memset(buffer, 0, sizeof(*buffer));
    return OFAExchangeRead(cda, kOFAFunctionAbort, buffer);
}

// Checks run in order and the first that fails names the result: support, then enabled, then an
// activation already running, then the offline flash checks.
VK_QWORD VK_CanValidateControllerOnlineFlash(PCDA cda) {
    if (cda == nullptr) {
        return kControllerOnlineFirmwareActivationValidateNotSupported;
    }
    const VK_DWORD support = VK_ControllerSupportsOnlineFirmwareActivation(cda);
    if ((support & kControllerOnlineFirmwareActivationSupported) == 0) {
        return kControllerOnlineFirmwareActivationValidateNotSupported;
    }
    if ((support & kControllerOnlineFirmwareActivationEnabled) == 0) {
        return kControllerOnlineFirmwareActivationValidateNotEnabled;
    }
    if (_VK_IsControllerOnlineFirmwareActivationRunning(cda, kFalse)) {
        return kControllerOnlineFirmwareActivationValidateAlreadyRunning;
    }
    // Size 0 always fits the chunk count, so only the command, firmware-lock and activation bits
    // can fail this check.
    if (VK_CanFlashController(cda, 0) != kCanFlashControllerOK) {
        return kControllerOnlineFirmwareActivationValidateCannotFlash;
    }
    return kControllerOnlineFirmwareActivationValidateOk;
}

// Initiation is allowed under exactly the validation conditions.
VK_QWORD VK_CanInitiateControllerOnlineFlash(PCDA cda) {
    return VK_CanValidateControllerOnlineFlash(cda);
}

// Validates whatever image the controller already holds, sending none.
VK_QWORD VK_ValidateControllerPendingImageForOnlineFlash(PCDA cda) {
    const VK_QWORD check = VK_CanValidateControllerOnlineFlash(cda);
    if (check != kControllerOnlineFirmwareActivationValidateOk) {
        return check;
    }
    ONLINE_FIRMWARE_ACTIVATION_RESPONSE response;
    return _VK_OnlineFirmwareActivationValidate(cda, &response)
               ? DecodeResponse(response)
               : kControllerOnlineFirmwareActivationValidateUnknownError;
}

// Bad image arguments give an unknown error before any controller check. After the checks the
// collect buffer is emptied, loaded, validated and emptied again, and a failed send or exchange
// also reports an unknown error.
VK_QWORD VK_ValidateControllerOnlineFlash(PCDA cda, const VK_BYTE* image, VK_DWORD image_size) {
    if (image == nullptr || image_size == 0 || !ImageFitsChunkCount(image_size)) {
        return kControllerOnlineFirmwareActivationValidateUnknownError;
    }
    const VK_QWORD check = VK_CanValidateControllerOnlineFlash(cda);
    if (check != kControllerOnlineFirmwareActivationValidateOk) {
        return check;
    }
    _VK_FlashControllerFirmwareFreeCollectBuffer(cda);
    VK_QWORD result = kControllerOnlineFirmwareActivationValidateUnknownError;
    if (__VK_SendControllerFirmwareImageToCollectBuffer(cda, image, image_size, nullptr)) {
        ONLINE_FIRMWARE_ACTIVATION_RESPONSE response;
        if (_VK_OnlineFirmwareActivationValidate(cda, &response)) {
            result = DecodeResponse(response);
        }
    }
    _VK_FlashControllerFirmwareFreeCollectBuffer(cda);
    return result;
}

// A failed exchange reports an unknown error; otherwise the controller's reply is decoded as for
// validation.
VK_QWORD VK_InitiateControllerOnlineFlash(PCDA cda, VK_WORD delay_minutes) {
    const VK_QWORD check = VK_CanInitiateControllerOnlineFlash(cda);
    if (check != kControllerOnlineFirmwareActivationValidateOk) {
        return check;
    }
    ONLINE_FIRMWARE_ACTIVATION_RESPONSE buffer;
    return __VK_OnlineFirmwareActivationInitiate(cda, &buffer, delay_minutes)
               ? DecodeResponse(buffer)
               : kControllerOnlineFirmwareActivationValidateUnknownError;
}

// Success here means an abort may be sent: only an activation that is pending or delaying can be
// aborted. An unreadable status reports failed.
VK_DWORD VK_CanAbortControllerOnlineFlash(PCDA cda) {
    if (cda == nullptr) {
        return kControllerOnlineFirmwareActivationAbortNotSupported;
    }
    const VK_DWORD support = VK_ControllerSupportsOnlineFirmwareActivation(cda);
    if ((support & kControllerOnlineFirmwareActivationSupported) == 0) {
        return kControllerOnlineFirmwareActivationAbortNotSupported;
    }
    if ((support & kControllerOnlineFirmwareActivationEnabled) == 0) {
        return kControllerOnlineFirmwareActivationAbortNotEnabled;
    }
    VK_CONTROLLER_OFA_STATUS status;
    if (!ReadOFAStatus(cda, kFalse, &status)) {
        return kControllerOnlineFirmwareActivationAbortFailed;
    }
    return status.status == kControllerOnlineFirmwareActivationStatusPendingInitiate ||
                   status.status == kControllerOnlineFirmwareActivationStatusDelayingInitiate
               ? kControllerOnlineFirmwareActivationAbortSuccess
               : kControllerOnlineFirmwareActivationAbortNotRunning;
}

// Sends the abort only when the check allows it, otherwise returns the check's own reason.
VK_DWORD VK_AbortControllerOnlineFlash(PCDA cda) {
    const VK_DWORD check = VK_CanAbortControllerOnlineFlash(cda);
    if (check != kControllerOnlineFirmwareActivationAbortSuccess) {
        return check;
    }
    ONLINE_FIRMWARE_ACTIVATION_RESPONSE reply;
    if (!__VK_OnlineFirmwareActivationAbort(cda, &reply)) {
        return kControllerOnlineFirmwareActivationAbortFailed;
    }
    if (reply.u8ResponseCode == 0) {
        return kControllerOnlineFirmwareActivationAbortSuccess;
    }
    // Failure reason 1 reads as not enabled and 2 as not running; any other reason reads as
    // failed.
    switch (reply.u8FailureReason[0]) {
        case 1:
            return kControllerOnlineFirmwareActivationAbortNotEnabled;
        case 2:
            return kControllerOnlineFirmwareActivationAbortNotRunning;
        default:
            return kControllerOnlineFirmwareActivationAbortFailed;
    }
}

// Refuses while an activation runs, or while the capabilities could not be read, as the running
// check treats that case as running.
VK_QWORD VK_CanOFASoftResetController(PCDA cda) {
    if (cda == nullptr) {
        return kControllerOnlineFirmwareActivationValidateNotSupported;
    }
    CDALock guard(cda);
    if (!VK_ControllerSupportsOFASoftReset(cda)) {
        return kControllerOnlineFirmwareActivationValidateNotSupported;
    }
    if (_VK_IsControllerOnlineFirmwareActivationRunning(cda, kFalse)) {
        return kControllerOnlineFirmwareActivationValidateAlreadyRunning;
    }
    return kControllerOnlineFirmwareActivationValidateOk;
}

VK_QWORD VK_DoOFASoftResetController(PCDA cda) {
    // Every refusal, whatever its reason, is reported as cannot-flash.
    if (VK_CanOFASoftResetController(cda) != kControllerOnlineFirmwareActivationValidateOk) {
        return kControllerOnlineFirmwareActivationValidateCannotFlash;
    }
    CDALock guard(cda);
    ONLINE_FIRMWARE_ACTIVATION_RESPONSE buffer;
    std::memset(&buffer, 0, sizeof(buffer));
    const VK_QWORD result = OFAExchangeWriteRead(cda, kOFAFunctionSoftReset, &buffer)
                                ? DecodeResponse(buffer)
                                : kControllerOnlineFirmwareActivationValidateUnknownError;
    // The CDA is reinitialized after the reset whether or not the exchange succeeded.
    VK_ReInitializeCDA(cda);
    return result;
}

// ---- Manufacturing data ----

VK_BOOL __VK_SendControllerI2CNVRAMPassthroughRead(PCDA cda, VK_BYTE data_id, VK_BYTE* buffer,
                                                   VK_DWORD length) {
    if (cda == nullptr) {
        return kFalse;
    }
    // The data id goes in the top byte of the detail: for id 2 a read sends 0x02000000 and a write
    // sends 0x02010000.
    return _VK_BMICHelperReadBuffer(Device(cda), BMIC_I2C_NVRAM_PASSTHROUGH,
                                    static_cast<VK_DWORD>(data_id) << 24, 0, buffer, length);
}

VK_BOOL __VK_SendControllerI2CNVRAMPassthroughWrite(PCDA cda, VK_BYTE data_id, const VK_BYTE* buffer,
                                                    VK_DWORD length) {
    if (cda == nullptr) {
        return kFalse;
    }
    return _VK_BMICHelperWriteBuffer(Device(cda), BMIC_I2C_NVRAM_PASSTHROUGH,
                                     (static_cast<VK_DWORD>(data_id) << 24) + kI2CNVRAMWrite, 0,
                                     const_cast<VK_BYTE*>(buffer), length);
}

// The feature version is checked before the arguments, so an old controller reports not supported
// even for a null buffer or bad length.
VK_BYTE VK_ReadControllerRawManufacturingData(PCDA cda, VK_BYTE* buffer, VK_DWORD length) {
    if (cda == nullptr) {
        return kReadControllerRawManufacturingDataNotSupported;
    }
    CDALock guard(cda);
    if (_VK_CDA(cda)->controller_firmware_feature_version < kMinimumManufacturingDataFeatureVersion) {
        return kReadControllerRawManufacturingDataNotSupported;
    }
    if (buffer == nullptr) {
        return kReadRawControllerManufacturingDataNullBuffer;
    }
    // The length must fit the 16-bit transport field: 1 to 65535 bytes.
    if (length == 0 || length > kMaxManufacturingDataLength) {
        return kReadRawControllerManufacturingDataInvalidLength;
    }
    return __VK_SendControllerI2CNVRAMPassthroughRead(cda, kI2CNVRAMDataIdManufacturingData, buffer, length)
               ? kReadControllerRawManufacturingDataSuccess
               : kReadControllerRawManufacturingDataFailure;
}

// Checks, under the lock, exactly what the raw read checks, in the same order, without touching
// the controller.
VK_BYTE VK_CanFlashControllerManufacturingData(PCDA cda, const VK_BYTE* data, VK_DWORD length) {
    if (cda == nullptr) {
        return kCanFlashControllerManufacturingDataNotSupported;
    }
    CDALock guard(cda);
    if (_VK_CDA(cda)->controller_firmware_feature_version < kMinimumManufacturingDataFeatureVersion) {
        return kCanFlashControllerManufacturingDataNotSupported;
    }
    if (data == nullptr) {
        return kCanFlashControllerManufacturingDataNullBuffer;
    }
    if (length == 0 || length > kMaxManufacturingDataLength) {
        return kCanFlashControllerManufacturingDataInvalidLength;
    }
    return kCanFlashControllerManufacturingDataOK;
}

// The write itself is sent after the check has released its lock.
VK_BOOL VK_FlashControllerManufacturingData(PCDA cda, const VK_BYTE* data, VK_DWORD length) {
    if (VK_CanFlashControllerManufacturingData(cda, data, length) != kCanFlashControllerManufacturingDataOK) {
        return kFalse;
    }
    return __VK_SendControllerI2CNVRAMPassthroughWrite(cda, kI2CNVRAMDataIdManufacturingData, data, length);
}
