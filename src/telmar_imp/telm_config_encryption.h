// The staged (pending) encryption settings: the controller's current key-manager mode, the refresh of
// the encryption change bits and the checks on new and offline encrypted logical drives.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "ptelm_configuration.h"
#include "telm_private.h"

PN_EXTERN_C_BEGIN

// The controller's current key-manager mode; the same rule as VK_GetControllerEncryption.
VK_BYTE _VK_GetCurrentControllerEncryption(PCDA cda);
// Recomputes the configuration's encryption change bits and login-required bit (and each staged
// logical drive's volatile-key change bit) against the controller's status words as read now. The
// key-cache change bit, once set, stays. The caller holds the lock; without a configuration it does
// nothing.
void _VK_RefreshEditableEncryptionFlags(PCDA cda);
void __VK_RefreshEditableEncryptionKeyManagerFlags(PCDA cda);
void __VK_RefreshEditableEncryptionAllowPlaintextSetting(PCDA cda);
void __VK_RefreshEditableEncryptionLogicalDriveFlags(PCDA cda);
void __VK_RefreshEditableEncryptionEncodeLogicalDriveFlags(PCDA cda, VK_WORD ld_number);
void __VK_RefreshEditableEncryptionLogicalDriveVolatileKeyFlags(PCDA cda, VK_WORD ld_number);
void __VK_RefreshEditableEncryptionFirmwareLockFlags(PCDA cda);
void __VK_RefreshEditableEncryptionBootPasswordFlags(PCDA cda);
void __VK_RefreshEditableEncryptionKeyCacheFlags(PCDA cda);
// A staged logical drive is new; a staged existing one waits for its key (unit status 20).
VK_BOOL __VK_EditableConfigurationHasNewLogicalDrives(PCDA cda);
VK_BOOL __VK_EditableConfigurationHasEncryptedLogicalDriveOffine(PCDA cda);

PN_EXTERN_C_END

namespace telmar::encryption {

// Whether the commit has the officer password, or the master key or key name, it needs for the staged
// mode: the mode holds one without the caller (the Known bits, which only a mode change sets), or the
// caller's entry is staged. A cancelled entry so leaves the commit asking for it as the mode left it.
bool OfficerPasswordKnown(const EDITABLE_CONFIGURATION& config);
bool MasterKeyKnown(const EDITABLE_CONFIGURATION& config);

// Whether a setting the caller staged is one the staged mode's own check refuses: plaintext volumes
// allowed, the firmware locked, a boot password, a key cache on or a volatile key where the mode takes
// none (express local; a volatile-key backup in local mode; a key cache outside remote mode). What the
// controller holds itself (its lock, its plaintext switch) is never refused. The commit's check asks
// it before anything is sent.
bool StagedSettingRefusedByMode(PCDA cda, const EDITABLE_CONFIGURATION& config);

// Whether the commit sends the staged boot-password state (function 27, 28 or 29).
bool SendsBootPasswordState(const EDITABLE_CONFIGURATION& config);
// Whether the commit sends the staged key cache: it is staged and leaves the controller otherwise than
// its own (two caches that are off are alike), or the controller's could not be read.
bool SendsKeyCache(PCDA cda, const EDITABLE_CONFIGURATION& config);
// Whether the commit's boot-password-state request removes the boot password (function 27).
bool RemovesBootPassword(const EDITABLE_CONFIGURATION& config);
// The key cache the controller holds once the commit has sent what is staged: the staged word, or
// while none is staged the controller's own as a guard counts it (telmar::ReadKeyCacheThatCounts).
std::optional<VK_QWORD> KeyCacheThatStands(PCDA cda, const EDITABLE_CONFIGURATION& config);
// The one rule that pairs the two settings, asked of a new state against the key cache that stands, of
// a cancelled boot password against it, and by the commit of the state its requests leave: whether
// together they leave a persistent key cache without a boot password. Only a cache that is on counts;
// a cache not known counts as persistent.
bool PersistentKeyCacheUnguarded(std::optional<VK_QWORD> key_cache, VK_BYTE boot_password_state);

// The boot-password and key-cache requests of the commit's configuration step, in the order they go
// out, each waiting on the one before; and whether the state they leave is one the rule above refuses
// (then none of them goes out). Asked once, right before they are sent.
// Stages a key cache: a value, or the controller's word, which when it could not be read stays
// unknown (kEditableConfigKeyCacheUnread) rather than 0.
void StageKeyCache(EDITABLE_CONFIGURATION& config, std::optional<VK_QWORD> value);

enum class BootPasswordAndKeyCacheRequest { kBootPassword, kState, kKeyCache };
struct BootPasswordAndKeyCachePlan {
    std::array<BootPasswordAndKeyCacheRequest, 3> requests{};
    size_t count = 0;
    bool unguarded = false;
};
BootPasswordAndKeyCachePlan PlanBootPasswordAndKeyCache(PCDA cda, const EDITABLE_CONFIGURATION& config);

} // namespace telmar::encryption
