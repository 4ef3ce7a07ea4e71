/* Creates a RAID 1 logical drive on controller 1's unassigned drives through an editable
 * configuration and commits it, through the libraries' C API. Run it as root; on a machine without
 * controllers, run it on the simulated host:
 *   qvsim --scenario sim/scenarios/mirror_two_unassigned.json -- ./create_mirror
 * It prints each answer the library gives and exits 0 only when the commit succeeded and the new
 * drive reads back as a mirror of the staged size on the drives it was given. Starting the
 * libraries, the commit and the re-read are in example_common.h beside it.
 */
#include <stdio.h>

#include "example_common.h"

/* Two drives make a mirror; more would be RAID 10 under the same level code. */
#define kMirrorDrives 2

static int create_mirror(PCDA cda) {
    VK_BYTE status = VK_CreateEditableConfiguration(cda);
    if (status != kCreateEditableConfigOK) {
        printf("create editable configuration: refused (%u)\n", (unsigned)status);
        return 1;
    }
    VK_WORD array = kInvalidArrayNumber;
    VK_WORD drives[kMirrorDrives];
    size_t count = example_new_array(cda, drives, kMirrorDrives, &array);
    if (array == kInvalidArrayNumber) {
        goto out;
    }
    if (count < kMirrorDrives) {
        printf("a mirror needs %u drives\n", (unsigned)kMirrorDrives);
        goto out;
    }
    /* A mirror has no parity groups. */
    VK_QWORD staged_blocks = 0;
    VK_WORD ld = example_new_logical_drive(cda, array, drives, count, kRAID1, 0, &staged_blocks);
    if (ld == kInvalidLDNumber || !example_lock(cda, ld)) {
        goto out;
    }

    if (example_commit(cda) != kCommitEditableConfigurationOK) {
        goto out;
    }

    /* The committed drive as the controller now reports it. */
    if (!example_reread(cda)) {
        return 1;
    }
    VK_WORD raid = VK_GetLogicalDriveRAIDInfo(cda, ld);
    VK_QWORD blocks = VK_GetLogicalDriveSize(cda, ld, kLogicalDriveSizeBlocks);
    VK_BYTE level = (VK_BYTE)(raid & 0xFF);
    printf("logical drive %u read back: RAID level %u (%s), %llu blocks\n", (unsigned)ld, (unsigned)level,
           example_raid_name(level), (unsigned long long)blocks);
    int same_drives = example_read_back_data_drives(cda, VK_GetLogicalDriveArray(cda, ld), drives, count);
    printf("\n");
    return level == kRAID1 && blocks == staged_blocks && same_drives ? 0 : 1;

out:
    /* A refused step or commit keeps the staged configuration; a finished commit has dropped it. */
    VK_DestroyEditableConfiguration(cda);
    return 1;
}

int main(void) {
    return example_run_on_controller_1(create_mirror);
}
