// LU caches of the staged configuration against a simulated controller: creating the cache array,
// pairing a data drive with a cache drive, and the cache line with the cache drive's strip. New
// cache drives come from other editing functions; here the fixture stages them directly, as those
// functions would leave them.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ptelm_encryption.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "staged_config_fixture.h"
#include "telm_config_lucache.h"
#include "telm_config_transformation.h"

namespace telmar_editable_lu_cache_host_test {

namespace {

using namespace staged_host;

// Exercises the library's LU-cache editing calls on a configuration staged from a simulated
// controller. Controller() builds the firmware state: the LU-cache feature page that LUCachePage
// encodes, ten drives, a RAID 5 data drive, cache memory and an algorithm table. LivePair adds an
// existing cache drive to that state. Start or Restage turns the state into an editable
// configuration, and the fixture's StageCacheArray and StageCacheDrive then add a new cache array
// and cache drive on top. Most tests are row tables: each row restages or restarts the controller,
// changes one condition, and expects one result code, so no row's edits reach the next.
// k16GiBBlocks is 16 GiB in 512-byte blocks, 33554432, the smallest data drive that pairing
// accepts here.
constexpr VK_QWORD k16GiBBlocks = 0x400000000ULL / 512;

// The LU-cache feature page: flags (0x20 supported, 0x40 strip limits reported, then the RAID
// policy bits), version, strip and stripe limits in KiB, and the extra line sizes.
std::vector<std::uint8_t> LUCachePage(std::uint8_t flags, std::uint32_t min_strip_kib, std::uint8_t lines) {
    // The page starts with the flags byte, a zero byte and the version byte 0x02, and its full
    // length is 3 + 4 × 4 + 1 = 20 bytes.
    std::vector<std::uint8_t> page = {flags, 0x00, 0x02};
    // Only the minimum strip varies between callers; the other three limits are the same in every
    // test.
    for (const std::uint32_t v : {256u, min_strip_kib, 1024u, 64u}) {
        for (int i = 0; i < 4; ++i) {
            // Each value is written low byte first, so 256 becomes 00 01 00 00 and a 16 KiB
            // minimum strip becomes 10 00 00 00.
            page.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
    }
    // The last byte holds the offered extra line sizes; the rows without LU-cache support pass 0
    // here.
    page.push_back(lines);
    return page;
}

// RAID 0, 1 and RAID 5 write-through; 128 and 256 KiB lines; strips of 16 to 256 KiB.
constexpr std::uint8_t kPolicies = 0x20 | 0x40 | 0x01 | 0x02 | 0x04;

// Drives 0-3 hard disks, 4-9 unassigned SSDs, all of 512-byte blocks; array 0 holds logical drive 0,
// RAID 5 on drives 0-3, of exactly 16 GiB.
FirmwareState Controller(std::uint8_t policies = kPolicies, std::uint32_t min_strip_kib = 16) {
    FirmwareState st;
    // Pages are keyed by name, so tests that need another LU-cache page replace this one after
    // calling Controller().
    st.set_page("lu_cache", LUCachePage(policies, min_strip_kib, 0x06));
    AddDrives(st, 10, VK_QWORD{1} << 26);
    // Drives 4 to 9 get the rpm and device-flag values that make them the SSDs the cache arrays
    // draw from; drives 0 to 3 keep the values AddDrives gave them.
    for (std::uint16_t pd = 4; pd < 10; ++pd) {
        st.find_drive(pd)->rpm = 1;
        st.find_drive(pd)->extra_device_flags = 0x20;
    }
    // The returned reference is edited below, so the data drive's fields are set before the state
    // is returned.
    FwLogicalDrive& data = st.add_configured_drive(0, {0, 1, 2, 3}, k16GiBBlocks / 3);
    data.fault_tolerance = 3;
    // Three times the truncated third passed above is 3 × 11184810 = 33554430, two blocks short,
    // so the size is set to exactly 33554432 blocks, the boundary the pairing tests check.
    data.size_blocks = k16GiBBlocks;
    // Used plus available is 10,000,000 bytes; the capacity tests divide this total, less an
    // algorithm's header, by that algorithm's bytes per line.
    st.cache.lu_cache_used = 1000000;
    st.cache.lu_cache_available = 9000000;
    // Every field distinct: type, bytes per line, header, data volumes, cache and data size bits.
    st.cache.lu_cache_algorithms = {{1, 16, 1000, 1, 20, 30},
                                    {2, 24, 2000, 2, 22, 32},
                                    {3, 40, 3000, 3, 0, 64},
                                    {4, 48, 4000, 4, 64, 70}};
    // The backup-power row refuses cache arrays when this status is 0, so the default must report
    // charged.
    st.cache.battery_status = 0x1; // charged
    return st;
}

// Adds helpers that stage a new cache array and a cache drive on top of StagedConfigHost's Start,
// Restage and accessors.
class LUCacheHost : public StagedConfigHost {
public:
    // Lets the row lambdas, which receive the fixture by reference, reach the controller data
    // area.
    PCDA area() { return cda(); }

    // A new LU-cache array holding the given SSDs.
    PEDITABLE_ARRAY StageCacheArray(std::vector<VK_WORD> drives) {
        // The array number returned by creation, 0xFFFF on refusal, goes straight to FillArray
        // with the given drives and the LU-cache data usage.
        PEDITABLE_ARRAY a =
            FillArray(VK_CreateEditableLUCacheArray(cda()), drives, kPhysicalDriveUsageLUCacheData);
        // The drive type is set only when an array came back.
        if (a != nullptr) {
            a->common_drive_type = kPhysicalDriveTypeSSD;
        }
        return a;
    }

    // A new cache logical drive in the first free slot of `a`, RAID level set, algorithm 2 and a
    // 128 KiB line, not sized.
    PEDITABLE_LOGICAL_DRIVE StageCacheDrive(PEDITABLE_ARRAY a, VK_BYTE raid_level) {
        // The flags mark the record as new, on an array, an LU cache and with its RAID level set,
        // so the pairing and line-size checks see a complete cache drive except for its size.
        PEDITABLE_LOGICAL_DRIVE r = StageRecord(a, kEditableLDNewDrive | kEditableLDArraySet |
                                                       kEditableLDLUCache | kEditableLDRAIDSet);
        // 0xFFFF means unpaired, the same value the lookup calls return when no pair exists.
        r->lu_cache_ld_number = 0xFFFF;
        r->RAID_level = raid_level;
        r->num_parity_groups = 1;
        r->lu_cache_algorithm = 2;
        // 256 blocks of 512 bytes is the 128 KiB line the line-size tests start from; algorithm 2
        // is the table row with 24-byte lines and a 2000-byte header.
        r->lu_cache_line_size_blocks = 256;
        r->block_size_bytes = 512;
        return r;
    }
};

// ---- The LU-cache array ----

TEST_F(LUCacheHost, CacheArrayIsCreatedOnceAndStagesTheLeastReadShare) {
    ASSERT_NO_FATAL_FAILURE(Start(Controller()));
    // The minimum comes from the staged controller's limits; the assert keeps minimum + 10 within
    // 100.
    const VK_BYTE minimum =
        GET_EDITABLE_CONTROLLER_MIN_READ_CACHE_PERCENT(VK_GetEditableControllerReadCachePercentLimits(cda()));
    ASSERT_LE(minimum, 90);
    // Raising the read share and clearing the cache flag lets the test see that creation itself
    // lowers the share to the minimum and marks the cache configuration as changed.
    config()->controller_read_cache_percent = static_cast<VK_BYTE>(minimum + 10);
    config()->flags &= ~kEditableConfigCacheConfig;
    EXPECT_EQ(VK_CanCreateEditableLUCacheArray(cda()), kCanCreateEditableLUCacheArrayOK);
    const VK_WORD n = VK_CreateEditableLUCacheArray(cda());
    // Array 0 holds the data drive, so the new cache array takes number 1 and the array count
    // becomes 2.
    ASSERT_EQ(n, 1);
    EXPECT_EQ(array(1)->flags, kEditableArrNew | kEditableArrLUCache);
    EXPECT_EQ(array(1)->editable_array_number, 1);
    EXPECT_EQ(config()->editable_array_count, 2);
    EXPECT_EQ(config()->controller_read_cache_percent, minimum);
    EXPECT_TRUE(config()->flags & kEditableConfigCacheConfig);
    EXPECT_TRUE(VK_IsEditableControllerLUCacheEnabled(cda()));
    // Once one cache array is staged, both the check and the creation refuse a second.
    EXPECT_EQ(VK_CanCreateEditableLUCacheArray(cda()),
              kCanCreateEditableLUCacheArrayLUCacheArrayAlreadyExist);
    EXPECT_EQ(VK_CreateEditableLUCacheArray(cda()), 0xFFFF);

    // Already at the minimum: nothing more is staged for the cache.
    ASSERT_NO_FATAL_FAILURE(Restage());
    // Restage dropped the cache array; with the read share already at its minimum, creation has
    // nothing to change in the cache settings.
    config()->controller_read_cache_percent = minimum;
    config()->flags &= ~kEditableConfigCacheConfig;
    // Number 1 is free again after restaging.
    ASSERT_EQ(VK_CreateEditableLUCacheArray(cda()), 1);
    EXPECT_FALSE(config()->flags & kEditableConfigCacheConfig);
}

TEST_F(LUCacheHost, CacheArrayRefusalsOfTheStaging) {
    ASSERT_NO_FATAL_FAILURE(Start(Controller()));
    // Each row changes the fresh staging in one way and names the only reason the check must
    // report.
    const struct {
        const char* name;
        std::function<void(LUCacheHost&)> stage;
        VK_BYTE reason;
    } rows[] = {
        {"ld count at the controller's limit",
         [](LUCacheHost& h) {
             // Sets the staged logical drive count to the maximum that the controller's identify
             // data reports.
             h.config()->editable_ld_count =
                 _VK_CDA(h.area())->identify_controller_buffer.wMaximumLogicalDevicesSupported;
         },
         kCanCreateEditableLUCacheArrayMaxLDCountReached},
        {"no unassigned SSD",
         [](LUCacheHost& h) {
             // Marking every SSD as a data drive leaves no unassigned drive.
             for (VK_WORD pd = 4; pd < 10; ++pd) {
                 h.config()->editable_pd_list[pd].config_usage_info = kPhysicalDriveUsageData;
             }
         },
         kCanCreateEditableLUCacheArrayNoUnassignedDrivesAvailable},
        {"a transformation queued",
         [](LUCacheHost& h) {
             // Growing drive 0 by 8160 blocks and refreshing its transformation flags makes it
             // count as transforming.
             h.ld(0)->drive_size_blocks += 8160;
             __VK_RefreshEditableLogicalDriveTransformationFlags(h.area(), 0);
         },
         kCanCreateEditableLUCacheArrayHasTransformingLogicalDrive},
        // Every array slot taken: the new array would be stored past the list.
        {"64 arrays staged", [](LUCacheHost& h) { h.config()->editable_array_count = 64; },
         kCanCreateEditableLUCacheArrayLUCacheArrayAlreadyExist},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Restaging before each row undoes the previous row's edits.
        ASSERT_NO_FATAL_FAILURE(Restage());
        row.stage(*this);
        EXPECT_EQ(VK_CanCreateEditableLUCacheArray(cda()), row.reason);
        // Creation returns 0xFFFF whenever the check refuses.
        EXPECT_EQ(VK_CreateEditableLUCacheArray(cda()), 0xFFFF);
    }
    // Restore the count the row above overstated, so the configuration is destroyed whole.
    config()->editable_array_count = 1;
    // With no staged configuration left, the check reports that, and creation still returns
    // 0xFFFF.
    VK_DestroyEditableConfiguration(cda());
    EXPECT_EQ(VK_CanCreateEditableLUCacheArray(cda()), kCanCreateEditableLUCacheArrayNoEditableConfigCreated);
    EXPECT_EQ(VK_CreateEditableLUCacheArray(cda()), 0xFFFF);
}

TEST_F(LUCacheHost, CacheArrayRefusalsOfTheController) {
    // Each row edits a fresh firmware state before Start, because these refusals come from the
    // controller state read when staging begins.
    const struct {
        const char* name;
        std::function<void(FirmwareState&)> firmware;
        VK_BYTE reason;
        bool model_lost = false; // the array model can no longer be built once staged
    } rows[] = {
        {"controller locked",
         [](FirmwareState& st) {
             // The encryption page with boot_password_status 0x2 is how this suite locks the
             // controller; the line-size rows use the same pair.
             st.set_page("encryption", {0x01});
             st.encryption.boot_password_status = 0x2;
         },
         kCanCreateEditableLUCacheArrayControllerStatusNotOK},
        {"no LU cache", [](FirmwareState& st) { st.set_page("lu_cache", LUCachePage(0x40, 16, 0)); },
         kCanCreateEditableLUCacheArrayNotSupported},
        {"SSDs of 4096-byte blocks",
         [](FirmwareState& st) {
             for (VK_WORD pd = 4; pd < 10; ++pd) {
                 // Only 512-byte SSDs are eligible, so 4096-byte ones leave none unassigned.
                 st.find_drive(pd)->block_size = 4096;
             }
         },
         kCanCreateEditableLUCacheArrayNoUnassignedDrivesAvailable},
        {"cache permanently disabled",
         [](FirmwareState& st) {
             // These are the flag and disable code the row calls permanently disabled.
             st.cache.cache_flags = 0x4;
             st.cache.disable_code = 1;
         },
         kCanCreateEditableLUCacheArrayCacheStatusNotOK},
        {"backup power charging", [](FirmwareState& st) { st.cache.battery_status = 0; },
         kCanCreateEditableLUCacheArrayCacheStatusNotOK},
        // Without the model no drive is known to be present, so none is a free SSD.
        {"array model lost after staging", [](FirmwareState&) {},
         kCanCreateEditableLUCacheArrayNoUnassignedDrivesAvailable, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FirmwareState st = Controller();
        row.firmware(st);
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        if (row.model_lost) {
            // The model is lost after Start, so the staging exists but none of its drives is
            // known.
            ASSERT_NO_FATAL_FAILURE(LoseArrayModel(0));
        }
        EXPECT_EQ(VK_CanCreateEditableLUCacheArray(cda()), row.reason);
        // Destroying the staging and stopping the controller lets the next row Start a new one.
        VK_DestroyEditableConfiguration(cda());
        StopController();
    }
}

// ---- Pairing ----

TEST_F(LUCacheHost, PairingRefusalsInOrder) {
    ASSERT_NO_FATAL_FAILURE(Start(Controller()));
    using Stage = std::function<void(LUCacheHost&, PEDITABLE_LOGICAL_DRIVE d, PEDITABLE_LOGICAL_DRIVE k)>;
    // Drive 0xFFFF in the cache column selects the drive staged in the loop; from the row names,
    // policy 1 is read-only, 2 write-through and 3 write-back.
    const struct {
        const char* name;
        Stage stage;
        VK_WORD data, cache;
        VK_BYTE policy, reason;
    } rows[] = {
        {"allowed", {}, 0, 0xFFFF, 2, kCanSetEditableLogicalDriveLUCacheOK},
        {"data drive past 63", {}, 64, 0xFFFF, 2, kCanSetEditableLogicalDriveLUCacheInvalidDataLogicalDrive},
        {"no data drive", {}, 9, 0xFFFF, 2, kCanSetEditableLogicalDriveLUCacheInvalidDataLogicalDrive},
        {"no cache drive", {}, 0, 9, 2, kCanSetEditableLogicalDriveLUCacheInvalidLUCacheLogicalDrive},
        {"cache array not set", [](auto&, auto, auto k) { k->flags &= ~kEditableLDArraySet; }, 0, 0xFFFF, 2,
         kCanSetEditableLogicalDriveLUCacheLUCacheArrayNotSet},
        {"not a cache drive", [](auto&, auto, auto k) { k->flags &= ~kEditableLDLUCache; }, 0, 0xFFFF, 2,
         kCanSetEditableLogicalDriveLUCacheInvalidLUCacheLogicalDrive},
        {"cache RAID not set", [](auto&, auto, auto k) { k->flags &= ~kEditableLDRAIDSet; }, 0, 0xFFFF, 2,
         kCanSetEditableLogicalDriveLUCacheLUCacheRAIDNotSet},
        {"data array not set", [](auto&, auto d, auto) { d->flags &= ~kEditableLDArraySet; }, 0, 0xFFFF, 2,
         kCanSetEditableLogicalDriveLUCacheDataArrayNotSet},
        {"data on an LU-cache array", [](auto& h, auto, auto) { h.array(0)->flags |= kEditableArrLUCache; },
         0, 0xFFFF, 2, kCanSetEditableLogicalDriveLUCacheInvalidDataLogicalDrive},
        {"data on a split mirror", [](auto& h, auto, auto) { h.array(0)->flags |= kEditableArrSplitMirror; },
         0, 0xFFFF, 2, kCanSetEditableLogicalDriveLUCacheInvalidDataLogicalDrive},
        {"4096-byte blocks", [](auto& h, auto, auto) { h.array(0)->common_block_size = 4096; }, 0, 0xFFFF, 2,
         kCanSetEditableLogicalDriveLUCacheUnsupportedBlockSize},
        {"IO bypass", [](auto& h, auto, auto) { h.array(0)->flags |= kEditableArrIOBypass; }, 0, 0xFFFF, 2,
         kCanSetEditableLogicalDriveLUCacheIOBypassEnabled},
        {"already paired so",
         [](auto&, auto d, auto k) {
             // Both sides name each other with the same policy, so the request repeats the
             // existing pair.
             k->lu_cache_ld_number = 0;
             k->lu_cache_policy = 2;
             d->lu_cache_ld_number = k->ld_number;
         },
         0, 0xFFFF, 2, kCanSetEditableLogicalDriveLUCacheAlreadySet},
        {"cache caches another drive", [](auto&, auto, auto k) { k->lu_cache_ld_number = 5; }, 0, 0xFFFF, 2,
         kCanSetEditableLogicalDriveLUCacheReassignNotAllowed},
        {"data cached by another", [](auto&, auto d, auto) { d->lu_cache_ld_number = 7; }, 0, 0xFFFF, 2,
         kCanSetEditableLogicalDriveLUCacheAlreadyCached},
        {"read-only policy", {}, 0, 0xFFFF, 1, kCanSetEditableLogicalDriveLUCacheInvalidPolicy},
        {"policy 4", {}, 0, 0xFFFF, 4, kCanSetEditableLogicalDriveLUCacheInvalidPolicy},
        {"RAID 5 write-back unsupported", [](auto&, auto, auto k) { k->RAID_level = kRAID5; }, 0, 0xFFFF, 3,
         kCanSetEditableLogicalDriveLUCachePolicyUnsupported},
        {"data larger than a cache may cover",
         [](auto&, auto d, auto) { d->drive_size_blocks = (VK_QWORD{1} << 32) * 256 + 1; }, 0, 0xFFFF, 2,
         kCanSetEditableLogicalDriveLUCacheDataLogicalDriveTooLarge},
        {"data just under 16 GiB", [](auto&, auto d, auto) { d->drive_size_blocks = k16GiBBlocks - 1; }, 0,
         0xFFFF, 2, kCanSetEditableLogicalDriveLUCacheDataLogicalDriveTooSmall},
        {"boot connector", [](auto& h, auto, auto) { h.array(0)->flags |= kEditableArrBootConnector; }, 0,
         0xFFFF, 2, kCanSetEditableLogicalDriveLUCacheCannotCacheBootVolumes},
        {"cache larger than data",
         [](auto&, auto, auto k) {
             // The cache is 8160 blocks past the data drive's 16 GiB, with its size marked set so
             // the check uses it.
             k->drive_size_blocks = k16GiBBlocks + 8160;
             k->flags |= kEditableLDSizeSet;
         },
         0, 0xFFFF, 2, kCanSetEditableLogicalDriveLUCacheCacheLDLargerThanDataLD},
        {"SED on one side only",
         [](auto& h, auto, auto k) { h.array(k->editable_array_number)->flags |= kEditableArrSEDEncryption; },
         0, 0xFFFF, 2, kCanSetEditableLogicalDriveLUCacheInvalidSEDEncryptionState},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(Restage());
        // Each row gets a RAID 1 cache drive on SSDs 4 and 5 in a new cache array.
        PEDITABLE_LOGICAL_DRIVE k = StageCacheDrive(StageCacheArray({4, 5}), kRAID1);
        if (row.stage) {
            // The stage receives the fixture, data drive 0 and the staged cache drive.
            row.stage(*this, ld(0), k);
        }
        // The staged drive's number is only known after staging, so the 0xFFFF column value is
        // resolved here.
        const VK_WORD cache = row.cache == 0xFFFF ? k->ld_number : row.cache;
        EXPECT_EQ(VK_CanSetEditableLogicalDriveLUCache(cda(), row.data, cache, row.policy), row.reason);
    }
    VK_DestroyEditableConfiguration(cda());
    // With no staged configuration, this reason is returned for drives 0 and 1.
    EXPECT_EQ(VK_CanSetEditableLogicalDriveLUCache(cda(), 0, 1, 2),
              kCanSetEditableLogicalDriveLUCacheNoEditableConfigCreated);
}

TEST_F(LUCacheHost, PairingAtExactly16GiBAndItsEffect) {
    ASSERT_NO_FATAL_FAILURE(Start(Controller()));
    PEDITABLE_LOGICAL_DRIVE k = StageCacheDrive(StageCacheArray({4, 5}), kRAID1);
    // The data drive sits exactly at the 16 GiB boundary that the just-under row refuses.
    ASSERT_EQ(ld(0)->drive_size_blocks, k16GiBBlocks);
    const VK_WORD kn = k->ld_number;
    EXPECT_EQ(VK_GetEditableLogicalDriveLUCacheNumber(cda(), 0), 0xFFFF);

    // Policy 1 is refused, and the failed set leaves the data drive unpaired.
    EXPECT_EQ(VK_SetEditableLogicalDriveLUCache(cda(), 0, kn, 1),
              kSetEditableLogicalDriveLUCacheFailedUnknown);
    EXPECT_EQ(ld(0)->lu_cache_ld_number, 0xFFFF);
    EXPECT_EQ(VK_SetEditableLogicalDriveLUCache(cda(), 0, kn, 2), kSetEditableLogicalDriveLUCacheOK);
    // Once paired, the lookup works from either side and returns the partner.
    EXPECT_EQ(VK_GetEditableLogicalDriveLUCacheNumber(cda(), 0), kn);
    EXPECT_EQ(VK_GetEditableLogicalDriveLUCacheNumber(cda(), kn), 0);
    EXPECT_EQ(VK_GetEditableLogicalDriveLUCacheWritePolicy(cda(), 0), 2);
    EXPECT_EQ(VK_GetEditableLogicalDriveLUCacheWritePolicy(cda(), kn), 2);
    // The data drive takes the cache drive's algorithm 2 and its 256-block line from
    // StageCacheDrive.
    EXPECT_EQ(ld(0)->lu_cache_algorithm, 2);
    EXPECT_EQ(ld(0)->lu_cache_line_size_blocks, 256u);
    EXPECT_EQ(ld(0)->logical_drive_accelerator, kLogicalDriveAcceleratorLUCache);
    EXPECT_TRUE(ld(0)->flags & kEditableLDLUCacheChanged);
    EXPECT_TRUE(k->flags & kEditableLDLUCacheChanged);
    // The cache drive no longer reports the flag for having no data drive set.
    EXPECT_EQ(VK_GetEditableLogicalDriveFlags(cda(), kn) & kEditableLogicalDriveFlagNoLUCacheLogicalDriveSet,
              0u);

    // One side naming the other is no pairing.
    ld(0)->lu_cache_ld_number = 0xFFFF;
    EXPECT_EQ(VK_GetEditableLogicalDriveLUCacheNumber(cda(), kn), 0xFFFF);
    // Numbers past 63 are out of range and read as unpaired.
    EXPECT_EQ(VK_GetEditableLogicalDriveLUCacheNumber(cda(), 64), 0xFFFF);
}

// A live pair: data drive 0 on hard disks, cache drive 1 on SSDs 4 and 5, unpaired in the staging.
FirmwareState LivePair(std::uint8_t policies, std::uint8_t cache_unit_status, std::uint8_t cache_state) {
    // The data drive's lu_cache_other names drive 1 and the cache drive's names drive 0, so the
    // firmware reports the two as partners.
    FirmwareState st = Controller(policies);
    FwLogicalDrive& data = st.logical_drives.front();
    data.lu_cache_bits = 0x01;
    data.lu_cache_other = 1;
    data.lu_cache_state = cache_state;
    // Cache drive 1 is configured at start on SSDs 4 and 5, like the data drive on 0 to 3.
    FwLogicalDrive& cache = st.add_configured_drive(1, {4, 5}, 1u << 20);
    cache.fault_tolerance = 2;
    cache.property = 0x04;
    cache.lu_cache_bits = 0x01;
    cache.lu_cache_other = 0;
    cache.lu_cache_state = cache_state;
    cache.lu_cache_state_stats = cache_state;
    // The failed row sets this status nonzero; the state value above also goes into the data drive
    // and the cache drive's stats.
    cache.unit_status = cache_unit_status;
    return st;
}

TEST_F(LUCacheHost, ExistingCacheDrivePairs) {
    // Policies 0x20 | 0x40 keep LU-cache support but drop every RAID policy bit, so only an
    // already configured cache drive can be paired.
    const struct {
        const char* name;
        std::uint8_t policies, unit_status, state;
        VK_BYTE policy, reason;
    } rows[] = {
        {"write-through without RAID 1 policy", 0x20 | 0x40, 0, 0x01, 2,
         kCanSetEditableLogicalDriveLUCacheOK},
        {"write-back without RAID 1 policy", 0x20 | 0x40, 0, 0x01, 3,
         kCanSetEditableLogicalDriveLUCachePolicyUnsupported},
        {"flushing", kPolicies, 0, 0x20, 2, kCanSetEditableLogicalDriveLUCacheOK},
        {"cache drive failed", kPolicies, 1, 0x01, 2,
         kCanSetEditableLogicalDriveLUCacheCacheLogicalDriveNotOK},
        {"cache state limited", kPolicies, 0, 0x02, 2, kCanSetEditableLogicalDriveLUCacheStatusNotOK},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(Start(LivePair(row.policies, row.unit_status, row.state)));
        ASSERT_NE(ld(1), nullptr);
        ASSERT_TRUE(ld(1)->flags & kEditableLDLUCache);
        // The staging reads the live pair; both sides are then cleared so the check sees a request
        // to pair anew.
        EXPECT_EQ(VK_GetEditableLogicalDriveLUCacheNumber(cda(), 0), 1);
        ld(0)->lu_cache_ld_number = 0xFFFF;
        ld(1)->lu_cache_ld_number = 0xFFFF;
        EXPECT_EQ(VK_CanSetEditableLogicalDriveLUCache(cda(), 0, 1, row.policy), row.reason);
        // Each row starts its own controller, so the staging is destroyed and the controller
        // stopped before the next row.
        VK_DestroyEditableConfiguration(cda());
        StopController();
    }
}

// ---- Line size and strip ----

TEST_F(LUCacheHost, LineSizeSetsTheCacheDrivesStrip) {
    ASSERT_NO_FATAL_FAILURE(Start(Controller()));
    // RAID 5 on five SSDs: four strips make the line.
    PEDITABLE_LOGICAL_DRIVE k = StageCacheDrive(StageCacheArray({4, 5, 6, 7, 8}), kRAID5);
    // The five-drive RAID 5 cache array leaves four strips per line.
    const VK_WORD kn = k->ld_number;
    // StageCacheDrive's 256-block line reads back as the 128 KiB code.
    EXPECT_EQ(VK_GetEditableLogicalDriveLUCacheLineSize(cda(), kn), kControllerLUCacheLineSize128KB);
    // A 262144-byte stripe under RAID 5 on five drives gives strips of 262144 / 4 = 65536 bytes;
    // under RAID 1 the strip is the whole stripe.
    EXPECT_EQ(__VK_GetEditableLUCacheStripSizeFromStripe(cda(), kn, 262144, kRAID5, 1), 65536u);
    EXPECT_EQ(__VK_GetEditableLUCacheStripSizeFromStripe(cda(), kn, 262144, kRAID1, 1), 262144u);
    VK_DWORD stripe = 1;
    // 64 KiB over four drives would need 16 KiB strips, the smallest allowed.
    EXPECT_EQ(__VK_GetEditableLUCacheStripAndStripeSize(cda(), kn, kRAID5, 1, &stripe), 16384u);
    EXPECT_EQ(stripe, 65536u);

    // The pair is made first, so line changes below reach the data drive too.
    ASSERT_EQ(VK_SetEditableLogicalDriveLUCache(cda(), 0, kn, 2), kSetEditableLogicalDriveLUCacheOK);
    EXPECT_EQ(VK_SetEditableLogicalDriveLUCacheLineSize(cda(), kn, kControllerLUCacheLineSize256KB),
              kSetEditableLogicalDriveLUCacheLineSizeOK);
    EXPECT_EQ(k->lu_cache_line_size_blocks, 512u);
    EXPECT_EQ(ld(0)->lu_cache_line_size_blocks, 512u);
    // 256 KiB is 512 blocks, split into four strips of 128 blocks, which is 64 KiB each; the data
    // drive takes the same line.
    EXPECT_EQ(k->strip_size_blocks, 128u);
    EXPECT_EQ(VK_GetEditableLogicalDriveLUCacheLineSize(cda(), kn), kControllerLUCacheLineSize256KB);
    EXPECT_EQ(VK_GetEditableLogicalDriveLUCacheLineSize(cda(), 0), kControllerLUCacheLineSize256KB);
    // Through the data drive the pair's cache drive is changed.
    EXPECT_EQ(VK_SetEditableLogicalDriveLUCacheLineSize(cda(), 0, kControllerLUCacheLineSize64KB),
              kSetEditableLogicalDriveLUCacheLineSizeOK);
    EXPECT_EQ(k->lu_cache_line_size_blocks, 128u);
    // 64 KiB is 128 blocks, split into four strips of 32 blocks, which is 16 KiB, the smallest
    // strip allowed.
    EXPECT_EQ(k->strip_size_blocks, 32u);
}

TEST_F(LUCacheHost, LineSizeRefusals) {
    ASSERT_NO_FATAL_FAILURE(Start(Controller()));
    using Stage = std::function<void(LUCacheHost&, PEDITABLE_LOGICAL_DRIVE k)>;
    // Drive 0xFFFF selects the cache drive staged in the loop; the other rows name a drive number
    // directly.
    const struct {
        const char* name;
        Stage stage;
        VK_WORD drive;
        VK_BYTE code, reason;
    } rows[] = {
        {"allowed",
         {},
         0xFFFF,
         kControllerLUCacheLineSize256KB,
         kCanSetEditableLogicalDriveLUCacheLineSizeOK},
        {"past 63",
         {},
         64,
         kControllerLUCacheLineSize256KB,
         kCanSetEditableLogicalDriveLUCacheLineSizeInvalidLogicalDrive},
        {"data drive without a cache",
         {},
         0,
         kControllerLUCacheLineSize256KB,
         kCanSetEditableLogicalDriveLUCacheLineSizeInvalidLogicalDrive},
        {"block size 0", [](auto&, auto k) { k->block_size_bytes = 0; }, 0xFFFF,
         kControllerLUCacheLineSize256KB, kCanSetEditableLogicalDriveLUCacheLineSizeInvalidLogicalDrive},
        {"locked", [](auto&, auto k) { k->flags |= kEditableLDLocked; }, 0xFFFF,
         kControllerLUCacheLineSize256KB, kCanSetEditableLogicalDriveLUCacheLineSizeLogicalDriveIsLocked},
        {"no RAID level", [](auto&, auto k) { k->flags &= ~kEditableLDRAIDSet; }, 0xFFFF,
         kControllerLUCacheLineSize256KB, kCanSetEditableLogicalDriveLUCacheLineSizeRAIDNotSet},
        {"code 3", {}, 0xFFFF, 3, kCanSetEditableLogicalDriveLUCacheLineSizeInvalidCacheLineSize},
        {"code 8", {}, 0xFFFF, 8, kCanSetEditableLogicalDriveLUCacheLineSizeInvalidCacheLineSize},
        {"the current line",
         {},
         0xFFFF,
         kControllerLUCacheLineSize128KB,
         kCanSetEditableLogicalDriveLUCacheLineSizeAlreadySet},
        {"larger than the memory allows",
         [](auto&, auto k) {
             // One block more than 416583 lines of 512 blocks; 416583 is the algorithm 2 line
             // count that CapacityFromTheController reads for this memory.
             k->drive_size_blocks = VK_QWORD{416583} * 512 + 1;
             k->flags |= kEditableLDSizeSet;
         },
         0xFFFF, kControllerLUCacheLineSize256KB,
         kCanSetEditableLogicalDriveLUCacheLineSizeCacheLogicalDriveTooLarge},
        {"no strip makes the line", [](auto& h, auto) { h.array(1)->data_drive_count = 4; }, 0xFFFF,
         kControllerLUCacheLineSize256KB, kCanSetEditableLogicalDriveLUCacheLineSizeDriveCountTooLarge},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(Restage());
        // Each row gets a RAID 5 cache drive on five SSDs, with the 128 KiB line StageCacheDrive
        // sets.
        PEDITABLE_LOGICAL_DRIVE k = StageCacheDrive(StageCacheArray({4, 5, 6, 7, 8}), kRAID5);
        if (row.stage) {
            row.stage(*this, k);
        }
        const VK_WORD n = row.drive == 0xFFFF ? k->ld_number : row.drive;
        EXPECT_EQ(VK_CanSetEditableLogicalDriveLUCacheLineSize(cda(), n, row.code), row.reason);
        // A refused check must also make the set fail and leave the line size unchanged.
        if (row.reason != kCanSetEditableLogicalDriveLUCacheLineSizeOK) {
            const VK_DWORD before = k->lu_cache_line_size_blocks;
            EXPECT_EQ(VK_SetEditableLogicalDriveLUCacheLineSize(cda(), n, row.code),
                      kSetEditableLogicalDriveLUCacheLineSizeFailed);
            EXPECT_EQ(k->lu_cache_line_size_blocks, before);
        }
    }
}

// The controller decides which lines and strips it allows.
TEST_F(LUCacheHost, LineSizeRefusalsOfTheController) {
    // Each row rebuilds the LU-cache page with its own offered lines and minimum strip.
    const struct {
        const char* name;
        std::uint8_t lines;
        std::uint32_t min_strip_kib;
        bool locked;
        VK_BYTE code, reason;
    } rows[] = {
        {"128 KiB not offered", 0x04, 16, false, kControllerLUCacheLineSize128KB,
         kCanSetEditableLogicalDriveLUCacheLineSizeUnsupportedCacheLineSize},
        // 64 KiB over four drives needs 16 KiB strips.
        {"minimum strip 32 KiB", 0x06, 32, false, kControllerLUCacheLineSize64KB,
         kCanSetEditableLogicalDriveLUCacheLineSizeDriveCountTooLarge},
        {"minimum strip 16 KiB", 0x06, 16, false, kControllerLUCacheLineSize64KB,
         kCanSetEditableLogicalDriveLUCacheLineSizeOK},
        {"controller locked", 0x06, 16, true, kControllerLUCacheLineSize64KB,
         kCanSetEditableLogicalDriveLUCacheLineSizeControllerStatusNotOK},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FirmwareState st = Controller();
        st.set_page("lu_cache", LUCachePage(kPolicies, row.min_strip_kib, row.lines));
        if (row.locked) {
            st.set_page("encryption", {0x01});
            st.encryption.boot_password_status = 0x2;
        }
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        PEDITABLE_ARRAY a = array(0);
        // The cache array is staged by hand: a locked controller refuses to create one.
        auto* cache_array = static_cast<PEDITABLE_ARRAY>(VK_malloc(sizeof(EDITABLE_ARRAY)));
        // Zeroing leaves the drive count at 0 and every other field empty before the five SSDs are
        // added.
        std::memset(cache_array, 0, sizeof(*cache_array));
        cache_array->editable_array_number = 1;
        cache_array->flags = kEditableArrNew | kEditableArrLUCache;
        for (VK_WORD pd : {4, 5, 6, 7, 8}) {
            cache_array->data_drives[cache_array->data_drive_count++] = pd;
        }
        // Slot 1 with a count of 2 is where creation would have put the array.
        config()->editable_array_list[1] = cache_array;
        config()->editable_array_count = 2;
        ASSERT_NE(a, nullptr);
        PEDITABLE_LOGICAL_DRIVE k = StageCacheDrive(cache_array, kRAID5);
        if (row.code == kControllerLUCacheLineSize64KB) {
            // The 64 KiB rows start from a 512-block, 256 KiB line rather than StageCacheDrive's
            // 128 KiB one.
            k->lu_cache_line_size_blocks = 512;
        }
        EXPECT_EQ(VK_CanSetEditableLogicalDriveLUCacheLineSize(cda(), k->ld_number, row.code), row.reason);
        VK_DestroyEditableConfiguration(cda());
        StopController();
    }
}

TEST_F(LUCacheHost, CapacityFromTheController) {
    ASSERT_NO_FATAL_FAILURE(Start(Controller()));
    // Ten million bytes less the 2000-byte header is 9998000, and 9998000 / 24 = 416583 whole
    // lines.
    EXPECT_EQ(_VK_GetAvailableEditableLUCacheLines(cda(), 2), 416583u);
    // Algorithm 2's cache and data size bits give 2^22 cache blocks and 2^32 data blocks per line.
    EXPECT_EQ(_VK_GetEditableLUCacheBlocksPerCacheLine(cda(), 2), VK_QWORD{1} << 22);
    EXPECT_EQ(_VK_GetEditableLUCachedDataBlocksPerCacheLine(cda(), 2), VK_QWORD{1} << 32);
    // 416583 lines × 128 blocks = 53322624; the expected 53317440 is 6534 × 8160, just below that
    // product.
    EXPECT_EQ(_VK_GetMaxEditableLUCacheSizeBlocks(cda(), 2, 128), 53317440u);
    // 2^32 data blocks per line × 128 = 2^39.
    EXPECT_EQ(_VK_GetMaxEditableDataVolumePossibleBlocks(cda(), 2, 128), VK_QWORD{1} << 39);
    // No table row has algorithm 0, so it reads as 0.
    EXPECT_EQ(_VK_GetEditableLUCacheBlocksPerCacheLine(cda(), 0), 0u);
    // A locked cache drive takes its lines: 1,000 lines of 24 bytes and the 2,000-byte header.
    PEDITABLE_LOGICAL_DRIVE k = StageCacheDrive(StageCacheArray({4, 5}), kRAID1);
    // 256000 blocks at 256 blocks per line is 1000 lines.
    k->drive_size_blocks = 256000;
    k->flags |= kEditableLDLocked;
    // The total loses the locked drive's 26,000 bytes and the 2,000-byte header, and 9972000 / 24
    // = 415500 lines.
    EXPECT_EQ(_VK_GetAvailableEditableLUCacheLines(cda(), 2), (10000000u - 26000u - 2000u) / 24u);
}

// Without LU-cache support there is no memory to read, and every capacity is 0.
TEST_F(LUCacheHost, CapacityWithoutLUCacheIsZero) {
    FirmwareState st = Controller();
    // Flags 0x40 drop the 0x20 support bit, and no line sizes are offered.
    st.set_page("lu_cache", LUCachePage(0x40, 16, 0));
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    // Algorithms 0 and 5 are outside the table and 1 to 4 inside it; without support all of them
    // read 0.
    for (VK_BYTE a = 0; a <= 5; ++a) {
        SCOPED_TRACE(unsigned{a});
        EXPECT_EQ(_VK_GetAvailableEditableLUCacheLines(cda(), a), 0u);
        EXPECT_EQ(_VK_GetEditableLUCacheBlocksPerCacheLine(cda(), a), 0u);
        EXPECT_EQ(_VK_GetEditableLUCachedDataBlocksPerCacheLine(cda(), a), 0u);
        EXPECT_EQ(_VK_GetMaxEditableLUCacheSizeBlocks(cda(), a, 128), 0u);
        EXPECT_EQ(_VK_GetMaxEditableLUCachedDataSizeBlocks(cda(), a, 128), 0u);
    }
}

} // namespace

} // namespace telmar_editable_lu_cache_host_test
