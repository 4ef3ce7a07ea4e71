// Drive compatibility and SED rules: the compatibility masks of a drive against another drive or a
// staged array and how they read (telmar::CompatMismatch), the SED rules and SED types of a staged
// array, the logical-drive number comparator and the SSD-array test.
#pragma once

#include <cstddef>

#include "ptelm_configuration.h"
#include "telm_private.h"

PN_EXTERN_C_BEGIN

// Compatibility mask (0xFF fully compatible): 0x01 recording, 0x02 media, 0x04 interface, 0x08 block
// size, 0x10 boot-connector placement; each mismatch clears its bit.
VK_BYTE __VK_PhysicalDriveCompat(PCDA cda, VK_WORD pd_number, VK_DWORD common_drive_type,
                                 VK_QWORD common_blocksize, VK_BOOL boot_connector);
VK_BYTE __VK_PhysicalDriveCompatibility(PCDA cda, VK_WORD pd_number1, VK_WORD pd_number2);
// A telmar::SEDRule: whether the drive fits an array of that SED type.
VK_BYTE __VK_ArrayCheckSEDRules(PCDA cda, VK_BYTE array_common_sed_type, VK_QWORD ctrl_sed_encrypt_status,
                                VK_WORD pd_number);

// The mask of a drive against a staged array's drive type, block size and boot-connector placement:
// 0xFF for an array without data drives, 0 for an empty slot.
VK_BYTE __VK_EditableArrayPhysicalDriveCompatibility(PCDA cda, VK_WORD array_number, VK_WORD pd_number);
// SED types of a staged array: of its data drives and spares, of its data drives without those
// listed, and of its data drives without one of them.
VK_BYTE _VK_GetEditableArrayCommonSEDType(PCDA cda, VK_WORD editable_array_number);
VK_BYTE __VK_GetEditableArrayCommonSEDTypeAfterRemovingPD(PCDA cda, VK_WORD editable_array_number,
                                                          const VK_WORD* pd_list, size_t pd_list_size);
VK_BYTE __VK_GetEditableArrayCommonSEDTypeAfterSwappingPD(PCDA cda, VK_WORD editable_array_number,
                                                          VK_WORD editable_array_pd_number);
// Comparator of logical-drive numbers for VK_uniq: the first minus the second.
int compare_ld_numbers_by_value(const void* a, const void* b);
VK_BOOL _VK_IsSSDArray(PCDA cda, PEDITABLE_ARRAY editable_array);

PN_EXTERN_C_END

namespace telmar {

// Answers of __VK_ArrayCheckSEDRules; each caller maps the two refusals to its own codes.
enum SEDRule : VK_BYTE { kSEDRuleFits = 0, kSEDRuleIncompatibleType = 1, kSEDRuleInvalidState = 2 };

// How the checks read a compatibility mask that is not 0xFF.
enum class CompatMismatch { kNone, kBlockSize, kMixedDriveTypes, kConnectors };
CompatMismatch ReadCompatMask(VK_BYTE mask);

} // namespace telmar
