// Staged arrays and the drive list: the lookup of a staged array and its live record, drive
// positions, the drive limit, SED types of drives and arrays, and the append of a new staged array.
#pragma once

#include <cstddef>

#include "ptelm_configuration.h"
#include "telm_private.h"

PN_EXTERN_C_BEGIN

// The staged array in slot `array_number`, or NULL without a configuration, for a number of 64 or
// more, or for an empty slot. The caller holds the lock.
PEDITABLE_ARRAY _VK_GetEditableArray(PCDA cda, VK_WORD array_number);
size_t _VK_EditableArrayDataDriveAt(PCDA cda, VK_WORD array_number, VK_WORD pd_number);
size_t _VK_InDeviceList(const VK_WORD* dev_list, VK_WORD dev_number, size_t dev_list_size);
VK_QWORD _VK_GetEditableArrayQueuedTransformations(PCDA cda, VK_WORD editable_array_number);
// The controller's drive limit, capped at the 384 drives the tables hold; 0 when identify fails.
VK_WORD _VK_GetEditablePhysicalDriveLimit(PCDA cda);
// SED types: 1 non-SED, 2 OPAL, 4 Enterprise; sets of drives OR them.
VK_BYTE _VK_GetPhysicalDriveArraySEDType(VK_UINT64 pd_encryption_info);
VK_BYTE _VK_GetArrayCommonSEDType(PCDA cda, VK_WORD array_number);

// The live record of a staged array that exists on the controller (same number); NULL for a new
// array or when the array model cannot be had. The caller holds the lock.
const ArrayRecord* _VK_GetEditableArrayLiveRecord(PCDA cda, const EDITABLE_ARRAY* editable_array);
// The number of the live array a staged array stands for (its slot number until arrays before it
// are deleted); 0xFFFF for a new array.
VK_WORD _VK_GetEditableArrayLiveNumber(PCDA cda, const EDITABLE_ARRAY* editable_array);
// The staged array's status word for a check that refuses on its bits: the word, or, when it cannot
// be had (IDENTIFY or the array model unread), every bit such a check refuses on. The getter's 0 for
// that case has none of them, and would let the check through on a live array nobody could read.
// The caller has found the slot staged and holds the lock.
VK_DWORD _VK_GetEditableArrayStatusForChecks(PCDA cda, VK_WORD editable_array_number);
// For an array that is not new: an existing logical drive of it failed its SED qualification.
VK_BOOL _VK_EditableArrayHasFailedSEDLogicalDrive(PCDA cda, VK_WORD editable_array_number);
// A staged data drive of the array is a locked SED.
VK_BOOL _VK_EditableArrayHasLockedSEDPhysicalDrive(PCDA cda, VK_WORD editable_array_number);

PN_EXTERN_C_END

PN_EXTERN_C_BEGIN
// A new, empty staged array in the next slot with `flags`; its number, or kInvalidArrayNumber when
// no slot is free or it cannot be allocated. The caller holds the lock.
VK_WORD _VK_AppendEditableArray(PEDITABLE_CONFIGURATION config, VK_WORD flags);
PN_EXTERN_C_END
