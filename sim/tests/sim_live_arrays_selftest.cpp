// The simulated controller's answers to the immediate operations on live arrays: clearing one
// drive's configuration metadata leaves its logical drives alone.
#include <cstdint>

#include "qvsim/fw_state.h"
#include "qvsim/gtest.h"

namespace sim_live_arrays_selftest {

namespace {

using qvsim::BmicCdb;
using qvsim::Bytes;
using qvsim::Command;
using qvsim::FirmwareState;
using qvsim::FwController;

// Builds the clear-configuration command: a 512-byte data-out buffer whose first four bytes hold
// the action bits and next four the drive number, each little-endian, sent as a BMIC write with
// opcode 0x6E. For example, action 0x2 and drive 2 give the bytes 02 00 00 00 02 00 00 00, then
// zeros.
Command ClearConfiguration(std::uint32_t action, std::uint32_t drive) {
    Bytes data(512, 0);
    for (int i = 0; i < 4; ++i) {
        data[i] = std::uint8_t(action >> (8 * i));
        data[4 + i] = std::uint8_t(drive >> (8 * i));
    }
    BmicCdb b;
    b.write = true;
    b.opcode = 0x6E;
    // The CDB announces exactly the buffer's 512 bytes.
    b.length = std::uint16_t(data.size());
    Command c;
    c.transport = "test";
    c.cdb = b.to_cdb();
    c.direction = qvsim::Direction::kOut;
    c.data_out = data;
    return c;
}

// Four physical drives 0 to 3, each flagged 0x8080. Logical drive 0 spans drives 0 and 1, and
// logical drive 1 spans drives 2 and 3, each with 1u << 20 blocks per drive.
FirmwareState TwoArraysWithMarks() {
    FirmwareState s;
    for (std::uint16_t pd = 0; pd < 4; ++pd)
        s.add_drive(pd, 2).misc_drive_flags = 0x8080; // boot connector and the metadata mark
    s.add_configured_drive(0, {0, 1}, 1u << 20).fault_tolerance = 2;
    s.add_configured_drive(1, {2, 3}, 1u << 20).fault_tolerance = 2;
    return s;
}

TEST(SimLiveArrays, MetadataClearTakesOnlyTheMarkOfTheNamedDrive) {
    FwController fw(TwoArraysWithMarks());
    // Action 0x2 on drive 2 clears only the 0x0080 mark, so 0x8080 becomes 0x8000. Drive 3 shares
    // logical drive 1 with drive 2 and still keeps its mark, and both logical drives stay.
    const auto r = fw.execute(ClearConfiguration(0x2, 2));
    ASSERT_EQ(r.err, 0);
    ASSERT_EQ(r.scsi_status, 0);
    const FirmwareState& s = fw.fw_state();
    EXPECT_EQ(s.logical_drives.size(), 2u);
    EXPECT_EQ(s.find_drive(2)->misc_drive_flags, 0x8000u);
    EXPECT_EQ(s.find_drive(3)->misc_drive_flags, 0x8080u);
    EXPECT_EQ(s.find_drive(0)->misc_drive_flags, 0x8080u);
}

TEST(SimLiveArrays, MetadataClearOfAnUnknownDriveIsRefusedAndDeletionStaysWithBitOne) {
    FwController fw(TwoArraysWithMarks());
    // Drives 9 and 0xFFFFFFFF are not among drives 0 to 3, so the command ends in CHECK CONDITION
    // (status 0x02) and changes nothing.
    EXPECT_EQ(fw.execute(ClearConfiguration(0x2, 9)).scsi_status, 0x02);
    EXPECT_EQ(fw.execute(ClearConfiguration(0x2, 0xFFFFFFFF)).scsi_status, 0x02);
    EXPECT_EQ(fw.fw_state().logical_drives.size(), 2u);
    // Bit 1 (with or without bit 2) removes the logical drives using the drive, as before.
    EXPECT_EQ(fw.execute(ClearConfiguration(0x3, 0)).scsi_status, 0);
    // Action 0x3 on drive 0 removes logical drive 0, whose members are drives 0 and 1, which
    // leaves only logical drive 1.
    ASSERT_EQ(fw.fw_state().logical_drives.size(), 1u);
    EXPECT_EQ(fw.fw_state().logical_drives[0].number, 1);
}

// Each row starts from a fresh controller. taken means status 0. Drive 3 must keep 0x8080 in every
// row, because only the named drive's mark may go.
TEST(SimLiveArrays, ClearConfigurationActsByActionBit) {
    const struct {
        const char* name;
        std::uint32_t action, drive;
        bool taken;
        std::size_t logical_drives_left;
        unsigned nvram_clears;
        std::uint32_t drive2_flags;
    } cases[] = {
        {"NVRAM clear", 0x4, 0xFFFFFFFF, true, 2, 1, 0x8080},
        {"metadata and NVRAM", 0x6, 2, true, 2, 1, 0x8000},
        {"logical drives of drive 2 and its metadata", 0x3, 2, true, 1, 0, 0x8000},
        {"everything", 0x5, 0xFFFFFFFF, true, 0, 1, 0x8080},
        {"metadata of an unknown drive, with NVRAM", 0x6, 9, false, 2, 0, 0x8080},
        {"no action bit: removal, as ever", 0x0, 2, true, 1, 0, 0x8080},
        {"an unknown action bit alone: removal", 0x8, 0xFFFFFFFF, true, 0, 0, 0x8080},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FwController fw(TwoArraysWithMarks());
        const auto r = fw.execute(ClearConfiguration(c.action, c.drive));
        // A refused command (0x6 on drive 9) must also leave the NVRAM count at 0 and both logical
        // drives in place.
        EXPECT_EQ(r.scsi_status == 0, c.taken);
        const FirmwareState& s = fw.fw_state();
        EXPECT_EQ(s.logical_drives.size(), c.logical_drives_left);
        EXPECT_EQ(s.updates.nvram_clears, c.nvram_clears);
        EXPECT_EQ(s.find_drive(2)->misc_drive_flags, c.drive2_flags);
        EXPECT_EQ(s.find_drive(3)->misc_drive_flags, 0x8080u);
    }
}

} // namespace

} // namespace sim_live_arrays_selftest
