// Drive, logical-drive and enclosure records and the array model built over them, on hand-built
// replies: each reply is laid out byte by byte at its wire offsets, decoded the way the loaders decode
// it, and left cached in the data area. Nothing here reaches a controller (the data area has no
// descriptor, so a read that is not cached fails).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <vector>

#include "pavl_bytes.h"
#include "ppavl_synchronization.h"
#include "ptelm_cda.h"
#include "ptelm_encryption.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "telm_cda_internal.h"
#include "telm_encryption.h"
#include "telm_private.h"
#include "telm_records.h"
#include "telmar_log_capture.h"

namespace telmar_records_model_test {

namespace {

using pavlin::ByteSpan;
using pavlin::ByteView;

// Reset writes this to wOffsetToExtendedDrivePresentMap, and AddDrive sets one bit per present
// drive there.
constexpr VK_WORD kPresentMapAt = 600; // inside IDENTIFY's 1024 bytes
// Member and spare maps sit 48 bytes apart, so a map of up to 384 drives ends where the next
// begins.
constexpr VK_WORD kMemberMapAt = 300;  // inside the configuration's 652 bytes
constexpr VK_WORD kSpareMapAt = 348;

// Input for AddDrive; the defaults describe a present disk of 1,000,000 blocks of 512 bytes on
// port "1I" with nothing reserved. blocks_per_physical_shift is a power of two: shift 3 means 8
// logical blocks per physical block.
struct Drive {
    VK_WORD number;
    VK_WORD block = 512;
    VK_BYTE blocks_per_physical_shift = 0;
    VK_DWORD total = 1000000;
    VK_DWORD reserved = 0;
    VK_BYTE connector_mode = 0;
    const char* port = "1I";
};

// Input for AddLogical; members, spares and active_spares are physical-drive numbers turned into
// map bits, offset and blocks_per_drive are in blocks, and missing goes into the status reply.
struct Logical {
    VK_WORD number;
    std::vector<VK_WORD> members;
    VK_DWORD offset = 0;
    VK_DWORD blocks_per_drive = 1000;
    std::vector<VK_WORD> spares = {};
    std::vector<VK_WORD> active_spares = {};
    VK_BYTE property = 0x01;
    VK_BYTE more_unit_flags = 0;
    VK_DWORD signature = 0;
    VK_DWORD other_signature = 0;
    VK_BYTE bios_disable = 0;
    VK_DWORD backup_timestamp = 0;
    VK_WORD missing = 0;
};

// Reset caches the controller-wide replies, AddDrive and AddLogical add per-drive replies decoded
// as the loaders decode them, and Build runs the array model over whatever is cached; tests
// therefore add drives and logical drives before Build.
class RecordsModel : public ::testing::Test {
protected:
    RecordsModel() : memory_(std::make_unique<VK_BYTE[]>(VK_GetCDASize())) { Reset(); }
    // The data area goes back to VK_UnInitializeCDA at the end of each test.
    ~RecordsModel() override { VK_UnInitializeCDA(cda()); }

    // The maxima size every drive map: 128 devices make 16 map bytes, which
    // IdentifyMapsOutsideTheReplyAreAbsent pushes past the 1024-byte reply.
    void Reset(VK_WORD max_devices = 128, VK_WORD max_logical = 64) {
        std::memset(memory_.get(), 0, VK_GetCDASize());
        // Marks the controller-wide replies cached; their fields read 0 unless a test writes them.
        c()->flags[kCDAFlagsBuffers] = kCDAValidIdentifyController | kCDAValidControllerParameters |
                                       kCDAValidSubsystemParameters | kCDAValidCacheConfigStatus |
                                       kCDAValidEnclosures | kCDAValidFeaturePages;
        c()->controller_firmware_feature_version = 1;
        // With pages offered and valid, tests switch features on by writing page fields; HBAMode
        // and the two-terabyte rows clear the pages again.
        id().dwEvenMoreControllerFlags = 0x80000000; // feature pages offered
        id().wMaximumPhysicalDevicesSupported = max_devices;
        id().wMaximumLogicalDevicesSupported = max_logical;
        id().wOffsetToExtendedDrivePresentMap = kPresentMapAt;
    }
    _CDA* c() { return reinterpret_cast<_CDA*>(memory_.get()); }
    PCDA cda() { return memory_.get(); }
    IDENTIFY_CONTROLLER& id() { return c()->identify_controller_buffer; }
    PhysicalDriveRecord& pd(VK_WORD n) { return _VK_PDRecordForWrite(c(), n); }
    LogicalDriveRecord& ld(VK_WORD n) { return _VK_LDRecordForWrite(c(), n); }
    ArrayRecord& array(VK_WORD n) { return c()->array_record_list[n]; }

    // Bits count from the low bit of each byte: drive 11 lands in byte 1 as 0x08.
    static void SetBit(VK_BYTE* map, VK_WORD bit) { map[bit / 8] |= static_cast<VK_BYTE>(1u << (bit % 8)); }

    // An IDENTIFY PHYSICAL DRIVE reply for a disk, decoded and derived as the loader does.
    void AddDrive(const Drive& d, bool present = true) {
        // Reply offsets written: 2 block size, 4 total blocks, 8 reserved blocks, 103 status, 112
        // two-character port, 114 box, 120 device type, 1795 physical-block shift, 1946 connector
        // mode, 1947 to 1950 connector numbers.
        std::vector<VK_BYTE> reply(sizeof(PHYSICAL_DRIVE_STATUS));
        ByteSpan r(reply.data(), reply.size());
        r.put_le16(2, d.block);
        r.put_le32(4, d.total);
        r.put_le32(8, d.reserved);
        r.put8(103, 0x01); // present and operational
        std::memcpy(&reply[112], d.port, 2);
        r.put8(114, 1); // box
        r.put8(120, 1); // SAS drive
        r.put8(1795, d.blocks_per_physical_shift);
        r.put8(1946, d.connector_mode);
        std::memset(&reply[1947], 0xFF, 4); // no connector numbers
        Decoded(d.number, reply);
        // A drive left out of the present map still has a record, which
        // IdentifyMapsOutsideTheReplyAreAbsent relies on.
        if (present) {
            SetBit(reinterpret_cast<VK_BYTE*>(&id()) + kPresentMapAt, d.number);
        }
    }
    // The derived fields come from the decoded buffer, so DerivePhysicalDriveRecord must follow
    // DecodePhysicalDriveStatus; false asks for no full-length model.
    void Decoded(VK_WORD n, const std::vector<VK_BYTE>& reply) {
        telmar::DecodePhysicalDriveStatus(ByteView(reply.data(), reply.size()), false,
                                          pd(n).identify_physical_drive_buffer);
        telmar::DerivePhysicalDriveRecord(cda(), pd(n));
        pd(n).flags |= kPDRecordIdentifyValid;
    }

    // A configuration (0x50) and a status (0x12) reply for a logical drive, both cached.
    void AddLogical(const Logical& l) {
        LOGICAL_DRIVE_CONFIG& config = ld(l.number).sense_config_buffer;
        // Cleared so every field the Logical does not set reads 0.
        std::memset(&config, 0, sizeof(config));
        config.signature = l.signature;
        config.dwOtherVolumeSignature = l.other_signature;
        config.wAssignedDrives = static_cast<VK_WORD>(l.members.size());
        config.wBlockSize = 512;
        config.bMoreUnitFlags = l.more_unit_flags;
        config.data_offset = l.offset;
        config.dwBlocksPerDrive = l.blocks_per_drive;
        // Volume size is per-drive blocks times members: two members at 1000 blocks make 2000.
        config.dwBlocksOnVolume = l.blocks_per_drive * static_cast<VK_DWORD>(l.members.size());
        config.bLogicalDriveProperty = l.property;
        config.bBIOSDisableFlag = l.bios_disable;
        config.dwBackupTimestamp = l.backup_timestamp;
        config.wOffsetToExtendedDriveAssignmentMap = kMemberMapAt;
        config.wOffsetToExtendedSpareAssignmentMap = kSpareMapAt;
        // The configuration carries its own device count, copied from IDENTIFY, so its maps span
        // the same number of drives.
        config.wMaximumPhysicalDevicesSupported = id().wMaximumPhysicalDevicesSupported;
        auto* raw = reinterpret_cast<VK_BYTE*>(&config);
        for (VK_WORD m : l.members) {
            SetBit(raw + kMemberMapAt, m);
        }
        for (VK_WORD s : l.spares) {
            SetBit(raw + kSpareMapAt, s);
        }
        // Derived only after both maps are filled, since the derived record reads them.
        telmar::DeriveLogicalDriveConfig(cda(), ld(l.number));
        ld(l.number).flags |= kLDRecordConfigValid;

        // Status reply offsets: 5 missing-drive count, 1008 offset of the active-spare map, here
        // 1100, 1018 device count, 1020 fixed structure length, set to the whole reply.
        std::vector<VK_BYTE> status(sizeof(LOGICAL_DRIVE_STATUS));
        ByteSpan s(status.data(), status.size());
        s.put_le16(5, l.missing);
        s.put_le16(1008, 1100); // active-spare map
        s.put_le16(1018, id().wMaximumPhysicalDevicesSupported);
        s.put_le32(1020, static_cast<VK_DWORD>(status.size()));
        for (VK_WORD a : l.active_spares) {
            SetBit(&status[1100], a);
        }
        telmar::DecodeLogicalDriveStatus(ByteView(status.data(), status.size()),
                                         ld(l.number).sense_logical_drive_status_buffer);
        ld(l.number).flags |= kLDRecordStatusValid;
        // Each added logical drive raises the controller's reported logical-unit count;
        // HBAModeBuildsNoArrays sets it back to 0 to leave a record the controller does not count.
        ++id().wExtendedLogicalUnitCount;
    }

    // A controller of the older flags running in HBA mode.
    void HBAMode() {
        // Pages go off so the legacy IDENTIFY flags decide; the assertion checks that these flags,
        // mode 1 and the NVRAM flags together read as HBA.
        id().dwEvenMoreControllerFlags = 0;
        c()->flags[kCDAFlagsBuffers] &= ~kCDAValidFeaturePages;
        id().dwYetMoreControllerFlags = 0x02000000 | 0x00100000;
        id().dwFixedStructureLength = 287;
        id().dwExtraControllerFlags = 0x20;
        id().bCurrentControllerMode = 1;
        c()->sense_controller_parameters_buffer.bNVRAMFlags = 0x0C;
        ASSERT_TRUE(VK_ControllerCurrentModeIsHBA(cda()));
    }

    VK_BOOL Build() { return VK_RequestArrayConfigurationInformation(cda()); }
    VK_BYTE Usage(VK_WORD n) { return pd(n).pd_config_information.config_usage_info; }
    std::vector<VK_WORD> ArrayLogicalDrives(VK_WORD a) {
        std::vector<VK_WORD> out;
        VK_WORD n;
        // Collects the logical drives of array a in the order the macro visits them.
        FOREACH_ARRAY_LOGICAL_DRIVE(cda(), a, n) {
            out.push_back(n);
        }
        return out;
    }
    std::vector<VK_WORD> Walk(VK_WORD (*next)(PCDA, VK_WORD, VK_WORD), VK_WORD a) {
        std::vector<VK_WORD> out;
        // 0xFFFF both starts a walk and ends it; each call takes the previous answer.
        for (VK_WORD p = next(cda(), a, 0xFFFF); p != 0xFFFF; p = next(cda(), a, p)) {
            out.push_back(p);
        }
        return out;
    }

    TelmarLogCapture log_;
    std::unique_ptr<VK_BYTE[]> memory_;
};

// ---- Records --------------------------------------------------------------------------------------

TEST_F(RecordsModel, PhysicalDriveIdentifyIsCopiedFromItsWireOffsets) {
    std::vector<VK_BYTE> reply(sizeof(PHYSICAL_DRIVE_STATUS));
    // Byte i holds i*7+3 modulo 256, so neighbouring bytes always differ by 7 and a field read
    // from a wrong offset shows.
    for (size_t i = 0; i < reply.size(); ++i) {
        reply[i] = static_cast<VK_BYTE>(i * 7 + 3);
    }
    CDA_PHYSICAL_DRIVE_STATUS out;
    telmar::DecodePhysicalDriveStatus(ByteView(reply.data(), reply.size()), false, out);
    // Unary plus reads each field as a plain value, bytes as int, so EXPECT_EQ compares and prints
    // numbers.
    EXPECT_EQ(+out.wBlockSize, ByteView(reply.data(), reply.size()).le16(2));
    EXPECT_EQ(+out.bDeviceType, reply[120]);
    EXPECT_EQ(+out.bQRBSupport, reply[1221]);
    EXPECT_EQ(+out.bMultiLUNDeviceLUNCount, reply[1763]);
    EXPECT_EQ(+out.dwMiscDriveFlags, ByteView(reply.data(), reply.size()).le32(1932));
    EXPECT_EQ(+out.bConnectorInfo[3], reply[1950]);
    EXPECT_EQ(+out.dwDriveFeatureFlags, ByteView(reply.data(), reply.size()).le32(2554));
    EXPECT_EQ(+out.wPCISSVendorID, ByteView(reply.data(), reply.size()).le16(2612));
    // Without the full-length model, the 40-byte model of offset 12 and 8 bytes of zeros.
    EXPECT_EQ(std::memcmp(out.sFullLengthDeviceModel, &reply[12], 40), 0);
    EXPECT_EQ(+out.sFullLengthDeviceModel[40], 0);
    // With the full-length flag true the model is the 48 bytes at 2560 instead.
    telmar::DecodePhysicalDriveStatus(ByteView(reply.data(), reply.size()), true, out);
    EXPECT_EQ(std::memcmp(out.sFullLengthDeviceModel, &reply[2560], 48), 0);
    // A short reply leaves what it does not hold zero.
    telmar::DecodePhysicalDriveStatus(ByteView(reply.data(), 1000), true, out);
    EXPECT_EQ(+out.wBlockSize, ByteView(reply.data(), reply.size()).le16(2));
    EXPECT_EQ(+out.dwDriveFeatureFlags, 0u);
}

// two_tb turns on 2 TB drive support through the legacy IDENTIFY flag; big is the 64-bit count at
// offset 122, expected only when the 32-bit total is 0xFFFFFFFF and the support is on. Usable is
// total minus reserved, floored at 0, and in HBA mode simply the total.
TEST_F(RecordsModel, DriveSizesFollowTheTwoTerabyteRuleAndTheControllerMode) {
    struct Row {
        const char* name;
        bool two_tb;
        bool hba;
        VK_DWORD total, reserved;
        VK_QWORD big;
        VK_QWORD expected_total, expected_usable;
    };
    const Row rows[] = {
        {"saturated count without 2 TB support stays", false, false, 0xFFFFFFFF, 0, 0x200000000, 0xFFFFFFFF,
         0xFFFFFFFF},
        {"saturated count with 2 TB support takes the 64-bit count", true, false, 0xFFFFFFFF, 100,
         0x200000000, 0x200000000, 0x200000000 - 100},
        {"reserve equal to the total leaves nothing", false, false, 5000, 5000, 0, 5000, 0},
        {"reserve above the total leaves nothing", false, false, 5000, 6000, 0, 5000, 0},
        {"HBA mode: usable is the total", false, true, 5000, 5000, 0, 5000, 5000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Reset per row so one row's flags and mode do not carry into the next.
        Reset();
        if (r.two_tb) {
            id().dwEvenMoreControllerFlags = 0x200; // legacy flags: no pages, 2 TB drives
            c()->flags[kCDAFlagsBuffers] &= ~kCDAValidFeaturePages;
        }
        if (r.hba) {
            HBAMode();
        }
        std::vector<VK_BYTE> reply(sizeof(PHYSICAL_DRIVE_STATUS));
        ByteSpan s(reply.data(), reply.size());
        s.put_le16(2, 512);
        s.put_le32(4, r.total);
        s.put_le32(8, r.reserved);
        s.put_le64(122, r.big);
        // Device type 2 here instead of AddDrive's 1; the record is still expected to carry
        // kPDRecordDrive.
        s.put8(120, 2);
        Decoded(3, reply);
        EXPECT_EQ(pd(3).pd_config_information.total_size_blocks, r.expected_total);
        EXPECT_EQ(pd(3).pd_config_information.usable_size_blocks, r.expected_usable);
        EXPECT_TRUE(pd(3).flags & kPDRecordDrive);
    }
}

TEST_F(RecordsModel, PhysicalBlockRatioThatWouldNotFitSixteenBitsIsNotBelieved) {
    // Shift 3: 512 << 3 = 4096 bytes per physical block. Shift 7: 512 << 7 = 65536, one past 16
    // bits, so the logical 512 is expected instead.
    AddDrive({.number = 0, .block = 512, .blocks_per_physical_shift = 3});
    AddDrive({.number = 1, .block = 512, .blocks_per_physical_shift = 7}); // 65,536 bytes
    EXPECT_EQ(pd(0).pd_config_information.physical_block_size_bytes, 4096);
    EXPECT_EQ(pd(1).pd_config_information.physical_block_size_bytes, 512);
}

TEST_F(RecordsModel, ExtraLunsAreKeptForTwoToFourAndNoneBeyond) {
    pd(7).identify_physical_drive_buffer.bMultiLUNDeviceLUNCount = 5;
    // Five LUNs is past the supported count: no entries are allocated, and the error and the
    // assertion are each logged once, the assertion under the name and line passed in.
    telmar::ReadExtraLuns(cda(), 7, pd(7), "VK_RequestIdentifyPhysicalDriveBuffer", 42);
    EXPECT_EQ(pd(7).additional_lun_info, nullptr);
    EXPECT_EQ(
        TelmarLogCapture::Count("Reported number of LUNs on physical drive > kMaxPhysicalDriveLunsSupported"),
        1u);
    // The assertion names the loader it serves, not the helper.
    EXPECT_EQ(TelmarLogCapture::Count("VK_RequestIdentifyPhysicalDriveBuffer:42: Assertion"), 1u);

    pd(8).identify_physical_drive_buffer.bMultiLUNDeviceLUNCount = 3;
    // Three LUNs leave two entries beyond the first; with no descriptor each read fails, the
    // entries stay invalid and each failure is logged.
    telmar::ReadExtraLuns(cda(), 8, pd(8), "VK_RequestIdentifyPhysicalDriveBuffer", 42);
    ASSERT_NE(pd(8).additional_lun_info, nullptr);
    // Nothing answers here: both entries are kept, invalid, and each failure is logged.
    EXPECT_EQ(pd(8).additional_lun_info[0].is_valid, 0);
    EXPECT_EQ(pd(8).additional_lun_info[1].is_valid, 0);
    EXPECT_EQ(TelmarLogCapture::Count("Failed to read physical drive 8 info for LUN"), 2u);
}

TEST_F(RecordsModel, ConfigurationWithoutAssignedDrivesIsNotALogicalDrive) {
    // An empty member list leaves the configuration cached but no logical drive.
    AddLogical({.number = 0, .members = {}});
    EXPECT_TRUE(ld(0).flags & kLDRecordConfigValid);
    EXPECT_FALSE(ld(0).flags & kLDRecordExists);
    AddLogical({.number = 1, .members = {0}});
    EXPECT_TRUE(ld(1).flags & kLDRecordExists);
}

TEST_F(RecordsModel, StatusMapsAreCutToTheDevicesReportedAndToTheBytesHeld) {
    // 0xFF everywhere, so any byte the decoder copies beyond its bounds reads 0xFF and any byte it
    // leaves cleared reads 0.
    std::vector<VK_BYTE> reply(sizeof(LOGICAL_DRIVE_STATUS), 0xFF);
    ByteSpan s(reply.data(), reply.size());
    // Map offsets: failure map 1100, replacement map 1200, active-spare map 5 bytes before the
    // end, rebuild percentages 1300.
    s.put_le16(1004, 1100);
    s.put_le16(1006, 1200);
    s.put_le16(1008, static_cast<VK_WORD>(reply.size() - 5)); // runs past the reply
    s.put_le16(1016, 1300);
    // 100 devices: failure-map byte 12 and rebuild entry 100 are expected clear while those before
    // them are copied.
    s.put_le16(1018, 100);
    // At 1051 the encryption bytes checked below are outside the fixed part and read 0; at 1057
    // they are copied.
    s.put_le32(1044, 1051); // additional flags not within the fixed part
    CDA_LOGICAL_DRIVE_STATUS out;
    telmar::DecodeLogicalDriveStatus(ByteView(reply.data(), reply.size()), out);
    EXPECT_EQ(+out.pbExtendedDriveFailureMap[11], 0xFF);
    EXPECT_EQ(+out.pbExtendedDriveFailureMap[12], 0x00);
    EXPECT_EQ(+out.pbExtendedReplacementDriveMap[11], 0xFF);
    EXPECT_EQ(+out.pbDriveRebuildPercentage[99], 0xFF);
    EXPECT_EQ(+out.pbDriveRebuildPercentage[100], 0x00);
    // The map that does not fit is absent, all clear; its offset still points at the compact map.
    EXPECT_EQ(+out.wOffsetToExtendedActiveSpareMap, 149);
    for (VK_BYTE b : out.pbExtendedActiveSpareMap) {
        ASSERT_EQ(b, 0);
    }
    EXPECT_EQ(+out.wOffsetToExtendedDriveFailureMap, 53);
    EXPECT_EQ(+out.wOffsetToDriveRebuildPercentage, 197);
    EXPECT_EQ(+out.bAdditionalEncryptionFlags, 0);
    EXPECT_EQ(+out.bManagedSEDVolumeFlags, 0);
    s.put_le32(1044, 1057);
    telmar::DecodeLogicalDriveStatus(ByteView(reply.data(), reply.size()), out);
    EXPECT_EQ(+out.bAdditionalEncryptionFlags, 0xFF);
    EXPECT_EQ(+out.bManagedSEDVolumeFlags, 0xFF);
}

// The decoder's result says whether the box answered: an all-zero reply gives false, one nonzero
// byte at 36, 266 or 267 gives true.
TEST_F(RecordsModel, BusParametersMakeAnEnclosureOnlyWhenTheBoxAnswered) {
    std::vector<VK_BYTE> reply(sizeof(SENSE_BUS_PARAMETERS));
    CDA_SENSE_BUS_PARAMETERS out;
    EXPECT_FALSE(telmar::DecodeBusParameters(ByteView(reply.data(), reply.size()), out));
    for (size_t field : {size_t{36}, size_t{266}, size_t{267}}) {
        std::vector<VK_BYTE> box(sizeof(SENSE_BUS_PARAMETERS));
        box[field] = 1;
        EXPECT_TRUE(telmar::DecodeBusParameters(ByteView(box.data(), box.size()), out)) << field;
    }
    ByteSpan s(reply.data(), reply.size());
    reply[266] = 8;
    // Map at 1500 for 384 devices, 48 bytes; offset 418 holds the device count.
    s.put_le16(405, 1500);
    s.put_le16(418, 384);
    std::memset(&reply[1500], 0xFF, 37);
    telmar::DecodeBusParameters(ByteView(reply.data(), reply.size()), out);
    // 48 map bytes from 1500 would pass the 1537 bytes held: the map is absent.
    EXPECT_EQ(+out.wOffsetToExtendedInstalledDriveMap, 370);
    EXPECT_EQ(+out.pbExtendedInstalledDriveMap[0], 0);
    s.put_le16(405, 1400);
    std::memset(&reply[1400], 0xA5, 48);
    telmar::DecodeBusParameters(ByteView(reply.data(), reply.size()), out);
    EXPECT_EQ(+out.pbExtendedInstalledDriveMap[47], 0xA5);
}

TEST_F(RecordsModel, OutOfRangeNumbersAreLoggedAndTakeNoLock) {
    // A loader that took the lock would block behind the holder thread; the 5-second wait turns
    // that into a failure instead of a hang.
    ASSERT_TRUE(_PN_MutexCreate(&c()->lock));
    // Another thread holds the lock: a loader that took it would wait.
    std::promise<void> held, release;
    std::thread holder([&] {
        _PN_RecursiveMutexLock(c()->lock);
        held.set_value();
        release.get_future().wait();
        _PN_RecursiveMutexUnlock(c()->lock);
    });
    held.get_future().wait();
    auto answers = std::async(std::launch::async, [&] {
        return std::vector<VK_BOOL>{VK_RequestIdentifyPhysicalDriveBuffer(cda(), 384),
                                    VK_RequestSenseConfigurationBuffer(cda(), 64),
                                    VK_RequestSenseOriginalConfigurationBuffer(cda(), 64),
                                    VK_RequestIdentifyLogicalDriveBuffer(cda(), 64),
                                    VK_RequestSenseLogicalDriveStatusBuffer(cda(), 0xFFFF),
                                    VK_RequestLUCacheStatisticsBuffer(cda(), 64),
                                    VK_RequestLUCacheSenseBuffer(cda(), 64)};
    });
    const bool finished = answers.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Released and joined before the assertion: a failed ASSERT returns at once, and destroying a
    // joinable std::thread calls std::terminate.
    release.set_value();
    holder.join();
    ASSERT_TRUE(finished);
    for (VK_BOOL answer : answers.get()) {
        EXPECT_EQ(answer, kFalse);
    }
    // 384 is past 128 drives, and 64 and 0xFFFF past 64 logical drives: one pd call and six ld
    // calls, each logged once.
    EXPECT_EQ(TelmarLogCapture::Count("error: Request for pd out of range"), 1u);
    EXPECT_EQ(TelmarLogCapture::Count("error: Request for ld out of range"), 6u);
}

// ---- Array model ------------------------------------------------------------------------------------

TEST_F(RecordsModel, LogicalDrivesOnTheSameDrivesFormOneArrayOrderedByOffset) {
    for (VK_WORD p = 0; p < 6; ++p) {
        AddDrive({.number = p});
    }
    // Logical drives 0, 1 and 3 share drives 0 to 3 and form array 0; logical drive 2 on drives 4
    // and 5 forms array 1.
    AddLogical({.number = 0, .members = {0, 1, 2, 3}, .offset = 5000});
    AddLogical({.number = 1, .members = {0, 1, 2, 3}, .offset = 0});
    AddLogical({.number = 2, .members = {4, 5}});
    AddLogical({.number = 3, .members = {0, 1, 2, 3}, .offset = 0});
    ASSERT_TRUE(Build());
    EXPECT_EQ(c()->total_array_count, 2);
    EXPECT_EQ(array(0).ld_count, 3);
    // Ordered by data offset: 1 and 3 both start at 0 and keep number order, then 0 at 5000.
    EXPECT_EQ(ArrayLogicalDrives(0), (std::vector<VK_WORD>{1, 3, 0}));
    EXPECT_EQ(ArrayLogicalDrives(1), (std::vector<VK_WORD>{2}));
    EXPECT_EQ(ld(3).array_number, 0);
    EXPECT_EQ(Walk(VK_EnumerateArrayDataDrives, 0), (std::vector<VK_WORD>{0, 1, 2, 3}));
    // Logical drive 7 is not in array 0, so the answer is the 0xFFFF end mark.
    EXPECT_EQ(VK_EnumerateArrayLogicalDrives(cda(), 0, 7), 0xFFFF);
    EXPECT_EQ(c()->data_ld_count, 4);
    EXPECT_EQ(c()->data_array_count, 2);
    // Numbers 0 to 3 are taken, so 4 is the first free.
    EXPECT_EQ(c()->first_unused_ld_number, 4);
    EXPECT_EQ(VK_GetArrayType(cda(), 1), kArrayTypeData);
    // Array 2 does not exist and has type 0.
    EXPECT_EQ(VK_GetArrayType(cda(), 2), 0);
    EXPECT_EQ(Usage(4), kPhysicalDriveUsageData);
    EXPECT_TRUE(pd(4).flags & kPDRecordPresent);
}

// found mirrors kCDAModelFirstUnusedLDFound; with no logical drives, or when every number the walk
// reaches is used, it stays clear and first_unused stays 0.
TEST_F(RecordsModel, CountsAndTheFirstUnusedNumber) {
    struct Row {
        const char* name;
        VK_WORD logical_drives;
        VK_WORD max_logical;
        bool found;
        VK_WORD first_unused;
    };
    const Row rows[] = {
        {"none", 0, 64, false, 0},
        {"one", 1, 64, true, 1},
        {"all 64 of 64", 64, 64, false, 0},
        // The walk ends at 64, a number no record has.
        {"all 64 of a controller allowing 128", 64, 128, false, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Reset(128, r.max_logical);
        AddDrive({.number = 0});
        for (VK_WORD n = 0; n < r.logical_drives; ++n) {
            // Every logical drive sits on drive 0 at its own offset n*1000, so all share one
            // array.
            AddLogical({.number = n, .members = {0}, .offset = n * 1000u});
        }
        ASSERT_TRUE(Build());
        EXPECT_EQ(c()->data_ld_count, r.logical_drives);
        EXPECT_EQ(c()->total_array_count, r.logical_drives ? 1 : 0);
        EXPECT_EQ((c()->flags[kCDAFlagsModel] & kCDAModelFirstUnusedLDFound) != 0, r.found);
        EXPECT_EQ(c()->first_unused_ld_number, r.first_unused);
        EXPECT_EQ(array(0).ld_count, r.logical_drives);
    }
}

TEST_F(RecordsModel, MissingDrivesCountOnlyWhenTheControllerSupportsThem) {
    for (bool supported : {false, true}) {
        SCOPED_TRACE(supported);
        Reset();
        // Bit 0x04 of the miscellaneous page's bFlags3 gates the missing-drive count; without it
        // the 2 from the status reply is ignored.
        c()->sense_feature.page_miscellaneous.bFlags3 = supported ? 0x04 : 0;
        AddDrive({.number = 0});
        // Drives 1 and 2 are members but never added.
        AddLogical({.number = 0, .members = {0, 1, 2}, .missing = 2});
        ASSERT_TRUE(Build());
        EXPECT_EQ(array(0).missing_drive_count, supported ? 2 : 0);
    }
}

TEST_F(RecordsModel, BlockSizesOfTheDrivesSetTheAlignment) {
    // Drive 0 has 512-byte physical blocks and drive 1 4096; the array aligns to the larger, 8
    // blocks of 512, so offset 17 rounds up to 24.
    AddDrive({.number = 0, .block = 512});
    AddDrive({.number = 1, .block = 512, .blocks_per_physical_shift = 3});
    AddLogical({.number = 0, .members = {0, 1}});
    ASSERT_TRUE(Build());
    EXPECT_EQ(array(0).alignment_size_blocks, 8u);
    EXPECT_EQ(VK_GetNextLogicalDriveAlignedOffset(cda(), 0, 17), 24u);
}

TEST_F(RecordsModel, ZeroLogicalBlockSizeAlignsToOneBlock) {
    AddDrive({.number = 0, .block = 512, .blocks_per_physical_shift = 3});
    AddLogical({.number = 0, .members = {0}});
    // Block size forced to 0 after AddLogical wrote 512; the alignment is expected to fall back to
    // 1 block.
    ld(0).block_size_bytes = 0;
    ASSERT_TRUE(Build());
    EXPECT_EQ(array(0).alignment_size_blocks, 1u);
}

TEST_F(RecordsModel, AlignedOffsets) {
    // Alignment 8: 17 rounds up to 24, 16 is already aligned, and the largest 64-bit offset is
    // returned as is instead of wrapping; alignment 0 returns the offset unchanged and logs one
    // assertion.
    EXPECT_EQ(_VK_GetNextLogicalDriveAlignedOffset(cda(), 8, 17), 24u);
    EXPECT_EQ(_VK_GetNextLogicalDriveAlignedOffset(cda(), 8, 16), 16u);
    EXPECT_EQ(_VK_GetNextLogicalDriveAlignedOffset(cda(), 8, 0xFFFFFFFFFFFFFFFFull), 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(TelmarLogCapture::Count("Zero alignment size"), 0u);
    EXPECT_EQ(_VK_GetNextLogicalDriveAlignedOffset(cda(), 0, 17), 17u);
    EXPECT_EQ(TelmarLogCapture::Count("Assertion 'alignment_size_blocks > 0' failed: Zero alignment size\n"),
              1u);
}

// Drive 2 is in both spare maps; its usage follows the last logical drive, number 1: bit 0x01 of
// its bMoreUnitFlags makes it auto-replace, otherwise its active-spare map picks active or
// standby.
TEST_F(RecordsModel, SpareUsageFollowsTheLastLogicalDriveAndTheActiveMap) {
    struct Row {
        const char* name;
        VK_BYTE last_more_unit_flags;
        bool active;
        VK_BYTE expected;
    };
    const Row rows[] = {
        {"auto-replace", 0x01, false, kPhysicalDriveUsageAutoReplaceStandbySpare},
        {"shareable standby", 0x00, false, kPhysicalDriveUsageShareableStandbySpare},
        {"shareable active", 0x00, true, kPhysicalDriveUsageShareableActiveSpare},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Reset();
        for (VK_WORD p = 0; p < 3; ++p) {
            AddDrive({.number = p});
        }
        AddLogical({.number = 0, .members = {0, 1}, .spares = {2}});
        AddLogical({.number = 1,
                    .members = {0, 1},
                    .offset = 2000,
                    .spares = {2},
                    .active_spares = r.active ? std::vector<VK_WORD>{2} : std::vector<VK_WORD>{},
                    .more_unit_flags = r.last_more_unit_flags});
        ASSERT_TRUE(Build());
        EXPECT_EQ(Usage(2), r.expected);
        EXPECT_EQ(Usage(0), kPhysicalDriveUsageData);
        EXPECT_EQ(Walk(VK_EnumerateArraySpareDrives, 0), (std::vector<VK_WORD>{2}));
        // The array's physical drives list the members, then the spare.
        EXPECT_EQ(Walk(VK_EnumerateArrayPhysicalDrives, 0), (std::vector<VK_WORD>{0, 1, 2}));
    }
}

// Logical drives 0 and 1 name each other through signature and other-signature; property 0x03 goes
// to drive 1, and each row varies the hidden flags, timestamps and per-drive size of the two
// sides.
TEST_F(RecordsModel, SplitMirrorRolesComeFromTheSibling) {
    struct Row {
        const char* name;
        VK_BYTE primary_hidden;
        VK_DWORD primary_timestamp;
        VK_BYTE backup_hidden;
        VK_DWORD backup_timestamp;
        VK_DWORD backup_blocks;
        VK_BYTE primary_type, backup_type;
        VK_WORD offline;
    };
    // A primary timestamp still leaves the primary but orphans the backup; one block less per
    // drive breaks the pair; an unhidden backup leaves the primary plain data; one array is
    // offline in every row.
    const Row rows[] = {
        {"primary and backup", 0, 0, 0x02, 77, 1000, kArrayTypeSplitMirrorPrimary,
         kArrayTypeSplitMirrorBackup, 1},
        // The primary's own timestamp does not undo its role; only the backup becomes an orphan.
        {"sibling already backed up: orphan", 0, 55, 0x02, 77, 1000, kArrayTypeSplitMirrorPrimary,
         kArrayTypeSplitMirrorBackupOrphan, 1},
        {"sizes differ: no pair", 0, 0, 0x02, 77, 999, kArrayTypeData, kArrayTypeSplitMirrorBackupOrphan, 1},
        {"backup not hidden: primary is plain data", 0, 0, 0, 0, 1000, kArrayTypeData,
         kArrayTypeSplitMirrorBackup, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Reset();
        for (VK_WORD p = 0; p < 4; ++p) {
            AddDrive({.number = p});
        }
        AddLogical({.number = 0,
                    .members = {0, 1},
                    .signature = 0xA,
                    .other_signature = 0xB,
                    .bios_disable = r.primary_hidden,
                    .backup_timestamp = r.primary_timestamp});
        AddLogical({.number = 1,
                    .members = {2, 3},
                    .blocks_per_drive = r.backup_blocks,
                    .property = 0x03,
                    .signature = 0xB,
                    .other_signature = 0xA,
                    .bios_disable = r.backup_hidden,
                    .backup_timestamp = r.backup_timestamp});
        ASSERT_TRUE(Build());
        EXPECT_EQ(VK_GetArrayType(cda(), 0), r.primary_type);
        EXPECT_EQ(VK_GetArrayType(cda(), 1), r.backup_type);
        EXPECT_EQ(c()->offline_array_count, r.offline);
        // Drive 1's role bits must agree with its array type, alongside kLDRecordExists.
        EXPECT_EQ(ld(1).flags & kLDRecordRoleMask,
                  kLDRecordExists |
                      (r.backup_type == kArrayTypeSplitMirrorBackup ? kLDRecordRoleSplitMirrorBackup
                                                                    : kLDRecordRoleSplitMirrorOrphan));
        VK_WORD a;
        std::vector<VK_WORD> offline;
        // The mask takes either split-mirror type, so the count is one for each side whose row
        // expects primary or backup.
        FOREACH_ARRAY_OF_TYPE(cda(), kArrayTypeSplitMirrorBackup | kArrayTypeSplitMirrorPrimary, a) {
            offline.push_back(a);
        }
        EXPECT_EQ(offline.size(), (r.primary_type == kArrayTypeSplitMirrorPrimary ? 1u : 0u) +
                                      (r.backup_type == kArrayTypeSplitMirrorBackup ? 1u : 0u));
    }
}

TEST_F(RecordsModel, EncryptionMismatchRejectsAPair) {
    for (VK_WORD p = 0; p < 4; ++p) {
        AddDrive({.number = p});
    }
    // Encryption on through the page flag and the IDENTIFY status, with its status buffer marked
    // cached, so the sides' encryption flags are compared.
    c()->sense_feature.page_encryption.bFlags1 = 0x01;
    id().dwEncryptionStatus = 0x1;
    c()->flags[kCDAFlagsBuffers] |= kCDAValidEncryptionIKekStatus;
    AddLogical({.number = 0, .members = {0, 1}, .signature = 0xA, .other_signature = 0xB});
    AddLogical({.number = 1,
                .members = {2, 3},
                .property = 0x03,
                .signature = 0xB,
                .other_signature = 0xA,
                .bios_disable = 0x02,
                .backup_timestamp = 77});
    EXPECT_TRUE(__VK_CheckSplitMirrorSiblingMatch(cda(), 0, 1));
    // Giving the backup encryption flag 0x01 alone is expected to reject the pair; the build then
    // leaves array 1 an orphan.
    ld(1).sense_logical_drive_status_buffer.bEncryptionFlags = 0x01;
    EXPECT_FALSE(__VK_CheckSplitMirrorSiblingMatch(cda(), 0, 1));
    ASSERT_TRUE(Build());
    EXPECT_EQ(VK_GetArrayType(cda(), 1), kArrayTypeSplitMirrorBackupOrphan);
}

TEST_F(RecordsModel, HBAModeBuildsNoArrays) {
    HBAMode();
    // In HBA mode no array is built; the drive with bQRBSupport is expected unconfigurable and the
    // other HBA.
    AddDrive({.number = 0});
    AddDrive({.number = 1});
    pd(1).identify_physical_drive_buffer.bQRBSupport = 1;
    AddLogical({.number = 0, .members = {0}});
    // A record left from RAID mode, which the controller in HBA mode does not count: one it counted
    // would leave no model, as in every mode.
    id().wExtendedLogicalUnitCount = 0;
    ASSERT_TRUE(Build());
    EXPECT_EQ(c()->total_array_count, 0);
    EXPECT_EQ(c()->data_ld_count, 0);
    EXPECT_EQ(Usage(0), kPhysicalDriveUsageHBA);
    EXPECT_EQ(Usage(1), kPhysicalDriveUsageUnconfigurable);
    EXPECT_EQ(VK_EnumerateAllArrays(cda(), 0xFFFF), 0xFFFF);
}

TEST_F(RecordsModel, MixedModeDriveOnAConnectorPendingHBAIsTransient) {
    // Mixed mode with two internal ports, 1I on phys map 0x0F and 2I on 0xF0 with connection
    // number 1, and connector mode 1 (pending HBA) on the first. Expected: a drive on 1I with its
    // own mode 0 is transient; drives on 2I follow their own connector_mode, 1 making HBA.
    id().dwYetMoreControllerFlags = 0x00100000;
    id().dwFixedStructureLength = 287;
    id().dwExtraControllerFlags = 0x1000;
    id().bCurrentControllerMode = 2;
    c()->controller_firmware_feature_version = 5;
    SUBSYSTEM_PARAMETERS& s = c()->sense_subsystem_parameters_buffer;
    s.bInternalPortCount = 2;
    std::memcpy(s.internalPortInfo[0].sPhysicalPort, "1I", 2);
    std::memcpy(s.internalPortInfo[1].sPhysicalPort, "2I", 2);
    s.internalPortInfo[0].qwControllerPhyMap = 0x0F;
    s.internalPortInfo[1].qwControllerPhyMap = 0xF0;
    s.additionalInternalPortInfo[1].bConnectionNumber = 1;
    c()->sense_controller_parameters_buffer.bConnectorMode[0] = 1; // pending HBA
    ASSERT_TRUE(VK_ControllerCurrentModeIsMixed(cda()));
    AddDrive({.number = 0, .port = "1I"});
    AddDrive({.number = 1, .port = "2I"});
    AddDrive({.number = 2, .connector_mode = 1, .port = "2I"});
    AddDrive({.number = 3, .connector_mode = 2, .port = "2I"});
    ASSERT_TRUE(Build());
    EXPECT_EQ(Usage(0), kPhysicalDriveUsageTransientUnassigned);
    EXPECT_EQ(Usage(1), kPhysicalDriveUsageUnassigned);
    EXPECT_EQ(Usage(2), kPhysicalDriveUsageHBA);
    EXPECT_EQ(Usage(3), kPhysicalDriveUsageUnassigned);
}

TEST_F(RecordsModel, RebuildOfAClearedModelKeepsTheRecordBits) {
    AddDrive({.number = 0});
    AddDrive({.number = 1});
    AddLogical({.number = 0, .members = {0, 1}});
    ASSERT_TRUE(Build());
    const VK_DWORD accelerator = ld(0).flags & kLDRecordAcceleratorMask;
    EXPECT_EQ(accelerator, kLDRecordAcceleratorControllerCache);
    // Clearing kCDAModelArraysBuilt asks for a rebuild; disabling the cache between builds shows
    // the accelerator bits recomputed while the record valid flags stay.
    c()->flags[kCDAFlagsModel] &= ~kCDAModelArraysBuilt;
    c()->sense_cache_config_status_buffer.bDisableFlag = 1;
    ASSERT_TRUE(Build());
    EXPECT_EQ(c()->total_array_count, 1);
    EXPECT_EQ(array(0).ld_count, 1);
    EXPECT_TRUE(pd(0).flags & kPDRecordIdentifyValid);
    EXPECT_TRUE(ld(0).flags & kLDRecordStatusValid);
    // The accelerator is replaced, not mixed with the one of the first build.
    EXPECT_EQ(ld(0).flags & kLDRecordAcceleratorMask, kLDRecordAcceleratorNone);
}

TEST_F(RecordsModel, IdentifyMapsOutsideTheReplyAreAbsent) {
    // The drive is added with no bit, so only the absent map decides: not present and usage 0.
    id().wOffsetToExtendedDrivePresentMap = 1000; // 16 map bytes would pass the 1024 held
    AddDrive({.number = 0}, false);
    ASSERT_TRUE(Build());
    EXPECT_FALSE(pd(0).flags & kPDRecordPresent);
    EXPECT_EQ(Usage(0), 0);
}

// ---- Functions of the drive and encryption words ---------------------------------------------------

TEST_F(RecordsModel, ConnectorByNameWinsOverConnectorByNumber) {
    // Drive 0 on port 2I carries connector number 9, port 0's number, yet is index 1 by name;
    // drive 1 on "9Z", a name no port has, falls back to number 9, index 0; active path 4 has no
    // port, so the first call answers 0xFFFF and logs.
    id().dwYetMoreControllerFlags = 0x00100000;
    id().dwFixedStructureLength = 287;
    id().dwExtraControllerFlags = 0x1000;
    c()->controller_firmware_feature_version = 5;
    SUBSYSTEM_PARAMETERS& s = c()->sense_subsystem_parameters_buffer;
    s.bInternalPortCount = 2;
    std::memcpy(s.internalPortInfo[0].sPhysicalPort, "1I", 2);
    std::memcpy(s.internalPortInfo[1].sPhysicalPort, "2I", 2);
    s.additionalInternalPortInfo[0].bConnectionNumber = 9;
    s.additionalInternalPortInfo[1].bConnectionNumber = 4;
    AddDrive({.number = 0, .port = "2I"});
    pd(0).identify_physical_drive_buffer.bConnectorInfo[0] = 9;
    EXPECT_EQ(VK_GetConnectorIndexOfPhysicalDrive(cda(), 0), 1);
    AddDrive({.number = 1, .port = "9Z"});
    pd(1).identify_physical_drive_buffer.bConnectorInfo[0] = 9;
    EXPECT_EQ(VK_GetPhysicalDriveConnectorIndex(cda(), 1), 0);
    pd(1).identify_physical_drive_buffer.bActivePathNumber = 4;
    EXPECT_EQ(VK_GetConnectorIndexOfPhysicalDrive(cda(), 1), 0xFFFF);
    EXPECT_EQ(TelmarLogCapture::Count("Active path index (4) out of range for pd 1"), 1u);
}

TEST_F(RecordsModel, ControllerEncryptionWord) {
    c()->sense_feature.page_encryption.bFlags1 = 0x01;
    EXPECT_EQ(VK_GetControllerEncryptionStatus(cda()), 0x0FFFFFF000000000ull);
    // With the key manager status cached, retrieval and connection values change the word;
    // retrieval 2 reduces it to the requested bit alone.
    c()->flags[kCDAFlagsBuffers] |= kCDAValidEncryptionIKekStatus | kCDAValidEncryptionKeyManagerStatus;
    c()->encryption_key_manager_status.bRetrievalStatus = 3;
    c()->encryption_key_manager_status.bConnectionStatus = 3;
    EXPECT_EQ(VK_GetControllerEncryptionStatus(cda()), 0x1000000ull | 0x24000000ull);
    c()->encryption_key_manager_status.bConnectionStatus = 1;
    EXPECT_EQ(VK_GetControllerEncryptionStatus(cda()), 0x1000000ull | 0x0C000000ull);
    c()->encryption_key_manager_status.bRetrievalStatus = 2;
    EXPECT_EQ(VK_GetControllerEncryptionStatus(cda()), kControllerEncryptionKeyRetrievalRequested);

    id().dwEncryptionStatus = 0x10000;
    // Express mode needs the cached question to equal the constant over all 256 bytes, its 255
    // characters and terminator, so changing byte 255 turns it off.
    c()->flags[kCDAFlagsBuffers] |= kCDAValidEncryptionRecoveryQuestion;
    std::memcpy(c()->encryption_password_recovery_buffer.bQuestion, kControllerEncryptionExpressModeQuestion,
                256);
    EXPECT_TRUE(VK_GetControllerEncryptionStatus(cda()) & kControllerEncryptionExpressModeOn);
    c()->encryption_password_recovery_buffer.bQuestion[255] = '!';
    EXPECT_FALSE(VK_GetControllerEncryptionStatus(cda()) & kControllerEncryptionExpressModeOn);
    EXPECT_EQ(std::strlen(kControllerEncryptionExpressModeQuestion), 255u);
}

TEST_F(RecordsModel, LogicalDriveEncryptionWord) {
    c()->sense_feature.page_encryption.bFlags1 = 0x01;
    AddDrive({.number = 0});
    AddLogical({.number = 0, .members = {0}});
    CDA_LOGICAL_DRIVE_STATUS& s = ld(0).sense_logical_drive_status_buffer;
    s.bEncryptionFlags = 0x09;
    s.bAdditionalEncryptionFlags = 0x01 | (2 << 2);
    // At 1051 bAdditionalEncryptionFlags is ignored; at 1052 it adds to the word. Logical drive 64
    // is out of range and gives 0.
    s.dwFixedStructureLength = 1051;
    EXPECT_EQ(VK_GetLogicalDriveEncryptionInfo(cda(), 0), 0x09u);
    s.dwFixedStructureLength = 1052;
    EXPECT_EQ(VK_GetLogicalDriveEncryptionInfo(cda(), 0), 0x09u | 0x100u | (3u << 12));
    EXPECT_EQ(VK_GetLogicalDriveEncryptionInfo(cda(), 64), 0u);
}

TEST_F(RecordsModel, PhysicalDriveEncryptionWord) {
    // Bit 0x10 of the drive page's bFlags2 lets the feature flags make the encryption word; drive
    // 384 is out of range and gives 0.
    c()->sense_feature.page_drive.bFlags2 = 0x10;
    AddDrive({.number = 0});
    CDA_PHYSICAL_DRIVE_STATUS& id = pd(0).identify_physical_drive_buffer;
    id.dwDriveFeatureFlags = 0x20 | 0x1000;
    EXPECT_EQ(VK_GetPhysicalDriveEncryptionInfo(cda(), 0), kPhysicalDriveEncryptionSEDIsForeign);
    id.dwDriveFeatureFlags = 0x1 | 0x20 | 0x800 | 0x1000;
    EXPECT_EQ(VK_GetPhysicalDriveEncryptionInfo(cda(), 0),
              kPhysicalDriveEncryptionSEDDrive | kPhysicalDriveEncryptionSEDIsForeign | 0xC00000ull);
    EXPECT_EQ(VK_GetPhysicalDriveEncryptionInfo(cda(), 384), 0u);
}

} // namespace

namespace {

// The map writer places a map only where offset and length fit both the buffer and the limit its
// header reports, and sets bits only inside the map: a reported offset or size can never make it
// write past what goes back to the controller.
TEST(MapWriter, PlacesMapsOnlyInsideBufferAndLimit) {
    // limit is the total a reply header reports; offset and bytes place the map; placed says
    // whether MapSpanAt returns a span.
    struct Row {
        size_t limit, offset, bytes;
        bool placed;
    };
    const Row rows[] = {
        {652, 0, 16, false},   // no extended map
        {652, 636, 16, true},  // ends exactly at the buffer's end
        {652, 637, 16, false}, // one byte past it
        {600, 590, 16, false}, // inside the buffer, past the reported total
        {900, 640, 16, false}, // a total larger than the buffer does not widen it
        {652, 100, 0, true},   // an empty map is placed but takes no bit
    };
    for (const Row& row : rows) {
        // 0xAA everywhere, so any byte written outside the map shows.
        std::vector<VK_BYTE> buffer(652, 0xAA);
        const auto map = telmar::MapSpanAt(pavlin::ByteSpan(buffer.data(), buffer.size()), row.limit,
                                           row.offset, row.bytes);
        ASSERT_EQ(map.has_value(), row.placed) << row.offset << "+" << row.bytes << " limit " << row.limit;
        if (!map) {
            continue;
        }
        // After clearing, bit 0 sets the map's first byte to 0x01; bit bytes*8 is the first past
        // the map and is refused, and an empty map refuses bit 0 too.
        telmar::ClearMapSpan(*map);
        EXPECT_EQ(telmar::PutMapBit(*map, 0), row.bytes > 0);
        EXPECT_FALSE(telmar::PutMapBit(*map, row.bytes * 8)); // the first bit past the map
        for (size_t i = 0; i < buffer.size(); ++i) {
            const bool inside = i >= row.offset && i < row.offset + row.bytes;
            const VK_BYTE want = !inside ? 0xAA : (i == row.offset ? 0x01 : 0x00);
            ASSERT_EQ(buffer[i], want) << "byte " << i;
        }
        if (row.bytes > 0) {
            // false clears the bit, so the byte is back to 0.
            EXPECT_TRUE(telmar::PutMapBit(*map, 0, false));
            EXPECT_EQ(buffer[row.offset], 0);
        }
    }
}

} // namespace

} // namespace telmar_records_model_test
