// The rules a controller-based encryption credential must pass before it is staged or sent (password,
// master key or key name, recovery question and answer, boot password), and the random passwords,
// key names and answers drawn from the kernel's random source.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string.h>
#include <sys/random.h>

#include "ptelm_encryption.h"
#include "telm_encryption_requests.h"
#include "telm_log.h"
#include "telm_private.h"

// ---- Credential rules ----------------------------------------------------------------------------

size_t telmar::CredentialLength(const char* credential, size_t size, size_t width) {
    // Reads no farther than the smaller of `size` and `width`, so a buffer without a NUL still
    // yields a bounded length: size 40 and width 32 over a 50-character string give 32, and a NULL
    // credential gives 0.
    return credential == nullptr ? 0 : strnlen(credential, std::min(size, width));
}

namespace telmar {

// Walks exactly `length` bytes, NULs included, and puts each byte in one class only; the flags
// only ever turn on, so one bad byte anywhere marks the whole credential invalid.
CredentialClasses ClassifyCredential(const char* text, size_t length, VK_BYTE lowest_valid) {
    CredentialClasses found;
    for (size_t i = 0; i < length; ++i) {
        // Unsigned, so that bytes 128 to 255 never pass as characters.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // With `lowest_valid` at '!' (33) a space is invalid; with ' ' (32) it falls into the
        // special class. 127 and above are invalid either way.
        if (c < lowest_valid || c > 126) {
            found.invalid = true;
        } else if (c >= 'a' && c <= 'z') {
            found.lower = true;
        } else if (c >= 'A' && c <= 'Z') {
            found.upper = true;
        } else if (c >= '0' && c <= '9') {
            found.digit = true;
        } else {
            found.special = true;
        }
    }
    return found;
}

// Stops at the first byte outside `lowest_valid` to 126; a length of 0 passes.
bool PrintableText(const char* text, size_t length, VK_BYTE lowest_valid) {
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < lowest_valid || c > 126) {
            return false;
        }
    }
    return true;
}

} // namespace telmar

namespace {

// A question or an answer: printable characters (space included) within the bounds.
VK_BYTE CheckRecoveryText(const char* text, VK_WORD buffer_size, size_t shortest, size_t longest) {
    // NULL reports the unknown-invalid code alone, with no length or character bits.
    if (text == nullptr) {
        return kCheckRecoveryQuestionInvalidUnknown;
    }
    const size_t length = strnlen(text, buffer_size);
    VK_BYTE result = kCheckRecoveryQuestionOk;
    // Too short and too long exclude each other, but either can join the invalid-character bit: a
    // 10-character question with a tab in it returns TooShort and InvalidChar together.
    if (length < shortest) {
        result |= kCheckRecoveryQuestionTooShort;
    } else if (length > longest) {
        result |= kCheckRecoveryQuestionTooLong;
    }
    if (!telmar::PrintableText(text, length, ' ')) {
        result |= kCheckRecoveryQuestionInvalidChar;
    }
    return result;
}

} // namespace

VK_BYTE VK_CheckEncryptionPassword(PCDA cda, const char* password_buffer, VK_WORD buffer_size) {
    (void)cda;
    if (password_buffer == nullptr) {
        return kCheckEncryptionPasswordInvalidUnknown;
    }
    // The length stops at the first NUL or at `buffer_size`, so the too-long bit can only be set
    // when the caller passes a size above the field size.
    const size_t length = strnlen(password_buffer, buffer_size);
    VK_BYTE result = kCheckEncryptionPasswordOk;
    // Eight characters is the least accepted: a 7-character password is too short.
    if (length <= 7) {
        result |= kCheckEncryptionPasswordTooShort;
    } else if (length > kEncryptionPasswordFieldSize) {
        result |= kCheckEncryptionPasswordTooLong;
    }
    // Space is no special character here: 0 to 32 are invalid.
    const telmar::CredentialClasses found = telmar::ClassifyCredential(password_buffer, length, '!');
    result |= found.MissingBits();
    if (found.invalid) {
        result |= kCheckEncryptionPasswordInvalidChar;
    }
    return result;
}

VK_BYTE VK_CheckEncryptionMasterKey(PCDA cda, VK_BYTE encryption_config, const char* key_buffer,
                                    VK_WORD buffer_size) {
    (void)cda;
    if (key_buffer == nullptr) {
        return kCheckEncryptionMasterKeyInvalidUnknown;
    }
    // The mode picks the bounds: local and express-local keys need 10 to
    // kEncryptionLocalKeyFieldSize characters, remote key names 1 to one less than the key-name
    // field. Any other mode returns before the key is read.
    size_t shortest = 0, longest = 0;
    switch (encryption_config) {
        case kControllerEncryptionExpressLocal:
        case kControllerEncryptionLocal:
            shortest = 10;
            longest = kEncryptionLocalKeyFieldSize;
            break;
        case kControllerEncryptionRemote:
            shortest = 1;
            longest = kEncryptionKeyNameFieldSize - 1;
            break;
        default:
            return kCheckEncryptionMasterKeyInvalidEncryptionConfig;
    }
    const size_t length = strnlen(key_buffer, buffer_size);
    VK_BYTE result = kCheckEncryptionMasterKeyOk;
    if (length < shortest) {
        result |= kCheckEncryptionMasterKeyTooShort;
    } else if (length > longest) {
        result |= kCheckEncryptionMasterKeyTooLong;
    }
    // Spaces are accepted in keys and key names, unlike in passwords.
    if (!telmar::PrintableText(key_buffer, length, ' ')) {
        result |= kCheckEncryptionMasterKeyInvalidChar;
    }
    return result;
}

VK_BYTE VK_CheckEncryptionRecoveryQuestion(PCDA cda, const char* recovery_buffer, VK_WORD buffer_size) {
    (void)cda;
    // Questions and answers share the 16-character minimum; only their longest length differs.
    return CheckRecoveryText(recovery_buffer, buffer_size, 16, kEncryptionQuestionFieldSize);
}

VK_BYTE VK_CheckEncryptionRecoveryAnswer(PCDA cda, const char* recovery_buffer, VK_WORD buffer_size) {
    (void)cda;
    return CheckRecoveryText(recovery_buffer, buffer_size, 16, kEncryptionAnswerFieldSize);
}

VK_BYTE VK_CheckEncryptionBootPassword(PCDA cda, const char* password_buffer, VK_WORD buffer_size) {
    // Unlike the other rules this one takes the controller lock and treats `buffer_size` itself as
    // the length, so callers pass a measured length rather than the buffer capacity.
    CDALock guard(cda);
    if (password_buffer == nullptr) {
        return kCheckBootPasswordFailedNull;
    }
    // The order decides the code: NULL first, then too long, then too short, so a size of 40
    // reports too long and 5 too short without any byte being read.
    if (buffer_size > 32) {
        return kCheckBootPasswordFailedTooLong;
    }
    if (buffer_size <= 7) {
        return kCheckBootPasswordFailedTooShort;
    }
    // Every byte of the size counts, a NUL included: the controller compares all of them.
    return telmar::PrintableText(password_buffer, buffer_size, ' ') ? kCheckBootPasswordOk
                                                                    : kCheckBootPasswordFailedInvalidChar;
}

// ---- Random credentials --------------------------------------------------------------------------

bool telmar::RandomBytes(void* buffer, size_t size) {
    auto* out = static_cast<VK_BYTE*>(buffer);
    // getrandom may return fewer bytes than asked, so the pointer advances by what arrived and the
    // rest is asked for again; an interrupted call is retried, and any other error returns false
    // with the buffer partly filled.
    while (size > 0) {
        const ssize_t got = getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        out += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

namespace {

// Fills `out` with `count` characters from `lowest` to 126, each equally likely: random bytes that
// fall outside a whole number of alphabet lengths are drawn again rather than folded in.
bool RandomCharacters(char* out, size_t count, VK_BYTE lowest) {
    // With `lowest` at ' ' the alphabet has 95 characters and `limit` is 256 - 66 = 190, so bytes
    // 190 to 255 are dropped; with '!' it has 94 and `limit` is 188.
    const unsigned alphabet = 127u - lowest;
    const unsigned limit = 256u - 256u % alphabet;
    VK_BYTE pool[64];
    size_t filled = 0;
    bool ok = true;
    // A failed draw ends the loop at once and leaves `out` partly written; both callers wipe the
    // buffer then.
    while (ok && filled < count) {
        // Ask for what is still missing: most draws are kept, so this rarely needs a second call.
        const size_t want = std::min(sizeof(pool), count - filled);
        ok = telmar::RandomBytes(pool, want);
        for (size_t i = 0; ok && i < want; ++i) {
            if (pool[i] < limit) {
                out[filled++] = static_cast<char>(lowest + pool[i] % alphabet);
            }
        }
    }
    explicit_bzero(pool, sizeof(pool));
    return ok;
}

// A credential of `length` characters in a zeroed buffer, or a zeroed buffer and NULL when the random
// source fails.
char* RandomCredential(char* buffer, size_t buffer_size, size_t length) {
    // Zeroing first leaves a NUL after the `length` characters, since the callers only pass
    // buffers longer than `length`.
    std::memset(buffer, 0, buffer_size);
    // Lowest ' ' lets random key names and answers contain spaces, which their rules accept.
    if (!RandomCharacters(buffer, length, ' ')) {
        explicit_bzero(buffer, buffer_size);
        TELM_LOG(1, "Random source failed\n");
        return nullptr;
    }
    return buffer;
}

} // namespace

char* __VK_GenerateRandomPassword(PCDA cda, char* password_buffer, size_t buffer_size) {
    // A NULL buffer comes back as NULL and a too-small one comes back unfilled; NULL is also
    // returned, with the buffer wiped, when the random source fails.
    if (password_buffer == nullptr) {
        TELM_SOFT_ASSERT("password_buffer", "Invalid NULL buffer for password.\n");
        return password_buffer;
    }
    // The buffer needs one byte beyond the password for its NUL, hence the `<=`.
    if (buffer_size <= kEncryptionRandomPasswordLength) {
        TELM_SOFT_ASSERT("buffer_size >= kEncryptionRandomPasswordLength",
                         "The buffer size for random password must be at least %u.\n",
                         kEncryptionRandomPasswordLength + 1);
        return password_buffer;
    }
    // Each try rezeros the buffer and draws a fresh password; passing the password length as the
    // size makes the check measure exactly those characters, and any draw the check does not
    // accept is thrown away and drawn again.
    do {
        std::memset(password_buffer, 0, buffer_size);
        // Space is no password character: 33 to 126.
        if (!RandomCharacters(password_buffer, kEncryptionRandomPasswordLength, '!')) {
            explicit_bzero(password_buffer, buffer_size);
            TELM_LOG(1, "Random source failed\n");
            return nullptr;
        }
    } while (VK_CheckEncryptionPassword(cda, password_buffer, kEncryptionRandomPasswordLength) !=
             kCheckEncryptionPasswordOk);
    return password_buffer;
}

char* __VK_GenerateRandomKeyname(char* keyname_buffer, size_t buffer_size) {
    // Unlike the password generator, a NULL buffer returns with no soft assert, and no cda is
    // needed since no character-class rule is applied.
    if (keyname_buffer == nullptr) {
        return keyname_buffer;
    }
    if (buffer_size <= kEncryptionRandomKeyLength) {
        TELM_SOFT_ASSERT("buffer_size >= kEncryptionRandomKeyLength",
                         "The buffer size for master key must be at least %u.\n",
                         kEncryptionRandomKeyLength + 1);
        return keyname_buffer;
    }
    // Returns NULL with the buffer zeroed if the random source fails.
    return RandomCredential(keyname_buffer, buffer_size, kEncryptionRandomKeyLength);
}

char* __VK_GenerateRandomAnswer(char* answer_buffer, size_t buffer_size) {
    if (answer_buffer == nullptr) {
        return answer_buffer;
    }
    if (buffer_size <= kEncryptionRandomAnswerLength) {
        TELM_SOFT_ASSERT("buffer_size >= kEncryptionRandomAnswerLength",
                         "The buffer size for random answer must be at least %u.\n",
                         kEncryptionRandomAnswerLength + 1);
        return answer_buffer;
    }
    // Answers are drawn like key names; nothing checks them against the recovery-answer rule here.
    return RandomCredential(answer_buffer, buffer_size, kEncryptionRandomAnswerLength);
}
