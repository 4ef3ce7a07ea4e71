/* Turns on controller-based encryption with a local master key on controller 1, creates an
 * encrypted logical drive, converts the existing plaintext one to encrypted keeping its data, rekeys
 * the new drive and crypto-erases it, through the libraries' C API. Run it as root; on a machine
 * without controllers, run it on the simulated host:
 *   qvsim --scenario sim/scenarios/encryption_unconfigured.json -- ./encrypt_logical_drives
 * The controller must support encryption and have none configured, a logical drive 0 and two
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

/* Step 2: a new logical drive, encrypted because the controller now encrypts every new drive, and
 * the existing plaintext drive 0 converted to encrypted keeping its data, in one commit. Its
 * number is stored in `*ld`. */
static int create_and_convert(PCDA cda, VK_WORD* ld) {
    /* Drive 0 was made before encryption: nothing to erase or rekey until it is converted. */
    printf("can crypto erase logical drive 0: %u\n",
           (unsigned)VK_CanCryptoEraseLogicalDrive(cda, 0, kCryptoOfficer, kOfficerPassword));
    printf("can rekey logical drive 0: %u\n",
           (unsigned)VK_CanRekeyEncryptionVolumeKey(cda, 0, kTrue, kCryptoOfficer, kOfficerPassword));
    if (VK_CreateEditableConfiguration(cda) != kCreateEditableConfigOK) {
        printf("create editable configuration: refused\n");
        return 0;
    }
    VK_WORD array = kInvalidArrayNumber;
    VK_WORD drives[2];
    if (example_new_array(cda, drives, 2, &array) < 2) {
        return 0;
    }
    VK_QWORD staged_blocks = 0;
    *ld = example_new_logical_drive(cda, array, drives, 2, kRAID1, 0, &staged_blocks);
    if (*ld == kInvalidLDNumber || !example_lock(cda, *ld)) {
        return 0;
    }
    VK_BYTE status = VK_CanSetEditableLogicalDriveEncryption(
        cda, 0, kSetEditableLogicalDriveEncryptionDataEncrypted, kTrue);
    if (status != kCanSetEditableLogicalDriveEncryptionOK ||
        VK_SetEditableLogicalDriveEncryption(cda, 0, kSetEditableLogicalDriveEncryptionDataEncrypted,
                                             kTrue) != kSetEditableLogicalDriveEncryptionOK) {
        printf("encrypt logical drive 0 keeping its data: refused (%u)\n", (unsigned)status);
        return 0;
    }
    printf("encrypt logical drive 0 keeping its data: staged\n");
    /* A conversion is an encryption change: the plain commit refuses it, the crypto officer's
     * login commits it. */
    printf("can commit without a login: %u\n", (unsigned)VK_CanCommitEditableConfiguration(cda));
    printf("can commit with the crypto officer's login: %u\n",
           (unsigned)VK_CanCommitEncryptedEditableConfiguration(cda, kCryptoOfficer, kOfficerPassword));
    VK_BYTE result = VK_CommitEncryptedEditableConfiguration(cda, kCryptoOfficer, kOfficerPassword);
    printf("commit: %u\n", (unsigned)result);
    printf("commit errors: 0x%llx\n", (unsigned long long)VK_GetEditableConfigurationCommitErrors(cda));
    if (result != kCommitEditableConfigurationOK || !example_reread(cda)) {
        return 0;
    }
    int new_encrypted = encrypted(cda, *ld);
    int converted = encrypted(cda, 0);
    return new_encrypted && converted;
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
    VK_WORD ld = kInvalidLDNumber;
    if (!configure_encryption(cda) || !create_and_convert(cda, &ld)) {
        VK_DestroyEditableConfiguration(cda);
        return 1;
    }
    return rekey_and_erase(cda, ld) ? 0 : 1;
}

int main(void) {
    return example_run_on_controller_1(configure);
}
