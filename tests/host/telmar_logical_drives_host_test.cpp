// Logical drives and arrays against a simulated controller inventory: RAID levels and sizes, labels,
// RAID groups from the mirror-pair reply, LU cache statistics, status words, health and roll-ups,
// surface analysis, and what each of them sends. Expected values come from the inventory each test
// describes.
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pavl_platform_private.h"
#include "ppavl_platform.h"
#include "ptelm.h"
#include "qvsim/fw_state.h"
#include "telm_private.h"
#include "telm_records.h"
#include "telmar_host_fixture.h"
#include "../unit/telmar_log_capture.h"

namespace telmar_logical_drives_host_test {

namespace {

using qvsim::FirmwareState;
using qvsim::FwLogicalDrive;

constexpr VK_BYTE kMirrorPairRead = 0x5D;
constexpr VK_BYTE kSurfaceRead = 0x70;
constexpr VK_BYTE kCacheRead = 0xC1;

// Every drive WithDrives builds reserves this many blocks, so total_blocks is `usable` plus
// kReserved and the controller should see exactly `usable` blocks. For example, WithDrives(8,
// 1000) gives each drive 33768 blocks in all and 1000 usable.
constexpr std::uint32_t kReserved = 32768;

// Drives 0 .. count-1, each with `usable` blocks past the reserved area.
FirmwareState WithDrives(VK_WORD count, std::uint64_t usable = 1u << 24, std::uint16_t block = 512) {
    FirmwareState st;
    // Every drive gets the same sizes, so the array totals in the tests below are the per-drive
    // figure times the member count.
    for (VK_WORD pd = 0; pd < count; ++pd) {
        auto& d = st.add_drive(pd, 2);
        d.reserved_blocks = kReserved;
        d.total_blocks = usable + kReserved;
        d.block_size = block;
    }
    return st;
}

// Each test builds a FirmwareState, hands it to Start, and then checks what the controller reports
// and which requests it sent.
class LogicalDrivesHost : public telmar_host::ControllerHost {
protected:
    // ASSERT macros in a void helper only leave the helper. That is why each caller wraps Start in
    // ASSERT_NO_FATAL_FAILURE, which stops the test as well.
    void Start(FirmwareState st) {
        ASSERT_NO_FATAL_FAILURE(StartController(std::move(st)));
        ASSERT_EQ(Initialize(), kInitializeSucceeded);
        ASSERT_TRUE(VK_RequestArrayConfigurationInformation(cda()));
        // The request log is cleared after initialisation and the configuration read, so Sent and
        // Received count only what the test's own calls send.
        host().clear_requests();
    }
    // Tests use this to change the controller's cached array records directly, for example the
    // alignment, without a new inventory.
    _CDA* data() { return _VK_CDA(cda()); }

    // Counts the logged requests with this opcode since the last clear_requests.
    size_t Sent(VK_BYTE opcode) {
        size_t n = 0;
        for (const qvsim::BmicCdb& b : Received()) {
            n += b.opcode == opcode ? 1 : 0;
        }
        return n;
    }

    // The groups of a RAID-group enumerator, or nothing with its result when it failed.
    std::pair<VK_WORD, std::vector<std::vector<VK_WORD>>> Groups(VK_WORD ld) {
        // The non-null seed shows whether the enumerator wrote nullptr on failure. If `info` were
        // left untouched, the early return below would not be taken and the test would fail.
        PRAID_GROUP_INFO info = reinterpret_cast<PRAID_GROUP_INFO>(1);
        const VK_WORD result = VK_CreateLogicalDriveRaidGroupEnumerator(cda(), ld, &info);
        std::vector<std::vector<VK_WORD>> groups;
        // On failure, only the result comes back with an empty list. There is nothing to destroy,
        // because a failed create leaves the allocation count where it was.
        if (info == nullptr) {
            return {result, groups};
        }
        // RAID 10 and its triple form are walked as mirror groups; every other level is walked as
        // parity groups.
        const bool mirror = info->raid_level == kRAID10 || info->raid_level == kRAID10Triple;
        for (VK_DWORD g = 0; g < info->number_of_raid_groups; ++g) {
            std::vector<VK_WORD> drives;
            // The walk starts from kInvalidPDNumber. Each call returns the next drive after `pd`,
            // and kInvalidPDNumber again marks the end of the group.
            for (VK_WORD pd = kInvalidPDNumber;
                 (pd = mirror ? VK_EnumerateMirrorGroupPhysicalDrives(info, static_cast<VK_BYTE>(g), pd)
                              : VK_EnumerateParityGroupPhysicalDrives(info, static_cast<VK_BYTE>(g), pd)) !=
                 kInvalidPDNumber;) {
                drives.push_back(pd);
            }
            groups.push_back(drives);
        }
        // Destroys the enumerator, so a successful Groups call also leaves no allocation behind.
        VK_DestroyLogicalDriveRaidGroupEnumerator(info);
        return {result, groups};
    }
};

// ---- RAID level, sizes, label ------------------------------------------------------------------------

TEST_F(LogicalDrivesHost, RaidInfoAndStripeSizesFollowTheLevelAndItsDataMembers) {
    // fault_tolerance and parity_groups choose the level. full_stripe_blocks is the strip times
    // the data drives of one group: RAID 50 of 6 in 2 groups has 3 drives per group, 1 of them
    // parity, so 2 × 128; RAID 6 of 5 keeps 3 data drives, so 3 × 32.
    struct Case {
        const char* name;
        std::vector<std::uint16_t> members;
        std::uint16_t fault_tolerance;
        std::uint8_t parity_groups;
        std::uint16_t strip;
        VK_WORD raid_info;
        VK_QWORD full_stripe_blocks;
    } const cases[] = {
        {"RAID 1 of 2", {0, 1}, 2, 0, 512, kRAID1, 512},
        {"RAID 50 of 6 in 2 groups", {0, 1, 2, 3, 4, 5}, 3, 2, 128, 0x0205, 2 * 128},
        {"RAID 60 of 8 in 2 groups", {0, 1, 2, 3, 4, 5, 6, 7}, 5, 2, 64, 0x0207, 2 * 64},
        {"RAID 10 of 4", {0, 1, 2, 3}, 2, 0, 256, kRAID10, 2 * 256},
        {"RAID 6 of 5", {0, 1, 2, 3, 4}, 5, 0, 32, kRAID6, 3 * 32},
        {"RAID 0 of 3", {0, 1, 2}, 0, 0, 16, kRAID0, 3 * 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Eight drives cover the largest member list, so every case's members exist.
        FirmwareState st = WithDrives(8);
        FwLogicalDrive& ld = st.add_configured_drive(0, c.members, 1u << 20);
        ld.fault_tolerance = c.fault_tolerance;
        ld.parity_groups = c.parity_groups;
        ld.strip = c.strip;
        // Each case starts a fresh controller and stops it at the end of the loop, so no state
        // carries over between cases.
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        EXPECT_EQ(VK_GetLogicalDriveRAIDInfo(cda(), 0), c.raid_info);
        EXPECT_EQ(VK_GetLogicalDriveSize(cda(), 0, kLogicalDriveFullStripeSizeBlocks), c.full_stripe_blocks);
        // The byte size is the block figure times 512, the default block size WithDrives gives
        // every drive.
        EXPECT_EQ(VK_GetLogicalDriveSize(cda(), 0, kLogicalDriveFullStripeSizeBytes),
                  512 * c.full_stripe_blocks);
        EXPECT_EQ(VK_GetLogicalDriveSize(cda(), 0, kLogicalDriveStripSizeBlocks), c.strip);
        EXPECT_EQ(VK_GetLogicalDriveSize(cda(), 0, kLogicalDriveBlockSizeBytes), 512u);
        StopController();
    }
}

TEST_F(LogicalDrivesHost, SizeOfANumberPastTheLastLogicalDriveIsZeroAndLogged) {
    FirmwareState st = WithDrives(2);
    st.add_configured_drive(0, {0, 1}, 1u << 20);
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    // The capture starts after Start, so the count below covers only the out-of-range call.
    TelmarLogCapture log;
    // Number 64 fails the range check, returns 0 and logs the assertion once.
    EXPECT_EQ(VK_GetLogicalDriveSize(cda(), 64, kLogicalDriveSizeBlocks), 0u);
    EXPECT_EQ(TelmarLogCapture::Count("Assertion 'ld_number < kMaxLogicalDrivesSupported' failed"), 1u);
    // Number 1 is in range but has no configured drive, and it also reads as 0.
    EXPECT_EQ(VK_GetLogicalDriveSize(cda(), 1, kLogicalDriveSizeBlocks), 0u); // not configured
}

TEST_F(LogicalDrivesHost, LabelDropsTrailingControlCharactersAndBlanksInnerOnes) {
    // A trailing control character is dropped, an inner one (tab or byte 0x80) becomes a blank,
    // and trailing blanks stay.
    struct Case {
        const char* name;
        std::string label;
        std::string expected;
    } const cases[] = {
        {"NUL padded", std::string("DATA") + std::string(60, '\0'), "DATA"},
        {"inner tab", "AB\tCD", "AB CD"},
        {"trailing control characters", "LOGS\t\x01", "LOGS"},
        {"trailing blanks kept", "VOL  ", "VOL  "},
        {"high byte inside", "A\x80Z", "A Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareState st = WithDrives(2);
        st.add_configured_drive(0, {0, 1}, 1u << 20).label = c.label;
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        // The buffer is exactly the minimum length the call accepts.
        char label[kMinGetLogicalDriveVolumeLabelBufferLength];
        // Filling the buffer with 'x' first makes a missing terminator or a leftover byte show up
        // in the compared string.
        std::memset(label, 'x', sizeof(label));
        EXPECT_EQ(std::string(VK_GetLogicalDriveVolumeLabel(cda(), 0, label, sizeof(label))), c.expected);
        StopController();
    }
}

// ---- RAID groups -------------------------------------------------------------------------------------

TEST_F(LogicalDrivesHost, RaidGroupsComeFromThePairReplyOnEveryCall) {
    // Drive 0 is RAID 10 over drives 0 to 3, and drive 1 is RAID 50 over drives 4 to 9 in two
    // parity groups.
    FirmwareState st = WithDrives(10);
    st.add_configured_drive(0, {0, 1, 2, 3}, 1u << 20).fault_tolerance = 2; // RAID 10
    FwLogicalDrive& r50 = st.add_configured_drive(1, {4, 5, 6, 7, 8, 9}, 1u << 20);
    r50.fault_tolerance = 3;
    r50.parity_groups = 2;
    // For the mirror, each entry names the drive's partner, giving groups {0, 1} and {2, 3}. For
    // the RAID 50 drive, the same field holds the group index: drives 5, 7 and 8 carry 0, and
    // drives 4, 6 and 9 carry 1.
    st.mirror_pairs = {{0, {{0, 1}, {1, 0}, {2, 3}, {3, 2}}},
                       {1, {{4, 1}, {5, 0}, {6, 1}, {7, 0}, {8, 0}, {9, 1}}}};
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));

    const auto [mirror, mirror_groups] = Groups(0);
    // The result carries the group count: it is read directly for mirrors and through
    // PARITY_GROUP_COUNT for parity.
    EXPECT_EQ(mirror, 2);
    EXPECT_EQ(mirror_groups, (std::vector<std::vector<VK_WORD>>{{0, 1}, {2, 3}}));
    const auto [parity, parity_groups] = Groups(1);
    EXPECT_EQ(PARITY_GROUP_COUNT(parity), 2);
    EXPECT_EQ(parity_groups, (std::vector<std::vector<VK_WORD>>{{5, 7, 8}, {4, 6, 9}}));
    // A third enumeration sends a third pair read, so nothing is cached between calls.
    Groups(0);
    EXPECT_EQ(Sent(kMirrorPairRead), 3u);
}

TEST_F(LogicalDrivesHost, RaidGroupEnumeratorFailsWholeOnAReplyItCannotTrust) {
    struct Case {
        const char* name;
        void (*edit)(FirmwareState&);
        // `reads` is how many pair reads the failing call is expected to send.
        size_t reads;
    } const cases[] = {
        {"RAID 5 has no groups, and nothing is read",
         [](FirmwareState& s) { s.find_configured_drive(0)->fault_tolerance = 3; }, 0},
        {"pair read fails", [](FirmwareState& s) { s.fail_device(kMirrorPairRead, 0); }, 1},
        {"partner 384", [](FirmwareState& s) { s.mirror_pairs[0].pairs[2].paired = 384; }, 1},
        {"partner outside the array", [](FirmwareState& s) { s.mirror_pairs[0].pairs[2].paired = 5; }, 1},
        {"partner already in a group", [](FirmwareState& s) { s.mirror_pairs[0].pairs[2].paired = 1; }, 1},
        {"drive paired with itself", [](FirmwareState& s) { s.mirror_pairs[0].pairs[0].paired = 0; }, 1},
        {"extended table outside the reply",
         [](FirmwareState& s) {
             // The patch rewrites bytes of the pair reply at offset 512, as the case name
             // describes.
             s.patches.push_back({kMirrorPairRead, {}, 512, {0xF0, 0xFF}});
         },
         1},
        {"extended table past the reported total",
         [](FirmwareState& s) {
             s.patches.push_back({kMirrorPairRead, {}, 512, {0x10, 0x05}});
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareState st = WithDrives(6);
        st.add_configured_drive(0, {0, 1, 2, 3}, 1u << 20).fault_tolerance = 2;
        st.mirror_pairs = {{0, {{0, 1}, {1, 0}, {2, 3}, {3, 2}}}};
        c.edit(st);
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        // Keeps the failures' log messages out of the test output.
        TelmarLogCapture quiet;
        // The allocation count is taken before the call. Comparing it afterwards proves every
        // failure path frees what it built.
        const VK_UINT64 held = _VK_curr_alloc;
        // The same non-null seed as in Groups, so the nullptr check below means something.
        PRAID_GROUP_INFO info = reinterpret_cast<PRAID_GROUP_INFO>(1);
        EXPECT_EQ(VK_CreateLogicalDriveRaidGroupEnumerator(cda(), 0, &info), 0);
        EXPECT_EQ(info, nullptr);
        EXPECT_EQ(_VK_curr_alloc, held); // the partial enumerator and the reply are gone
        EXPECT_EQ(Sent(kMirrorPairRead), c.reads);
        StopController();
    }
}

// ---- LU cache ----------------------------------------------------------------------------------------

// Logical drive 0 cached by LU cache logical drive 1.
FirmwareState WithLUCache() {
    // The test also sets the "lu_cache" page, with bytes as given.
    FirmwareState st = WithDrives(4);
    st.set_page("lu_cache", {0x20, 0x00, 0x00});
    st.add_configured_drive(0, {0, 1}, 1u << 20);
    st.add_configured_drive(1, {2, 3}, 1u << 18);
    FwLogicalDrive& data = *st.find_configured_drive(0);
    // With lu_cache_bits set and lu_cache_other naming drive 1, drive 0 is the cached drive;
    // VK_GetLogicalDriveLUCacheNumber returns 1 for it.
    data.lu_cache_bits = 0x01;
    data.lu_cache_other = 1;
    FwLogicalDrive& cache = *st.find_configured_drive(1);
    // Drive 1 has property 0x04 and lu_cache_other pointing back at drive 0.
    cache.property = 0x04;
    cache.lu_cache_other = 0;
    for (FwLogicalDrive* ld : {&data, &cache}) {
        // The twelve counters are distinct, so each statistics field can be traced to its position
        // in the reply.
        ld->lu_cache_counters = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        // With 400 starting dirty lines and 100 left, flush progress is (400 − 100) / 400 = 75
        // percent.
        ld->lu_cache_starting_dirty_lines = 400;
        ld->lu_cache_dirty_lines = 100;
        ld->lu_cache_state_stats = kLUCacheStateFlushing;
        ld->lu_write_policy_reason = kWritePolicyStatusCacheLUNDegraded;
    }
    return st;
}

TEST_F(LogicalDrivesHost, LUCacheStatisticsTakeLockedMissesOnlyFromALongReply) {
    // Valid lengths 90 and 98 are short replies; 108 is long enough to carry the locked-miss
    // counters.
    for (const std::uint16_t valid : {std::uint16_t{90}, std::uint16_t{98}, std::uint16_t{108}}) {
        SCOPED_TRACE(valid);
        FirmwareState st = WithLUCache();
        st.find_configured_drive(0)->lu_cache_stats_valid_length = valid;
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        VK_LU_CACHE_STATISTICS stats;
        // The 0xAB fill shows which fields the call leaves unwritten.
        std::memset(&stats, 0xAB, sizeof(stats));
        constexpr VK_QWORD kUntouched = 0xABABABABABABABABull;
        ASSERT_EQ(VK_GetLogicalDriveLUCacheStats(cda(), 0, &stats), kTrue);
        // Counters in reply order: hits 1, misses 2, 3, 4; write hits 5, misses 6, 7, 8; totals 9,
        // 10; locked 11, 12.
        EXPECT_EQ(stats.read_cache_hits, 1u);
        EXPECT_EQ(stats.read_cache_misses_skip, 4u);
        EXPECT_EQ(stats.write_cache_misses_skip, 8u);
        // Only a reply longer than 98 bytes supplies the locked misses and the totals.
        if (valid > 98) {
            EXPECT_EQ(stats.read_cache_misses_locked, 11u);
            EXPECT_EQ(stats.write_cache_misses_locked, 12u);
            EXPECT_EQ(stats.read_cache_misses_total, 9u);
            EXPECT_EQ(stats.write_cache_misses_total, 10u);
        } else {
            EXPECT_EQ(stats.read_cache_misses_locked, kUntouched);
            EXPECT_EQ(stats.write_cache_misses_locked, kUntouched);
            // On a short reply, each total is the sum of its three miss counters: 2 + 3 + 4 = 9
            // for reads and 6 + 7 + 8 = 21 for writes. The locked fields are not written.
            EXPECT_EQ(stats.read_cache_misses_total, 2u + 3u + 4u);
            EXPECT_EQ(stats.write_cache_misses_total, 6u + 7u + 8u);
        }
        StopController();
    }
}

TEST_F(LogicalDrivesHost, LUCacheStatusWordAndDirtyLinesComeFromTheirReplies) {
    ASSERT_NO_FATAL_FAILURE(Start(WithLUCache()));
    // One word packs the cache state and the write-policy reason, which the macros below take
    // apart.
    const VK_WORD word = VK_GetLogicalDriveLUCacheStatusInfo(cda(), 0);
    EXPECT_EQ(LU_CACHE_STATE(word), kLUCacheStateFlushing);
    EXPECT_EQ(LU_CACHE_WRITE_POLICY_REASON(word), kWritePolicyStatusCacheLUNDegraded);
    // One 64-bit value packs the starting and current dirty-line counts, and the progress is
    // derived from them.
    const VK_QWORD lines = VK_GetLogicalDriveLUCacheDirtyLinesCount(cda(), 0);
    EXPECT_EQ(LU_CACHE_STARTING_DIRTY_LINES(lines), 400u);
    EXPECT_EQ(LU_CACHE_DIRTY_LINES(lines), 100u);
    EXPECT_EQ(LU_CACHE_FLUSH_PROGRESS_INT(lines), 75u);
    EXPECT_EQ(VK_GetLogicalDriveLUCacheNumber(cda(), 0), 1);
    // An out-of-range drive number returns 0.
    EXPECT_EQ(VK_GetLogicalDriveLUCacheStatusInfo(cda(), 64), 0);
}

// ---- Logical-drive status and health -----------------------------------------------------------------

TEST_F(LogicalDrivesHost, StatusWordAndHealthOfALogicalDrive) {
    // `edit` changes drive 0, and `ld` is the number queried. Querying 70 returns word 0 and
    // health OK even though drive 0 exists.
    struct Case {
        const char* name;
        void (*edit)(FwLogicalDrive&);
        VK_WORD ld;
        VK_DWORD word;
        VK_BYTE health;
    } const cases[] = {
        {"OK", [](FwLogicalDrive&) {}, 0, 0, kLogicalDriveHealthOK},
        {"unit 0 erasing reads 15", [](FwLogicalDrive& l) { l.unit_flags = 0x80; }, 0, 15,
         kLogicalDriveHealthCritical},
        {"failed during a transformation",
         [](FwLogicalDrive& l) {
             // unit_status stays in the low byte of the word and the transformation failure adds
             // 0x100, so the word reads 0x101.
             l.unit_status = 1;
             l.expand_failure = 1;
         },
         0, 0x101, kLogicalDriveHealthCritical},
        {"media exchanged while recovering",
         [](FwLogicalDrive& l) {
             // Status 5 plus the media-exchanged flag at 0x200 gives 0x205; health is only
             // Warning.
             l.unit_status = 5;
             l.media_exchanged = 1;
         },
         0, 0x205, kLogicalDriveHealthWarning},
        {"orphan in unit 0",
         [](FwLogicalDrive& l) {
             // An orphan keeps status word 0 but warns.
             l.property = 0x02;
             l.other_signature = 0x5151;
         },
         0, 0, kLogicalDriveHealthWarning},
        {"failed orphan still warns",
         [](FwLogicalDrive& l) {
             // A failed orphan shows status 1 in its word, yet its health stays at Warning rather
             // than Critical.
             l.property = 0x02;
             l.other_signature = 0x5151;
             l.unit_status = 1;
         },
         0, 1, kLogicalDriveHealthWarning},
        {"logical drive 70", [](FwLogicalDrive&) {}, 70, 0, kLogicalDriveHealthOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareState st = WithDrives(2);
        c.edit(st.add_configured_drive(0, {0, 1}, 1u << 20));
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        EXPECT_EQ(VK_GetLogicalDriveStatusInfo(cda(), c.ld), c.word);
        EXPECT_EQ(VK_GetLogicalDriveHealth(cda(), c.ld), c.health);
        StopController();
    }
}

TEST_F(LogicalDrivesHost, OKLogicalDriveOnAForeignOwnedSelfEncryptingDriveWarns) {
    FirmwareState st = WithDrives(2);
    // The test sets the "drive" and "managed_sed" pages with bytes as given.
    st.set_page("drive", {0x08, 0x58, 0x03});
    st.set_page("managed_sed", {0x07});
    st.find_drive(1)->feature_flags = 0x1 | 0x800 | 0x1000; // SED, owned, foreign
    st.add_configured_drive(0, {0, 1}, 1u << 20);
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    // The status word stays 0. The warning comes only from the foreign ownership, which shows in
    // the encryption info and in the array status word.
    EXPECT_EQ(VK_GetLogicalDriveStatusInfo(cda(), 0), 0u);
    EXPECT_TRUE(VK_GetLogicalDriveEncryptionInfo(cda(), 0) & 0x40000);
    EXPECT_EQ(VK_GetLogicalDriveHealth(cda(), 0), kLogicalDriveHealthWarning);
    EXPECT_TRUE(VK_GetArrayStatusInfo(cda(), 0) & kArrayStatusHasSEDForeignLogicalDrive);
}

// ---- Surface analysis --------------------------------------------------------------------------------

FirmwareState WithSurface(std::uint16_t fault_tolerance) {
    // Drive 0 spans three drives with the given fault_tolerance. The single surface entry packs
    // its completion date as year << 16 | month << 8 | day, which is 2020, 3 and 14 here.
    FirmwareState st = WithDrives(3);
    st.add_configured_drive(0, {0, 1, 2}, 1u << 20).fault_tolerance = fault_tolerance;
    st.surface.drives = {
        {.analysis_status = kLogicalDriveSurfaceStatusScanCompleted | kLogicalDriveSurfaceStatusUsesParity,
         .pass_time = 3600,
         .completion_date = 2020u << 16 | 3u << 8 | 14u,
         .completion_time = 45296}};
    return st;
}

TEST_F(LogicalDrivesHost, SurfaceWordAndLastAnalysisOfALogicalDrive) {
    // fault_tolerance 3 gives the parity level whose surface word the entry describes.
    ASSERT_NO_FATAL_FAILURE(Start(WithSurface(3)));
    EXPECT_EQ(VK_GetLogicalDriveSurfaceStatus(cda(), 0),
              kLogicalDriveSurfaceStatusScanCompleted | kLogicalDriveSurfaceStatusUsesParity);
    LOGICAL_DRIVE_SURFACE_ANALYSIS_INFO info = {};
    ASSERT_EQ(VK_GetLogicalDriveSurfaceAnalysisInfo(cda(), 0, &info),
              kGetLogicalDriveSurfaceAnalysisInfoSuccess);
    EXPECT_EQ(info.year_last_scan_completion, 2020);
    EXPECT_EQ(info.month_last_scan_completion, 3);
    EXPECT_EQ(info.day_last_scan_completion, 14);
    EXPECT_EQ(info.seconds_last_scan_completion, 45296u);
    EXPECT_EQ(info.last_analysis_duration_seconds, 3600u);
    // The word is cached until reset; the analysis reads afresh every time.
    VK_GetLogicalDriveSurfaceStatus(cda(), 0);
    VK_GetLogicalDriveSurfaceAnalysisInfo(cda(), 0, &info);
    // Three reads: one for the cached word across both status calls and one for each of the two
    // analysis calls.
    EXPECT_EQ(Sent(kSurfaceRead), 3u);
    VK_ResetSurfaceStatusInformation(cda());
    VK_GetLogicalDriveSurfaceStatus(cda(), 0);
    // After the reset, the status word is read again, making a fourth request.
    EXPECT_EQ(Sent(kSurfaceRead), 4u);
}

TEST_F(LogicalDrivesHost, SurfaceAnswersNothingFromTablesItCannotUse) {
    // `word` is the expected surface status and `result` the analysis outcome. The cases show the
    // two come from separate tables: a bad status table zeroes the word while the analysis still
    // succeeds, and a bad date table leaves the word while the analysis fails.
    struct Case {
        const char* name;
        void (*edit)(FirmwareState&);
        VK_WORD word;
        VK_BYTE result;
    } const cases[] = {
        {"RAID 0 has no surface word",
         [](FirmwareState& s) { s.find_configured_drive(0)->fault_tolerance = 0; }, 0,
         kGetLogicalDriveSurfaceAnalysisInfoSuccess},
        {"day 0", [](FirmwareState& s) { s.surface.drives[0].completion_date = 2020u << 16 | 3u << 8; }, 0x9,
         kGetLogicalDriveSurfaceAnalysisInfoInvalidDataReported},
        {"status table outside the reply",
         [](FirmwareState& s) {
             // The patch rewrites bytes of the surface reply at offset 1432, as the case name
             // describes.
             s.patches.push_back({kSurfaceRead, {}, 1432, {0x00, 0xF0, 0x00, 0x00}});
         },
         0, kGetLogicalDriveSurfaceAnalysisInfoSuccess},
        // The drive's own entry is the reply's last word, but the table of 64 runs past the end.
        {"status table runs past the reply",
         [](FirmwareState& s) {
             s.patches.push_back({kSurfaceRead, {}, 1432, {0xF6, 0x1A, 0x00, 0x00}}); // 6902
             s.patches.push_back({kSurfaceRead, {}, 6902, {0x09, 0x00}});
         },
         0, kGetLogicalDriveSurfaceAnalysisInfoSuccess},
        {"date table outside the reply",
         [](FirmwareState& s) {
             s.patches.push_back({kSurfaceRead, {}, 1444, {0x00, 0xF0, 0x00, 0x00}});
         },
         0x9, kGetLogicalDriveSurfaceAnalysisInfoInvalidDataReported},
        {"date table runs past the reply",
         [](FirmwareState& s) {
             s.patches.push_back({kSurfaceRead, {}, 1444, {0xF4, 0x1A, 0x00, 0x00}}); // 6900
             s.patches.push_back({kSurfaceRead, {}, 6900, {0x01, 0x01, 0xE5, 0x07}}); // 2021-01-01
         },
         0x9, kGetLogicalDriveSurfaceAnalysisInfoInvalidDataReported},
        {"no pass-time table",
         [](FirmwareState& s) {
             // Zeroing the bytes at offset 1440 removes the pass-time table, and the analysis
             // reports invalid data.
             s.patches.push_back({kSurfaceRead, {}, 1440, {0, 0, 0, 0}});
         },
         0x9, kGetLogicalDriveSurfaceAnalysisInfoInvalidDataReported},
        {"read fails",
         [](FirmwareState& s) {
             // The fault makes the surface read fail, so the word is 0 and the analysis reports a
             // failed read.
             qvsim::FwFault f;
             f.bmic = kSurfaceRead;
             f.count = 0;
             f.err = 5;
             s.faults.push_back(f);
         },
         0, kGetLogicalDriveSurfaceAnalysisInfoFailedToReadInfo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareState st = WithSurface(3);
        c.edit(st);
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        // Keeps the failures' log messages out of the test output.
        TelmarLogCapture quiet;
        EXPECT_EQ(VK_GetLogicalDriveSurfaceStatus(cda(), 0), c.word);
        LOGICAL_DRIVE_SURFACE_ANALYSIS_INFO info;
        // The 0x5A fill shows which analysis fields the call writes.
        std::memset(&info, 0x5A, sizeof(info));
        EXPECT_EQ(VK_GetLogicalDriveSurfaceAnalysisInfo(cda(), 0, &info), c.result);
        // For the day-0 case, the year and the duration must come back as 0, not as the fill.
        if (c.result == kGetLogicalDriveSurfaceAnalysisInfoInvalidDataReported &&
            std::string(c.name) == "day 0") {
            EXPECT_EQ(info.year_last_scan_completion, 0);
            EXPECT_EQ(info.last_analysis_duration_seconds, 0u);
        }
        StopController();
    }
}

// ---- Arrays ------------------------------------------------------------------------------------------

TEST_F(LogicalDrivesHost, ArrayCountsSizesAndSpares) {
    // Each drive has 1000 usable blocks. The 700-block logical drive spans drives 0 to 3, and
    // drive 4 is its spare.
    FirmwareState st = WithDrives(8, 1000);
    FwLogicalDrive& ld = st.add_configured_drive(0, {0, 1, 2, 3}, 700);
    ld.spares = {4};
    // The spare is five times larger than the members, yet the total below stays 4 × 1000, so
    // spares do not count toward the array size.
    st.find_drive(4)->total_blocks = 5000 + kReserved;
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    // The alignment is set on the cached array record after Start, and the size calls below use
    // it.
    data()->array_record_list[0].alignment_size_blocks = 128;
    EXPECT_EQ(VK_GetArraySize(cda(), 0, kArrayTotalSizeBlocks), 4000u);
    // With alignment 128, the expected use per drive is 768 blocks, which is 700 rounded up to 6 ×
    // 128. That leaves 1000 − 768 = 232 free blocks on each of the 4 drives.
    EXPECT_EQ(VK_GetArraySize(cda(), 0, kArrayFreeSizeBlocks), (1000u - 768u) * 4);
    EXPECT_EQ(VK_GetArraySize(cda(), 0, kArrayFreeSizeBytes), (1000u - 768u) * 4 * 512);
    EXPECT_EQ(VK_GetArraySize(cda(), 0, kArrayBlockSizeBytes), 512u);
    const VK_DWORD counts = VK_GetArrayPhysicalDriveCounts(cda(), 0);
    EXPECT_EQ(NUM_DATA_PHYSICAL_DRIVES(counts), 4);
    EXPECT_EQ(NUM_SPARE_PHYSICAL_DRIVES(counts), 1);
    EXPECT_EQ(NUM_FAILED_PHYSICAL_DRIVES(counts), 0);
    EXPECT_EQ(VK_GetArrayType(cda(), 0), kArrayTypeData);
    // Array 1 does not exist, so its type is 0.
    EXPECT_EQ(VK_GetArrayType(cda(), 1), 0);
    // Drive 0 is the array's only logical drive, so enumerating after 5 finds nothing and starting
    // from kInvalidLDNumber returns 0.
    EXPECT_EQ(VK_EnumerateArrayLogicalDrives(cda(), 0, 5), kInvalidLDNumber);
    EXPECT_EQ(VK_EnumerateArrayLogicalDrives(cda(), 0, kInvalidLDNumber), 0);
}

// A logical drive whose status or configuration does not read leaves no array model: no drive is
// walked or counted and none stands in an array, so no later array ever takes another's number. The
// next call builds the model again, with no re-initialisation, once the drive reads.
TEST_F(LogicalDrivesHost, DriveThatDoesNotReadLeavesNoModelUntilItReads) {
    // The header comment names these opcodes as the status and configuration reads of a logical
    // drive. Each run fails one of them.
    for (const VK_BYTE opcode : {VK_BYTE{0x12}, VK_BYTE{0x50}}) {
        SCOPED_TRACE(opcode);
        FirmwareState st = WithDrives(6);
        st.add_configured_drive(0, {0, 1}, 1u << 20);
        st.add_configured_drive(1, {2, 3}, 1u << 21).unit_status = 5;
        st.add_configured_drive(2, {4, 5}, 1u << 22).unit_status = 3;
        st.fail_device(opcode, 1, 1, 0);
        // Start is not used, because it asserts that the configuration request succeeds.
        ASSERT_NO_FATAL_FAILURE(StartController(std::move(st)));
        ASSERT_EQ(Initialize(), kInitializeSucceeded);

        auto walked = [&] {
            std::vector<VK_WORD> lds;
            VK_WORD ld;
            FOREACH_LOGICAL_DRIVE(cda(), ld) {
                lds.push_back(ld);
            }
            return lds;
        };
        EXPECT_FALSE(VK_RequestArrayConfigurationInformation(cda()));
        EXPECT_EQ(walked(), std::vector<VK_WORD>{});
        EXPECT_EQ(VK_GetControllerLogicalDriveCounts(cda()), 0u);
        EXPECT_EQ(VK_GetControllerTotalArrayCount(cda()), 0);
        EXPECT_EQ(VK_GetLogicalDriveArray(cda(), 0), kInvalidArrayNumber);
        EXPECT_EQ(VK_GetLogicalDriveArray(cda(), 2), kInvalidArrayNumber);
        // The configured count is still 3 while every array figure reads 0, so that count does not
        // come from the array model.
        EXPECT_EQ(VK_GetControllerConfiguredLogicalDriveCount(cda()), 3);

        // Clearing the faults in the live firmware state is enough: the next query rebuilds the
        // model without a new Initialize.
        fw_->fw_state().faults.clear();
        EXPECT_EQ(walked(), (std::vector<VK_WORD>{0, 1, 2}));
        EXPECT_EQ(VK_GetControllerLogicalDriveCounts(cda()), 3u);
        EXPECT_EQ(VK_GetControllerTotalArrayCount(cda()), 3);
        EXPECT_EQ(VK_GetLogicalDriveArray(cda(), 1), 1);
        EXPECT_EQ(VK_GetLogicalDriveArray(cda(), 2), 2);
        // unit_status 5 and 3 show directly in the status words once the drives read.
        EXPECT_EQ(VK_GetLogicalDriveStatusInfo(cda(), 1), 5u);
        EXPECT_EQ(VK_GetLogicalDriveStatusInfo(cda(), 2), 3u);
        StopController();
    }
}

TEST_F(LogicalDrivesHost, TypeMaskPicksSplitMirrorPrimariesAndBackupsButNotOrphans) {
    FirmwareState st = WithDrives(6);
    FwLogicalDrive& primary = st.add_configured_drive(0, {0, 1}, 1u << 20);
    // The primary's other_signature matches the backup's signature, and the backup's matches the
    // primary's. This cross-reference pairs them.
    primary.signature = 0xA;
    primary.other_signature = 0xB;
    st.add_configured_drive(1, {2, 3}, 1u << 20);
    FwLogicalDrive& backup = *st.find_configured_drive(1);
    backup.property = 0x03;
    backup.signature = 0xB;
    backup.other_signature = 0xA;
    backup.bios_disable_flag = 0x02;
    backup.backup_timestamp = 77;
    st.add_configured_drive(2, {4, 5}, 1u << 20);
    FwLogicalDrive& orphan = *st.find_configured_drive(2);
    // The orphan has the backup property, but its signatures C and D match no other drive.
    orphan.property = 0x03;
    orphan.signature = 0xC;
    orphan.other_signature = 0xD;
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    std::map<VK_BYTE, int> types;
    VK_WORD a;
    // The macro visits arrays whose type is in the mask, so the orphan's array is skipped.
    FOREACH_ARRAY_OF_TYPE(cda(), kArrayTypeSplitMirrorPrimary | kArrayTypeSplitMirrorBackup, a) {
        ++types[VK_GetArrayType(cda(), a)];
    }
    EXPECT_EQ(types,
              (std::map<VK_BYTE, int>{{kArrayTypeSplitMirrorPrimary, 1}, {kArrayTypeSplitMirrorBackup, 1}}));
    EXPECT_EQ(VK_GetArrayType(cda(), VK_GetLogicalDriveArray(cda(), 2)), kArrayTypeSplitMirrorBackupOrphan);
    // Arrays are numbered in the order of their drives: the primary's {0, 1} is array 0, the backup's
    // {2, 3} array 1, and the primary names the backup's array as its split mirror.
    ASSERT_EQ(VK_GetLogicalDriveArray(cda(), 0), 0);
    ASSERT_EQ(VK_GetLogicalDriveArray(cda(), 1), 1);
    EXPECT_EQ(VK_GetArraySplitMirrorNumber(cda(), 0), 1);
}

TEST_F(LogicalDrivesHost, ArrayOfDrivesWithNoUsableBlocksHasNoSize) {
    // Zero usable blocks per drive gives zero total and zero free sizes.
    FirmwareState st = WithDrives(2, 0);
    st.add_configured_drive(0, {0, 1}, 1u << 10);
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    EXPECT_EQ(VK_GetArraySize(cda(), 0, kArrayTotalSizeBlocks), 0u);
    EXPECT_EQ(VK_GetArraySize(cda(), 0, kArrayFreeSizeBytes), 0u);
}

TEST_F(LogicalDrivesHost, MissingDataDriveCountsAsDataAndAsFailed) {
    FirmwareState st = WithDrives(2);
    FwLogicalDrive& ld = st.add_configured_drive(0, {0, 1}, 1u << 20);
    // fault_tolerance 3 with 3 assigned drives, 1 of them missing. The missing drive counts once
    // as data and once as failed: 3 data, 1 failed.
    ld.fault_tolerance = 3;
    ld.missing_drives = 1;
    ld.assigned_drives = 3;
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    const VK_DWORD counts = VK_GetArrayPhysicalDriveCounts(cda(), 0);
    EXPECT_EQ(NUM_DATA_PHYSICAL_DRIVES(counts), 3);
    EXPECT_EQ(NUM_FAILED_PHYSICAL_DRIVES(counts), 1);
    EXPECT_EQ(VK_GetArrayStatusInfo(cda(), 0), kArrayStatusHasFailedDataDrive);
    EXPECT_EQ(VK_GetArrayHealth(cda(), 0), kArrayHealthCritical);
}

TEST_F(LogicalDrivesHost, SpareTypeFollowsTheFirstUsableSpare) {
    FirmwareState st = WithDrives(4);
    FwLogicalDrive& ld = st.add_configured_drive(0, {0, 1}, 1u << 20);
    ld.fault_tolerance = 2;
    // Drive 2 is both listed as a spare and active, so the spare is dedicated and the array status
    // reports an active spare.
    ld.spares = {2};
    ld.active_spares = {2};
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    EXPECT_EQ(VK_GetArraySpareType(cda(), 0), kSpareDriveTypeDedicated);
    EXPECT_TRUE(VK_GetArrayStatusInfo(cda(), 0) & kArrayStatusHasActiveSpare);
}

// ---- Array status, health and roll-up ----------------------------------------------------------------

TEST_F(LogicalDrivesHost, ArrayStatusWordHealthAndRollup) {
    // The health covers only the array, while the roll-up also carries warnings from its drives
    // and spares. A critical roll-up can therefore also carry the warning bit.
    struct Case {
        const char* name;
        void (*edit)(FirmwareState&);
        VK_DWORD word;
        VK_BYTE health;
        VK_BYTE rollup;
    } const cases[] = {
        {"healthy", [](FirmwareState&) {}, kArrayStatusOK, kArrayHealthOK, kArrayHealthRollupOK},
        {"recovering logical drive and a rebuilding drive",
         [](FirmwareState& s) {
             FwLogicalDrive& l = *s.find_configured_drive(0);
             l.unit_status = 5;
             // Drive 1 is rebuilding at 40 percent. That raises the roll-up to Warning while the
             // array health stays OK.
             l.rebuild_percent = {{1, 40}};
         },
         kArrayStatusHasRecoveringLogicalDrive, kArrayHealthOK, kArrayHealthRollupWarning},
        {"missing data drive", [](FirmwareState& s) { s.find_configured_drive(0)->missing_drives = 1; },
         kArrayStatusHasFailedDataDrive, kArrayHealthCritical, kArrayHealthRollupCritical},
        {"critical array whose spare warns",
         [](FirmwareState& s) {
             s.find_configured_drive(0)->missing_drives = 1;
             s.find_configured_drive(0)->spares = {3};
             // The array is critical because of the missing drive, and the worn spare adds the
             // warning bit to its roll-up.
             s.find_drive(3)->extra_device_flags = 0x600; // worn out
         },
         kArrayStatusHasFailedDataDrive, kArrayHealthCritical,
         kArrayHealthRollupCritical | kArrayHealthRollupWarning},
        {"failed logical drive", [](FirmwareState& s) { s.find_configured_drive(0)->unit_status = 1; },
         kArrayStatusHasFailedLogicalDrive, kArrayHealthCritical, kArrayHealthRollupCritical},
        {"degraded logical drive", [](FirmwareState& s) { s.find_configured_drive(0)->unit_status = 3; },
         kArrayStatusHasDegradedLogicalDrive, kArrayHealthCritical,
         kArrayHealthRollupCritical | kArrayHealthRollupWarning},
        {"encryption off is offline, with no volatile-key bit",
         [](FirmwareState& s) {
             s.set_page("encryption", {0x41});
             // Status 24 with these encryption flags reads as offline. Unlike the online case in
             // VolatileKeyOperationIsReportedForAnOnlineLogicalDrive, the volatile-key bit is not
             // set.
             s.find_configured_drive(0)->unit_status = 24;
             s.find_configured_drive(0)->additional_encryption_flags = 0x01 | 0x04;
         },
         kArrayStatusHasOfflineLogicalDrive, kArrayHealthOK, kArrayHealthRollupWarning},
        {"520-byte blocks",
         [](FirmwareState& s) {
             // Every drive and the logical drive use 520-byte blocks. That sets the
             // unsupported-block-size bit but leaves health OK.
             for (auto& d : s.drives) {
                 d.block_size = 520;
             }
             s.find_configured_drive(0)->block_size = 520;
         },
         kArrayStatusUnsupportedBlockSizeForRAIDConfiguration, kArrayHealthOK, kArrayHealthRollupOK},
        {"orphan backup",
         [](FirmwareState& s) {
             s.find_configured_drive(0)->property = 0x02;
             s.find_configured_drive(0)->other_signature = 0x5151;
         },
         kArrayStatusOK, kArrayHealthWarning, kArrayHealthRollupWarning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareState st = WithDrives(4);
        // Every case starts from a three-drive array with fault_tolerance 3 and one spare drive
        // left over for edits.
        st.add_configured_drive(0, {0, 1, 2}, 1u << 20).fault_tolerance = 3;
        c.edit(st);
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        EXPECT_EQ(VK_GetArrayStatusInfo(cda(), 0), c.word);
        EXPECT_EQ(VK_GetArrayHealth(cda(), 0), c.health);
        EXPECT_EQ(VK_GetArrayHealthRollup(cda(), 0), c.rollup);
        // The controller roll-up has at least every bit of the array's roll-up.
        EXPECT_EQ(VK_GetControllerHealthRollup(cda()) & c.rollup, c.rollup);
        StopController();
    }
}

TEST_F(LogicalDrivesHost, ArrayGapIsToleratedUpToTheAlignment) {
    FirmwareState st = WithDrives(2);
    // Both logical drives use the same two drives. One runs from 0 to 900 and the next starts at
    // 1000, leaving a gap of 100 blocks.
    st.add_configured_drive(0, {0, 1}, 900, 0);
    st.add_configured_drive(1, {0, 1}, 900, 1000);
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    ASSERT_EQ(data()->array_record_list[0].ld_count, 2);
    for (const auto& [alignment, word] : std::vector<std::pair<VK_DWORD, VK_DWORD>>{
             {64, kArrayStatusHasGaps}, {100, kArrayStatusOK}, {128, kArrayStatusOK}}) {
        SCOPED_TRACE(alignment);
        data()->array_record_list[0].alignment_size_blocks = alignment;
        EXPECT_EQ(VK_GetArrayStatusInfo(cda(), 0), word);
    }
    // Extents that overlap are a fault too, however large the alignment.
    data()->array_record_list[0].ld_offset_array[1] = 800;
    EXPECT_EQ(VK_GetArrayStatusInfo(cda(), 0), kArrayStatusHasGaps);
    EXPECT_EQ(VK_GetArrayHealth(cda(), 0), kArrayHealthWarning);
}

TEST_F(LogicalDrivesHost, VolatileKeyOperationIsReportedForAnOnlineLogicalDrive) {
    FirmwareState st = WithDrives(2);
    st.set_page("encryption", {0x41});
    FwLogicalDrive& ld = st.add_configured_drive(0, {0, 1}, 1u << 20);
    // The drive is online with the same encryption flags as the offline case, and here the
    // volatile-key bit is reported.
    ld.additional_encryption_flags = 0x01 | 0x04; // volatile key, an operation in progress
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    EXPECT_EQ(VK_GetArrayStatusInfo(cda(), 0), kArrayStatusHasLogicalDriveWithVolatileKeyOp);
}

TEST_F(LogicalDrivesHost, EmptyArraySlotReadsUnsupportedBlockSizeAlone) {
    FirmwareState st = WithDrives(2);
    st.add_configured_drive(0, {0, 1}, 1u << 20);
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    // Slot 5 holds no array, and it reads the unsupported-block-size word alone.
    EXPECT_EQ(VK_GetArrayStatusInfo(cda(), 5), kArrayStatusUnsupportedBlockSizeForRAIDConfiguration);
    // Number 64 is past the slots and returns 0.
    EXPECT_EQ(VK_GetArrayStatusInfo(cda(), 64), 0u);
}

// ---- Staged arrays -----------------------------------------------------------------------------------

TEST_F(LogicalDrivesHost, StagedArrayCountsSaturateAndCountFailedDataDrives) {
    FirmwareState st = WithDrives(4);
    // Clearing device_flags makes drive 2 non-operational, and the staged counts count it as
    // failed.
    st.find_drive(2)->device_flags = 0; // not operational: failed
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    EXPECT_EQ(VK_GetEditableArrayPhysicalDriveCounts(cda(), 0), 0u); // nothing staged

    // The staged configuration is built by hand with VK_malloc and zeroed, holds one array in slot
    // 3, and is attached to the controller data.
    auto* config = static_cast<PEDITABLE_CONFIGURATION>(VK_malloc(sizeof(EDITABLE_CONFIGURATION)));
    ASSERT_NE(config, nullptr);
    std::memset(config, 0, sizeof(*config));
    auto* array = static_cast<PEDITABLE_ARRAY>(VK_malloc(sizeof(EDITABLE_ARRAY)));
    ASSERT_NE(array, nullptr);
    std::memset(array, 0, sizeof(*array));
    config->editable_array_list[3] = array;
    data()->editable_configuration = config;

    struct Case {
        VK_WORD data_count, spare_count;
        VK_DWORD word;
        size_t assertions;
    } const cases[] = {
        {4, 1, 4u | 1u << 8 | 1u << 24, 0},
        {256, 0, 255u | 1u << 24, 1}, // 256 drives read 255, not 0
        {300, 300, 255u | 255u << 8 | 1u << 24, 1},
        {128, 2, 128u | 2u << 8 | 1u << 24, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data_count);
        array->data_drive_count = c.data_count;
        array->spare_drive_count = c.spare_count;
        // Only the first 128 entries are filled. Drive 2 appears once, so the failed count stays 1
        // whatever the data count.
        for (VK_WORD i = 0; i < 128; ++i) {
            array->data_drives[i] = i < 4 ? i : 0; // drive 2 once; the rest repeat drive 0
        }
        // One capture per case, so each case's assertion count stands alone.
        TelmarLogCapture log;
        EXPECT_EQ(VK_GetEditableArrayPhysicalDriveCounts(cda(), 3), c.word);
        EXPECT_EQ(TelmarLogCapture::Count("The data drive count is greater than max pds per array."),
                  c.assertions);
    }
    // Slot 2 is empty and slot 64 lies past the slots; both return 0.
    EXPECT_EQ(VK_GetEditableArrayPhysicalDriveCounts(cda(), 2), 0u);  // empty slot
    EXPECT_EQ(VK_GetEditableArrayPhysicalDriveCounts(cda(), 64), 0u); // past the slots
}

// ---- Caching on the request log ----------------------------------------------------------------------

TEST_F(LogicalDrivesHost, StatusRoundReadsEachLUCacheBufferOnceAndASecondRoundNothing) {
    ASSERT_NO_FATAL_FAILURE(Start(WithLUCache()));
    // One round queries every array's status and roll-up, then the controller roll-up.
    auto round = [&] {
        VK_WORD a;
        FOREACH_ARRAY(cda(), a) {
            VK_GetArrayStatusInfo(cda(), a);
            VK_GetArrayHealthRollup(cda(), a);
        }
        VK_GetControllerHealthRollup(cda());
    };
    round();
    // The cache reads are keyed by the detail field: sub-command in the high 16 bits and logical
    // drive in the low 16. Only requests with lun 1 are counted.
    std::map<std::pair<unsigned, unsigned>, int> reads; // (sub-command, logical drive) -> reads
    for (const qvsim::BmicCdb& b : Received()) {
        if (b.opcode == kCacheRead && b.lun() == 1) {
            ++reads[{b.detail >> 16, b.detail & 0xFFFF}];
        }
    }
    EXPECT_FALSE(reads.empty());
    for (const auto& [key, n] : reads) {
        SCOPED_TRACE(testing::Message() << "sub-command " << key.first << ", logical drive " << key.second);
        // Each (sub-command, drive) pair must be read once, however many status and roll-up calls
        // need it.
        EXPECT_EQ(n, 1);
    }
    // The flushing LU cache shows in the array status of the drive it caches.
    EXPECT_TRUE(VK_GetArrayStatusInfo(cda(), data()->ld_record_list[0].array_number) &
                kArrayStatusHasFlushingLogicalDrive);
    host().clear_requests();
    round();
    // The second round is answered from the values read in the first and sends no request.
    EXPECT_TRUE(SentCdbs().empty());
}

} // namespace

} // namespace telmar_logical_drives_host_test
