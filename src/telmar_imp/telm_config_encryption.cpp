// Pending controller-based encryption settings of the staged configuration: the key manager, the
// role passwords and the master key, the plaintext, firmware-lock and enable switches, the recovery
// question, the boot password, the key cache and each staged logical drive's encryption and volatile
// keys. The refresh keeps the change bits equal to the difference between the pending values and
// what the controller reports, so that the commit knows which writes to send and which login.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string.h>

#include "ppavl_debug.h"
#include "ppavl_platform.h"
#include "ptelm_cda.h"
#include "ptelm_configuration.h"
#include "ptelm_encryption.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "ptelm_status.h"
#include "telm_config_array.h"
#include "telm_config_editable.h"
#include "telm_config_encryption.h"
#include "telm_config_logicaldrive.h"
#include "telm_config_staged.h"
#include "telm_config_transformation.h"
#include "telm_log.h"
#include "telm_encryption_status.h"
#include "telm_private.h"
#include "telm_private_utils.h"

namespace {

// The low byte UnitStatus extracts from the logical-drive status word; encryption and volatile-key
// requests on an existing drive compare against it before they act.
constexpr VK_BYTE kUnitStatusOK = 0;
// The unit status that marks a drive the controller holds encrypted but cannot unlock; it counts
// as an offline encrypted drive for the master-key and key-manager checks, and a volatile-key
// change still accepts it.
constexpr VK_BYTE kUnitStatusEncryptedWithoutKey = 20;
// The SED enabled value moved to its place in the managed-SED status word, so that one mask tests
// both the word of a StatusReading and whether that reading knows the bit.
constexpr VK_QWORD kSEDEncryptionEnabled = static_cast<VK_QWORD>(kControllerSEDEncryptionStatusEnabled)
                                           << kControllerSEDEncryptionStatusShift;
// Arrays marked split mirror or LU cache are not data arrays: encryption and volatile-key requests
// on their logical drives are refused with a NotDataArray reason.
constexpr VK_WORD kEditableArrNotData = kEditableArrSplitMirror | kEditableArrLUCache;

// The staged record or null. Callers outside the StagedAnswer and SetStaged paths must hold the
// data-area lock themselves, since the refreshes below call this and then write the record without
// locking.
PEDITABLE_CONFIGURATION Config(PCDA cda) {
    return _VK_GetEditableConfiguration(cda);
}

// The controller's encryption status word, read again on each call; the officer-password, enabled,
// firmware-lock, mixed-volume and boot-password bits are tested against it.
VK_QWORD Status(PCDA cda) {
    return VK_GetControllerEncryptionStatus(cda);
}

// An officer password on the controller is taken as the mark of a controller already configured
// for encryption.
bool Configured(PCDA cda) {
    return (Status(cda) & kControllerEncryptionCryptoOfficerPasswordSet) != 0;
}

// True when every bit of `bit` is among the controller's enabled encryption features; the callers
// pass one feature bit at a time.
bool Feature(PCDA cda, VK_QWORD bit) {
    return (VK_GetControllerEncryptionEnabledFeatures(cda) & bit) != 0;
}

// Compared against each LoginNeed's capability in the refresh: a mask of 0 leaves every request
// that goes out needing the login.
VK_DWORD UserCapabilities(PCDA cda) {
    // 0 when the user role is not enabled.
    return VK_GetEncryptionUserCapabilities(cda, kControllerEncryptionCryptoUser);
}

// Only the low byte is kept, so status values above it are dropped before the comparisons with
// kUnitStatusOK and kUnitStatusEncryptedWithoutKey.
VK_BYTE UnitStatus(PCDA cda, VK_WORD ld_number) {
    return static_cast<VK_BYTE>(VK_GetLogicalDriveStatusInfo(cda, ld_number) & 0xFF);
}

// A drive staged in this configuration and not yet on the controller: the controller is not asked
// for its status or encryption word, and the volatile-key staging treats its word as 0.
bool IsNew(const EDITABLE_LOGICAL_DRIVE* ld) {
    return (ld->flags & kEditableLDNewDrive) != 0;
}

// The two modes the key-manager conversion, the firmware lock and the login checks treat together;
// express local, none and any unknown value are outside it.
bool IsLocalOrRemote(VK_BYTE mode) {
    return mode == kControllerEncryptionLocal || mode == kControllerEncryptionRemote;
}

// Calls `visit` on every staged logical drive, by number.
template <class Visit> void ForEachStagedDrive(PEDITABLE_CONFIGURATION config, Visit visit) {
    // The whole fixed table is walked, empty slots skipped; the slot index is the number passed to
    // `visit` and used for the controller queries.
    for (VK_WORD n = 0; n < kMaxLogicalDrivesSupported; ++n) {
        if (config->editable_ld_list[n] != nullptr) {
            visit(n, *config->editable_ld_list[n]);
        }
    }
}

// The credential rules take a 16-bit size: a larger buffer is looked at over its first 65,535
// bytes rather than over the remainder of a wrapped size.
VK_WORD RuleSize(size_t size) {
    // Example: a 70,000-byte buffer is checked as 65,535 bytes; a 100-byte one as 100.
    return static_cast<VK_WORD>(std::min<size_t>(size, 0xFFFF));
}

size_t TextLength(const char* text, size_t size) {
    // Stops at the first NUL within `size`: "abc\0" with size 4 gives 3, "abcd" with size 4 gives
    // 4. A null pointer counts as empty, which the setters treat as a cancel.
    return text != nullptr ? strnlen(text, size) : 0;
}

// The boot password is checked byte for byte over its size; the terminator the string forms count
// is not part of it.
size_t BootPasswordSize(const char* password, size_t size) {
    // Example: "secret" passed with size 7 is checked as 6 bytes; the same text passed with size 6
    // stays 6; size 0 stays 0 rather than wrapping.
    return password != nullptr && size != 0 && password[size - 1] == '\0' ? size - 1 : size;
}

// Replaces a credential field's content: the old one is wiped first, the new one copied up to the
// field's width less its terminator.
template <size_t N> void StoreCredential(char (&field)[N], const char* text, size_t length) {
    // The whole field is wiped, so no tail of a longer credential stored before survives behind a
    // shorter one.
    explicit_bzero(field, N);
    if (text != nullptr) {
        // At most N-1 bytes are copied, so the last byte keeps the wipe's zero and the field
        // always ends in a terminator: with N of 33 and a 40-byte length, 32 bytes go in and a
        // longer text is cut.
        std::memcpy(field, text, std::min(length, N - 1));
    }
}

// A change of the staged encryption settings once its permission allows it (see ApplyIfAllowed),
// followed by the change bits' refresh under the same lock. Its log line names the change it is
// called from.
template <typename Value, typename Apply>
bool SetStaged(PCDA cda, Value value, VK_BYTE (*can)(PCDA, Value), VK_BYTE allowed, Apply apply,
               const telmar::staged::EditPlace& at = {}) {
    // The key cache state, the one value wider than 32 bits, is a set of bits: its log line shows it in hex.
    using Logged = std::conditional_t<(sizeof(Value) > sizeof(VK_DWORD)), telmar::staged::HexBits, Value>;
    // The change and the refresh run in one callback, so every change that passes its permission
    // leaves the change bits and the login mark recomputed from the new pending values.
    return telmar::staged::ApplyIfAllowed(
        cda, allowed, can, Logged{value},
        [cda, &apply](EDITABLE_CONFIGURATION& config) {
            // The change is applied before the refresh, which compares what is now pending against
            // what the controller reports.
            apply(config);
            // Refreshes everything, not only the switch changed: one switch can change what
            // another's bit means, as the mode change does for the toggle and key-cache bits.
            _VK_RefreshEditableEncryptionFlags(cda);
        },
        at);
}

// Sets or clears one bit of the record's flags; the other bits are left as they were.
void PutFlag(EDITABLE_CONFIGURATION& config, VK_DWORD flag, bool set) {
    if (set) {
        config.flags |= flag;
    } else {
        config.flags &= ~flag;
    }
}

// A staged switch that is one flag bit, set or cleared as `on` asks.
bool SetStagedFlag(PCDA cda, VK_BOOL on, VK_BYTE (*can)(PCDA, VK_BOOL), VK_BYTE allowed, VK_DWORD flag,
                   const telmar::staged::EditPlace& at = {}) {
    // The raw VK_BOOL goes to the permission and the log; the flag itself follows any non-zero
    // value as set.
    return SetStaged(
        cda, on, can, allowed,
        [on, flag](EDITABLE_CONFIGURATION& config) { PutFlag(config, flag, on != kFalse); }, at);
}

} // namespace

// ---- Shared by both halves -----------------------------------------------------------------------

VK_BYTE _VK_GetCurrentControllerEncryption(PCDA cda) {
    // The controller's own mode, as opposed to the staged `encryption` field; every refresh and
    // permission that asks whether a mode changes compares the two.
    return VK_GetControllerEncryption(cda);
}

VK_BOOL __VK_EditableConfigurationHasNewLogicalDrives(PCDA cda) {
    // Without a staged record there are no new drives to report.
    const PEDITABLE_CONFIGURATION config = Config(cda);
    if (config == nullptr) {
        return kFalse;
    }
    bool found = false;
    // Once a new drive is found the short-circuit stops testing further slots, though the walk
    // still runs to its end.
    ForEachStagedDrive(config,
                       [&](VK_WORD, const EDITABLE_LOGICAL_DRIVE& ld) { found = found || IsNew(&ld); });
    return found ? kTrue : kFalse;
}

VK_BOOL __VK_EditableConfigurationHasEncryptedLogicalDriveOffine(PCDA cda) {
    // Without a staged record no drive is reported offline.
    const PEDITABLE_CONFIGURATION config = Config(cda);
    if (config == nullptr) {
        return kFalse;
    }
    bool found = false;
    ForEachStagedDrive(config, [&](VK_WORD n, const EDITABLE_LOGICAL_DRIVE& ld) {
        // New drives are skipped because they have no unit status on the controller; the
        // short-circuit stops the controller queries after the first offline drive.
        found = found || (!IsNew(&ld) && UnitStatus(cda, n) == kUnitStatusEncryptedWithoutKey);
    });
    return found ? kTrue : kFalse;
}

// ---- Refresh -------------------------------------------------------------------------------------

void __VK_RefreshEditableEncryptionKeyManagerFlags(PCDA cda) {
    // Computes the two key-manager change bits: Mode when the staged mode differs from the
    // controller's, Toggle when the staged enable switch must be sent.
    const PEDITABLE_CONFIGURATION config = Config(cda);
    if (config == nullptr) {
        return;
    }
    const VK_BYTE current = _VK_GetCurrentControllerEncryption(cda);
    const VK_BYTE pending = config->encryption;
    // Both bits are cleared first, so a change set and then undone leaves no bit behind.
    config->flags &= ~(kEditableConfigEncryptionMode | kEditableConfigEncryptionToggle);
    if (pending != current) {
        config->flags |= kEditableConfigEncryptionMode;
    }
    // With none pending no toggle is marked, whatever the staged switch holds.
    if (pending != kControllerEncryptionNone) {
        const bool enabled_now = (Status(cda) & kControllerEncryptionEnabled) != 0;
        const bool enabled_pending = (config->flags & kEditableConfigEncryptionEnabled) != 0;
        // The second clause marks a controller with no mode whose pending switch is off:
        // controller none with its enabled bit clear and local pending with the switch off gives
        // equal switches, yet the toggle bit is still set.
        if (enabled_now != enabled_pending || (current == kControllerEncryptionNone && !enabled_pending)) {
            config->flags |= kEditableConfigEncryptionToggle;
        }
    }
}

void __VK_RefreshEditableEncryptionAllowPlaintextSetting(PCDA cda) {
    // AllowPlaintext is the change bit, PlaintextAllowed the pending value; only the first is
    // recomputed here.
    const PEDITABLE_CONFIGURATION config = Config(cda);
    if (config == nullptr) {
        return;
    }
    // Cleared first so that the bit only ever reflects the present difference.
    config->flags &= ~kEditableConfigAllowPlaintext;
    const bool now = (Status(cda) & kControllerEncryptionMixedVolumesEnabled) != 0;
    const bool pending = (config->flags & kEditableConfigPlaintextAllowed) != 0;
    if (now != pending) {
        config->flags |= kEditableConfigAllowPlaintext;
    }
}

void __VK_RefreshEditableEncryptionEncodeLogicalDriveFlags(PCDA cda, VK_WORD ld_number) {
    // Only sets the record's LogicalDriveEncryption bit, never clears it: the caller clears it
    // once for all drives, so the bit ends as the OR over every drive.
    const PEDITABLE_CONFIGURATION config = Config(cda);
    const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, ld_number);
    if (config == nullptr || ld == nullptr) {
        return;
    }
    const bool pending_encrypted = (ld->flags & kEditableLDEncrypted) != 0;
    // An encrypted new drive needs no bit here; only the plaintext one does, by the rekey the
    // comment below describes.
    if (IsNew(ld)) {
        // A new plaintext drive is created and then rekeyed to plaintext.
        if (!pending_encrypted) {
            config->flags |= kEditableConfigLogicalDriveEncryption;
        }
        return;
    }
    // An existing drive compares its pending encryption against the enabled bit of the
    // controller's encryption word for it.
    const bool encrypted_now =
        (VK_GetLogicalDriveEncryptionInfo(cda, ld_number) & kLogicalDriveEncryptionEnabled) != 0;
    if (pending_encrypted != encrypted_now) {
        config->flags |= kEditableConfigLogicalDriveEncryption;
    }
}

void __VK_RefreshEditableEncryptionLogicalDriveVolatileKeyFlags(PCDA cda, VK_WORD ld_number) {
    // Recomputes this drive's VolatileKeyChanged bit and, when it is set, the record's
    // VolatileKeys bit; the latter is cleared only by the caller walking every drive.
    const PEDITABLE_CONFIGURATION config = Config(cda);
    const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, ld_number);
    if (config == nullptr || ld == nullptr) {
        return;
    }
    // The drive's own bit is cleared here, so a reverted choice leaves it unmarked.
    ld->flags &= ~kEditableLDVolatileKeyChanged;
    const bool key = (ld->flags & kEditableLDVolatileKey) != 0;
    bool mark = false;
    if (IsNew(ld)) {
        // A new drive has no key on the controller: it is marked only when a volatile key is asked
        // for.
        mark = key;
    } else {
        const VK_DWORD word = VK_GetLogicalDriveEncryptionInfo(cda, ld_number);
        const bool backup = (ld->flags & kEditableLDVolatileKeyBackup) != 0;
        // An existing drive is marked when either the key or its backup differs from the
        // controller's word: key on with backup changed from off to on counts.
        mark = key != static_cast<bool>(VOLATILE_KEY_ENABLED(word)) ||
               backup != static_cast<bool>(VOLATILE_KEY_BACKUP_ENABLED(word));
    }
    if (mark) {
        ld->flags |= kEditableLDVolatileKeyChanged;
        config->flags |= kEditableConfigVolatileKeys;
    }
}

void __VK_RefreshEditableEncryptionLogicalDriveFlags(PCDA cda) {
    // Recomputes the two aggregate drive bits over every staged drive; calling the per-drive
    // refreshes alone would leave a stale aggregate bit set.
    const PEDITABLE_CONFIGURATION config = Config(cda);
    if (config == nullptr) {
        return;
    }
    // Cleared before the walk, since the per-drive refreshes only ever add these bits.
    config->flags &= ~(kEditableConfigVolatileKeys | kEditableConfigLogicalDriveEncryption);
    for (VK_WORD n = 0; n < kMaxLogicalDrivesSupported; ++n) {
        if (config->editable_ld_list[n] != nullptr) {
            __VK_RefreshEditableEncryptionEncodeLogicalDriveFlags(cda, n);
            __VK_RefreshEditableEncryptionLogicalDriveVolatileKeyFlags(cda, n);
        }
    }
}

void __VK_RefreshEditableEncryptionFirmwareLockFlags(PCDA cda) {
    // Same pattern as the plaintext switch: FirmwareLock is the change bit, FirmwareLocked the
    // pending value.
    const PEDITABLE_CONFIGURATION config = Config(cda);
    if (config == nullptr) {
        return;
    }
    // Cleared first so that only the present difference remains.
    config->flags &= ~kEditableConfigFirmwareLock;
    const bool now = (Status(cda) & kControllerEncryptionFwLocked) != 0;
    const bool pending = (config->flags & kEditableConfigFirmwareLocked) != 0;
    if (now != pending) {
        config->flags |= kEditableConfigFirmwareLock;
    }
}

namespace {

// Unset when the set bit is clear, whatever the suspended bit says; with the set bit on, suspended
// gives disabled and otherwise enabled.
VK_BYTE CurrentBootPasswordState(PCDA cda) {
    const VK_QWORD status = Status(cda);
    if (!(status & kControllerEncryptionBootPasswordSet)) {
        return kEncryptionBootPasswordUnset;
    }
    return (status & kControllerEncryptionBootPasswordSuspended) ? kEncryptionBootPasswordDisabled
                                                                 : kEncryptionBootPasswordEnabled;
}

// Two key-cache words that leave the controller alike: equal, or both off, where the retry limits and
// the persistent flag a controller reports have nothing to act on.
bool SameKeyCache(VK_QWORD a, VK_QWORD b) {
    // Example: two words with the cache off but different retry counts count as alike; an enabled
    // word never matches a disabled one, and two enabled words must be equal.
    return a == b || (ENCRYPTION_KEY_CACHE_ENABLED(a) == kFalse && ENCRYPTION_KEY_CACHE_ENABLED(b) == kFalse);
}

void DropBootPassword(EDITABLE_CONFIGURATION& config) {
    // Clears only the change bit and the buffer; the pending state is left to the caller, which
    // either resets it from the controller or keeps the one wanted.
    config.flags &= ~kEditableConfigBootPassword;
    explicit_bzero(config.encryption_boot_password, sizeof(config.encryption_boot_password));
}

} // namespace

void __VK_RefreshEditableEncryptionBootPasswordFlags(PCDA cda) {
    // Marks the state bit on any difference between the pending state and the one the controller's
    // status bits give.
    const PEDITABLE_CONFIGURATION config = Config(cda);
    if (config == nullptr) {
        return;
    }
    const VK_BYTE current = CurrentBootPasswordState(cda);
    const VK_BYTE pending = config->encryption_boot_password_state;
    // Cleared first, so a state staged and then set back leaves no bit.
    config->flags &= ~kEditableConfigBootPasswordState;
    if (pending != current) {
        config->flags |= kEditableConfigBootPasswordState;
    }
    if (pending == kEncryptionBootPasswordUnset) {
        // No boot password is wanted: one entered before is dropped, and not kept in memory; a removal
        // sends no password to be removed at once.
        DropBootPassword(*config);
    }
}

void __VK_RefreshEditableEncryptionKeyCacheFlags(PCDA cda) {
    const PEDITABLE_CONFIGURATION config = Config(cda);
    if (config == nullptr) {
        return;
    }
    // The controller's key-cache word, which may not be readable; both branches below test Read()
    // before using the word.
    const telmar::StatusReading now = telmar::ReadEncryptionKeyCacheStatus(cda);
    // The Unread flag marks a staged word that is only a placeholder, as StageKeyCache leaves it
    // when no cache could be read.
    if (config->flags & kEditableConfigKeyCacheUnread) {
        // Nothing was staged in its place: the controller's word, once read, is what stands.
        if (now.Read()) {
            config->encryption_key_cache_state = now.word;
            config->flags &= ~kEditableConfigKeyCacheUnread;
        }
        return;
    }
    // Never cleared here: once the key cache was set, the commit writes it. A controller's cache that
    // cannot be read now is no difference; the key-cache Set marks a change made against one.
    if (now.Read() && !SameKeyCache(config->encryption_key_cache_state, now.word)) {
        // A change is marked only on a readable word that differs in a way SameKeyCache does not
        // excuse.
        config->flags |= kEditableConfigKeyCache;
    }
}

bool telmar::encryption::OfficerPasswordKnown(const EDITABLE_CONFIGURATION& config) {
    // True when the mode is known to hold an officer password (set by StageModeSwitches) or the
    // caller staged one.
    return (config.flags &
            (kEditableConfigCryptoOfficerPasswordKnown | kEditableConfigCryptoOfficerPassword)) != 0;
}

bool telmar::encryption::MasterKeyKnown(const EDITABLE_CONFIGURATION& config) {
    // True when the mode is known to hold a master key or the caller staged one; the key
    // permission then asks for the rekey feature.
    return (config.flags & (kEditableConfigMasterKeyKnown | kEditableConfigMasterKey)) != 0;
}

bool telmar::encryption::StagedSettingRefusedByMode(PCDA cda, const EDITABLE_CONFIGURATION& config) {
    // Checks the staged settings against the staged mode; with none pending nothing is looked at.
    const VK_BYTE mode = config.encryption;
    if (mode == kControllerEncryptionNone) {
        return false;
    }
    const bool express = mode == kControllerEncryptionExpressLocal;
    const VK_QWORD status = Status(cda);
    // Plaintext volumes are express local's only as the controller already allows them.
    if (express && (config.flags & kEditableConfigPlaintextAllowed) &&
        !(status & kControllerEncryptionMixedVolumesEnabled)) {
        // Example: express local pending, plaintext allowed pending, controller's mixed-volume bit
        // clear: refused.
        return true;
    }
    // Only a lock the caller staged: a lock the controller holds is its own, in whatever mode.
    if (!IsLocalOrRemote(mode) && (config.flags & kEditableConfigFirmwareLock) &&
        (config.flags & kEditableConfigFirmwareLocked)) {
        // This takes the change bit and the locked value together, so an express controller whose
        // lock was only copied from the controller passes.
        return true;
    }
    if (express && (config.flags & kEditableConfigBootPassword)) {
        // A boot password staged under express local is refused.
        return true;
    }
    if (mode != kControllerEncryptionRemote && (config.flags & kEditableConfigKeyCache) &&
        ENCRYPTION_KEY_CACHE_ENABLED(config.encryption_key_cache_state) != kFalse) {
        // Any mode other than remote refuses a key-cache change that turns the cache on; one that
        // turns it off passes.
        return true;
    }
    bool refused = false;
    // Every slot is walked, and only drives whose volatile-key choice changed count: any of them
    // refuses express local, and one with backup refuses local.
    for (const PEDITABLE_LOGICAL_DRIVE ld : config.editable_ld_list) {
        if (ld != nullptr && (ld->flags & kEditableLDVolatileKeyChanged)) {
            refused = refused || express ||
                      (mode == kControllerEncryptionLocal && (ld->flags & kEditableLDVolatileKeyBackup));
        }
    }
    return refused;
}

bool telmar::encryption::SendsBootPasswordState(const EDITABLE_CONFIGURATION& config) {
    // A new boot password goes out enabled: the state request would only repeat it.
    return (config.flags & kEditableConfigBootPasswordState) &&
           !((config.flags & kEditableConfigBootPassword) &&
             config.encryption_boot_password_state == kEncryptionBootPasswordEnabled);
}

bool telmar::encryption::SendsKeyCache(PCDA cda, const EDITABLE_CONFIGURATION& config) {
    // A key cache set and set back is the controller's own; one that cannot be read may differ.
    const telmar::StatusReading now = telmar::ReadEncryptionKeyCacheStatus(cda);
    // Reads the controller again at each call, so an answer taken during the refresh may differ
    // here if the cache became readable since.
    return (config.flags & kEditableConfigKeyCache) &&
           (!now.Read() || !SameKeyCache(config.encryption_key_cache_state, now.word));
}

bool telmar::encryption::RemovesBootPassword(const EDITABLE_CONFIGURATION& config) {
    // Only a sent state request that asks for unset is a removal; a state bit left by a password
    // set with the enabled state does not count.
    return SendsBootPasswordState(config) &&
           config.encryption_boot_password_state == kEncryptionBootPasswordUnset;
}

std::optional<VK_QWORD> telmar::encryption::KeyCacheThatStands(PCDA cda,
                                                               const EDITABLE_CONFIGURATION& config) {
    // A staged key-cache change stands in for the controller's word; without one, the controller's
    // is read, and it may be empty when it cannot be read.
    if (config.flags & kEditableConfigKeyCache) {
        return config.encryption_key_cache_state;
    }
    return telmar::ReadKeyCacheThatCounts(cda);
}

bool telmar::encryption::PersistentKeyCacheUnguarded(std::optional<VK_QWORD> key_cache,
                                                     VK_BYTE boot_password_state) {
    // Kept across restarts, the cache opens the volumes of a restarted controller to whoever holds the
    // boot password, and to anyone when there is none. A cache that is off keeps nothing, whatever its
    // persistent bit says.
    return boot_password_state == kEncryptionBootPasswordUnset &&
           (!key_cache || (ENCRYPTION_KEY_CACHE_ENABLED(*key_cache) != kFalse &&
                           ENCRYPTION_PERSISTENT_KEY_CACHE_ENABLED(*key_cache) != kFalse));
}

telmar::encryption::BootPasswordAndKeyCachePlan
telmar::encryption::PlanBootPasswordAndKeyCache(PCDA cda, const EDITABLE_CONFIGURATION& config) {
    // Orders the boot-password and key-cache requests of the commit and says whether what they
    // leave exposes a persistent key cache.
    BootPasswordAndKeyCachePlan plan;
    const bool password = (config.flags & kEditableConfigBootPassword) != 0;
    const bool state = SendsBootPasswordState(config);
    const bool cache = SendsKeyCache(cda, config);
    // Appends one request when it goes out; at most three can, since the two key-cache entries
    // exclude each other through `removal`.
    const auto add = [&plan](bool sends, BootPasswordAndKeyCacheRequest request) {
        if (sends) {
            plan.requests[plan.count++] = request;
        }
    };
    // Persistence goes before the boot password is removed, and comes after one is set or resumed.
    const bool removal = RemovesBootPassword(config);
    // Example: a removal with a key-cache change gives key cache then state; a new enabled
    // password with a cache change gives password then key cache, since no state request goes out.
    add(cache && removal, BootPasswordAndKeyCacheRequest::kKeyCache);
    add(password, BootPasswordAndKeyCacheRequest::kBootPassword);
    add(state, BootPasswordAndKeyCacheRequest::kState);
    add(cache && !removal, BootPasswordAndKeyCacheRequest::kKeyCache);
    // With nothing sent neither the validity marks nor the unguarded answer are touched.
    if (plan.count == 0) {
        return plan;
    }
    // A boot password set goes out enabled unless a state request follows it.
    const VK_BYTE leaves = state      ? config.encryption_boot_password_state
                           : password ? kEncryptionBootPasswordEnabled
                                      : CurrentBootPasswordState(cda);
    if (leaves == kEncryptionBootPasswordUnset) {
        // Only when the key cache is not staged is the controller's own cache what stands, and
        // only then are the data area's marks dropped.
        if (!(config.flags & kEditableConfigKeyCache)) {
            // The controller's own cache stands: it may have turned persistent since staging.
            _VK_CDA(cda)->flags[0] &= ~(kCDAValidEncryptionKekCacheAttributes | kCDAValidIdentifyController);
        }
        // `unguarded` stays at its default unless the plan leaves no boot password.
        plan.unguarded = PersistentKeyCacheUnguarded(KeyCacheThatStands(cda, config), leaves);
    }
    return plan;
}

namespace {

bool ModeKeptOnController(PCDA cda, const EDITABLE_CONFIGURATION& config) {
    // Only between local and remote does the commit keep the configuration in place and send the
    // change with the caller's login; otherwise it builds one afresh under the new officer's.
    return IsLocalOrRemote(_VK_GetCurrentControllerEncryption(cda)) && IsLocalOrRemote(config.encryption);
}

// What the commit sends for each pending change, and the user-role capability each request asks of
// the controller. Every request of the encryption steps that carries the caller's login is here: a
// change bit, and where the bit alone does not tell whether the request goes out, what does.
struct LoginNeed {
    // The user-role capability bits the request needs; all of them must be granted to avoid the
    // login.
    VK_DWORD capability;
    // The change bits whose presence puts the request in the commit; any one of them suffices.
    VK_DWORD change;
    // A further test of whether the request goes out; null leaves the change bit to decide alone.
    bool (*sends)(PCDA, const EDITABLE_CONFIGURATION&) = nullptr;
};

// Walked in full by the refresh. The two boot-password-state entries share one change bit and
// split it between removal and suspend or resume, so only the capability of the request actually
// sent is asked.
constexpr LoginNeed kLoginNeeds[] = {
    {kEncryptionUserCapabilitySetControlEncryption,
     kEditableConfigEncryptionMode | kEditableConfigEncryptionToggle, ModeKeptOnController},
    {kEncryptionUserCapabilitySetControlEncryption, kEditableConfigAllowPlaintext},
    {kEncryptionUserCapabilityRekey, kEditableConfigLogicalDriveEncryption},
    {kEncryptionUserCapabilitySetDEKStorage, kEditableConfigVolatileKeys},
    {kEncryptionUserCapabilitySetControllerFWLock, kEditableConfigFirmwareLock},
    {kEncryptionUserCapabilityChangeCryptoPassword, kEditableConfigCryptoOfficerPassword},
    {kEncryptionUserCapabilityChangeUserPassword, kEditableConfigUserPassword},
    {kEncryptionUserCapabilitySetMasterKey, kEditableConfigMasterKey},
    // Express local generates its question and sends it under the new officer's login.
    {kEncryptionUserCapabilitySetRecoveryParams, kEditableConfigRecoveryQuestion,
     [](PCDA, const EDITABLE_CONFIGURATION& c) { return c.encryption != kControllerEncryptionExpressLocal; }},
    {kEncryptionUserCapabilitySetBootPassword, kEditableConfigBootPassword},
    {kEncryptionUserCapabilityRemoveBootPassword, kEditableConfigBootPasswordState,
     [](PCDA, const EDITABLE_CONFIGURATION& c) {
         // Takes the removal capability only when the state request goes out and asks for unset.
         return telmar::encryption::SendsBootPasswordState(c) &&
                c.encryption_boot_password_state == kEncryptionBootPasswordUnset;
     }},
    {kEncryptionUserCapabilitySuspendResumeBootPassword, kEditableConfigBootPasswordState,
     [](PCDA, const EDITABLE_CONFIGURATION& c) {
         // Takes the suspend-resume capability for a sent state request that asks for enabled or
         // disabled.
         return telmar::encryption::SendsBootPasswordState(c) &&
                c.encryption_boot_password_state != kEncryptionBootPasswordUnset;
     }},
    {kEncryptionUserCapabilitySetKekCache, kEditableConfigKeyCache, telmar::encryption::SendsKeyCache},
};

bool Sends(PCDA cda, const EDITABLE_CONFIGURATION& config, const LoginNeed& need) {
    // Example: a volatile-key change with a null predicate goes out on the bit alone; the
    // key-cache entry also needs SendsKeyCache to agree.
    return (config.flags & need.change) && (need.sends == nullptr || need.sends(cda, config));
}

} // namespace

void _VK_RefreshEditableEncryptionFlags(PCDA cda) {
    // Recomputes every encryption change bit and then the login mark; the setters call it after
    // each change, under the lock they hold.
    const PEDITABLE_CONFIGURATION config = Config(cda);
    if (config == nullptr) {
        return;
    }
    // The login mark is recomputed from nothing, after the change bits it depends on.
    config->flags &= ~kEditableConfigLoginRequired;
    __VK_RefreshEditableEncryptionKeyManagerFlags(cda);
    __VK_RefreshEditableEncryptionAllowPlaintextSetting(cda);
    __VK_RefreshEditableEncryptionLogicalDriveFlags(cda);
    __VK_RefreshEditableEncryptionFirmwareLockFlags(cda);
    __VK_RefreshEditableEncryptionBootPasswordFlags(cda);
    __VK_RefreshEditableEncryptionKeyCacheFlags(cda);
    // The user role's mask is asked once, for every request the commit would send with its login.
    const VK_DWORD granted = UserCapabilities(cda);
    for (const LoginNeed& need : kLoginNeeds) {
        // The capability test runs first, so the predicates, some of which read the controller,
        // are asked only for capabilities the role lacks. Example: a role with rekey but not DEK
        // storage and a volatile-key change pending needs the login.
        if ((granted & need.capability) != need.capability && Sends(cda, *config, need)) {
            config->flags |= kEditableConfigLoginRequired;
        }
    }
}

// ---- Getters -------------------------------------------------------------------------------------

VK_BYTE VK_GetEditableControllerEncryption(PCDA cda) {
    // The staged mode, or the invalid mode when no record is staged.
    return telmar::staged::StagedSetting(cda, &EDITABLE_CONFIGURATION::encryption,
                                         kControllerEncryptionInvalid);
}

VK_BYTE VK_GetEditableControllerEncryptionPlaintextAllowed(PCDA cda) {
    // Maps the pending plaintext flag to the enabled or disabled answer; the invalid answer comes
    // only without a staged record.
    const auto read = [&](EDITABLE_CONFIGURATION& config) -> VK_BYTE {
        return (config.flags & kEditableConfigPlaintextAllowed) ? kControllerPlaintextEnabled
                                                                : kControllerPlaintextDisabled;
    };
    return telmar::staged::StagedAnswer(cda, kControllerPlaintextInvalid,
                                        telmar::staged::OnConfiguration(read));
}

VK_BOOL VK_GetEditableControllerEncryptionToggle(PCDA cda) {
    // Takes the lock itself, since it reads the record without StagedAnswer.
    CDALock guard(cda);
    const PEDITABLE_CONFIGURATION config = Config(cda);
    // No record reads as disabled.
    return config != nullptr && (config->flags & kEditableConfigEncryptionEnabled) ? kTrue : kFalse;
}

VK_BYTE VK_GetEditableControllerFirmwareLock(PCDA cda) {
    // The pending lock value, not the change bit: a lock copied from the controller reads as
    // locked.
    const auto read = [&](EDITABLE_CONFIGURATION& config) -> VK_BYTE {
        return (config.flags & kEditableConfigFirmwareLocked) ? kControllerFirmwareLocked
                                                              : kControllerFirmwareUnlocked;
    };
    return telmar::staged::StagedAnswer(cda, kControllerFirmwareLockInvalid,
                                        telmar::staged::OnConfiguration(read));
}

// ---- Master key ----------------------------------------------------------------------------------

VK_BYTE VK_CanSetEditableControllerEncryptionKeySafe(PCDA cda, const char* key, size_t key_size) {
    // The order decides the reason reported: mode, controller lock, express, rekey feature,
    // offline drives, reset in progress, then the key itself.
    const auto check = [&](EDITABLE_CONFIGURATION& config) -> VK_BYTE {
        if (config.encryption == kControllerEncryptionNone) {
            return kCanSetEditableControllerEncryptionKeyEncryptionUnconfigured;
        }
        // The status is read before the lock check but used only by the later checks.
        const VK_QWORD status = Status(cda);
        if (telmar::ControllerLockedOrUnread(cda)) {
            return kCanSetEditableControllerEncryptionKeyControllerStatusNotOK;
        }
        if (config.encryption == kControllerEncryptionExpressLocal) {
            return kCanSetEditableControllerEncryptionKeyUsingExpressEncryption;
        }
        const bool configured = (status & kControllerEncryptionCryptoOfficerPasswordSet) != 0;
        // A key the mode already holds or one staged before can be replaced only with the rekey
        // feature, and only on a configured controller.
        if (configured && telmar::encryption::MasterKeyKnown(config) &&
            !Feature(cda, kEncryptionFeatureMasterKeyRekey)) {
            return kCanSetEditableControllerEncryptionKeyChangeNotEnabled;
        }
        if (configured && __VK_EditableConfigurationHasEncryptedLogicalDriveOffine(cda)) {
            return kCanSetEditableControllerEncryptionKeyOfflineEncryptedDriveExists;
        }
        if (status & kControllerEncryptionMasterKeyResetInProgress) {
            return kCanSetEditableControllerEncryptionKeyMasterKeyResetInProgress;
        }
        // A key buffer of size 0 is a size error, not a cancel.
        if (key != nullptr && key_size == 0) {
            return kCanSetEditableControllerEncryptionKeyInvalidKeySize;
        }
        // A null key asks only whether some key could be set now.
        if (key == nullptr) {
            return kCanSetEditableControllerEncryptionKeyOK;
        }
        // A non-empty key goes to the mode's key rules, checked over at most 65,535 bytes.
        if (TextLength(key, key_size) != 0) {
            return VK_CheckEncryptionMasterKey(cda, config.encryption, key, RuleSize(key_size)) ==
                           kCheckEncryptionMasterKeyOk
                       ? kCanSetEditableControllerEncryptionKeyOK
                       : kCanSetEditableControllerEncryptionKeyInvalidKey;
        }
        // An empty key cancels a key entered before.
        return configured && (config.flags & kEditableConfigMasterKey)
                   ? kCanSetEditableControllerEncryptionKeyOK
                   : kCanSetEditableControllerEncryptionKeyInvalidKey;
    };
    return telmar::staged::StagedAnswer(cda, kCanSetEditableControllerEncryptionKeyNoEditableConfig,
                                        telmar::staged::OnConfiguration(check));
}

VK_BYTE VK_SetEditableControllerEncryptionKeySafe(PCDA cda, const char* key, size_t key_size) {
    // Null and size 0 are refused before the lock and logged with the failure; the empty-text
    // cancel therefore needs a non-zero size.
    if (key == nullptr || key_size == 0) {
        TELM_LOG(3, "%s(%p, %p):%u\n", __func__, cda, static_cast<const void*>(key),
                 kSetEditableControllerEncryptionKeyFailed);
        return kSetEditableControllerEncryptionKeyFailed;
    }
    CDALock guard(cda);
    const PEDITABLE_CONFIGURATION config = Config(cda);
    // The text length decides between a store and a cancel; the rule check uses the buffer size.
    const size_t length = TextLength(key, key_size);
    const VK_BYTE mode = config != nullptr ? config->encryption : kControllerEncryptionInvalid;
    // The rule result is taken apart from the permission only for the log line; the permission has
    // already refused a key that fails it.
    const VK_BYTE rule = length != 0 ? VK_CheckEncryptionMasterKey(cda, mode, key, RuleSize(key_size))
                                     : kCheckEncryptionMasterKeyOk;
    const VK_BYTE can = VK_CanSetEditableControllerEncryptionKeySafe(cda, key, key_size);
    TELM_LOG(3, "%s(%p, %p:%u):%u\n", __func__, cda, static_cast<const void*>(key), rule, can);
    // Passing the permission also means a record exists, since it answers NoEditableConfig
    // otherwise.
    if (can != kCanSetEditableControllerEncryptionKeyOK || rule != kCheckEncryptionMasterKeyOk) {
        return kSetEditableControllerEncryptionKeyFailed;
    }
    if (length != 0) {
        // Stores at most the field's width less its terminator and marks the key staged.
        StoreCredential(config->encryption_key, key, length);
        config->flags |= kEditableConfigMasterKey;
    } else {
        // The cancel clears the change bit and wipes the key.
        config->flags &= ~kEditableConfigMasterKey;
        explicit_bzero(config->encryption_key, sizeof(config->encryption_key));
    }
    // Recomputes the change bits and the login, which the master-key entry may now require.
    _VK_RefreshEditableEncryptionFlags(cda);
    return kSetEditableControllerEncryptionKeyOK;
}

VK_BYTE VK_CanSetEditableControllerEncryptionKey(PCDA cda, const char* key) {
    // The plain-string form measures the string with telmar::StringSize and takes the sized path.
    return VK_CanSetEditableControllerEncryptionKeySafe(cda, key, telmar::StringSize(key));
}

VK_BYTE VK_SetEditableControllerEncryptionKey(PCDA cda, const char* key) {
    // Same as the check, sized by telmar::StringSize.
    return VK_SetEditableControllerEncryptionKeySafe(cda, key, telmar::StringSize(key));
}

// ---- Role passwords ------------------------------------------------------------------------------

VK_BYTE VK_CanSetEditableControllerEncryptionPasswordSafe(PCDA cda, VK_BYTE user, const char* password,
                                                          size_t password_size) {
    // Order: mode none, express local, role, user-role feature, size, then the password rules or
    // the cancel.
    const auto check = [&](EDITABLE_CONFIGURATION& config) -> VK_BYTE {
        if (config.encryption == kControllerEncryptionNone) {
            return kCanSetEditableControllerEncryptionPasswordEncryptionUnconfigured;
        }
        if (config.encryption == kControllerEncryptionExpressLocal) {
            return kCanSetEditableControllerEncryptionPasswordUsingExpressEncryption;
        }
        // The setter indexes encryption_password by `user` only after this check passes.
        if (user != kControllerEncryptionCryptoOfficer && user != kControllerEncryptionCryptoUser) {
            return kCanSetEditableControllerEncryptionPasswordInvalidUser;
        }
        if (user == kControllerEncryptionCryptoUser && !Feature(cda, kEncryptionFeatureSetUserPassword)) {
            return kCanSetEditableControllerEncryptionPasswordUserNotEnabled;
        }
        // A buffer of size 0 is a size error, not a cancel.
        if (password != nullptr && password_size == 0) {
            return kCanSetEditableControllerEncryptionPasswordInvalidPasswordSize;
        }
        // A null password asks only whether the role could take one.
        if (password == nullptr) {
            return kCanSetEditableControllerEncryptionPasswordOK;
        }
        if (TextLength(password, password_size) != 0) {
            // A non-empty password goes to the password rules over at most 65,535 bytes.
            return VK_CheckEncryptionPassword(cda, password, RuleSize(password_size)) ==
                           kCheckEncryptionPasswordOk
                       ? kCanSetEditableControllerEncryptionPasswordOK
                       : kCanSetEditableControllerEncryptionPasswordInvalidPassword;
        }
        // An empty password cancels one entered before for a role that has one.
        const VK_QWORD status = Status(cda);
        // A cancel needs a password on the controller and one staged for the role. Example:
        // officer role with the officer password set but none staged refuses the empty text.
        const bool cancel = user == kControllerEncryptionCryptoOfficer
                                ? (status & kControllerEncryptionCryptoOfficerPasswordSet) &&
                                      (config.flags & kEditableConfigCryptoOfficerPassword)
                                : (status & kControllerEncryptionUserPasswordSet) &&
                                      (config.flags & kEditableConfigUserPassword);
        return cancel ? kCanSetEditableControllerEncryptionPasswordOK
                      : kCanSetEditableControllerEncryptionPasswordInvalidPassword;
    };
    return telmar::staged::StagedAnswer(cda, kCanSetEditableControllerEncryptionPasswordNoEditableConfig,
                                        telmar::staged::OnConfiguration(check));
}

VK_BYTE VK_SetEditableControllerEncryptionPasswordSafe(PCDA cda, VK_BYTE user, const char* password,
                                                       size_t password_size) {
    // Null and size 0 are refused before the lock, with the failure logged.
    if (password == nullptr || password_size == 0) {
        TELM_LOG(3, "%s(%p, %u, %p):%u\n", __func__, cda, user, static_cast<const void*>(password),
                 kSetEditableControllerEncryptionPasswordFailed);
        return kSetEditableControllerEncryptionPasswordFailed;
    }
    CDALock guard(cda);
    const PEDITABLE_CONFIGURATION config = Config(cda);
    const size_t length = TextLength(password, password_size);
    // Rule result taken for the log; the permission has already checked it.
    const VK_BYTE rule = length != 0 ? VK_CheckEncryptionPassword(cda, password, RuleSize(password_size))
                                     : kCheckEncryptionPasswordOk;
    const VK_BYTE can = VK_CanSetEditableControllerEncryptionPasswordSafe(cda, user, password, password_size);
    TELM_LOG(3, "%s(%p, %u, %p:%u):%u\n", __func__, cda, user, static_cast<const void*>(password), rule, can);
    // A passing permission means a record exists and `user` is officer or user.
    if (can != kCanSetEditableControllerEncryptionPasswordOK || rule != kCheckEncryptionPasswordOk) {
        return kSetEditableControllerEncryptionPasswordFailed;
    }
    // Each role has its own change bit and its own login entry.
    const VK_DWORD change = user == kControllerEncryptionCryptoOfficer ? kEditableConfigCryptoOfficerPassword
                                                                       : kEditableConfigUserPassword;
    if (length != 0) {
        // Stores the password for its role and marks the change.
        StoreCredential(config->encryption_password[user], password, length);
        config->flags |= change;
    } else {
        // The cancel clears the role's bit and wipes its stored password.
        config->flags &= ~change;
        explicit_bzero(config->encryption_password[user], sizeof(config->encryption_password[user]));
    }
    // Recomputes the change bits and the login mark.
    _VK_RefreshEditableEncryptionFlags(cda);
    return kSetEditableControllerEncryptionPasswordOK;
}

VK_BYTE VK_CanSetEditableControllerEncryptionPassword(PCDA cda, VK_BYTE user, const char* password) {
    // Sized by telmar::StringSize, then the sized check.
    return VK_CanSetEditableControllerEncryptionPasswordSafe(cda, user, password,
                                                             telmar::StringSize(password));
}

VK_BYTE VK_SetEditableControllerEncryptionPassword(PCDA cda, VK_BYTE user, const char* password) {
    // Sized by telmar::StringSize, then the sized setter.
    return VK_SetEditableControllerEncryptionPasswordSafe(cda, user, password, telmar::StringSize(password));
}

// ---- Key-manager mode ----------------------------------------------------------------------------

VK_BYTE VK_CanChangeEditableControllerEncryption(PCDA cda, VK_BYTE encryption_config) {
    // Computes the refusal for a mode change; an SED refusal is kept aside and returned only after
    // the other checks pass.
    const auto check = [&](EDITABLE_CONFIGURATION& config) -> VK_BYTE {
        const telmar::StatusReading sed = telmar::ReadSEDEncryptionStatus(cda);
        // A status that cannot tell the SED bit is treated as enabled.
        const VK_BYTE start = (sed.word & kSEDEncryptionEnabled) || !sed.Knows(kSEDEncryptionEnabled)
                                  ? kCanChangeEditableControllerEncryptionSEDEncryptionIsEnabled
                                  : kCanChangeEditableControllerEncryptionAllowed;
        bool missing_key = false;
        bool new_drive = false;
        bool pending_encrypted = false;
        // The drive walk runs only without an SED refusal; with one, the missing-key, new-drive
        // and encrypted-volume checks see no drives.
        if (start == kCanChangeEditableControllerEncryptionAllowed) {
            ForEachStagedDrive(&config, [&](VK_WORD n, const EDITABLE_LOGICAL_DRIVE& ld) {
                if (IsNew(&ld)) {
                    new_drive = true;
                } else if (UnitStatus(cda, n) == kUnitStatusEncryptedWithoutKey) {
                    missing_key = true;
                }
                if (ld.flags & kEditableLDEncrypted) {
                    pending_encrypted = true;
                }
            });
        }
        const VK_BYTE current = _VK_GetCurrentControllerEncryption(cda);
        const VK_BYTE pending = config.encryption;
        // Evaluated at once; its first refusal wins, and it answers allowed or unsaved drives only
        // when every mode check passes.
        const auto refusal = [&]() -> VK_BYTE {
            if (telmar::ControllerLockedOrUnread(cda)) {
                return kCanChangeEditableControllerEncryptionControllerStatusNotOK;
            }
            // A missing key blocks any change while the controller already has a mode.
            if (current != kControllerEncryptionNone && missing_key) {
                return kCanChangeEditableControllerEncryptionHasLogicalDriveMissingKey;
            }
            switch (encryption_config) {
                case kControllerEncryptionNone:
                    // Going to none: no change when none is pending; leaving a pending mode needs
                    // the clear-encryption feature.
                    if (encryption_config == pending) {
                        return kCanChangeEditableControllerEncryptionNoChange;
                    }
                    if (pending != kControllerEncryptionNone &&
                        !Feature(cda, kEncryptionFeatureClearEncryption)) {
                        return kCanChangeEditableControllerEncryptionClearEncryptionNotEnabled;
                    }
                    break;
                case kControllerEncryptionExpressLocal:
                    if (!VK_ControllerSupportsEncryption(cda)) {
                        return kCanChangeEditableControllerEncryptionOperationUnsupported;
                    }
                    if (!Feature(cda, kEncryptionFeatureExpressLocalEncryption)) {
                        return kCanChangeEditableControllerEncryptionManagerNotEnabled;
                    }
                    // A pending HBA mode blocks express local; it is checked before the no-change
                    // test.
                    if (VK_ControllerPendingModeIsHBA(cda)) {
                        return kCanChangeEditableControllerEncryptionInHBAMode;
                    }
                    if (encryption_config == pending) {
                        return kCanChangeEditableControllerEncryptionNoChange;
                    }
                    break;
                case kControllerEncryptionLocal:
                case kControllerEncryptionRemote:
                    if (!VK_ControllerSupportsEncryption(cda)) {
                        return kCanChangeEditableControllerEncryptionOperationUnsupported;
                    }
                    if (!Feature(cda, encryption_config == kControllerEncryptionLocal
                                          ? kEncryptionFeatureLocalKeyManager
                                          : kEncryptionFeatureRemoteKeyManager)) {
                        return kCanChangeEditableControllerEncryptionManagerNotEnabled;
                    }
                    if (VK_ControllerPendingModeIsHBA(cda)) {
                        return kCanChangeEditableControllerEncryptionInHBAMode;
                    }
                    if (encryption_config == pending) {
                        return kCanChangeEditableControllerEncryptionNoChange;
                    }
                    // A conversion between local and remote needs the conversion feature; a change
                    // from none or express does not.
                    if (IsLocalOrRemote(current) && !Feature(cda, kEncryptionFeatureKeyManagerConversion)) {
                        return kCanChangeEditableControllerEncryptionOperationUnsupported;
                    }
                    break;
                default:
                    return kCanChangeEditableControllerEncryptionInvalidValue;
            }
            // New drives block the change only after every mode check has passed.
            return new_drive ? kCanChangeEditableControllerEncryptionHasUnsavedLogicalDrives
                             : kCanChangeEditableControllerEncryptionAllowed;
        }();
        // Any refusal from the lambda wins over the SED one; with SED enabled, a locked controller
        // still reports ControllerStatusNotOK.
        if (refusal != kCanChangeEditableControllerEncryptionAllowed) {
            return refusal;
        }
        // With encrypted volumes pending, refused are: going to none, leaving a configured
        // controller for express local, and going from express local to local or remote.
        if (start == kCanChangeEditableControllerEncryptionAllowed && pending_encrypted &&
            (encryption_config == kControllerEncryptionNone ||
             (encryption_config == kControllerEncryptionExpressLocal &&
              current != kControllerEncryptionNone) ||
             (IsLocalOrRemote(encryption_config) && current == kControllerEncryptionExpressLocal))) {
            return kCanChangeEditableControllerEncryptionHasEncryptedVolumes;
        }
        // Allowed, or the SED refusal held back from the start.
        return start;
    };
    return telmar::staged::StagedAnswer(cda, kCanChangeEditableControllerEncryptionNoEditableConfigCreated,
                                        telmar::staged::OnConfiguration(check));
}

namespace {

// What the mode being left had staged is not the new mode's: its credentials (the role passwords, the
// master key or key name, the recovery question and answer, the boot password) are wiped and its
// boot-password state gives way to the controller's.
void DropModeCredentials(PCDA cda, EDITABLE_CONFIGURATION& config) {
    // Clears the change bits of the credentials the mode being left staged.
    config.flags &= ~(kEditableConfigCryptoOfficerPassword | kEditableConfigUserPassword |
                      kEditableConfigMasterKey | kEditableConfigRecoveryQuestion);
    explicit_bzero(config.encryption_password, sizeof(config.encryption_password));
    explicit_bzero(config.encryption_key, sizeof(config.encryption_key));
    explicit_bzero(config.encryption_answer, sizeof(config.encryption_answer));
    explicit_bzero(config.encryption_question, sizeof(config.encryption_question));
    // The question buffer is refilled with the controller's own question, so the staged one after
    // a mode change is what the controller holds.
    VK_GetEncryptionRecoveryQuestion(cda, config.encryption_question, sizeof(config.encryption_question));
    DropBootPassword(config);
    // The pending boot-password state becomes the controller's, so no state change of the old mode
    // goes out.
    config.encryption_boot_password_state = CurrentBootPasswordState(cda);
}

} // namespace

void telmar::encryption::StageKeyCache(EDITABLE_CONFIGURATION& config, std::optional<VK_QWORD> value) {
    // An empty value stages 0 with the Unread flag, which the key-cache refresh replaces with the
    // controller's word once it can read it; a value clears the flag.
    config.encryption_key_cache_state = value.value_or(0);
    PutFlag(config, kEditableConfigKeyCacheUnread, !value);
}

namespace {

// The switches a mode holds before the caller changes anything in it: the controller's own where the
// commit keeps the configuration in place (the controller's mode kept, or a conversion between local
// and remote), those of the configuration the commit builds afresh otherwise. A mode change stages
// them whole, so that nothing the caller set for the mode it leaves goes out in the new one.
void StageModeSwitches(PCDA cda, EDITABLE_CONFIGURATION& config, VK_BYTE current, VK_BYTE mode) {
    // Example: current local and remote staged is kept; current none and local staged is not; mode
    // none is never kept.
    const VK_QWORD status = Status(cda);
    const bool kept = mode != kControllerEncryptionNone &&
                      (mode == current || (IsLocalOrRemote(current) && IsLocalOrRemote(mode)));
    const bool express = mode == kControllerEncryptionExpressLocal;
    const bool local_or_remote = IsLocalOrRemote(mode);
    // Plaintext is allowed only where the configuration is kept and the controller has mixed
    // volumes on.
    PutFlag(config, kEditableConfigPlaintextAllowed,
            kept && (status & kControllerEncryptionMixedVolumesEnabled));
    // A lock the controller holds stays with the configuration it keeps, in whatever mode (another tool
    // may have locked an express controller).
    PutFlag(config, kEditableConfigFirmwareLocked, kept && (status & kControllerEncryptionFwLocked));
    // Express local is always enabled; local or remote is enabled when built afresh and follows
    // the controller's enabled bit when kept.
    PutFlag(config, kEditableConfigEncryptionEnabled,
            express || (local_or_remote && (!kept || (status & kControllerEncryptionEnabled))));
    // What each mode holds without an entry of the caller's: express local generates its officer
    // password and key; the controller's own local or remote mode has both, as population found them,
    // so the key's guards ask as on the direct path; a conversion between local and remote keeps the
    // officer password but asks for the new mode's key; a configuration built afresh asks for both.
    PutFlag(config, kEditableConfigCryptoOfficerPasswordKnown,
            express || (local_or_remote && IsLocalOrRemote(current)));
    // The key is known for express local and for local or remote unchanged; a conversion asks for
    // the new mode's key.
    PutFlag(config, kEditableConfigMasterKeyKnown, express || (local_or_remote && mode == current));
    // The key cache is remote mode's alone; a change of it staged before is the mode's it leaves.
    config.flags &= ~kEditableConfigKeyCache;
    // Remote to remote stages the controller's word, empty when unreadable; every other change
    // stages a cache that is off.
    telmar::encryption::StageKeyCache(config, mode == kControllerEncryptionRemote &&
                                                      current == kControllerEncryptionRemote
                                                  ? telmar::ReadKeyCache(cda)
                                                  : std::optional<VK_QWORD>(0));
    // Each staged drive's volatile key as the controller holds it.
    ForEachStagedDrive(&config, [cda](VK_WORD n, EDITABLE_LOGICAL_DRIVE& ld) {
        // New drives take a word of 0, which clears both volatile-key bits.
        const VK_DWORD word = IsNew(&ld) ? 0 : VK_GetLogicalDriveEncryptionInfo(cda, n);
        ld.flags &= ~(kEditableLDVolatileKey | kEditableLDVolatileKeyBackup);
        ld.flags |= (VOLATILE_KEY_ENABLED(word) ? kEditableLDVolatileKey : 0) |
                    (VOLATILE_KEY_BACKUP_ENABLED(word) ? kEditableLDVolatileKeyBackup : 0);
    });
}

} // namespace

VK_BOOL VK_ChangeEditableControllerEncryption(PCDA cda, VK_BYTE encryption_config) {
    // Credentials are dropped and switches staged for the old and new modes before `encryption`
    // changes, so StageModeSwitches sees the controller's mode as current; the refresh runs after.
    const auto apply = [cda, encryption_config](EDITABLE_CONFIGURATION& config) {
        const VK_BYTE current = _VK_GetCurrentControllerEncryption(cda);
        DropModeCredentials(cda, config);
        StageModeSwitches(cda, config, current, encryption_config);
        // The recovery question and answer of express local are generated by the commit, for the
        // configuration it builds; an express controller keeps its own.
        PutFlag(config, kEditableConfigRecoveryQuestion,
                encryption_config == kControllerEncryptionExpressLocal &&
                    current != kControllerEncryptionExpressLocal);
        config.encryption = encryption_config;
    };
    // The permission answers allowed only, so unsaved drives, encrypted volumes and SED refuse the
    // change.
    return SetStaged(cda, encryption_config, VK_CanChangeEditableControllerEncryption,
                     kCanChangeEditableControllerEncryptionAllowed, apply)
               ? kTrue
               : kFalse;
}

// ---- Plaintext volumes, firmware lock, enable switch ---------------------------------------------

VK_BYTE VK_CanAllowEditableEncryptionPlaintextVolumes(PCDA cda, VK_BOOL allow_plaintext) {
    // Order: controller lock, feature, value already pending, then the mode.
    const auto check = [&](EDITABLE_CONFIGURATION& config) -> VK_BYTE {
        if (telmar::ControllerLockedOrUnread(cda)) {
            return kCanAllowPlaintextControllerStatusNotOK;
        }
        if (!Feature(cda, kEncryptionFeatureAllowPlaintextVolumes)) {
            return kCanAllowPlaintextNotSupported;
        }
        // Compared with the pending value, so asking for the value already staged is refused even
        // if it differs from the controller.
        if ((allow_plaintext != kFalse) == ((config.flags & kEditableConfigPlaintextAllowed) != 0)) {
            return kCanAllowPlaintextValueAlreadySet;
        }
        switch (config.encryption) {
            case kControllerEncryptionExpressLocal:
                return kCanAllowPlaintextEncryptionExpressLocal;
            case kControllerEncryptionLocal:
            case kControllerEncryptionRemote:
                // Local or remote allows the change only while no new drive is staged.
                return __VK_EditableConfigurationHasNewLogicalDrives(cda)
                           ? kCanAllowPlaintextLogicalDriveExists
                           : kCanAllowPlaintextOK;
            case kControllerEncryptionNone:
                return kCanAllowPlaintextEncryptionUnconfigured;
            default:
                return kCanAllowPlaintextEncryptionInvalid;
        }
    };
    return telmar::staged::StagedAnswer(cda, kCanAllowPlaintextNoEditableConfig,
                                        telmar::staged::OnConfiguration(check));
}

VK_BYTE VK_AllowEditableEncryptionPlaintextVolumes(PCDA cda, VK_BOOL allow_plaintext) {
    // Sets or clears the pending PlaintextAllowed bit; the refresh then recomputes the
    // AllowPlaintext change bit.
    return SetStagedFlag(cda, allow_plaintext, VK_CanAllowEditableEncryptionPlaintextVolumes,
                         kCanAllowPlaintextOK, kEditableConfigPlaintextAllowed)
               ? kAllowPlaintextSuccess
               : kAllowPlaintextFailedUnknown;
}

VK_BYTE VK_CanSetEditableControllerFirmwareLock(PCDA cda, VK_BOOL firmware_lock) {
    // The feature and the already-set test come before the mode checks, so they give the reason
    // even without a mode.
    const auto check = [&](EDITABLE_CONFIGURATION& config) -> VK_BYTE {
        if (!Feature(cda, kEncryptionFeatureFirmwareLock)) {
            return kCanSetEditableControllerFirmwareLockNotEnabled;
        }
        if ((firmware_lock != kFalse) == ((config.flags & kEditableConfigFirmwareLocked) != 0)) {
            return kCanSetEditableControllerFirmwareLockAlreadySet;
        }
        if (config.encryption == kControllerEncryptionNone) {
            return kCanSetEditableControllerFirmwareLockEncryptionNotConfigured;
        }
        if (!IsLocalOrRemote(config.encryption)) {
            return kCanSetEditableControllerFirmwareLockInvalidEncryptionConfig;
        }
        // A lock needs the pending enable switch on.
        if (!(config.flags & kEditableConfigEncryptionEnabled)) {
            return kCanSetEditableControllerFirmwareLockEncryptionDisabled;
        }
        return kCanSetEditableControllerFirmwareLockOK;
    };
    return telmar::staged::StagedAnswer(cda, kCanSetEditableControllerFirmwareLockNoEditableConfigCreated,
                                        telmar::staged::OnConfiguration(check));
}

VK_BYTE VK_SetEditableControllerFirmwareLock(PCDA cda, VK_BOOL firmware_lock) {
    // Sets or clears the pending lock value; the refresh marks the change.
    return SetStagedFlag(cda, firmware_lock, VK_CanSetEditableControllerFirmwareLock,
                         kCanSetEditableControllerFirmwareLockOK, kEditableConfigFirmwareLocked)
               ? kSetEditableControllerFirmwareLockOK
               : kSetEditableControllerFirmwareLockFailedUnknown;
}

namespace {

bool IsRekeying(VK_BYTE unit_status) {
    // Unit status values the disable walk treats as a rekey in progress.
    return unit_status == 22 || unit_status == 23 || unit_status == 25 || unit_status == 26;
}

bool IsBusy(VK_BYTE unit_status) {
    // Unit status values that, on an encrypted drive, count as a pending operation in the disable
    // walk.
    switch (unit_status) {
        case 5:
        case 10:
        case 12:
        case 15:
        case 18:
        case 19:
            return true;
        default:
            return false;
    }
}

// The walk of a disable: the first existing drive that forbids it gives the reason.
VK_BYTE DisableRefusal(PCDA cda, PEDITABLE_CONFIGURATION config) {
    // OK until a drive sets a reason; later drives return at once, so the lowest-numbered existing
    // drive with a reason decides.
    VK_BYTE code = kCanToggleEditableControllerEncryptionOK;
    ForEachStagedDrive(config, [&](VK_WORD n, const EDITABLE_LOGICAL_DRIVE& ld) {
        if (code != kCanToggleEditableControllerEncryptionOK || IsNew(&ld)) {
            return;
        }
        const VK_BYTE unit = UnitStatus(cda, n);
        const bool encrypted = (ld.flags & kEditableLDEncrypted) != 0;
        // For one drive: rekey or staged encode first, then an encrypted drive with a
        // transformation or a busy status, then any encrypted drive, then an enabled boot
        // password.
        if (IsRekeying(unit) || (ld.flags & kEditableLDTransformEncode)) {
            code = kCanToggleEditableControllerEncryptionLogicalDrivesRekeying;
        } else if (encrypted && ((ld.flags & kEditableLDTransformation) || IsBusy(unit))) {
            code = kCanToggleEditableControllerEncryptionPendingOperation;
        } else if (encrypted) {
            code = kCanToggleEditableControllerEncryptionEncryptedLogicalDrivesExist;
        } else if (config->encryption_boot_password_state == kEncryptionBootPasswordEnabled) {
            code = kCanToggleEditableControllerEncryptionBootPasswordSet;
        }
    });
    return code;
}

} // namespace

VK_BYTE VK_CanToggleEditableControllerEncryption(PCDA cda, VK_BOOL toggle) {
    // Order: already set, disable feature, mode, controller lock, express, new drives, remote
    // reboot, then the drive walk for a disable.
    const auto check = [&](EDITABLE_CONFIGURATION& config) -> VK_BYTE {
        const bool enable = toggle != kFalse;
        // Compared with the pending switch, not the controller's.
        if (enable == ((config.flags & kEditableConfigEncryptionEnabled) != 0)) {
            return kCanToggleEditableControllerEncryptionAlreadySet;
        }
        if (!enable && !Feature(cda, kEncryptionFeatureDisableEncryption)) {
            return kCanToggleEditableControllerEncryptionNotSupported;
        }
        if (config.encryption == kControllerEncryptionNone ||
            config.encryption == kControllerEncryptionInvalid) {
            return kCanToggleEditableControllerEncryptionNotConfigured;
        }
        if (telmar::ControllerLockedOrUnread(cda)) {
            return kCanToggleEditableControllerEncryptionControllerStatusNotOK;
        }
        if (config.encryption == kControllerEncryptionExpressLocal) {
            return kCanToggleEditableControllerEncryptionExpressEncryption;
        }
        if (__VK_EditableConfigurationHasNewLogicalDrives(cda)) {
            return kCanToggleEditableControllerEncryptionNewLogicalDrivesExist;
        }
        // Enabling in remote mode is refused while the controller reports a reboot needed for
        // encryption enablement.
        if (enable && config.encryption == kControllerEncryptionRemote &&
            (VK_ControllerRebootRequired(cda) & kControllerRebootRequiredEncryptionEnablement)) {
            return kCanToggleEditableControllerEncryptionControllerRemoteModeUEFIKMS;
        }
        // Enabling passes here; disabling walks the drives.
        return enable ? kCanToggleEditableControllerEncryptionOK : DisableRefusal(cda, &config);
    };
    return telmar::staged::StagedAnswer(cda, kCanToggleEditableControllerEncryptionNoEditableConfig,
                                        telmar::staged::OnConfiguration(check));
}

VK_BYTE VK_ToggleEditableControllerEncryption(PCDA cda, VK_BOOL toggle) {
    // Disabling clears the pending lock; enabling sets it to the controller's, replacing any lock
    // staged before.
    const auto apply = [cda, toggle](EDITABLE_CONFIGURATION& config) {
        const bool enable = toggle != kFalse;
        PutFlag(config, kEditableConfigEncryptionEnabled, enable);
        // A controller whose firmware is locked keeps it locked.
        PutFlag(config, kEditableConfigFirmwareLocked,
                enable && (Status(cda) & kControllerEncryptionFwLocked));
    };
    return SetStaged(cda, toggle, VK_CanToggleEditableControllerEncryption,
                     kCanToggleEditableControllerEncryptionOK, apply)
               ? kToggleEditableControllerEncryptionOK
               : kToggleEditableControllerEncryptionFailedUnknown;
}

// ---- Recovery question and answer ----------------------------------------------------------------

VK_BYTE VK_GetEditableEncryptionRecoveryQuestion(PCDA cda, char* buffer, size_t buffer_size) {
    // The buffer is zeroed before the lock and any check, so a caller's buffer reads empty on
    // every failure.
    if (buffer != nullptr && buffer_size != 0) {
        std::memset(buffer, 0, buffer_size);
    }
    // Takes the lock for the read below.
    CDALock guard(cda);
    const PEDITABLE_CONFIGURATION config = Config(cda);
    if (config == nullptr) {
        return kGetEditableEncryptionRecoveryQuestionNoEditableConfigCreated;
    }
    if (buffer == nullptr) {
        return kGetEditableEncryptionRecoveryQuestionNullBuffer;
    }
    // Bounded one short of the field, so the copy stays within it even when the field has no
    // terminator.
    const size_t length = strnlen(config->encryption_question, sizeof(config->encryption_question) - 1);
    // The buffer needs the length plus its terminator: a 10-character question needs 11 bytes.
    if (length >= buffer_size) {
        return kGetEditableEncryptionRecoveryQuestionBufferSizeTooSmall;
    }
    std::memcpy(buffer, config->encryption_question, length);
    buffer[length] = '\0';
    return kGetEditableEncryptionRecoveryQuestionOK;
}

VK_BYTE VK_CanSetEditableEncryptionQuestionAndAnswerSafe(PCDA cda, const char* question, size_t question_size,
                                                         const char* answer, size_t answer_size) {
    // Order: mode, express, sizes, the two-empty cancel, then the question and answer rules.
    const auto check = [&](EDITABLE_CONFIGURATION& config) -> VK_BYTE {
        if (config.encryption == kControllerEncryptionNone) {
            return kCanSetEditableEncryptionRecoveryQuestionAndAnswerEncryptionNotConfigured;
        }
        if (config.encryption == kControllerEncryptionExpressLocal) {
            return kCanSetEditableEncryptionRecoveryQuestionAndAnswerForExpressLocal;
        }
        if (question != nullptr && question_size == 0) {
            return kCanSetEditableEncryptionRecoveryQuestionAndAnswerInvalidQuestionSize;
        }
        if (answer != nullptr && answer_size == 0) {
            return kCanSetEditableEncryptionRecoveryQuestionAndAnswerInvalidAnswerSize;
        }
        // Both empty is a cancel: OK when a question is staged, no change otherwise. One empty and
        // one not goes to the rules.
        if (question != nullptr && answer != nullptr && TextLength(question, question_size) == 0 &&
            TextLength(answer, answer_size) == 0) {
            return (config.flags & kEditableConfigRecoveryQuestion)
                       ? kCanSetEditableEncryptionRecoveryQuestionAndAnswerOk
                       : kCanSetEditableEncryptionRecoveryQuestionAndAnswerNoChange;
        }
        if (VK_CheckEncryptionRecoveryQuestion(cda, question, RuleSize(question_size)) !=
            kCheckRecoveryQuestionOk) {
            return kCanSetEditableEncryptionRecoveryQuestionAndAnswerInvalidQuestion;
        }
        if (VK_CheckEncryptionRecoveryAnswer(cda, answer, RuleSize(answer_size)) !=
            kCheckRecoveryQuestionOk) {
            return kCanSetEditableEncryptionRecoveryQuestionAndAnswerInvalidAnswer;
        }
        return kCanSetEditableEncryptionRecoveryQuestionAndAnswerOk;
    };
    return telmar::staged::StagedAnswer(cda,
                                        kCanSetEditableEncryptionRecoveryQuestionAndAnswerNoEditableConfig,
                                        telmar::staged::OnConfiguration(check));
}

VK_BYTE VK_SetEditableEncryptionQuestionAndAnswerSafe(PCDA cda, const char* question, size_t question_size,
                                                      const char* answer, size_t answer_size) {
    // Both texts must be present; null is refused before the lock with the failure logged.
    if (question == nullptr || answer == nullptr) {
        TELM_LOG(3, "%s(%p, %p, %p):%u\n", __func__, cda, static_cast<const void*>(question),
                 static_cast<const void*>(answer), kSetEditableEncryptionRecoveryQuestionAndAnswerFailed);
        return kSetEditableEncryptionRecoveryQuestionAndAnswerFailed;
    }
    CDALock guard(cda);
    const PEDITABLE_CONFIGURATION config = Config(cda);
    const size_t question_length = TextLength(question, question_size);
    const size_t answer_length = TextLength(answer, answer_size);
    // The rule results are taken for the log; the permission has already checked both.
    const VK_BYTE question_rule =
        question_length != 0 ? VK_CheckEncryptionRecoveryQuestion(cda, question, RuleSize(question_size))
                             : kCheckRecoveryQuestionOk;
    const VK_BYTE answer_rule = answer_length != 0
                                    ? VK_CheckEncryptionRecoveryAnswer(cda, answer, RuleSize(answer_size))
                                    : kCheckRecoveryQuestionOk;
    const VK_BYTE can =
        VK_CanSetEditableEncryptionQuestionAndAnswerSafe(cda, question, question_size, answer, answer_size);
    TELM_LOG(3, "%s(%p, %p:%u, %p:%u):%u\n", __func__, cda, static_cast<const void*>(question), question_rule,
             static_cast<const void*>(answer), answer_rule, can);
    // A passing permission also means a record exists.
    if (can != kCanSetEditableEncryptionRecoveryQuestionAndAnswerOk ||
        question_rule != kCheckRecoveryQuestionOk || answer_rule != kCheckRecoveryQuestionOk) {
        return kSetEditableEncryptionRecoveryQuestionAndAnswerFailed;
    }
    // Either text non-empty stores both; an empty one is stored as empty.
    if (question_length != 0 || answer_length != 0) {
        StoreCredential(config->encryption_question, question, question_length);
        StoreCredential(config->encryption_answer, answer, answer_length);
        config->flags |= kEditableConfigRecoveryQuestion;
    } else {
        // The cancelled answer goes with its change bit.
        config->flags &= ~kEditableConfigRecoveryQuestion;
        // The question buffer is left as it was, holding what was staged or read before.
        explicit_bzero(config->encryption_answer, sizeof(config->encryption_answer));
    }
    // Recomputes the change bits and the login.
    _VK_RefreshEditableEncryptionFlags(cda);
    return kSetEditableEncryptionRecoveryQuestionAndAnswerOk;
}

VK_BYTE VK_CanSetEditableEncryptionQuestionAndAnswer(PCDA cda, const char* question, const char* answer) {
    // Sized by telmar::StringSize, then the sized check.
    return VK_CanSetEditableEncryptionQuestionAndAnswerSafe(cda, question, telmar::StringSize(question),
                                                            answer, telmar::StringSize(answer));
}

VK_BYTE VK_SetEditableEncryptionQuestionAndAnswer(PCDA cda, const char* question, const char* answer) {
    // Sized by telmar::StringSize, then the sized setter.
    return VK_SetEditableEncryptionQuestionAndAnswerSafe(cda, question, telmar::StringSize(question), answer,
                                                         telmar::StringSize(answer));
}

// ---- Boot password and its state -----------------------------------------------------------------

VK_BYTE VK_CanSetEditableEncryptionBootPasswordSafe(PCDA cda, const char* password_buffer,
                                                    size_t password_buffer_size) {
    // Order: mode, controller lock, feature, size, cancel or password rules, then the enable
    // switch, express, disabled state and remote UEFI KMS.
    const auto check = [&](EDITABLE_CONFIGURATION& config) -> VK_BYTE {
        if (config.encryption == kControllerEncryptionNone) {
            return kCanSetEditableEncryptionBootPasswordEncryptionNotConfigured;
        }
        if (telmar::ControllerLockedOrUnread(cda)) {
            return kCanSetEditableEncryptionBootPasswordControllerStatusNotOK;
        }
        if (!Feature(cda, kEncryptionFeatureBootPassword)) {
            return kCanSetEditableEncryptionBootPasswordNotEnabled;
        }
        // A buffer of size 0 is a size error; a null buffer skips the password checks.
        if (password_buffer != nullptr && password_buffer_size == 0) {
            return kCanSetEditableEncryptionBootPasswordInvalidSize;
        }
        if (password_buffer != nullptr) {
            if (TextLength(password_buffer, password_buffer_size) == 0) {
                // A cancel needs a configured controller and a password staged to cancel.
                if (!Configured(cda) || !(config.flags & kEditableConfigBootPassword)) {
                    return kCanSetEditableEncryptionBootPasswordInvalid;
                }
                // The cancel gives the controller's state back: without a boot password there, a
                // persistent key cache staged on the strength of the cancelled one would stand unguarded.
                return telmar::encryption::PersistentKeyCacheUnguarded(
                           telmar::encryption::KeyCacheThatStands(cda, config), CurrentBootPasswordState(cda))
                           ? kCanSetEditableEncryptionBootPasswordPersistentKeyCache
                           : kCanSetEditableEncryptionBootPasswordOk;
            }
            // The terminator is not part of the checked password.
            const size_t size = BootPasswordSize(password_buffer, password_buffer_size);
            if (VK_CheckEncryptionBootPassword(cda, password_buffer, RuleSize(size)) !=
                kCheckBootPasswordOk) {
                return kCanSetEditableEncryptionBootPasswordInvalid;
            }
        }
        if (!(config.flags & kEditableConfigEncryptionEnabled)) {
            return kCanSetEditableEncryptionBootPasswordEncryptionDisabled;
        }
        if (config.encryption == kControllerEncryptionExpressLocal) {
            return kCanSetEditableEncryptionBootPasswordExpressEncryption;
        }
        // A disabled pending state refuses a new password.
        if (config.encryption_boot_password_state == kEncryptionBootPasswordDisabled) {
            return kCanSetEditableEncryptionBootPasswordDisabledState;
        }
        // A pending change to remote mode refuses a password on a controller with UEFI KMS
        // support.
        if ((config.flags & kEditableConfigEncryptionMode) &&
            config.encryption == kControllerEncryptionRemote && VK_ControllerSupportsUEFIKMS(cda)) {
            return kCanSetEditableEncryptionBootPasswordRemoteModeUEFIKMS;
        }
        return kCanSetEditableEncryptionBootPasswordOk;
    };
    return telmar::staged::StagedAnswer(cda, kCanSetEditableEncryptionBootPasswordNoEditableConfig,
                                        telmar::staged::OnConfiguration(check));
}

VK_BYTE VK_SetEditableEncryptionBootPasswordSafe(PCDA cda, const char* password_buffer,
                                                 size_t password_buffer_size) {
    // Null is refused before the lock and logged.
    if (password_buffer == nullptr) {
        TELM_LOG(3, "%s(%p, %p):%u\n", __func__, cda, static_cast<const void*>(password_buffer),
                 kSetEditableEncryptionBootPasswordFailed);
        return kSetEditableEncryptionBootPasswordFailed;
    }
    CDALock guard(cda);
    const VK_BYTE can =
        VK_CanSetEditableEncryptionBootPasswordSafe(cda, password_buffer, password_buffer_size);
    // The ":u" is text the trace has always printed; the password's size stays out of the log.
    TELM_LOG(3, "%s(%p, %p:u):%u\n", __func__, cda, static_cast<const void*>(password_buffer), can);
    // A passing permission means a record exists.
    if (can != kCanSetEditableEncryptionBootPasswordOk) {
        return kSetEditableEncryptionBootPasswordFailed;
    }
    const PEDITABLE_CONFIGURATION config = Config(cda);
    // The stored length is the text up to its first NUL in the whole buffer.
    const size_t length = TextLength(password_buffer, password_buffer_size);
    if (length != 0) {
        // A new password goes in with the state enabled and its change bit.
        StoreCredential(config->encryption_boot_password, password_buffer, length);
        config->encryption_boot_password_state = kEncryptionBootPasswordEnabled;
        config->flags |= kEditableConfigBootPassword;
    } else {
        // The cancelled password took the state with it: what stands is the controller's.
        DropBootPassword(*config);
        config->encryption_boot_password_state = CurrentBootPasswordState(cda);
    }
    // Recomputes the change bits, including the state bit the cancel may have cleared.
    _VK_RefreshEditableEncryptionFlags(cda);
    return kSetEditableEncryptionBootPasswordOk;
}

VK_BYTE VK_CanSetEditableEncryptionBootPassword(PCDA cda, const char* password_buffer) {
    // Sized by telmar::StringSize, then the sized check.
    return VK_CanSetEditableEncryptionBootPasswordSafe(cda, password_buffer,
                                                       telmar::StringSize(password_buffer));
}

VK_BYTE VK_SetEditableEncryptionBootPassword(PCDA cda, const char* password_buffer) {
    // Sized by telmar::StringSize, then the sized setter.
    return VK_SetEditableEncryptionBootPasswordSafe(cda, password_buffer,
                                                    telmar::StringSize(password_buffer));
}

VK_BYTE VK_GetEditableEncryptionBootPasswordState(PCDA cda) {
    // The pending state, or unset when no record is staged.
    return telmar::staged::StagedSetting(cda, &EDITABLE_CONFIGURATION::encryption_boot_password_state,
                                         kEncryptionBootPasswordUnset);
}

VK_BYTE VK_CanSetEditableEncryptionBootPasswordState(PCDA cda, VK_BYTE state) {
    // Order: mode, switch, express, state value, no change, suspended removal, feature, key cache,
    // then the last test.
    const auto check = [&](EDITABLE_CONFIGURATION& config) -> VK_BYTE {
        if (config.encryption == kControllerEncryptionNone) {
            return kCanSetEditableEncryptionBootPasswordStateEncryptionNotConfigured;
        }
        if (!(config.flags & kEditableConfigEncryptionEnabled)) {
            return kCanSetEditableEncryptionBootPasswordStateEncryptionDisabled;
        }
        if (config.encryption == kControllerEncryptionExpressLocal) {
            return kCanSetEditableEncryptionBootPasswordStateExpressEncryption;
        }
        // The commit has no controller function for any other state.
        if (state != kEncryptionBootPasswordUnset && state != kEncryptionBootPasswordDisabled &&
            state != kEncryptionBootPasswordEnabled) {
            return kCanSetEditableEncryptionBootPasswordStateInvalidState;
        }
        if (state == config.encryption_boot_password_state) {
            return kCanSetEditableEncryptionBootPasswordStateNoChange;
        }
        const VK_QWORD status = Status(cda);
        // A removal is refused while the controller's password is suspended.
        if (state == kEncryptionBootPasswordUnset && (status & kControllerEncryptionBootPasswordSuspended)) {
            return kCanSetEditableEncryptionBootPasswordStateDisabled;
        }
        // Enabling or disabling needs the pause-resume feature.
        if (state != kEncryptionBootPasswordUnset &&
            !Feature(cda, kEncryptionFeaturePauseResumeBootPassword)) {
            return kCanSetEditableEncryptionBootPasswordStateNotEnabled;
        }
        // Only a removal leaves the key cache without a boot password; only then is the cache asked.
        if (state == kEncryptionBootPasswordUnset &&
            telmar::encryption::PersistentKeyCacheUnguarded(
                telmar::encryption::KeyCacheThatStands(cda, config), state)) {
            return kCanSetEditableEncryptionBootPasswordStatePersistentKeyCache;
        }
        // A removal, or a password pending or on the controller, passes unless the controller is
        // locked for a non-removal. Example: enabled asked with nothing pending and none on the
        // controller gives BootPasswordNotSet.
        if (state == kEncryptionBootPasswordUnset ||
            config.encryption_boot_password_state != kEncryptionBootPasswordUnset ||
            (status & kControllerEncryptionBootPasswordSet)) {
            return telmar::ControllerLockedOrUnread(cda) && state != kEncryptionBootPasswordUnset
                       ? kCanSetEditableEncryptionBootPasswordStateControllerLockout
                       : kCanSetEditableEncryptionBootPasswordStateOk;
        }
        return kCanSetEditableEncryptionBootPasswordStateBootPasswordNotSet;
    };
    return telmar::staged::StagedAnswer(cda, kCanSetEditableEncryptionBootPasswordStateNoEditableConfig,
                                        telmar::staged::OnConfiguration(check));
}

VK_BYTE VK_SetEditableEncryptionBootPasswordState(PCDA cda, VK_BYTE state) {
    // Stores the state; the refresh marks the change and drops a stored password for unset.
    return SetStaged(
               cda, state, VK_CanSetEditableEncryptionBootPasswordState,
               kCanSetEditableEncryptionBootPasswordStateOk,
               [state](EDITABLE_CONFIGURATION& config) { config.encryption_boot_password_state = state; })
               ? kSetEditableEncryptionBootPasswordStateOk
               : kSetEditableEncryptionBootPasswordStateFailed;
}

// ---- Key cache -----------------------------------------------------------------------------------

VK_QWORD VK_GetEditableEncryptionKeyCache(PCDA cda) {
    // 0 without a record, and also while the staged word is the Unread placeholder.
    return telmar::staged::StagedSetting(cda, &EDITABLE_CONFIGURATION::encryption_key_cache_state, 0);
}

VK_BYTE VK_CanSetEditableEncryptionKeyCache(PCDA cda, VK_QWORD key_cache_state) {
    // Order: feature, mode, remote, switch, lock, persistence, then the limits.
    const auto check = [&](EDITABLE_CONFIGURATION& config) -> VK_BYTE {
        if (!Feature(cda, kEncryptionFeatureKeyCache)) {
            return kCanSetEditableEncryptionKeyCacheUnsupported;
        }
        if (config.encryption == kControllerEncryptionNone) {
            return kCanSetEditableEncryptionKeyCacheEncryptionNotConfigured;
        }
        if (config.encryption != kControllerEncryptionRemote) {
            return kCanSetEditableEncryptionKeyCacheRemoteKeyManagerNotConfigured;
        }
        if (!(config.flags & kEditableConfigEncryptionEnabled)) {
            return kCanSetEditableEncryptionKeyCacheEncryptionNotEnabled;
        }
        if (telmar::ControllerLockedOrUnread(cda)) {
            return kCanSetEditableEncryptionKeyCacheControllerLockout;
        }
        // The four parts of the word, taken through the key-cache macros.
        const VK_WORD attempts = ENCRYPTION_KEY_CACHE_ATTEMPTS(key_cache_state);
        const VK_WORD interval = ENCRYPTION_KEY_CACHE_INTERVAL(key_cache_state);
        const bool enable = ENCRYPTION_KEY_CACHE_ENABLED(key_cache_state) != kFalse;
        const bool persistent = ENCRYPTION_PERSISTENT_KEY_CACHE_ENABLED(key_cache_state) != kFalse;
        if (persistent) {
            if (!Feature(cda, kEncryptionFeatureBootTimeRemoteAuth)) {
                return kCanSetEditableEncryptionKeyCachePersistentKeyCacheNotSupported;
            }
            // The persistent bit asks for a boot password before its enable is looked at.
            if (config.encryption_boot_password_state == kEncryptionBootPasswordUnset) {
                return kCanSetEditableEncryptionKeyCacheBootPasswordNotSet;
            }
            if (!enable) {
                return kCanSetEditableEncryptionKeyCacheNotConfigured;
            }
        }
        // A cache off must carry no attempts and no interval.
        if (!enable) {
            if (attempts != 0) {
                return kCanSetEditableEncryptionKeyCacheMaxAttemptsOutOfRange;
            }
            return interval != 0 ? kCanSetEditableEncryptionKeyCacheIntervalOutOfRange
                                 : kCanSetEditableEncryptionKeyCacheAllowed;
        }
        // Four 16-bit limits, from low to high: least attempts, most attempts, least interval,
        // most interval.
        const VK_QWORD limits = VK_ControllerEncryptionKeyCacheSupport(cda);
        const VK_WORD min_attempts = static_cast<VK_WORD>(limits & 0xFFFF);
        const VK_WORD max_attempts = static_cast<VK_WORD>((limits >> 16) & 0xFFFF);
        const VK_WORD min_interval = static_cast<VK_WORD>((limits >> 32) & 0xFFFF);
        const VK_WORD max_interval = static_cast<VK_WORD>((limits >> 48) & 0xFFFF);
        if (persistent && attempts == 0) {
            return kCanSetEditableEncryptionKeyCacheAttemptsIsZeroWhileEnablingPersistentKeyCache;
        }
        if (max_attempts == 0 && attempts != 0) {
            return kCanSetEditableEncryptionKeyCacheMaxAttemptsUnsupported;
        }
        if (max_interval == 0 && interval != 0) {
            return kCanSetEditableEncryptionKeyCacheIntervalUnsupported;
        }
        // Example with limits 0 to 10 attempts and 5 to 60: attempts 3 with interval 10 passes; 3
        // with 2, or 0 with 10, is an interval out of range.
        if (attempts < min_attempts || attempts > max_attempts) {
            return kCanSetEditableEncryptionKeyCacheMaxAttemptsOutOfRange;
        }
        if ((attempts != 0 && (interval < min_interval || interval > max_interval)) ||
            (attempts == 0 && interval != 0)) {
            return kCanSetEditableEncryptionKeyCacheIntervalOutOfRange;
        }
        return kCanSetEditableEncryptionKeyCacheAllowed;
    };
    return telmar::staged::StagedAnswer(cda, kCanSetEditableEncryptionKeyCacheNoEditableConfig,
                                        telmar::staged::OnConfiguration(check));
}

VK_BYTE VK_SetEditableEncryptionKeyCache(PCDA cda, VK_QWORD key_cache_state) {
    return SetStaged(cda, key_cache_state, VK_CanSetEditableEncryptionKeyCache,
                     kCanSetEditableEncryptionKeyCacheAllowed,
                     [cda, key_cache_state](EDITABLE_CONFIGURATION& config) {
                         // A value always clears the Unread flag.
                         telmar::encryption::StageKeyCache(config, key_cache_state);
                         // Set against a cache that cannot be read, even the word an unread status shows
                         // may differ from the controller's: it is a change the commit sends.
                         if (!telmar::ReadEncryptionKeyCacheStatus(cda).Read()) {
                             config.flags |= kEditableConfigKeyCache;
                         }
                     })
               ? kSetEditableEncryptionKeyCacheSuccess
               : kSetEditableEncryptionKeyCacheFailedUnknown;
}

// ---- Logical-drive encryption --------------------------------------------------------------------

namespace {

// The checks of an encode (an existing drive encrypted in place), after the ones every request passes.
VK_BYTE EncodeRefusal(PCDA cda, VK_WORD ld_number, const EDITABLE_LOGICAL_DRIVE& ld) {
    // Order: feature, queue, array, controller cache, controller status, volatile key,
    // transformability.
    if (!Feature(cda, kEncryptionFeatureEncodeVolume)) {
        return kCanSetEditableLogicalDriveEncryptionNotEnabled;
    }
    // Refused when kMaxQueuedTransformations are already queued.
    if (_VK_GetEditableLogicalDriveTransformationQueueCount(cda) > kMaxQueuedTransformations - 1) {
        return kCanSetEditableLogicalDriveEncryptionMaxTransformationsReached;
    }
    const VK_DWORD array_status = _VK_GetEditableArrayStatusForChecks(cda, ld.editable_array_number);
    // The array must be OK or hold only queued encodes.
    if (array_status != kArrayStatusOK &&
        !(array_status == kArrayStatusHasQueuedLogicalDriveTransformation &&
          _VK_GetEditableArrayQueuedTransformations(cda, ld.editable_array_number) ==
              kEditableLDTransformEncode)) {
        return kCanSetEditableLogicalDriveEncryptionArrayStatusNotOK;
    }
    const VK_DWORD controller_status = VK_GetControllerStatusInfo(cda);
    const VK_BYTE cache = CACHE_STATUS(controller_status);
    if (cache == kControllerCacheStatusTemporarilyDisabled ||
        cache == kControllerCacheStatusPermanentlyDisabled) {
        return kCanSetEditableLogicalDriveEncryptionControllerCacheStatusNotOK;
    }
    if ((controller_status & kControllerStatusMask) != kControllerStatusOK) {
        return kCanSetEditableLogicalDriveEncryptionControllerStatusNotOK;
    }
    // A staged volatile-key change blocks the encode.
    if (ld.flags & kEditableLDVolatileKeyChanged) {
        return kCanSetEditableLogicalDriveEncryptionQueuedVolatileKeyChange;
    }
    // Any other answer than the two named counts as an array not in order.
    switch (_VK_IsLogicalDriveTransformable(cda, ld_number)) {
        case kTransformable:
            return kCanSetEditableLogicalDriveEncryptionOK;
        case kTransformationMemoryTooSmall:
            return kCanSetEditableLogicalDriveEncryptionExceedsTransformationMemory;
        default:
            return kCanSetEditableLogicalDriveEncryptionArrayStatusNotOK;
    }
}

} // namespace

VK_BYTE VK_CanSetEditableLogicalDriveEncryption(PCDA cda, VK_WORD editable_ld_number,
                                                VK_BYTE data_encryption_state, VK_BOOL preserve_data) {
    // Existence is checked first, then mode, lock, state, array kind, no change, the existing
    // drive's current state, express, switch, plaintext, status, feature, LU cache and the encode
    // checks.
    const auto check = [&](EDITABLE_CONFIGURATION& config) -> VK_BYTE {
        // Nothing of the drive is read before it is known to exist.
        const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, editable_ld_number);
        if (ld == nullptr) {
            return kCanSetEditableLogicalDriveEncryptionInvalidLogicalDrive;
        }
        if (config.encryption == kControllerEncryptionNone) {
            return kCanSetEditableLogicalDriveEncryptionEncryptionNotConfigured;
        }
        const VK_QWORD status = Status(cda);
        if (telmar::ControllerLockedOrUnread(cda)) {
            return kCanSetEditableLogicalDriveEncryptionControllerStatusNotOK;
        }
        if (data_encryption_state != kSetEditableLogicalDriveEncryptionDataEncrypted &&
            data_encryption_state != kSetEditableLogicalDriveEncryptionDataPlaintext) {
            return kCanSetEditableLogicalDriveEncryptionInvalidEncryptionState;
        }
        if (config.encryption == kControllerEncryptionInvalid) {
            return kCanSetEditableLogicalDriveEncryptionEncryptionConfigInvalid;
        }
        const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, ld->editable_array_number);
        if (array == nullptr || (array->flags & kEditableArrNotData)) {
            return kCanSetEditableLogicalDriveEncryptionNotDataArray;
        }
        const bool want_plaintext = data_encryption_state == kSetEditableLogicalDriveEncryptionDataPlaintext;
        const bool pending_plaintext = !(ld->flags & kEditableLDEncrypted);
        // The pending value is compared, so asking for what is staged is already set.
        if (want_plaintext == pending_plaintext) {
            return kCanSetEditableLogicalDriveEncryptionAlreadySet;
        }
        const bool existing = !IsNew(ld);
        if (existing) {
            const telmar::StatusReading drive =
                telmar::ReadLogicalDriveEncryptionInfo(cda, editable_ld_number);
            if (!drive.Read()) {
                return kCanSetEditableLogicalDriveEncryptionControllerStatusNotOK;
            }
            const bool current_plaintext = !(drive.word & kLogicalDriveEncryptionEnabled);
            // Asking for the controller's own state undoes a staged change: allowed only with
            // preserve_data.
            if (want_plaintext == current_plaintext) {
                return preserve_data ? kCanSetEditableLogicalDriveEncryptionOK
                                     : kCanSetEditableLogicalDriveEncryptionNotAllowed;
            }
            // An existing encrypted drive cannot be made plaintext.
            if (want_plaintext) {
                return kCanSetEditableLogicalDriveEncryptionCannotDecrypt;
            }
        }
        if ((status & kControllerEncryptionExpressModeOn) &&
            config.encryption == kControllerEncryptionExpressLocal) {
            return kCanSetEditableLogicalDriveEncryptionExpressLocalEncryptionEnabled;
        }
        const bool enabled_now = (status & kControllerEncryptionEnabled) != 0;
        const bool enabled_pending = (config.flags & kEditableConfigEncryptionEnabled) != 0;
        // Encrypting is refused with an officer password set and the switch off both now and
        // pending.
        if (!want_plaintext && (status & kControllerEncryptionCryptoOfficerPasswordSet) && !enabled_now &&
            !enabled_pending) {
            return kCanSetEditableLogicalDriveEncryptionDisabled;
        }
        if (want_plaintext && !existing) {
            // A new plaintext drive needs plaintext allowed pending or on the controller, or the
            // switch off now or pending.
            const bool permitted = (config.flags & kEditableConfigPlaintextAllowed) ||
                                   (status & kControllerEncryptionMixedVolumesEnabled) || !enabled_now ||
                                   !enabled_pending;
            if (!permitted) {
                return kCanSetEditableLogicalDriveEncryptionPlaintextNotAllowed;
            }
        }
        if (!existing) {
            return kCanSetEditableLogicalDriveEncryptionOK;
        }
        if (UnitStatus(cda, editable_ld_number) != kUnitStatusOK) {
            return kCanSetEditableLogicalDriveEncryptionLogicalDriveStatusNotOK;
        }
        // Encrypting without keeping data needs the convert feature.
        if (!want_plaintext && !preserve_data && !Feature(cda, kEncryptionFeatureConvertToEncrypted)) {
            return kCanSetEditableLogicalDriveEncryptionNotEnabled;
        }
        // The LU cache drive is looked at only when its number is in range and it exists on the
        // controller.
        if (ld->lu_cache_ld_number < kMaxLogicalDrivesSupported) {
            const PEDITABLE_LOGICAL_DRIVE cache = _VK_GetEditableLogicalDrive(cda, ld->lu_cache_ld_number);
            if (cache != nullptr && !IsNew(cache) &&
                UnitStatus(cda, ld->lu_cache_ld_number) != kUnitStatusOK) {
                return kCanSetEditableLogicalDriveEncryptionLUCacheStatusNotOK;
            }
        }
        // An encode keeps data and passes through its own checks.
        if (!want_plaintext && preserve_data) {
            return EncodeRefusal(cda, editable_ld_number, *ld);
        }
        return kCanSetEditableLogicalDriveEncryptionOK;
    };
    return telmar::staged::StagedAnswer(cda, kCanSetEditableLogicalDriveEncryptionNoEditableConfigCreated,
                                        telmar::staged::OnConfiguration(check));
}

VK_BYTE VK_SetEditableLogicalDriveEncryption(PCDA cda, VK_WORD editable_ld_number,
                                             VK_BYTE data_encryption_state, VK_BOOL preserve_data) {
    // Holds the lock across the check and the change.
    CDALock guard(cda);
    const VK_BYTE can = VK_CanSetEditableLogicalDriveEncryption(cda, editable_ld_number,
                                                                data_encryption_state, preserve_data);
    TELM_LOG(3, "%s(%p, %u, %u, %d):%u\n", __func__, cda, editable_ld_number, data_encryption_state,
             preserve_data, can);
    if (can != kCanSetEditableLogicalDriveEncryptionOK) {
        return kSetEditableLogicalDriveEncryptionFailedUnknown;
    }
    const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, editable_ld_number);
    // The preserve choice is stored on every successful call.
    if (preserve_data) {
        ld->flags |= kEditableLDPreserveData;
    } else {
        ld->flags &= ~kEditableLDPreserveData;
    }
    if (data_encryption_state == kSetEditableLogicalDriveEncryptionDataPlaintext) {
        ld->flags &= ~(kEditableLDEncrypted | kEditableLDEncodeStaged);
    } else {
        // Only existing drives mark a staged encode.
        ld->flags |= kEditableLDEncrypted | (IsNew(ld) ? 0 : kEditableLDEncodeStaged);
    }
    // The encryption refresh runs before the transformation refresh of this drive.
    _VK_RefreshEditableEncryptionFlags(cda);
    __VK_RefreshEditableLogicalDriveTransformationFlags(cda, editable_ld_number);
    return kSetEditableLogicalDriveEncryptionOK;
}

// ---- Volatile keys -------------------------------------------------------------------------------

VK_BYTE VK_GetEditableLogicalDriveVolatileKey(PCDA cda, VK_WORD editable_ld_number) {
    // Takes the lock for the read.
    CDALock guard(cda);
    const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, editable_ld_number);
    if (ld == nullptr) {
        return kEditableLogicalDriveVolatileKeyUnknown;
    }
    // With the key off the backup bit is not reported.
    if (!(ld->flags & kEditableLDVolatileKey)) {
        return kEditableLogicalDriveVolatileKeyDisabled;
    }
    return (ld->flags & kEditableLDVolatileKeyBackup) ? kEditableLogicalDriveVolatileKeyEnabledWithBackup
                                                      : kEditableLogicalDriveVolatileKeyEnabledNoBackup;
}

VK_BYTE VK_CanSetEditableLogicalDriveVolatileKey(PCDA cda, VK_WORD editable_ld_number,
                                                 VK_BOOL enable_volatile_key,
                                                 VK_BOOL enable_volatile_key_backup) {
    // Order: drive, feature, backup without key, mode, switch, lock, express, local backup,
    // existing drive checks, rekey, encryption, array kind, no change.
    const auto check = [&](EDITABLE_CONFIGURATION& config) -> VK_BYTE {
        const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, editable_ld_number);
        if (ld == nullptr) {
            return kCanSetEditableLogicalDriveVolatileKeyInvalidLogicalDrive;
        }
        if (!Feature(cda, kEncryptionFeatureVolatileKeys)) {
            return kCanSetEditableLogicalDriveVolatileKeyNotEnabled;
        }
        const bool key = enable_volatile_key != kFalse;
        const bool backup = enable_volatile_key_backup != kFalse;
        if (backup && !key) {
            return kCanSetEditableLogicalDriveVolatileKeyNoKeyToBackup;
        }
        if (config.encryption == kControllerEncryptionNone) {
            return kCanSetEditableLogicalDriveVolatileKeyEncryptionNotConfigured;
        }
        if (!(config.flags & kEditableConfigEncryptionEnabled)) {
            return kCanSetEditableLogicalDriveVolatileKeyEncryptionNotEnabled;
        }
        if (telmar::ControllerLockedOrUnread(cda)) {
            return kCanSetEditableLogicalDriveVolatileKeyControllerStatusNotOK;
        }
        if (config.encryption == kControllerEncryptionExpressLocal) {
            return kCanSetEditableLogicalDriveVolatileKeyEncryptionLocalExpress;
        }
        // Local mode refuses a backup.
        if (backup && config.encryption == kControllerEncryptionLocal) {
            return kCanSetEditableLogicalDriveVolatileKeyNoLocalBackup;
        }
        if (!IsNew(ld)) {
            // An existing drive needs no volatile-key operation in progress and a status of OK or
            // encrypted without key.
            if (VOLATILE_KEY_STATUS(VK_GetLogicalDriveEncryptionInfo(cda, editable_ld_number)) !=
                kLogicalDriveEncryptionVolatileKeyStatusNoOp) {
                return kCanSetEditableLogicalDriveVolatileKeyOpInProgress;
            }
            const VK_BYTE unit = UnitStatus(cda, editable_ld_number);
            if (unit != kUnitStatusOK && unit != kUnitStatusEncryptedWithoutKey) {
                return kCanSetEditableLogicalDriveVolatileKeyLogicalDriveNotOK;
            }
        }
        if (ld->flags & kEditableLDTransformEncode) {
            return kCanSetEditableLogicalDriveVolatileKeyPendingRekey;
        }
        if (!(ld->flags & kEditableLDEncrypted)) {
            return kCanSetEditableLogicalDriveVolatileKeyLogicalDriveNotEncrypted;
        }
        const PEDITABLE_ARRAY array = _VK_GetEditableArray(cda, ld->editable_array_number);
        if (array == nullptr || (array->flags & kEditableArrNotData)) {
            return kCanSetEditableLogicalDriveVolatileKeyNotDataArray;
        }
        // Both bits must match the pending ones for no change.
        if (key == ((ld->flags & kEditableLDVolatileKey) != 0) &&
            backup == ((ld->flags & kEditableLDVolatileKeyBackup) != 0)) {
            return kCanSetEditableLogicalDriveVolatileKeyNoChange;
        }
        return kCanSetEditableLogicalDriveVolatileKeyOK;
    };
    return telmar::staged::StagedAnswer(cda, kCanSetEditableLogicalDriveVolatileKeyNoEditableConfigCreated,
                                        telmar::staged::OnConfiguration(check));
}

VK_BYTE VK_SetEditableLogicalDriveVolatileKey(PCDA cda, VK_WORD editable_ld_number,
                                              VK_BOOL enable_volatile_key,
                                              VK_BOOL enable_volatile_key_backup) {
    // Holds the lock across the check and the change.
    CDALock guard(cda);
    const VK_BYTE can = VK_CanSetEditableLogicalDriveVolatileKey(cda, editable_ld_number, enable_volatile_key,
                                                                 enable_volatile_key_backup);
    TELM_LOG(3, "%s(%p, %u, %d, %d):%u\n", __func__, cda, editable_ld_number, enable_volatile_key,
             enable_volatile_key_backup, can);
    if (can != kCanSetEditableLogicalDriveVolatileKeyOK) {
        return kSetEditableLogicalDriveVolatileKeyFailed;
    }
    const PEDITABLE_LOGICAL_DRIVE ld = _VK_GetEditableLogicalDrive(cda, editable_ld_number);
    // Both bits are rewritten together from the request.
    ld->flags = (ld->flags & ~(kEditableLDVolatileKey | kEditableLDVolatileKeyBackup)) |
                (enable_volatile_key ? kEditableLDVolatileKey : 0) |
                (enable_volatile_key_backup ? kEditableLDVolatileKeyBackup : 0);
    // Recomputes the drive's changed bit and the record's aggregate bit.
    _VK_RefreshEditableEncryptionFlags(cda);
    return kSetEditableLogicalDriveVolatileKeyOK;
}
