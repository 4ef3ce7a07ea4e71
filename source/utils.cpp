// Log header and the small text and file helpers the tool's units share.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <string>

#include "buildnum.h"
#include "externs.h"
#include "ppavl_platform.h"
#include "ptelm_flash.h"

void QV_Log(const char* format, ...) {
    if (lfp == nullptr) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vfprintf(lfp, format, args);
    va_end(args);
}

void QV_Report(const char* out_format, const char* log_format, ...) {
    va_list args;
    va_start(args, log_format);
    va_list log_args;
    va_copy(log_args, args);
    std::vprintf(out_format, args);
    if (lfp != nullptr) {
        std::vfprintf(lfp, log_format, log_args);
    }
    va_end(log_args);
    va_end(args);
}

void QV_ReportOut(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

void QV_BannerLinePrint(void) {
    if (lfp == nullptr) {
        return;
    }
    for (int i = 0; i < BANNER_LINEPRINT_LENGTH; ++i) {
        std::fputc('-', lfp);
    }
    std::fputs("\r\n", lfp);
}

void QV_PrintCLIArgs(int argc, char* argv[]) {
    if (lfp == nullptr) {
        return;
    }
    QV_BannerLinePrint();
    std::fprintf(lfp, "Quorvel Version %d.%d.%d \n", VERSION_MAJOR, VERSION_MINOR, BUILD_NUMBER);
    for (int i = 0; argv != nullptr && i < argc; ++i) {
        if (argv[i] != nullptr) {
            // A control character would let an argument write lines of its own into the log (a
            // newline and a forged result line): each is written as \xNN.
            std::string text;
            for (const char* p = argv[i]; *p != '\0'; ++p) {
                const auto c = static_cast<unsigned char>(*p);
                if (c < 0x20 || c == 0x7F) {
                    char escaped[5];
                    std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
                    text += escaped;
                } else {
                    text += static_cast<char>(c);
                }
            }
            std::fprintf(lfp, "%s ", text.c_str());
        }
    }
    std::fprintf(lfp, "/ %s \r\n", GetCurrentTime());
}

char* GetCurrentTime(void) {
    // The system's asctime layout, written into a buffer wide enough for any year.
    static const char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static char text[64];

    rawtime = std::time(nullptr);
    if (localtime_r(&rawtime, &timeinfo) == nullptr) {
        timeinfo = {};
    }
    const int wday = (timeinfo.tm_wday >= 0 && timeinfo.tm_wday < 7) ? timeinfo.tm_wday : 0;
    const int mon = (timeinfo.tm_mon >= 0 && timeinfo.tm_mon < 12) ? timeinfo.tm_mon : 0;
    std::snprintf(text, sizeof text, "%.3s %.3s%3d %.2d:%.2d:%.2d %lld\n", kDays[wday], kMonths[mon],
                  timeinfo.tm_mday, timeinfo.tm_hour, timeinfo.tm_min, timeinfo.tm_sec,
                  1900LL + timeinfo.tm_year);
    return text;
}

VK_BYTE HexVal(char c) {
    if (c >= '0' && c <= '9') {
        return static_cast<VK_BYTE>(c - '0');
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<VK_BYTE>(c - 'A' + 10);
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<VK_BYTE>(c - 'a' + 10);
    }
    return HEX_VAL_ERR;
}

VK_BYTE AtoH(const char* text, VK_UINT16* out) {
    if (out == nullptr) {
        return 0;
    }
    *out = 0;
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    if (text[0] == '0' && text[1] == 'x') {
        text += 2;
    }
    VK_UINT16 value = 0;
    for (; *text != '\0'; ++text) {
        const VK_BYTE digit = HexVal(*text);
        if (digit == HEX_VAL_ERR) {
            return 0;
        }
        value = static_cast<VK_UINT16>(value * 16 + digit);
    }
    *out = value;
    return 1;
}

VK_BYTE AtoD(const char* text, VK_UINT16* out) {
    if (out == nullptr) {
        return 0;
    }
    *out = 0;
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    if (text[0] == '0' && text[1] == 'x') {
        return AtoH(text, out);
    }
    const bool negative = text[0] == '-';
    if (negative) {
        ++text;
    }
    VK_UINT16 value = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') {
            return 0;
        }
        value = static_cast<VK_UINT16>(value * 10 + (*text - '0'));
    }
    *out = negative ? static_cast<VK_UINT16>(-value) : value;
    return 1;
}

VK_BYTE IsValidValue(const char* text) {
    if (text == nullptr) {
        return 0;
    }
    int points = 0;
    char last = '\0';
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '.') {
            ++points;
        } else if (*p < '0' || *p > '9') {
            return 0;
        }
        last = *p;
    }
    return (points <= 1 && last != '.') ? 1 : 0;
}

void QV_AsciiTrimSpace(char* text, size_t size) {
    if (text == nullptr || size == 0) {
        return;
    }
    // A text not terminated within its buffer is taken to end at the buffer's last byte, so the
    // result always fits back.
    const size_t length = strnlen(text, size - 1);
    auto* trimmed = static_cast<char*>(VK_malloc(length + 1));
    if (trimmed == nullptr) {
        return;
    }
    size_t n = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == ' ' && (n == 0 || text[i + 1] == ' ')) {
            continue;
        }
        trimmed[n++] = text[i];
    }
    if (n > 0 && trimmed[n - 1] == ' ') {
        --n;
    }
    trimmed[n] = '\0';
    VK_strcpy_s(text, size, trimmed);
    VK_free(trimmed);
}

VK_BYTE ValidateAsciiString(const char* text, size_t length, VK_BOOL allow_empty) {
    if (text == nullptr) {
        return 0;
    }
    if (length == 0 && !allow_empty) {
        return 0;
    }
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!alnum) {
            return 0;
        }
    }
    return 1;
}

namespace {

// Looked at before the open: opening some devices has effects of its own (a tape rewinds, a terminal
// may become the controlling one), so a name that is plainly no regular file is not opened at all.
// The check after the open, on the descriptor, is the one that counts.
bool MayBeRegularFile(int dir_fd, const char* path, bool follow_link) {
    struct stat st {};
    const int result = ::fstatat(dir_fd, path, &st, follow_link ? 0 : AT_SYMLINK_NOFOLLOW);
    if (result != 0) {
        return errno == ENOENT; // the open reports anything else, and creates a missing file
    }
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISDIR(st.st_mode) ? EISDIR : S_ISLNK(st.st_mode) ? ELOOP : ENXIO;
        return false;
    }
    return true;
}

// A stream over a descriptor opened non-blocking, when it is a regular file (with one link only when
// `single_link`); the descriptor is closed otherwise. The open is non-blocking so that a FIFO cannot
// hold it. The descriptor stays so: a file on disk ignores the flag, while a file of the kernel's that
// would wait for data (a message queue under /proc) answers at once and reads as ended.
FILE* StreamOverRegularFile(int fd, const char* mode, bool single_link) {
    if (fd < 0) {
        return nullptr;
    }
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else if (!S_ISREG(st.st_mode)) {
        err = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    } else if (single_link && st.st_nlink > 1) {
        err = EMLINK;
    } else if (FILE* stream = ::fdopen(fd, mode); stream != nullptr) {
        return stream;
    } else {
        err = errno;
    }
    ::close(fd);
    errno = err;
    return nullptr;
}

constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Links followed on the way to one file, as the kernel allows.
constexpr int kMostLinksFollowed = 40;

void CloseKeepingErrno(int fd) {
    const int err = errno;
    ::close(fd);
    errno = err;
}

// The directory that holds the last component of `path` (an O_PATH descriptor), reached one component
// at a time without following any link on its own; a link on the way is followed only when root owns
// it, since another user's link could lead root anywhere. The last component goes to `last`. -1
// with errno when the walk fails.
int OpenParentDirectory(const char* path, std::string* last) {
    std::string rest = path;
    int dir = ::open(rest.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    int links = 0;
    while (dir >= 0) {
        const size_t start = rest.find_first_not_of('/');
        const size_t slash = start == std::string::npos ? std::string::npos : rest.find('/', start);
        if (start == std::string::npos ||
            (slash != std::string::npos && rest.find_first_not_of('/', slash) == std::string::npos)) {
            // Nothing after the last slash: the path names a directory.
            CloseKeepingErrno(dir);
            errno = EISDIR;
            return -1;
        }
        const std::string component = rest.substr(start, slash == std::string::npos ? slash : slash - start);
        if (slash == std::string::npos) {
            *last = component;
            return dir;
        }
        rest.erase(0, slash + 1);
        const int next = ::openat(dir, component.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat st {};
        if (next < 0 || ::fstat(next, &st) != 0) {
            if (next >= 0) {
                CloseKeepingErrno(next);
            }
            CloseKeepingErrno(dir);
            return -1;
        }
        if (S_ISDIR(st.st_mode)) {
            ::close(dir);
            dir = next;
            continue;
        }
        if (!S_ISLNK(st.st_mode) || st.st_uid != 0 || ++links > kMostLinksFollowed) {
            ::close(next);
            ::close(dir);
            errno = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
            return -1;
        }
        // The link the descriptor holds, not whatever the name holds by now.
        char target[PATH_MAX];
        const ssize_t length = ::readlinkat(next, "", target, sizeof target);
        CloseKeepingErrno(next);
        if (length <= 0 || static_cast<size_t>(length) >= sizeof target) {
            ::close(dir);
            errno = length < 0 ? errno : ENAMETOOLONG;
            return -1;
        }
        rest = std::string(target, static_cast<size_t>(length)) + "/" + rest;
        if (target[0] == '/') {
            ::close(dir);
            dir = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
    }
    return -1;
}

} // namespace

FILE* QV_OpenForAppend(const char* path) {
    if (path == nullptr || !MayBeRegularFile(AT_FDCWD, path, false)) {
        return nullptr;
    }
    // 0666 less the umask, as a new file has always been created.
    const int fd = ::open(path, kAppendFlags | O_CREAT, 0666);
    // A second hard link may be a name for a file anywhere else on the same file system.
    return StreamOverRegularFile(fd, "a", true);
}

FILE* QV_OpenPathForAppend(const char* path, QV_APPEND_UNDO* undo) {
    if (path == nullptr || undo == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    *undo = QV_APPEND_UNDO{};
    std::string name;
    const int dir = OpenParentDirectory(path, &name);
    if (dir < 0) {
        return nullptr;
    }
    if (name.size() >= sizeof undo->name) {
        ::close(dir);
        errno = ENAMETOOLONG;
        return nullptr;
    }
    if (!MayBeRegularFile(dir, name.c_str(), false)) {
        CloseKeepingErrno(dir);
        return nullptr;
    }
    // Whether the run creates the file decides how a failed write is undone.
    bool created = true;
    int fd = ::openat(dir, name.c_str(), kAppendFlags | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = ::openat(dir, name.c_str(), kAppendFlags);
    }
    struct stat st {};
    const long long original = (fd >= 0 && ::fstat(fd, &st) == 0) ? static_cast<long long>(st.st_size) : 0;
    FILE* stream = StreamOverRegularFile(fd, "a", true);
    if (stream == nullptr) {
        CloseKeepingErrno(dir);
        return nullptr;
    }
    undo->dir_fd = dir;
    std::memcpy(undo->name, name.c_str(), name.size() + 1);
    undo->created = created;
    undo->original = original;
    return stream;
}

bool QV_FinishAppend(FILE* file, QV_APPEND_UNDO* undo, bool complete) {
    if (file == nullptr || undo == nullptr) {
        return false;
    }
    // Written through to the disk before it counts: a full file system may refuse data that the
    // write itself took.
    bool kept = complete && std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
    // The file is put back only after the stream's close, which may still write what it holds.
    const int fd = ::fcntl(::fileno(file), F_DUPFD_CLOEXEC, 3);
    kept = std::fclose(file) == 0 && kept;
    if (!kept && fd >= 0) {
        struct stat own {};
        struct stat named {};
        if (undo->created) {
            // Removed only while the name still holds the file the run created.
            if (::fstat(fd, &own) == 0 &&
                ::fstatat(undo->dir_fd, undo->name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                own.st_dev == named.st_dev && own.st_ino == named.st_ino) {
                ::unlinkat(undo->dir_fd, undo->name, 0);
            }
        } else if (::ftruncate(fd, static_cast<off_t>(undo->original)) != 0) {
            // Nothing more can be done for it; the result already says the write failed.
        }
    }
    if (fd >= 0) {
        ::close(fd);
    }
    if (undo->dir_fd >= 0) {
        ::close(undo->dir_fd);
        undo->dir_fd = -1;
    }
    return kept;
}

FILE* QV_OpenForReading(const char* path) {
    if (path == nullptr || !MayBeRegularFile(AT_FDCWD, path, true)) {
        return nullptr;
    }
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    return StreamOverRegularFile(fd, "r", false);
}

VK_BYTE* QV_GetFileDataWithin(const char* path, VK_UINT64 limit, VK_UINT64* size) {
    if (size == nullptr) {
        return nullptr;
    }
    *size = 0;
    if (path == nullptr) {
        return nullptr;
    }
    FILE* file = QV_OpenForReading(path);
    if (file == nullptr) {
        return nullptr;
    }
    long length = 0;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        length = std::ftell(file);
        if (length < 0) {
            length = 0;
        }
    }
    // A file larger than its format can hold is refused by its size alone, before a byte is allocated.
    if (static_cast<VK_UINT64>(length) > limit) {
        std::fclose(file);
        *size = static_cast<VK_UINT64>(length);
        return nullptr;
    }
    VK_BYTE* data = nullptr;
    if (length > 0 && std::fseek(file, 0, SEEK_SET) == 0) {
        const auto wanted = static_cast<size_t>(length);
        data = static_cast<VK_BYTE*>(VK_malloc(wanted + 1));
        if (data != nullptr) {
            const size_t read = std::fread(data, 1, wanted, file);
            if (read < wanted) {
                VK_free(data);
                data = nullptr;
            } else {
                *size = read;
            }
        }
    }
    std::fclose(file);
    return data;
}

VK_BYTE* QV_GetCompleteFileData(const char* path, VK_UINT64* size) {
    // No file the tool reads may be larger than a firmware image.
    constexpr VK_UINT64 kLargestImage =
        static_cast<VK_UINT64>(kFlashControllerChunkSize) * kFlashControllerMaxChunks;
    return QV_GetFileDataWithin(path, kLargestImage, size);
}
