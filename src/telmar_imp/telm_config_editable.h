// The staged configuration of a data area and its population from the live one: the lookup of the
// staged record, the population of the record and of its arrays, logical drives and physical drives,
// the encryption settings and the checksum.
#pragma once

#include "ptelm_configuration.h"
#include "telm_private.h"

PN_EXTERN_C_BEGIN

// The staged configuration of a data area, or NULL. The caller holds the lock.
PEDITABLE_CONFIGURATION _VK_GetEditableConfiguration(PCDA cda);

// Fills `editable_configuration` from the live configuration, re-reading the controller first. False
// when the array model could not be built whole or an array record could not be allocated: the record
// then holds no array or logical-drive record, and its checksum is not computed.
VK_BOOL _VK_PopulateEditableConfiguration(PCDA cda, PEDITABLE_CONFIGURATION editable_configuration);
// Population after the re-read: drives, the model's arrays with their logical drives, settings,
// encryption, boot volumes and the checksum, from what the data area holds or loads. False, with no
// record attached, unless the model holds every logical drive IDENTIFY counts and each of them is
// staged. The record must be zeroed and hold no records yet.
VK_BOOL _VK_PopulateEditableConfigurationFromModel(PCDA cda, PEDITABLE_CONFIGURATION editable_configuration);
void _VK_PopulateEncryptionSettings(PCDA cda, PEDITABLE_CONFIGURATION editable_configuration);
// The checksum of a populated record and its array and logical-drive records.
VK_DWORD _VK_GetEditableConfigurationChecksum(const EDITABLE_CONFIGURATION* editable_configuration);

// Population of one array (slot `array_number`, already allocated and zeroed) from the live array
// of that number, and of one live logical drive of it.
void _VK_PopulateEditableArray(PCDA cda, PEDITABLE_CONFIGURATION editable_configuration,
                               PEDITABLE_ARRAY editable_array);
void _VK_PopulateEditableLogicalDrive(PCDA cda, PEDITABLE_CONFIGURATION editable_configuration,
                                      PEDITABLE_ARRAY editable_array, VK_WORD ld_number);
// Step 4 of population: the configuration facts of every configurable drive.
void _VK_PopulateEditablePhysicalDrives(PCDA cda, PEDITABLE_CONFIGURATION editable_configuration);
// Copies a drive's configuration facts field by field, so that padding stays as it was.
void _VK_CopyPhysicalDriveConfigInformation(PhysicalDriveConfigInformation* destination,
                                            const PhysicalDriveConfigInformation* source);

PN_EXTERN_C_END
