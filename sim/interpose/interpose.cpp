// Routes open and ioctl on simulated device nodes to their devices; everything else goes to libc.
// Linked into the host test executables and into the LD_PRELOAD library.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "qvsim/device.h"
#include "qvsim/recorder.h"

namespace {

using ioctl_fn = int (*)(int, unsigned long, ...);

template <typename F> F next_symbol(const char* name) {
    void* p = ::dlsym(RTLD_NEXT, name);
    if (p == nullptr) {
        std::fprintf(stderr, "qvsim: no libc symbol %s\n", name);
        std::abort();
    }
    return reinterpret_cast<F>(p);
}

bool takes_mode(int flags) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// Returns true when `path` names a simulated node; then *result is the memfd or -1 with errno.
bool sim_open(int dirfd, const char* path, int flags, int* result) {
    auto& reg = qvsim::Registry::instance();
    if (path == nullptr || reg.empty())
        return false;
    struct stat st {};
    if (::fstatat(dirfd, path, &st, 0) != 0)
        return false; // the real open reports it
    char type = S_ISCHR(st.st_mode) ? 'c' : S_ISBLK(st.st_mode) ? 'b' : 0;
    if (type == 0)
        return false;
    auto dev = reg.find(type, st.st_rdev);
    if (!dev)
        return false;
    int err = dev->open(flags);
    if (err != 0) {
        errno = err;
        *result = -1;
        return true;
    }
    std::string name = std::string("qvsim:") + path;
    if (name.size() > 240)
        name.resize(240);
    int fd = ::memfd_create(name.c_str(), (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0u);
    if (fd < 0) {
        *result = -1;
        return true;
    }
    struct stat mst {};
    if (::fstat(fd, &mst) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        *result = -1;
        return true;
    }
    reg.bind_file(fd, mst.st_dev, mst.st_ino, dev);
    *result = fd;
    return true;
}

// The libc entry points of the open family, by how they take their arguments: `At` with a directory
// descriptor first, `Mode` with a variadic mode after the flags (the fortified __*_2 forms have none).
template <bool At, bool Mode> struct OpenForm;
template <> struct OpenForm<false, true> { using fn = int (*)(const char*, int, ...); };
template <> struct OpenForm<true, true> { using fn = int (*)(int, const char*, int, ...); };
template <> struct OpenForm<false, false> { using fn = int (*)(const char*, int); };
template <> struct OpenForm<true, false> { using fn = int (*)(int, const char*, int); };

std::uint64_t now_ns() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u + static_cast<std::uint64_t>(t.tv_nsec);
}

template <const char* Name, bool At, bool Mode>
int open_plain(int dirfd, const char* path, int flags, mode_t mode);

// The file knobs. Swaps are few and each fires once; the log flag is read on every open.
std::mutex g_swaps_mu;
std::vector<qvsim::OpenSwap> g_swaps;
std::atomic<bool> g_log_file_opens{false};

// A file that grows: the descriptor its open returned, the fstat calls that pass before it grows,
// and where its name was, to append through a descriptor of the interposer's own.
struct Growth {
    int fd = -1;
    unsigned stats_left = 0;
    int dirfd = AT_FDCWD;
    std::string path;
    std::string append;
};
std::vector<Growth> g_growths;
// Most runs have no growth: their fstat calls pass without the lock.
std::atomic<bool> g_growths_waiting{false};

// Puts the swap for `path` in place of whatever the name holds now, once. A file that grows keeps its
// name; its growth is returned, to be tied to the descriptor the open returns.
std::optional<Growth> swap_before_open(int dirfd, const char* path) {
    if (path == nullptr) {
        return std::nullopt;
    }
    qvsim::OpenSwap swap;
    {
        std::lock_guard<std::mutex> lock(g_swaps_mu);
        auto it = std::find_if(g_swaps.begin(), g_swaps.end(), [&](const auto& w) { return w.path == path; });
        if (it == g_swaps.end()) {
            return std::nullopt;
        }
        swap = *it;
        g_swaps.erase(it);
    }
    if (swap.to == "grows") {
        return Growth{-1, swap.after_stat, dirfd, swap.path, swap.append};
    }
    const int err = errno;
    if (swap.to == "symlink") {
        // Renamed over the name, so that it replaces a file there in one step.
        const std::string temporary = swap.path + ".qvsim-swap";
        ::unlinkat(dirfd, temporary.c_str(), 0);
        if (::symlinkat(swap.target.c_str(), dirfd, temporary.c_str()) == 0)
            ::renameat(dirfd, temporary.c_str(), dirfd, path);
    } else {
        ::unlinkat(dirfd, path, 0);
        ::unlinkat(dirfd, path, AT_REMOVEDIR);
        if (swap.to == "fifo")
            ::mkfifoat(dirfd, path, 0600);
        else
            ::mkdirat(dirfd, path, 0700);
    }
    errno = err;
    return std::nullopt;
}

void watch_growth(std::optional<Growth> growth, int fd) {
    if (growth.has_value() && fd >= 0) {
        growth->fd = fd;
        std::lock_guard<std::mutex> lock(g_swaps_mu);
        g_growths.push_back(std::move(*growth));
        g_growths_waiting = true;
    }
}

// Called after each of the program's fstat calls: the file grows once its count of them has passed.
void grow_after_stat(int fd) {
    if (!g_growths_waiting.load()) {
        return;
    }
    Growth growth;
    {
        std::lock_guard<std::mutex> lock(g_swaps_mu);
        auto it = std::find_if(g_growths.begin(), g_growths.end(), [&](const auto& g) { return g.fd == fd; });
        if (it == g_growths.end() || --it->stats_left > 0) {
            return;
        }
        growth = std::move(*it);
        g_growths.erase(it);
        g_growths_waiting = !g_growths.empty();
    }
    const int err = errno;
    // A raw openat, so that the interposer's own open is neither swapped nor noted as the program's.
    const int out = static_cast<int>(::syscall(SYS_openat, growth.dirfd, growth.path.c_str(),
                                               O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (out >= 0) {
        const char* p = growth.append.data();
        std::size_t left = growth.append.size();
        while (left > 0) {
            const ssize_t n = ::write(out, p, left);
            if (n <= 0)
                break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::close(out);
    }
    errno = err;
}

// One exported name of the open family: a simulated node opens here, anything else in libc's own
// function of the same name, with the arguments that name takes. While a run is recorded or the
// simulator's time counted, the open is also noted.
template <const char* Name, bool At, bool Mode>
int open_shim(int dirfd, const char* path, int flags, mode_t mode) {
    std::optional<Growth> growth = swap_before_open(dirfd, path);
    if (!qvsim::recording_on() && !qvsim::simulator_timing_on()) {
        const int fd = open_plain<Name, At, Mode>(dirfd, path, flags, mode);
        qvsim::note_host_file_open(path, flags, (flags & O_CLOEXEC) != 0, fd);
        watch_growth(std::move(growth), fd);
        return fd;
    }
    qvsim::RecordScope scope;
    const int fd = open_plain<Name, At, Mode>(dirfd, path, flags, mode);
    qvsim::note_host_file_open(path, flags, (flags & O_CLOEXEC) != 0, fd);
    watch_growth(std::move(growth), fd);
    const int err = errno;
    if (scope.outer() && qvsim::recording_on() && path != nullptr && (dirfd == AT_FDCWD || path[0] == '/'))
        qvsim::record_open(path, flags, fd, err);
    errno = err;
    return fd;
}

template <const char* Name, bool At, bool Mode>
int open_plain(int dirfd, const char* path, int flags, mode_t mode) {
    int fd;
    if (qvsim::simulator_timing_on()) {
        // Telling a simulated node from a host file is the simulator's cost too.
        const std::uint64_t start = now_ns();
        const bool simulated = sim_open(dirfd, path, flags, &fd);
        qvsim::add_simulator_nanoseconds(now_ns() - start);
        if (simulated)
            return fd;
    } else if (sim_open(dirfd, path, flags, &fd)) {
        return fd;
    }
    using fn = typename OpenForm<At, Mode>::fn;
    static fn real = next_symbol<fn>(Name);
    if constexpr (At && Mode)
        return real(dirfd, path, flags, mode);
    else if constexpr (At)
        return real(dirfd, path, flags);
    else if constexpr (Mode)
        return real(path, flags, mode);
    else
        return real(path, flags);
}

// Binds a new descriptor that duplicates a simulated node's; errno stays as the call left it.
void bind_duplicate(int fd) {
    const int err = errno;
    qvsim::Registry::instance().device_for_fd(fd);
    errno = err;
}

constexpr char kOpen[] = "open", kOpen64[] = "open64", kOpenat[] = "openat", kOpenat64[] = "openat64",
               kOpen2[] = "__open_2", kOpen64_2[] = "__open64_2", kOpenat2[] = "__openat_2",
               kOpenat64_2[] = "__openat64_2";

} // namespace

namespace qvsim {

void set_open_swaps(std::vector<OpenSwap> swaps) {
    std::lock_guard<std::mutex> lock(g_swaps_mu);
    g_swaps = std::move(swaps);
}

void set_file_open_log(bool on) {
    g_log_file_opens = on;
}

void note_host_file_open(const char* path, int flags, bool cloexec, int fd) {
    if (!g_log_file_opens.load() || fd < 0 || path == nullptr ||
        Registry::instance().device_for_fd(fd) != nullptr) {
        return;
    }
    const int err = errno;
    RequestRecord rec;
    rec.node = path;
    rec.op = "file";
    rec.name = "file";
    rec.decoded = {{"flags", flags}, {"cloexec", cloexec}};
    Registry::instance().record(std::move(rec));
    errno = err;
}

} // namespace qvsim

extern "C" {

// The mode is passed only with O_CREAT or O_TMPFILE; each variadic entry point reads its own.
#define QVSIM_READ_MODE(flags, mode)                                                                         \
    mode_t mode = 0;                                                                                         \
    if (takes_mode(flags)) {                                                                                 \
        va_list ap;                                                                                          \
        va_start(ap, flags);                                                                                 \
        mode = static_cast<mode_t>(va_arg(ap, int));                                                         \
        va_end(ap);                                                                                          \
    }

int open(const char* path, int flags, ...) {
    QVSIM_READ_MODE(flags, mode)
    return open_shim<kOpen, false, true>(AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    QVSIM_READ_MODE(flags, mode)
    return open_shim<kOpen64, false, true>(AT_FDCWD, path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
    QVSIM_READ_MODE(flags, mode)
    return open_shim<kOpenat, true, true>(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    QVSIM_READ_MODE(flags, mode)
    return open_shim<kOpenat64, true, true>(dirfd, path, flags, mode);
}

#undef QVSIM_READ_MODE

// The fortified entry points that callers compiled with _FORTIFY_SOURCE reach.
int __open_2(const char* path, int flags) {
    return open_shim<kOpen2, false, false>(AT_FDCWD, path, flags, 0);
}

int __open64_2(const char* path, int flags) {
    return open_shim<kOpen64_2, false, false>(AT_FDCWD, path, flags, 0);
}

int __openat_2(int dirfd, const char* path, int flags) {
    return open_shim<kOpenat2, true, false>(dirfd, path, flags, 0);
}

int __openat64_2(int dirfd, const char* path, int flags) {
    return open_shim<kOpenat64_2, true, false>(dirfd, path, flags, 0);
}

// Only to let a file grow after the program measured it (`open_swaps` "grows").
int fstat(int fd, struct stat* st) noexcept {
    using fstat_fn = int (*)(int, struct stat*);
    static fstat_fn real = next_symbol<fstat_fn>("fstat");
    const int rc = real(fd, st);
    grow_after_stat(fd);
    return rc;
}

// A duplicate of a simulated node's descriptor reaches the same device: bound at once, since the
// original's number may be closed and taken by another open before the duplicate is used. (One made
// otherwise, by fcntl, is bound when first used while the original is still bound.)
int dup(int fd) noexcept {
    static auto real = next_symbol<int (*)(int)>("dup");
    const int copy = real(fd);
    if (copy >= 0)
        bind_duplicate(copy);
    return copy;
}

int dup2(int fd, int to) noexcept {
    static auto real = next_symbol<int (*)(int, int)>("dup2");
    const int copy = real(fd, to);
    if (copy >= 0)
        bind_duplicate(copy);
    return copy;
}

int dup3(int fd, int to, int flags) noexcept {
    static auto real = next_symbol<int (*)(int, int, int)>("dup3");
    const int copy = real(fd, to, flags);
    if (copy >= 0)
        bind_duplicate(copy);
    return copy;
}

int ioctl(int fd, unsigned long request, ...) noexcept {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    static ioctl_fn real = next_symbol<ioctl_fn>("ioctl");
    if (qvsim::recording_on() || qvsim::simulator_timing_on()) {
        qvsim::RecordScope scope;
        const bool record = scope.outer() && qvsim::recording_on();
        const long pending = record ? qvsim::record_ioctl_before(fd, request, arg) : -1;
        const bool timing = qvsim::simulator_timing_on();
        const std::uint64_t start = timing ? now_ns() : 0;
        int result = 0, err = 0;
        if (auto dev = qvsim::Registry::instance().device_for_fd(fd)) {
            err = dev->ioctl(request, arg);
            // Negative: the request succeeded and returns that value negated.
            result = err > 0 ? -1 : -err;
            err = err > 0 ? err : 0;
            if (timing)
                qvsim::add_simulator_nanoseconds(now_ns() - start);
        } else {
            result = real(fd, request, arg);
            err = result < 0 ? errno : 0;
        }
        if (record)
            qvsim::record_ioctl_after(pending, arg, result, err);
        if (result < 0)
            errno = err;
        return result;
    }
    if (auto dev = qvsim::Registry::instance().device_for_fd(fd)) {
        int err = dev->ioctl(request, arg);
        if (err > 0) {
            errno = err;
            return -1;
        }
        return -err;
    }
    return real(fd, request, arg);
}

} // extern "C"
