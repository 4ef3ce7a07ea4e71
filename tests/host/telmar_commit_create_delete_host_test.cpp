// The commit steps that create new logical drives and delete existing ones, against a simulated
// controller: the configuration copy each builder fills, the creation passes and their retry, the
// partition-table overwrite before a deletion, the single and the all-drives deletion. Each test
// stages, runs the step, and reads the result back from the controller. The geometry of a staged
// logical drive is filled in by the fixture, as the geometry setters would leave it.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ppavl_commands.h"
#include "ppavl_platform.h"
#include "ptelm.h"
#include "ptelm_configuration.h"
#include "ptelm_properties.h"
#include "qvsim/fw_state.h"
#include "qvsim/gtest.h"
#include "qvsim/virtual_clock.h"
#include "telm_cda_internal.h"
#include "telm_cda_writeback.h"
#include "telm_config_commit.h"
#include "telm_private.h"
#include "telmar_host_fixture.h"
#include "../unit/telmar_log_capture.h"

namespace telmar_commit_create_delete_host_test {

namespace {

// A field of a packed wire record, by value: gtest would bind a reference to it, which may be
// misaligned.
template <typename T> T Packed(T value) {
    // Taking the argument by value copies the field out of the packed record at the call site, so
    // the gtest macros compare an aligned temporary instead of referencing the record's own bytes.
    return value;
}

using qvsim::Bytes;
using qvsim::FirmwareState;
using qvsim::FwFault;
using qvsim::FwLogicalDrive;
using qvsim::FwWriteRecord;

// The value the library's calls use for "no drive": VK_CreateEditableArray returns it on failure,
// and enumeration starts from it and ends on it. StageDrive also stores it as the unset LU cache
// number.
constexpr VK_WORD kNone = 0xFFFF;
// Fresh(5) asserts that the reported offset equals this, so the tests can index a copy's raw bytes
// here directly.
constexpr size_t kMemberMapAt = 300; // where the simulated controller reports its extended maps
// 300 plus the 48 bytes of the member map: 384 devices / 8 bits = 48 bytes, so the spare map
// starts right after it.
constexpr size_t kSpareMapAt = 348;  // 384 devices: 48 bytes each
// Byte offsets of the two 16-byte boot LUN identifiers in the data of a 0x63 write; 172 = 156 +
// 16, so the secondary follows the primary directly.
constexpr size_t kPrimaryBootLun = 156;
constexpr size_t kSecondaryBootLun = 172;

// Two 16-byte page 83 identifiers that differ in their later bytes. Logical drive 0 gets kBootId,
// so a boot LUN holding kBootId matches it and one holding kOtherId does not.
const std::array<std::uint8_t, 16> kBootId{0x60, 0x0A, 0x0B, 0x0C, 0x11, 0x22, 0x33, 0x44,
                                           0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC};
const std::array<std::uint8_t, 16> kOtherId{0x60, 0x0A, 0x0B, 0x0C, 0x01, 0x02, 0x03, 0x04,
                                            0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0D};

// Drives 0-11 unassigned; on `configured`, logical drive 0 on drives 10 and 11 (RAID 1).
FirmwareState Drives(bool configured = false) {
    // Each call builds a fresh state, so a test can edit it before Start without affecting the
    // others.
    FirmwareState st;
    for (VK_WORD pd = 0; pd < 12; ++pd) {
        st.add_drive(pd);
    }
    if (configured) {
        // The 1u << 20 is the drive's size in blocks. Fault tolerance 2 is the same mode the RAID
        // 1 row of the builder table expects to be written.
        st.add_configured_drive(0, {10, 11}, 1u << 20).fault_tolerance = 2;
    }
    return st;
}

// Without the extended drive map (raid page bFlags2 0x08 clear).
void NoExtendedMap(FirmwareState& st) {
    // Replaces the whole raid page with these eight bytes. A test started from this state sees the
    // builders fall back to the 128-drive maps.
    st.set_page("raid", {0x02, 0x04, 0x05, 0x00, 0x0F, 0x04, 0x00, 0x00});
}

// A BMIC write fault on `opcode` to `device`. `nth` picks which matching write fails first,
// counting from 1, and `count` how many fail in a row. FailWrite(0x51, 5, 1, 2) therefore refuses
// both the first creation and its retry. The sense is fixed format with sense key 0x05, illegal
// request.
FwFault FailWrite(VK_BYTE opcode, VK_WORD device, unsigned nth = 1, unsigned count = 1) {
    FwFault f;
    f.bmic = opcode;
    f.device = device;
    f.write = true;
    f.nth = nth;
    f.count = count;
    f.sense = qvsim::fixed_sense(0x05, 0x26, 0x00);
    return f;
}

// A SCSI-level fault on a CDB opcode (0x88 READ(16), 0x8A WRITE(16)) to logical drive `ld`,
// failing with EIO. With the default count of 0, the "reads fail" row below sees both of its reads
// refused.
FwFault FailBlock(VK_BYTE opcode, VK_WORD ld, unsigned count = 0) {
    FwFault f;
    f.scsi = opcode;
    f.device = ld;
    f.count = count;
    f.err = EIO;
    return f;
}

// Bits are taken least significant first within each byte, and the result comes out in ascending
// order. Bit n sits in byte n / 8 at bit n % 8: a first byte of 0x88 gives {3, 7}, and drive 128
// is bit 0 of byte 16.
std::vector<VK_WORD> MapBits(const VK_BYTE* map, size_t bytes) {
    std::vector<VK_WORD> out;
    for (size_t n = 0; n < 8 * bytes; ++n) {
        if (map[n / 8] & (1u << (n % 8))) {
            out.push_back(static_cast<VK_WORD>(n));
        }
    }
    return out;
}

// Fixes the local time zone for a scope, so that local times are the virtual clock's UTC.
class UtcScope {
public:
    // The previous TZ is kept only if it was set. An empty previous_ makes the destructor unset TZ
    // rather than set it to an empty value.
    UtcScope() {
        const char* tz = std::getenv("TZ");
        if (tz != nullptr) {
            previous_ = tz;
        }
        // "UTC0" names a zone with no offset. tzset must follow so that the C library's later
        // local-time conversions pick up the change.
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    ~UtcScope() {
        // Restoring and calling tzset again returns later tests to the process's own zone, even
        // when a test in the scope fails.
        if (previous_) {
            setenv("TZ", previous_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    // Holds the saved TZ value, or nothing when TZ was not set on entry.
    std::optional<std::string> previous_;
};

// Turns a calendar time into seconds since the epoch, read as UTC. timegm ignores TZ, so the clock
// the tests set agrees with the UtcScope local time. For 2026-03-07 the fields are tm_year 126 and
// tm_mon 2.
std::int64_t UtcSeconds(int year, int month, int day, int hour, int minute, int second) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<std::int64_t>(timegm(&t));
}

// A controller-host fixture that stages arrays and drives directly in the library's editable
// configuration, bypassing the setters. It reads the outcome back from both the request log and
// the simulated firmware state.
class CommitCreateDeleteHost : public telmar_host::ControllerHost {
public:
    // Starts the controller; with `editable`, a staged configuration is created from it.
    void Start(FirmwareState st, bool editable = true) {
        // Lets one test restart the controller with a new firmware state, as the table-driven
        // tests do for each row.
        if (initialised_) {
            StopController();
        }
        // An ASSERT inside a void helper returns only from the helper. This is why every caller
        // wraps Start in ASSERT_NO_FATAL_FAILURE.
        ASSERT_NO_FATAL_FAILURE(StartController(std::move(st)));
        ASSERT_EQ(Initialize(), kInitializeSucceeded);
        if (editable) {
            ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
        }
        // Drops the requests and writes made while initialising and staging, so each test's Taken
        // and SentWrites see only the step under test.
        Forget();
    }
    // Clears the request log and the writes kept so far.
    void Forget() {
        host().clear_requests();
        state().updates.writes.clear();
    }
    FirmwareState& state() { return fw_->fw_state(); }
    // The staged configuration the library keeps in its CDA. The Stage helpers write into it as
    // the geometry setters would.
    PEDITABLE_CONFIGURATION config() { return _VK_CDA(cda())->editable_configuration; }

    // A new staged array of `data` drives and `spares`, each drive staged with its usage.
    PEDITABLE_ARRAY StageArray(const std::vector<VK_WORD>& data, const std::vector<VK_WORD>& spares,
                               VK_BYTE spare_usage = kPhysicalDriveUsageShareableStandbySpare) {
        // Creates the array through the library so that it gets a slot and number. The members are
        // then filled in by hand.
        const VK_WORD n = VK_CreateEditableArray(cda());
        EXPECT_NE(n, kNone);
        // Returning early keeps the function from indexing editable_array_list with 0xFFFF. The
        // EXPECT above has already recorded the failure.
        if (n == kNone) {
            return nullptr;
        }
        PEDITABLE_ARRAY a = config()->editable_array_list[n];
        for (VK_WORD pd : data) {
            a->data_drives[a->data_drive_count++] = pd;
            // Each drive's usage is staged alongside the membership, since the builders and the
            // spare rules read the per-drive usage.
            config()->editable_pd_list[pd].config_usage_info = kPhysicalDriveUsageData;
        }
        for (VK_WORD pd : spares) {
            a->spare_drives[a->spare_drive_count++] = pd;
            config()->editable_pd_list[pd].config_usage_info = spare_usage;
        }
        // Matches the 512-byte block size that StageDrive gives its logical drive.
        a->common_block_size = 512;
        return a;
    }

    // A new staged logical drive `ld` on `array`, its fields filled as the geometry setters would.
    PEDITABLE_LOGICAL_DRIVE StageDrive(VK_WORD ld, PEDITABLE_ARRAY array, VK_BYTE raid,
                                       VK_QWORD blocks_per_drive, VK_QWORD size) {
        // Allocated with the library's allocator and zeroed, so every field not named below reads
        // 0. The record goes into the configuration's list, which holds it from then on.
        auto* r = static_cast<PEDITABLE_LOGICAL_DRIVE>(VK_malloc(sizeof(EDITABLE_LOGICAL_DRIVE)));
        std::memset(r, 0, sizeof(*r));
        // The flags mark a new drive with its array, RAID, strip, size and placement all set,
        // which is what the creation passes look for.
        r->flags = kEditableLDNewDrive | kEditableLDArraySet | kEditableLDRAIDSet | kEditableLDStripSizeSet |
                   kEditableLDSizeSet | kEditableLDPlaced;
        r->ld_number = ld;
        r->editable_array_number = array->editable_array_number;
        r->RAID_level = raid;
        r->strip_size_blocks = 256;
        r->block_size_bytes = 512;
        // The data starts 2048 blocks into each member. The plaintext test reads this back as
        // qwExtendedOffsetToData.
        r->physical_drive_offset_block = 2048;
        r->physical_drive_blocks_per_drive = blocks_per_drive;
        r->drive_size_blocks = size;
        r->sectors_per_track = 32;
        r->logical_drive_accelerator = 2;
        r->lu_cache_ld_number = kNone;
        // The drive is registered in three places: the configuration's list, its count, and the
        // array's own list. All three must agree for the passes to find it and its array.
        config()->editable_ld_list[ld] = r;
        ++config()->editable_ld_count;
        array->logical_drives[array->logical_drive_count++] = ld;
        return r;
    }

    // The configuration copy of `ld` as the controller hands it out for an update.
    LOGICAL_DRIVE_CONFIG Fresh(VK_WORD ld) {
        LOGICAL_DRIVE_CONFIG copy{};
        // The library allocates the buffer and hands it over. It is copied out and freed at once,
        // so callers get a value they can edit freely. On failure a zeroed copy is returned.
        LOGICAL_DRIVE_CONFIG* p = VK_GetLogicalDriveConfigurationBufferForUpdate(cda(), ld);
        EXPECT_NE(p, nullptr);
        if (p != nullptr) {
            copy = *p;
            VK_free(p);
        }
        return copy;
    }

    // The writes of one opcode the controller took, in order.
    std::vector<FwWriteRecord> Taken(VK_BYTE opcode) {
        // Reads the firmware's record of writes it accepted. A refused write is absent here,
        // unlike in SentWrites, which reads the request log.
        std::vector<FwWriteRecord> out;
        for (const FwWriteRecord& w : state().updates.writes) {
            if (w.opcode == opcode) {
                out.push_back(w);
            }
        }
        return out;
    }

    // BMIC opcodes sent as writes, refused ones included.
    std::vector<int> SentWrites() {
        std::vector<int> out;
        for (const qvsim::BmicCdb& b : Received()) {
            if (b.write) {
                out.push_back(b.opcode);
            }
        }
        return out;
    }

    // The READ(16) and WRITE(16) commands sent: opcode, LBA and block count.
    struct BlockIo {
        int opcode;
        std::uint64_t lba;
        std::uint32_t count;
        bool operator==(const BlockIo&) const = default;
    };
    // Reads back the READ(16) and WRITE(16) CDBs that were sent. Bytes 2 to 9 hold the big-endian
    // LBA and bytes 10 to 13 the big-endian transfer length. A CDB of 88 00 00..00 01 00 00 00 01
    // therefore becomes {0x88, 1, 1}.
    std::vector<BlockIo> BlockCommands() {
        std::vector<BlockIo> out;
        for (const auto& cdb : SentCdbs()) {
            if (cdb.size() == 16 && (cdb[0] == 0x88 || cdb[0] == 0x8A)) {
                std::uint64_t lba = 0;
                for (int k = 2; k < 10; ++k) {
                    lba = lba << 8 | cdb[k];
                }
                std::uint32_t count = 0;
                for (int k = 10; k < 14; ++k) {
                    count = count << 8 | cdb[k];
                }
                out.push_back({cdb[0], lba, count});
            }
        }
        return out;
    }

    // A block of a logical drive's store (zeros when it holds none).
    Bytes Block(VK_WORD ld, std::uint64_t lba) {
        // Only blocks the simulator stores are kept. Any other LBA of the drive reads as zeros,
        // which is how the tests make a block "hold nothing".
        const FwLogicalDrive* l = state().find_configured_drive(ld);
        if (l != nullptr) {
            for (const auto& b : l->blocks) {
                if (b.lba == lba) {
                    return b.data;
                }
            }
        }
        // The block size is the drive's own, or 512 when the drive is gone or reports a size of 0.
        return Bytes(l != nullptr && l->block_size ? l->block_size : 512, 0);
    }

    // Re-reads the controller.
    void Reread() { ASSERT_EQ(VK_ReInitializeCDA(cda()), kInitializeSucceeded); }

    // Collects the library's log lines. The tests count exact messages, newlines included, so a
    // changed message text breaks them.
    TelmarLogCapture log_;
};

std::string Text(const Bytes& b, size_t at, size_t n) {
    // A block shorter than `at + n` yields an empty string, so the comparison fails without
    // reading past the buffer.
    return b.size() >= at + n
               ? std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n))
               : std::string();
}

// ---- Creation: the builders -------------------------------------------------------------------

TEST_F(CommitCreateDeleteHost, FaultToleranceByRAIDCode) {
    // `mode`, `distribution`, `groups_written` and `consumed` are the values expected after the
    // builder runs for `raid` with `groups` parity groups on `drives` data drives.
    struct Row {
        VK_BYTE raid;
        VK_BYTE groups;
        VK_WORD drives;
        VK_WORD mode;
        VK_BYTE distribution;
        VK_BYTE groups_written;
        VK_WORD consumed;
    };
    // RAID 50 and 60, the rows with two parity groups, are the only ones expecting distribution 7
    // and a written group count. Consumed drives scale with the groups: RAID 60 with 2 groups
    // expects 4, twice the 2 of RAID 6. The RAID 0, 1 and 10 rows expect 0 written over the fill.
    const Row rows[] = {
        {kRAID0, 0, 3, 0, 2, 0, 0},  {kRAID1, 0, 2, 2, 2, 0, 0},       {kRAID10, 0, 4, 2, 2, 0, 0},
        {kRAID5, 0, 3, 3, 2, 0, 0},  {kRAID50, 2, 6, 3, 7, 2, 2},      {kRAID6, 0, 5, 5, 2, 0, 2},
        {kRAID60, 2, 8, 5, 7, 2, 4}, {kRAID1Triple, 0, 3, 6, 2, 0, 2}, {kRAID10Triple, 0, 6, 6, 2, 0, 4},
    };
    ASSERT_NO_FATAL_FAILURE(Start(Drives()));
    PEDITABLE_ARRAY a = StageArray({0, 1, 2, 3, 4, 5, 6, 7}, {});
    PEDITABLE_LOGICAL_DRIVE ld = StageDrive(5, a, kRAID5, 1000, 1000);
    // 0x12345 does not fit in 16 bits. Every row expects wDistribution to be 0x2345, the low half.
    ld->strip_size_blocks = 0x12345;
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.raid));
        ld->RAID_level = row.raid;
        ld->num_parity_groups = row.groups;
        a->data_drive_count = row.drives;
        LOGICAL_DRIVE_CONFIG c{};
        // Filling the copy with 0xA5 makes each field the builder leaves alone recognisable
        // afterwards.
        std::memset(&c, 0xA5, sizeof(c));
        __VK_ManageEditableLogicalDriveFaultTolerance(cda(), 5, &c);
        EXPECT_EQ(Packed(c.wFaultToleranceMode), row.mode);
        EXPECT_EQ(Packed(c.bDataDistributionMode), row.distribution);
        EXPECT_EQ(Packed(c.bNumberOfParityGroups), row.groups_written);
        EXPECT_EQ(Packed(c.wDrivesConsumedForFaultTolerance), row.consumed);
        EXPECT_EQ(Packed(c.wDistribution), 0x2345) << "the strip's low 16 bits";
    }
    // Another code leaves the four fields as read; the strip is still written.
    ld->RAID_level = 0x42;
    LOGICAL_DRIVE_CONFIG c{};
    std::memset(&c, 0xA5, sizeof(c));
    __VK_ManageEditableLogicalDriveFaultTolerance(cda(), 5, &c);
    EXPECT_EQ(Packed(c.wFaultToleranceMode), 0xA5A5);
    EXPECT_EQ(Packed(c.bDataDistributionMode), 0xA5);
    EXPECT_EQ(Packed(c.bNumberOfParityGroups), 0xA5);
    EXPECT_EQ(Packed(c.wDrivesConsumedForFaultTolerance), 0xA5A5);
    EXPECT_EQ(Packed(c.wDistribution), 0x2345);
}

TEST_F(CommitCreateDeleteHost, SizeOffsetAndDriveParameterTable) {
    // `cylinders` and `data_offset` are the values expected for a staged `size` and `offset`.
    struct Row {
        VK_QWORD size;
        VK_QWORD offset;
        VK_WORD cylinders;
        VK_DWORD data_offset;
    };
    // The expected cylinders equal the size divided by 8160, limited to 0xFFFF: 8160 gives 1, 8159
    // gives 0, and 534765600 = 65535 × 8160 gives 65535. data_offset keeps the offset up to
    // 0xFFFFFFFF and otherwise holds 0xFFFFFFFF, while qwExtendedOffsetToData keeps all 64 bits.
    const Row rows[] = {
        {534765601, 2048, 0xFFFF, 2048},
        {534765600, 0xFFFFFFFEull, 65535, 0xFFFFFFFEu},
        {8160, 0xFFFFFFFFull, 1, 0xFFFFFFFFu},
        {8159, 1ull << 32, 0, 0xFFFFFFFFu},
        {(1ull << 40) + 5, (1ull << 40) + 7, 0xFFFF, 0xFFFFFFFFu},
    };
    ASSERT_NO_FATAL_FAILURE(Start(Drives()));
    PEDITABLE_ARRAY a = StageArray({0, 1}, {});
    PEDITABLE_LOGICAL_DRIVE ld = StageDrive(5, a, kRAID1, 1000, 1000);
    // These differ from StageDrive's 32 and 512, so the test can see that the table and wBlockSize
    // take the staged values.
    ld->sectors_per_track = 63;
    ld->block_size_bytes = 4096;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        ld->drive_size_blocks = row.size;
        ld->physical_drive_offset_block = row.offset;
        LOGICAL_DRIVE_CONFIG c{};
        std::memset(&c, 0x5C, sizeof(c));
        __VK_ManageEditableLogicalDriveSize(cda(), 5, &c);
        EXPECT_EQ(Packed(c.data_offset), row.data_offset);
        EXPECT_EQ(Packed(c.qwExtendedOffsetToData), row.offset);
        EXPECT_EQ(Packed(c.qwBigBlocksInLogicalDrive), row.size);
        EXPECT_EQ(Packed(c.wBlockSize), 4096);
        const DRIVE_PARAM_TABLE& t = c.logicalDriveParamTable;
        EXPECT_EQ(Packed(t.wMaxCylinders), row.cylinders);
        EXPECT_EQ(Packed(t.wLandingZone), row.cylinders);
        EXPECT_EQ(Packed(t.bMaxHeads), 255);
        EXPECT_EQ(Packed(t.bSectorsPerTrack), 63);
        EXPECT_EQ(Packed(t.bDriveControl), 8);
        EXPECT_EQ(Packed(t.wPreCompCylinder), 0xFFFF);
        EXPECT_EQ(Packed(t.bTranslationSignature), 0x5C) << "fields not named stay as read";
        // The bytes of the whole table are summed modulo 256. The builder's checksum byte makes
        // the total 0 in every row.
        VK_BYTE sum = 0;
        for (size_t i = 0; i < sizeof(t); ++i) {
            sum = static_cast<VK_BYTE>(sum + reinterpret_cast<const VK_BYTE*>(&t)[i]);
        }
        EXPECT_EQ(sum, 0) << "the table sums to 0";
    }
}

// The data and spare maps of a copy as the controller reported it, with the extended map and without.
TEST_F(CommitCreateDeleteHost, DriveMapsFollowTheControllersMaps) {
    ASSERT_NO_FATAL_FAILURE(Start(Drives()));
    PEDITABLE_ARRAY a = StageArray({3, 9, 7}, {4, 8});
    // This replaces drive 9 in the array's member list with 128, one past the 128-drive map. Drive
    // 9 is still staged with data usage.
    a->data_drives[1] = 128; // staged beyond the 128-drive map
    a->spare_drives[1] = 200;
    StageDrive(5, a, kRAID5, 1000, 2000);
    // The same activation mode as the rows of the spare test that write spares.
    config()->controller_spare_activation_mode = kControllerSAMTypePredictive;
    const LOGICAL_DRIVE_CONFIG read = Fresh(5);
    ASSERT_EQ(read.wOffsetToExtendedDriveAssignmentMap, kMemberMapAt);
    ASSERT_EQ(read.wMaximumPhysicalDevicesSupported, 384);

    // The extended maps at the offsets read, each cleared first; the 128-drive maps zeroed.
    LOGICAL_DRIVE_CONFIG c = read;
    auto* raw = reinterpret_cast<VK_BYTE*>(&c);
    // 96 bytes cover both extended maps, 48 each. Filling them with 0xFF shows that the builders
    // clear each map before setting bits.
    std::memset(raw + kMemberMapAt, 0xFF, 96);
    std::memset(c.pbBigDriveAssignmentMap, 0xFF, 32);
    c.dwDriveAssignmentMap = 0xFFFFFFFF;
    // A nonzero order-list offset that the builder is expected to reset to 0.
    c.wOffsetToExtendedPhysicalDriveOrderList = 77;
    __VK_ManageEditableLogicalDriveDataDrives(cda(), 5, &c);
    __VK_ManageEditableLogicalDriveSpareDrives(cda(), 5, &c);
    EXPECT_EQ(MapBits(raw + kMemberMapAt, 48), (std::vector<VK_WORD>{3, 7, 128}));
    EXPECT_EQ(MapBits(raw + kSpareMapAt, 48), (std::vector<VK_WORD>{4, 200}));
    EXPECT_EQ(MapBits(c.pbBigDriveAssignmentMap, 32), std::vector<VK_WORD>{});
    EXPECT_EQ(Packed(c.dwDriveAssignmentMap), 0u);
    EXPECT_EQ(Packed(c.dwSpareAssignmentMap), 0u);
    EXPECT_EQ(Packed(c.wOffsetToExtendedPhysicalDriveOrderList), 0);
    EXPECT_EQ(Packed(c.wAssignedDrives), 3);
    EXPECT_EQ(Packed(c.wPhysicalDrives), 3) << "staged data drives 3, 7 and (as a number) 9";

    // Moved maps: the bits land where the read said.
    c = read;
    c.wOffsetToExtendedDriveAssignmentMap = 500;
    c.wOffsetToExtendedSpareAssignmentMap = 440;
    __VK_ManageEditableLogicalDriveDataDrives(cda(), 5, &c);
    __VK_ManageEditableLogicalDriveSpareDrives(cda(), 5, &c);
    EXPECT_EQ(MapBits(raw + 500, 48), (std::vector<VK_WORD>{3, 7, 128}));
    EXPECT_EQ(MapBits(raw + 440, 48), (std::vector<VK_WORD>{4, 200}));
    // The 96 bytes at the old offsets come from the read copy and are expected to stay empty,
    // showing that the bits follow the moved offsets.
    EXPECT_EQ(MapBits(raw + kMemberMapAt, 96), std::vector<VK_WORD>{}) << "nothing at the old offsets";

    // Without the extended map: the 128-drive maps; drive 128 and 200 are logged and left out.
    FirmwareState st = Drives();
    NoExtendedMap(st);
    ASSERT_NO_FATAL_FAILURE(Start(st));
    a = StageArray({3, 9, 7}, {4, 8});
    a->data_drives[1] = 128;
    a->spare_drives[1] = 200;
    StageDrive(5, a, kRAID5, 1000, 2000);
    config()->controller_spare_activation_mode = kControllerSAMTypePredictive;
    c = Fresh(5);
    __VK_ManageEditableLogicalDriveDataDrives(cda(), 5, &c);
    __VK_ManageEditableLogicalDriveSpareDrives(cda(), 5, &c);
    // With 16-byte maps, 128 bits, drives 128 and 200 cannot be placed. Only 3 and 7 land in the
    // data map and only 4 in the spare map.
    EXPECT_EQ(MapBits(c.pbBigDriveAssignmentMap, 16), (std::vector<VK_WORD>{3, 7}));
    EXPECT_EQ(MapBits(c.pbBigSpareAssignmentMap, 16), (std::vector<VK_WORD>{4}));
    EXPECT_EQ(Packed(c.wOffsetToExtendedDriveAssignmentMap), 0);
    EXPECT_EQ(Packed(c.wOffsetToExtendedSpareAssignmentMap), 0);
    EXPECT_EQ(MapBits(raw + kMemberMapAt, 96), std::vector<VK_WORD>{}) << "the extended maps untouched";
    EXPECT_EQ(log_.Count("Invalid pd number 128 for big data assignment map for ld 5"), 1u);
    EXPECT_EQ(log_.Count("Invalid pd number for big spare assignment map for ld 5"), 1u);
}

// Maps the controller reported where they cannot be written take the missing-map path: nothing
// is written past the copy, past its total, over its fixed fields, or past the map's own span.
TEST_F(CommitCreateDeleteHost, UnusableExtendedMapsAreLoggedAndNotWritten) {
    struct Row {
        // `missing` says whether the builder must log the missing map and write nothing past the
        // fixed fields. `written` lists the bits expected in the map otherwise.
        const char* name;
        std::function<void(LOGICAL_DRIVE_CONFIG&)> edit;
        std::vector<VK_WORD> data;
        bool missing;
        std::vector<VK_WORD> written;
    };
    const Row rows[] = {
        {"offset 0",
         [](LOGICAL_DRIVE_CONFIG& c) { c.wOffsetToExtendedDriveAssignmentMap = 0; },
         {3},
         true,
         {}},
        {"no devices",
         [](LOGICAL_DRIVE_CONFIG& c) { c.wMaximumPhysicalDevicesSupported = 0; },
         {3},
         true,
         {}},
        {"past the buffer",
         [](LOGICAL_DRIVE_CONFIG& c) { c.wOffsetToExtendedDriveAssignmentMap = 640; },
         {3},
         true,
         {}},
        {"past the reported total",
         [](LOGICAL_DRIVE_CONFIG& c) { c.dwTotalStructureLength = 320; },
         {3},
         true,
         {}},
        {"among the fixed fields",
         [](LOGICAL_DRIVE_CONFIG& c) { c.wOffsetToExtendedDriveAssignmentMap = 10; },
         {3},
         true,
         {}},
        // 4,000 devices need 500 bytes: more than the copy holds past 300, though the low byte of
        // the count alone (4000 / 8 = 500, kept to 8 bits: 244) would have fitted.
        {"too many devices for the copy",
         [](LOGICAL_DRIVE_CONFIG& c) { c.wMaximumPhysicalDevicesSupported = 4000; },
         {3},
         true,
         {}},
        // 2,100 devices: 263 bytes from 300 fit; drive 2,080 lies inside the span, beyond 8 bits of it.
        {"a large map is sized in full",
         [](LOGICAL_DRIVE_CONFIG& c) { c.wMaximumPhysicalDevicesSupported = 2100; },
         {3, 2080},
         false,
         {3, 2080}},
        {"drive at the device count",
         [](LOGICAL_DRIVE_CONFIG& c) { c.wMaximumPhysicalDevicesSupported = 16; },
         {3, 16, 15},
         false,
         {3, 15}},
    };
    // The copy is read once and each row edits a fresh duplicate of it, so the rows cannot affect
    // one another.
    ASSERT_NO_FATAL_FAILURE(Start(Drives()));
    PEDITABLE_ARRAY a = StageArray({3}, {});
    StageDrive(5, a, kRAID0, 1000, 1000);
    const LOGICAL_DRIVE_CONFIG read = Fresh(5);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The array's members are re-staged for each row. Only the first data_drive_count entries
        // count, so shrinking the count is enough.
        a->data_drive_count = 0;
        for (VK_WORD pd : row.data) {
            a->data_drives[a->data_drive_count++] = pd;
        }
        // 64 bytes of 0xEE placed after the copy catch any write beyond its end. The copy itself
        // is filled as well before the read copy is placed over it.
        struct {
            LOGICAL_DRIVE_CONFIG c;
            VK_BYTE guard[64];
        } g;
        std::memset(&g, 0xEE, sizeof(g));
        g.c = read;
        row.edit(g.c);
        // A snapshot before the call, compared byte for byte below to show what the builder
        // changed.
        const auto before = g;
        log_.lines().clear();
        __VK_ManageEditableLogicalDriveDataDrives(cda(), 5, &g.c);
        for (VK_BYTE b : g.guard) {
            ASSERT_EQ(b, 0xEE) << "written past the copy";
        }
        const auto* now = reinterpret_cast<const VK_BYTE*>(&g.c);
        const auto* was = reinterpret_cast<const VK_BYTE*>(&before.c);
        const size_t at = g.c.wOffsetToExtendedDriveAssignmentMap;
        if (row.missing) {
            EXPECT_EQ(log_.Count("Ctrl missing extended data assignment map"), 1u);
            // Bytes 300 onward are where the extended maps may lie. None of them may change when
            // the map is judged missing.
            EXPECT_EQ(std::memcmp(now + 300, was + 300, sizeof(g.c) - 300), 0)
                << "nothing written past the fixed fields";
        } else {
            EXPECT_EQ(log_.Count("Ctrl missing extended data assignment map"), 0u);
            // The map's length in bytes is the device count rounded up to whole bytes: 16 devices
            // give 2 bytes, 2100 give 263.
            const size_t bytes = (g.c.wMaximumPhysicalDevicesSupported + 7u) / 8u;
            EXPECT_EQ(MapBits(now + at, bytes), row.written);
            // Everything from the end of the map to the end of the copy must be untouched, so the
            // map is neither oversized nor misplaced.
            EXPECT_EQ(std::memcmp(now + at + bytes, was + at + bytes, sizeof(g.c) - at - bytes), 0)
                << "nothing past the map";
        }
        // The count includes every staged data drive, also one that could not be placed: the
        // "device count" row expects 3 while writing only 3 and 15.
        EXPECT_EQ(g.c.wAssignedDrives, row.data.size());
    }
    // Drive 16 lies at the boundary of a 16-device map, bits 0 to 15, so only that row logs it,
    // and only once.
    EXPECT_EQ(log_.Count("Invalid pd number 16 for extended data assignment map for ld 5"), 1u);
}

TEST_F(CommitCreateDeleteHost, SparesAutoReplaceAndFailureActivatedRAID0) {
    struct Row {
        const char* name;
        VK_BYTE raid;
        VK_BYTE mode;
        VK_BYTE last_usage;
        std::vector<VK_WORD> spares;
        // Every row starts from 0x81, and 0x80 is expected to survive in all of them. Only the
        // 0x01 bit changes.
        VK_BYTE more_unit_flags; // read 0x80 | 0x01
    };
    // Drive 6, last in the spare list, carries the row's usage, while drive 8 keeps 4. In these
    // rows 0x01 stays with usage 3 and is cleared with 4. RAID 0 writes no spares only when
    // activation is on failure.
    const Row rows[] = {
        {"RAID 0, activation on failure: none", kRAID0, kControllerSAMTypeFailure, 3, {}, 0x81},
        {"RAID 0, predictive: spares, auto-replace", kRAID0, kControllerSAMTypePredictive, 3, {6, 8}, 0x81},
        {"RAID 5, on failure: spares, shareable", kRAID5, kControllerSAMTypeFailure, 4, {6, 8}, 0x80},
        {"RAID 1, on failure: spares, auto-replace", kRAID1, kControllerSAMTypeFailure, 3, {6, 8}, 0x81},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(Start(Drives()));
        PEDITABLE_ARRAY a = StageArray({1, 2}, {8, 6}, 4);
        config()->editable_pd_list[6].config_usage_info = row.last_usage;
        StageDrive(5, a, row.raid, 1000, 1000);
        config()->controller_spare_activation_mode = row.mode;
        LOGICAL_DRIVE_CONFIG c = Fresh(5);
        auto* raw = reinterpret_cast<VK_BYTE*>(&c);
        // The spare maps of every size are filled with ones, so every row shows each map cleared
        // before any bit is set.
        std::memset(raw + kSpareMapAt, 0xFF, 48);
        std::memset(c.pbBigSpareAssignmentMap, 0xFF, 16);
        c.dwSpareAssignmentMap = 0xFFFFFFFF;
        c.bMoreUnitFlags = 0x81;
        __VK_ManageEditableLogicalDriveSpareDrives(cda(), 5, &c);
        EXPECT_EQ(MapBits(raw + kSpareMapAt, 48), row.spares);
        EXPECT_EQ(MapBits(c.pbBigSpareAssignmentMap, 16), std::vector<VK_WORD>{});
        EXPECT_EQ(Packed(c.dwSpareAssignmentMap), 0u);
        EXPECT_EQ(Packed(c.bMoreUnitFlags), row.more_unit_flags);
    }
}

TEST_F(CommitCreateDeleteHost, AcceleratorAndSEDFlags) {
    struct Row {
        const char* name;
        bool advanced;
        VK_BYTE accelerator;
        VK_BYTE read;
        VK_BYTE written;
    };
    // With accelerator 3, bit 0x08 is set, together with 0x20 when the "io" page marks advanced
    // writes. With accelerator 2, both bits are cleared from the read value. Bits 0x41 pass
    // through in every row.
    const Row rows[] = {
        {"IO bypass", false, 3, 0x41, 0x49},
        {"IO bypass, advanced writes", true, 3, 0x41, 0x69},
        {"controller cache clears the bits", false, 2, 0x49, 0x41},
        {"controller cache clears the advanced bits", true, 2, 0x69, 0x41},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FirmwareState st = Drives();
        if (row.advanced) {
            st.set_page("io", {0x0B});
        }
        ASSERT_NO_FATAL_FAILURE(Start(st));
        PEDITABLE_ARRAY a = StageArray({1}, {});
        // The accelerator is set after staging, overriding StageDrive's value of 2.
        StageDrive(5, a, kRAID0, 1000, 1000)->logical_drive_accelerator = row.accelerator;
        // Only bMoreUnitFlags is set on this zeroed copy, since the accelerator builder is
        // expected to change only that byte.
        LOGICAL_DRIVE_CONFIG c{};
        c.bMoreUnitFlags = row.read;
        __VK_ManageEditableLogicalDriveAccelerator(cda(), 5, &c);
        EXPECT_EQ(Packed(c.bMoreUnitFlags), row.written);
    }

    // The SED flag only with the logical drive's and the array's bits both.
    ASSERT_NO_FATAL_FAILURE(Start(Drives()));
    PEDITABLE_ARRAY a = StageArray({1}, {});
    PEDITABLE_LOGICAL_DRIVE ld = StageDrive(5, a, kRAID0, 1000, 1000);
    const struct {
        bool ld_bit, array_bit;
        VK_BYTE flags;
    } sed[] = {{true, true, 0x10}, {true, false, 0}, {false, true, 0}};
    for (const auto& s : sed) {
        ld->flags = s.ld_bit ? ld->flags | kEditableLDEnableSED : ld->flags & ~kEditableLDEnableSED;
        // Only the one flag is toggled each time, so the other flags from staging stay as they
        // were.
        a->flags = static_cast<VK_WORD>(s.array_bit ? a->flags | kEditableArrSEDEncryption
                                                    : a->flags & ~kEditableArrSEDEncryption);
        LOGICAL_DRIVE_CONFIG c = Fresh(5);
        // The whole new-drive preparation runs here, not a single builder, so the SED decision is
        // tested where it is made.
        __VK_PrepNewEditableLogicalDrive(cda(), 5, &c);
        EXPECT_EQ(Packed(c.bConfigurationFlags) & 0x10, s.flags) << s.ld_bit << s.array_bit;
    }
}

TEST_F(CommitCreateDeleteHost, SignatureAndTimestampFromTheLocalTime) {
    // The generators read local time. Fixing TZ to UTC makes the fields match the UtcSeconds value
    // set on the virtual clock.
    UtcScope utc;
    qvsim::virtual_clock::Scope clock(UtcSeconds(2026, 3, 7, 10, 20, 30));
    // The signature packs, from the top: the drive number at bit 26, the month counted from 0 at
    // bit 22 (March gives 2), then the day at 17, the hour at 12, the minute at 6, and the second.
    EXPECT_EQ(__VK_GenerateLogicalDriveSignature(5),
              5u << 26 | 2u << 22 | 7u << 17 | 10u << 12 | 20u << 6 | 30u);
    // Only the low 6 bits of the number.
    EXPECT_EQ(__VK_GenerateLogicalDriveSignature(64 + 5), __VK_GenerateLogicalDriveSignature(5));
    // The timestamp packs the full year at bit 20, the month counted from 1 at bit 16, then the
    // day at 11, the hour at 6 and the minute. It has no seconds.
    EXPECT_EQ(__VK_GenerateTimestamp(), 2026u << 20 | 3u << 16 | 7u << 11 | 10u << 6 | 20u);
    // The clock is restarted inside the same scope. At the end of 2099 the signature shows month
    // 11 and the timestamp month 12, with the largest drive number that fits, 63.
    qvsim::virtual_clock::start(UtcSeconds(2099, 12, 31, 23, 59, 58));
    EXPECT_EQ(__VK_GenerateLogicalDriveSignature(63),
              63u << 26 | 11u << 22 | 31u << 17 | 23u << 12 | 59u << 6 | 58u);
    EXPECT_EQ(__VK_GenerateTimestamp(), 2099u << 20 | 12u << 16 | 31u << 11 | 23u << 6 | 59u);
}

// ---- Creation: the passes --------------------------------------------------------------------

// A RAID 5 drive completed by the fixture goes through the plaintext pass and the labels; re-read,
// the controller has it with the geometry and the label staged.
TEST_F(CommitCreateDeleteHost, PlaintextPassCreatesARAID5DriveThatReadsBack) {
    // The fixed clock makes the signature read back below predictable.
    UtcScope utc;
    qvsim::virtual_clock::Scope clock(UtcSeconds(2026, 3, 7, 10, 20, 30));
    // Logical drive 0 already exists, so this creation joins a controller that has arrays.
    ASSERT_NO_FATAL_FAILURE(Start(Drives(true)));
    PEDITABLE_ARRAY a = StageArray({2, 4, 3}, {7});
    // RAID 5 on three drives, each giving 2^20 blocks, makes 2^21 blocks of data, the size read
    // back below.
    PEDITABLE_LOGICAL_DRIVE ld = StageDrive(3, a, kRAID5, 1u << 20, 2u << 20);
    // Method 1 is what leads the controller to report rapid parity initialisation in progress once
    // the drive exists.
    ld->logical_drive_initialization_method = 1;
    std::strcpy(ld->logical_drive_label, "RAID5 data three");
    config()->controller_spare_activation_mode = kControllerSAMTypeFailure;
    // The cache-config flag is cleared first, so the check after the plaintext pass shows that the
    // pass itself set it.
    config()->flags &= ~kEditableConfigCacheConfig;

    // The encrypted pass runs first and must leave this unencrypted drive alone. No 0x51 is taken
    // before the plaintext pass.
    EXPECT_EQ(__VK_CommitCreateNewEncryptedLogicalDrives(cda()), 0u);
    EXPECT_TRUE(Taken(0x51).empty()) << "the drive is not encrypted";
    EXPECT_EQ(__VK_CommitCreateNewPlaintextLogicalDrives(cda()), 0u);
    EXPECT_EQ(config()->flags & kEditableConfigCacheConfig, kEditableConfigCacheConfig);
    ASSERT_EQ(Taken(0x51).size(), 1u);
    EXPECT_EQ(Taken(0x51)[0].lun, 3);
    EXPECT_EQ(log_.Count("Creating ld 3\n ->flags......0x000001EA\n ->array......1\n ->RAID.......4\n"), 1u);
    // The label is written in its own step after creation. Without it the volume label read back
    // would be empty.
    EXPECT_EQ(__VK_CommitEditableLogicalDriveLabels(cda()), 0u);

    ASSERT_NO_FATAL_FAILURE(Reread());
    LOGICAL_DRIVE_CONFIG c{};
    // The configuration is read from the re-initialised CDA, not from the copy that was sent, so
    // the values are the ones the controller kept.
    ASSERT_TRUE(VK_GetSenseConfigurationBuffer(cda(), 3, &c));
    EXPECT_EQ(Packed(c.signature), 3u << 26 | 2u << 22 | 7u << 17 | 10u << 12 | 20u << 6 | 30u);
    EXPECT_EQ(Packed(c.wAssignedDrives), 3);
    // Mode 3 and a distribution of 256 are the RAID 5 code from the builder table and StageDrive's
    // strip of 256 blocks.
    EXPECT_EQ(Packed(c.wFaultToleranceMode), 3);
    EXPECT_EQ(Packed(c.wDistribution), 256);
    EXPECT_EQ(Packed(c.qwBigBlocksInLogicalDrive), 2u << 20);
    EXPECT_EQ(Packed(c.qwExtendedOffsetToData), 2048u);
    EXPECT_EQ(Packed(c.wBlockSize), 512);
    EXPECT_EQ(Packed(c.bLogicalDriveProperty) & 0x01, 0x01);
    EXPECT_EQ(Packed(c.wOS), 0xFD00);
    const auto* raw = reinterpret_cast<const VK_BYTE*>(&c);
    // The maps are read at the offsets this reply gives, not at the constants, so the check holds
    // wherever the controller places them.
    EXPECT_EQ(MapBits(raw + c.wOffsetToExtendedDriveAssignmentMap, 48), (std::vector<VK_WORD>{2, 3, 4}));
    EXPECT_EQ(MapBits(raw + c.wOffsetToExtendedSpareAssignmentMap, 48), (std::vector<VK_WORD>{7}));
    EXPECT_EQ(VK_GetLogicalDriveStatusInfo(cda(), 3) & 0xFF, kLogicalDriveUnitStatus18RPIInProgress)
        << "rapid parity initialisation asked for";
    // After the re-read, drive 4 reports data usage from the controller's own view, not from the
    // staged list.
    EXPECT_EQ(VK_GetPhysicalDriveUsageInfo(cda(), 4), kPhysicalDriveUsageData);
    char label[kMinGetLogicalDriveVolumeLabelBufferLength] = {};
    ASSERT_NE(VK_GetLogicalDriveVolumeLabel(cda(), 3, label, sizeof(label)), nullptr);
    EXPECT_STREQ(label, "RAID5 data three");
}

// Each pass takes its own drives, and a failed creation does not stop it.
TEST_F(CommitCreateDeleteHost, PassesTakeTheirOwnDrivesAndGoOnAfterAFailure) {
    FirmwareState st = Drives(true);
    // Only the first 0x51 to logical drive 1 is refused. Drive 2's creation afterwards goes
    // through.
    st.faults = {FailWrite(0x51, 1)};
    ASSERT_NO_FATAL_FAILURE(Start(st));
    PEDITABLE_ARRAY a = StageArray({1, 2}, {});
    PEDITABLE_ARRAY b = StageArray({3, 4}, {});
    PEDITABLE_ARRAY e = StageArray({5, 6}, {});
    StageDrive(1, a, kRAID1, 1000, 1000);
    StageDrive(2, b, kRAID1, 1000, 1000);
    // Drive 4 is marked encrypted, so the plaintext pass skips it and only the encrypted pass
    // creates it.
    StageDrive(4, e, kRAID1, 1000, 1000)->flags |= kEditableLDEncrypted;
    config()->flags &= ~kEditableConfigCacheConfig;

    // One failed drive makes the pass return its error, yet it still goes on to the drives after
    // it.
    EXPECT_EQ(__VK_CommitCreateNewPlaintextLogicalDrives(cda()),
              kEditableConfigurationCommitErrorCreatePlainTextLogicalDrives);
    // Two 0x51 writes were sent and one was taken: the refused write for drive 1 and the accepted
    // one for drive 2.
    EXPECT_EQ(SentWrites(), (std::vector<int>{0x51, 0x51}));
    ASSERT_EQ(Taken(0x51).size(), 1u);
    EXPECT_EQ(Taken(0x51)[0].lun, 2) << "the second is created after the first failed";
    EXPECT_EQ(config()->flags & kEditableConfigCacheConfig, kEditableConfigCacheConfig);
    EXPECT_EQ(log_.Count("Failed to create ld 1"), 1u);

    // The log is cleared so that Taken below holds only the encrypted pass's write.
    Forget();
    EXPECT_EQ(__VK_CommitCreateNewEncryptedLogicalDrives(cda()), 0u);
    ASSERT_EQ(Taken(0x51).size(), 1u);
    EXPECT_EQ(Taken(0x51)[0].lun, 4);

    ASSERT_NO_FATAL_FAILURE(Reread());
    std::vector<VK_WORD> drives;
    // Enumeration starts from 0xFFFF and ends when it returns 0xFFFF again. Each call yields the
    // next configured drive.
    for (VK_WORD n = VK_EnumerateControllerLogicalDrives(cda(), kNone); n != kNone;
         n = VK_EnumerateControllerLogicalDrives(cda(), n)) {
        drives.push_back(n);
    }
    // The existing drive 0 plus drives 2 and 4. Drive 1 was never created.
    EXPECT_EQ(drives, (std::vector<VK_WORD>{0, 2, 4}));
}

// A first creation refused on a controller without arrays is retried without spares, only for a
// RAID 0 drive whose array has spares.
TEST_F(CommitCreateDeleteHost, RetryWithoutSparesOnlyForRAID0WithSparesOnAnEmptyController) {
    struct Row {
        // `retried` says whether the refused first 0x51 is followed by a second one without
        // spares, which then succeeds.
        const char* name;
        bool configured;
        VK_BYTE raid;
        std::vector<VK_WORD> spares;
        bool retried;
    };
    const Row rows[] = {
        {"RAID 0 with spares, no arrays", false, kRAID0, {7}, true},
        {"RAID 1 with spares", false, kRAID1, {7}, false},
        {"RAID 0 without spares", false, kRAID0, {}, false},
        {"a controller with arrays", true, kRAID0, {7}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FirmwareState st = Drives(row.configured);
        // Refuses the first 0x51 to logical drive 5 in every row. Only the retry row gets a second
        // chance.
        st.faults = {FailWrite(0x51, 5)};
        ASSERT_NO_FATAL_FAILURE(Start(st));
        PEDITABLE_ARRAY a = StageArray({1, 2}, row.spares);
        PEDITABLE_LOGICAL_DRIVE ld = StageDrive(5, a, row.raid, 1000, 2000);
        // Predictive activation differs from what the controller holds, so a successful retry also
        // writes controller parameters (0x63).
        config()->controller_spare_activation_mode = kControllerSAMTypePredictive;
        log_.lines().clear();
        EXPECT_EQ(__VK_CommitCreateLogicalDrive(cda(), 5), row.retried ? kTrue : kFalse);
        EXPECT_EQ(log_.Count("First attempt to create ld 5 failed: Re-trying w/o spares..."),
                  row.retried ? 1u : 0u);
        // After the retry, the spares-changed flag is set, so the spares left out now are marked
        // as a pending change.
        EXPECT_EQ((ld->flags & kEditableLDSparesChanged) != 0, row.retried);
        if (!row.retried) {
            EXPECT_EQ(SentWrites(), (std::vector<int>{0x51}));
            EXPECT_EQ(log_.Count("Failed to create ld 5\n"), 1u);
            continue;
        }
        // Refused, retried, then the controller parameters (the staged spare activation differs).
        EXPECT_EQ(SentWrites(), (std::vector<int>{0x51, 0x51, 0x63}));
        ASSERT_EQ(Taken(0x63).size(), 1u);
        // Bit 0x80 of byte 125 in the parameters written carries the predictive setting.
        EXPECT_EQ(Taken(0x63)[0].data[125] & 0x80, 0x80) << "predictive spare activation";
        ASSERT_EQ(Taken(0x51).size(), 1u);
        // Taken holds only the accepted retry, so this is the configuration that created the
        // drive.
        const Bytes sent_config = Taken(0x51)[0].data;
        EXPECT_EQ(MapBits(sent_config.data() + kSpareMapAt, 48), std::vector<VK_WORD>{}) << "no spares";
        EXPECT_EQ(MapBits(sent_config.data() + kMemberMapAt, 48), (std::vector<VK_WORD>{1, 2}));
        EXPECT_EQ(log_.Count("LD 5 created w/o spares (pending later change)"), 1u);
    }

    // The retry refused as well.
    FirmwareState st = Drives();
    // nth 1 with count 2 refuses both the first 0x51 and the retry.
    st.faults = {FailWrite(0x51, 5, 1, 2)};
    ASSERT_NO_FATAL_FAILURE(Start(st));
    PEDITABLE_ARRAY a = StageArray({1, 2}, {7});
    PEDITABLE_LOGICAL_DRIVE ld = StageDrive(5, a, kRAID0, 1000, 2000);
    EXPECT_FALSE(__VK_CommitCreateLogicalDrive(cda(), 5));
    EXPECT_EQ(SentWrites(), (std::vector<int>{0x51, 0x51}));
    // With both attempts refused, the spares-changed flag stays clear.
    EXPECT_EQ(ld->flags & kEditableLDSparesChanged, 0u);
    EXPECT_EQ(log_.Count("Failed to create ld 5 w/o spares"), 1u);
}

// A controller without logical drives has no rebuild priority to stage, so its first configuration
// writes the controller's own default: high with rapid rebuild, medium (raw 64) without.
TEST_F(CommitCreateDeleteHost, FirstConfigurationWritesTheDefaultRebuildPriorityOfItsController) {
    struct Row {
        const char* name;
        bool rapid_rebuild;
        std::uint8_t written;
    };
    const Row rows[] = {
        {"with rapid rebuild", true, 118},
        {"without rapid rebuild", false, 64},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FirmwareState st = Drives();
        if (!row.rapid_rebuild) {
            // Replacing the background page leaves the controller without rapid rebuild. Only this
            // row does it.
            st.set_page("background", {0x47, 0x00, 0x00, 0x02});
        }
        // A value that differs from both expected results, so the written priority cannot be
        // mistaken for the one already there.
        st.parameters.rebuild_priority = 9;
        ASSERT_NO_FATAL_FAILURE(Start(st));
        ASSERT_EQ(VK_ControllerSupportsRapidRebuild(cda()) != kFalse, row.rapid_rebuild);
        // With no logical drive on the controller, nothing has set a rebuild priority in the
        // staged configuration.
        ASSERT_EQ(config()->controller_rebuild_priority, kControllerRebuildPriorityInvalid);
        PEDITABLE_ARRAY a = StageArray({1, 2}, {});
        // 1u << 20 blocks on each of two RAID 1 members gives 1u << 20 blocks of data.
        StageDrive(4, a, kRAID1, 1u << 20, 1u << 20)->flags |= kEditableLDLocked;
        // The full commit runs here, so the creation and the parameter write happen in the
        // library's own order.
        EXPECT_EQ(VK_CommitEditableConfiguration(cda()), kCommitEditableConfigurationOK);
        ASSERT_FALSE(Taken(0x63).empty());
        EXPECT_EQ(state().parameters.rebuild_priority, row.written);
        ASSERT_NE(state().find_configured_drive(4), nullptr);
    }
}

// A configuration reply whose own total exceeds its buffer is never sent back: creation and
// deletion report their failure and write nothing.
TEST_F(CommitCreateDeleteHost, AReplyTotalBeyondTheBufferSendsNothing) {
    FirmwareState st = Drives(true);
    // Bytes 256 to 259 of each 0x50 reply for drives 0 and 5 are replaced with 0x000002BC,
    // little-endian 700.
    for (VK_WORD ld : {VK_WORD{0}, VK_WORD{5}}) {
        st.device_patches.push_back({0x50, ld, 256, {0xBC, 0x02, 0x00, 0x00}}); // 700
    }
    ASSERT_NO_FATAL_FAILURE(Start(st));
    PEDITABLE_ARRAY a = StageArray({1, 2}, {});
    StageDrive(5, a, kRAID1, 1000, 1000);
    EXPECT_EQ(__VK_CommitCreateNewPlaintextLogicalDrives(cda()),
              kEditableConfigurationCommitErrorCreatePlainTextLogicalDrives);
    // Deleting drive 0 also needs its configuration reply, which is patched the same way, so the
    // deletion fails as well.
    EXPECT_FALSE(__VK_DeleteLogicalDrive(cda(), 0));
    EXPECT_TRUE(SentWrites().empty());
    // Drive 0 is still on the controller, since nothing was written.
    EXPECT_NE(state().find_configured_drive(0), nullptr);
}

// ---- Deletion: the partition-table overwrite ----------------------------------------------------

// Logical drive 1 (drives 2 and 3, RAID 1, 2^20 blocks) with a protective MBR and GPT headers.
FirmwareState Partitioned(const std::function<void(FwLogicalDrive&)>& edit = {}) {
    // Logical drive 0 from Drives(true) stays alongside the partitioned drive 1.
    FirmwareState st = Drives(true);
    FwLogicalDrive& l = st.add_configured_drive(1, {2, 3}, 1u << 20);
    l.fault_tolerance = 2;
    l.page83_id = kOtherId;
    // The edit runs before the tables are seeded, so a changed block size also shapes the seeded
    // blocks.
    if (edit) {
        edit(l);
    }
    qvsim::fw_seed_partition_tables(l);
    return st;
}

// The last LBA of the 2^20-block drive 1, 1048575, is where the tests expect the alternate GPT
// header.
constexpr std::uint64_t kLastBlock = (1u << 20) - 1;

TEST_F(CommitCreateDeleteHost, BothTablesOverwrittenInPrimaryAndAlternate) {
    ASSERT_NO_FATAL_FAILURE(Start(Partitioned()));
    const Bytes mbr = Block(1, 0);
    __VK_ManglePartitionTable(cda(), 1);
    using B = BlockIo;
    // Each table block is read and then written in turn: the MBR at 0, the primary GPT header at
    // 1, then the alternate header at the last LBA.
    EXPECT_EQ(BlockCommands(), (std::vector<B>{{0x88, 0, 1},
                                               {0x8A, 0, 1},
                                               {0x88, 1, 1},
                                               {0x8A, 1, 1},
                                               {0x88, kLastBlock, 1},
                                               {0x8A, kLastBlock, 1}}));
    Bytes expected = mbr;
    // Bytes 510 and 511 hold the MBR signature; the overwrite puts 0xDE 0xAD there. Every other
    // byte of the MBR must be unchanged.
    expected[510] = 0xDE;
    expected[511] = 0xAD;
    EXPECT_EQ(Block(1, 0), expected) << "only the signature changes";
    EXPECT_EQ(Text(Block(1, 1), 0, 8), "DEADDEAD");
    EXPECT_EQ(Text(Block(1, kLastBlock), 0, 8), "DEADDEAD");
    // 92 is the standard GPT header size, kept at offset 12. Only the 8-byte signature at the
    // start is replaced.
    EXPECT_EQ(Block(1, 1)[12], 92) << "the rest of the header stays";
    // The overwrite sends no configuration write of its own.
    EXPECT_TRUE(Taken(0x51).empty()) << "the overwrite alone deletes nothing";
}

TEST_F(CommitCreateDeleteHost, MBROnlyAndGPTWithoutAlternate) {
    // MBR only: block 1 is read and left alone.
    ASSERT_NO_FATAL_FAILURE(Start(Partitioned()));
    // Keeping only LBA 0 makes block 1 read back as zeros, so it is read but carries no GPT
    // header.
    std::erase_if(state().find_configured_drive(1)->blocks,
                  [](const qvsim::FwBlock& b) { return b.lba != 0; });
    __VK_ManglePartitionTable(cda(), 1);
    EXPECT_EQ(BlockCommands(), (std::vector<BlockIo>{{0x88, 0, 1}, {0x8A, 0, 1}, {0x88, 1, 1}}));
    EXPECT_EQ(Block(1, 0)[510], 0xDE);
    EXPECT_EQ(Block(1, 0)[511], 0xAD);
    EXPECT_EQ(Block(1, 1), Bytes(512, 0));

    // GPT whose alternate field is 0: the primary header only.
    ASSERT_NO_FATAL_FAILURE(Start(Partitioned()));
    for (auto& b : state().find_configured_drive(1)->blocks) {
        if (b.lba == 1) {
            // Bytes 32 to 39 of a GPT header hold the alternate header's LBA. Zeroed, no alternate
            // is read or written.
            std::fill(b.data.begin() + 32, b.data.begin() + 40, 0);
        }
    }
    __VK_ManglePartitionTable(cda(), 1);
    EXPECT_EQ(BlockCommands(),
              (std::vector<BlockIo>{{0x88, 0, 1}, {0x8A, 0, 1}, {0x88, 1, 1}, {0x8A, 1, 1}}));
    EXPECT_EQ(Text(Block(1, 1), 0, 8), "DEADDEAD");
    EXPECT_EQ(Text(Block(1, kLastBlock), 0, 8), "EFI PART");

    // Neither: read, nothing written.
    ASSERT_NO_FATAL_FAILURE(Start(Partitioned()));
    // With no blocks stored, both reads return zeros. No signature matches, so nothing is written,
    // though block 1 is still read after the empty MBR.
    state().find_configured_drive(1)->blocks.clear();
    __VK_ManglePartitionTable(cda(), 1);
    EXPECT_EQ(BlockCommands(), (std::vector<BlockIo>{{0x88, 0, 1}, {0x88, 1, 1}}));
}

// A block read that the drive refused, or that came back short, is no block: PN_ExecuteIORequest
// fails with the status the drive answered, and the overwrite writes nothing back where its read
// failed. The MBR read fails here; the GPT headers are overwritten as before.
TEST_F(CommitCreateDeleteHost, NoWriteBackAfterAReadThatWasNotGood) {
    struct Case {
        // `not_executed` makes the drive answer with that status without a transfer. `sense`,
        // `data_length` and `scsi_status` describe the reply and the status expected from the
        // direct read.
        const char* what;
        std::optional<VK_BYTE> not_executed;
        Bytes sense;
        std::optional<size_t> data_length;
        VK_BYTE scsi_status;
        bool underrun;                  // the driver reports a data underrun
        std::optional<size_t> reported; // the bytes it says moved, if not those that did
    };
    const Case cases[] = {
        {"BUSY", 0x08, {}, {}, 0x08, false, {}},
        {"CHECK CONDITION after the whole block",
         {},
         qvsim::fixed_sense(0x03, 0x11, 0x00),
         512,
         0x02,
         false,
         {}},
        {"GOOD, cut short by the drive", {}, {}, 100, 0x00, true, {}},
        // The whole MBR, signature included, is in the buffer, but the driver vouches for part of it.
        {"GOOD, the driver reports only part of the block moved", {}, {}, 512, 0x00, true, 511},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FirmwareState st = Partitioned();
        FwFault fault;
        // The fault hits READ(16) to drive 1. With count 2 only the first two reads fail, so the
        // GPT reads later go through.
        fault.scsi = 0x88;
        fault.device = 1;
        fault.count = 2; // the direct read below, then the overwrite's read of block 0
        fault.not_executed = c.not_executed;
        fault.sense = c.sense;
        fault.data_length = c.data_length;
        st.faults.push_back(fault);
        ASSERT_NO_FATAL_FAILURE(Start(st));
        if (c.underrun) {
            // The driver reports an underrun on the next two reads. `reported` sets the bytes it
            // claims moved, otherwise it reports those that did.
            ReportUnderruns(0x88, c.reported, 2);
        }
        const Bytes mbr = Block(1, 0);
        // The stored MBR has the 0x55 signature byte, so only the failed read can prevent the
        // overwrite.
        ASSERT_EQ(mbr[510], 0x55);

        // The descriptors open the handle the direct read below is sent to.
        ASSERT_TRUE(VK_RequestLogicalDriveDescriptors(cda()));
        DeviceDescriptor drive = _VK_CDA(cda())->ld_record_list[1].logical_drive_handle;
        ASSERT_NE(drive, nullptr);
        Bytes block(512, 0xEE);
        IORequest read{};
        read.transfer_type = eDATA_TRANSFER_IN;
        read.io_buffer = block.data();
        read.io_buffer_size = 512;
        read.block_size_in_bytes = 512;
        // The request has no LBA or length set beyond one 512-byte block, so it reads block 0 like
        // the overwrite does.
        EXPECT_EQ(PN_ExecuteIORequest(drive, &read), eCOMMAND_STATUS_FAILED);
        EXPECT_EQ(read.scsi_status, c.scsi_status);
        // The direct read is dropped from the log, so BlockCommands below shows only the
        // overwrite's commands.
        Forget();

        __VK_ManglePartitionTable(cda(), 1);
        // The failed read of block 0 gets no write back. The reads and writes of block 1 and the
        // last block follow as in the normal case.
        EXPECT_EQ(
            BlockCommands(),
            (std::vector<BlockIo>{
                {0x88, 0, 1}, {0x88, 1, 1}, {0x8A, 1, 1}, {0x88, kLastBlock, 1}, {0x8A, kLastBlock, 1}}));
        EXPECT_EQ(Block(1, 0), mbr);
        EXPECT_EQ(Text(Block(1, 1), 0, 8), "DEADDEAD");
    }
    // Answered GOOD whole, the same read succeeds with status 0.
    ASSERT_NO_FATAL_FAILURE(Start(Partitioned()));
    ASSERT_TRUE(VK_RequestLogicalDriveDescriptors(cda()));
    Bytes block(512, 0xEE);
    IORequest read{};
    read.transfer_type = eDATA_TRANSFER_IN;
    read.io_buffer = block.data();
    read.io_buffer_size = 512;
    read.block_size_in_bytes = 512;
    // Any value other than 0 would do here: a status of 0 afterwards shows that the call wrote it.
    read.scsi_status = 0xFF;
    EXPECT_EQ(PN_ExecuteIORequest(_VK_CDA(cda())->ld_record_list[1].logical_drive_handle, &read),
              eCOMMAND_STATUS_OK);
    EXPECT_EQ(read.scsi_status, 0);
    EXPECT_EQ(block, Block(1, 0));
}

TEST_F(CommitCreateDeleteHost, BlocksMoveInTheDrivesBlockSize) {
    // Each transfer moves one whole 4096-byte block.
    ASSERT_NO_FATAL_FAILURE(Start(Partitioned([](FwLogicalDrive& l) { l.block_size = 4096; })));
    __VK_ManglePartitionTable(cda(), 1);
    const std::vector<BlockIo> io = BlockCommands();
    ASSERT_EQ(io.size(), 6u);
    for (const BlockIo& b : io) {
        EXPECT_EQ(b.count, 1u) << "one 4096-byte block per transfer";
    }
    // Block 0 is kept in the drive's 4096-byte size. The MBR signature is still placed at bytes
    // 510 and 511.
    ASSERT_EQ(Block(1, 0).size(), 4096u);
    EXPECT_EQ(Block(1, 0)[510], 0xDE);
    EXPECT_EQ(Text(Block(1, 1), 0, 8), "DEADDEAD");

    // A block too small to hold the MBR signature: nothing read, nothing written.
    ASSERT_NO_FATAL_FAILURE(Start(Partitioned([](FwLogicalDrive& l) { l.block_size = 256; })));
    __VK_ManglePartitionTable(cda(), 1);
    EXPECT_TRUE(BlockCommands().empty());
}

TEST_F(CommitCreateDeleteHost, ExcludedDrivesSeeNoBlockIo) {
    struct Row {
        const char* name;
        std::function<void(FwLogicalDrive&)> edit;
    };
    std::vector<Row> rows;
    // Each listed unit status must stop the overwrite. The allowed statuses 0, 5 and 10 are
    // checked below.
    for (std::uint8_t status : {1, 2, 6, 7, 11, 14, 15, 18}) {
        rows.push_back({"unit status", [status](FwLogicalDrive& l) { l.unit_status = status; }});
    }
    // The same property and bit values WithLUCache gives its cache drive.
    rows.push_back({"LU cache drive", [](FwLogicalDrive& l) {
                        l.property = 0x05;
                        l.lu_cache_bits = 0x02;
                    }});
    rows.push_back({"encrypted", [](FwLogicalDrive& l) { l.encryption_flags = 0x01; }});
    rows.push_back({"SED-enabled", [](FwLogicalDrive& l) { l.managed_sed_flags = 0x01; }});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FirmwareState st = Partitioned(row.edit);
        // The two pages are set in every row, so the encryption and SED flags in the rows are read
        // by a controller that reports those features.
        st.set_page("encryption", {0x01});
        st.set_page("managed_sed", {0x07});
        // No staged configuration is needed: the check and the deletion act on the controller's
        // drives directly.
        ASSERT_NO_FATAL_FAILURE(Start(st, false));
        EXPECT_FALSE(__VK_CheckLogicalDriveAllowsMangling(cda(), 1));
        __VK_ManglePartitionTable(cda(), 1);
        EXPECT_TRUE(BlockCommands().empty());
        // The exclusion only skips the block I/O; the configuration write that deletes the drive
        // is still sent.
        EXPECT_TRUE(__VK_DeleteLogicalDrive(cda(), 1)) << "deleted all the same";
    }
    // Statuses that allow it: OK, recovering, expanding.
    for (std::uint8_t status : {0, 5, 10}) {
        ASSERT_NO_FATAL_FAILURE(
            Start(Partitioned([status](FwLogicalDrive& l) { l.unit_status = status; }), false));
        EXPECT_TRUE(__VK_CheckLogicalDriveAllowsMangling(cda(), 1)) << int(status);
    }
}

// Failed block I/O is silent and never stops the deletion that follows.
TEST_F(CommitCreateDeleteHost, FailedBlockIoNeverStopsTheDeletion) {
    struct Row {
        const char* name;
        FwFault fault;
        std::vector<BlockIo> io;
    };
    const Row rows[] = {
        {"reads fail", FailBlock(0x88, 1), {{0x88, 0, 1}, {0x88, 1, 1}}},
        {"writes fail", FailBlock(0x8A, 1), {{0x88, 0, 1}, {0x8A, 0, 1}, {0x88, 1, 1}, {0x8A, 1, 1}}},
        {"the alternate read fails",
         [] {
             FwFault f = FailBlock(0x88, 1, 1);
             // The third READ(16), counted from 1, is the alternate header's. Failing only that
             // read leaves the primary blocks overwritten and the alternate unwritten.
             f.nth = 3;
             return f;
         }(),
         {{0x88, 0, 1}, {0x8A, 0, 1}, {0x88, 1, 1}, {0x8A, 1, 1}, {0x88, kLastBlock, 1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FirmwareState st = Partitioned();
        st.faults = {row.fault};
        ASSERT_NO_FATAL_FAILURE(Start(st));
        __VK_ManglePartitionTable(cda(), 1);
        EXPECT_EQ(BlockCommands(), row.io);
        EXPECT_TRUE(__VK_DeleteLogicalDrive(cda(), 1));
        // The deletion succeeds in every row, whatever the block I/O did.
        EXPECT_EQ(state().find_configured_drive(1), nullptr);
    }
}

// ---- Deletion: single and all ------------------------------------------------------------------

// End to end: a staged deletion overwrites the tables, the drive is gone after a re-read and its
// drives are unassigned.
TEST_F(CommitCreateDeleteHost, StagedDeletionEndToEnd) {
    ASSERT_NO_FATAL_FAILURE(Start(Partitioned()));
    // The overwrite is run by hand before the deletion, as in the staged commit.
    __VK_ManglePartitionTable(cda(), 1);
    EXPECT_EQ(Block(1, 0)[511], 0xAD);
    EXPECT_EQ(Text(Block(1, kLastBlock), 0, 8), "DEADDEAD");
    ASSERT_TRUE(__VK_DeleteLogicalDrive(cda(), 1));
    ASSERT_EQ(Taken(0x51).size(), 1u);
    EXPECT_EQ(Taken(0x51)[0].lun, 1);
    // Bytes 10 and 11 of the sent configuration, read as a little-endian word, are 0.
    EXPECT_EQ(Taken(0x51)[0].data[10] | Taken(0x51)[0].data[11] << 8, 0) << "no assigned drive";
    EXPECT_TRUE(Taken(0x63).empty()) << "not a boot volume: no controller parameters";
    EXPECT_EQ(log_.Count("Deleting ld 1\n"), 1u);

    ASSERT_NO_FATAL_FAILURE(Reread());
    std::vector<VK_WORD> drives;
    for (VK_WORD n = VK_EnumerateControllerLogicalDrives(cda(), kNone); n != kNone;
         n = VK_EnumerateControllerLogicalDrives(cda(), n)) {
        drives.push_back(n);
    }
    // Only drive 0 from Drives(true) remains after the re-read.
    EXPECT_EQ(drives, (std::vector<VK_WORD>{0}));
    EXPECT_EQ(VK_GetPhysicalDriveUsageInfo(cda(), 2), kPhysicalDriveUsageUnassigned);
    EXPECT_EQ(VK_GetPhysicalDriveUsageInfo(cda(), 3), kPhysicalDriveUsageUnassigned);
    // Drive 10 belongs to logical drive 0 and keeps its data usage: only the deleted drive's
    // members are released.
    EXPECT_EQ(VK_GetPhysicalDriveUsageInfo(cda(), 10), kPhysicalDriveUsageData);
}

TEST_F(CommitCreateDeleteHost, DeletingABootVolumeClearsItOnTheController) {
    struct Row {
        const char* name;
        std::array<std::uint8_t, 16> primary, secondary;
        bool written;
    };
    // The value a boot LUN holds once it is cleared.
    const std::array<std::uint8_t, 16> zero{};
    // A boot LUN is cleared, and parameters written, only when it holds drive 0's identifier. With
    // neither matching, no 0x63 is sent.
    const Row rows[] = {
        {"primary", kBootId, kOtherId, true},
        {"secondary", kOtherId, kBootId, true},
        {"both", kBootId, kBootId, true},
        {"neither", kOtherId, kOtherId, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FirmwareState st = Partitioned();
        // Sets a bit in the identify data before start. The test relies on it for every row.
        st.identify.yet_more_flags |= 0x10000000;
        st.find_configured_drive(0)->page83_id = kBootId;
        st.parameters.primary_boot_lun = row.primary;
        st.parameters.secondary_boot_lun = row.secondary;
        ASSERT_NO_FATAL_FAILURE(Start(st));
        ASSERT_TRUE(__VK_DeleteLogicalDrive(cda(), 0));
        ASSERT_EQ(Taken(0x63).size(), row.written ? 1u : 0u);
        // A LUN holding kBootId is expected as all zeros on the controller; any other LUN keeps
        // its value.
        EXPECT_EQ(state().parameters.primary_boot_lun, row.primary == kBootId ? zero : row.primary);
        EXPECT_EQ(state().parameters.secondary_boot_lun, row.secondary == kBootId ? zero : row.secondary);
        if (row.written) {
            const Bytes p = Taken(0x63)[0].data;
            // The same expectation checked in the sent 0x63 data, 16 bytes at each boot LUN
            // offset.
            EXPECT_EQ(Bytes(p.begin() + kPrimaryBootLun, p.begin() + kPrimaryBootLun + 16),
                      row.primary == kBootId ? Bytes(16, 0) : Bytes(row.primary.begin(), row.primary.end()));
            EXPECT_EQ(Bytes(p.begin() + kSecondaryBootLun, p.begin() + kSecondaryBootLun + 16),
                      row.secondary == kBootId ? Bytes(16, 0)
                                               : Bytes(row.secondary.begin(), row.secondary.end()));
        }
    }
    // A refused deletion clears no boot volume.
    FirmwareState st = Partitioned();
    st.identify.yet_more_flags |= 0x10000000;
    st.find_configured_drive(0)->page83_id = kBootId;
    st.parameters.primary_boot_lun = kBootId;
    // The deletion of drive 0 is refused, so drive 0 stays the boot volume.
    st.faults = {FailWrite(0x51, 0)};
    ASSERT_NO_FATAL_FAILURE(Start(st));
    EXPECT_FALSE(__VK_DeleteLogicalDrive(cda(), 0));
    // Only the refused 0x51 is sent; no parameters follow a failed deletion.
    EXPECT_EQ(SentWrites(), (std::vector<int>{0x51}));
    EXPECT_EQ(log_.Count("Failed to delete ld 0\n"), 1u);
    // Drive 64 is not configured, and deleting it returns false as well.
    EXPECT_FALSE(__VK_DeleteLogicalDrive(cda(), 64));
}

// Logical drives 0 and 1 as data drives, 2 the LU cache of 0 (on drive 4), 3 another data drive.
FirmwareState WithLUCache() {
    FirmwareState st = Drives(true);
    st.set_page("lu_cache", {0x20, 0x00, 0x01});
    FwLogicalDrive& zero = *st.find_configured_drive(0);
    // Drive 0 and drive 2 name each other through lu_cache_other. Drive 0 carries bit 0x01 and the
    // cache carries 0x02 with property 0x05.
    zero.lu_cache_bits = 0x01;
    zero.lu_cache_other = 2;
    st.add_configured_drive(1, {2, 3}, 1u << 20).fault_tolerance = 2;
    FwLogicalDrive& cache = st.add_configured_drive(2, {4}, 1u << 16);
    cache.property = 0x05;
    cache.lu_cache_bits = 0x02;
    cache.lu_cache_other = 0;
    st.add_configured_drive(3, {5, 6}, 1u << 20).fault_tolerance = 2;
    return st;
}

TEST_F(CommitCreateDeleteHost, DeleteAllDestroysLUCachesFirstAndGoesOnAfterAFailure) {
    FirmwareState st = WithLUCache();
    // Only the deletion of drive 1 is refused; the other 0x51 writes are accepted.
    st.faults = {FailWrite(0x51, 1)};
    ASSERT_NO_FATAL_FAILURE(Start(st));
    EXPECT_FALSE(__VK_DeleteAllLogicalDrives(cda()));
    // 0xC0 sub-command 2 for the cache drive, then a 0x51 for each drive in number order.
    std::vector<std::pair<int, std::uint32_t>> writes;
    for (const qvsim::BmicCdb& b : Received()) {
        if (b.write) {
            writes.push_back({b.opcode, b.opcode == 0xC0 ? b.detail : b.lun()});
        }
    }
    // The cache is destroyed before any deletion, then every drive is deleted in number order,
    // including the cache drive 2.
    EXPECT_EQ(writes, (std::vector<std::pair<int, std::uint32_t>>{
                          {0xC0, 0x20002}, {0x51, 0}, {0x51, 1}, {0x51, 2}, {0x51, 3}}));
    EXPECT_EQ(log_.Count("Deleting cache ld 2\n"), 1u);
    EXPECT_EQ(log_.Count("Failed to delete ld 1\n\n"), 1u);
    // The refused drive 1 stays. Drives 0 and 3 on either side of it are gone.
    EXPECT_NE(state().find_configured_drive(1), nullptr);
    EXPECT_EQ(state().find_configured_drive(0), nullptr);
    EXPECT_EQ(state().find_configured_drive(3), nullptr);

    // A failed destroy is logged and the other deletions go on; the cache drive, still holding its
    // data drive's cached blocks, is not deleted.
    st = WithLUCache();
    FwFault destroy = FailWrite(0xC0, 2);
    // The destroy fails with EBUSY and no sense data, unlike FailWrite's default.
    destroy.sense.clear();
    destroy.err = EBUSY;
    st.faults = {destroy};
    ASSERT_NO_FATAL_FAILURE(Start(st));
    EXPECT_FALSE(__VK_DeleteAllLogicalDrives(cda()));
    EXPECT_EQ(log_.Count("Failed to force-destory lu cache ld 2\n\n"), 1u);
    EXPECT_EQ(log_.Count("Failed to destroy lu cache ld 2\n"), 1u);
    // Only the cache drive 2 is left on the controller.
    ASSERT_EQ(state().logical_drives.size(), 1u);
    EXPECT_EQ(state().logical_drives.front().number, 2);
}

TEST_F(CommitCreateDeleteHost, DestroyingAnLUCacheWithoutItsConfiguration) {
    ASSERT_NO_FATAL_FAILURE(Start(WithLUCache()));
    // A read fault on the 0xC1 buffer for drive 2. Without that buffer the destroy sends nothing.
    FwFault read;
    read.bmic = 0xC1;
    read.device = 2;
    read.err = EIO;
    state().faults = {read};
    EXPECT_FALSE(__VK_DestroyLUCacheLogicalDrive(cda(), 2));
    EXPECT_TRUE(SentWrites().empty());
    EXPECT_EQ(log_.Count("Failed to get LU_CACHE_CREATE buffer"), 1u);
    // The same call made again reads the buffer and sends the single 0xC0 write.
    EXPECT_TRUE(__VK_DestroyLUCacheLogicalDrive(cda(), 2));
    EXPECT_EQ(SentWrites(), (std::vector<int>{0xC0}));
}

} // namespace

} // namespace telmar_commit_create_delete_host_test
