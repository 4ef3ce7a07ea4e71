/* Creates a RAID 1 logical drive on two of controller 1's unassigned drives, then splits it into a
 * primary and a backup three times: re-mirroring the first split, rolling the second back and
 * activating the third backup as a drive of its own, through the libraries' C API. Run it as root; on
 * a machine without controllers, run it on the simulated host:
 *   qvsim --scenario sim/scenarios/split_mirror_backup.json -- ./split_mirror
 * The controller must support split-mirror backups and have two unassigned drives. After each
 * operation the example lists every logical drive with its array, label and unique id, because the
 * numbers move: a roll back keeps the backup's logical drive, and arrays are numbered in the order
 * of their logical drives, so a program looks an array up again after every operation. It exits 0
 * only when each operation leaves the drives it should.
 */
#include <stdio.h>

#include "example_common.h"

#define kLabel "orders-copy"

static const char* array_type_name(VK_BYTE type) {
    switch (type) {
        case kArrayTypeData:
            return "data";
        case kArrayTypeSplitMirrorPrimary:
            return "primary";
        case kArrayTypeSplitMirrorBackup:
            return "backup";
        case kArrayTypeSplitMirrorBackupOrphan:
            return "orphan backup";
        default:
            return "other";
    }
}

/* Lists the live logical drives, one line each, and tells whether they are exactly the `count`
 * numbers of `expected` (given in rising order, the order the enumerator walks them). */
static int logical_drives_are(PCDA cda, const VK_WORD* expected, size_t count) {
    size_t found = 0;
    int same = 1;
    VK_WORD ld = kInvalidLDNumber;
    FOREACH_LOGICAL_DRIVE(cda, ld) {
        char label[kMinGetLogicalDriveVolumeLabelBufferLength] = "";
        char id[kMinGetLogicalDriveUniqueVolumeIDBufferLength] = "";
        VK_WORD array = VK_GetLogicalDriveArray(cda, ld);
        printf("  logical drive %u: array %u (%s), label \"%s\", id %s, drives", (unsigned)ld,
               (unsigned)array, array_type_name(VK_GetArrayType(cda, array)),
               VK_GetLogicalDriveVolumeLabel(cda, ld, label, sizeof label) != NULL ? label : "?",
               VK_GetLogicalDriveUniqueVolumeID(cda, ld, id, sizeof id) != NULL ? id : "?");
        for (VK_WORD pd = VK_EnumerateArrayDataDrives(cda, array, kInvalidPDNumber); pd != kInvalidPDNumber;
             pd = VK_EnumerateArrayDataDrives(cda, array, pd)) {
            printf(" %u", (unsigned)pd);
        }
        printf("\n");
        same = same && found < count && expected[found] == ld;
        ++found;
    }
    return same && found == count;
}

/* Step 1: the RAID 1 with its label. Stores its number. */
static int create_mirror(PCDA cda, VK_WORD* ld) {
    if (VK_CreateEditableConfiguration(cda) != kCreateEditableConfigOK) {
        printf("create editable configuration: refused\n");
        return 0;
    }
    VK_WORD array = kInvalidArrayNumber;
    VK_WORD drives[2];
    VK_QWORD blocks = 0;
    if (example_new_array(cda, drives, 2, &array) < 2 ||
        (*ld = example_new_logical_drive(cda, array, drives, 2, kRAID1, 0, &blocks)) == kInvalidLDNumber) {
        return 0;
    }
    VK_BYTE status = VK_CanSetEditableLogicalDriveLabel(cda, *ld, kLabel, sizeof kLabel);
    if (status != kCanSetEditableLogicalDriveLabelOK ||
        VK_SetEditableLogicalDriveLabel(cda, *ld, kLabel, sizeof kLabel) != kSetEditableLogicalDriveLabelOK) {
        printf("label \"%s\": refused (%u)\n", kLabel, (unsigned)status);
        return 0;
    }
    printf("label \"%s\": staged\n", kLabel);
    if (!example_lock(cda, *ld) || example_commit(cda) != kCommitEditableConfigurationOK) {
        return 0;
    }
    return example_reread(cda);
}

/* Splits the array of logical drive `ld`; returns the backup array's number, or kInvalidArrayNumber. */
static VK_WORD split(PCDA cda, VK_WORD ld) {
    VK_WORD array = VK_GetLogicalDriveArray(cda, ld);
    VK_BYTE status = VK_CanCreateArraySplitMirrorBackup(cda, array);
    VK_WORD backup = VK_CreateArraySplitMirrorBackup(cda, array);
    if (status != kCanCreateArraySplitMirrorBackupAllowed || backup == kInvalidArrayNumber) {
        printf("split array %u: refused (%u)\n", (unsigned)array, (unsigned)status);
        return kInvalidArrayNumber;
    }
    printf("split array %u: backup array %u, backup of logical drive %u is logical drive %u\n",
           (unsigned)array, (unsigned)backup, (unsigned)ld,
           (unsigned)VK_GetLogicalDriveSplitMirrorNumber(cda, ld));
    return backup;
}

/* Joins the split array of primary logical drive `ld` again with `action`. */
static int join(PCDA cda, VK_WORD ld, VK_WORD action, const char* name) {
    VK_WORD array = VK_GetLogicalDriveArray(cda, ld);
    VK_BYTE status = VK_CanJoinArraySplitMirror(cda, array);
    if (status != kCanJoinArraySplitMirrorAllowed || !VK_JoinArraySplitMirror(cda, array, action)) {
        printf("%s array %u: refused (%u)\n", name, (unsigned)array, (unsigned)status);
        return 0;
    }
    printf("%s array %u: done\n", name, (unsigned)array);
    return 1;
}

static int split_mirror(PCDA cda) {
    VK_WORD ld = kInvalidLDNumber;
    if (!create_mirror(cda, &ld)) {
        VK_DestroyEditableConfiguration(cda);
        return 1;
    }
    const VK_WORD first = 0; /* the drive the controller already had */
    printf("created:\n");
    VK_WORD two[] = {first, ld};
    int ok = logical_drives_are(cda, two, 2);

    /* A re-mirror copies the primary over the backup: the primary's logical drive stays. */
    if (split(cda, ld) == kInvalidArrayNumber) {
        return 1;
    }
    VK_WORD backup = VK_GetLogicalDriveSplitMirrorNumber(cda, ld);
    VK_WORD three[] = {first, ld, backup};
    ok = logical_drives_are(cda, three, 3) && ok;
    if (!join(cda, ld, kJoinArraySplitMirrorRemirror, "re-mirror")) {
        return 1;
    }
    ok = logical_drives_are(cda, two, 2) && ok;

    /* A roll back copies the backup over the primary: the backup's logical drive stays, with its
     * label and unique id, on both drives. */
    if (split(cda, ld) == kInvalidArrayNumber) {
        return 1;
    }
    backup = VK_GetLogicalDriveSplitMirrorNumber(cda, ld);
    ok = logical_drives_are(cda, three, 3) && backup == three[2] && ok;
    if (!join(cda, ld, kJoinArraySplitMirrorRollback, "roll back")) {
        return 1;
    }
    ld = backup;
    two[1] = ld;
    ok = logical_drives_are(cda, two, 2) && ok;

    /* The backup of the kept drive takes the lowest free number, now below it, and with it the
     * array number the primary had: arrays are numbered in the order of their logical drives. */
    VK_WORD backup_array = split(cda, ld);
    if (backup_array == kInvalidArrayNumber) {
        return 1;
    }
    backup = VK_GetLogicalDriveSplitMirrorNumber(cda, ld);
    three[1] = backup;
    three[2] = ld;
    ok = logical_drives_are(cda, three, 3) && ok;

    /* Activating the backup makes it an ordinary logical drive on its own drive, as is the primary. */
    VK_BYTE status = VK_CanActivateArraySplitMirrorBackup(cda, backup_array);
    if (status != kCanActivateArraySplitMirrorBackupAllowed ||
        !VK_ActivateArraySplitMirrorBackup(cda, backup_array)) {
        printf("activate array %u: refused (%u)\n", (unsigned)backup_array, (unsigned)status);
        return 1;
    }
    printf("activate array %u: done\n", (unsigned)backup_array);
    ok = logical_drives_are(cda, three, 3) && ok;
    return ok ? 0 : 1;
}

int main(void) {
    return example_run_on_controller_1(split_mirror);
}
