// Tracked allocator, bounds-checked string helpers, time helpers, sleep and process id.
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <safe_lib.h>
#include <safe_mem_lib.h>
#include <safe_str_lib.h>

#include "pavl_platform_private.h"
#include "ppavl_debug.h"
#include "ppavl_synchronization.h"

// Kept out of line so that safeclib's object-size checks see unknown objects: inlined into a caller they
// would judge the caller's sizes against its arrays and could refuse valid bounded copies.
#define PN_OUT_OF_LINE __attribute__((noinline))

extern "C" {

// The stack starts zero-initialised with no records and no buckets. The first push builds an index
// of kFirstBucketCount buckets, because one record already exceeds zero buckets.
ALLOC_STACK _VK_alloc_stack = {};
// _VK_curr_alloc is the bytes held now and _VK_max_alloc is its high-water mark. _VK_total_alloc
// sums every allocation plus each resize's growth. _VK_InitAllocRecord zeroes current and total;
// otherwise the counters move only through count_growth and count_release.
VK_UINT64 _VK_curr_alloc = 0;
VK_UINT64 _VK_max_alloc = 0;
VK_UINT64 _VK_total_alloc = 0;
// The allocator lock stays null until _VK_InitAllocRecord creates it. Every record operation below
// runs inside an AllocatorGuard on it.
PMUTEX_LOCK _PN_PavlinAllocatorMutex = nullptr;
PMUTEX_LOCK _PN_PavlinLocaltimeMutex = nullptr;

} // extern "C"

namespace {

// This fallback bound on copied path text applies when a caller passes a negative bound and when
// pathconf gives no answer.
constexpr long kDefaultPathBound = 4096;

// Copy of at most `bound` characters of `text`, from the plain allocator.
char* copy_text(const char* text, long bound) {
    // A null file name leaves the record without file text, which _VK_DumpAllocRecord prints as
    // empty.
    if (text == nullptr) {
        return nullptr;
    }
    // strndup uses plain malloc rather than _VK_malloc, so recording a block never records itself
    // or takes the allocator lock again. With a bound of 4096, a longer name keeps only its first
    // 4096 characters.
    return strndup(text, static_cast<size_t>(bound < 0 ? kDefaultPathBound : bound));
}

// Frees a record and the two file strings it owns. The caller has already unlinked it from the
// stack and the index, or is dropping both wholesale.
void release_record(ALLOC_RECORD* record) {
    free(record->malloc_file);
    free(record->last_realloc_file);
    free(record);
}

// Empties the list and the index; the caller holds the allocator lock.
void release_all_records() {
    // The head is cleared before the walk, and next is read before each release, so no freed
    // record is touched.
    ALLOC_RECORD* record = _VK_alloc_stack.first_record;
    _VK_alloc_stack.first_record = nullptr;
    while (record != nullptr) {
        ALLOC_RECORD* next = record->next_record;
        release_record(record);
        record = next;
    }
    // Once the buckets are dropped, find_record walks the now empty stack until a later push
    // builds a new index.
    free(_VK_alloc_stack.buckets);
    _VK_alloc_stack.buckets = nullptr;
    _VK_alloc_stack.bucket_count = 0;
    _VK_alloc_stack.record_count = 0;
}

// The index's first size, and its growth: it doubles once it holds more records than buckets.
constexpr size_t kFirstBucketCount = 1024;

// bucket_count must be a power of two for the mask to work. With 1024 buckets, the mask 1023 keeps
// the low 10 bits of the mixed value.
size_t bucket_of(const void* address, size_t bucket_count) {
    // Blocks are aligned, so the low bits say nothing; the multiply spreads the rest.
    uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address) >> 4) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    return static_cast<size_t>(h) & (bucket_count - 1);
}

// Pushes the record onto the head of its bucket's chain. Without an index it does nothing, and
// grow_index later picks the record up from the stack.
void index_insert(ALLOC_RECORD* record) {
    if (_VK_alloc_stack.buckets == nullptr) {
        return;
    }
    ALLOC_RECORD*& head = _VK_alloc_stack.buckets[bucket_of(record->address, _VK_alloc_stack.bucket_count)];
    record->next_in_bucket = head;
    head = record;
}

// Walks the chain through a pointer to each link, so head and inner records share one path, and a
// record missing from its chain leaves the chain unchanged. The bucket comes from record->address,
// so this must run before the address changes.
void index_remove(ALLOC_RECORD* record) {
    if (_VK_alloc_stack.buckets == nullptr) {
        return;
    }
    ALLOC_RECORD** link = &_VK_alloc_stack.buckets[bucket_of(record->address, _VK_alloc_stack.bucket_count)];
    while (*link != nullptr && *link != record) {
        link = &(*link)->next_in_bucket;
    }
    if (*link == record) {
        *link = record->next_in_bucket;
    }
    record->next_in_bucket = nullptr;
}

// A larger index once the records outnumber the buckets, built from the stack (so it holds records
// pushed while there was none). Buckets that cannot be had leave the index as it is: longer chains,
// or the walk of the stack, answer the same.
void grow_index() {
    // Example: the first push has record_count 1 and bucket_count 0, so 1024 buckets are built.
    // The 1025th record doubles them to 2048, so counts stay powers of two as bucket_of needs.
    if (_VK_alloc_stack.record_count <= _VK_alloc_stack.bucket_count) {
        return;
    }
    const size_t count =
        _VK_alloc_stack.bucket_count == 0 ? kFirstBucketCount : 2 * _VK_alloc_stack.bucket_count;
    auto* buckets = static_cast<ALLOC_RECORD**>(calloc(count, sizeof(ALLOC_RECORD*)));
    if (buckets == nullptr) {
        return;
    }
    // Reinserting each record also overwrites its stale next_in_bucket from the old table.
    free(_VK_alloc_stack.buckets);
    _VK_alloc_stack.buckets = buckets;
    _VK_alloc_stack.bucket_count = count;
    for (ALLOC_RECORD* r = _VK_alloc_stack.first_record; r != nullptr; r = r->next_record) {
        index_insert(r);
    }
}

// Example: a fresh 100-byte block adds 100 to both current and total. _VK_max_alloc only ever
// rises.
void count_growth(VK_UINT64 added_to_current, VK_UINT64 added_to_total) {
    _VK_curr_alloc += added_to_current;
    _VK_total_alloc += added_to_total;
    if (_VK_curr_alloc > _VK_max_alloc) {
        _VK_max_alloc = _VK_curr_alloc;
    }
}

void count_release(VK_UINT64 size) {
    // Clamped at zero so the unsigned counter never wraps, whatever size is released.
    _VK_curr_alloc = size < _VK_curr_alloc ? _VK_curr_alloc - size : 0;
}

ALLOC_RECORD* find_record(const void* address) {
    // Uses the index whenever it exists. That is exact because every push inserts into it and
    // grow_index rebuilds from the full stack. An untracked or already released address gives
    // null.
    if (_VK_alloc_stack.buckets != nullptr) {
        ALLOC_RECORD* record = _VK_alloc_stack.buckets[bucket_of(address, _VK_alloc_stack.bucket_count)];
        while (record != nullptr && record->address != address) {
            record = record->next_in_bucket;
        }
        return record;
    }
    ALLOC_RECORD* record = _VK_alloc_stack.first_record;
    while (record != nullptr && record->address != address) {
        record = record->next_record;
    }
    return record;
}

void update_found_record(ALLOC_RECORD* record, void* new_address, size_t size, const char* file, long bound,
                         unsigned int line) {
    // A null new_address means realloc failed and the old block is still live. The record then
    // keeps its address and size, and only the re-allocation site below changes.
    if (new_address != nullptr) {
        const size_t old_size = record->size;
        // Removed under the old address before it changes, since the bucket is computed from the
        // address.
        index_remove(record);
        record->address = new_address;
        index_insert(record);
        record->size = size;
        // Example: a resize from 100 to 150 bytes takes 100 off current and adds 150, and total
        // gains 50. A resize from 150 to 60 takes 150 off and adds 60, and total gains 0, so total
        // counts only growth.
        count_release(old_size);
        count_growth(size, size > old_size ? size - old_size : 0);
    }
    free(record->last_realloc_file);
    record->last_realloc_file = copy_text(file, bound);
    record->last_realloc_line = line;
}

long path_bound(const char* file) {
    // A null name or a pathconf error, such as a name that is no existing path, gives -1 here, and
    // both fall back to 4096.
    long bound = _PN_GetMaxFilePathSize(file);
    return bound == -1 ? kDefaultPathBound : bound;
}

class AllocatorGuard {
public:
    // Holds the allocator mutex for the guard's scope. Copying is deleted so each lock is released
    // exactly once.
    AllocatorGuard() { _PN_MutexLock(_PN_PavlinAllocatorMutex); }
    ~AllocatorGuard() { _PN_MutexUnlock(_PN_PavlinAllocatorMutex); }
    AllocatorGuard(const AllocatorGuard&) = delete;
    AllocatorGuard& operator=(const AllocatorGuard&) = delete;
};

} // namespace

extern "C" {

long _PN_GetMaxFilePathSize(const char* file) {
    if (file == nullptr) {
        return -1;
    }
    // errno is cleared first because pathconf returns -1 both for an error (errno set) and for "no
    // limit" (errno untouched). Only the latter maps to kDefaultPathBound.
    errno = 0;
    long limit = pathconf(file, _PC_PATH_MAX);
    if (limit == -1) {
        return errno == 0 ? kDefaultPathBound : -1;
    }
    return limit;
}

VK_BOOL _VK_push_record(void* address, size_t size, const char* file, long bound, unsigned int line) {
    // calloc leaves newer_record and next_in_bucket null, which a new head needs because nothing
    // is newer than it.
    auto* record = static_cast<ALLOC_RECORD*>(calloc(1, sizeof(ALLOC_RECORD)));
    if (record == nullptr) {
        return kFalse;
    }
    record->address = address;
    record->size = size;
    record->malloc_file = copy_text(file, bound);
    record->malloc_line = line;
    // The record becomes the newest head, and the old head points back to it so _VK_pop_record can
    // unlink without a walk.
    record->next_record = _VK_alloc_stack.first_record;
    if (record->next_record != nullptr) {
        record->next_record->newer_record = record;
    }
    _VK_alloc_stack.first_record = record;
    ++_VK_alloc_stack.record_count;
    // The record is inserted before grow_index runs. If growing fails, the existing index still
    // holds this record; if it succeeds, the rebuild reinserts it anyway.
    index_insert(record);
    grow_index();
    count_growth(size, size);
    return kTrue;
}

VK_BOOL _VK_update_record(void* old_address, void* new_address, size_t size, const char* file, long bound,
                          unsigned int line) {
    // An untracked old_address makes no new record here, unlike in _VK_realloc; kFalse tells the
    // caller instead.
    ALLOC_RECORD* record = find_record(old_address);
    if (record == nullptr) {
        return kFalse;
    }
    update_found_record(record, new_address, size, file, bound, line);
    return kTrue;
}

VK_BOOL _VK_pop_record(void* address) {
    ALLOC_RECORD* record = find_record(address);
    if (record == nullptr) {
        return kFalse;
    }
    // The index entry goes first. Then the newer neighbour, or the stack head when this record is
    // newest, takes over its older link, and the older neighbour's back link skips it.
    index_remove(record);
    (record->newer_record != nullptr ? record->newer_record->next_record : _VK_alloc_stack.first_record) =
        record->next_record;
    if (record->next_record != nullptr) {
        record->next_record->newer_record = record->newer_record;
    }
    --_VK_alloc_stack.record_count;
    count_release(record->size);
    release_record(record);
    return kTrue;
}

// Blocks recorded before start-up are forgotten; the records themselves are released so nothing leaks.
void _VK_InitAllocRecord(void) {
    // The lock is created only on the first call; later calls reuse it and just clear the records.
    if (_PN_PavlinAllocatorMutex == nullptr) {
        PMUTEX_LOCK lock = nullptr;
        if (_PN_MutexCreate(&lock)) {
            _PN_PavlinAllocatorMutex = lock;
        }
    }
    AllocatorGuard guard;
    // The current and total counts are reset along with the records, while _VK_max_alloc keeps its
    // value.
    release_all_records();
    _VK_curr_alloc = 0;
    _VK_total_alloc = 0;
}

void _VK_DumpAllocRecord(FILE* stream) {
    if (stream == nullptr) {
        return;
    }
    AllocatorGuard guard;
    if (_VK_alloc_stack.first_record != nullptr) {
        fprintf(stream, "WARNING! Outstanding heap allocations (leak):\n");
    }
    unsigned long long listed = 0;
    for (ALLOC_RECORD* r = _VK_alloc_stack.first_record; r != nullptr; r = r->next_record) {
        fprintf(stream, " -> Addr:%p (%llu bytes) alloc-ed at %s:%u", r->address,
                static_cast<unsigned long long>(r->size), r->malloc_file ? r->malloc_file : "",
                r->malloc_line);
        if (r->last_realloc_file != nullptr) {
            fprintf(stream, " (last re-alloced at %s:%u)\n", r->last_realloc_file, r->last_realloc_line);
        } else {
            fprintf(stream, "\n");
        }
        listed += r->size;
    }
    if (listed > 0) {
        fprintf(stream, "%llu", listed);
        // _VK_curr_alloc is printed as well only when it differs from the sum of the listed record
        // sizes.
        if (listed != _VK_curr_alloc) {
            fprintf(stream, "or %llu", static_cast<unsigned long long>(_VK_curr_alloc));
        }
        fprintf(stream, " total bytes still held by process\n");
    }
    fprintf(stream, "Max held in heap:         %llu B\n", static_cast<unsigned long long>(_VK_max_alloc));
    fprintf(stream, "Total allocated in heap:  %llu B\n", static_cast<unsigned long long>(_VK_total_alloc));
}

void _VK_DestroyAllocRecord(void) {
    {
        // The inner scope makes the guard unlock before the lock itself is deleted below.
        AllocatorGuard guard;
        release_all_records();
    }
    // Unpublish the lock first: its own release goes through the allocator.
    PMUTEX_LOCK lock = _PN_PavlinAllocatorMutex;
    _PN_PavlinAllocatorMutex = nullptr;
    _PN_MutexDelete(lock);
}

void* _VK_malloc(size_t n, const char* file, unsigned int line) {
    // path_bound runs outside the lock, and only the push is guarded. If the push fails, the block
    // is returned untracked, and a later _VK_free simply frees it.
    void* block = malloc(n);
    const long bound = path_bound(file);
    if (block != nullptr) {
        AllocatorGuard guard;
        _VK_push_record(block, n, file, bound, line);
    }
    return block;
}

void* _VK_realloc(void* p, size_t n, const char* file, unsigned int line) {
    // A resize to 0 frees the block; a record must not go on holding the freed address.
    if (n == 0) {
        // The result is null either way, and a null p just reaches free(nullptr).
        _VK_free(p, file, line);
        return nullptr;
    }
    const long bound = path_bound(file);
    // The resize happens under the lock: once the old block is free another thread may be handed the
    // same address, and its record must not be mistaken for this one.
    AllocatorGuard guard;
    // A null p is realloc's malloc case, so there is no record to find and a new one is pushed for
    // the block. A never-recorded p is handled the same way once the resize succeeds.
    ALLOC_RECORD* record = p != nullptr ? find_record(p) : nullptr;
    void* block = realloc(p, n);
    if (record != nullptr) {
        update_found_record(record, block, n, file, bound, line);
    } else if (block != nullptr) {
        _VK_push_record(block, n, file, bound, line);
    }
    return block;
}

void _VK_free(void* p, const char* file, unsigned int line) {
    (void)file;
    (void)line;
    // The record is popped before free, so another thread cannot be handed the address while its
    // old record still stands. An untracked pointer is freed without complaint.
    if (p != nullptr) {
        AllocatorGuard guard;
        _VK_pop_record(p);
    }
    free(p);
}

} // extern "C"

// ---------------------------------------------------------------------------------------------------------
// Bounds-checked helpers.
//
// safeclib refuses any size above RSIZE_MAX_STR (strings) or RSIZE_MAX_MEM (memory) before it looks at the
// data. A copy into a larger destination that does fit is valid, so such calls are checked and done here
// instead of being handed to the library (see docs/safeclib.md).

namespace {

constexpr size_t kMaxStr = RSIZE_MAX_STR;
constexpr size_t kMaxMem = RSIZE_MAX_MEM;

// Compares half-open ranges. Example: a = 100 with length 10 and b = 110 do not overlap, since 110
// < 110 fails.
bool overlaps(const void* a, size_t a_len, const void* b, size_t b_len) {
    const auto a0 = reinterpret_cast<uintptr_t>(a);
    const auto b0 = reinterpret_cast<uintptr_t>(b);
    return a0 < b0 + b_len && b0 < a0 + a_len;
}

// Both return 0 on success, non-zero when the library would have refused the copy.
int checked_string_append(char* dest, size_t destsz, size_t offset, const char* src, size_t count) {
    if (dest == nullptr || src == nullptr) {
        return ESNULLP;
    }
    // An offset at or past the end means dest has no terminator within destsz; terminated_length
    // returns destsz in that case.
    if (offset >= destsz) {
        return ESUNTERM;
    }
    const size_t room = destsz - offset; // includes the terminator
    // Example: destsz 10 and offset 3 give room 7 (six characters plus the terminator). For src
    // "abcdefgh" with count 10, strnlen stops at 7, and 7 >= 7 gives ESNOSPC. With count 4, len is
    // 4, so "abcd" lands at 3..6 with the terminator at 7; a small count truncates rather than
    // fails.
    const size_t len = strnlen(src, count < room ? count : room);
    if (len >= room) {
        return ESNOSPC;
    }
    // The whole destination is checked against the source and its terminator, so a source lying
    // anywhere inside dest is refused.
    if (overlaps(dest, destsz, src, len + 1)) {
        return ESOVRLP;
    }
    memcpy(dest + offset, src, len);
    dest[offset + len] = '\0';
    return 0;
}

size_t terminated_length(const char* dest, size_t destsz) {
    // A null dest gives 0, and a buffer with no terminator gives destsz, which
    // checked_string_append then refuses.
    return dest == nullptr ? 0 : strnlen(dest, destsz);
}

[[noreturn]] void copy_failed(const char* message, const char* file, unsigned int line) {
    __PN_assert("err == 0", message, file, line);
}

// An oversized request takes the local check, any other the library's; a refusal is a hard failure.
template <typename LocalCopy, typename LibraryCopy>
int bounded_copy(bool oversized, LocalCopy local_copy, LibraryCopy library_copy, const char* message,
                 const char* file, unsigned int line) {
    const errno_t err = oversized ? local_copy() : library_copy();
    if (err != 0) {
        copy_failed(message, file, line);
    }
    // Reached only when err is 0, since copy_failed is declared not to return; callers therefore
    // only ever see 0.
    return 0;
}

int checked_memory_copy(void* dest, size_t destsz, const void* src, size_t count) {
    // A zero count succeeds before any null check, even with null pointers.
    if (count == 0) {
        return 0;
    }
    if (dest == nullptr || src == nullptr) {
        return ESNULLP;
    }
    if (count > destsz) {
        return ESNOSPC;
    }
    // Only the count bytes actually read and written are compared, so neighbouring parts of one
    // buffer may be copied.
    if (overlaps(dest, count, src, count)) {
        return ESOVRLP;
    }
    memcpy(dest, src, count);
    return 0;
}

// Rejects %n, which the library's formatting functions refuse as well.
bool has_n_conversion(const char* format) {
    // Example: in "%-5ld %ln", the first conversion skips "-5l" and stops at 'd', and the second
    // skips "l" and finds 'n'. "%%" is passed over, and a lone '%' at the end stops at the
    // terminator without reading past it.
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            continue;
        }
        ++p;
        if (*p == '%') {
            continue;
        }
        while (*p != '\0' && strchr("-+ #0123456789.*'hlLqjzt", *p) != nullptr) {
            ++p;
        }
        if (*p == 'n') {
            return true;
        }
        if (*p == '\0') {
            break;
        }
    }
    return false;
}

int format_oversized(char* buffer, size_t bufsz, const char* format, va_list args) {
    if (buffer == nullptr || format == nullptr) {
        return -ESNULLP;
    }
    if (has_n_conversion(format)) {
        buffer[0] = '\0';
        return -EINVAL;
    }
    // vsnprintf returns the length the full output needs. A value at or past bufsz means the text
    // was cut, so the buffer is emptied and -ESNOSPC returned; library errors come back negative
    // as they are.
    const int n = vsnprintf(buffer, bufsz, format, args);
    if (n < 0 || static_cast<size_t>(n) >= bufsz) {
        buffer[0] = '\0';
        return n < 0 ? n : -ESNOSPC;
    }
    return n;
}

} // namespace

extern "C" {

PN_OUT_OF_LINE int _VK_strcpy_s(char* dest, size_t destsz, const char* src, const char* file,
                                unsigned int line) {
    // destsz also bounds the source length, so the whole source plus its terminator must fit, as
    // strcpy_s requires.
    return bounded_copy(
        destsz > kMaxStr, [&] { return checked_string_append(dest, destsz, 0, src, destsz); },
        [&] { return strcpy_s(dest, destsz, src); }, "Failed to strcpy_s", file, line);
}

PN_OUT_OF_LINE int _VK_strncpy_s(char* dest, size_t dmax, const char* src, size_t count, const char* file,
                                 unsigned int line) {
    return bounded_copy(
        dmax > kMaxStr || count > kMaxStr,
        [&] { return dmax == 0 ? ESZEROL : checked_string_append(dest, dmax, 0, src, count); },
        [&] { return strncpy_s(dest, dmax, src, count); }, "Failed to strncpy_s", file, line);
}

PN_OUT_OF_LINE int _VK_strcat_s(char* dest, size_t destsz, const char* src, const char* file,
                                unsigned int line) {
    return bounded_copy(
        destsz > kMaxStr,
        [&] { return checked_string_append(dest, destsz, terminated_length(dest, destsz), src, destsz); },
        [&] { return strcat_s(dest, destsz, src); }, "Failed to strcat_s", file, line);
}

PN_OUT_OF_LINE int _VK_strncat_s(char* dest, size_t destsz, const char* src, size_t count, const char* file,
                                 unsigned int line) {
    return bounded_copy(
        destsz > kMaxStr || count > kMaxStr,
        [&] { return checked_string_append(dest, destsz, terminated_length(dest, destsz), src, count); },
        [&] { return strncat_s(dest, destsz, src, count); }, "Failed to strncat_s", file, line);
}

PN_OUT_OF_LINE int _VK_memcpy_s(void* dest, size_t destsz, const void* src, size_t count, const char* file,
                                unsigned int line) {
    return bounded_copy(
        destsz > kMaxMem || count > kMaxMem, [&] { return checked_memory_copy(dest, destsz, src, count); },
        [&] { return memcpy_s(dest, destsz, src, count); }, "Failed to memcpy_s", file, line);
}

PN_OUT_OF_LINE size_t _VK_strnlen_s(const char* str, size_t size) {
    // Oversized sizes skip the library but keep its rule that a null string has length 0.
    if (size > kMaxStr) {
        return str == nullptr ? 0 : strnlen(str, size);
    }
    return strnlen_s(str, size);
}

PN_OUT_OF_LINE int _VK_vsnprintf_s(char* buffer, size_t bufsz, size_t count, const char* format,
                                   va_list args) {
    (void)count;
    if (bufsz > kMaxStr) {
        return format_oversized(buffer, bufsz, format, args);
    }
    return vsnprintf_s(buffer, bufsz, format, args);
}

PN_OUT_OF_LINE int _VK_sprintf_s(char* buffer, size_t bufsz, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result;
    if (bufsz > kMaxStr) {
        result = format_oversized(buffer, bufsz, format, args);
    } else {
        result = vsprintf_s(buffer, bufsz, format, args);
    }
    va_end(args);
    return result;
}

PN_OUT_OF_LINE int _VK_sscanf_s(const char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // There is no oversized path here, so every call goes to the library.
    int result = vsscanf_s(buffer, format, args);
    va_end(args);
    return result;
}

PN_OUT_OF_LINE char* _VK_gets_s(char* str, size_t size) {
    return gets_s(str, size);
}

PN_OUT_OF_LINE char* _VK_strtok_s(char* str, size_t* strmax, const char* delim, char** context) {
    return strtok_s(str, strmax, delim, context);
}

// ---------------------------------------------------------------------------------------------------------
// Time, sleep and process id.

struct tm* VK_localtime(time_t* time_of_day) {
    if (time_of_day == nullptr) {
        return nullptr;
    }
    // The lock is re-entrant so VK_localtime_s can hold it across this call. The result points at
    // localtime's shared storage.
    _PN_RecursiveMutexLock(_PN_PavlinLocaltimeMutex);
    struct tm* result = localtime(time_of_day);
    _PN_RecursiveMutexUnlock(_PN_PavlinLocaltimeMutex);
    return result;
}

struct tm* VK_localtime_s(time_t* time_of_day) {
    if (time_of_day == nullptr) {
        return nullptr;
    }
    // The copy comes from the tracked allocator and belongs to the caller. Only allocation failure
    // returns null.
    auto* copy = static_cast<struct tm*>(VK_malloc(sizeof(struct tm)));
    if (copy == nullptr) {
        return nullptr;
    }
    // A time the system cannot convert comes back as an all-zero record.
    memset(copy, 0, sizeof(*copy));
    // The lock is held across both the conversion and the copy, so no other VK_localtime caller
    // can overwrite the shared result in between. The nested lock inside VK_localtime succeeds
    // because the mutex is re-entrant.
    _PN_RecursiveMutexLock(_PN_PavlinLocaltimeMutex);
    struct tm* shared = VK_localtime(time_of_day);
    if (shared != nullptr) {
        *copy = *shared;
    }
    _PN_RecursiveMutexUnlock(_PN_PavlinLocaltimeMutex);
    return copy;
}

time_t VK_mktime(struct tm* timeptr) {
    if (timeptr == nullptr) {
        // Returns the same value mktime gives for a time it cannot represent.
        return static_cast<time_t>(-1);
    }
    return mktime(timeptr);
}

void PN_Sleep(VK_DWORD milliseconds) {
    struct timespec request;
    // Example: 2500 ms becomes 2 s and 500000000 ns, so tv_nsec stays below one second as
    // nanosleep requires.
    request.tv_sec = static_cast<time_t>(milliseconds / 1000);
    request.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    struct timespec remaining;
    // A signal ends nanosleep early with EINTR, and sleeping again on the remaining time keeps the
    // total. Any other error ends the sleep at once.
    while (nanosleep(&request, &remaining) != 0 && errno == EINTR) {
        request = remaining;
    }
}

VK_DWORD PN_GetCurrentProcessID(void) {
    return static_cast<VK_DWORD>(getpid());
}

} // extern "C"
