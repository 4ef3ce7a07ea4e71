// What telm_flash_controller.cpp offers the rest of the controller model: the steps of a firmware
// flash, the online activation and the I2C NVRAM pass-through.
#pragma once

#include "ppavl_export.h"
#include "ppavl_types.h"
#include "ptelm_cda.h"
#include "ptelm_flash.h"
#include "telm_bmic.h"

PN_EXTERN_C_BEGIN

// Firmware flash and online activation: the collect-buffer steps and the activation state.
VK_BOOL _VK_FlashControllerFirmwareFreeCollectBuffer(PCDA cda);
VK_BOOL _VK_FlashControllerFirmwareCollectBuffer(PCDA cda, VK_WORD current_chunk, VK_WORD total_chunks,
                                                 const VK_BYTE* chunk, VK_WORD chunk_size);
VK_BOOL _VK_FlashControllerFirmwareActivate(PCDA cda, VK_BOOL free_collect_buffer);
VK_BOOL __VK_SendControllerFirmwareImageToCollectBuffer(PCDA cda, const VK_BYTE* image, VK_DWORD image_size,
                                                        FlashProgressCallback callback);
VK_BOOL _VK_ValidateFirmwareImage(PCDA cda);
VK_BOOL _VK_IsControllerOnlineFirmwareActivationRunning(PCDA cda, VK_BOOL force);
VK_BOOL _VK_HasControllerOnlineFirmwareActivationStarted(PCDA cda, VK_BOOL force);
// Fills `ofa_status` from a status reply (function 3).
void __VK_DecodeOnlineFirmwareActivationStatus(const ONLINE_FIRMWARE_ACTIVATION_STATUS* reply,
                                               PVK_CONTROLLER_OFA_STATUS ofa_status);
VK_QWORD __VK_DecodeOnlineFirmwareActivationValidate(const ONLINE_FIRMWARE_ACTIVATION_RESPONSE* response);
VK_QWORD
__VK_DecodeOnlineFirmwareActivationValidateForOFAKSR(const ONLINE_FIRMWARE_ACTIVATION_RESPONSE* response);
VK_BOOL _VK_OnlineFirmwareActivationValidate(PCDA cda, ONLINE_FIRMWARE_ACTIVATION_RESPONSE* response);
VK_BOOL __VK_OnlineFirmwareActivationInitiate(PCDA cda, ONLINE_FIRMWARE_ACTIVATION_RESPONSE* buffer,
                                              VK_WORD delay_minutes);
VK_BOOL __VK_OnlineFirmwareActivationAbort(PCDA cda, ONLINE_FIRMWARE_ACTIVATION_RESPONSE* buffer);
VK_BOOL __VK_SendControllerI2CNVRAMPassthroughRead(PCDA cda, VK_BYTE data_id, VK_BYTE* buffer,
                                                   VK_DWORD length);
VK_BOOL __VK_SendControllerI2CNVRAMPassthroughWrite(PCDA cda, VK_BYTE data_id, const VK_BYTE* buffer,
                                                    VK_DWORD length);

PN_EXTERN_C_END
