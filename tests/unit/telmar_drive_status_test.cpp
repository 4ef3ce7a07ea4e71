// Physical-drive status word, health, presence, flag set, wear, erase state and statistics, the
// drive-level capabilities, enclosures, SEPs and remote volumes, on hand-built replies: each drive is
// an IDENTIFY PHYSICAL DRIVE reply laid out at its wire offsets and decoded as the loader decodes it,
// then left cached in a data area that has no controller behind it (a read that is not cached fails).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pavl_bytes.h"
#include "ptelm_cda.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "ptelm_status.h"
#include "telm_drive_decode.h"
#include "telm_private.h"
#include "telm_records.h"
#include "telmar_log_capture.h"

namespace telmar_drive_status_test {

namespace {

using pavlin::ByteSpan;
using pavlin::ByteView;

// Byte offset of the extended present map inside IDENTIFY_CONTROLLER. Reset writes the same number
// into the controller's offset field, and AddDrive sets bits at it. 384 drives need 48 bytes, so
// the map ends at 647, before the non-disk map.
constexpr VK_WORD kPresentMapAt = 600;
// The non-disk map starts at 656, past the end of the present map. Its 48 bytes end at 703.
constexpr VK_WORD kNonDiskMapAt = 656;
// Offset of the drive assignment map inside LOGICAL_DRIVE_CONFIG, used by AddLogical for member
// bits.
constexpr VK_WORD kMemberMapAt = 300;
// The status word returned for a drive number that cannot be read. It matches the "failed, any
// other reason" row of the status table.
constexpr VK_DWORD kUnreadable = 0x100 | 0x4 | 3;

using Reply = std::vector<VK_BYTE>;
// Gives the wire offset of a reply field, so replies are built where the decoder reads them. It is
// undefined at the end of the file.
#define AT(field) offsetof(PHYSICAL_DRIVE_STATUS, field)

// Copies the text without its terminator. Bytes after it keep the reply's zero fill. The text must
// fit in the field.
void PutText(Reply& r, size_t offset, const char* text) {
    std::memcpy(&r[offset], text, std::strlen(text));
}

// The destructor body runs before memory_ is freed, so VK_UnInitializeCDA still sees the data
// area. log_ is declared before memory_, so it is built first and destroyed last, and it captures
// messages for the whole test.
class DriveStatus : public ::testing::Test {
public:
    DriveStatus() : memory_(std::make_unique<VK_BYTE[]>(VK_GetCDASize())) { Reset(); }
    ~DriveStatus() override { VK_UnInitializeCDA(cda()); }

    // Clears the whole data area, then marks the buffers valid, so getters answer from the cache
    // instead of asking a controller. max_devices defaults to 384. The presence test lowers it to
    // 200.
    void Reset(VK_WORD max_devices = 384) {
        std::memset(memory_.get(), 0, VK_GetCDASize());
        c()->flags[kCDAFlagsBuffers] = kCDAValidIdentifyController | kCDAValidControllerParameters |
                                       kCDAValidSubsystemParameters | kCDAValidCacheConfigStatus |
                                       kCDAValidEnclosures | kCDAValidFeaturePages | kCDAValidRemoteVolumes;
        c()->controller_firmware_feature_version = 1;
        id().dwEvenMoreControllerFlags = 0x80000000; // feature pages offered
        id().wMaximumPhysicalDevicesSupported = max_devices;
        id().wMaximumLogicalDevicesSupported = 64;
        // Both offsets count from the start of identify_controller_buffer. AddDrive adds them to
        // &id() when it sets a bit.
        id().wOffsetToExtendedDrivePresentMap = kPresentMapAt;
        id().wOffsetToExtendedNonDiskMap = kNonDiskMapAt;
    }
    _CDA* c() { return reinterpret_cast<_CDA*>(memory_.get()); }
    PCDA cda() { return memory_.get(); }
    IDENTIFY_CONTROLLER& id() { return c()->identify_controller_buffer; }
    SENSE_FEATURE_PAGES& pages() { return c()->sense_feature; }
    PhysicalDriveRecord& pd(VK_WORD n) { return c()->pd_record_list[n]; }
    CDA_LOGICAL_DRIVE_STATUS& ld_status(VK_WORD n) {
        return c()->ld_record_list[n].sense_logical_drive_status_buffer;
    }

    // Bit n lives in byte n/8, lowest bit first. For example, drive 200 sets mask 0x01 in byte 25.
    static void SetBit(VK_BYTE* map, VK_WORD bit) { map[bit / 8] |= static_cast<VK_BYTE>(1u << (bit % 8)); }

    // A healthy SAS drive of 512-byte blocks, present and operational; `edit` changes the reply.
    void AddDrive(VK_WORD n, const std::function<void(Reply&)>& edit = {}) {
        // The reply starts zeroed at the full structure size, so every field a test leaves alone
        // decodes as 0.
        Reply r(sizeof(PHYSICAL_DRIVE_STATUS));
        ByteSpan s(r.data(), r.size());
        s.put_le16(AT(wBlockSize), 512);
        s.put_le32(AT(dwTotalBlocks), 1000000);
        r[AT(bDeviceFlags)] = 0x01;
        r[AT(bDeviceType)] = 2;
        PutText(r, AT(sPhysicalPort), "1I");
        std::memset(&r[AT(bConnectorInfo)], 0xFF, 4);
        // The edit runs after the defaults, so a row can override any of them.
        if (edit) {
            edit(r);
        }
        // Decoding comes before deriving because DerivePhysicalDriveRecord works from the decoded
        // buffer and the data area. Controller state that a row sets must therefore be in place
        // before AddDrive.
        telmar::DecodePhysicalDriveStatus(ByteView(r.data(), r.size()), false,
                                          pd(n).identify_physical_drive_buffer);
        telmar::DerivePhysicalDriveRecord(cda(), pd(n));
        // Without this flag the record is not treated as cached, and a read would go to a
        // controller that does not exist.
        pd(n).flags |= kPDRecordIdentifyValid;
        // Uses the reply as edited. Device flag bit 0x02 sends the drive to the non-disk map, and
        // any other value sends it to the present map.
        SetBit(reinterpret_cast<VK_BYTE*>(&id()) +
                   ((r[AT(bDeviceFlags)] & 0x02) ? kNonDiskMapAt : kPresentMapAt),
               n);
    }

    // A data logical drive on `members`, with a cached status copy that `edit` may change.
    void AddLogical(VK_WORD n, const std::vector<VK_WORD>& members,
                    const std::function<void(CDA_LOGICAL_DRIVE_STATUS&)>& edit = {}) {
        LOGICAL_DRIVE_CONFIG& config = c()->ld_record_list[n].sense_config_buffer;
        std::memset(&config, 0, sizeof(config));
        config.wAssignedDrives = static_cast<VK_WORD>(members.size());
        config.wBlockSize = 512;
        config.dwBlocksPerDrive = 1000;
        // Blocks on the volume are 1,000 per member, so four members give 4,000.
        config.dwBlocksOnVolume = 1000 * static_cast<VK_DWORD>(members.size());
        config.bLogicalDriveProperty = 0x01;
        config.wOffsetToExtendedDriveAssignmentMap = kMemberMapAt;
        config.wMaximumPhysicalDevicesSupported = id().wMaximumPhysicalDevicesSupported;
        for (VK_WORD m : members) {
            SetBit(reinterpret_cast<VK_BYTE*>(&config) + kMemberMapAt, m);
        }
        telmar::DeriveLogicalDriveConfig(cda(), c()->ld_record_list[n]);
        c()->ld_record_list[n].flags |= kLDRecordConfigValid;
        Reply status(sizeof(LOGICAL_DRIVE_STATUS));
        ByteSpan s(status.data(), status.size());
        s.put_le16(1006, 1108); // extended replacement map
        s.put_le16(1016, 1204); // rebuild percentages
        s.put_le16(1018, id().wMaximumPhysicalDevicesSupported);
        s.put_le32(1020, static_cast<VK_DWORD>(status.size()));
        telmar::DecodeLogicalDriveStatus(ByteView(status.data(), status.size()), ld_status(n));
        // These values name no rebuilding drive. A fresh logical drive therefore rebuilds nothing
        // unless the edit names a drive.
        ld_status(n).bBigDriveRebuilding = 0xFF;
        ld_status(n).wExtendedDriveRebuilding = 0xFFFF;
        if (edit) {
            edit(ld_status(n));
        }
        // Marked valid only after the edit, so the cached status already holds the row's changes.
        c()->ld_record_list[n].flags |= kLDRecordStatusValid;
        // Each added logical drive raises the unit count that the array pass reads.
        ++id().wExtendedLogicalUnitCount;
    }

    VK_DWORD Status(VK_WORD n) { return VK_GetPhysicalDriveStatusInfo(cda(), n); }

    TelmarLogCapture log_;
    std::unique_ptr<VK_BYTE[]> memory_;
};

// ---- Status word ----------------------------------------------------------------------------------

TEST_F(DriveStatus, StatusWordOfEachDriveCondition) {
    // Each row may set up the controller, then edits the default healthy drive and gives the
    // expected status word.
    struct Row {
        const char* name;
        std::function<void(Reply&)> edit;
        std::function<void(DriveStatus&)> controller;
        VK_DWORD word;
    };
    // The firmware rows show that leading and trailing spaces are trimmed, that an empty minimum
    // never flags the drive, and that an empty revision is older than any minimum. The
    // predictive-failure row needs 0x04 in bMoreDeviceFlags: the same errors without it give 0.
    const Row rows[] = {
        {"healthy", {}, {}, 0},
        {"4,096-byte blocks without 4Kn support",
         [](Reply& r) { ByteSpan(r.data(), r.size()).put_le16(AT(wBlockSize), 4096); },
         {},
         0x80000 | 0x4 | 1},
        {"4,096-byte blocks with 4Kn support",
         [](Reply& r) { ByteSpan(r.data(), r.size()).put_le16(AT(wBlockSize), 4096); },
         [](DriveStatus& t) { t.pages().page_raid.bFlags2 = 0x20; }, 0},
        {"failed, removed in hot plug",
         [](Reply& r) {
             // Clearing device flags makes the drive failed. bLastFailureReason then picks which
             // failure bit joins the word.
             r[AT(bDeviceFlags)] = 0;
             r[AT(bLastFailureReason)] = 0x14;
         },
         {},
         0x400000 | 0x4 | 3},
        {"failed after a predictive-failure report",
         [](Reply& r) {
             r[AT(bDeviceFlags)] = 0;
             r[AT(bLastFailureReason)] = 0x37;
         },
         {},
         0x200 | 0x4 | 3},
        {"failed SED qualification",
         [](Reply& r) {
             r[AT(bDeviceFlags)] = 0;
             r[AT(bLastFailureReason)] = 0x4C;
         },
         {},
         0x800000 | 0x4 | 3},
        {"failed, any other reason", [](Reply& r) { r[AT(bDeviceFlags)] = 0; }, {}, 0x100 | 0x4 | 3},
        {"offline for an erase is not failed",
         [](Reply& r) {
             r[AT(bDeviceFlags)] = 0;
             // Extra flag 0x10 turns a drive with cleared device flags from failed into offline
             // for an erase.
             ByteSpan(r.data(), r.size()).put_le16(AT(wExtraDeviceFlags), 0x10);
         },
         {},
         0x4000 | 0x4 | 1},
        {"firmware 1.02 below minimum 1.10",
         [](Reply& r) {
             PutText(r, AT(sDriveFirmwareRevision), " 1.02   ");
             PutText(r, AT(sMinimumGoodFirmwareRevision), "1.10");
         },
         {},
         0x10000 | 1},
        {"firmware above its minimum",
         [](Reply& r) {
             PutText(r, AT(sDriveFirmwareRevision), "1.10");
             PutText(r, AT(sMinimumGoodFirmwareRevision), "1.02");
         },
         {},
         0},
        {"empty minimum never asks for an update",
         [](Reply& r) { PutText(r, AT(sDriveFirmwareRevision), "1.02"); },
         {},
         0},
        {"empty firmware against a minimum",
         [](Reply& r) { PutText(r, AT(sMinimumGoodFirmwareRevision), "1.10"); },
         {},
         0x10000 | 1},
        {"predictive failure", [](Reply& r) { r[AT(bMoreDeviceFlags)] = 0x01 | 0x04 | 0x08; }, {}, 0x800 | 2},
        {"monitoring errors without monitoring enabled",
         [](Reply& r) { r[AT(bMoreDeviceFlags)] = 0x01 | 0x08; },
         {},
         0},
        {"worn out",
         [](Reply& r) { ByteSpan(r.data(), r.size()).put_le16(AT(wExtraDeviceFlags), 0x600); },
         {},
         0x1000 | 2},
        {"data locked",
         [](Reply& r) { ByteSpan(r.data(), r.size()).put_le32(AT(dwDriveFeatureFlags), 0x80000); },
         {},
         0x1000000 | 0x4 | 3},
        {"not supported for configuration", [](Reply& r) { r[AT(bQRBSupport)] = 1; }, {}, 0x80000 | 0x4 | 1},
        {"masked from the host",
         [](Reply& r) { ByteSpan(r.data(), r.size()).put_le32(AT(dwMiscDriveFlags), 0x80); },
         {},
         0x40000 | 1},
        {"non-disk device with nothing else to report", [](Reply& r) { r[AT(bDeviceFlags)] = 0x02; }, {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Reset for every row, so a controller setting from an earlier row, such as the 4Kn page
        // flag, does not carry over.
        Reset();
        if (row.controller) {
            row.controller(*this);
        }
        AddDrive(5, row.edit);
        EXPECT_EQ(Status(5), row.word);
    }
}

// Drive 400 is past the 384 maximum, and drive 6 was never added. Both get the same word, and
// out-of-range health reads critical.
TEST_F(DriveStatus, DriveThatCannotBeReadIsFailedAndExcluded) {
    AddDrive(5);
    EXPECT_EQ(Status(400), kUnreadable);
    EXPECT_EQ(Status(6), kUnreadable); // no record cached, no controller to read it from
    EXPECT_EQ(VK_GetPhysicalDriveHealth(cda(), 400), kPhysicalDriveHealthCritical);
}

// ComposePhysicalDriveStatus is called with a context and no data area. Mask bit 0x80 comes before
// everything. After it the first gate that holds decides: with exposure_page, misc bit 0x4000
// alone; otherwise with mixed_mode, misc bit 0x100 alone; otherwise the usage, where HBA is
// exposed.
TEST_F(DriveStatus, ExposureRowsFormOneChainWhoseFirstOpenGateDecides) {
    struct Row {
        const char* name;
        VK_DWORD misc;
        bool page, mixed;
        VK_BYTE usage;
        VK_DWORD word;
    };
    const Row rows[] = {
        {"masked wins over exposure by page", 0x80 | 0x4000, true, false, kPhysicalDriveUsageHBA,
         0x40000 | 1},
        {"page gate and exposed", 0x4000, true, true, kPhysicalDriveUsageData, 0x20000 | 1},
        {"page gate skips mixed mode and usage even with 0x4000 clear", 0x100, true, true,
         kPhysicalDriveUsageHBA, 0},
        {"mixed-mode gate with an HBA drive", 0x100, false, true, kPhysicalDriveUsageData, 0x20000 | 1},
        {"mixed-mode gate skips the usage row", 0, false, true, kPhysicalDriveUsageHBA, 0},
        {"no gate: HBA usage", 0, false, false, kPhysicalDriveUsageHBA, 0x20000 | 1},
        {"no gate: data usage", 0x4000 | 0x100, false, false, kPhysicalDriveUsageData, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CDA_PHYSICAL_DRIVE_STATUS drive{};
        drive.bDeviceFlags = 0x01;
        drive.dwMiscDriveFlags = row.misc;
        telmar::DriveStatusContext context;
        // A block size of 512 keeps the 4,096-byte condition out of every expected word.
        context.logical_block_size = 512;
        context.usage = row.usage;
        context.exposure_page = row.page;
        context.mixed_mode = row.mixed;
        EXPECT_EQ(telmar::ComposePhysicalDriveStatus(drive, context), row.word);
    }
    // Unassigned on a mixed-mode connector is exposed when no gate holds.
    CDA_PHYSICAL_DRIVE_STATUS drive{};
    drive.bDeviceFlags = 0x01;
    telmar::DriveStatusContext context;
    context.logical_block_size = 512;
    context.usage = kPhysicalDriveUsageUnassigned;
    context.connector_mixed = true;
    EXPECT_EQ(telmar::ComposePhysicalDriveStatus(drive, context), 0x20000u | 1);
}

// Drives 0-3 form one array under logical drive 0. Unit status 5 is the recovering state. A named
// drive gets 0x100000, and a drive in the replacement map gets 0x200000. The percentage table
// counts only when no drive is named, and only for values 1 to 99.
TEST_F(DriveStatus, RebuildConditionsOverTheArraysRecoveringLogicalDrives) {
    struct Row {
        const char* name;
        VK_WORD drive;
        std::function<void(CDA_LOGICAL_DRIVE_STATUS&)> edit;
        VK_DWORD word;
    };
    const Row rows[] = {
        {"named in the extended rebuilding field", 2,
         [](CDA_LOGICAL_DRIVE_STATUS& s) {
             s.bUnitStatus = 5;
             s.wExtendedDriveRebuilding = 2;
         },
         0x100000 | 1},
        {"named in the byte field", 3,
         [](CDA_LOGICAL_DRIVE_STATUS& s) {
             s.bUnitStatus = 5;
             s.bBigDriveRebuilding = 3;
         },
         0x100000 | 1},
        {"named but the logical drive is not recovering", 2,
         [](CDA_LOGICAL_DRIVE_STATUS& s) {
             s.bUnitStatus = 0;
             s.wExtendedDriveRebuilding = 2;
         },
         0},
        {"in the replacement map while another drive rebuilds", 3,
         [](CDA_LOGICAL_DRIVE_STATUS& s) {
             s.bUnitStatus = 5;
             s.wExtendedDriveRebuilding = 2;
             // Byte 0 value 0x08 is bit 3, which is drive 3.
             s.pbExtendedReplacementDriveMap[0] = 0x08;
         },
         0x200000 | 1},
        {"in the 16-byte map when no extended map is given", 3,
         [](CDA_LOGICAL_DRIVE_STATUS& s) {
             s.bUnitStatus = 5;
             s.wExtendedDriveRebuilding = 2;
             // An offset of 0 means no extended map, so the 16-byte map is read instead.
             s.wOffsetToExtendedReplacementDriveMap = 0;
             s.pbBigReplacementDriveMap[0] = 0x08;
         },
         0x200000 | 1},
        {"table entry between 1 and 99 with no drive named", 3,
         [](CDA_LOGICAL_DRIVE_STATUS& s) {
             s.bUnitStatus = 5;
             s.pbDriveRebuildPercentage[3] = 40;
         },
         0x100000 | 1},
        {"table entry 100 is done", 3,
         [](CDA_LOGICAL_DRIVE_STATUS& s) {
             s.bUnitStatus = 5;
             s.pbDriveRebuildPercentage[3] = 100;
         },
         0},
        {"table ignored once a drive is named", 3,
         [](CDA_LOGICAL_DRIVE_STATUS& s) {
             s.bUnitStatus = 5;
             s.wExtendedDriveRebuilding = 2;
             s.pbDriveRebuildPercentage[3] = 40;
         },
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reset();
        for (VK_WORD p = 0; p < 4; ++p) {
            AddDrive(p);
        }
        AddLogical(0, {0, 1, 2, 3}, row.edit);
        // The array pass must run after the logical drives are added, because the rebuild bits
        // come from the logical drives of each drive's array.
        ASSERT_TRUE(VK_RequestArrayConfigurationInformation(cda()));
        EXPECT_EQ(Status(row.drive), row.word);
    }
    // A drive can collect both bits from two logical drives of its array.
    Reset();
    for (VK_WORD p = 0; p < 4; ++p) {
        AddDrive(p);
    }
    // Logical drive 0 names drive 1 as rebuilding. Logical drive 1 names drive 0 and queues drive
    // 1 through map bit 0x02, so drive 1 collects both bits.
    AddLogical(0, {0, 1, 2, 3}, [](CDA_LOGICAL_DRIVE_STATUS& s) {
        s.bUnitStatus = 5;
        s.wExtendedDriveRebuilding = 1;
    });
    AddLogical(1, {0, 1, 2, 3}, [](CDA_LOGICAL_DRIVE_STATUS& s) {
        s.bUnitStatus = 5;
        s.wExtendedDriveRebuilding = 0;
        s.pbExtendedReplacementDriveMap[0] = 0x02;
    });
    ASSERT_TRUE(VK_RequestArrayConfigurationInformation(cda()));
    EXPECT_EQ(Status(1), 0x100000u | 0x200000 | 1);
}

// The offsets are checked against the size of the cached copy before any entry is read.
TEST_F(DriveStatus, RebuildOffsetsOutsideTheCopyFindNothing) {
    CDA_LOGICAL_DRIVE_STATUS s{};
    s.bUnitStatus = 5;
    // These values name no drive, so only the percentage table and the maps can set a bit.
    s.bBigDriveRebuilding = 0xFF;
    s.wExtendedDriveRebuilding = 0xFFFF;
    // Every entry is 50, inside the 1 to 99 range that counts as rebuilding.
    std::memset(s.pbDriveRebuildPercentage, 50, sizeof(s.pbDriveRebuildPercentage));
    s.wOffsetToDriveRebuildPercentage = 198; // one past: the 384 entries would pass the copy's end
    EXPECT_EQ(telmar::RebuildBits(s, 3), 0u);
    s.wOffsetToDriveRebuildPercentage = 197;
    // Offset 197 is the last one at which all 384 entries fit, and drive 383 reads the final
    // entry.
    EXPECT_EQ(telmar::RebuildBits(s, 383), static_cast<VK_DWORD>(kPhysicalDriveStatusRebuilding));
    std::memset(s.pbDriveRebuildPercentage, 0, sizeof(s.pbDriveRebuildPercentage));
    // With every map bit set, the offset check alone decides whether drive 383 is queued.
    std::memset(s.pbExtendedReplacementDriveMap, 0xFF, sizeof(s.pbExtendedReplacementDriveMap));
    s.wOffsetToExtendedReplacementDriveMap = 0xFFF0;
    EXPECT_EQ(telmar::RebuildBits(s, 3), 0u);
    s.wOffsetToExtendedReplacementDriveMap = 101;
    EXPECT_EQ(telmar::RebuildBits(s, 383), static_cast<VK_DWORD>(kPhysicalDriveStatusRebuildQueued));
    // The 16-byte map holds drives 0-127 only.
    s.wOffsetToExtendedReplacementDriveMap = 0;
    std::memset(s.pbBigReplacementDriveMap, 0xFF, sizeof(s.pbBigReplacementDriveMap));
    EXPECT_EQ(telmar::RebuildBits(s, 128), 0u);
    // 0xFF in the byte field names no drive, so drive 255 is not rebuilding by it.
    s.wExtendedDriveRebuilding = 7;
    // The 16-byte map is cleared so that neither map can queue drive 255.
    std::memset(s.pbBigReplacementDriveMap, 0, sizeof(s.pbBigReplacementDriveMap));
    EXPECT_EQ(telmar::RebuildBits(s, 255), 0u);
}

TEST_F(DriveStatus, HealthUnsupportedReasonsAndLastFailureReason) {
    // Flags 0x01 | 0x04 | 0x02 give a warning. The data-locked drive is critical, and the drive
    // not supported for configuration stays OK.
    AddDrive(1, [](Reply& r) { r[AT(bMoreDeviceFlags)] = 0x01 | 0x04 | 0x02; });
    AddDrive(2, [](Reply& r) { ByteSpan(r.data(), r.size()).put_le32(AT(dwDriveFeatureFlags), 0x80000); });
    AddDrive(3, [](Reply& r) {
        r[AT(bQRBSupport)] = 1;
        ByteSpan(r.data(), r.size()).put_le16(AT(wDriveUnsupportedReason), 0x0004);
    });
    AddDrive(4, [](Reply& r) {
        r[AT(bDeviceFlags)] = 0;
        r[AT(bLastFailureReason)] = 0x2B;
        ByteSpan(r.data(), r.size()).put_le16(AT(wDriveUnsupportedReason), 0x0004);
    });
    AddDrive(9, [](Reply& r) { r[AT(bDeviceFlags)] = 0x02; });
    EXPECT_EQ(VK_GetPhysicalDriveHealth(cda(), 1), kPhysicalDriveHealthWarning);
    EXPECT_EQ(VK_GetPhysicalDriveHealth(cda(), 2), kPhysicalDriveHealthCritical);
    EXPECT_EQ(VK_GetPhysicalDriveHealth(cda(), 3), kPhysicalDriveHealthOK);
    EXPECT_EQ(VK_GetPhysicalDriveUnsupportedReasons(cda(), 3), 0x0004);
    // Drive 4 is failed, so its unsupported reason 0x0004 is not reported.
    EXPECT_EQ(VK_GetPhysicalDriveUnsupportedReasons(cda(), 4), 0); // failed, but not unsupported
    EXPECT_EQ(VK_GetPhysicalDriveLastFailureReason(cda(), 4), 0x2B);
    // 0x0100 is returned both for a non-disk device and for a number with no record.
    EXPECT_EQ(VK_GetPhysicalDriveLastFailureReason(cda(), 9), 0x0100); // not a drive
    EXPECT_EQ(VK_GetPhysicalDriveLastFailureReason(cda(), 200), 0x0100);
}

// Reset(200) limits the controller to 200 drives, so a map takes 25 bytes.
TEST_F(DriveStatus, PresenceReadsTheMapsOnlyWhereTheyLie) {
    Reset(200);
    AddDrive(3);
    AddDrive(7, [](Reply& r) { r[AT(bDeviceFlags)] = 0x02; });
    ASSERT_TRUE(VK_RequestArrayConfigurationInformation(cda()));
    EXPECT_TRUE(VK_IsPhysicalDevicePresent(cda(), 3));
    EXPECT_TRUE(VK_IsPhysicalDevicePresent(cda(), 7));
    EXPECT_FALSE(VK_IsPhysicalDevicePresent(cda(), 4));
    EXPECT_TRUE(VK_IsPhysicalDrivePresent(cda(), 3));
    // Drive 7 is in the non-disk map. It is a present device but not a present drive.
    EXPECT_FALSE(VK_IsPhysicalDrivePresent(cda(), 7));
    // A number at or above the maximum is absent, whatever its map bit says.
    SetBit(reinterpret_cast<VK_BYTE*>(&id()) + kPresentMapAt, 250);
    EXPECT_FALSE(VK_IsPhysicalDevicePresent(cda(), 250));
    EXPECT_FALSE(VK_IsPhysicalDrivePresent(cda(), 384));
    // A map that would run past the 1,024 bytes held is absent; an offset of 0 is no map.
    id().wOffsetToExtendedDrivePresentMap = 1000;
    EXPECT_FALSE(VK_IsPhysicalDevicePresent(cda(), 3));
    id().wOffsetToExtendedNonDiskMap = 0;
    EXPECT_FALSE(VK_IsPhysicalDevicePresent(cda(), 7));
}

// Texts are trimmed and then compared byte by byte, not as numbers. "10.0" is older than "9.0"
// because '1' < '9'. "1.1" is older than "1.10" because it is a shorter prefix. An empty minimum
// never makes a drive older, and empty firmware is older than any minimum.
TEST(DriveFirmware, TrimmedTextsCompareByteWise) {
    struct Row {
        const char firmware[8];
        const char minimum[8];
        bool older;
    };
    const Row rows[] = {
        {"1.02", "1.10", true}, {" 1.10  ", "1.10", false}, {"A", "B", true},      {"10.0", "9.0", true},
        {"1.10", "", false},    {"", "1.00", true},         {"1.1", "1.10", true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(telmar::FirmwareOlderThanMinimum(row.firmware, row.minimum), row.older)
            << row.firmware << " against " << row.minimum;
    }
}

// ---- Flag set, wear, carrier, erase, statistics ----------------------------------------------------

TEST_F(DriveStatus, FlagSetDecodesEachSourceAndRefusesIndexesPastTheLast) {
    // Each source field gets one value that sets one flag. The default device flags 0x01 add
    // PDF_PresentAndOperational, for eight flags in all.
    AddDrive(1, [](Reply& r) {
        ByteSpan s(r.data(), r.size());
        r[AT(bDriveStamped)] = 1;
        r[AT(bMoreDeviceFlags)] = 0x40;
        r[AT(bEvenMoreDeviceFlags)] = 0x80;
        r[AT(bQRBSupport)] = 2;
        s.put_le16(AT(wExtraDeviceFlags), 0x8000);
        r[AT(bSanitizeEraseSupport)] = 0x04;
        s.put_le32(AT(dwMiscDriveFlags), 0x8000);
    });
    // The set is released by VK_DestroyPhysicalDriveFlagsInfo below.
    void* set = VK_GetPhysicalDriveFlagsInfo(cda(), 1);
    ASSERT_NE(set, nullptr);
    std::vector<int> on;
    // Indexes are collected in rising order, so the expected list must be in ascending flag index.
    for (int i = 0; i < 64; ++i) {
        if (VK_IsPhysicalDriveFlagSet(set, static_cast<VK_BYTE>(i))) {
            on.push_back(i);
        }
    }
    EXPECT_EQ(
        on, (std::vector<int>{PDF_StampedForMNP, PDF_PresentAndOperational, PDF_IsSpareDrive, PDF_NCQEnabled,
                              PDF_DriveNotSupportedForConfiguration, PDF_ImmediateModeFWUpdateSupported,
                              PDF_SupportsCryptoErase, PDF_DeviceOnBootConnector}));
    VK_DestroyPhysicalDriveFlagsInfo(set);

    // With every bit set, an index at or past PDF_LastValidFlag still reads false.
    VK_BYTE full[8];
    std::memset(full, 0xFF, sizeof(full));
    EXPECT_TRUE(VK_IsPhysicalDriveFlagSet(full, PDF_DeviceOnBootConnector));
    EXPECT_FALSE(VK_IsPhysicalDriveFlagSet(full, PDF_LastValidFlag));
    EXPECT_FALSE(VK_IsPhysicalDriveFlagSet(nullptr, 0));
    // Drive 2 was never added, so no set is returned and there is nothing to destroy.
    EXPECT_EQ(VK_GetPhysicalDriveFlagsInfo(cda(), 2), nullptr); // unreadable drive: nothing leaks
    VK_DestroyPhysicalDriveFlagsInfo(nullptr);
}

// Utilization needs drive page flag 0x02 from the controller and extra flag 0x0400 from the drive.
// Rows pin the conversion: 4250 gives 42 and 99 gives 0, while 0x8000 and 0x8001 both give 100.
TEST_F(DriveStatus, WearGaugeNeedsControllerAndDriveSupport) {
    struct Row {
        VK_WORD endurance;
        VK_WORD utilization;
    };
    for (const Row& row : {Row{0x8000, 100}, Row{4250, 42}, Row{99, 0}, Row{0x8001, 100}}) {
        Reset();
        pages().page_drive.bFlags1 = 0x02;
        AddDrive(1, [&row](Reply& r) {
            ByteSpan s(r.data(), r.size());
            s.put_le16(AT(wExtraDeviceFlags), 0x0400);
            s.put_le16(AT(wPercentEnduranceUsed), row.endurance);
            s.put_le16(AT(wPowerOnHours), 1234);
        });
        EXPECT_EQ(VK_GetPhysicalDriveUtilization(cda(), 1), row.utilization) << row.endurance;
        EXPECT_EQ(VK_GetPhysicalDrivePowerOnHours(cda(), 1), 1234);
    }
    // Drive 1 from the last row is still cached. Without the controller flag, utilization reads
    // 0xFFFF and the hours read 0.
    pages().page_drive.bFlags1 = 0;
    EXPECT_EQ(VK_GetPhysicalDriveUtilization(cda(), 1), 0xFFFF);
    EXPECT_EQ(VK_GetPhysicalDrivePowerOnHours(cda(), 1), 0);
    // Integer arithmetic: below one percent an hour the hours per percent are counted instead.
    EXPECT_EQ(SSD_REMAINING_HOURS(1000, 40), 1500u);
    EXPECT_EQ(SSD_REMAINING_HOURS(10, 50), 10u);
    EXPECT_EQ(SSD_REMAINING_HOURS(0, 50), 0u);
    // 50 percent in 240 hours is 5 percent a day, so the 50 percent left lasts 10 days. Above 100
    // percent the result is 0.
    EXPECT_DOUBLE_EQ(SSD_REMAINING_DAYS(240, 50), 50.0 / ((50.0 / 240.0) * 24.0));
    EXPECT_DOUBLE_EQ(SSD_REMAINING_DAYS(240, 101), 0.0);
}

TEST_F(DriveStatus, CarrierAndSanitizeLockAnswerTheirSentinels) {
    AddDrive(1, [](Reply& r) {
        r[AT(bVeskCarrierAuthentication)] = 0;
        // The policy byte is 0x0D. The lock getter later reports its bits 2-3 as 0x03.
        r[AT(bSanitizePolicy)] = 0x03 << 2 | 0x01;
    });
    AddDrive(2, [](Reply& r) {
        r[AT(bVeskCarrierAuthentication)] = 1;
        r[AT(bVeskCarrierApplicationVersion)] = 7;
    });
    AddDrive(3, [](Reply& r) { r[AT(bVeskCarrierAuthentication)] = 9; });
    // Without controller support: failed (0), not "not applicable".
    EXPECT_EQ(VK_GetPhysicalDriveCarrierAuthentication(cda(), 1), kPhysicalDriveCarrierFailed);
    // Drive page flag 0x01 is the controller support. Without it, even authentication value 0
    // reads failed.
    pages().page_drive.bFlags3 = 0x01;
    EXPECT_EQ(VK_GetPhysicalDriveCarrierAuthentication(cda(), 1), kPhysicalDriveCarrierNotApplicable);
    EXPECT_EQ(VK_GetPhysicalDriveCarrierAuthentication(cda(), 2), kPhysicalDriveCarrierOK);
    EXPECT_EQ(VK_GetPhysicalDriveCarrierAuthentication(cda(), 3), kPhysicalDriveCarrierFailed);
    EXPECT_EQ(VK_GetPhysicalDriveCarrierApplicationVersion(cda(), 2), 7);
    // Drive 3 has an authentication value of 9, which reads failed, and its application version
    // reads 0.
    EXPECT_EQ(VK_GetPhysicalDriveCarrierApplicationVersion(cda(), 3), 0);

    EXPECT_EQ(VK_GetPhysicalDriveSanitizeLock(cda(), 1), kPhysicalDriveSanitizeLockUnknown);
    // Until the background-erase page offers support, every drive's lock reads unknown.
    pages().page_background_erase.bSanitizeLockSupport = 0x01;
    EXPECT_EQ(VK_GetPhysicalDriveSanitizeLock(cda(), 1), 0x03);
    EXPECT_EQ(VK_GetPhysicalDriveSanitizeLock(cda(), 384), kPhysicalDriveSanitizeLockUnknown);
}

// The rows fix how the entry's fields (bits 0-2, bits 3-4, bits 5-7 and bits 8 upward) map into
// the output word. Status values 6 and 7 read as 0. In the last row bit 15 is dropped, and
// progress 0x7F moves to bits 16 upward.
TEST(DriveErase, EntryDecodesStatusClassVariantAndProgress) {
    struct Row {
        VK_WORD entry;
        VK_DWORD word;
    };
    const Row rows[] = {
        {5 << 5 | 3 << 3 | 2 | 40 << 8, 2 | 0x10 | 7 << 8 | 40u << 16},
        {4 << 5 | 1 << 3 | 1, 1 | 5 << 8},
        {0 << 5 | 3, 3 | 8 << 8},
        {2 << 5 | 6, 2 << 8}, // status 6 reads 0
        {7 << 5 | 7, 0},
        {0x7F << 8 | 1 << 5 | 0x8000, 1 << 8 | 0x7Fu << 16},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(telmar::DecodeEraseEntry(row.entry), row.word) << std::hex << row.entry;
    }
}

// An ERASE_STATE reply with its entries at `start`, a total of `total` bytes and `max` devices.
Reply EraseReply(VK_DWORD start, VK_DWORD total, VK_WORD max, size_t size, VK_WORD pd, VK_WORD entry) {
    Reply r(size);
    ByteSpan s(r.data(), r.size());
    s.put_le32(offsetof(ERASE_STATE, wOffsetToPhysicalDriveEraseState), start);
    s.put_le16(offsetof(ERASE_STATE, wMaximumPhysicalDevicesSupported), max);
    s.put_le32(offsetof(ERASE_STATE, dwTotalStructureLength), total);
    // The entry is a 16-bit little-endian value at start + 2 * pd, so drive 5 at start 664 sits at
    // bytes 674-675.
    s.put_le16(start + 2u * pd, entry);
    return r;
}

// Queued reads 0, completed 100, and in progress its upper byte. A failed entry, or one the reply
// cannot vouch for, reads 101.
TEST(DriveErase, LiveProgressReadsOnlyAnEntryInsideTheReply) {
    struct Row {
        const char* name;
        Reply reply;
        VK_WORD pd;
        VK_BYTE percent;
    };
    // Drive 5's entry ends at byte 676. A total of 674 excludes it, and a maximum of 5 excludes
    // number 5. Start 0xFFFFFFFE plus 2 wraps, and a 10-byte reply holds no header.
    const Row rows[] = {
        {"queued", EraseReply(664, 1432, 384, 1432, 5, 1), 5, 0},
        {"completed", EraseReply(664, 1432, 384, 1432, 5, 3), 5, 100},
        {"in progress", EraseReply(664, 1432, 384, 1432, 5, 2 | 37 << 8), 5, 37},
        {"failed", EraseReply(664, 1432, 384, 1432, 5, 4), 5, 101},
        {"number at the reply's maximum", EraseReply(664, 1432, 5, 1432, 5, 3), 5, 101},
        {"entry past the reply's total", EraseReply(664, 674, 384, 1432, 5, 3), 5, 101},
        {"entry offset past the bytes read", EraseReply(60000, 0xFFFFFFFF, 384, 1432, 0, 0), 0, 101},
        {"offset that wraps", EraseReply(0xFFFFFFFE, 0xFFFFFFFF, 384, 1432, 0, 0), 1, 101},
        {"header cut short", Reply(10), 0, 101},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(telmar::EraseProgressFromReply(ByteView(row.reply.data(), row.reply.size()), row.pd),
                  row.percent)
            << row.name;
    }
}

TEST_F(DriveStatus, CachedEraseWordOnlyForADriveOfflineForAnErase) {
    // Page code 4 and the erase-status valid flag let the getter answer from pd_erase_status_list.
    pages().page_background_erase.PageHeader.bPageCode = 4;
    c()->flags[kCDAFlagsBuffers] |= kCDAValidEraseStatus;
    c()->pd_erase_status_list[1] = 5 << 5 | 3 << 3 | 2 | 40 << 8;
    c()->pd_erase_status_list[2] = 2;
    AddDrive(1, [](Reply& r) { ByteSpan(r.data(), r.size()).put_le16(AT(wExtraDeviceFlags), 0x10); });
    AddDrive(2);
    // Drive 1 is offline for an erase (extra flag 0x10), so it gets the decoded entry. Drive 2's
    // entry is ignored because the drive is not offline.
    EXPECT_EQ(VK_GetPhysicalDriveEraseInfo(cda(), 1), 2u | 0x10 | 7 << 8 | 40u << 16);
    EXPECT_EQ(VK_GetPhysicalDriveEraseInfo(cda(), 2), 0u);
    // The refresh clears the valid flag. The live read then has no controller to ask and returns
    // 101.
    VK_RefreshDriveEraseInfo(cda());
    EXPECT_FALSE(c()->flags[kCDAFlagsBuffers] & kCDAValidEraseStatus);
    EXPECT_EQ(VK_GetPhysicalDriveEraseProgressLive(cda(), 2), 101); // nothing to read it from
}

TEST(DriveStatistics, RecordTakesEachFieldAtItsWidth) {
    // Fields are written at their wire offsets and widths.
    Reply r(512);
    ByteSpan s(r.data(), r.size());
    s.put_le32(68, 600);
    s.put_le64(72, 0x1122334455667788ULL);
    s.put_le32(80, 0xA0A0A0A0);
    s.put_le64(120, 9);
    s.put_le16(198, 0xBEEF);
    s.put_le16(200, 2);
    s.put_le32(208, 0xCAFEF00D);
    MNP_STATISTICS out;
    telmar::DecodeMNPStatistics(ByteView(r.data(), r.size()), out);
    // 600 at offset 68 comes out as 10 reference hours, so this field is scaled rather than
    // copied.
    EXPECT_EQ(out.reference_hours, 10u);
    EXPECT_EQ(out.sectors_read, 0x1122334455667788ULL);
    EXPECT_EQ(out.hard_read_errors, 0xA0A0A0A0u);
    EXPECT_EQ(out.seek_errors, 9u);
    EXPECT_EQ(out.media_failures, 0xBEEF);
    EXPECT_EQ(out.hardware_errors, 2);
    EXPECT_EQ(out.predictive_failures, 0xCAFEF00Du);
    // A short reply leaves what it does not hold at 0.
    telmar::DecodeMNPStatistics(ByteView(r.data(), 200), out);
    EXPECT_EQ(out.hardware_errors, 0);
    EXPECT_EQ(out.media_failures, 0xBEEF);
}

// Statistics need a stamped drive (drive 1 is not stamped) in a good state (drive 2 is stamped but
// failed). Only drive 3 gets as far as sending the read.
TEST_F(DriveStatus, StatisticsAreAskedOnlyOfAStampedDriveInGoodState) {
    MNP_STATISTICS stats;
    AddDrive(1);
    AddDrive(2, [](Reply& r) {
        r[AT(bDriveStamped)] = 1;
        r[AT(bDeviceFlags)] = 0;
    });
    AddDrive(3, [](Reply& r) { r[AT(bDriveStamped)] = 1; });
    ASSERT_TRUE(VK_RequestArrayConfigurationInformation(cda()));
    EXPECT_EQ(VK_GetPhysicalDriveMNPStatistics(cda(), 1, nullptr),
              kGetPhysicalDriveMNPStatisticsInvalidInput);
    EXPECT_EQ(VK_GetPhysicalDriveMNPStatistics(cda(), 384, &stats),
              kGetPhysicalDriveMNPStatisticsUnsupportedPD);
    EXPECT_EQ(VK_GetPhysicalDriveMNPStatistics(cda(), 1, &stats),
              kGetPhysicalDriveMNPStatisticsUnsupportedPD);
    EXPECT_EQ(VK_GetPhysicalDriveMNPStatistics(cda(), 2, &stats), kGetPhysicalDriveMNPStatisticsNotOKState);
    // Good state: the read is sent, and fails here for want of a controller.
    EXPECT_EQ(VK_GetPhysicalDriveMNPStatistics(cda(), 3, &stats), kGetPhysicalDriveMNPStatisticsFailed);
    // After the failed read, a single statistic reads 0.
    EXPECT_EQ(VK_GetPhysicalDriveMNPStatistic(cda(), 3, kPdMNPMediaFailures), 0);

    struct Row {
        VK_DWORD word;
        bool allowed;
    };
    // A healthy word and an exposed word allow statistics. Words carrying the firmware, 0x2000,
    // predictive-failure or erase conditions do not.
    for (const Row& row : {Row{0, true}, Row{0x20000 | 1, true}, Row{0x10000 | 0x4 | 1, false},
                           Row{0x2000 | 1, false}, Row{0x800 | 2, false}, Row{0x4000 | 1, false}}) {
        EXPECT_EQ(telmar::StatusAllowsStatistics(row.word), row.allowed) << std::hex << row.word;
    }
}

// ---- Drive-level capabilities ------------------------------------------------------------------

TEST_F(DriveStatus, SanitizeLockSupportOnlyForSATADrives) {
    // Device type 1 is the SATA drive. Drive 2 keeps the default type 2 with the same policy and
    // reports no support.
    AddDrive(1, [](Reply& r) {
        r[AT(bDeviceType)] = 1;
        r[AT(bSanitizePolicy)] = 0x03;
    });
    AddDrive(2, [](Reply& r) { r[AT(bSanitizePolicy)] = 0x03; });
    ASSERT_TRUE(VK_RequestArrayConfigurationInformation(cda()));
    EXPECT_EQ(VK_PhysicalDriveSupportsSanitizeLock(cda(), 1),
              kSanitizeLockFreezeSupported | kSanitizeLockAntiFreezeSupported);
    EXPECT_EQ(VK_PhysicalDriveSupportsSanitizeLock(cda(), 2), 0);
    EXPECT_EQ(VK_PhysicalDriveSupportsSanitizeLock(cda(), 384), 0);
}

TEST_F(DriveStatus, OEMDataOnlyForOEMIdOneOnBothSides) {
    // Drive page flag 0x80 is the controller support. Data is offered only when both the
    // manufacturing page OEM ID and the drive's OEM ID are 1.
    pages().page_drive.bFlags2 = 0x80;
    AddDrive(1, [](Reply& r) { r[AT(bOEMID)] = 1; });
    AddDrive(2, [](Reply& r) { r[AT(bOEMID)] = 2; });
    VK_BYTE type = 0;
    pages().page_manufacturing_data.bOEMID = 2;
    EXPECT_FALSE(VK_PhysicalDriveSupportsOEMExtendedDriveData(cda(), 2));
    EXPECT_EQ(VK_GetPhysicalDriveOEMExtendedData(cda(), 2, &type), nullptr);
    pages().page_manufacturing_data.bOEMID = 1;
    EXPECT_TRUE(VK_PhysicalDriveSupportsOEMExtendedDriveData(cda(), 1));
    EXPECT_FALSE(VK_PhysicalDriveSupportsOEMExtendedDriveData(cda(), 2));
    // A null type pointer gives nullptr even for a supported drive.
    EXPECT_EQ(VK_GetPhysicalDriveOEMExtendedData(cda(), 1, nullptr), nullptr);
}

TEST_F(DriveStatus, NoConnectorModeIsSupportedWithoutConnectors) {
    for (VK_WORD mode : {0, 1, 2, 3}) {
        // The data area holds no connectors, so every mode answers false.
        EXPECT_FALSE(_VK_AnyConnectorSupportsOperatingMode(cda(), mode)) << mode;
    }
}

// ---- Enclosures -----------------------------------------------------------------------------------

class Enclosures : public DriveStatus {
protected:
    CDA_SENSE_BUS_PARAMETERS& Box(VK_WORD se) {
        // Flag bit 0x1 marks the enclosure record valid. Repeated calls leave it set.
        c()->se_record_list[se].flags |= 0x1;
        return c()->se_record_list[se].sense_bus_parameters_buffer;
    }
    std::vector<VK_WORD> Walk(VK_WORD (*next)(PCDA, VK_WORD, VK_WORD), VK_WORD se) {
        std::vector<VK_WORD> out;
        // The walk starts and ends at 0xFFFF. The 400 cap makes a walk that never ends fail the
        // test instead of hanging it.
        for (VK_WORD n = next(cda(), se, 0xFFFF); n != 0xFFFF && out.size() < 400; n = next(cda(), se, n)) {
            out.push_back(n);
        }
        return out;
    }
};

TEST_F(Enclosures, DeviceListsEndAtTheirCountAtAZeroOrAtAnUnknownNumber) {
    CDA_SENSE_BUS_PARAMETERS& se = Box(2);
    se.bSEPCount = 2;
    se.wSEPDeviceNumbers[0] = 40;
    se.wSEPDeviceNumbers[1] = 41;
    se.wSEPDeviceNumbers[2] = 42; // past the count
    // The walk stops at the count, so the third number is never reached.
    EXPECT_EQ(Walk(VK_EnumerateStorageEnclosureSEPs, 2), (std::vector<VK_WORD>{40, 41}));
    EXPECT_EQ(VK_EnumerateStorageEnclosureSEPs(cda(), 2, 41), 0xFFFF);
    // A number that is not in the list has no next, so the walk ends.
    EXPECT_EQ(VK_EnumerateStorageEnclosureSEPs(cda(), 2, 7), 0xFFFF);
    se.bSEPCount = 1;
    // A zero entry ends the list even within the count.
    se.wSEPDeviceNumbers[0] = 0;
    EXPECT_TRUE(Walk(VK_EnumerateStorageEnclosureSEPs, 2).empty());
    // The count is larger than the 16 slots, so the walk stops at the end of the list.
    se.bExpanderCount = 200; // more than the list holds
    for (VK_WORD i = 0; i < 16; ++i) {
        se.wExpanderDeviceNumbers[i] = static_cast<VK_WORD>(100 + i);
    }
    EXPECT_EQ(Walk(VK_EnumerateStorageEnclosureExpanders, 2).size(), 16u);
    se.bExpanderCount = 0;
    EXPECT_TRUE(Walk(VK_EnumerateStorageEnclosureExpanders, 2).empty());
    // Box 3 was never marked valid, and 16 is past the last record.
    EXPECT_EQ(VK_EnumerateStorageEnclosureSEPs(cda(), 3, 0xFFFF), 0xFFFF); // no such box
    EXPECT_EQ(VK_EnumerateStorageEnclosureSEPs(cda(), 16, 0xFFFF), 0xFFFF);
}

// A reply that lists a number twice must not send a walk round for ever; nothing after the repeat is lost.
TEST_F(Enclosures, RepeatedDeviceNumbersAreVisitedOnce) {
    CDA_SENSE_BUS_PARAMETERS& se = Box(2);
    const struct {
        std::vector<VK_WORD> listed;
        std::vector<VK_WORD> walked;
    } cases[] = {
        {{40, 41, 40}, {40, 41}},
        {{40, 41, 40, 42}, {40, 41, 42}},
        {{40, 40, 40}, {40}},
        {{40, 41, 41, 40, 0, 43}, {40, 41}},
    };
    // In {40, 41, 40, 42} the repeated 40 is skipped and 42 still follows. In the last case the 0
    // ends the list before 43.
    for (const auto& c : cases) {
        // Both lists get the same numbers, so the SEP walk and the expander walk are held to the
        // same rules.
        se.bSEPCount = static_cast<VK_BYTE>(c.listed.size());
        se.bExpanderCount = static_cast<VK_BYTE>(c.listed.size());
        for (size_t i = 0; i < c.listed.size(); ++i) {
            se.wSEPDeviceNumbers[i] = c.listed[i];
            se.wExpanderDeviceNumbers[i] = c.listed[i];
        }
        EXPECT_EQ(Walk(VK_EnumerateStorageEnclosureSEPs, 2), c.walked) << c.listed.size();
        EXPECT_EQ(Walk(VK_EnumerateStorageEnclosureExpanders, 2), c.walked) << c.listed.size();
    }
}

TEST_F(Enclosures, ZeroSEPCountFallsBackToTheSEPsOfTheSameBox) {
    CDA_SENSE_BUS_PARAMETERS& se = Box(0);
    // The box has a number but no SEPs of its own and none in the same box, so the fallback finds
    // nothing.
    se.bPhysicalBox = 3;
    EXPECT_TRUE(Walk(VK_EnumerateStorageEnclosureSEPs, 0).empty());
    // The zero count is logged once for the whole walk, not once per step.
    EXPECT_EQ(TelmarLogCapture::Count("Assertion 'sep_count > 0' failed: Zero SEP count for enclosure 0"),
              1u);
    EXPECT_EQ(_VK_GetStorageEnclosureSEPCount(cda(), 0), 0);
}

TEST_F(Enclosures, InstalledDrivesFollowTheMapAndItsMeaningfulBits) {
    CDA_SENSE_BUS_PARAMETERS& se = Box(1);
    // 256 devices need the extended map, but it is read only once its offset is set.
    se.wMaximumPhysicalDevicesSupported = 256;
    std::memset(se.pbBigInstalledDriveMap, 0, sizeof(se.pbBigInstalledDriveMap));
    SetBit(se.pbBigInstalledDriveMap, 0);
    SetBit(se.pbBigInstalledDriveMap, 127);
    SetBit(se.pbExtendedInstalledDriveMap, 200); // no extended map offset: not read
    EXPECT_EQ(Walk(VK_EnumerateStorageEnclosurePhysicalDrives, 1), (std::vector<VK_WORD>{0, 127}));
    EXPECT_EQ(VK_GetStorageEnclosureDeviceCount(cda(), 1, kSEDeviceTypePhysicalDrive), 2);
    se.wOffsetToExtendedInstalledDriveMap = 370;
    // With the offset at 370 the walk finds only 200, so the extended map replaces the 16-byte one
    // rather than adding to it.
    EXPECT_EQ(Walk(VK_EnumerateStorageEnclosurePhysicalDrives, 1), (std::vector<VK_WORD>{200}));
    se.bBayCount = 12;
    se.bExpanderCount = 3;
    EXPECT_EQ(VK_GetStorageEnclosureDeviceCount(cda(), 1, kSEDeviceTypeBay), 12);
    EXPECT_EQ(VK_GetStorageEnclosureDeviceCount(cda(), 1, kSEDeviceTypeExpander), 3);
    // A device type the getter does not know counts 0.
    EXPECT_EQ(VK_GetStorageEnclosureDeviceCount(cda(), 1, 9), 0);
}

TEST_F(Enclosures, DriveInABayIsTheFirstInstalledDriveThatSaysSo) {
    CDA_SENSE_BUS_PARAMETERS& se = Box(1);
    se.wMaximumPhysicalDevicesSupported = 128;
    // Only installed drives are searched, and only bay 3 has a drive that reports it.
    SetBit(se.pbBigInstalledDriveMap, 4);
    SetBit(se.pbBigInstalledDriveMap, 6);
    AddDrive(4, [](Reply& r) { r[AT(bPhysicalBay)] = 2; });
    AddDrive(6, [](Reply& r) { r[AT(bPhysicalBay)] = 3; });
    EXPECT_EQ(VK_GetStorageEnclosurePDNumber(cda(), 1, 3), 6);
    EXPECT_EQ(VK_GetStorageEnclosurePDNumber(cda(), 1, 9), 0xFFFF);
    EXPECT_EQ(VK_GetStorageEnclosurePDNumber(cda(), 16, 3), 0xFFFF);
}

TEST_F(Enclosures, InterfaceLocationAndUBMGetters) {
    struct Row {
        VK_BYTE sep_count, code, type;
    };
    // The interface type comes from the first SEP's device type code. Code 7 is UBM, codes 8 and 0
    // give 0xFF and 0, and a SEP count of 0 gives 0xFF whatever the code.
    for (const Row& row : {Row{1, 7, kStorageEnclosureBackplaneInterfaceTypeUBM}, Row{1, 6, 4}, Row{1, 4, 5},
                           Row{1, 10, 6}, Row{1, 8, 0xFF}, Row{0, 7, 0xFF}, Row{1, 0, 0}}) {
        Box(0).bSEPCount = row.sep_count;
        Box(0).bSEPDeviceTypes[0] = row.code;
        EXPECT_EQ(VK_GetStorageEnclosureBackplaneInterfaceType(cda(), 0), row.type) << int(row.code);
    }
    // Connection flags 0x3, 0x1 and 0x0 give locations 0, 1 and 2.
    for (auto [flags, location] : {std::pair<VK_WORD, VK_BYTE>{0x3, 0}, {0x1, 1}, {0x0, 2}}) {
        Box(0).wConnectionFlags = flags;
        EXPECT_EQ(VK_GetStorageEnclosureLocation(cda(), 0), location);
    }
    EXPECT_EQ(VK_GetStorageEnclosureLocation(cda(), 5), kGetStorageEnclosureLocationInvalidSENumber);

    CDA_SENSE_BUS_PARAMETERS& se = Box(0);
    se.bPhysicalBox = 9;
    se.bSEPCount = 1;
    se.bSEPDeviceTypes[0] = 1; // SGPIO
    se.ubmBackplaneInfo.bImageVersionMajor = 2;
    se.ubmBackplaneInfo.bImageVersionMinor = 5;
    se.ubmBackplaneInfo.dwManagerDeviceCode = 0x1234;
    se.ubmBackplaneInfo.wPCIVendorID = 0x9005;
    std::memcpy(se.ubmBackplaneInfo.sProductString, "  Board  ", 9);
    std::memset(se.ubmBackplaneInfo.sPartNumber, 'P', 32);
    char text[40];
    // While the SEP is not UBM, every UBM getter returns its not-UBM or empty value.
    EXPECT_EQ(VK_GetUBMBackplaneNumber(cda(), 0), kGetUBMBackplaneNumberNotUBMBackplane);
    EXPECT_EQ(VK_GetUBMBackplaneVersionNumber(cda(), 0), kGetUBMBackplaneVersionNumberNotUBMBackplane);
    EXPECT_EQ(VK_GetUBMBackplaneManagerDeviceCode(cda(), 0), kUBMBackplaneManagerDeviceCodeInvalid);
    EXPECT_EQ(VK_GetUBMBackplanePCIVendorID(cda(), 0), 0);
    EXPECT_STREQ(VK_GetUBMBackplaneVersion(cda(), 0, text, sizeof(text)), "");
    EXPECT_EQ(VK_GetUBMBackplaneNumber(cda(), 4), kGetUBMBackplaneNumberInvalidSENumber);
    EXPECT_EQ(VK_GetUBMBackplaneVersionNumber(cda(), 4), kGetUBMBackplaneVersionNumberInvalidSENumber);
    se.bSEPDeviceTypes[0] = 7;
    // Once the SEP is UBM, the backplane number is bPhysicalBox and the version number is major <<
    // 8 | minor, here 0x0205.
    EXPECT_EQ(VK_GetUBMBackplaneNumber(cda(), 0), 9);
    EXPECT_EQ(VK_GetUBMBackplaneVersionNumber(cda(), 0), 0x0205u);
    EXPECT_EQ(VK_GetUBMBackplaneManagerDeviceCode(cda(), 0), 0x1234u);
    EXPECT_EQ(VK_GetUBMBackplanePCIVendorID(cda(), 0), 0x9005);
    EXPECT_STREQ(VK_GetUBMBackplaneVersion(cda(), 0, text, sizeof(text)), "2.05");
    // The version text needs a buffer of at least 8 bytes, so 7 gives an empty string. The minor
    // number is printed with two digits: 5 prints as "05".
    EXPECT_STREQ(VK_GetUBMBackplaneVersion(cda(), 0, text, 7), "");
    se.ubmBackplaneInfo.bImageVersionMajor = 1;
    se.ubmBackplaneInfo.bImageVersionMinor = 12;
    EXPECT_STREQ(VK_GetUBMBackplaneVersion(cda(), 0, text, 8), "1.12");
    // The product string is trimmed on both sides. A 32-byte buffer is refused, so the buffer must
    // be larger than the field.
    EXPECT_STREQ(VK_GetUBMBackplaneProductString(cda(), 0, text, 33), "Board");
    EXPECT_STREQ(VK_GetUBMBackplaneProductString(cda(), 0, text, 32), "");
    // A part number that fills all 32 bytes comes back whole in a 33-byte buffer.
    EXPECT_EQ(std::string(VK_GetUBMBackplanePartNumber(cda(), 0, text, 33)), std::string(32, 'P'));
}

TEST_F(Enclosures, StringsNeedABufferLargerThanTheField) {
    CDA_SENSE_BUS_PARAMETERS& se = Box(0);
    se.bInquiryValid = 1;
    std::memcpy(se.boxInquiryData.sVendorID, "VEND    ", 8);
    std::memcpy(se.boxInquiryData.sProductID, "Backplane 12    ", 16);
    std::memcpy(se.sChassisSerialNumber, "  SN0042", 8);
    char text[64];
    // Each buffer is one byte larger than its field, and trailing spaces are trimmed.
    EXPECT_STREQ(VK_GetStorageEnclosureVendorID(cda(), 0, text, 9), "VEND");
    EXPECT_STREQ(VK_GetStorageEnclosureProductID(cda(), 0, text, 17), "Backplane 12");
    EXPECT_STREQ(VK_GetStorageEnclosureProductID(cda(), 0, text, 16), "");
    // Leading spaces are trimmed from the serial number.
    EXPECT_STREQ(VK_GetStorageEnclosureSerialNumber(cda(), 0, text, 41), "SN0042");
    EXPECT_STREQ(VK_GetStorageEnclosureSerialNumber(cda(), 1, text, 41), ""); // no such box
    EXPECT_EQ(VK_GetStorageEnclosureVendorID(cda(), 0, nullptr, 9), nullptr);
}

TEST_F(Enclosures, PathsCountInfoAndNames) {
    CDA_SENSE_BUS_PARAMETERS& se = Box(0);
    // One path is present and the other has failed, which gives two paths.
    se.bRedundantPathPresentMap = 0x01;
    se.bRedundantPathFailureMap = 0x02;
    se.bActivePathMap = 0x01;
    se.bActivePathNumber = 0;
    std::memcpy(se.sMultiPathPort, "1I??", 4);
    se.bMultiPathBox[0] = 2;
    se.bMultiPathBox[1] = 0xFF;
    EXPECT_EQ(VK_GetStorageEnclosurePathCount(cda(), 0), 2);
    EXPECT_EQ(VK_GetStorageEnclosurePathInfo(cda(), 0), 0x0201);
    se.bActivePathNumber = 9;
    // The out-of-range active path number leaves the info word unchanged and is logged once.
    EXPECT_EQ(VK_GetStorageEnclosurePathInfo(cda(), 0), 0x0201);
    EXPECT_EQ(TelmarLogCapture::Count("Invalid active path index (9) for enclosure 0"), 1u);
    char name[32];
    // The port comes from the first two characters of sMultiPathPort and the box from
    // bMultiPathBox[0]. A complete name needs a 25-byte buffer, so 24 gives an empty string.
    EXPECT_STREQ(VK_GetStorageEnclosurePathName(cda(), 0, 0, kStorageEnclosurePathNameComplete, name, 25),
                 "1I:2");
    EXPECT_STREQ(VK_GetStorageEnclosurePathName(cda(), 0, 1, kStorageEnclosurePathNameComplete, name, 25),
                 "Unknown:Unknown");
    EXPECT_STREQ(VK_GetStorageEnclosurePathName(cda(), 0, 0, kStorageEnclosurePathNamePort, name, 9), "1I");
    EXPECT_STREQ(VK_GetStorageEnclosurePathName(cda(), 0, 0, kStorageEnclosurePathNameBox, name, 8), "2");
    EXPECT_STREQ(VK_GetStorageEnclosurePathName(cda(), 0, 0, kStorageEnclosurePathNameComplete, name, 24),
                 "");
    // Path 2 is past the path count, so it has no name.
    EXPECT_STREQ(VK_GetStorageEnclosurePathName(cda(), 0, 2, kStorageEnclosurePathNamePort, name, 9), "");
    // Long connector names replace the port when the controller has them and the name is not empty.
    pages().page_connectivity.bFlags = 0x08;
    std::memcpy(se.sLongConnectorName, "CN1     ", 8);
    EXPECT_STREQ(VK_GetStorageEnclosurePathName(cda(), 0, 0, kStorageEnclosurePathNamePort, name, 9), "CN1");
    EXPECT_STREQ(VK_GetStorageEnclosurePathName(cda(), 0, 1, kStorageEnclosurePathNamePort, name, 9),
                 "Unknown");
}

// ---- Remote volumes ----------------------------------------------------------------------------

TEST_F(DriveStatus, RemoteVolumeIdentifiersAndBootCheck) {
    // Two records are filled: volume 0's identifier starts with 0xA0 and volume 1's starts with
    // 0x00.
    c()->remote_volume_count = 2;
    for (VK_BYTE i = 0; i < 16; ++i) {
        c()->remote_volume_record_list[0].device_unique_id[i] = static_cast<VK_BYTE>(0xA0 + i);
        c()->remote_volume_record_list[1].device_unique_id[i] = i;
    }
    char id_text[33];
    EXPECT_EQ(VK_GetControllerRemoteVolumeCount(cda()), 2);
    // The 16 identifier bytes print as 32 uppercase hex digits, so the text needs 33 bytes and a
    // 32-byte buffer gets an empty string.
    EXPECT_STREQ(VK_GetRemoteVolumeUniqueID(cda(), 0, id_text, sizeof(id_text)),
                 "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
    EXPECT_STREQ(VK_GetRemoteVolumeUniqueID(cda(), 2, id_text, sizeof(id_text)), "");
    EXPECT_STREQ(VK_GetRemoteVolumeUniqueID(cda(), 0, id_text, 32), "");
    EXPECT_TRUE(__VK_CheckBootRemoteVolume(cda(), 0));
    EXPECT_FALSE(__VK_CheckBootRemoteVolume(cda(), 1)); // identifier begins with 0
    // Index 2 equals the volume count, so it is out of range.
    EXPECT_FALSE(__VK_CheckBootRemoteVolume(cda(), 2));
}

} // namespace

#undef AT

} // namespace telmar_drive_status_test
