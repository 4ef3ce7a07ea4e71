// Tracked allocator, bounds-checked helpers and time helpers of the platform library.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <safe_config.h>

#include "pavl_platform_private.h"
#include "ppavl_platform.h"

namespace platform_test {

namespace {

// Collects the allocation report into a string. open_memstream gives a growing buffer whose
// pointer and length are final only after fclose, and that buffer comes from malloc, so plain free
// releases it.
std::string dump_records() {
    char* text = nullptr;
    size_t length = 0;
    FILE* stream = open_memstream(&text, &length);
    _VK_DumpAllocRecord(stream);
    fclose(stream);
    std::string result(text, length);
    free(text);
    return result;
}

// The attribute lets the compiler check the arguments against the format. vsnprintf cuts off
// output beyond 511 characters, which is enough for one report line.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buffer, sizeof(buffer), fmt, args);
    va_end(args);
    return buffer;
}

// Counts live records by walking the list from _VK_alloc_stack.first_record through next_record.
// The result is 0 when the stack is empty.
size_t record_count() {
    size_t count = 0;
    for (ALLOC_RECORD* r = _VK_alloc_stack.first_record; r != nullptr; r = r->next_record) {
        ++count;
    }
    return count;
}

// Returns the first record whose address equals block. It returns nullptr for a block that was
// freed, never recorded, or came from plain malloc.
ALLOC_RECORD* record_of(const void* block) {
    for (ALLOC_RECORD* r = _VK_alloc_stack.first_record; r != nullptr; r = r->next_record) {
        if (r->address == block) {
            return r;
        }
    }
    return nullptr;
}

class AllocatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitializePavlin(nullptr);
        // Start from an empty record stack: the library's own locks were recorded by the first start-up.
        _VK_InitAllocRecord();
        // Cleared here so that each test's peak expectations, such as 150 and 350 below, count
        // only that test's blocks.
        _VK_max_alloc = 0;
    }
    // Drops any records a failing test left behind, so they do not spill into the counts of the
    // next test.
    void TearDown() override { _VK_InitAllocRecord(); }
};

TEST_F(AllocatorTest, CountersFollowAllocationsReallocationsAndFrees) {
    void* a = VK_malloc(100);
    void* b = VK_malloc(50);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(_VK_curr_alloc, 150u);
    EXPECT_EQ(_VK_total_alloc, 150u);
    EXPECT_EQ(_VK_max_alloc, 150u);

    a = VK_realloc(a, 300); // growth counts the difference only
    ASSERT_NE(a, nullptr);
    // Growing from 100 to 300 bytes adds 200 to both counters: 150 + 200 = 350, which is also the
    // new peak.
    EXPECT_EQ(_VK_curr_alloc, 350u);
    EXPECT_EQ(_VK_total_alloc, 350u);
    EXPECT_EQ(_VK_max_alloc, 350u);

    a = VK_realloc(a, 10); // shrinking adds nothing to the total
    ASSERT_NE(a, nullptr);
    // 10 + 50 = 60 bytes are held. The current count falls by 290, while the total and the peak
    // stay at 350.
    EXPECT_EQ(_VK_curr_alloc, 60u);
    EXPECT_EQ(_VK_total_alloc, 350u);
    EXPECT_EQ(_VK_max_alloc, 350u);
    // The record carries the new size, whether or not the block moved.
    EXPECT_EQ(record_of(a)->size, 10u);

    VK_free(a);
    VK_free(b);
    EXPECT_EQ(_VK_curr_alloc, 0u);
    EXPECT_EQ(_VK_total_alloc, 350u);
    EXPECT_EQ(_VK_max_alloc, 350u);
    // Both frees removed their records, so the stack is empty again.
    EXPECT_EQ(record_count(), 0u);
}

TEST_F(AllocatorTest, RecordKeepsAllocationAndLastReallocationSites) {
    // Set to the line of the VK_malloc call below, because the record is expected to hold the
    // caller's file and line.
    const unsigned int malloc_line = __LINE__ + 1;
    void* block = VK_malloc(8);
    ALLOC_RECORD* record = record_of(block);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->malloc_file, __FILE__);
    EXPECT_EQ(record->malloc_line, malloc_line);
    // No reallocation has happened yet, so the reallocation site is still null.
    EXPECT_EQ(record->last_realloc_file, nullptr);

    const unsigned int realloc_line = __LINE__ + 1;
    block = VK_realloc(block, 4096);
    // The reallocation may move the block, so the record is looked up again by the new address.
    record = record_of(block);
    ASSERT_NE(record, nullptr);
    // The allocation site survives the reallocation; only the reallocation site changes.
    EXPECT_EQ(record->malloc_line, malloc_line);
    EXPECT_STREQ(record->last_realloc_file, __FILE__);
    EXPECT_EQ(record->last_realloc_line, realloc_line);
    VK_free(block);
}

TEST_F(AllocatorTest, UnrecordedBlocksAndNull) {
    // Released without a record: counters stay as they are.
    void* plain = malloc(64);
    void* tracked = VK_malloc(16);
    VK_free(plain);
    // A null pointer is accepted the same way.
    VK_free(nullptr);
    EXPECT_EQ(_VK_curr_alloc, 16u);
    EXPECT_EQ(record_count(), 1u);

    // Reallocating an unrecorded block records the result as a new allocation.
    void* other = malloc(8);
    other = VK_realloc(other, 32);
    ASSERT_NE(record_of(other), nullptr);
    // 16 + 32 = 48. The 8 bytes from plain malloc were never counted, so the whole new size is
    // added.
    EXPECT_EQ(_VK_curr_alloc, 48u);
    EXPECT_EQ(_VK_total_alloc, 48u);
    // The block is recorded as a fresh allocation, so no reallocation site is set.
    EXPECT_EQ(record_of(other)->last_realloc_file, nullptr);

    // So does reallocating NULL.
    void* fresh = VK_realloc(nullptr, 4);
    ASSERT_NE(record_of(fresh), nullptr);
    // 48 + 4 = 52.
    EXPECT_EQ(_VK_curr_alloc, 52u);

    VK_free(tracked);
    VK_free(other);
    VK_free(fresh);
    EXPECT_EQ(_VK_curr_alloc, 0u);
}

TEST_F(AllocatorTest, BlocksFromBeforeStartUpAreForgotten) {
    void* early = VK_malloc(40);
    // A second start-up drops every record and zeroes the current and total counts, even while a
    // tracked block is still alive.
    InitializePavlin(nullptr);
    EXPECT_EQ(record_count(), 0u);
    EXPECT_EQ(_VK_curr_alloc, 0u);
    EXPECT_EQ(_VK_total_alloc, 0u);
    void* later = VK_malloc(8);
    // early no longer has a record, so freeing it subtracts nothing and only later's 8 bytes
    // remain counted.
    VK_free(early);
    EXPECT_EQ(_VK_curr_alloc, 8u);
    VK_free(later);
}

TEST_F(AllocatorTest, ReallocToZeroFreesAndDropsTheRecord) {
    void* block = VK_malloc(24);
    void* keep = VK_malloc(8);
    // A size of zero frees the block and returns null. Its 24 bytes leave the current count and
    // its record leaves the stack, while keep's record stays.
    EXPECT_EQ(VK_realloc(block, 0), nullptr);
    EXPECT_EQ(record_of(block), nullptr);
    EXPECT_EQ(record_count(), 1u);
    EXPECT_EQ(_VK_curr_alloc, 8u);
    // Reallocating null to zero bytes returns null and records nothing.
    EXPECT_EQ(VK_realloc(nullptr, 0), nullptr);
    EXPECT_EQ(record_count(), 1u);
    VK_free(keep);
}

// gcc says it builds with the address sanitizer by a macro, clang by a feature test.
#if defined(__SANITIZE_ADDRESS__)
#define QV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_ADDRESS_SANITIZER 1
#endif
#endif

TEST_F(AllocatorTest, FailedAllocationsLeaveRecordsAndCountersAlone) {
#if defined(QV_ADDRESS_SANITIZER)
    GTEST_SKIP() << "the address sanitizer aborts on impossible allocation sizes";
#else
    // Half the address space cannot be satisfied, so the underlying allocation fails and returns
    // null.
    const size_t impossible = SIZE_MAX / 2;
    EXPECT_EQ(VK_malloc(impossible), nullptr);
    EXPECT_EQ(record_count(), 0u);

    void* block = VK_malloc(16);
    const unsigned int realloc_line = __LINE__ + 1;
    // The failed reallocation returns null and leaves block allocated. The record keeps its
    // 16-byte size and the counters stay put, yet the test expects the reallocation site to be set
    // to this call all the same.
    EXPECT_EQ(VK_realloc(block, impossible), nullptr);
    ALLOC_RECORD* record = record_of(block);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->size, 16u);
    EXPECT_EQ(record->last_realloc_line, realloc_line);
    EXPECT_EQ(_VK_curr_alloc, 16u);
    EXPECT_EQ(_VK_total_alloc, 16u);
    VK_free(block);
#endif
}

TEST_F(AllocatorTest, LeakReportWithoutLiveBlocksHasOnlyTheTotals) {
    // The block is freed at once, so nothing is listed. 70 is both the peak, which SetUp reset,
    // and the total.
    VK_free(VK_malloc(70));
    EXPECT_EQ(dump_records(), "Max held in heap:         70 B\n"
                              "Total allocated in heap:  70 B\n");
}

TEST_F(AllocatorTest, LeakReportListsNewestFirst) {
    const unsigned int first_line = __LINE__ + 1;
    void* first = VK_malloc(10);
    const unsigned int second_line = __LINE__ + 1;
    void* second = VK_malloc(5);
    const unsigned int realloc_line = __LINE__ + 1;
    // Grows first by 10 bytes, which makes the peak and the total 15 + 10 = 25.
    first = VK_realloc(first, 20);

    std::string expected = "WARNING! Outstanding heap allocations (leak):\n";
    // second is listed before first. Records are pushed on the front, and a reallocation updates
    // first's record where it stands instead of moving it to the front.
    expected += format(" -> Addr:%p (5 bytes) alloc-ed at %s:%u\n", second, __FILE__, second_line);
    expected += format(" -> Addr:%p (20 bytes) alloc-ed at %s:%u (last re-alloced at %s:%u)\n", first,
                       __FILE__, first_line, __FILE__, realloc_line);
    expected += "25 total bytes still held by process\n"
                "Max held in heap:         25 B\n"
                "Total allocated in heap:  25 B\n";
    EXPECT_EQ(dump_records(), expected);

    // When the current count disagrees with the listed blocks, both are shown.
    _VK_curr_alloc = 30;
    // With 30 counted but 25 listed, the summary shows the listed sum, then "or" and the counter,
    // with no space between them.
    EXPECT_NE(dump_records().find("\n25or 30 total bytes still held by process\n"), std::string::npos);

    VK_free(first);
    VK_free(second);
}

// Thousands of live blocks, some moved by a reallocation, freed in a scrambled order: each free
// finds its own block, and the report lists exactly the blocks left, newest first, each with its
// size and sites.
TEST_F(AllocatorTest, FreesInAnyOrderAndTheReportListsWhatIsLeft) {
    // Sizes 1 to 3000 make every block's expected report line distinct.
    constexpr size_t kBlocks = 3000;
    struct Block {
        void* address;
        size_t size;
        unsigned line;
        bool moved;
    };
    std::vector<Block> blocks;
    for (size_t i = 0; i < kBlocks; ++i) {
        // Points at the VK_malloc line just below.
        const unsigned line = __LINE__ + 1;
        void* p = VK_malloc(i + 1);
        ASSERT_NE(p, nullptr);
        blocks.push_back({p, i + 1, line, false});
    }
    // Points three lines down, at the VK_realloc call.
    const unsigned realloc_line = __LINE__ + 3;
    // Grows every seventh block (indices 0, 7, ..., 2996) to 4096 + i bytes, which is more than
    // any original size, and marks it for the reallocation-site suffix.
    for (size_t i = 0; i < kBlocks; i += 7) {
        blocks[i].size = 4096 + i;
        blocks[i].address = VK_realloc(blocks[i].address, blocks[i].size);
        ASSERT_NE(blocks[i].address, nullptr);
        blocks[i].moved = true;
    }
    // Every block but those numbered 3 modulo 10, in an order unlike either end of the stack.
    std::vector<size_t> order;
    for (size_t i = 0; i < kBlocks; ++i) {
        // 1237 shares no factor with 3000, so i * 1237 % 3000 visits each index exactly once: 0,
        // 1237, 2474, 711, and so on.
        order.push_back((i * 1237) % kBlocks);
    }
    for (size_t i : order) {
        // Keeps the 300 blocks whose index ends in 3.
        if (i % 10 != 3) {
            VK_free(blocks[i].address);
        }
    }
    std::string expected = "WARNING! Outstanding heap allocations (leak):\n";
    unsigned long long left = 0;
    // Walks from the highest index down, because the newest allocation heads the report and a
    // reallocation does not change a block's place. Index 63, for instance, was reallocated, so it
    // appears with size 4096 + 63 = 4159 and both sites.
    for (size_t i = kBlocks; i-- > 0;) {
        if (i % 10 != 3) {
            continue;
        }
        const Block& b = blocks[i];
        expected += format(" -> Addr:%p (%zu bytes) alloc-ed at %s:%u", b.address, b.size, __FILE__, b.line);
        expected += b.moved ? format(" (last re-alloced at %s:%u)\n", __FILE__, realloc_line) : "\n";
        left += b.size;
    }
    EXPECT_EQ(_VK_curr_alloc, left);
    const std::string report = dump_records();
    // Only the listing is compared exactly. The summary line must start right where the listing
    // ends, and the max and total lines after it are not checked.
    EXPECT_EQ(report.substr(0, expected.size()), expected);
    EXPECT_EQ(report.find(format("%llu total bytes still held by process\n", left)), expected.size());

    // Frees the 300 kept blocks, indices 3, 13, ..., 2993.
    for (size_t i = 3; i < kBlocks; i += 10) {
        VK_free(blocks[i].address);
    }
    EXPECT_EQ(record_count(), 0u);
    EXPECT_EQ(_VK_curr_alloc, 0u);
}

TEST_F(AllocatorTest, ShutDownReportsLeaksOnStandardOutput) {
    void* leaked = VK_malloc(3);
    testing::internal::CaptureStdout();
    // Shut-down prints the leak report on standard output, empties the record stack and sets the
    // allocator's lock to null.
    UnInitializePavlin();
    const std::string report = testing::internal::GetCapturedStdout();
    EXPECT_EQ(report.rfind("WARNING! Outstanding heap allocations (leak):\n", 0), 0u);
    EXPECT_NE(report.find(" (3 bytes) alloc-ed at "), std::string::npos);
    EXPECT_EQ(_VK_alloc_stack.first_record, nullptr);
    EXPECT_EQ(_PN_PavlinAllocatorMutex, nullptr);
    // Released with plain free, because its record went away with the stack.
    free(leaked);
    // Services keep working without their locks.
    VK_free(VK_malloc(1));
}

TEST(PlatformPaths, MaxFilePathSize) {
    // Returns -1 for a null path and a positive size for the root directory.
    EXPECT_EQ(_PN_GetMaxFilePathSize(nullptr), -1);
    EXPECT_GT(_PN_GetMaxFilePathSize("/"), 0);
}

// ---------------------------------------------------------------------------------------------------------

TEST(SafeString, CopiesThatFit) {
    char buffer[16];
    // Fifteen characters plus the terminator fill the 16-byte buffer exactly.
    EXPECT_EQ(VK_strcpy_s(buffer, sizeof(buffer), "fifteen chars.."), 0);
    EXPECT_STREQ(buffer, "fifteen chars..");
    // Copies only the first 4 characters and terminates after them.
    EXPECT_EQ(VK_strncpy_s(buffer, sizeof(buffer), "abcdefghijklmnopqrstuvwxyz", 4), 0);
    EXPECT_STREQ(buffer, "abcd");
    EXPECT_EQ(VK_strcat_s(buffer, sizeof(buffer), "efg"), 0);
    EXPECT_STREQ(buffer, "abcdefg");
    // Appends at most 8 characters: 7 + 8 = 15, which with the terminator again fills all 16
    // bytes.
    EXPECT_EQ(VK_strncat_s(buffer, sizeof(buffer), "hijklmnopqrstuvwxyz", 8), 0);
    EXPECT_STREQ(buffer, "abcdefghijklmno");
    unsigned char bytes[4] = {0};
    const unsigned char source[4] = {1, 2, 3, 4};
    EXPECT_EQ(VK_memcpy_s(bytes, sizeof(bytes), source, sizeof(source)), 0);
    EXPECT_EQ(memcmp(bytes, source, sizeof(bytes)), 0);
}

TEST(SafeString, PassThroughResults) {
    // A null string has length 0, and the count caps the result at 4 even though "abcdef" is
    // longer.
    EXPECT_EQ(VK_strnlen_s(nullptr, 10), 0u);
    EXPECT_EQ(VK_strnlen_s("abcdef", 4), 4u);
    EXPECT_EQ(VK_strnlen_s("abc", 10), 3u);

    char buffer[8];
    // Returns the 5 characters written, not counting the terminator.
    EXPECT_EQ(VK_sprintf_s(buffer, sizeof(buffer), "%d-%s", 42, "ab"), 5);
    EXPECT_STREQ(buffer, "42-ab");
    // The 15 characters do not fit in 8 bytes, so a negative value comes back instead of the
    // process ending.
    EXPECT_LT(VK_sprintf_s(buffer, sizeof(buffer), "%s", "too long for it"), 0);

    int number = 0;
    char word[8];
    // Each %s is followed by the size of its destination, here 8.
    EXPECT_EQ(VK_sscanf_s("17 abc", "%d %s", &number, word, sizeof(word)), 2);
    EXPECT_EQ(number, 17);
    EXPECT_STREQ(word, "abc");

    char text[] = "a,b";
    size_t remaining = sizeof(text);
    char* context = nullptr;
    // remaining holds the bytes left to scan, and context carries the position between calls.
    char* token = VK_strtok_s(text, &remaining, ",", &context);
    ASSERT_NE(token, nullptr);
    EXPECT_STREQ(token, "a");
}

// safeclib refuses any size above its limits before looking at the data; valid
// copies into larger destinations must still go through.
TEST(SafeString, LargeDestinationsAboveTheLibraryLimits) {
    // The destination is four times RSIZE_MAX_STR, and longer exceeds that limit by 100. Both the
    // buffer size and the string length therefore go past what safeclib accepts on its own.
    const size_t big = RSIZE_MAX_STR * 4;
    std::vector<char> dest(big, 'x');
    const std::string longer(RSIZE_MAX_STR + 100, 'L');

    // Every operation runs once with a short source and once with the over-limit one.
    for (const std::string& source : {std::string("short"), longer}) {
        SCOPED_TRACE(source.size());
        EXPECT_EQ(VK_strcpy_s(dest.data(), big, source.c_str()), 0);
        EXPECT_EQ(std::string(dest.data()), source);
        EXPECT_EQ(VK_strcat_s(dest.data(), big, "+tail"), 0);
        EXPECT_EQ(std::string(dest.data()), source + "+tail");
        EXPECT_EQ(VK_strncpy_s(dest.data(), big, source.c_str(), source.size() - 1), 0);
        EXPECT_EQ(std::string(dest.data()), source.substr(0, source.size() - 1));
        EXPECT_EQ(VK_strncat_s(dest.data(), big, "123456", 3), 0);
        EXPECT_EQ(std::string(dest.data()), source.substr(0, source.size() - 1) + "123");
        // One character is dropped and three are appended: "short" becomes "shor123", and 5 + 2 =
        // 7.
        EXPECT_EQ(VK_strnlen_s(dest.data(), big), source.size() + 2);
    }

    // A count above the limit with a short source is a plain bounded copy.
    char small[8] = "ab";
    // With SIZE_MAX as the count and a 3-character source, only "xyz" is copied.
    EXPECT_EQ(VK_strncpy_s(small, sizeof(small), "xyz", SIZE_MAX), 0);
    EXPECT_STREQ(small, "xyz");
    // "xyz" + "uvw" is 6 characters plus the terminator, which fits in 8.
    EXPECT_EQ(VK_strncat_s(small, sizeof(small), "uvw", RSIZE_MAX_STR + 1), 0);
    EXPECT_STREQ(small, "xyzuvw");

    // The count returned is longer.size() + 1, for the added "!".
    EXPECT_EQ(VK_sprintf_s(dest.data(), big, "%s!", longer.c_str()), static_cast<int>(longer.size() + 1));
    EXPECT_EQ(std::string(dest.data()), longer + "!");
    int written = 0;
    EXPECT_LT(VK_sprintf_s(dest.data(), big, "ab%n", &written), 0); // %n is refused here as well
    // The call is refused before any output, so nothing was stored through the %n pointer.
    EXPECT_EQ(written, 0);

    // memcpy_s above RSIZE_MAX_MEM; the pages beyond the copy are never touched.
    const size_t huge = RSIZE_MAX_MEM + 4096;
    // One page more than RSIZE_MAX_MEM, a destination size safeclib alone would refuse.
    auto* block = static_cast<unsigned char*>(malloc(huge));
    ASSERT_NE(block, nullptr);
    const unsigned char pattern[5] = {9, 8, 7, 6, 5};
    EXPECT_EQ(VK_memcpy_s(block, huge, pattern, sizeof(pattern)), 0);
    EXPECT_EQ(memcmp(block, pattern, sizeof(pattern)), 0);
    free(block);
}

// One copy that must end the process: the message and line the abort is expected to name, and the
// call that triggers it.
struct CopyFailure {
    const char* message;
    unsigned int line;
    std::function<void()> call;
};

const char kFifty[] = "01234567890123456789012345678901234567890123456789";
// 50 digits plus the terminator make 51 bytes, one more than the 50-byte destination of the first
// case.
static_assert(sizeof(kFifty) == 51);

// Each entry's __LINE__ and its call share a line, because the death message names the caller's
// line. The cases are: a 51-byte source into 50 bytes; a null source; 10 characters into 10 bytes;
// "abcd" + "efgh" into 8; a destination without a terminator; "abcd" + 4 characters into 8; 9
// bytes into 8; overlapping source and destination. Above the limits they are: a source as long as
// its destination, an unterminated large destination, 4 characters into 4 bytes, "ab" + "cd" into
// 4, and an overlapping copy.
std::vector<CopyFailure> copy_failures() {
    // Each call stands on the line it reports.
    // clang-format off
    return {
        {"Failed to strcpy_s", __LINE__, [] { char d[50]; VK_strcpy_s(d, sizeof(d), kFifty); }},
        {"Failed to strcpy_s", __LINE__, [] { char d[4]; VK_strcpy_s(d, sizeof(d), nullptr); }},
        {"Failed to strncpy_s", __LINE__, [] { char d[10]; VK_strncpy_s(d, sizeof(d), kFifty, 10); }},
        {"Failed to strcat_s", __LINE__, [] { char d[8] = "abcd"; VK_strcat_s(d, sizeof(d), "efgh"); }},
        {"Failed to strcat_s", __LINE__, [] { char d[8]; memset(d, 'u', sizeof(d)); VK_strcat_s(d, sizeof(d), "a"); }},
        {"Failed to strncat_s", __LINE__, [] { char d[8] = "abcd"; VK_strncat_s(d, sizeof(d), "efghij", 4); }},
        {"Failed to memcpy_s", __LINE__, [] { char d[8]; VK_memcpy_s(d, sizeof(d), kFifty, 9); }},
        {"Failed to memcpy_s", __LINE__, [] { char d[8] = "abcdefg"; VK_memcpy_s(d, sizeof(d), d + 1, 4); }},
        // Above the library's limits the checks still hold.
        {"Failed to strcpy_s", __LINE__, [] { std::vector<char> d(RSIZE_MAX_STR + 1); std::string s(d.size(), 's'); VK_strcpy_s(d.data(), d.size(), s.c_str()); }},
        {"Failed to strcat_s", __LINE__, [] { std::vector<char> d(RSIZE_MAX_STR + 1, 'u'); VK_strcat_s(d.data(), d.size(), "a"); }},
        {"Failed to strncpy_s", __LINE__, [] { char d[4]; VK_strncpy_s(d, sizeof(d), "abcd", SIZE_MAX); }},
        {"Failed to strncat_s", __LINE__, [] { char d[4] = "ab"; VK_strncat_s(d, sizeof(d), "cd", SIZE_MAX); }},
        {"Failed to memcpy_s", __LINE__, [] { char d[8] = {0}; VK_memcpy_s(d, RSIZE_MAX_MEM + 1, d + 1, RSIZE_MAX_MEM + 1); }},
    };
    // clang-format on
}

TEST(SafeStringDeathTest, CopyErrorEndsTheProcessNamingTheCaller) {
    // The threadsafe style runs each death test in a re-executed copy of the test binary rather
    // than a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const CopyFailure& failure : copy_failures()) {
        SCOPED_TRACE(failure.line);
        // Each dot matches any one character and stands for the quotes around the assertion text.
        // The message must begin with this file's name and the case's line.
        const std::string pattern = std::string("platform_test\\.cpp:") + std::to_string(failure.line) +
                                    ": .*Assertion .err == 0, " + failure.message + ". failed";
        EXPECT_DEATH(failure.call(), pattern);
    }
}

// ---------------------------------------------------------------------------------------------------------

TEST(PlatformTime, LocalTimeCopiesAreOwnedByTheCaller) {
    // Started here because VK_localtime_s allocates through the tracked allocator.
    InitializePavlin(nullptr);
    time_t now = 1700000000;
    struct tm expected;
    // The expected fields come from localtime_r in the same time zone, so the checks hold in any
    // zone.
    ASSERT_NE(localtime_r(&now, &expected), nullptr);

    const VK_UINT64 before = _VK_curr_alloc;
    struct tm* copy = VK_localtime_s(&now);
    ASSERT_NE(copy, nullptr);
    // The copy is a new tracked block of exactly sizeof(struct tm), which the caller must release
    // with VK_free.
    EXPECT_EQ(_VK_curr_alloc, before + sizeof(struct tm));
    EXPECT_NE(copy, VK_localtime(&now)); // not the shared record
    EXPECT_EQ(copy->tm_year, expected.tm_year);
    EXPECT_EQ(copy->tm_yday, expected.tm_yday);
    EXPECT_EQ(copy->tm_hour, expected.tm_hour);
    EXPECT_EQ(copy->tm_sec, expected.tm_sec);
    // mktime on the copy gives back the original timestamp.
    EXPECT_EQ(VK_mktime(copy), now);
    VK_free(copy);

    // Null inputs give null, and VK_mktime gives -1, the same failure value as mktime.
    EXPECT_EQ(VK_localtime(nullptr), nullptr);
    EXPECT_EQ(VK_localtime_s(nullptr), nullptr);
    EXPECT_EQ(VK_mktime(nullptr), static_cast<time_t>(-1));
}

TEST(PlatformProcess, ProcessIdAndShortSleep) {
    // The process id is getpid's value held in a VK_DWORD.
    EXPECT_EQ(PN_GetCurrentProcessID(), static_cast<VK_DWORD>(getpid()));
    // Only checks that both short sleeps return.
    PN_Sleep(0);
    PN_Sleep(1);
}

} // namespace

#undef QV_ADDRESS_SANITIZER

} // namespace platform_test
