/* Creates a RAID 5 logical drive on three of controller 1's unassigned drives, then in one commit
 * expands its array by a fourth drive, migrates the drive to RAID 6 and extends it, through the
 * libraries' C API. Run it as root; on a machine without controllers, run it on the simulated host:
 *   qvsim --scenario sim/scenarios/eighteen_unassigned.json -- ./transform_logical_drive
 * The controller must have no logical drive and at least four unassigned drives. The example also
 * shows the order that does not work: a drive already staged for an extension refuses the
 * migration. It prints each answer the library gives and exits 0 only when that order was refused and
 * the drive reads back as a RAID 6 of the extended size on all four drives.
 */
#include <stdio.h>

#include "example_common.h"

#define kDataDrives 3
/* 100 GiB: small enough to leave room for the extension. */
#define kFirstSizeBlocks 209715200ULL

/* Step 1: the RAID 5, committed at its first size. Its number and its array's are stored. */
static int create_raid5(PCDA cda, VK_WORD* drives, VK_WORD* ld, VK_WORD* array) {
    if (VK_CreateEditableConfiguration(cda) != kCreateEditableConfigOK) {
        printf("create editable configuration: refused\n");
        return 0;
    }
    /* The fourth drive is kept for the expansion. */
    if (example_new_array(cda, drives, kDataDrives + 1, array) < kDataDrives + 1) {
        return 0;
    }
    VK_QWORD blocks = 0;
    *ld = example_new_logical_drive(cda, *array, drives, kDataDrives, kRAID5, 0, &blocks);
    if (*ld == kInvalidLDNumber) {
        return 0;
    }
    VK_BYTE status =
        VK_CanSetEditableLogicalDriveSize(cda, *ld, kEditableLogicalDriveSizeBlocks, kFirstSizeBlocks);
    if (status != kCanSetEditableLogicalDriveSizeOK ||
        VK_SetEditableLogicalDriveSize(cda, *ld, kEditableLogicalDriveSizeBlocks, kFirstSizeBlocks) !=
            kSetEditableLogicalDriveSizeOK) {
        printf("size %llu blocks: refused (%u)\n", kFirstSizeBlocks, (unsigned)status);
        return 0;
    }
    printf("size %llu blocks: staged\n", kFirstSizeBlocks);
    if (VK_GetEditableLogicalDriveSize(cda, *ld, kLogicalDriveSizeBlocks, &blocks) ==
        kGetEditableLogicalDriveSizeOK) {
        printf("staged size: %llu blocks\n", (unsigned long long)blocks);
    }
    if (!example_lock(cda, *ld) || example_commit(cda) != kCommitEditableConfigurationOK ||
        !example_reread(cda)) {
        return 0;
    }
    printf("logical drive %u read back: %llu blocks\n", (unsigned)*ld,
           (unsigned long long)VK_GetLogicalDriveSize(cda, *ld, kLogicalDriveSizeBlocks));
    return 1;
}

/* Stages the largest size logical drive `ld` can be extended to; returns it, or 0 when refused. */
static VK_QWORD extend(PCDA cda, VK_WORD ld) {
    VK_QWORD largest = 0;
    VK_BYTE status =
        VK_GetEditableLogicalDriveSize(cda, ld, kLogicalDriveSizeMaxResizeableSizeBlocks, &largest);
    printf("largest size: %llu blocks (%u)\n", (unsigned long long)largest, (unsigned)status);
    status = VK_CanSetEditableLogicalDriveSize(cda, ld, kEditableLogicalDriveSizeBlocks, largest);
    if (status != kCanSetEditableLogicalDriveSizeOK ||
        VK_SetEditableLogicalDriveSize(cda, ld, kEditableLogicalDriveSizeBlocks, largest) !=
            kSetEditableLogicalDriveSizeOK) {
        printf("extend to %llu blocks: refused (%u)\n", (unsigned long long)largest, (unsigned)status);
        return 0;
    }
    printf("extend to %llu blocks: staged\n", (unsigned long long)largest);
    return largest;
}

static int transform(PCDA cda) {
    VK_WORD drives[kDataDrives + 1];
    VK_WORD ld = kInvalidLDNumber, array = kInvalidArrayNumber;
    if (!create_raid5(cda, drives, &ld, &array)) {
        VK_DestroyEditableConfiguration(cda);
        return 1;
    }
    VK_WORD added = drives[kDataDrives];

    /* The wrong order, tried and dropped: an extension staged first takes the space a RAID 6 needs
     * for its second parity. */
    if (VK_CreateEditableConfiguration(cda) != kCreateEditableConfigOK) {
        printf("create editable configuration: refused\n");
        return 1;
    }
    printf("trying the extension first\n");
    VK_BYTE status = VK_AddEditableArrayDataDrives(cda, array, &added, 1, kExpandTypeAuto);
    printf("expand array %u by drive %u: %u\n", (unsigned)array, (unsigned)added, (unsigned)status);
    extend(cda, ld);
    VK_BYTE blocked = VK_CanSetEditableLogicalDriveRAIDLevel(cda, ld, kRAID6, 0);
    printf("migrate to RAID 6: %s (%u)\n",
           blocked == kCanSetEditableLogicalDriveRAIDLevelOK ? "allowed" : "refused", (unsigned)blocked);
    VK_DestroyEditableConfiguration(cda);

    /* The order that works: the new drive, the new level, then the size the new level leaves. */
    printf("expanding, migrating, then extending\n");
    if (VK_CreateEditableConfiguration(cda) != kCreateEditableConfigOK) {
        printf("create editable configuration: refused\n");
        return 1;
    }
    status = VK_CanAddEditableArrayDataDrives(cda, array, &added, 1, kExpandTypeAuto);
    if (status != kCanAddEditableArrayDataDrivesOK ||
        VK_AddEditableArrayDataDrives(cda, array, &added, 1, kExpandTypeAuto) !=
            kAddEditableArrayDataDrivesOK) {
        printf("expand array %u by drive %u: refused (%u)\n", (unsigned)array, (unsigned)added,
               (unsigned)status);
        goto out;
    }
    printf("expand array %u by drive %u: staged\n", (unsigned)array, (unsigned)added);
    status = VK_CanSetEditableLogicalDriveRAIDLevel(cda, ld, kRAID6, 0);
    if (status != kCanSetEditableLogicalDriveRAIDLevelOK ||
        VK_SetEditableLogicalDriveRAIDLevel(cda, ld, kRAID6, 0, kFalse) !=
            kSetEditableLogicalDriveRAIDLevelOK) {
        printf("migrate to RAID 6: refused (%u)\n", (unsigned)status);
        goto out;
    }
    printf("migrate to RAID 6: staged\n");
    VK_QWORD extended = extend(cda, ld);
    if (extended == 0 || example_commit(cda) != kCommitEditableConfigurationOK) {
        goto out;
    }
    if (!example_reread(cda)) {
        return 1;
    }
    VK_BYTE level = (VK_BYTE)(VK_GetLogicalDriveRAIDInfo(cda, ld) & 0xFF);
    VK_QWORD blocks = VK_GetLogicalDriveSize(cda, ld, kLogicalDriveSizeBlocks);
    printf("logical drive %u read back: %s, %llu blocks\n", (unsigned)ld, example_raid_name(level),
           (unsigned long long)blocks);
    int same_drives =
        example_read_back_data_drives(cda, VK_GetLogicalDriveArray(cda, ld), drives, kDataDrives + 1);
    printf("\n");
    return level == kRAID6 && blocks == extended && same_drives &&
                   blocked != kCanSetEditableLogicalDriveRAIDLevelOK
               ? 0
               : 1;

out:
    VK_DestroyEditableConfiguration(cda);
    return 1;
}

int main(void) {
    return example_run_on_controller_1(transform);
}
