/* Turns on controller-based encryption with a local master key on controller 1, creates an
 * encrypted logical drive and a plaintext one, converts the existing plaintext drive to encrypted
 * keeping its data and the new plaintext one dropping its data, rekeys the new encrypted drive and
 * crypto-erases it, through the libraries' C API. Run it as root; on a machine
 * without controllers, run it on the simulated host:
 *   qvsim --scenario sim/scenarios/encryption_unconfigured.json -- ./encrypt_logical_drives
 * The controller must support encryption and have none configured, a logical drive 0 and three
 * unassigned drives. Before each step the example shows the refusal that names the step still
 * missing. It prints each answer the library gives and exits 0 only when everything reads back as
 * staged.
 */
#include <stdio.h>

#include "example_common.h"
#include "ptelm_encryption.h"

/* A real program reads these from its user and wipes them after use; the crypto officer is user 0. */
#define kCryptoOfficer 0
static const char kOfficerPassword[] = "Example#Officer7";
static const char kMasterKey[] = "ExampleMasterKey-42";

/* Whether live logical drive `ld` is encrypted, or on its way: a conversion that keeps the data is
 * a transformation, queued or running until the controller has encoded the whole drive. */
static int encrypted(PCDA cda, VK_WORD ld) {
    VK_DWORD info = VK_GetLogicalDriveEncryptionInfo(cda, ld);
    printf("logical drive %u encryption info: 0x%x\n", (unsigned)ld, (unsigned)info);
    return (info & (kLogicalDriveEncryptionEnabled | kLogicalDriveEncryptionEncodeWait |
                    kLogicalDriveEncryptionEncodeRunning)) != 0;
}

/* Step 1: the pending mode, the crypto officer's password and the master key, committed alone. */
static int configure_encryption(PCDA cda) {
    if (VK_CreateEditableConfiguration(cda) != kCreateEditableConfigOK) {
        printf("create editable configuration: refused\n");
        return 0;
    }
    /* Nothing can be set for encryption before a mode is pending. */
    printf("password before the mode: %u\n",
           (unsigned)VK_CanSetEditableControllerEncryptionPassword(cda, kCryptoOfficer, kOfficerPassword));
    printf("master key before the mode: %u\n",
           (unsigned)VK_CanSetEditableControllerEncryptionKey(cda, kMasterKey));
    printf("encrypt logical drive 0 before the mode: %u\n",
           (unsigned)VK_CanSetEditableLogicalDriveEncryption(
               cda, 0, kSetEditableLogicalDriveEncryptionDataEncrypted, kTrue));
    VK_BYTE status = VK_CanChangeEditableControllerEncryption(cda, kControllerEncryptionLocal);
    if (status != kCanChangeEditableControllerEncryptionAllowed ||
        !VK_ChangeEditableControllerEncryption(cda, kControllerEncryptionLocal)) {
        printf("local encryption: refused (%u)\n", (unsigned)status);
        return 0;
    }
    printf("local encryption: staged\n");
    /* Without this every new drive is encrypted; with it a new drive may be asked to stay plaintext. */
    status = VK_CanAllowEditableEncryptionPlaintextVolumes(cda, kTrue);
    if (status != kCanAllowPlaintextOK ||
        VK_AllowEditableEncryptionPlaintextVolumes(cda, kTrue) != kAllowPlaintextSuccess) {
        printf("plaintext volumes allowed: refused (%u)\n", (unsigned)status);
        return 0;
    }
    printf("plaintext volumes allowed: staged\n");
    /* The commit names what is still missing: the password first, then the key. */
    printf("can commit without a password: %u\n", (unsigned)VK_CanCommitEditableConfiguration(cda));
    status = VK_CanSetEditableControllerEncryptionPassword(cda, kCryptoOfficer, kOfficerPassword);
    if (status != kCanSetEditableControllerEncryptionPasswordOK ||
        VK_SetEditableControllerEncryptionPassword(cda, kCryptoOfficer, kOfficerPassword) !=
            kSetEditableControllerEncryptionPasswordOK) {
        printf("crypto officer password: refused (%u)\n", (unsigned)status);
        return 0;
    }
    printf("crypto officer password: staged\n");
    printf("can commit without a master key: %u\n", (unsigned)VK_CanCommitEditableConfiguration(cda));
    status = VK_CanSetEditableControllerEncryptionKey(cda, kMasterKey);
    if (status != kCanSetEditableControllerEncryptionKeyOK ||
        VK_SetEditableControllerEncryptionKey(cda, kMasterKey) != kSetEditableControllerEncryptionKeyOK) {
        printf("master key: refused (%u)\n", (unsigned)status);
        return 0;
    }
    printf("master key: staged\n");
    if (example_commit(cda) != kCommitEditableConfigurationOK || !example_reread(cda)) {
        return 0;
    }
    VK_BYTE mode = VK_GetControllerEncryption(cda);
    printf("controller encryption read back: %u\n", (unsigned)mode);
    return mode == kControllerEncryptionLocal;
}

/* Asks for a conversion of existing logical drive `ld` to encrypted, keeping its data or not. */
static int convert(PCDA cda, VK_WORD ld, VK_BOOL preserve_data) {
    const char* how = preserve_data ? "keeping its data" : "dropping its data";
    VK_BYTE status = VK_CanSetEditableLogicalDriveEncryption(
        cda, ld, kSetEditableLogicalDriveEncryptionDataEncrypted, preserve_data);
    if (status != kCanSetEditableLogicalDriveEncryptionOK ||
        VK_SetEditableLogicalDriveEncryption(cda, ld, kSetEditableLogicalDriveEncryptionDataEncrypted,
                                             preserve_data) != kSetEditableLogicalDriveEncryptionOK) {
        printf("encrypt logical drive %u %s: refused (%u)\n", (unsigned)ld, how, (unsigned)status);
        return 0;
    }
    printf("encrypt logical drive %u %s: staged\n", (unsigned)ld, how);
    return 1;
}

/* A conversion is an encryption change: the plain commit refuses it, the crypto officer's login
 * commits it. */
static int commit_with_login(PCDA cda) {
    printf("can commit without a login: %u\n", (unsigned)VK_CanCommitEditableConfiguration(cda));
    printf("can commit with the crypto officer's login: %u\n",
           (unsigned)VK_CanCommitEncryptedEditableConfiguration(cda, kCryptoOfficer, kOfficerPassword));
    VK_BYTE result = VK_CommitEncryptedEditableConfiguration(cda, kCryptoOfficer, kOfficerPassword);
    printf("commit: %u\n", (unsigned)result);
    printf("commit errors: 0x%llx\n", (unsigned long long)VK_GetEditableConfigurationCommitErrors(cda));
    return result == kCommitEditableConfigurationOK && example_reread(cda);
}

/* Stages a new array of the first `count` unassigned drives holding a new logical drive of `level`
 * and the largest size, plaintext when asked, locked. Returns its number, or kInvalidLDNumber. */
static VK_WORD new_logical_drive(PCDA cda, size_t count, VK_BYTE level, int plaintext) {
    VK_WORD array = kInvalidArrayNumber;
    VK_WORD drives[2];
    VK_QWORD blocks = 0;
    if (example_new_array(cda, drives, count, &array) < count) {
        return kInvalidLDNumber;
    }
    VK_WORD ld = example_new_logical_drive(cda, array, drives, count, level, 0, &blocks);
    if (ld == kInvalidLDNumber) {
        return kInvalidLDNumber;
    }
    if (plaintext) {
        VK_BYTE status = VK_CanSetEditableLogicalDriveEncryption(
            cda, ld, kSetEditableLogicalDriveEncryptionDataPlaintext, kFalse);
        if (status != kCanSetEditableLogicalDriveEncryptionOK ||
            VK_SetEditableLogicalDriveEncryption(cda, ld, kSetEditableLogicalDriveEncryptionDataPlaintext,
                                                 kFalse) != kSetEditableLogicalDriveEncryptionOK) {
            printf("plaintext: refused (%u)\n", (unsigned)status);
            return kInvalidLDNumber;
        }
        printf("plaintext: staged\n");
    }
    return example_lock(cda, ld) ? ld : kInvalidLDNumber;
}

/* Step 2: a new RAID 1, encrypted because the controller now encrypts every new drive, a new RAID 0
 * asked to stay plaintext, and the existing plaintext drive 0 converted to encrypted keeping its
 * data, in one commit. The two new numbers are stored. */
static int create_and_convert(PCDA cda, VK_WORD* ld, VK_WORD* plain) {
    /* Drive 0 was made before encryption: nothing to erase or rekey until it is converted. */
    printf("can crypto erase logical drive 0: %u\n",
           (unsigned)VK_CanCryptoEraseLogicalDrive(cda, 0, kCryptoOfficer, kOfficerPassword));
    printf("can rekey logical drive 0: %u\n",
           (unsigned)VK_CanRekeyEncryptionVolumeKey(cda, 0, kTrue, kCryptoOfficer, kOfficerPassword));
    if (VK_CreateEditableConfiguration(cda) != kCreateEditableConfigOK) {
        printf("create editable configuration: refused\n");
        return 0;
    }
    if ((*ld = new_logical_drive(cda, 2, kRAID1, 0)) == kInvalidLDNumber ||
        (*plain = new_logical_drive(cda, 1, kRAID0, 1)) == kInvalidLDNumber || !convert(cda, 0, kTrue) ||
        !commit_with_login(cda)) {
        return 0;
    }
    int new_encrypted = encrypted(cda, *ld);
    int new_plaintext = !encrypted(cda, *plain);
    int converted = encrypted(cda, 0);
    return new_encrypted && new_plaintext && converted;
}

/* Step 2b: the plaintext drive converted without keeping its data: it takes a new key at once. */
static int convert_dropping_data(PCDA cda, VK_WORD ld) {
    if (VK_CreateEditableConfiguration(cda) != kCreateEditableConfigOK) {
        printf("create editable configuration: refused\n");
        return 0;
    }
    return convert(cda, ld, kFalse) && commit_with_login(cda) && encrypted(cda, ld);
}

/* Step 3: immediate operations on the new drive, each with the crypto officer's login: a new volume
 * key that keeps the data, then a crypto erase, which throws the key away and the data with it. */
static int rekey_and_erase(PCDA cda, VK_WORD ld) {
    VK_BYTE status = VK_CanRekeyEncryptionVolumeKey(cda, ld, kTrue, kCryptoOfficer, kOfficerPassword);
    printf("can rekey logical drive %u: %u\n", (unsigned)ld, (unsigned)status);
    VK_BYTE rekeyed = VK_RekeyEncryptionVolumeKey(cda, ld, kTrue, kCryptoOfficer, kOfficerPassword);
    printf("rekey logical drive %u: %u\n", (unsigned)ld, (unsigned)rekeyed);
    if (!example_reread(cda) || !encrypted(cda, ld)) {
        return 0;
    }
    status = VK_CanCryptoEraseLogicalDrive(cda, ld, kCryptoOfficer, kOfficerPassword);
    printf("can crypto erase logical drive %u: %u\n", (unsigned)ld, (unsigned)status);
    VK_BOOL erased = VK_CryptoEraseLogicalDrive(cda, ld, kCryptoOfficer, kOfficerPassword);
    printf("crypto erase logical drive %u: %u\n", (unsigned)ld, (unsigned)erased);
    if (!example_reread(cda)) {
        return 0;
    }
    /* An erase changes no status word: the drive stays encrypted, under a key nobody has. */
    return encrypted(cda, ld) && rekeyed == kRekeyEncryptionVolumeKeyOK && erased;
}

static int configure(PCDA cda) {
    VK_WORD ld = kInvalidLDNumber, plain = kInvalidLDNumber;
    if (!configure_encryption(cda) || !create_and_convert(cda, &ld, &plain) ||
        !convert_dropping_data(cda, plain)) {
        VK_DestroyEditableConfiguration(cda);
        return 1;
    }
    return rekey_and_erase(cda, ld) ? 0 : 1;
}

int main(void) {
    return example_run_on_controller_1(configure);
}
