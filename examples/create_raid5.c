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

#define kNone 0xFFFF
/* Three data drives are the fewest a RAID 5 takes; the fourth drive found becomes the spare. */
#define kDataDrives 3

static const char* raid_name(VK_BYTE level) {
    switch (level) {
        case kRAID0:
            return "RAID 0";
        case kRAID1:
            return "RAID 1";
        case kRAID10:
            return "RAID 10";
        case kRAID5:
            return "RAID 5";
        case kRAID6:
            return "RAID 6";
        default:
            return "other";
    }
}

static int create_raid5(PCDA cda) {
    VK_BYTE status = VK_CreateEditableConfiguration(cda);
    if (status != kCreateEditableConfigOK) {
        printf("create editable configuration: refused (%u)\n", (unsigned)status);
        return 1;
    }
    VK_WORD array = VK_CreateEditableArray(cda);
    if (array == kNone) {
        printf("create array: refused (%u)\n", (unsigned)VK_CanCreateEditableArray(cda));
        goto out;
    }
    printf("create array: %u\n", (unsigned)array);

    /* The drives a new array can take are the unassigned ones: the first three carry the data, the
     * fourth waits as the spare. */
    VK_WORD drives[kDataDrives];
    VK_WORD spare = kNone;
    size_t count = 0;
    printf("addable drives:");
    for (VK_WORD pd = VK_EnumerateEditableArrayAddablePhysicalDrives(cda, array, kNone); pd != kNone;
         pd = VK_EnumerateEditableArrayAddablePhysicalDrives(cda, array, pd)) {
        printf(" %u", (unsigned)pd);
        if (count < kDataDrives) {
            drives[count++] = pd;
        } else if (spare == kNone) {
            spare = pd;
        }
    }
    printf("\n");
    if (spare == kNone) {
        printf("a RAID 5 with a spare needs %u drives\n", (unsigned)kDataDrives + 1);
        goto out;
    }
    status = VK_CanAddEditableArrayDataDrives(cda, array, drives, count, kExpandTypeAuto);
    if (status != kCanAddEditableArrayDataDrivesOK ||
        VK_AddEditableArrayDataDrives(cda, array, drives, count, kExpandTypeAuto) !=
            kAddEditableArrayDataDrivesOK) {
        printf("add data drives %u %u %u: refused (%u)\n", (unsigned)drives[0], (unsigned)drives[1],
               (unsigned)drives[2], (unsigned)status);
        goto out;
    }
    printf("add data drives %u %u %u: staged\n", (unsigned)drives[0], (unsigned)drives[1],
           (unsigned)drives[2]);

    VK_WORD ld = VK_CreateEditableLogicalDrive(cda);
    if (ld == kNone) {
        printf("create logical drive: refused (%u)\n", (unsigned)VK_CanCreateEditableLogicalDrive(cda));
        goto out;
    }
    printf("create logical drive: %u\n", (unsigned)ld);

    status = VK_CanSetEditableLogicalDriveArray(cda, ld, array);
    if (status != kCanSetEditableLogicalDriveArrayOK ||
        VK_SetEditableLogicalDriveArray(cda, ld, array) != kSetEditableLogicalDriveArrayOK) {
        printf("set array %u: refused (%u)\n", (unsigned)array, (unsigned)status);
        goto out;
    }
    printf("set array %u: staged\n", (unsigned)array);

    /* A RAID 5 is one parity group, given as 0 (only RAID 50 and 60 count their groups); the last
     * argument asks for the default strip and the largest size the array leaves. */
    status = VK_CanSetEditableLogicalDriveRAIDLevel(cda, ld, kRAID5, 0);
    if (status != kCanSetEditableLogicalDriveRAIDLevelOK ||
        VK_SetEditableLogicalDriveRAIDLevel(cda, ld, kRAID5, 0, kTrue) !=
            kSetEditableLogicalDriveRAIDLevelOK) {
        printf("RAID 5 with default strip and largest size: refused (%u)\n", (unsigned)status);
        goto out;
    }
    printf("RAID 5 with default strip and largest size: staged\n");
    VK_QWORD staged_blocks = 0, staged_strip = 0;
    status = VK_GetEditableLogicalDriveSize(cda, ld, kLogicalDriveSizeBlocks, &staged_blocks);
    if (status == kGetEditableLogicalDriveSizeOK) {
        status = VK_GetEditableLogicalDriveSize(cda, ld, kLogicalDriveStripSizeBlocks, &staged_strip);
    }
    if (status != kGetEditableLogicalDriveSizeOK) {
        printf("staged size: unknown (%u)\n", (unsigned)status);
        goto out;
    }
    printf("staged size: %llu blocks, strip %llu blocks\n", (unsigned long long)staged_blocks,
           (unsigned long long)staged_strip);

    status = VK_CanLockEditableLogicalDrive(cda, ld);
    if (status != kCanLockEditableLogicalDriveOK ||
        VK_LockEditableLogicalDrive(cda, ld) != kLockEditableLogicalDriveOK) {
        printf("lock: refused (%u)\n", (unsigned)status);
        goto out;
    }
    printf("lock: staged\n");

    /* Only now: an array whose logical drive is still unlocked refuses a spare. */
    status = VK_CanAddEditableArraySpareDrive(cda, array, kSpareDriveTypeDedicated, spare);
    if (status != kCanAddEditableArraySpareDriveOK ||
        VK_AddEditableArraySpareDrive(cda, array, kSpareDriveTypeDedicated, spare) != kAddEditableSpareDriveOK) {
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
           (unsigned)level, raid_name(level), (unsigned long long)blocks, (unsigned long long)strip);
    VK_WORD live_array = VK_GetLogicalDriveArray(cda, ld);
    size_t members = 0;
    int same_drives = 1;
    printf("array %u read back, data drives:", (unsigned)live_array);
    for (VK_WORD pd = VK_EnumerateArrayDataDrives(cda, live_array, kNone); pd != kNone;
         pd = VK_EnumerateArrayDataDrives(cda, live_array, pd)) {
        printf(" %u", (unsigned)pd);
        same_drives = same_drives && members < kDataDrives && drives[members] == pd;
        ++members;
    }
    size_t spares = 0;
    int same_spare = 1;
    printf(", spares:");
    for (VK_WORD pd = VK_EnumerateArraySpareDrives(cda, live_array, kNone); pd != kNone;
         pd = VK_EnumerateArraySpareDrives(cda, live_array, pd)) {
        printf(" %u", (unsigned)pd);
        same_spare = same_spare && pd == spare;
        ++spares;
    }
    VK_BYTE spare_type = VK_GetArraySpareType(cda, live_array);
    printf(" (spare type %u)\n", (unsigned)spare_type);
    return level == kRAID5 && blocks == staged_blocks && strip == staged_strip && same_drives &&
                   members == kDataDrives && same_spare && spares == 1 && spare_type == kSpareDriveTypeDedicated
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
