// The steps every edit of the staged configuration takes before its own work: a missing data area
// answers at once, everything else runs under the data area's lock, a staged check answers for a
// configuration that was never staged, and an edit logs the answer of its check before it writes
// anything.
#pragma once

#include <array>
#include <type_traits>

#include "ppavl_debug.h"
#include "telm_config_editable.h"
#include "telm_config_transformation.h"
#include "telm_private.h"

namespace telmar::staged {

// A staged setting as its getter answers it: the member of the staged configuration, read under the
// lock, or `unstaged` while there is none.
template <typename T>
T StagedSetting(PCDA cda, T EDITABLE_CONFIGURATION::*member, std::type_identity_t<T> unstaged) {
    CDALock guard(cda);
    const PEDITABLE_CONFIGURATION config = _VK_GetEditableConfiguration(cda);
    return config != nullptr ? config->*member : unstaged;
}

// Runs `step` under the data area's lock; without a data area nothing runs and the answer is `no_cda`.
template <typename Step, typename... Args>
std::invoke_result_t<Step, PCDA, Args...>
UnderLock(PCDA cda, std::invoke_result_t<Step, PCDA, Args...> no_cda, Step step, Args... args) {
    if (cda == nullptr) {
        return no_cda;
    }
    CDALock guard(cda);
    return step(cda, args...);
}

// A check on the staged configuration: with no data area, or nothing staged in it, the check does
// not run and the answer is `nothing_staged`. The edits' checks look records up by number, so they
// take the data area and the edit's arguments rather than the configuration itself; a check that
// reads the configuration comes in through OnConfiguration.
template <typename Check, typename... Args>
VK_BYTE StagedAnswer(PCDA cda, VK_BYTE nothing_staged, Check check, Args... args) {
    CDALock guard(cda);
    return _VK_GetEditableConfiguration(cda) != nullptr ? check(cda, args...) : nothing_staged;
}

// A check or reading over the staged configuration itself, `answer(config)`, as StagedAnswer asks
// it: only while a configuration is staged.
template <typename Answer> auto OnConfiguration(Answer answer) {
    return [answer](PCDA cda) -> VK_BYTE { return answer(*_VK_GetEditableConfiguration(cda)); };
}

// Transformations the controller's queue still takes beyond those already staged; negative when
// the staging has overfilled it.
inline int TransformationQueueRoom(PCDA cda) {
    return static_cast<int>(kMaxQueuedTransformations) -
           static_cast<int>(_VK_GetEditableLogicalDriveTransformationQueueCount(cda));
}

// Where an edit was called from, so that its log line names the edit and not this file. As a default
// argument it fills itself in at the call. The builtins rather than std::source_location: its function
// name is the whole signature where the line wants the bare name, and the clang build's standard
// library does not offer it.
struct EditPlace {
    const char* file;
    int line;
    const char* function;

    constexpr EditPlace(const char* file_here = __builtin_FILE(), int line_here = __builtin_LINE(),
                        const char* function_here = __builtin_FUNCTION())
        : file(file_here), line(line_here), function(function_here) {}
};

// A 64-bit value that is a set of bits: an edit hands its value in as this type to have its log line
// print it in hex. The check it goes to takes it as the number.
struct HexBits {
    VK_QWORD bits;
    constexpr operator VK_QWORD() const { return bits; }
};

namespace detail {

// The conversion an edit's log line gives an argument of type T, and the value it passes for it: a
// pointer as %p, a set of bits in hex, a 64-bit count in full, a flag (the only signed argument) as
// %d, the rest as %u.
template <typename T> constexpr const char* Conversion() {
    if constexpr (std::is_pointer_v<T>) {
        return ", %p";
    } else if constexpr (std::is_same_v<T, HexBits>) {
        return ", 0x%llx";
    } else if constexpr (std::is_signed_v<T>) {
        return ", %d";
    } else if constexpr (sizeof(T) > sizeof(unsigned)) {
        return ", %llu";
    } else {
        return ", %u";
    }
}

template <typename T> auto Passed(T value) {
    if constexpr (std::is_pointer_v<T>) {
        return static_cast<const void*>(value);
    } else if constexpr (std::is_same_v<T, HexBits>) {
        return static_cast<unsigned long long>(value.bits);
    } else if constexpr (std::is_signed_v<T>) {
        return static_cast<int>(value);
    } else if constexpr (sizeof(T) > sizeof(unsigned)) {
        return static_cast<unsigned long long>(value);
    } else {
        return static_cast<unsigned>(value);
    }
}

// "%s:%d: %s(%p, <one conversion an argument>):%u\n", made once for each list of argument types.
template <typename... Args> constexpr std::array<char, 96> EditLogFormat() {
    std::array<char, 96> format{};
    size_t used = 0;
    const auto put = [&](const char* text) {
        while (*text != '\0') {
            format[used++] = *text++;
        }
    };
    put("%s:%d: %s(%p");
    (put(Conversion<Args>()), ...);
    put("):%u\n");
    return format;
}

// The check's answer for the arguments the edit was called with, logged as the edit's own line.
template <typename Check, typename... Args>
VK_BYTE LoggedAnswer(const EditPlace& at, PCDA cda, Check check, Args... args) {
    const VK_BYTE can = check(cda, args...);
    static constexpr std::array<char, 96> kFormat = EditLogFormat<Args...>();
    PN_DebugLog(3, 0, kFormat.data(), at.file, at.line, at.function, cda, Passed(args)..., can);
    return can;
}

} // namespace detail

// The gate of an edit, taken with the lock already held (a missing data area holds none): false
// without a data area, else the check's answer is logged with the arguments the edit was called
// with, and the edit may go on only when that answer is `allowed`. The line names `at`: for the
// edits whose line names their check rather than themselves.
template <typename Check, typename... Args>
bool EditAllowedAt(const EditPlace& at, PCDA cda, VK_BYTE allowed, Check check, Args... args) {
    return cda != nullptr && detail::LoggedAnswer(at, cda, check, args...) == allowed;
}

// The same gate, its line naming the edit it is called from. A type rather than a function so that
// the place can follow the check's arguments: the guide below deduces them from the call, and the
// place, left out, fills itself in there (GCC dates a call that spans lines by its closing line).
template <typename Check, typename... Args> class EditAllowed {
public:
    EditAllowed(PCDA cda, VK_BYTE allowed, Check check, Args... args, const EditPlace& at = {})
        : allowed_(EditAllowedAt(at, cda, allowed, check, args...)) {}

    explicit operator bool() const { return allowed_; }

private:
    bool allowed_;
};

template <typename Check, typename... Args>
EditAllowed(PCDA, VK_BYTE, Check, Args...) -> EditAllowed<Check, Args...>;

// A change of one staged setting: under the lock its permission, `check(cda, value)`, is asked again
// and logged, a missing data area's answer too; then, when the answer is `allowed`, `apply` on the
// staged configuration, still under the lock. Whether it was applied.
template <typename Check, typename Value, typename Apply>
bool ApplyIfAllowed(PCDA cda, VK_BYTE allowed, Check check, Value value, Apply apply,
                    const EditPlace& at = {}) {
    // The log line prints the value: only settings that are numbers come here, never a credential.
    static_assert(std::is_arithmetic_v<Value> || std::is_enum_v<Value> || std::is_same_v<Value, HexBits>,
                  "a logged setting is a number");
    CDALock guard(cda);
    if (detail::LoggedAnswer(at, cda, check, value) != allowed) {
        return false;
    }
    apply(*_VK_GetEditableConfiguration(cda));
    return true;
}

} // namespace telmar::staged
