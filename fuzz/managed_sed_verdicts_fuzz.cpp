// The managed-SED drive tables over hostile words: the managed-SED status word and, for one drive,
// its status, usage, basic-info and encryption words, read from the input through the byte view.
// Whatever the words, a drive is only ever allowed when it is a valid, unmarked SED in the state the
// operation needs, and every answer is one of its family's codes.
#include <cstddef>
#include <cstdint>

#include "fuzz_check.h"
#include "pavl_bytes.h"
#include "ptelm_configuration.h"
#include "ptelm_encryption.h"
#include "ptelm_properties.h"
#include "ptelm_status.h"
#include "telm_config_sed_encryption.h"

namespace {

// Bits of the drive's encryption word that the checks below test alongside the named flags; they
// are only ever read from d.encryption.
constexpr VK_QWORD kOwned = 0x800000, kLocked = 0x400000;
// Bits of the managed-SED status word; a PSID revert may be allowed only when every one of them is
// clear in sed.
constexpr VK_QWORD kWaitingOrBusy = 0x40 | 0x100 | kControllerSEDEncryptionProgressMask;
// Recording kinds of the basic-info word; take ownership and PSID revert may be allowed only when
// none of these and not the multi-actuator bit is set.
constexpr VK_DWORD kSMR =
    kPhysicalDriveRecordingSMRHA | kPhysicalDriveRecordingSMRHM | kPhysicalDriveRecordingSMRDM;

// Usages that import, revert and PSID revert accept; take ownership is narrower and leaves out
// unconfigurable.
bool FreeUsage(VK_BYTE usage) {
    return usage == kPhysicalDriveUsageUnassigned || usage == kPhysicalDriveUsageHBA ||
           usage == kPhysicalDriveUsageUnconfigurable;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A read past the input's end gives no value, and value_or(0) turns it into zero, so a short
    // input zeroes the later words. The full layout is 26 bytes: status word at 0, switches at 8,
    // usage at 9, status at 10, basic at 14, encryption at 18.
    const pavlin::ByteView input(data, size);
    const VK_QWORD sed = input.le64(0).value_or(0);
    telmar::SEDDriveFacts d;
    // Only the low three bits count (0x1 valid, 0x2 marked, 0x4 PSID accepted); the higher bits
    // are ignored.
    const VK_BYTE switches = input.u8(8).value_or(0);
    d.valid = switches & 0x1;
    d.marked = switches & 0x2;
    const bool psid_ok = switches & 0x4;
    d.usage = input.u8(9).value_or(0);
    d.status = input.le32(10).value_or(0);
    d.basic = input.le32(14).value_or(0);
    d.encryption = input.le64(18).value_or(0);
    const bool sed_drive = d.encryption & kPhysicalDriveEncryptionSEDDrive;
    // The controller's mode is the low nibble of the status word.
    const bool mode_none = (sed & 0xF) == kControllerSEDEncryptionModeNone;

    const VK_BYTE own = telmar::TakeOwnershipVerdict(sed, d);
    // Whatever the words hold, the verdict stays within 0 to 11 and is never the invalid-arguments
    // code.
    FUZZ_CHECK(own <= 11 && own != kCanPhysicalDriveSEDEncryptionTakeOwnershipInvalidArguments);
    if (own == kCanPhysicalDriveSEDEncryptionTakeOwnershipAllowed) {
        FUZZ_CHECK(d.valid && !d.marked && sed_drive && !mode_none);
        FUZZ_CHECK(d.encryption & kPhysicalDriveEncryptionSEDIsInOFS);
        FUZZ_CHECK(!(d.status & kPhysicalDriveStatusFailed));
        FUZZ_CHECK(d.usage == kPhysicalDriveUsageUnassigned || d.usage == kPhysicalDriveUsageHBA);
        FUZZ_CHECK(!(d.basic & (kSMR | kPhysicalDriveIsMultiActuator)));
    }

    const VK_BYTE import = telmar::ImportDriveVerdict(sed, d);
    FUZZ_CHECK(import <= 7 && import != kCanPhysicalDriveSEDEncryptionImportInvalidInput);
    if (import == kCanPhysicalDriveSEDEncryptionImportAllowed) {
        FUZZ_CHECK(d.valid && !d.marked && !mode_none && FreeUsage(d.usage));
        FUZZ_CHECK(sed_drive && (d.encryption & kPhysicalDriveEncryptionSEDIsForeign) &&
                   (d.encryption & kOwned));
    }

    // Revert is given no status word, so the controller's mode and busy bits cannot change its
    // answer.
    const VK_BYTE revert = telmar::RevertDriveVerdict(d);
    FUZZ_CHECK(revert <= 9 && revert != kCanPhysicalDriveSEDEncryptionRevertInvalidArgument);
    if (revert == kCanPhysicalDriveSEDEncryptionRevertAllowed) {
        FUZZ_CHECK(d.valid && !d.marked && sed_drive && FreeUsage(d.usage));
        FUZZ_CHECK((d.encryption & kOwned) && !(d.encryption & kPhysicalDriveEncryptionSEDIsInOFS));
        FUZZ_CHECK(!(d.encryption & kPhysicalDriveEncryptionSEDIsForeign));
    }

    const VK_BYTE psid = telmar::PSIDRevertVerdict(sed, d, psid_ok);
    // psid_ok comes in on its own, and even when it is false the not-supported code must not come
    // out.
    FUZZ_CHECK(psid <= 9 && psid != kCanRevertPhysicalDriveSEDEncryptionPSIDNotSupported);
    if (psid == kCanRevertPhysicalDriveSEDEncryptionPSIDAllowed) {
        FUZZ_CHECK(d.valid && sed_drive && psid_ok && FreeUsage(d.usage) && !(sed & kWaitingOrBusy));
        FUZZ_CHECK(!(d.basic & (kSMR | kPhysicalDriveIsMultiActuator)));
    }

    // When the encryption word passes the state check, the drive is not locked, is owned or in
    // OFS, and is never a foreign, owned SED at the same time.
    if (telmar::HasValidSEDState(d.encryption)) {
        FUZZ_CHECK(!(d.encryption & kLocked));
        FUZZ_CHECK(d.encryption & (kPhysicalDriveEncryptionSEDIsInOFS | kOwned));
        FUZZ_CHECK(
            !(sed_drive && (d.encryption & kPhysicalDriveEncryptionSEDIsForeign) && (d.encryption & kOwned)));
    }
    return 0;
}
