// Drive status words, statistics, OEM data, live erase progress, erase patterns, enclosures and
// bootable drives against a simulated controller inventory, with what each call sends, from the
// request log.
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pavl_platform_private.h"
#include "ppavl_platform.h"
#include "ptelm.h"
#include "qvsim/fw_state.h"
#include "qvsim/gtest.h"
#include "telmar_host_fixture.h"

namespace telmar_drive_status_host_test {

namespace {

using qvsim::BmicCdb;
using qvsim::Bytes;
using qvsim::FirmwareState;
using Words = std::vector<VK_WORD>;
using Cdbs = std::vector<std::vector<VK_BYTE>>;

// Low bits that every failed or unreadable drive's expected word carries below: drives 1, 2 and 5,
// and the drive 400 the controller does not have.
constexpr VK_DWORD kFailedExcluded = 0x4 | 3;

// Adds three things to the controller host: a start that leaves an empty request log, a log drain
// that returns opcodes, and a walker for enumerators that take a previous number.
class DriveStatusHost : public telmar_host::ControllerHost {
protected:
    // The ASSERTs here return only from this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE. Clearing the log after Initialize leaves only the test's own
    // traffic to inspect.
    void Start(FirmwareState state) {
        ASSERT_NO_FATAL_FAILURE(StartController(std::move(state)));
        ASSERT_EQ(Initialize(), kInitializeSucceeded);
        host().clear_requests();
    }

    // Returns the opcodes logged since the last clear, then clears the log. Back-to-back calls
    // therefore each see only what was sent between them.
    std::vector<int> OpcodesSince() {
        std::vector<int> out = Opcodes();
        host().clear_requests();
        return out;
    }

    // Starts from 0xFFFF and feeds each returned number back in until 0xFFFF comes out. The 400
    // cap stops an enumerator that never ends from hanging the test.
    Words Walk(VK_WORD (*next)(PCDA, VK_WORD)) {
        Words out;
        for (VK_WORD n = next(cda(), 0xFFFF); n != 0xFFFF && out.size() < 400; n = next(cda(), n)) {
            out.push_back(n);
        }
        return out;
    }
};

// Drives in each condition the status word reports, two recovering logical drives and a SEP.
FirmwareState ConditionInventory() {
    // Drives 0 to 5 each carry one condition, 6 to 11 and 300 belong to two logical drives that
    // are recovering, and 64 and 65 are the odd devices.
    FirmwareState st;
    st.add_drive(0, 2);
    auto& removed = st.add_drive(1, 2);
    // Zero device flags mark the drive failed here; its health reads critical below.
    removed.device_flags = 0x00;
    // The reason the test reads back through VK_GetPhysicalDriveLastFailureReason.
    removed.last_failure_reason = 0x14;
    removed.unsupported_reason = 0x0004; // read only when the word says unsupported
    // Also failed, but with another reason: its word below has 0x200 where drive 1 has 0x400000.
    auto& predicted = st.add_drive(2, 2);
    predicted.device_flags = 0x00;
    predicted.last_failure_reason = 0x37;
    // Running firmware older than the minimum; the word below expects 0x10000 | 1, and its health
    // still reads OK.
    auto& old_firmware = st.add_drive(3, 2);
    old_firmware.firmware = "1.02";
    old_firmware.min_firmware = "1.10";
    // The 4096-byte block with reason 0x0001 gives 0x80000 | 0x4 | 1 and the Format unsupported
    // reason.
    auto& big_blocks = st.add_drive(4, 2);
    big_blocks.block_size = 4096;
    big_blocks.unsupported_reason = 0x0001;
    st.add_drive(5, 2);
    // Every 0x15 read for drive 5 fails. Its word then matches the drive 400 that does not exist,
    // and its failure reason becomes 0x0200.
    st.fail_device(0x15, 5, 1, 0);
    // Drive 300 is here so the high byte of a drive number gets used: 300 does not fit in 8 bits.
    for (VK_WORD n : {6, 7, 8, 300, 9, 10, 11}) {
        st.add_drive(n, 2);
    }
    // Drive 300 is named only in the 16-bit field; drive 7 waits in the replacement map.
    auto& named = st.add_configured_drive(0, {6, 7, 8, 300}, 1 << 20);
    named.fault_tolerance = 3;
    named.unit_status = 5;
    // The drive named as rebuilding expects 0x100000 | 1.
    named.rebuilding_drive = 300;
    // The waiting replacement expects 0x200000 | 1, not the rebuilding bit.
    named.replacements = {7};
    // No drive named: the percentage table decides.
    auto& by_table = st.add_configured_drive(1, {9, 10, 11}, 1 << 20);
    by_table.fault_tolerance = 3;
    by_table.unit_status = 5;
    // 0xFFFF names no drive, so drive 10, at 40 percent, gets the same 0x100000 bit as drive 300.
    // Drive 11, at 100 percent, reports 0, as a finished drive does.
    by_table.rebuilding_drive = 0xFFFF;
    by_table.rebuild_percent = {{10, 40}, {11, 100}};
    // A SEP has no block size, which alone makes it unsupported for configuration; a device of a
    // drive's type that says it is no disk has nothing to report.
    st.add_drive(64, 6);
    // Device flag 0x02 on a type-2 device expects a zero word.
    st.add_drive(65, 2).device_flags = 0x02;
    return st;
}

TEST_F(DriveStatusHost, StatusWordsOfEachConditionFromTheControllersReplies) {
    ASSERT_NO_FATAL_FAILURE(Start(ConditionInventory()));
    // Every expected word, keyed by drive. A drive missing from the table would simply go
    // unchecked.
    const std::map<VK_WORD, VK_DWORD> words = {
        {0, 0},
        {1, 0x400000 | kFailedExcluded},
        {2, 0x200 | kFailedExcluded},
        {3, 0x10000 | 1},
        {4, 0x80000 | 0x4 | 1},
        {5, 0x100 | kFailedExcluded},
        {6, 0},
        {7, 0x200000 | 1},
        {8, 0},
        {300, 0x100000 | 1},
        {9, 0},
        {10, 0x100000 | 1},
        {11, 0},
        {64, 0x80000 | 0x4 | 1},
        {65, 0},
        {400, 0x100 | kFailedExcluded},
    };
    for (const auto& [drive, word] : words) {
        // Streaming the drive number makes a failing expectation name its drive.
        EXPECT_EQ(VK_GetPhysicalDriveStatusInfo(cda(), drive), word) << drive;
    }
    EXPECT_EQ(VK_GetPhysicalDriveHealth(cda(), 1), kPhysicalDriveHealthCritical);
    EXPECT_EQ(VK_GetPhysicalDriveHealth(cda(), 3), kPhysicalDriveHealthOK);
    EXPECT_EQ(VK_GetPhysicalDriveLastFailureReason(cda(), 1), 0x14);
    // 0x0100 goes to a SEP, which has no failure record of a drive.
    EXPECT_EQ(VK_GetPhysicalDriveLastFailureReason(cda(), 64), 0x0100); // not a drive
    EXPECT_EQ(VK_GetPhysicalDriveLastFailureReason(cda(), 5), 0x0200);  // its record cannot be read
    // Drive 4's word carries the unsupported bit, so its reasons are read.
    EXPECT_EQ(VK_GetPhysicalDriveUnsupportedReasons(cda(), 4), kPhysicalDriveUnsupportedReasonsFormat);
    // Drive 1 has an unsupported reason stored too, but its word says failed, so 0 comes back.
    EXPECT_EQ(VK_GetPhysicalDriveUnsupportedReasons(cda(), 1), 0);
}

// Stamped drives with statistics of their own; drive 44 is drive 300's low byte.
FirmwareState StatisticsInventory() {
    // Each statistic is derived from the drive number, so a reply shows which drive it came from.
    FirmwareState st;
    // 300 is 0x12C, so its low byte is 0x2C, which is 44. A request that sent only the low byte
    // could not tell the two apart.
    for (VK_WORD n : {0, 1, 2, 44, 300}) {
        auto& d = st.add_drive(n, 2);
        d.stamped = 1;
        d.mnp.reference_minutes = 600 + n;
        // Above 32 bits, so a 32-bit truncation of sectors read would show.
        d.mnp.sectors_read = 0x100000000ULL + n;
        d.mnp.media_failures = static_cast<std::uint16_t>(n);
        // Above 16 bits, for the same check on predictive failures.
        d.mnp.predictive_failures = 0x10000u + n;
    }
    // Unstamped drive: its statistics are refused as an unsupported drive.
    st.find_drive(1)->stamped = 0;
    // Failed drive: refused as not in an OK state.
    st.find_drive(2)->device_flags = 0x00;
    return st;
}

TEST_F(DriveStatusHost, StatisticsAddressTheWholeDriveNumberAndAreGatedByItsState) {
    ASSERT_NO_FATAL_FAILURE(Start(StatisticsInventory()));
    // Reading each status word first fills the records the statistics gate checks. After that, the
    // log for a statistics call holds only the statistics read.
    for (VK_WORD drive : {0, 1, 2, 44, 300}) {
        VK_GetPhysicalDriveStatusInfo(cda(), drive); // the records the gate reads, once
    }
    MNP_STATISTICS stats;
    // 300 first, then 44: each must come back with its own numbers, not the other's.
    for (VK_WORD drive : {300, 44}) {
        SCOPED_TRACE(drive);
        host().clear_requests();
        ASSERT_EQ(VK_GetPhysicalDriveMNPStatistics(cda(), drive, &stats),
                  kGetPhysicalDriveMNPStatisticsSuccess);
        EXPECT_EQ(stats.media_failures, drive);
        EXPECT_EQ(stats.sectors_read, 0x100000000ULL + drive);
        EXPECT_EQ(stats.predictive_failures, 0x10000u + drive);
        // Minutes become whole hours by integer division: drive 300 gives 900 / 60 = 15, and drive
        // 44 gives 644 / 60 = 10.
        EXPECT_EQ(stats.reference_hours, (600u + drive) / 60);
        const Cdbs sent = SentCdbs();
        // One request per call; the gate's records are not read again.
        ASSERT_EQ(sent.size(), 1u);
        const std::vector<VK_BYTE>& cdb = sent[0];
        // Byte 0 of every statistics request is 0x26, and byte 6 carries the 0xA0 read.
        EXPECT_EQ(cdb[0], 0x26);
        EXPECT_EQ(cdb[6], 0xA0);
        // The drive number is split across two bytes: 300 puts 0x2C in byte 2 and 1 in byte 9,
        // while 44 puts 0x2C and 0.
        EXPECT_EQ(cdb[2], drive & 0xFF);
        EXPECT_EQ(cdb[4], 0x02);
        EXPECT_EQ(cdb[9], drive >> 8);
        EXPECT_EQ(cdb[1], 0);
    }
    host().clear_requests();
    EXPECT_EQ(VK_GetPhysicalDriveMNPStatistics(cda(), 1, &stats),
              kGetPhysicalDriveMNPStatisticsUnsupportedPD);
    EXPECT_EQ(VK_GetPhysicalDriveMNPStatistics(cda(), 2, &stats), kGetPhysicalDriveMNPStatisticsNotOKState);
    // The two refusals come from the gate alone. Neither drive was sent any request.
    EXPECT_TRUE(SentCdbs().empty()) << "refused drives must not be asked";
}

// A reply that came back short (a data underrun) is no reading, however much of it arrived: the
// statistics and the OEM data answer as a failed read does.
TEST_F(DriveStatusHost, StatisticsOrOEMDataCutShortReturnNothing) {
    FirmwareState st = StatisticsInventory();
    // Both pages and a matching OEM id, on the controller and on drive 300, are needed before the
    // OEM data is read at all.
    st.set_page("drive", {0x08, 0xC8, 0x03}); // OEM drive data offered
    st.set_page("manufacturing_data", {0x01});
    st.manufacturing.oem_id = 1;
    st.find_drive(300)->oem_id = 1;
    st.find_drive(300)->oem_data = {0xDA, 0x2C, 0x01};
    // The whole run shows the reply shapes that are expected to work. The cut run then shows the
    // same calls returning nothing.
    for (bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut" : "whole");
        // A fresh copy each pass keeps the cut faults out of the whole run's state.
        FirmwareState with = st;
        if (cut) {
            // The media failures lie past the first byte, the OEM data's third byte past two.
            for (auto [opcode, length] : {std::pair<std::uint8_t, size_t>{0xA0, 1}, {0x84, 2}}) {
                qvsim::FwFault f;
                f.bmic = opcode;
                f.data_length = length;
                with.faults.push_back(f);
            }
        }
        ASSERT_NO_FATAL_FAILURE(Start(with));
        // The short replies are reported as underruns for 0x26 requests, which is what makes them
        // count as failures.
        ReportUnderruns(0x26);
        // Zeroed first, so a failed read shows its fields still at 0.
        MNP_STATISTICS stats = {};
        EXPECT_EQ(VK_GetPhysicalDriveMNPStatistics(cda(), 300, &stats),
                  cut ? kGetPhysicalDriveMNPStatisticsFailed : kGetPhysicalDriveMNPStatisticsSuccess);
        EXPECT_EQ(stats.media_failures, cut ? 0 : 300);
        // A sentinel type: a failed read must leave it as it was.
        VK_BYTE type = 0xEE;
        auto* data = static_cast<VK_BYTE*>(VK_GetPhysicalDriveOEMExtendedData(cda(), 300, &type));
        if (cut) {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(type, 0xEE);
        } else {
            ASSERT_NE(data, nullptr);
            // The third OEM byte is present only in the whole reply.
            EXPECT_EQ(data[2], 0x01);
        }
        VK_free(data);
        // Stopping the controller lets the next pass start a new one from its own state.
        StopController();
    }
}

TEST_F(DriveStatusHost, StatisticsOrOEMDataThatFailToReadReturnNothing) {
    FirmwareState st = StatisticsInventory();
    st.set_page("drive", {0x08, 0xC8, 0x03}); // OEM drive data offered
    st.set_page("manufacturing_data", {0x01});
    st.manufacturing.oem_id = 1;
    // The OEM data's second and third bytes are the drive number's low and high bytes: for 300
    // that is 0x2C then 0x01.
    for (VK_WORD n : {0, 300}) {
        st.find_drive(n)->oem_id = 1;
        st.find_drive(n)->oem_data = {0xDA, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)};
    }
    // Both of drive 0's reads fail outright, not cut short, while drive 300 is left alone.
    st.fail_device(0xA0, 0, 1, 0);
    st.fail_device(0x84, 0, 1, 0);
    ASSERT_NO_FATAL_FAILURE(Start(st));
    MNP_STATISTICS stats;
    EXPECT_EQ(VK_GetPhysicalDriveMNPStatistics(cda(), 0, &stats), kGetPhysicalDriveMNPStatisticsFailed);
    VK_BYTE type = 0xEE;
    EXPECT_EQ(VK_GetPhysicalDriveOEMExtendedData(cda(), 0, &type), nullptr);
    EXPECT_EQ(type, 0xEE);

    host().clear_requests();
    // Taken after the failed calls and before the good one. It shows the returned buffer is the
    // only allocation that remains, and freeing it leaves nothing behind.
    const VK_UINT64 allocated = _VK_curr_alloc;
    auto* data = static_cast<VK_BYTE*>(VK_GetPhysicalDriveOEMExtendedData(cda(), 300, &type));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(data[0], 0xDA);
    EXPECT_EQ(data[1], 300 & 0xFF);
    EXPECT_EQ(data[2], 300 >> 8);
    VK_free(data);
    EXPECT_EQ(_VK_curr_alloc, allocated);
    const std::vector<BmicCdb> sent = Received();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].opcode, 0x84);
    // The low byte goes in the top byte of the detail, with 1 below it: 300 gives 0x2C000001.
    EXPECT_EQ(sent[0].detail, (300u & 0xFF) << 24 | 1);
    // The high byte travels in the LUN, kept in place: 300 & 0xFF00 is 0x100.
    EXPECT_EQ(sent[0].lun(), 300 & 0xFF00);
}

TEST_F(DriveStatusHost, LiveEraseProgressReadsAFreshReplyEachCall) {
    FirmwareState st;
    st.add_drive(0, 2);
    // Extra device flag 0x10 marks a drive offline for an erase; the bootable-drive inventory
    // below uses the same flag.
    st.add_drive(12, 2).extra_device_flags = 0x10;
    st.add_drive(13, 2).extra_device_flags = 0x10;
    st.add_drive(14, 2).extra_device_flags = 0x10;
    // The low byte of each state is its stage, and drive 12's percentage, 37, sits in the second
    // byte. Stages 1 and 3 read as 0 and 100 below, and drive 0, which is not erasing, reads 101.
    st.erase.drives = {{12, 2 | 37 << 8}, {13, 1}, {14, 3}};
    ASSERT_NO_FATAL_FAILURE(Start(st));
    const std::map<VK_WORD, VK_BYTE> percents = {{12, 37}, {13, 0}, {14, 100}, {0, 101}};
    for (const auto& [drive, percent] : percents) {
        EXPECT_EQ(VK_GetPhysicalDriveEraseProgressLive(cda(), drive), percent) << drive;
    }
    host().clear_requests();
    EXPECT_EQ(VK_GetPhysicalDriveEraseProgressLive(cda(), 12), 37);
    const std::vector<int> first = OpcodesSince();
    ASSERT_FALSE(first.empty());
    // A live read starts with the drive's record (0x15) and ends with the erase reply (0xE5).
    EXPECT_EQ(first.front(), 0x15);
    EXPECT_EQ(first.back(), 0xE5);
    // The simulated percentage is changed with the controller still running. Reading 38 proves the
    // call does not return a cached 37.
    fw_->fw_state().erase.drives[0].state = 2 | 38 << 8;
    EXPECT_EQ(VK_GetPhysicalDriveEraseProgressLive(cda(), 12), 38);
    // The second call sends the same requests in the same order as the first.
    EXPECT_EQ(OpcodesSince(), first);
    // A drive that is not erasing is asked only for its record.
    EXPECT_EQ(VK_GetPhysicalDriveEraseProgressLive(cda(), 0), 101);
    EXPECT_EQ(OpcodesSince(), std::vector<int>{0x15});
}

TEST_F(DriveStatusHost, LiveEraseProgressOfAnEntryOutsideTheReplyIsUnknown) {
    FirmwareState st;
    st.add_drive(12, 2).extra_device_flags = 0x10;
    st.erase.drives = {{12, 3}};
    // Rewrites the first four bytes of every 0xE5 reply so that drive 12's entry lies outside the
    // reply.
    st.patches.push_back({.opcode = 0xE5, .function = {}, .offset = 0, .bytes = {0x00, 0xF0, 0x00, 0x00}});
    ASSERT_NO_FATAL_FAILURE(Start(st));
    const VK_UINT64 allocated = _VK_curr_alloc;
    EXPECT_EQ(VK_GetPhysicalDriveEraseProgressLive(cda(), 12), 101);
    // The unknown answer, 101, still frees whatever the call allocated.
    EXPECT_EQ(_VK_curr_alloc, allocated);
}

TEST_F(DriveStatusHost, StatusWordsAndFlagSetsAfterAFullWalkSendNothing) {
    ASSERT_NO_FATAL_FAILURE(Start(StatisticsInventory()));
    VK_WORD n;
    Words drives;
    // Walking all drives and reading each status fills the records once; the later calls are
    // expected to reuse them.
    FOREACH_PHYSICAL_DRIVE(cda(), n) {
        drives.push_back(n);
        VK_GetPhysicalDriveStatusInfo(cda(), n);
    }
    ASSERT_EQ(drives, (Words{0, 1, 2, 44, 300}));
    host().clear_requests();
    for (VK_WORD drive : drives) {
        VK_GetPhysicalDriveStatusInfo(cda(), drive);
        VK_GetPhysicalDriveHealth(cda(), drive);
        void* flags = VK_GetPhysicalDriveFlagsInfo(cda(), drive);
        ASSERT_NE(flags, nullptr);
        // Only drive 1 was unstamped in this inventory.
        EXPECT_EQ(VK_IsPhysicalDriveFlagSet(flags, PDF_StampedForMNP), drive == 1 ? kFalse : kTrue);
        VK_DestroyPhysicalDriveFlagsInfo(flags);
    }
    // Status words, health and flag sets all answer from the records the walk filled.
    EXPECT_TRUE(SentCdbs().empty());
    // Statistics are not cached: one read per call.
    MNP_STATISTICS stats;
    // Each of the two calls sends exactly one 0xA0 read.
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(VK_GetPhysicalDriveMNPStatistics(cda(), 0, &stats), kGetPhysicalDriveMNPStatisticsSuccess);
        EXPECT_EQ(OpcodesSince(), std::vector<int>{0xA0});
    }
}

// ---- Erase patterns by connector mode -------------------------------------------------------------

// A controller whose connector 0 carries drive 0 (sanitize bits 0x15) and drive 1 (0x95); `hba` puts
// that connector in HBA mode.
FirmwareState EraseController(bool pages, bool hba) {
    FirmwareState st;
    if (pages) {
        st.identify.extra_flags |= 0x1000; // modes per connector
        // Mode 1 is how this helper puts connector 0 in HBA mode, and mode 0 keeps it in RAID
        // mode.
        st.subsystem.connectors.at(0).mode = hba ? 1 : 0;
    } else {
        // Without feature pages, HBA mode is offered in the identify data and chosen by nvram flag
        // 0x08.
        st.feature_pages.clear();
        st.identify.even_more_flags = 0;
        st.identify.yet_more_flags |= 0x02000000;  // HBA mode offered
        st.identify.features_supported[0] |= 0x01; // erase
        st.parameters.nvram_flags = hba ? 0x08 : 0x00;
    }
    for (VK_WORD n : {0, 1}) {
        auto& d = st.add_drive(n, 2);
        // Both drives name connector 0 by its short name and its number, so either lookup finds
        // it.
        d.port = st.subsystem.connectors.at(0).short_name;
        d.connector_info = {st.subsystem.connectors.at(0).number, 0xFF, 0xFF, 0xFF};
        // Drive 0 gets the sanitize patterns wherever they are allowed; drive 1's bits never give
        // it any.
        d.sanitize_erase_support = n == 0 ? 0x15 : 0x95;
    }
    auto& lost = st.add_drive(2, 2); // names no connector the controller has
    lost.port = "9Z";
    lost.sanitize_erase_support = 0x15;
    return st;
}

TEST_F(DriveStatusHost, ErasePatternsFollowTheConnectorsMode) {
    // The expected pattern masks. The cases below only compare them; they do not take them apart.
    constexpr VK_WORD kOverwrite = 0x0007;
    constexpr VK_WORD kSanitize15 = 0x0008 | 0x0010 | 0x0080 | 0x0100;
    struct Case {
        const char* name;
        bool pages, hba;
        Bytes erase_page; // empty: the controller's own
        VK_WORD drive0, drive1;
    } const cases[] = {
        {"no pages, RAID-mode connector", false, false, {}, kOverwrite, kOverwrite},
        {"no pages, HBA-mode connector: RAID-mode connectors only", false, true, {}, 0, 0},
        {"erase page allows every mode, RAID", true, false, {}, kOverwrite | kSanitize15, kOverwrite},
        {"erase page allows every mode, HBA", true, true, {}, kOverwrite | kSanitize15, kOverwrite},
        {"erase page allows HBA for sanitize only", true, true, {0x01, 0x02, 0x00}, kSanitize15, 0},
        {"erase page allows RAID only, HBA", true, true, {0x01, 0x01, 0x00}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareState st = EraseController(c.pages, c.hba);
        // Only a non-empty page replaces the controller's own erase page.
        if (!c.erase_page.empty()) {
            st.set_page("background_erase", c.erase_page);
        }
        ASSERT_NO_FATAL_FAILURE(Start(st));
        EXPECT_EQ(VK_PhysicalDriveSupportsErasePattern(cda(), 0), c.drive0);
        EXPECT_EQ(VK_PhysicalDriveSupportsErasePattern(cda(), 1), c.drive1);
        // A drive whose port names no connector gets no pattern, whatever the mode.
        EXPECT_EQ(VK_PhysicalDriveSupportsErasePattern(cda(), 2), 0) << "connector unknown";
        StopController();
    }
}

TEST_F(DriveStatusHost, ConnectorModesAnyConnectorSupports) {
    FirmwareState st;
    st.identify.extra_flags |= 0x1000;
    for (auto& connector : st.subsystem.connectors) {
        // Every connector supports RAID only, except the last one, which is changed below.
        connector.mode_support = 0x01; // RAID only
    }
    // Adding 0x04 on one connector is enough for mixed mode to be reported. No connector supports
    // HBA, and the unknown mode never matches.
    st.subsystem.connectors.back().mode_support = 0x01 | 0x04;
    ASSERT_NO_FATAL_FAILURE(Start(st));
    EXPECT_TRUE(_VK_AnyConnectorSupportsOperatingMode(cda(), kConnectorModeRAID));
    EXPECT_FALSE(_VK_AnyConnectorSupportsOperatingMode(cda(), kConnectorModeHBA));
    EXPECT_TRUE(_VK_AnyConnectorSupportsOperatingMode(cda(), kConnectorModeMixed));
    EXPECT_FALSE(_VK_AnyConnectorSupportsOperatingMode(cda(), kConnectorModeUnknown));
}

// ---- Bootable drives ------------------------------------------------------------------------------

FirmwareState BootInventory(bool mixed) {
    FirmwareState st;
    if (mixed) {
        st.identify.extra_flags |= 0x1000;
    }
    // Misc drive flags 0x4100 expose a drive; drive 2 is added without them.
    auto exposed = [&st](VK_WORD n) -> qvsim::FwDrive& {
        auto& d = st.add_drive(n, 2);
        d.misc_drive_flags = 0x4100;
        return d;
    };
    exposed(0);
    exposed(1).unique_id = std::array<std::uint8_t, 16>{};
    st.add_drive(2, 2);
    exposed(3).extra_device_flags = 0x10;              // offline for an erase
    exposed(4).more_device_flags = 0x01 | 0x04 | 0x08; // predictive failure: level 2
    exposed(5);
    exposed(6).device_flags = 0x00; // failed, level 3, still exposed
    return st;
}

TEST_F(DriveStatusHost, BootableDrivesOnlyOnAMixedModeController) {
    ASSERT_NO_FATAL_FAILURE(Start(BootInventory(true)));
    ASSERT_EQ(VK_ControllerSupportsMixedMode(cda()), kTrue);
    // Of the exposed drives, only 0, 5 and 6 are expected. Drive 3 (erasing) and drive 4
    // (predictive failure) are left out, while drive 6, failed, stays in.
    EXPECT_EQ(Walk(VK_EnumerateControllerBootablePhysicalDrives), (Words{0, 5, 6}));
    StopController();

    ASSERT_NO_FATAL_FAILURE(Start(BootInventory(false)));
    ASSERT_EQ(VK_ControllerSupportsMixedMode(cda()), kFalse);
    // Cleared so the walk on a controller without mixed mode starts from an empty log.
    host().clear_requests();
    EXPECT_TRUE(Walk(VK_EnumerateControllerBootablePhysicalDrives).empty());
}

// ---- Enclosures, SEPs and expanders ---------------------------------------------------------------

FirmwareState EnclosureInventory() {
    FirmwareState st;
    for (VK_WORD n : {0, 1, 2}) {
        st.add_drive(n, 2);
    }
    // Two SEPs, one device of type 5 that enclosure 0 lists as its expander, and an SMP target
    // that no enclosure lists.
    st.add_drive(40, 6);
    st.add_drive(41, 6);
    st.add_drive(42, 5);
    st.add_drive(43, 8); // SMP target
    auto& ubm = st.add_enclosure(0);
    ubm.physical_box = 1;
    ubm.installed = {0, 1, 2};
    // SEP 41 is listed by both enclosures. The controller's SEP walk below still returns it once.
    ubm.seps = {{40, 7}, {41, 7}};
    ubm.expanders = {42};
    ubm.expander_count = 1;
    // Connection flags 0x3 and 0x1 are what enclosures 0 and 1 carry; below they read as internal
    // and external.
    ubm.connection_flags = 0x3;
    ubm.ubm_version_major = 2;
    ubm.ubm_version_minor = 5;
    ubm.ubm_product = "UBM SIM";
    auto& sgpio = st.add_enclosure(1);
    sgpio.physical_box = 2;
    sgpio.seps = {{41, 1}};
    sgpio.connection_flags = 0x1;
    return st;
}

TEST_F(DriveStatusHost, EnclosureSEPsExpandersAndUBMFromTheControllersRecords) {
    ASSERT_NO_FATAL_FAILURE(Start(EnclosureInventory()));
    // Controller-wide walks; the two enclosures come back as numbers 0 and 1.
    EXPECT_EQ(Walk(VK_EnumerateControllerSEPs), (Words{40, 41}));
    EXPECT_EQ(Walk(VK_EnumerateControllerExpanders), (Words{42}));
    EXPECT_EQ(Walk(VK_EnumerateControllerStorageEnclosures), (Words{0, 1}));

    auto walk = [this](VK_WORD (*next)(PCDA, VK_WORD, VK_WORD), VK_WORD se) {
        Words out;
        for (VK_WORD n = next(cda(), se, 0xFFFF); n != 0xFFFF && out.size() < 400; n = next(cda(), se, n)) {
            out.push_back(n);
        }
        return out;
    };
    EXPECT_EQ(walk(VK_EnumerateStorageEnclosureSEPs, 0), (Words{40, 41}));
    // A previous number that is not in the enclosure's SEP list ends the walk.
    EXPECT_EQ(VK_EnumerateStorageEnclosureSEPs(cda(), 0, 7), 0xFFFF);
    EXPECT_EQ(walk(VK_EnumerateStorageEnclosureExpanders, 0), (Words{42}));
    EXPECT_EQ(walk(VK_EnumerateStorageEnclosurePhysicalDrives, 0), (Words{0, 1, 2}));
    EXPECT_EQ(VK_GetStorageEnclosureDeviceCount(cda(), 0, kSEDeviceTypeSEP), 2);

    EXPECT_EQ(VK_GetStorageEnclosureBackplaneInterfaceType(cda(), 0),
              kStorageEnclosureBackplaneInterfaceTypeUBM);
    EXPECT_EQ(VK_GetStorageEnclosureLocation(cda(), 0), kGetStorageEnclosureLocationInternal);
    EXPECT_EQ(VK_GetUBMBackplaneNumber(cda(), 0), 1);
    // The major version is in the high byte and the minor in the low byte: 2 and 5 give 0x0205.
    EXPECT_EQ(VK_GetUBMBackplaneVersionNumber(cda(), 0), 0x0205u);
    char text[64];
    // The text form prints the minor number with two digits, so 5 becomes "05".
    EXPECT_STREQ(VK_GetUBMBackplaneVersion(cda(), 0, text, sizeof(text)), "2.05");
    EXPECT_STREQ(VK_GetUBMBackplaneProductString(cda(), 0, text, sizeof(text)), "UBM SIM");

    EXPECT_EQ(VK_GetStorageEnclosureBackplaneInterfaceType(cda(), 1),
              kStorageEnclosureBackplaneInterfaceTypeDirectSGPIO);
    EXPECT_EQ(VK_GetStorageEnclosureLocation(cda(), 1), kGetStorageEnclosureLocationExternal);
    EXPECT_EQ(VK_GetUBMBackplaneNumber(cda(), 1), kGetUBMBackplaneNumberNotUBMBackplane);
    EXPECT_EQ(VK_GetUBMBackplaneVersionNumber(cda(), 1), kGetUBMBackplaneVersionNumberNotUBMBackplane);
    // A 16-byte buffer gets an empty string, while 17 bytes get the whole nine-character ID.
    EXPECT_STREQ(VK_GetStorageEnclosureProductID(cda(), 0, text, 16), "");
    EXPECT_STREQ(VK_GetStorageEnclosureProductID(cda(), 0, text, 17), "SIM BAY 8");
}

} // namespace

} // namespace telmar_drive_status_host_test
