/* Creates a RAID 5 logical drive on three of controller 1's unassigned drives, gives its array a
 * fourth unassigned drive as a dedicated spare and commits both, through the libraries' C API. Run
 * it as root; on a machine without controllers, run it on the simulated host:
 *   qvsim --scenario sim/scenarios/parity_four_unassigned.json -- ./create_raid5
 * It prints each answer the library gives and exits 0 only when the commit succeeded and the new
 * drive reads back as a RAID 5 of the staged size and strip, on the drives it was given, with the
 * spare. Starting the libraries, the commit and the re-read are in example_common.h beside it.
 */
#include <stdio.h>

#include "example_common.h"

/* Three data drives are the fewest a RAID 5 takes; the fourth drive found becomes the spare. */
#define kDataDrives 3

static int create_raid5(PCDA cda) {
    VK_BYTE status = VK_CreateEditableConfiguration(cda);
    if (status != kCreateEditableConfigOK) {
        printf("create editable configuration: refused (%u)\n", (unsigned)status);
        return 1;
    }
    VK_WORD array = kInvalidArrayNumber;
    VK_WORD drives[kDataDrives + 1];
    size_t count = example_new_array(cda, drives, kDataDrives + 1, &array);
    if (array == kInvalidArrayNumber) {
        goto out;
    }
    if (count < kDataDrives + 1) {
        printf("a RAID 5 with a spare needs %u drives\n", (unsigned)kDataDrives + 1);
        goto out;
    }
    VK_WORD spare = drives[kDataDrives];

    /* A RAID 5 is one parity group, given as 0 (only RAID 50 and 60 count their groups). */
    VK_QWORD staged_blocks = 0, staged_strip = 0;
    VK_WORD ld = example_new_logical_drive(cda, array, drives, kDataDrives, kRAID5, 0, &staged_blocks);
    if (ld == kInvalidLDNumber) {
        goto out;
    }
    status = VK_GetEditableLogicalDriveSize(cda, ld, kLogicalDriveStripSizeBlocks, &staged_strip);
    if (status != kGetEditableLogicalDriveSizeOK) {
        printf("staged strip: unknown (%u)\n", (unsigned)status);
        goto out;
    }
    printf("staged strip: %llu blocks\n", (unsigned long long)staged_strip);
    if (!example_lock(cda, ld)) {
        goto out;
    }

    /* Only now: an array whose logical drive is still unlocked refuses a spare. */
    status = VK_CanAddEditableArraySpareDrive(cda, array, kSpareDriveTypeDedicated, spare);
    if (status != kCanAddEditableArraySpareDriveOK ||
        VK_AddEditableArraySpareDrive(cda, array, kSpareDriveTypeDedicated, spare) !=
            kAddEditableSpareDriveOK) {
        printf("add dedicated spare %u: refused (%u)\n", (unsigned)spare, (unsigned)status);
        goto out;
    }
    printf("add dedicated spare %u: staged\n", (unsigned)spare);

    if (example_commit(cda) != kCommitEditableConfigurationOK) {
        goto out;
    }

    /* The committed drive as the controller now reports it. */
    if (!example_reread(cda)) {
        return 1;
    }
    VK_WORD raid = VK_GetLogicalDriveRAIDInfo(cda, ld);
    VK_QWORD blocks = VK_GetLogicalDriveSize(cda, ld, kLogicalDriveSizeBlocks);
    VK_QWORD strip = VK_GetLogicalDriveSize(cda, ld, kLogicalDriveStripSizeBlocks);
    VK_BYTE level = (VK_BYTE)(raid & 0xFF);
    printf("logical drive %u read back: RAID level %u (%s), %llu blocks, strip %llu blocks\n", (unsigned)ld,
           (unsigned)level, example_raid_name(level), (unsigned long long)blocks, (unsigned long long)strip);
    VK_WORD live_array = VK_GetLogicalDriveArray(cda, ld);
    int same_drives = example_read_back_data_drives(cda, live_array, drives, kDataDrives);
    size_t spares = 0;
    int same_spare = 1;
    printf(", spares:");
    for (VK_WORD pd = VK_EnumerateArraySpareDrives(cda, live_array, kInvalidPDNumber); pd != kInvalidPDNumber;
         pd = VK_EnumerateArraySpareDrives(cda, live_array, pd)) {
        printf(" %u", (unsigned)pd);
        same_spare = same_spare && pd == spare;
        ++spares;
    }
    VK_BYTE spare_type = VK_GetArraySpareType(cda, live_array);
    printf(" (spare type %u)\n", (unsigned)spare_type);
    return level == kRAID5 && blocks == staged_blocks && strip == staged_strip && same_drives && same_spare &&
                   spares == 1 && spare_type == kSpareDriveTypeDedicated
               ? 0
               : 1;

out:
    /* A refused step or commit keeps the staged configuration; a finished commit has dropped it. */
    VK_DestroyEditableConfiguration(cda);
    return 1;
}

int main(void) {
    return example_run_on_controller_1(create_raid5);
}
