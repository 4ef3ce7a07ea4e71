/* The steps every configuration example takes around its own changes: starting the libraries and
 * reading controller 1, committing what was staged, and reading the controller again; and those of
 * the examples that make a logical drive: a new array of unassigned drives, a logical drive of one
 * RAID level on it, its lock, and its drives read back. Each example
 * includes this file from its own directory, so it builds alone with the one command its comment
 * shows. Everything here is static inline: an example that uses only part of it still compiles
 * cleanly with every warning on.
 */
#ifndef QUORVEL_EXAMPLE_COMMON_H
#define QUORVEL_EXAMPLE_COMMON_H

#include <stdio.h>
#include <stdlib.h>

#include "ppavl_discovery.h"
#include "ppavl_platform.h"
#include "ptelm.h"

/* The name of a RAID level code, for the lines the examples print. */
static inline const char* example_raid_name(VK_BYTE level) {
    switch (level) {
        case kRAID0:
            return "RAID 0";
        case kRAID1:
            return "RAID 1";
        case kRAID10:
            return "RAID 10";
        case kRAID5:
            return "RAID 5";
        case kRAID50:
            return "RAID 50";
        case kRAID6:
            return "RAID 6";
        case kRAID60:
            return "RAID 60";
        default:
            return "other";
    }
}

/* Stages a new array and takes the first `wanted` drives a new array can be given (the unassigned
 * ones) into `drives`, printing every such drive. Returns how many it took; `*array` is the staged
 * array, or kInvalidArrayNumber (with 0 taken) after printing the refusal. */
static inline size_t example_new_array(PCDA cda, VK_WORD* drives, size_t wanted, VK_WORD* array) {
    *array = VK_CreateEditableArray(cda);
    if (*array == kInvalidArrayNumber) {
        printf("create array: refused (%u)\n", (unsigned)VK_CanCreateEditableArray(cda));
        return 0;
    }
    printf("create array: %u\n", (unsigned)*array);
    size_t count = 0;
    printf("addable drives:");
    for (VK_WORD pd = VK_EnumerateEditableArrayAddablePhysicalDrives(cda, *array, kInvalidPDNumber);
         pd != kInvalidPDNumber; pd = VK_EnumerateEditableArrayAddablePhysicalDrives(cda, *array, pd)) {
        printf(" %u", (unsigned)pd);
        if (count < wanted) {
            drives[count++] = pd;
        }
    }
    printf("\n");
    return count;
}

static inline void example_print_drives(const VK_WORD* drives, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        printf(" %u", (unsigned)drives[i]);
    }
}

/* Gives staged array `array` the `count` data drives, stages a new logical drive on it at `level`
 * with `parity_groups` (0 but for RAID 50 and 60), the default strip and the largest size the
 * array leaves, and stores that size in `*staged_blocks`; each step prints its answer. Returns the
 * logical drive, or kInvalidLDNumber once a step was refused. */
static inline VK_WORD example_new_logical_drive(PCDA cda, VK_WORD array, VK_WORD* drives, size_t count,
                                                VK_BYTE level, VK_BYTE parity_groups,
                                                VK_QWORD* staged_blocks) {
    VK_BYTE status = VK_CanAddEditableArrayDataDrives(cda, array, drives, count, kExpandTypeAuto);
    printf("add data drives");
    example_print_drives(drives, count);
    if (status != kCanAddEditableArrayDataDrivesOK ||
        VK_AddEditableArrayDataDrives(cda, array, drives, count, kExpandTypeAuto) !=
            kAddEditableArrayDataDrivesOK) {
        printf(": refused (%u)\n", (unsigned)status);
        return kInvalidLDNumber;
    }
    printf(": staged\n");

    VK_WORD ld = VK_CreateEditableLogicalDrive(cda);
    if (ld == kInvalidLDNumber) {
        printf("create logical drive: refused (%u)\n", (unsigned)VK_CanCreateEditableLogicalDrive(cda));
        return kInvalidLDNumber;
    }
    printf("create logical drive: %u\n", (unsigned)ld);

    status = VK_CanSetEditableLogicalDriveArray(cda, ld, array);
    if (status != kCanSetEditableLogicalDriveArrayOK ||
        VK_SetEditableLogicalDriveArray(cda, ld, array) != kSetEditableLogicalDriveArrayOK) {
        printf("set array %u: refused (%u)\n", (unsigned)array, (unsigned)status);
        return kInvalidLDNumber;
    }
    printf("set array %u: staged\n", (unsigned)array);

    status = VK_CanSetEditableLogicalDriveRAIDLevel(cda, ld, level, parity_groups);
    if (status != kCanSetEditableLogicalDriveRAIDLevelOK ||
        VK_SetEditableLogicalDriveRAIDLevel(cda, ld, level, parity_groups, kTrue) !=
            kSetEditableLogicalDriveRAIDLevelOK) {
        printf("%s with default strip and largest size: refused (%u)\n", example_raid_name(level),
               (unsigned)status);
        return kInvalidLDNumber;
    }
    printf("%s with default strip and largest size: staged\n", example_raid_name(level));
    status = VK_GetEditableLogicalDriveSize(cda, ld, kLogicalDriveSizeBlocks, staged_blocks);
    if (status != kGetEditableLogicalDriveSizeOK) {
        printf("staged size: unknown (%u)\n", (unsigned)status);
        return kInvalidLDNumber;
    }
    printf("staged size: %llu blocks\n", (unsigned long long)*staged_blocks);
    return ld;
}

/* Locks staged logical drive `ld`, which ends its staging. Returns 0, after saying so, when refused. */
static inline int example_lock(PCDA cda, VK_WORD ld) {
    VK_BYTE status = VK_CanLockEditableLogicalDrive(cda, ld);
    if (status != kCanLockEditableLogicalDriveOK ||
        VK_LockEditableLogicalDrive(cda, ld) != kLockEditableLogicalDriveOK) {
        printf("lock: refused (%u)\n", (unsigned)status);
        return 0;
    }
    printf("lock: staged\n");
    return 1;
}

/* Prints the data drives of live array `array` as the controller reports them, without ending the
 * line, and tells whether they are the `count` `drives`, in that order. */
static inline int example_read_back_data_drives(PCDA cda, VK_WORD array, const VK_WORD* drives,
                                                size_t count) {
    size_t members = 0;
    int same = 1;
    printf("array %u read back, data drives:", (unsigned)array);
    for (VK_WORD pd = VK_EnumerateArrayDataDrives(cda, array, kInvalidPDNumber); pd != kInvalidPDNumber;
         pd = VK_EnumerateArrayDataDrives(cda, array, pd)) {
        printf(" %u", (unsigned)pd);
        same = same && members < count && drives[members] == pd;
        ++members;
    }
    return same && members == count;
}

/* Asks whether the staged configuration may be committed, commits it and prints each answer with
 * the errors the commit left. Returns the commit's own answer. */
static inline VK_BYTE example_commit(PCDA cda) {
    printf("can commit: %u\n", (unsigned)VK_CanCommitEditableConfiguration(cda));
    VK_BYTE result = VK_CommitEditableConfiguration(cda);
    printf("commit: %u\n", (unsigned)result);
    printf("commit errors: 0x%llx\n", (unsigned long long)VK_GetEditableConfigurationCommitErrors(cda));
    return result;
}

/* Drops the editable configuration and reads the controller again, so that what the example reads
 * next is what the controller now reports. A refused commit keeps the staged configuration; a
 * finished one has already dropped it. Returns 0, after saying so, when the controller could not
 * be read again. */
static inline int example_reread(PCDA cda) {
    VK_DestroyEditableConfiguration(cda);
    VK_WORD reread = VK_ReInitializeCDA(cda);
    if (reread != kInitializeSucceeded) {
        printf("re-read: failed (0x%x)\n", (unsigned)reread);
        return 0;
    }
    return 1;
}

/* Starts both libraries, reads the first controller the host lists (controller 1) and runs
 * `configure` on it, then releases everything in the reverse order. Returns what `configure`
 * returned, or 1 when there is no controller or it cannot be read. */
static inline int example_run_on_controller_1(int (*configure)(PCDA cda)) {
    /* Neither library examines the text it is started with. */
    InitializePavlin("example");
    InitializeTelmar("example");

    int failed = 1;
    DeviceDescriptorList controllers = PN_CreateControllerDescriptorList();
    DeviceDescriptorListIterator it = PN_CreateDeviceListIterator(controllers);
    if (PN_IsDeviceListIteratorEnd(it)) {
        printf("no controller\n");
    } else {
        PCDA cda = malloc(VK_GetCDASize());
        if (cda != NULL) {
            VK_WORD status = VK_InitializeCDA(cda, PN_GetDeviceListItemAt(it));
            if (status == kInitializeSucceeded) {
                failed = configure(cda);
                VK_UnInitializeCDA(cda);
            } else {
                printf("cannot read controller 1 (status 0x%x)\n", (unsigned)status);
                /* Only an argument the library refused outright leaves nothing to release. */
                if ((status & kInitializeFailedInvalidArgument) == 0) {
                    VK_UnInitializeCDA(cda);
                }
            }
            free(cda);
        }
    }
    PN_DestroyDeviceListIterator(it);
    PN_DestroyDeviceDescriptorList(controllers);

    UnInitializeTelmar();
    UnInitializePavlin();
    return failed;
}

#endif /* QUORVEL_EXAMPLE_COMMON_H */
