// Staged logical drives: lookup and positions, removal and relayout, and what the files of the
// staged logical drives share (telmar::ld).
#pragma once

#include <cstddef>

#include "ptelm_configuration.h"
#include "telm_config_staged.h"
#include "telm_private.h"

PN_EXTERN_C_BEGIN

// The staged logical drive in slot `ld_number`, or NULL (no configuration, 64 or more, empty slot).
PEDITABLE_LOGICAL_DRIVE _VK_GetEditableLogicalDrive(PCDA cda, VK_WORD ld_number);
// Index of the drive in the staged array's `logical_drives` or the live array's `ld_index_array`,
// (size_t)-1 when absent.
size_t _VK_EditableArrayLogicalDriveAt(PCDA cda, VK_WORD array_number, VK_WORD ld_number);
size_t _VK_ArrayLogicalDriveAt(PCDA cda, VK_WORD array_number, VK_WORD ld_number);
VK_WORD _VK_EnumerateEditableArrayLogicalDrivesByOffset(PCDA cda, VK_WORD array_number, VK_WORD ld_number,
                                                        VK_BOOL ascending);
VK_WORD _VK_EnumerateArrayLogicalDrivesByOffset(PCDA cda, VK_WORD array_number, VK_WORD ld_number,
                                                VK_BOOL ascending);
// Takes a drive out of a staged array's list (the last entry fills its place, so the order is not
// kept) and sets or clears the array's new-drive bit from the drives that stay.
void _VK_EditableArrayRemoveEditableLogicalDrive(PCDA cda, VK_WORD array_number, VK_WORD ld_number);
// Lays the drives of a staged array after `ld_number` (by rising offset) out again: the first at
// `start_offset` exactly, each next one at the end of the one before aligned to the array. Sums
// saturate. TRUE when one of the moved drives exists on the controller.
VK_BOOL _VK_RelayoutEditableArrayLogicalDrives(PCDA cda, VK_WORD array_number, VK_WORD ld_number,
                                               VK_QWORD start_offset);

PN_EXTERN_C_END

namespace telmar::ld {

using staged::UnderLock;

inline constexpr size_t kLabelSize = sizeof(EDITABLE_LOGICAL_DRIVE::logical_drive_label);
inline constexpr VK_QWORD kMinCreatableFreeBlocks = 32768;

inline bool IsNew(const EDITABLE_LOGICAL_DRIVE& ld) {
    return (ld.flags & kEditableLDNewDrive) != 0;
}

// The drives of a staged array after `ld_number` by rising offset, taken before any of them moves,
// so that a drive laid out past the next one's old offset does not change the walk.
size_t LaterDrives(PCDA cda, VK_WORD array_number, VK_WORD ld_number,
                   VK_WORD (&order)[kMaxLogicalDrivesSupported]);

// What a getter of one staged drive answers, read under the data area's lock: `none` without a data
// area or without a staged drive of that number, else what `read` makes of the drive.
template <typename T, typename Read> T ReadStagedDrive(PCDA cda, VK_WORD ld_number, T none, Read read) {
    return UnderLock(cda, none, [&](PCDA locked) {
        const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(locked, ld_number);
        return ld != nullptr ? static_cast<T>(read(*ld)) : none;
    });
}

} // namespace telmar::ld
