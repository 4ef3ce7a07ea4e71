// Helpers the direct controller operations and the commit steps share across their files: the fresh
// copy of a controller buffer an operation or a step edits, the check of the total such a buffer
// reports, the constants of boot-volume ids and drive numbers, and the pending encryption change bits.
#pragma once

#include <cstddef>

#include "ptelm_configuration.h"
#include "telm_log.h"
#include "telm_private.h"

namespace telmar::commit {

// A drive number that names no drive, the size of a boot volume's id, and where a logical drive's
// identify copy holds that id; a logical-drive number that names none.
inline constexpr VK_WORD kNoDevice = 0xFFFF;
inline constexpr VK_WORD kVolumeIdSize = 16;
inline constexpr size_t kIdentifyLDPage83 = 102;
inline constexpr VK_WORD kNoLogicalDrive = 0xFFFF;

// A fresh copy of a controller buffer for update. Without one, the caller's soft assertion naming
// the copy `name` is logged with `missing`, when there is such a message, at `function` and `line`.
template <typename Buffer>
Buffer* CopyForUpdate(PCDA cda, Buffer* (*copy)(PCDA), const char* function, int line, const char* name,
                      const char* missing) {
    Buffer* buffer = copy(cda);
    if (buffer == nullptr && missing != nullptr) {
        TELM_LOG_AT(1, function, line, "Assertion '%s != ((void *)0)' failed: %s\n", name, missing);
    }
    return buffer;
}

// Whether a buffer the controller filled reports a total that the buffer holds; one that does not
// cannot be written back, so the step fails before it sends anything.
template <typename T> bool TotalFits(const T& buffer, const char* function, int line) {
    if (buffer.dwTotalStructureLength <= sizeof(T)) {
        return true;
    }
    TELM_LOG_AT(1, function, line, "Buffer reports %u bytes, more than the %zu it holds\n",
                static_cast<unsigned>(buffer.dwTotalStructureLength), sizeof(T));
    return false;
}

// Change bits of the staged encryption settings: any of them means something is to be sent.
inline constexpr VK_DWORD kPendingEncryptionChanges = 0x3FFE0;
static_assert((kEditableConfigEncryptionMode | kEditableConfigCryptoOfficerPassword |
               kEditableConfigUserPassword | kEditableConfigMasterKey | kEditableConfigAllowPlaintext |
               kEditableConfigLogicalDriveEncryption | kEditableConfigEncryptionToggle |
               kEditableConfigFirmwareLock | kEditableConfigRecoveryQuestion | kEditableConfigBootPassword |
               kEditableConfigBootPasswordState | kEditableConfigVolatileKeys | kEditableConfigKeyCache) ==
              kPendingEncryptionChanges);

} // namespace telmar::commit
