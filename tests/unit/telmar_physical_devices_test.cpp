// Physical-device getters over hand-built drive records: enumeration, counts, device types, identity,
// sizes, the LUN list, PHYs, link rates, paths and location text. The records are laid into a data
// area that has no controller, as the loaders would leave them, and marked cached.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "pavl_tracked.h"
#include "ptelm_cda.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "telm_private.h"
#include "telmar_log_capture.h"

namespace telmar_physical_devices_test {

namespace {

// Exercises the physical-device getters against records written straight into a zeroed data area.
// The fixture allocates the area, marks its buffers and model as valid, and Add fills one identify
// record with port 1I, box 1, bay 3 and one active path, which tests then edit field by field. The
// non-disk bitmap sits 656 bytes into the identify-controller buffer, one bit per device number,
// and counts only once NonDiskMap stores that offset. Helpers collect the enumeration macros into
// vectors and pre-fill location buffers, and the log capture lets tests count the lines the
// getters emit.
constexpr VK_WORD kNonDiskMapAt = 656;

// Each test gets a fresh area, and any extra-LUN array still attached to a record when the test
// ends is freed by the destructor.
class PhysicalDevices : public ::testing::Test {
protected:
    // The area is sized by VK_GetCDASize() and Reset runs at once, so every test starts with a
    // 384-device maximum and valid buffer flags.
    PhysicalDevices() : memory_(std::make_unique<VK_BYTE[]>(VK_GetCDASize())) { Reset(); }
    ~PhysicalDevices() override {
        // Walks every record slot up to kMaxPhysicalDrivesSupported, not just the controller
        // maximum, so arrays attached past a lowered maximum are released too; each pointer is
        // cleared after its free.
        for (size_t n = 0; n < kMaxPhysicalDrivesSupported; ++n) {
            if (pd(static_cast<VK_WORD>(n)).additional_lun_info != nullptr) {
                VK_free(pd(static_cast<VK_WORD>(n)).additional_lun_info);
                pd(static_cast<VK_WORD>(n)).additional_lun_info = nullptr;
            }
        }
    }

    // Zeroes the whole area, then sets the buffer-valid and model-built flags so the getters read
    // the hand-built records as loaded data; max_devices bounds every walk and per-device lookup.
    void Reset(VK_WORD max_devices = 384) {
        std::memset(memory_.get(), 0, VK_GetCDASize());
        c()->flags[kCDAFlagsBuffers] = kCDAValidIdentifyController | kCDAValidControllerParameters |
                                       kCDAValidSubsystemParameters | kCDAValidFeaturePages;
        c()->flags[kCDAFlagsModel] = kCDAModelArraysBuilt;
        id().dwEvenMoreControllerFlags = 0x80000000; // feature pages offered
        // Tests call Reset(128) or Reset(3) to move this limit below device numbers they use.
        id().wMaximumPhysicalDevicesSupported = max_devices;
    }
    // The public calls take the raw area through cda(); c() views the same bytes as the internal
    // structure so fields can be written.
    _CDA* c() { return reinterpret_cast<_CDA*>(memory_.get()); }
    PCDA cda() { return memory_.get(); }
    IDENTIFY_CONTROLLER& id() { return c()->identify_controller_buffer; }
    PhysicalDriveRecord& pd(VK_WORD n) { return _VK_PDRecordForWrite(c(), n); }

    // A cached identify record of a device of `type`; drives carry the drive and present bits.
    CDA_PHYSICAL_DRIVE_STATUS& Add(VK_WORD n, VK_BYTE type = 2) {
        PhysicalDriveRecord& r = pd(n);
        // Types 1, 2 and 9 are the drive types (see DeviceTypes); any other type is marked
        // non-disk only, so the drive walk skips it. Flags are overwritten on each call, but other
        // fields set earlier on the same record are kept.
        r.flags =
            kPDRecordIdentifyValid |
            ((type == 1 || type == 2 || type == 9) ? (kPDRecordDrive | kPDRecordPresent) : kPDRecordNonDisk);
        r.identify_physical_drive_buffer.bDeviceType = type;
        // Box 1, bay 3 and port 1I give the "1I:1:3" that the location and path tests expect; one
        // path present and active makes a single-path device.
        r.identify_physical_drive_buffer.bPhysicalBox = 1;
        r.identify_physical_drive_buffer.bPhysicalBay = 3;
        std::memcpy(r.identify_physical_drive_buffer.sPhysicalPort, "1I", 2);
        r.identify_physical_drive_buffer.bRedundantPathPresentMap = 1;
        r.identify_physical_drive_buffer.bActivePathMap = 1;
        // Returned so a test can keep editing identify fields; the reference points into memory_
        // and so stays valid for the fixture's life.
        return r.identify_physical_drive_buffer;
    }
    // 656 plus the 48 map bytes ends well inside the identify buffer;
    // NonDiskMapOutsideIdentifyIsAbsent uses an offset that does not fit.
    void NonDiskMap() { id().wOffsetToExtendedNonDiskMap = kNonDiskMapAt; }
    void MarkNonDisk(VK_WORD n) {
        // Bit n % 8 of byte n / 8: device 383 sets bit 7 of byte 47, the last of 48 bytes. The bit
        // is written even while the offset is still zero, which lets a test show the map is
        // ignored until NonDiskMap runs.
        auto* map = reinterpret_cast<VK_BYTE*>(&id()) + kNonDiskMapAt;
        map[n / 8] |= static_cast<VK_BYTE>(1u << (n % 8));
    }

    // Each collector runs its macro from the start and keeps the numbers in visit order.
    std::vector<VK_WORD> Drives() {
        std::vector<VK_WORD> out;
        VK_WORD n;
        FOREACH_PHYSICAL_DRIVE(cda(), n) {
            out.push_back(n);
        }
        return out;
    }
    std::vector<VK_WORD> AllDevices() {
        std::vector<VK_WORD> out;
        VK_WORD n;
        FOREACH_ALL_PHYSICAL_DEVICE(cda(), n) {
            out.push_back(n);
        }
        return out;
    }
    // FOREACH_PHYSICAL_DEVICE yields non-disk devices only, as the device-walk test shows.
    std::vector<VK_WORD> NonDiskDevices() {
        std::vector<VK_WORD> out;
        VK_WORD n;
        FOREACH_PHYSICAL_DEVICE(cda(), n) {
            out.push_back(n);
        }
        return out;
    }

    std::string Location(VK_WORD n, VK_BYTE type, size_t size = 64) {
        // Filled with 'x' so an empty result proves the getter wrote a terminator at index 0; size
        // lets tests find the smallest buffer each location kind accepts.
        std::vector<char> buffer(size, 'x');
        return VK_GetPhysicalDriveLocation(cda(), n, type, buffer.data(), buffer.size());
    }

    // Tests count matching lines here to check that assertions and warnings fired the expected
    // number of times.
    TelmarLogCapture log_;
    std::unique_ptr<VK_BYTE[]> memory_;
};

using Words = std::vector<VK_WORD>;

// ---- Enumeration ------------------------------------------------------------------------------------

TEST_F(PhysicalDevices, DriveWalkStopsAtTheControllerMaximumAndSkipsNonDiskDevices) {
    // With a maximum of 128, records 128 and 300 are well-formed drives but out of range, so the
    // walk stops after 127.
    Reset(128);
    for (VK_WORD n : {0, 5, 127, 128, 300}) {
        Add(n);
    }
    Add(7, 6); // a SEP: non-disk only
    // Record 7 lies inside the range but carries no drive bit, so it is skipped.
    EXPECT_EQ(Drives(), (Words{0, 5, 127}));
    // 127 is the last number below the maximum, so nothing follows it; a start of 0xFFFE, far past
    // the maximum, also ends the walk.
    EXPECT_EQ(VK_EnumerateControllerPhysicalDrives(cda(), 127), kInvalidPDNumber);
    EXPECT_EQ(VK_EnumerateControllerPhysicalDrives(cda(), 0xFFFE), kInvalidPDNumber);
}

TEST_F(PhysicalDevices, DeviceWalksFollowTheNonDiskMapAndTheDriveRecords) {
    Add(0);
    Add(3);
    Add(64, 6);
    Add(65, 5);
    MarkNonDisk(64);
    MarkNonDisk(65);
    // Records 64 and 65 are non-disk types; 383 has a map bit but no record at all.
    MarkNonDisk(383);
    // No map offset: only configured drives, and no non-disk devices at all.
    EXPECT_EQ(AllDevices(), (Words{0, 3}));
    EXPECT_EQ(NonDiskDevices(), Words{});
    NonDiskMap();
    // With the offset set, the map adds 64, 65 and 383 to the drives in number order, and the
    // count of 5 matches this walk.
    EXPECT_EQ(AllDevices(), (Words{0, 3, 64, 65, 383}));
    EXPECT_EQ(NonDiskDevices(), (Words{64, 65, 383}));
    EXPECT_EQ(VK_EnumerateControllerPhysicalDevices(cda(), 383), kInvalidDeviceNumber);
    EXPECT_EQ(VK_GetControllerPhysicalDeviceCount(cda()), 5);
    // Bit 0 is examined first after 0xFFFF.
    MarkNonDisk(0);
    EXPECT_EQ(VK_EnumerateControllerPhysicalDevices(cda(), 0xFFFF), 0);
}

TEST_F(PhysicalDevices, NonDiskMapOutsideIdentifyIsAbsent) {
    Add(0);
    id().wOffsetToExtendedNonDiskMap = 1000; // 48 bytes from 1000 do not fit in 1024
    // An offset whose map would run past the buffer is treated as no map, so only drive 0 shows.
    EXPECT_EQ(NonDiskDevices(), Words{});
    EXPECT_EQ(AllDevices(), Words{0});
}

// ---- Counts -----------------------------------------------------------------------------------------

TEST_F(PhysicalDevices, LogicalDriveCountsWord) {
    // The word packs the data logical-drive count in its low bits and the cache count shifted by
    // 12: 5 and 2 give 0x2005, and NUM_LOGICAL_DRIVES adds them back to 7.
    EXPECT_EQ(VK_GetControllerLogicalDriveCounts(cda()), 0u);
    c()->data_ld_count = 5;
    c()->cache_ld_count = 2;
    const VK_DWORD word = VK_GetControllerLogicalDriveCounts(cda());
    EXPECT_EQ(word, 0x00002005u);
    EXPECT_EQ(NUM_LOGICAL_DRIVES(word), 7);
    c()->data_array_count = 3;
    c()->cache_array_count = 1;
    c()->offline_array_count = 1;
    // The total is the sum of the three array counts: 3 + 1 + 1 = 5.
    EXPECT_EQ(VK_GetControllerTotalArrayCount(cda()), 5);
}

TEST_F(PhysicalDevices, DriveCountsByUsage) {
    const VK_BYTE usages[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Drive n gets usage n + 1, so ten drives cover usages 1 to 10 once each.
    for (VK_WORD n = 0; n < std::size(usages); ++n) {
        Add(n);
        pd(n).pd_config_information.config_usage_info = usages[n];
    }
    struct Case {
        VK_WORD (*count)(PCDA);
        VK_WORD expected;
    } cases[] = {
        {VK_GetControllerUnassignedPhysicalDriveCount, 2}, // 1, 9
        {VK_GetControllerDataPhysicalDriveCount, 2},       // 2, 6
        {VK_GetControllerCachePhysicalDriveCount, 1},      // 7
        {VK_GetControllerSparePhysicalDriveCount, 3},      // 3, 4, 5
        {VK_GetControllerHBAPhysicalDriveCount, 1},        // 8
        {VK_GetControllerTotalPhysicalDriveCount, 10},     // the unconfigurable one only here
    };
    for (const Case& k : cases) {
        EXPECT_EQ(k.count(cda()), k.expected);
    }
    // Mask 0x1F yields 9, the sum 2 + 2 + 1 + 3 + 1 of the five per-usage counts, leaving out the
    // usage-10 drive.
    EXPECT_EQ(VK_GetControllerPhysicalDriveCount(cda(), 0x1F), 9);
}

TEST_F(PhysicalDevices, DeviceTypes) {
    const struct {
        VK_BYTE device_type;
        VK_BYTE expected;
    } cases[] = {{1, kPhysicalDeviceTypeDrive},    {2, kPhysicalDeviceTypeDrive},
                 {9, kPhysicalDeviceTypeDrive},    {5, kPhysicalDeviceTypeExpander},
                 {6, kPhysicalDeviceTypeSEP},      {7, kPhysicalDeviceTypeController},
                 {8, kPhysicalDeviceTypeSMP},      {0xFF, kPhysicalDeviceTypePhyNotConnected},
                 {10, kPhysicalDeviceTypeUnknown}, {0, kPhysicalDeviceTypeUnknown}};
    for (const auto& k : cases) {
        // Record 10 is re-added for each row, so each row reads only its own device type and
        // flags.
        Add(10, k.device_type);
        EXPECT_EQ(VK_PhysicalDeviceType(cda(), 10), k.expected) << int(k.device_type);
    }
    // 384 equals the default maximum set by Reset, so it is out of range.
    EXPECT_EQ(VK_PhysicalDeviceType(cda(), 384), kPhysicalDeviceTypeUnknown);
    EXPECT_EQ(VK_PhysicalDeviceType(cda(), 11), kPhysicalDeviceTypeUnknown); // no record, no controller
}

// ---- Basic info, sizes and identity -----------------------------------------------------------------

TEST_F(PhysicalDevices, BasicInfoMediaAndRecording) {
    // Rows pair the interface from the device type with media from rpm and the 0x20 extra flag,
    // recording from the misc value (0x3800, 0x3000, 0x2000) and multi-actuator from a LUN count
    // of 2; type 10 still gets HDD from its 7200 rpm.
    const struct {
        VK_BYTE type;
        VK_DWORD rpm;
        VK_WORD extra;
        VK_DWORD misc;
        VK_BYTE luns;
        VK_DWORD expected;
    } cases[] = {
        {2, 1, 0, 0, 0, kPhysicalDriveTypeSAS | kPhysicalDriveTypeHDD},     // rpm 1 without the SSD flag
        {1, 1, 0x20, 0, 0, kPhysicalDriveTypeSATA | kPhysicalDriveTypeSSD}, // rpm 1 with it
        {9, 0, 0, 0x800, 0, kPhysicalDriveTypeNVMe | kPhysicalDriveTypeSSD},
        {2, 7200, 0, 0x3800, 0, kPhysicalDriveTypeSAS | kPhysicalDriveTypeHDD | kPhysicalDriveRecordingSMRHA},
        {2, 7200, 0, 0x3000, 0, kPhysicalDriveTypeSAS | kPhysicalDriveTypeHDD | kPhysicalDriveRecordingSMRHM},
        {2, 7200, 0, 0x2000, 2,
         kPhysicalDriveTypeSAS | kPhysicalDriveTypeHDD | kPhysicalDriveRecordingSMRDM |
             kPhysicalDriveIsMultiActuator},
        {10, 7200, 0, 0, 0, kPhysicalDriveTypeUnknown | kPhysicalDriveTypeHDD},
    };
    // Every field the getter reads is set on each pass, because record 4 keeps values from the
    // previous row.
    for (const auto& k : cases) {
        auto& r = Add(4, k.type);
        r.dwRPM = k.rpm;
        r.wExtraDeviceFlags = k.extra;
        r.dwMiscDriveFlags = k.misc;
        r.bMultiLUNDeviceLUNCount = k.luns;
        // Flags are cut back to identify-valid and drive, so the expected words hold just the
        // type, media and recording bits and no present bit.
        pd(4).flags = kPDRecordIdentifyValid | kPDRecordDrive;
        EXPECT_EQ(VK_GetPhysicalDriveBasicInfo(cda(), 4), k.expected) << int(k.type) << " " << k.rpm;
    }
    // Present, installed and boot connector from the record; present alone makes a disk without speed.
    auto& r = Add(5, 2);
    r.dwRPM = 0;
    pd(5).flags |= kPDRecordInstalled | kPDRecordBootConnector;
    EXPECT_EQ(VK_GetPhysicalDriveBasicInfo(cda(), 5),
              VK_DWORD{kPhysicalDriveTypeSAS | kPhysicalDriveTypeHDD | kPhysicalDriveIsPresent |
                       kPhysicalDriveIsInstalled | kPhysicalDriveOnBootConnector});
    // Record 6 was never added, so the word is 0.
    EXPECT_EQ(VK_GetPhysicalDriveBasicInfo(cda(), 6), 0u);
}

TEST_F(PhysicalDevices, SizesCountValidExtraLuns) {
    auto& r = Add(2);
    r.dwReservedBlocks = 100;
    // A LUN count of 3 means two extra LUN entries follow in additional_lun_info.
    r.bMultiLUNDeviceLUNCount = 3;
    PhysicalDriveConfigInformation& config = pd(2).pd_config_information;
    config.total_size_blocks = 1000;
    config.usable_size_blocks = 900;
    config.logical_block_size_bytes = 512;
    config.physical_block_size_bytes = 4096;
    // Allocated with VK_malloc so the destructor's VK_free can release it.
    auto* luns = static_cast<PhysicalDriveLunInfo*>(VK_malloc(2 * sizeof(PhysicalDriveLunInfo)));
    std::memset(luns, 0, 2 * sizeof(PhysicalDriveLunInfo));
    luns[0] = {1, {}, 500, 50, {}};
    luns[1] = {0, {}, 7000, 70, {}}; // invalid: not counted
    pd(2).additional_lun_info = luns;
    // Valid extra LUNs add to the drive: total 1000 + 500 = 1500, usable 900 + (500 - 50) = 1350,
    // reserved 100 + 50 = 150; byte forms multiply by the 512-byte logical block, selectors 5 and
    // 6 return block sizes, and 0 and 9 return 0.
    const struct {
        VK_BYTE selector;
        VK_QWORD expected;
    } cases[] = {{0, 0},   {1, 1500}, {2, 1500 * 512}, {3, 900 + 450}, {4, 1350 * 512},
                 {5, 512}, {6, 4096}, {7, 150},        {8, 150 * 512}, {9, 0}};
    for (const auto& k : cases) {
        EXPECT_EQ(VK_GetPhysicalDriveSize(cda(), 2, k.selector), k.expected) << int(k.selector);
    }
    // An extra LUN that reports more reserved blocks than it has adds no usable blocks, not a
    // wrapped count; its reserved blocks still count.
    luns[0].reserved_blocks = 640;
    EXPECT_EQ(VK_GetPhysicalDriveSize(cda(), 2, kPhysicalDriveSizeUsableBlocks), 900u);
    EXPECT_EQ(VK_GetPhysicalDriveSize(cda(), 2, kPhysicalDriveSizeUsableBytes), 900u * 512);
    // Reserved becomes 100 + 640 = 740.
    EXPECT_EQ(VK_GetPhysicalDriveSize(cda(), 2, kPhysicalDriveReservedSizeBlocks), 740u);
    // A LUN count outside 2 to 4 ignores whatever entries are hanging off the record.
    r.bMultiLUNDeviceLUNCount = 9;
    // Only the drive's own 1000 blocks remain.
    EXPECT_EQ(VK_GetPhysicalDriveSize(cda(), 2, kPhysicalDriveSizeTotalBlocks), 1000u);
}

// Byte sizes of drives at the edges of the 64-bit range saturate at 2^64 - 1, the extra LUNs' blocks
// included, rather than wrap; the block counts themselves saturate the same way.
TEST_F(PhysicalDevices, ByteSizesSaturate) {
    constexpr VK_QWORD kMax = ~VK_QWORD{0};
    // At 512 bytes per block: (2^55 - 1) * 512 = 2^64 - 512, which is kMax - 511; 2^55 * 512 is
    // exactly 2^64 and saturates; 2^54 + 2^54 LUN blocks make 2^55 and saturate in bytes; 2^63 +
    // 2^63 overflows the block count itself, which then saturates to kMax.
    const struct {
        const char* name;
        VK_QWORD blocks;     // total and usable blocks of the drive itself
        VK_QWORD lun_blocks; // of its one valid extra LUN; 0 for none
        VK_QWORD total_blocks;
        VK_QWORD total_bytes;
    } rows[] = {
        {"2^55 - 1 blocks: the last byte size that fits", (VK_QWORD{1} << 55) - 1, 0, (VK_QWORD{1} << 55) - 1,
         kMax - 511},
        {"2^55 blocks", VK_QWORD{1} << 55, 0, VK_QWORD{1} << 55, kMax},
        {"2^63 - 2^20 blocks", (VK_QWORD{1} << 63) - (VK_QWORD{1} << 20), 0,
         (VK_QWORD{1} << 63) - (VK_QWORD{1} << 20), kMax},
        {"2^63 blocks", VK_QWORD{1} << 63, 0, VK_QWORD{1} << 63, kMax},
        {"2^54 blocks and an extra LUN of 2^54", VK_QWORD{1} << 54, VK_QWORD{1} << 54, VK_QWORD{1} << 55,
         kMax},
        {"2^63 blocks and an extra LUN of 2^63", VK_QWORD{1} << 63, VK_QWORD{1} << 63, kMax, kMax},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto& r = Add(2);
        // A LUN count of 2 means one extra entry; 1 means the drive alone.
        r.bMultiLUNDeviceLUNCount = row.lun_blocks != 0 ? 2 : 1;
        PhysicalDriveConfigInformation& config = pd(2).pd_config_information;
        config.total_size_blocks = row.blocks;
        // Usable equals total and no blocks are reserved, so usable bytes equal total bytes.
        config.usable_size_blocks = row.blocks;
        config.logical_block_size_bytes = 512;
        if (row.lun_blocks != 0) {
            auto* luns = static_cast<PhysicalDriveLunInfo*>(VK_malloc(sizeof(PhysicalDriveLunInfo)));
            std::memset(luns, 0, sizeof(PhysicalDriveLunInfo));
            luns[0] = {1, {}, row.lun_blocks, 0, {}};
            pd(2).additional_lun_info = luns;
        }
        EXPECT_EQ(VK_GetPhysicalDriveSize(cda(), 2, kPhysicalDriveSizeTotalBlocks), row.total_blocks);
        EXPECT_EQ(VK_GetPhysicalDriveSize(cda(), 2, kPhysicalDriveSizeTotalBytes), row.total_bytes);
        EXPECT_EQ(VK_GetPhysicalDriveSize(cda(), 2, kPhysicalDriveSizeUsableBytes), row.total_bytes);
        // Freed per row because Add never touches the pointer, and the next row either attaches a
        // fresh array or expects none.
        if (pd(2).additional_lun_info != nullptr) {
            VK_free(pd(2).additional_lun_info);
            pd(2).additional_lun_info = nullptr;
        }
    }
}

TEST_F(PhysicalDevices, IdentityStringsNeedABufferLargerThanTheField) {
    auto& r = Add(1);
    // Spaces fill the whole field so trailing padding exercises the trimming.
    std::memset(r.sFullLengthDeviceModel, ' ', sizeof(r.sFullLengthDeviceModel));
    std::memcpy(r.sFullLengthDeviceModel, "VNDR    ", 8);
    std::memcpy(r.sFullLengthDeviceModel + 8, "  SIM-DISK 1200", 15);
    std::memcpy(r.sDriveSerialNumber, "SN0001", 6);
    std::memcpy(r.sDriveFirmwareRevision, " HPD3   ", 8);
    std::memcpy(r.sMinimumGoodFirmwareRevision, "HPD2\0xyz", 8);
    char buffer[64];
    // 48 is rejected with one assertion line; 49 is the smallest size accepted, and the other
    // calls likewise pass one byte more than their field.
    EXPECT_STREQ(VK_GetPhysicalDriveModel(cda(), 1, buffer, 48), "");
    EXPECT_EQ(log_.Count("Assertion 'buffer_size > 48' failed"), 1u);
    // Trailing padding is dropped, but the six spaces between vendor and product are kept.
    EXPECT_STREQ(VK_GetPhysicalDriveModel(cda(), 1, buffer, 49), "VNDR      SIM-DISK 1200");
    EXPECT_STREQ(VK_GetPhysicalDriveVendorID(cda(), 1, buffer, 9), "VNDR");
    // The vendor ID is the first eight bytes trimmed; the product ID is the rest, with its leading
    // spaces removed too.
    EXPECT_STREQ(VK_GetPhysicalDriveProductID(cda(), 1, buffer, 41), "SIM-DISK 1200");
    EXPECT_STREQ(VK_GetPhysicalDriveSerialNumber(cda(), 1, buffer, 41), "SN0001");
    // Leading and trailing spaces of the revision are both removed.
    EXPECT_STREQ(VK_GetPhysicalDriveFirmwareVersion(cda(), 1, buffer, 9), "HPD3");
    // Copying stops at the embedded NUL, so the bytes after it never show.
    EXPECT_STREQ(VK_GetPhysicalDriveMinFirmwareVersion(cda(), 1, buffer, 9), "HPD2");
    EXPECT_STREQ(VK_GetPhysicalDriveSerialNumber(cda(), 2, buffer, 41), ""); // unreadable
    // A null buffer comes back as null.
    EXPECT_EQ(VK_GetPhysicalDriveModel(cda(), 1, nullptr, 49), nullptr);
}

TEST_F(PhysicalDevices, UniqueVolumeIdDigits) {
    // The controller's NVMe flag is set for every row.
    c()->sense_feature.page_nvme.bNVMeFlags = 0x01;
    const VK_BYTE id16[16] = {0x60, 0x0D, 0x1A, 0x00, 0x11, 0x22, 0x33, 0x44,
                              0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5, 0x06, 0x17};
    VK_BYTE blanks[16];
    // Keeps the first eight ID bytes and pads the last eight with spaces.
    std::memcpy(blanks, id16, 8);
    std::memset(blanks + 8, ' ', 8);
    // An NVMe drive prints all 16 bytes unless the last eight are spaces, when only the first
    // eight print; a SAS drive prints eight bytes even from the full ID.
    const struct {
        VK_BYTE type;
        const VK_BYTE* source;
        const char* expected;
    } cases[] = {
        {9, id16, "600D1A0011223344A0B1C2D3E4F50617"},
        {9, blanks, "600D1A0011223344"},
        {2, id16, "600D1A0011223344"},
    };
    // 33 bytes hold 32 hex digits and the terminator.
    char buffer[33];
    for (const auto& k : cases) {
        auto& r = Add(3, k.type);
        std::memcpy(r.bDeviceUniqueID, k.source, 16);
        EXPECT_STREQ(VK_GetPhysicalDriveUniqueVolumeID(cda(), 3, buffer, sizeof(buffer)), k.expected);
    }
    // Record 3 is now the SAS row holding the full ID, yet the boot volume ID prints all 32
    // digits.
    EXPECT_STREQ(VK_GetPhysicalDriveBootVolumeID(cda(), 3, buffer, sizeof(buffer)),
                 "600D1A0011223344A0B1C2D3E4F50617");
    // 32 bytes leave no room for the terminator, so the text is empty.
    EXPECT_STREQ(VK_GetPhysicalDriveBootVolumeID(cda(), 3, buffer, 32), "");
}

TEST_F(PhysicalDevices, WwidAsTextNeedsRoomForItsSignificantBytes) {
    auto& r = Add(3);
    const VK_BYTE wwid[8] = {0x50, 0x00, 0xC5, 0x00, 0x12, 0x34, 0x56, 0x78};
    std::memcpy(r.bWWID, wwid, sizeof(wwid));
    char text[41];
    // 16 bytes are one short of 16 digits plus terminator; the failure logs one line naming the
    // function.
    EXPECT_STREQ(VK_GetPhysicalDriveWWID(cda(), 3, text, 16, kTrue), "");
    EXPECT_EQ(log_.Count("VK_GetPhysicalDriveWWID"), 1u);
    EXPECT_STREQ(VK_GetPhysicalDriveWWID(cda(), 3, text, 17, kTrue), "5000C50012345678");
    r.bWWID[2] = 0; // fewer trailing non-zero bytes still give 8
    r.bWWID[7] = 0;
    // Zeroed bytes inside the first eight print as 00, so the text keeps 16 digits.
    EXPECT_STREQ(VK_GetPhysicalDriveWWID(cda(), 3, text, 17, kTrue), "5000000012345600");
    // A non-zero byte 19 makes 20 significant bytes: 40 digits, which need 41 bytes.
    r.bWWID[19] = 0xAB;
    EXPECT_STREQ(VK_GetPhysicalDriveWWID(cda(), 3, text, 41, kTrue),
                 "50000000123456000000000000000000000000AB");
    VK_BYTE raw[24];
    std::memset(raw, 0xEE, sizeof(raw));
    // kFalse copies raw bytes rather than hex text.
    VK_GetPhysicalDriveWWID(cda(), 3, raw, sizeof(raw), kFalse);
    EXPECT_EQ(std::memcmp(raw, r.bWWID, 20), 0);
    EXPECT_EQ(raw[20], 0); // the whole buffer was cleared first
    // A null buffer comes back as null.
    EXPECT_EQ(VK_GetPhysicalDriveWWID(cda(), 3, nullptr, 41, kTrue), nullptr);
    Reset(3); // drive 3 is past the controller's maximum
    Add(3);
    // Filled with 'x' so the empty result shows the buffer was written.
    std::memset(text, 'x', sizeof(text));
    EXPECT_STREQ(VK_GetPhysicalDriveWWID(cda(), 3, text, sizeof(text), kTrue), "");
}

TEST_F(PhysicalDevices, LunListHasOneSlotPerLunAndCountsTheValidOnes) {
    auto& r = Add(8);
    // Four LUNs: the drive itself as LUN 0, plus entries for LUNs 1 to 3.
    r.bMultiLUNDeviceLUNCount = 4;
    r.wBlockSize = 512;
    r.bWWID[0] = 0x51;
    // LUN 0's size comes from the record: 100 blocks of wBlockSize 512.
    pd(8).pd_config_information.total_size_blocks = 100;
    auto* luns = static_cast<PhysicalDriveLunInfo*>(VK_malloc(3 * sizeof(PhysicalDriveLunInfo)));
    std::memset(luns, 0, 3 * sizeof(PhysicalDriveLunInfo));
    // Entry i describes LUN i + 1; its third field reads back as total blocks and its last as the
    // start of the unique ID.
    luns[0] = {1, {0x52}, 200, 0, {0xAA}};
    luns[1] = {0, {0x53}, 300, 0, {0xBB}}; // LUN 2 invalid
    luns[2] = {1, {0x54}, 400, 0, {0xCC}};
    pd(8).additional_lun_info = luns;
    PHYSICAL_DRIVE_LUN_INFO_LIST* list = nullptr;
    ASSERT_EQ(VK_GetPhysicalDriveLunInfo(cda(), 8, &list), kGetPhysicalDriveLunInfoSuccess);
    ASSERT_NE(list, nullptr);
    // Three are counted, LUNs 0, 1 and 3; invalid LUN 2 keeps its slot but is not counted.
    EXPECT_EQ(list->count, 3);
    // The entries start 16 bytes into the single allocation, so one VK_free releases the whole
    // list.
    EXPECT_EQ(reinterpret_cast<VK_BYTE*>(list->lun_info), reinterpret_cast<VK_BYTE*>(list) + 16);
    EXPECT_EQ(list->lun_info[0].total_size_in_bytes, 100u * 512);
    // Only the first WWID byte is set, and eight bytes print as 16 digits.
    EXPECT_STREQ(list->lun_info[0].wwid_str, "5100000000000000");
    EXPECT_STREQ(list->lun_info[1].unique_volume_id, "AA00000000000000");
    EXPECT_EQ(list->lun_info[1].lun_number, 1);
    const PHYSICAL_DRIVE_LUN_INFO zero = {};
    // The invalid LUN's slot is left all zero, LUN number included.
    EXPECT_EQ(std::memcmp(&list->lun_info[2], &zero, sizeof(zero)), 0);
    EXPECT_EQ(list->lun_info[3].lun_number, 3);
    EXPECT_EQ(list->lun_info[3].total_size_in_blocks, 400u);
    VK_free(list);

    // More LUNs than the loader keeps: the stale entries are never visited, the slots stay zeroed.
    r.bMultiLUNDeviceLUNCount = 200;
    ASSERT_EQ(VK_GetPhysicalDriveLunInfo(cda(), 8, &list), kGetPhysicalDriveLunInfoSuccess);
    // Only LUN 0 counts, yet the list still has 200 slots, the last of them zero.
    EXPECT_EQ(list->count, 1);
    EXPECT_EQ(std::memcmp(&list->lun_info[199], &zero, sizeof(zero)), 0);
    VK_free(list);

    // A null out pointer is rejected.
    EXPECT_EQ(VK_GetPhysicalDriveLunInfo(cda(), 8, nullptr), kGetPhysicalDriveLunInfoInvalidArgument);
    PHYSICAL_DRIVE_LUN_INFO_LIST stale = {};
    list = &stale;
    // A missing drive fails and resets the caller's pointer to null, so the stale value is not
    // left behind.
    EXPECT_EQ(VK_GetPhysicalDriveLunInfo(cda(), 9, &list), kGetPhysicalDriveLunInfoFailed);
    EXPECT_EQ(list, nullptr);
}

TEST_F(PhysicalDevices, PciValuesOnlyForNVMeDrives) {
    auto& sas = Add(1, 2);
    sas.wPCIVendorID = 0x1D7A;
    auto& nvme = Add(2, 9);
    nvme.wPCIVendorID = 0x144D;
    nvme.wPCISSVendorID = 0x1D7B;
    EXPECT_EQ(VK_GetPhysicalDrivePCIValue(cda(), 2, kPCIVendorDeviceID), 0u); // controller without NVMe
    c()->sense_feature.page_nvme.bNVMeFlags = 0x01;
    // A SAS drive reports 0 even with NVMe enabled and a vendor ID set.
    EXPECT_EQ(VK_GetPhysicalDrivePCIValue(cda(), 1, kPCIVendorDeviceID), 0u);
    // The vendor ID fills the high 16 bits; the low 16 are zero here because no device ID was set.
    EXPECT_EQ(VK_GetPhysicalDrivePCIValue(cda(), 2, kPCIVendorDeviceID), 0x144D0000u);
    EXPECT_EQ(VK_GetPhysicalDrivePCIValue(cda(), 2, kPCISubsystemVendorDeviceID), 0x1D7B0000u);
    // Selector 3 is neither kind and gives 0.
    EXPECT_EQ(VK_GetPhysicalDrivePCIValue(cda(), 2, 3), 0u);
}

TEST_F(PhysicalDevices, RotationalSpeedRoundsToTheNearestHundred) {
    // 7250 rounds up to 7300 and 7249 down to 7200; types 9 and 5 give 0 for any rpm, while
    // unknown type 0 still rounds 10049 to 10000. 4294967295 would round to 4294967300, past 32
    // bits, so the result is 4294967200, the largest multiple of 100 that fits.
    const struct {
        VK_BYTE type;
        VK_DWORD rpm;
        VK_DWORD expected;
    } cases[] = {{2, 7250, 7300}, {1, 7249, 7200}, {2, 15000, 15000}, {2, 1, 0},
                 {9, 7200, 0},    {5, 7200, 0},    {0, 10049, 10000}, {2, 0xFFFFFFFF, 4294967200u}};
    for (const auto& k : cases) {
        Add(6, k.type).dwRPM = k.rpm;
        EXPECT_EQ(VK_GetPhysicalDriveRotationalSpeed(cda(), 6), k.expected) << k.rpm;
    }
}

// ---- PHYs, link rates and paths ---------------------------------------------------------------------

TEST_F(PhysicalDevices, LinkRateWord) {
    auto& r = Add(1);
    // Two PHYs, so entries from index 2 on are outside the count.
    r.wPHYCount = 2;
    // PHY 0: logical 0, physical 0, maximum 0x0B; PHY 1: all 0x0B.
    r.bMaxLinkRate[0] = 0x0B;
    r.bNegotiatedLogicalLinkRate[1] = r.bNegotiatedPhysicalLinkRate[1] = r.bMaxLinkRate[1] = 0x0B;
    r.bMaxLinkRate[2] = 0x0C; // past the count: never read
    // The top byte is 0x10 for this SAS drive, then maximum, negotiated logical and negotiated
    // physical rates in bytes 2, 1 and 0; the any-PHY form takes PHY 1, whose codes are all set,
    // giving 0x100B0B0B.
    EXPECT_EQ(VK_GetPhysicalDevicePhyLinkRate(cda(), 1, kAnyPhyNumber), 0x100B0B0Bu);
    // PHY 0 alone gives only its maximum, 0x0B in byte 2.
    EXPECT_EQ(VK_GetPhysicalDevicePhyLinkRate(cda(), 1, 0), 0x100B0000u);
    // PHY 2 is past the count of 2: only the type byte, plus one assertion line.
    EXPECT_EQ(VK_GetPhysicalDevicePhyLinkRate(cda(), 1, 2), 0x10000000u);
    EXPECT_EQ(log_.Count("Assertion 'phy_number < phy_count' failed"), 1u);
    // No valid code anywhere: the last PHY's value stays.
    r.bNegotiatedLogicalLinkRate[1] = 0x03;
    EXPECT_EQ(PHY_NEGOTIATED_LOGICAL_LINK_RATE(VK_GetPhysicalDevicePhyLinkRate(cda(), 1, kAnyPhyNumber)),
              0x03);
    auto& nvme = Add(2, 9);
    nvme.wPHYCount = 1;
    nvme.bNegotiatedLogicalLinkRate[0] = 0x0A;
    // An NVMe drive puts 0x20 in the top byte; logical rate 0x0A sits in byte 1.
    EXPECT_EQ(VK_GetPhysicalDevicePhyLinkRate(cda(), 2, kAnyPhyNumber), 0x20000A00u);
    // Record 3 is absent, so the word is 0.
    EXPECT_EQ(VK_GetPhysicalDevicePhyLinkRate(cda(), 3, kAnyPhyNumber), 0u);
}

TEST_F(PhysicalDevices, PhyCountsPastThePerPhyTablesAreClamped) {
    auto& r = Add(1);
    r.wPHYCount = 300;
    r.bPHYConnectedDeviceType[255] = 7;
    r.bNegotiatedLogicalLinkRate[255] = 0x0A;
    // Bytes just past the 256-entry tables belong to other fields; PHYs 256 and up are not there.
    EXPECT_EQ(VK_GetPhysicalDevicePHYCount(cda(), 1), 300);
    EXPECT_EQ(_VK_GetPhysicalDevicePhyConnectedDeviceType(cda(), 1, 255), 7);
    // PHYs 256 to 299 read as 0xFF, the same value as no connected device.
    EXPECT_EQ(_VK_GetPhysicalDevicePhyConnectedDeviceType(cda(), 1, 256), 0xFF);
    EXPECT_EQ(_VK_GetPhysicalDevicePhyConnectedDeviceType(cda(), 1, 299), 0xFF);
    // Past the table the link word holds only the type byte.
    EXPECT_EQ(VK_GetPhysicalDevicePhyLinkRate(cda(), 1, 299), 0x10000000u);
    // The any-PHY search stops at PHY 255 and finds its 0x0A.
    EXPECT_EQ(PHY_NEGOTIATED_LOGICAL_LINK_RATE(VK_GetPhysicalDevicePhyLinkRate(cda(), 1, kAnyPhyNumber)),
              0x0A);
    r.bPHYConnectedDeviceType[3] = 10;
    // A stored type of 10 also reads back as 0xFF.
    EXPECT_EQ(_VK_GetPhysicalDevicePhyConnectedDeviceType(cda(), 1, 3), 0xFF);
}

TEST_F(PhysicalDevices, ControllerPhyWord) {
    auto& r = Add(1);
    // An empty map gives all ones.
    EXPECT_EQ(VK_GetPhysicalDeviceControllerPhyNumbers(cda(), 1), 0xFFFFFFFFu);
    r.bControllerPHYMap[0] = 0x10;  // PHY 4
    // Byte 31 bit 7 is PHY 31 * 8 + 7 = 255, the last of the 256 the 32-byte map covers.
    r.bControllerPHYMap[31] = 0x80; // PHY 255
    const VK_DWORD word = VK_GetPhysicalDeviceControllerPhyNumbers(cda(), 1);
    // The word holds the lowest and highest set PHY numbers.
    EXPECT_EQ(FIRST_CONTROLLER_PHY_NUMBER(word), 4);
    EXPECT_EQ(LAST_CONTROLLER_PHY_NUMBER(word), 255);
}

TEST_F(PhysicalDevices, PathMapsAndCounts) {
    auto& r = Add(1);
    r.bRedundantPathPresentMap = 0x03;
    r.bRedundantPathFailureMap = 0x02;
    r.bActivePathMap = 0;
    r.bConnectorMap = 0;
    // Two present bits give two paths even though one has failed.
    EXPECT_EQ(VK_GetPhysicalDevicePathCount(cda(), 1), 2);
    // A failed path rules out multipath until its failure bit is cleared.
    EXPECT_FALSE(VK_PhysicalDeviceIsMultiPath(cda(), 1));
    r.bRedundantPathFailureMap = 0;
    EXPECT_TRUE(VK_PhysicalDeviceIsMultiPath(cda(), 1));
    r.bActivePathNumber = 1;
    r.bConnectorMap = 0x10;
    // Active path number 1 supplies bit 1 although the active map byte is 0.
    EXPECT_EQ(VK_GetPhysicalDevicePhyMap(cda(), 1, kActivePathMap), 0x02);
    // The present map ORs in the connector map: 0x03 | 0x10 = 0x13.
    EXPECT_EQ(VK_GetPhysicalDevicePhyMap(cda(), 1, kPathPresentMap), 0x13);
    // Path info puts the failure map in the high byte and the active map in the low byte: 0x00 and
    // 0x02.
    EXPECT_EQ(VK_GetPhysicalDevicePathInfo(cda(), 1), 0x0002);
    // Map type 4 is not a known kind, so the result is 0 with one log line.
    EXPECT_EQ(VK_GetPhysicalDevicePhyMap(cda(), 1, 4), 0);
    EXPECT_EQ(log_.Count("Invalid map_type parameter."), 1u);
    // Active path numbers past the eight paths: the active bit is left out, with a line each.
    for (VK_BYTE active : {9, 40, 255}) {
        r.bActivePathNumber = active;
        r.bActivePathMap = 0x04;
        r.bRedundantPathFailureMap = 0x08;
        EXPECT_EQ(VK_GetPhysicalDevicePhyMap(cda(), 1, kActivePathMap), 0x04) << int(active);
        // Failure map 0x08 and active map 0x04 make 0x0804.
        EXPECT_EQ(VK_GetPhysicalDevicePathInfo(cda(), 1), 0x0804) << int(active);
    }
    // Three values, two calls each, give six assertion lines.
    EXPECT_EQ(log_.Count("Assertion 'active_path_index < 8' failed"), 6u);
}

TEST_F(PhysicalDevices, PhyConnectorIndexIsTheRecordsConnectorNumber) {
    id().dwYetMoreControllerFlags = 0x00100000;
    id().dwFixedStructureLength = 287;
    id().dwExtraControllerFlags = 0x1000;
    c()->controller_firmware_feature_version = 5;
    // These controller fields switch mixed mode on; the assertion stops the test if they no longer
    // do.
    ASSERT_TRUE(VK_ControllerSupportsMixedMode(cda()));
    auto& r = Add(1);
    r.wPHYCount = 2;
    // 0xFF marks PHY 0 as having no connector.
    r.bConnectorInfo[0] = 0xFF;
    r.bConnectorInfo[1] = 6;
    r.bConnectorInfo[2] = 7; // past the PHY count
    // kInvalidPhyNumber yields 6, the only real connector number among the counted PHYs, while
    // kAnyPhyNumber below yields no index.
    EXPECT_EQ(VK_GetPhysicalDevicePhyConnectorIndex(cda(), 1, kInvalidPhyNumber), 6);
    EXPECT_EQ(VK_GetPhysicalDevicePhyConnectorIndex(cda(), 1, kAnyPhyNumber), kInvalidConnectorIndex);
    EXPECT_EQ(VK_GetPhysicalDevicePhyConnectorIndex(cda(), 1, 0), kInvalidConnectorIndex);
    EXPECT_EQ(VK_GetPhysicalDevicePhyConnectorIndex(cda(), 1, 1), 6);
    EXPECT_EQ(VK_GetPhysicalDevicePhyConnectorIndex(cda(), 1, 2), kInvalidConnectorIndex);
}

// ---- Location text ----------------------------------------------------------------------------------

TEST_F(PhysicalDevices, LocationText) {
    Add(1);
    auto& unknown = Add(2);
    std::memcpy(unknown.sPhysicalPort, "??", 2);
    unknown.bPhysicalBox = unknown.bPhysicalBay = 0xFF;
    // Drive 1 keeps Add's 1I:1:3; drive 2's placeholder port and 0xFF box and bay each print as
    // Unknown.
    Add(64, 5); // an expander
    // Complete text needs 25 bytes, port 9, box and bay 8 each, and one byte less gives empty
    // text; an expander has no bay, so its complete form needs 17 and a bay request is empty; type
    // 5 is no location kind.
    const struct {
        VK_WORD device;
        VK_BYTE type;
        size_t size;
        const char* expected;
    } cases[] = {
        {1, kPhysicalDriveLocationComplete, 25, "1I:1:3"},
        {1, kPhysicalDriveLocationComplete, 24, ""},
        {1, kPhysicalDriveLocationPort, 9, "1I"},
        {1, kPhysicalDriveLocationBox, 8, "1"},
        {1, kPhysicalDriveLocationBay, 8, "3"},
        {1, kPhysicalDriveLocationBay, 7, ""},
        {1, 5, 64, ""},
        {2, kPhysicalDriveLocationComplete, 25, "Unknown:Unknown:Unknown"},
        {64, kPhysicalDriveLocationComplete, 17, "1I:1"},
        {64, kPhysicalDriveLocationComplete, 16, ""},
        {64, kPhysicalDriveLocationBay, 64, ""},
        {3, kPhysicalDriveLocationComplete, 64, ""}, // no record
    };
    for (const auto& k : cases) {
        EXPECT_EQ(Location(k.device, k.type, k.size), k.expected)
            << k.device << " " << int(k.type) << " " << k.size;
    }
    char untouched = 'x';
    // A zero-size buffer is returned unchanged and unwritten.
    EXPECT_EQ(VK_GetPhysicalDriveLocation(cda(), 1, 1, &untouched, 0), &untouched);
    EXPECT_EQ(untouched, 'x');
}

// Box and bay numbers of one, two and three digits, up to the last that is not "Unknown".
TEST_F(PhysicalDevices, LocationNumbersOfEveryWidth) {
    auto& drive = Add(1);
    const struct {
        VK_BYTE box, bay;
        const char* expected;
    } cases[] = {{0, 0, "1I:0:0"}, {9, 10, "1I:9:10"}, {99, 100, "1I:99:100"}, {200, 254, "1I:200:254"}};
    for (const auto& k : cases) {
        drive.bPhysicalBox = k.box;
        drive.bPhysicalBay = k.bay;
        // Every row fits the default 64-byte buffer; the widest, 1I:200:254, is ten characters.
        EXPECT_EQ(Location(1, kPhysicalDriveLocationComplete), k.expected);
    }
}

TEST_F(PhysicalDevices, LocationPortNamePrecedence) {
    auto& r = Add(1);
    std::memcpy(r.sLongConnectorName, "CN0     ", 8);
    // Long connector names are eight-byte slots chosen by the active path; slot 1 holds CN1 padded
    // with spaces.
    std::memcpy(r.sLongConnectorName + 8, "  CN1   ", 8);
    std::memcpy(r.bLongBoxConnectorName, "BOXCONN1", 8);
    r.bActivePathNumber = 1;
    EXPECT_EQ(Location(1, kPhysicalDriveLocationComplete), "1I:1:3"); // neither long name supported
    c()->sense_feature.page_connectivity.bFlags = 0x08;               // long connector names
    // Active path 1 picks slot 1, trimmed to CN1.
    EXPECT_EQ(Location(1, kPhysicalDriveLocationComplete), "CN1:1:3");
    // An active path past the eight names falls back to the short port, with a line.
    r.bActivePathNumber = 9;
    EXPECT_EQ(Location(1, kPhysicalDriveLocationComplete), "1I:1:3");
    EXPECT_EQ(log_.Count("Invalid active path index (9)"), 1u);
    c()->sense_feature.page_connectivity.bFlags2 = 0x01; // long box connector name wins
    r.bPhysicalBox = r.bPhysicalBay = 0xFF;
    // "BOXCONN1:Unknown:Unknown" is 24 characters, so it needs the full 25 bytes.
    EXPECT_EQ(Location(1, kPhysicalDriveLocationComplete, 25), "BOXCONN1:Unknown:Unknown");
    std::memset(r.bLongBoxConnectorName, ' ', 8); // blank: the short port again
    // The long connector name is still ruled out by active path 9, so port 1I is used.
    EXPECT_EQ(Location(1, kPhysicalDriveLocationPort), "1I");
}

TEST_F(PhysicalDevices, PathNames) {
    auto& r = Add(1);
    // Paths 0 and 1 are present; path 2 is not.
    r.bRedundantPathPresentMap = 0x03;
    // Two characters per path: 1I for path 0 and 2E for path 1.
    std::memcpy(r.sMultiPathPort, "1I2E", 4);
    r.bMultiPathBox[0] = 1;
    // Path 1's box of 0xFF prints as Unknown; both paths take bay 3 from the record.
    r.bMultiPathBox[1] = 0xFF;
    std::memcpy(r.sLongConnectorName + 8, "EXT-A   ", 8);
    char buffer[32];
    EXPECT_STREQ(VK_GetPhysicalDevicePathName(cda(), 1, 0, kPhysicalDevicePathNameComplete, buffer, 25),
                 "1I:1:3");
    EXPECT_STREQ(VK_GetPhysicalDevicePathName(cda(), 1, 1, kPhysicalDevicePathNameComplete, buffer, 25),
                 "2E:Unknown:3");
    // Path 2 has no present bit, so the text is empty.
    EXPECT_STREQ(VK_GetPhysicalDevicePathName(cda(), 1, 2, kPhysicalDevicePathNameComplete, buffer, 25), "");
    c()->sense_feature.page_connectivity.bFlags = 0x08;
    // With long names on, path 1 takes EXT-A from slot 1; slot 0 is still zero from Reset, so path
    // 0 keeps 1I.
    EXPECT_STREQ(VK_GetPhysicalDevicePathName(cda(), 1, 1, kPhysicalDevicePathNamePort, buffer, 9), "EXT-A");
    EXPECT_STREQ(VK_GetPhysicalDevicePathName(cda(), 1, 0, kPhysicalDevicePathNamePort, buffer, 9), "1I");
    // Seven bytes are below the size box text needs here, so it is empty.
    EXPECT_STREQ(VK_GetPhysicalDevicePathName(cda(), 1, 0, kPhysicalDevicePathNameBox, buffer, 7), "");
    EXPECT_EQ(VK_GetPhysicalDevicePathName(cda(), 1, 0, 1, nullptr, 25), nullptr);
    // The null buffer above logs one line.
    EXPECT_EQ(log_.Count("Invalid buffer for device path"), 1u);
}

TEST_F(PhysicalDevices, ConnectorLocationAndEnclosure) {
    auto& r = Add(1);
    r.bBoxIndex = 7;
    // Without the 0x10 flag in bMoreDeviceFlags the connector counts as internal.
    EXPECT_EQ(VK_GetPhysicalDeviceConnectorLocation(cda(), 1), kPhysicalDeviceConnectorLocationInternal);
    r.bMoreDeviceFlags = 0x10;
    EXPECT_EQ(VK_GetPhysicalDeviceConnectorLocation(cda(), 1), kPhysicalDeviceConnectorLocationExternal);
    // Drive 2 has no record, so its location is unknown.
    EXPECT_EQ(VK_GetPhysicalDeviceConnectorLocation(cda(), 2), kPhysicalDeviceConnectorLocationUnknown);
    EXPECT_EQ(VK_GetPhysicalDeviceStorageEnclosureNumber(cda(), 1), 7);
    EXPECT_EQ(VK_GetPhysicalDeviceStorageEnclosureNumber(cda(), 2), kInvalidSENumber);
}

TEST_F(PhysicalDevices, AggregateSpeedOfAnUnknownTypeIsZero) {
    // Connector type 3 gives 0, and a null area gives 0 as well.
    EXPECT_EQ(VK_GetConnectorAggregateSpeedGbps(cda(), 0, 3), 0u);
    EXPECT_EQ(VK_GetConnectorAggregateSpeedGbps(nullptr, 0, 3), 0u);
}

} // namespace

} // namespace telmar_physical_devices_test
