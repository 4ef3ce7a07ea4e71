// The encryption and managed-SED words as the checks read them: each word with the bits it could not
// read. The public getters answer the word alone, where an unread field reads as a valid value (an
// unreadable boot-password status as "not locked"); a check that decides on a field asks whether it
// was read, and refuses when it was not, so nothing destructive is sent on a guess.
#ifndef TELM_ENCRYPTION_STATUS_H
#define TELM_ENCRYPTION_STATUS_H

#include <optional>

#include "ppavl_types.h"
#include "ptelm_cda.h"

namespace telmar {

// A word and the bits of it whose read failed; `unread` is all ones when nothing could be read.
struct StatusReading {
    VK_QWORD word = 0;
    VK_QWORD unread = 0;
    // Whether every bit of `bits` was read.
    bool Knows(VK_QWORD bits) const { return (unread & bits) == 0; }
    bool Read() const { return unread == 0; }
};

// The controller encryption word: all unread when IDENTIFY fails or the feature pages that say
// whether the controller has encryption could not be loaded; the express-mode bit when the
// recovery question of a controller with recovery set fails; the boot-password bits (set, locked,
// suspended) when the boot-password status of a configured controller fails. The IKEK, boot and
// key-manager statuses keep their own failure values and never count as unread.
StatusReading ReadControllerEncryptionStatus(PCDA cda);
// The managed-SED word: all unread when IDENTIFY fails or the feature pages could not be loaded; the status
// and progress fields when the status read of an enabled controller fails.
StatusReading ReadSEDEncryptionStatus(PCDA cda);
// A logical drive's encryption word; all unread when its status read fails on a controller with
// encryption or managed SED, or when the feature pages could not tell whether it has either.
StatusReading ReadLogicalDriveEncryptionInfo(PCDA cda, VK_WORD ld_number);
// The role's password attempts and lockout; all unread when the read of a controller with usable
// passwords fails, or its encryption word could not tell whether they are usable.
StatusReading ReadEncryptionPasswordStatus(PCDA cda, VK_BYTE user);
// The key-cache word; all unread when its attributes or IDENTIFY could not be read on a controller
// with encryption.
StatusReading ReadEncryptionKeyCacheStatus(PCDA cda);
// The key-cache word when it was read whole; none otherwise.
std::optional<VK_QWORD> ReadKeyCache(PCDA cda);
// The controller's key cache as a guard counts it: the word when it was read; off (0) when IDENTIFY's
// on bit reads clear, whatever the attributes could say; none when that bit is unread, or the cache is
// on and its attributes are unread.
std::optional<VK_QWORD> ReadKeyCacheThatCounts(PCDA cda);
// The managed-SED word a check decides on: when a field could not be read, the word reads as waiting
// on the adapter password and the master key with every operation in progress, the states in which
// every change is refused. Never kept: a staged configuration or an update record keeps a word that
// was read.
VK_QWORD CautiousSEDEncryptionStatus(PCDA cda);
// The adapter password's countdown and attempts; all unread when the read fails where the adapter
// password is enabled, or the managed-SED word could not tell whether it is.
StatusReading ReadSEDAdapterPasswordStatus(PCDA cda);

// An array's managed-SED state, from the word of its first logical drive (as the arrays' checks take
// it): an array without logical drives is disabled, one whose word could not be read unknown.
enum class ArraySED { Disabled, Enabled, Unknown };
ArraySED ReadArraySEDState(PCDA cda, VK_WORD array_number);

// Whether the controller counts as locked for a check: locked, or its lock could not be read.
bool ControllerLockedOrUnread(PCDA cda);
// Whether any logical drive the controller reports has one of `bits` in its encryption word, and
// whether some drive's word could not be read (that drive then counts as having none).
struct LogicalDriveScan {
    bool found = false;
    bool unread = false;
};
LogicalDriveScan ScanLogicalDriveEncryption(PCDA cda, VK_DWORD bits);

} // namespace telmar

#endif
