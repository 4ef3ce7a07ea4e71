// Immediate operations on live arrays against a simulated controller: the spares of an array added,
// removed and retyped with one 0x51 per logical drive, and one drive's configuration metadata
// cleared with 0x6E. Each is checked by what the controller received and what the re-read model says.
#include <array>
#include <cstdint>
#include <vector>

#include "ptelm.h"
#include "ptelm_configuration.h"
#include "qvsim/fw_state.h"
#include "qvsim/gtest.h"
#include "staged_config_fixture.h"

namespace telmar_live_arrays_host_test {

namespace {

using namespace staged_host;
using qvsim::FwFault;

// Opcode counted by Writes in the metadata-clearing test, where one clear is expected to send
// exactly one such write.
constexpr std::uint8_t kClearConfiguration = 0x6E;

// A physical drive's 16-byte unique id as the simulated controller reports it.
std::array<std::uint8_t, 16> DriveId(std::uint16_t pd) {
    // The drive number goes big-endian into bytes 6 and 7, so drive 3 gives 0x00, 0x03 there; the
    // first test points the primary boot LUN at this id for drive 3.
    return {0x60, 0x0D, 0x1A, 0x00, 0x00, 0x00, std::uint8_t(pd >> 8), std::uint8_t(pd), 0, 0,
            0,    0,    0,    0,    0,    0};
}

// Array 0: RAID 1 logical drives 0 and 1 on drives 0 and 1. Array 1: RAID 0 logical drive 2 on drive
// 2. Drives 3 to 7 unassigned, each a little larger than the one before; drive 7 much smaller.
FirmwareState TwoArrays() {
    FirmwareState st;
    st.identify.yet_more_flags |= 0x10000000; // boot volumes
    AddRisingDrives(st, 8);
    // Drive 7's block count is overwritten after AddRisingDrives, so it is the one candidate the
    // add check rejects as too small for array 0.
    st.find_drive(7)->total_blocks = (1u << 22) + kReserved;
    // Logical drive 0 takes the first 2^20 blocks of drives 0 and 1.
    st.add_configured_drive(0, {0, 1}, 1u << 20).fault_tolerance = 2;
    // Logical drive 1 starts at block 2^20, right behind logical drive 0, so array 0 has no gap.
    st.add_configured_drive(1, {0, 1}, 1u << 19, 1u << 20).fault_tolerance = 2;
    // Array 1 is drive 2 alone; its fault tolerance is left unset, unlike the two logical drives
    // of array 0.
    st.add_configured_drive(2, {2}, 1u << 20);
    return st;
}

// Fixture over LiveConfigHost that adds a model lookup and a count of controller re-reads.
class LiveArraysHost : public LiveConfigHost {
protected:
    // Dereferences the lookup without a null check, so it is only called for logical drives that
    // exist; each call reads state() again, so results after a write reflect the controller's
    // updated model.
    const FwLogicalDrive& Drive(std::uint16_t ld) { return *state().find_configured_drive(ld); }

    // Identify-controller reads, which each re-initialisation starts with.
    size_t Reinitialisations() {
        // Tests take a snapshot of this count and compare the difference after one operation, so
        // requests received earlier do not matter.
        size_t n = 0;
        for (const qvsim::BmicCdb& b : Received()) {
            // Only reads of opcode 0x11 are counted; the bool adds 0 or 1.
            n += !b.write && b.opcode == 0x11;
        }
        return n;
    }
};

TEST_F(LiveArraysHost, SpareAddedRetypedAndRemovedEachReadsBack) {
    FirmwareState st = TwoArrays();
    st.identify.extra_flags |= 0x1000;           // connectors report their modes
    st.find_drive(3)->misc_drive_flags = 0x4100; // a drive a host may boot from
    // Drive 3 starts as the primary boot volume, so the test can see the add clear that when drive
    // 3 becomes a spare.
    st.parameters.primary_boot_lun = DriveId(3);
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));

    ASSERT_EQ(VK_CanAddArraySpareDrive(cda(), 0, kSpareDriveTypeDedicated, 3), kCanAddArraySpareDriveAllowed);
    // Cleared so that Writes below shows only the add's requests.
    host().clear_requests();
    const size_t before = Reinitialisations();
    EXPECT_EQ(VK_AddArraySpareDrive(cda(), 0, kSpareDriveTypeDedicated, 3), kAddArraySpareDriveOK);
    // One 0x51 for each logical drive of array 0, in order, and none for logical drive 2 of array
    // 1.
    EXPECT_EQ(Writes(kSetConfiguration), (std::vector<std::uint16_t>{0, 1}));
    EXPECT_EQ(Drive(0).spares, (std::vector<std::uint16_t>{3}));
    EXPECT_EQ(Drive(1).spares, (std::vector<std::uint16_t>{3}));
    EXPECT_TRUE(Drive(2).spares.empty());
    // Bit 0 is clear for a dedicated spare; the type change below sets it on every logical drive
    // of the array.
    EXPECT_EQ(Drive(0).more_unit_flags & 0x01, 0);
    // The boot LUN now reads as all zero, since drive 3 is a spare.
    EXPECT_EQ(state().parameters.primary_boot_lun,
              (std::array<std::uint8_t, 16>{})); // no longer a boot volume
    EXPECT_GT(Reinitialisations(), before);
    // A dedicated spare reports its usage as a shareable standby spare.
    EXPECT_EQ(VK_GetPhysicalDriveUsageInfo(cda(), 3), kPhysicalDriveUsageShareableStandbySpare);
    EXPECT_EQ(VK_GetArraySpareType(cda(), 0), kSpareDriveTypeDedicated);
    // Type 0 is the array's current spare type, which is now set, so the refusal given is about
    // drive 3 already being a spare.
    EXPECT_EQ(VK_CanAddArraySpareDrive(cda(), 0, 0, 3), kCanAddArraySpareDriveDriveAlreadyUsedAsSpare);

    // A type change writes the flag only and re-initialises only at its entry, where every write
    // reads the controller again; yet the next getters read anew.
    EXPECT_EQ(VK_CanChangeArraySpareType(cda(), 0, kSpareDriveTypeDedicated),
              kCanChangeArraySpareTypeSelectedTypeAlreadySet);
    // Asserted because the rest of the test needs the change to go ahead.
    ASSERT_EQ(VK_CanChangeArraySpareType(cda(), 0, kSpareDriveTypeAutoReplace),
              kCanChangeArraySpareTypeAllowed);
    const size_t before_type = Reinitialisations();
    EXPECT_EQ(VK_ChangeArraySpareType(cda(), 0, kSpareDriveTypeAutoReplace), kChangeArraySpareTypeOK);
    // Exactly one re-read for the change: the one at its entry.
    EXPECT_EQ(Reinitialisations(), before_type + 1);
    EXPECT_EQ(Drive(0).more_unit_flags & 0x01, 0x01);
    EXPECT_EQ(Drive(1).more_unit_flags & 0x01, 0x01);
    EXPECT_EQ(Drive(0).spares, (std::vector<std::uint16_t>{3}));
    EXPECT_EQ(VK_GetArraySpareType(cda(), 0), kSpareDriveTypeAutoReplace);
    EXPECT_EQ(VK_GetPhysicalDriveUsageInfo(cda(), 3), kPhysicalDriveUsageAutoReplaceStandbySpare);

    // Drive 4 was never a spare, and array 1 never had drive 3, so both removals are refused as
    // not found.
    EXPECT_EQ(VK_CanRemoveArraySpareDrive(cda(), 0, 4), kCanRemoveArraySpareDriveNotFound);
    EXPECT_EQ(VK_CanRemoveArraySpareDrive(cda(), 1, 3), kCanRemoveArraySpareDriveNotFound);
    // One removal takes drive 3 out of both logical drives of array 0.
    EXPECT_EQ(VK_RemoveArraySpareDrive(cda(), 0, 3), kRemoveArraySpareDriveOK);
    EXPECT_TRUE(Drive(0).spares.empty());
    EXPECT_TRUE(Drive(1).spares.empty());
    EXPECT_EQ(VK_GetPhysicalDriveUsageInfo(cda(), 3), kPhysicalDriveUsageUnassigned);
    // With no spares left the array has no spare type, so asking for any type change is refused.
    EXPECT_EQ(VK_GetArraySpareType(cda(), 0), kSpareDriveTypeDoesNotExist);
    EXPECT_EQ(VK_CanChangeArraySpareType(cda(), 0, kSpareDriveTypeDedicated),
              kCanChangeArraySpareTypeNoSparesFound);
}

TEST_F(LiveArraysHost, AddSpareCheckAnswersInOrder) {
    FirmwareState st = TwoArrays();
    // Drive 5's flag and rpm make it solid state, so it differs in media from the array's drives.
    st.find_drive(5)->extra_device_flags = 0x20; // solid state
    st.find_drive(5)->rpm = 1;
    st.add_drive(8, 2).reserved_blocks = kReserved;
    // Drive 8 is given a large block count and no feature flags; it is the drive the last case
    // accepts as an auto-replace spare.
    st.find_drive(8)->total_blocks = (1u << 25);
    st.find_drive(8)->feature_flags = 0;
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    struct Case {
        const char* what;
        VK_WORD array;
        VK_BYTE type;
        VK_WORD pd;
        VK_BYTE reason;
    };
    // Each case breaks one rule and passes the checks tested before it, so the order of the
    // answers is what gets checked.
    const Case cases[] = {
        {"no such array", 2, kSpareDriveTypeDedicated, 3, kCanAddArraySpareDriveArrayDoesNotExist},
        {"unknown type", 0, 3, 3, kCanAddArraySpareDriveInvalidSpareType},
        {"current type of an array without spares", 0, 0, 3, kCanAddArraySpareDriveNoSpareTypeSet},
        {"a data drive as dedicated spare", 0, kSpareDriveTypeDedicated, 2,
         kCanAddArraySpareDriveDriveIsNotUnassignedOrShareableStandby},
        {"a data drive as auto-replace spare", 0, kSpareDriveTypeAutoReplace, 2,
         kCanAddArraySpareDriveDriveIsNotUnassigned},
        {"only RAID 0 drives without predictive activation", 1, kSpareDriveTypeDedicated, 3,
         kCanAddArraySpareDriveInvalidSAM},
        {"smaller than the array's smallest drive", 0, kSpareDriveTypeDedicated, 7,
         kCanAddArraySpareDriveTooSmall},
        {"other media", 0, kSpareDriveTypeDedicated, 5, kCanAddArraySpareDriveCannotMixDriveTypes},
        {"allowed", 0, kSpareDriveTypeDedicated, 3, kCanAddArraySpareDriveAllowed},
        {"allowed as auto-replace", 0, kSpareDriveTypeAutoReplace, 8, kCanAddArraySpareDriveAllowed},
    };
    for (const Case& c : cases) {
        // The case's name goes into the failure message so a failed row can be identified.
        EXPECT_EQ(VK_CanAddArraySpareDrive(cda(), c.array, c.type, c.pd), c.reason) << c.what;
    }
    // A refused add sends nothing.
    host().clear_requests();
    // Array 1 is refused for drive 3, as in the predictive-activation case, so the add returns
    // before writing anything.
    EXPECT_EQ(VK_AddArraySpareDrive(cda(), 1, kSpareDriveTypeDedicated, 3),
              kAddArraySpareDriveFailedNoChanges);
    EXPECT_TRUE(Writes(kSetConfiguration).empty());

    // The array's data drives differ from the unassigned drive 3 in one respect each.
    struct Variant {
        const char* what;
        void (*change)(qvsim::FwDrive&);
        VK_BYTE reason;
    };
    const Variant variants[] = {
        {"data drives on the boot connector", [](qvsim::FwDrive& d) { d.misc_drive_flags = 0x8000; },
         kCanAddArraySpareDriveIncompatibleConnectors},
        {"data drives of 4096-byte blocks",
         [](qvsim::FwDrive& d) {
             d.block_size = 4096;
             // The reserved count is divided by 8 in step with the eightfold block size, leaving
             // 2^20 blocks beyond it.
             d.total_blocks = (1u << 20) + kReserved / 8;
         },
         kCanAddArraySpareDriveIncompatibleBlockSize},
    };
    for (const Variant& v : variants) {
        // Each variant starts from a new controller, so the changes from one variant do not carry
        // into the next.
        StopController();
        FirmwareState other = TwoArrays();
        // Both data drives of array 0 change while drive 3 stays as it was, so the two sides
        // differ in exactly the one way being tested.
        v.change(*other.find_drive(0));
        v.change(*other.find_drive(1));
        ASSERT_NO_FATAL_FAILURE(Start(std::move(other)));
        EXPECT_EQ(VK_CanAddArraySpareDrive(cda(), 0, kSpareDriveTypeDedicated, 3), v.reason) << v.what;
    }
}

TEST_F(LiveArraysHost, PredictiveActivationRewritesTheRAID0DrivesToo) {
    FirmwareState st = TwoArrays();
    st.parameters.drive_configuration_flags |= 0x80; // spares activate on predictive failure
    // A second RAID 0 logical drive on drive 2 at block 2^20, so array 1 has two logical drives to
    // rewrite.
    st.add_configured_drive(3, {2}, 1u << 19, 1u << 20);
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    // With predictive activation on, the add that was refused as InvalidSAM in the previous test
    // is now allowed.
    EXPECT_EQ(VK_CanAddArraySpareDrive(cda(), 1, kSpareDriveTypeDedicated, 3), kCanAddArraySpareDriveAllowed);
    host().clear_requests();
    EXPECT_EQ(VK_AddArraySpareDrive(cda(), 1, kSpareDriveTypeDedicated, 3), kAddArraySpareDriveOK);
    EXPECT_EQ(Writes(kSetConfiguration), (std::vector<std::uint16_t>{2, 3}));
    EXPECT_EQ(Drive(2).spares, (std::vector<std::uint16_t>{3}));
    EXPECT_EQ(Drive(3).spares, (std::vector<std::uint16_t>{3}));
}

TEST_F(LiveArraysHost, FailedDrivesLeaveTheSpareMapsOnEveryRewrite) {
    // The same scenario runs once with extended spare maps and once with 128-drive maps.
    for (const bool extended : {true, false}) {
        SCOPED_TRACE(extended ? "extended maps" : "128-drive maps");
        FirmwareState st = TwoArrays();
        if (!extended) {
            // This replacement "raid" page is what puts the controller into 128-drive maps.
            st.set_page("raid", {0x02, 0x04, 0x05, 0x00, 0x0F, 0x04, 0x00, 0x00});
        }
        st.find_drive(3)->device_flags = 0x00; // failed
        FwLogicalDrive& a = *st.find_configured_drive(0);
        FwLogicalDrive& b = *st.find_configured_drive(1);
        // Both logical drives list failed drive 3 and healthy drive 4 as spares.
        a.spares = b.spares = {3, 4};
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        EXPECT_EQ(VK_AddArraySpareDrive(cda(), 0, kSpareDriveTypeDedicated, 5), kAddArraySpareDriveOK);
        // The rewrite drops failed drive 3 and appends 5 after 4.
        EXPECT_EQ(Drive(0).spares, (std::vector<std::uint16_t>{4, 5}));
        EXPECT_EQ(Drive(1).spares, (std::vector<std::uint16_t>{4, 5}));
        StopController();
    }
}

TEST_F(LiveArraysHost, DriveBeyond127NeedsExtendedMaps) {
    for (const bool extended : {true, false}) {
        SCOPED_TRACE(extended ? "extended maps" : "128-drive maps");
        FirmwareState st = TwoArrays();
        if (!extended) {
            st.set_page("raid", {0x02, 0x04, 0x05, 0x00, 0x0F, 0x04, 0x00, 0x00});
        }
        // Drive 130 is above 127, so only an extended map can hold it.
        AddDrive(st, 130, kDriveBlocks);
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        host().clear_requests();
        const size_t before = Reinitialisations();
        EXPECT_EQ(VK_AddArraySpareDrive(cda(), 0, kSpareDriveTypeDedicated, 130),
                  extended ? kAddArraySpareDriveOK : kAddArraySpareDriveFailedNoChanges);
        // Extended maps write logical drives 0 and 1; 128-drive maps send nothing.
        EXPECT_EQ(Writes(kSetConfiguration).size(), extended ? 2u : 0u);
        EXPECT_EQ(Drive(0).spares, extended ? std::vector<std::uint16_t>{130} : std::vector<std::uint16_t>{});
        // The entry's reading again, and one after a change.
        EXPECT_EQ(Reinitialisations() - before, extended ? 2u : 1u);
        StopController();
    }
}

TEST_F(LiveArraysHost, AFailedWriteStopsOnlyBeforeTheFirstSuccess) {
    for (const unsigned nth : {1u, 2u}) {
        SCOPED_TRACE(nth);
        FirmwareState st = TwoArrays();
        FwFault f;
        f.bmic = kSetConfiguration;
        f.write = true;
        f.nth = nth;
        // The fault refuses the nth 0x51 write with this sense data: nth 1 hits logical drive 0,
        // nth 2 hits logical drive 1.
        f.sense = qvsim::fixed_sense(0x05, 0x24, 0x00);
        st.faults.push_back(f);
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        host().clear_requests();
        const size_t before = Reinitialisations();
        EXPECT_EQ(VK_AddArraySpareDrive(cda(), 0, kSpareDriveTypeDedicated, 3),
                  nth == 1 ? kAddArraySpareDriveFailedNoChanges : kAddArraySpareDriveFailedWithChanges);
        EXPECT_EQ(Writes(kSetConfiguration).size(), nth == 1 ? 1u : 2u);
        EXPECT_EQ(Drive(0).spares, nth == 1 ? std::vector<std::uint16_t>{} : std::vector<std::uint16_t>{3});
        EXPECT_TRUE(Drive(1).spares.empty());
        // The entry re-read, plus one more only when a write had been taken.
        EXPECT_EQ(Reinitialisations() - before, nth != 1 ? 2u : 1u);
        StopController();
    }
}

// The extended spare map's offset comes from the controller; one that reaches past the record is
// never written through.
TEST_F(LiveArraysHost, SpareMapOutsideTheRecordIsNotWritten) {
    FirmwareState st = TwoArrays();
    st.find_configured_drive(0)->spare_map_offset = 640;
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    host().clear_requests();
    EXPECT_EQ(VK_AddArraySpareDrive(cda(), 0, kSpareDriveTypeDedicated, 3),
              kAddArraySpareDriveFailedNoChanges);
    // The refusal comes before any 0x51, even for logical drive 1, whose map offset is unchanged.
    EXPECT_TRUE(Writes(kSetConfiguration).empty());
}

TEST_F(LiveArraysHost, ClearingOneDrivesMetadataKeepsItsLogicalDrives) {
    FirmwareState st = TwoArrays();
    st.set_page("drive", {0x08, 0x58, 0x03});  // self-encrypting drives supported
    st.find_drive(1)->misc_drive_flags = 0x80; // masked with invalid metadata
    st.find_drive(3)->misc_drive_flags = 0x80;
    st.find_drive(5)->feature_flags = 0x400; // owned by another party
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    // Drive 4 has none of the flags set above, so there is nothing to clear.
    EXPECT_EQ(VK_CanClearPhysicalDriveCCM(cda(), 4), kCanClearPhysicalDriveCCMNoCCM);
    EXPECT_EQ(VK_CanClearPhysicalDriveCCM(cda(), 5), kCanClearPhysicalDriveCCMSEDIsOtherwiseOwned);
    // Drive 300 does not exist in this state.
    EXPECT_EQ(VK_CanClearPhysicalDriveCCM(cda(), 300), kCanClearPhysicalDriveCCMInvalidTarget);
    EXPECT_FALSE(VK_ClearPhysicalDriveCCM(cda(), 4));
    ASSERT_EQ(VK_CanClearPhysicalDriveCCM(cda(), 1), kCanClearPhysicalDriveCCMAllowed);
    host().clear_requests();
    EXPECT_TRUE(VK_ClearPhysicalDriveCCM(cda(), 1));
    // One 0x6E for drive 1 alone; drive 3's flag and all three logical drives remain.
    EXPECT_EQ(Writes(kClearConfiguration).size(), 1u);
    EXPECT_EQ(state().find_drive(1)->misc_drive_flags, 0u);
    EXPECT_EQ(state().find_drive(3)->misc_drive_flags, 0x80u);
    EXPECT_EQ(state().logical_drives.size(), 3u);
    EXPECT_EQ(VK_CanClearPhysicalDriveCCM(cda(), 1), kCanClearPhysicalDriveCCMNoCCM);
    EXPECT_EQ(VK_CanClearPhysicalDriveCCM(cda(), 3), kCanClearPhysicalDriveCCMAllowed);
}

// Array 0 of drives 0 and 1 with RAID 1 logical drives at `offsets`, 2^20 blocks each; the
// controller can move logical drives.
FirmwareState WithOffsets(const std::vector<std::uint64_t>& offsets) {
    FirmwareState st;
    AddDrives(st, 2);
    // kMovesPage is the "miscellaneous" page under which the close-gaps checks below are allowed.
    st.set_page("miscellaneous", kMovesPage);
    for (size_t i = 0; i < offsets.size(); ++i) {
        // Logical drive i goes at offsets[i].
        st.add_configured_drive(std::uint16_t(i), {0, 1}, 1u << 20, offsets[i]).fault_tolerance = 2;
    }
    return st;
}

TEST_F(LiveArraysHost, ClosingGapsMovesEachDriveDownOnce) {
    ASSERT_NO_FATAL_FAILURE(Start(WithOffsets({0, 3u << 20, 5u << 20})));
    ASSERT_EQ(VK_CanCloseArrayGaps(cda(), 0), kCanCloseArrayGapsAllowed);
    host().clear_requests();
    // Logical drive 0 is already at block 0 and is not written; 1 moves down from 3·2^20 to 2^20
    // and 2 moves down from 5·2^20 to 2·2^20.
    EXPECT_EQ(VK_CloseArrayGaps(cda(), 0), kCloseArrayGapsSuccessButIncomplete);
    EXPECT_EQ(Writes(kChangeConfiguration), (std::vector<std::uint16_t>{1, 2}));
    EXPECT_EQ(Drive(0).offset, 0u);
    EXPECT_EQ(Drive(1).offset, 1u << 20);
    EXPECT_EQ(Drive(2).offset, 2u << 20);
    // Re-read after the re-initialisation: nothing left to close.
    EXPECT_EQ(VK_CanCloseArrayGaps(cda(), 0), kCanCloseArrayGapsArrayDoesNotHaveGaps);
    EXPECT_EQ(VK_CloseArrayGaps(cda(), 0), kCloseArrayGapsFailedNoChanges);
}

// Drives of 4,096-byte physical blocks align the array to 8 blocks. Logical drive 1 sits right behind
// logical drive 0's 1,001 blocks, below the aligned end 1,008: it stays, and only logical drive 2 comes
// down, behind logical drive 1 at the aligned end of its 2,000 blocks.
TEST_F(LiveArraysHost, ClosingGapsNeverMovesADriveUp) {
    FirmwareState st;
    AddDrives(st, 2);
    st.set_page("miscellaneous", kMovesPage);
    for (const std::uint16_t pd : {0, 1}) {
        // A shift of 3 means 2^3 = 8 logical blocks per physical block, which is where the
        // alignment to 8 comes from.
        st.find_drive(pd)->blocks_per_physical_shift = 3;
    }
    st.add_configured_drive(0, {0, 1}, 1001, 0).fault_tolerance = 2;
    st.add_configured_drive(1, {0, 1}, 2000, 1001).fault_tolerance = 2;
    st.add_configured_drive(2, {0, 1}, 1000, 8192).fault_tolerance = 2;
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    ASSERT_EQ(VK_CanCloseArrayGaps(cda(), 0), kCanCloseArrayGapsAllowed);
    host().clear_requests();
    EXPECT_EQ(VK_CloseArrayGaps(cda(), 0), kCloseArrayGapsSuccessButIncomplete);
    EXPECT_EQ(Writes(kChangeConfiguration), (std::vector<std::uint16_t>{2}));
    EXPECT_EQ(Drive(0).offset, 0u);
    EXPECT_EQ(Drive(1).offset, 1001u);
    // 1001 + 2000 = 3001, rounded up to the next multiple of 8 gives 3008.
    EXPECT_EQ(Drive(2).offset, 3008u);
}

TEST_F(LiveArraysHost, ClosingGapsStopsAtTheFirstRefusedMove) {
    FirmwareState st = WithOffsets({0, 3u << 20, 5u << 20});
    FwFault f;
    f.bmic = kChangeConfiguration;
    f.write = true;
    // The fault sets no nth, and only logical drive 1's move is attempted.
    f.sense = qvsim::fixed_sense(0x05, 0x26, 0x00);
    st.faults.push_back(f);
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    host().clear_requests();
    const size_t before = Reinitialisations();
    // The drive at offset 0 counts as done, so the refusal of the second leaves a partial result.
    EXPECT_EQ(VK_CloseArrayGaps(cda(), 0), kCloseArrayGapsFailedWithChanges);
    EXPECT_EQ(Writes(kChangeConfiguration), (std::vector<std::uint16_t>{1}));
    // The refused move leaves logical drive 1 where it was, and logical drive 2 is never tried.
    EXPECT_EQ(Drive(1).offset, 3u << 20);
    EXPECT_EQ(Drive(2).offset, 5u << 20);
    // Even a failed close re-reads the controller.
    EXPECT_GT(Reinitialisations(), before);
}

TEST_F(LiveArraysHost, ClosingGapsCheckRefusals) {
    // Offsets 0 and 2^20 with 2^20 blocks each leave no gap.
    FirmwareState st = WithOffsets({0, 1u << 20});
    ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
    EXPECT_EQ(VK_CanCloseArrayGaps(cda(), 0), kCanCloseArrayGapsArrayDoesNotHaveGaps);
    // Array 64 does not exist.
    EXPECT_EQ(VK_CanCloseArrayGaps(cda(), 64), kCanCloseArrayGapsInvalidArray);
    StopController();
    FirmwareState no_move = WithOffsets({0, 3u << 20});
    // Without kMovesPage the controller cannot move logical drives, so a real gap is still refused
    // as not supported.
    no_move.set_page("miscellaneous", {0x12, 0x03, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x00});
    ASSERT_NO_FATAL_FAILURE(Start(std::move(no_move)));
    EXPECT_EQ(VK_CanCloseArrayGaps(cda(), 0), kCanCloseArrayGapsNotSupported);
    host().clear_requests();
    EXPECT_EQ(VK_CloseArrayGaps(cda(), 0), kCloseArrayGapsFailedNoChanges);
    // A close refused by its check sends no 0x55-class change writes at all.
    EXPECT_TRUE(Writes(kChangeConfiguration).empty());
}

} // namespace

} // namespace telmar_live_arrays_host_test
