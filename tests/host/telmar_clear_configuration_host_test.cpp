// Clearing the configuration of a simulated controller: the permission bits for each action asked
// for, and the actions in their order, each reported as performed only when its commands succeeded.
#include <cerrno>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ptelm.h"
#include "ptelm_configuration.h"
#include "qvsim/fw_state.h"
#include "qvsim/gtest.h"
#include "telm_config_direct.h"
#include "telm_private.h"
#include "telmar_encryption_host.h"
#include "telmar_host_fixture.h"

namespace telmar_clear_configuration_host_test {

namespace {

using qvsim::FirmwareState;
using qvsim::FwFault;
using qvsim::FwWriteRecord;

// The five action bits together, so one request asks for every action; the
// online-firmware-activation row also ORs in 0x40 to show that a bit outside these still yields
// the single OFAActive answer.
constexpr VK_DWORD kEveryAction = kClearConfigurationRemoveLogicalDrives |
                                  kClearConfigurationRemoveEncryption | kClearConfigurationClearNVRAM |
                                  kClearConfigurationClearPhysicalDriveCCM |
                                  kClearConfigurationRemoveSEDEncryption;

// Drives 0-7; logical drive 0 on drives 0 and 1 (RAID 1), logical drive 1 on drives 2 and 3.
FirmwareState TwoDrives() {
    FirmwareState st;
    // Drives 4 to 7 stay unconfigured, so tests can flag drive 5 or 6 for CCM without touching a
    // drive that a logical drive uses.
    for (VK_WORD pd = 0; pd < 8; ++pd) {
        st.add_drive(pd);
    }
    // The size 1u << 20 is the same value RefusedDeletionGivesThePartitionTablesBack uses to find
    // the alternate GPT header, in block (1u << 20) - 1.
    st.add_configured_drive(0, {0, 1}, 1u << 20).fault_tolerance = 2;
    st.add_configured_drive(1, {2, 3}, 1u << 20).fault_tolerance = 2;
    return st;
}

// The controller can clear its NVRAM (bFlags3 of the miscellaneous page, its fourth byte, 0x01).
void WithNVRAMClear(FirmwareState& st) {
    // Only tests that call this get NVRAM clearing; without it the answer is
    // ClearNVRAMNotSupported, as the NVRAM-not-supported row and EveryActionWithManagedSED expect.
    st.set_page("miscellaneous", {0x12, 0x03, 0x00, 0x07, 0x00, 0x00, 0x00, 0x01, 0x00});
}

// Managed SED enabled; logical drive 1 SED-enabled.
void WithManagedSED(FirmwareState& st) {
    // find_configured_drive(1) is dereferenced below, so the state passed in must already hold
    // logical drive 1, as TwoDrives' does.
    st.set_page("managed_sed", {0x07});
    // Later tests read this back: it stays 0x3 when a refused deletion keeps managed SED on, and
    // becomes 0 once the disable goes through.
    st.identify.managed_sed_mode = 0x3;
    st.find_configured_drive(1)->managed_sed_flags = 0x01;
}

// Starts a simulated controller from a FirmwareState and reads back what the library sent to it,
// so each test can check both the reported result and the commands behind it.
class ClearConfigurationHost : public telmar_host::ControllerHost {
public:
    // May be called several times in one test; each call stops the running controller and starts a
    // new one from a copy of the state given.
    void Start(FirmwareState st) {
        if (initialised_) {
            StopController();
        }
        // ASSERT macros inside a void helper return only from the helper, so callers wrap Start in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well.
        ASSERT_NO_FATAL_FAILURE(StartController(std::move(st)));
        ASSERT_EQ(Initialize(), kInitializeSucceeded);
        // Requests and writes made by initialisation are dropped here, so counts such as
        // IdentifyReads see only what the call under test sent.
        host().clear_requests();
        state().updates.writes.clear();
    }
    // This is the running controller's live state, not the local copy passed to Start; edits
    // through it, such as faults.clear() in the deletion test, change what later calls meet.
    FirmwareState& state() { return fw_->fw_state(); }

    // The 0x6E writes taken: action bits and drive specifier.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Clears() {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
        for (const FwWriteRecord& w : state().updates.writes) {
            // Writes with another opcode, or shorter than eight bytes, are skipped rather than
            // read out of range.
            if (w.opcode == 0x6E && w.data.size() >= 8) {
                const auto le = [&](size_t at) {
                    return std::uint32_t(w.data[at]) | std::uint32_t(w.data[at + 1]) << 8 |
                           std::uint32_t(w.data[at + 2]) << 16 | std::uint32_t(w.data[at + 3]) << 24;
                };
                // Bytes 4 to 7 give the drive specifier, 0xFFFFFFFF for the controller-wide
                // actions in the tests below.
                out.push_back({le(0), le(4)});
            }
        }
        return out;
    }
    // IDENTIFY CONTROLLER reads sent: one per (re-)initialisation.
    size_t IdentifyReads() {
        size_t n = 0;
        for (const qvsim::BmicCdb& b : Received()) {
            n += !b.write && b.opcode == 0x11 ? 1 : 0;
        }
        return n;
    }
};

// Each row starts a fresh controller, applies its edit, and asks only for permission; the answer
// must match exactly, and no write may reach the controller, since asking never changes it.
TEST_F(ClearConfigurationHost, PermissionBitsPerAction) {
    struct Row {
        const char* name;
        // Empty for rows that keep TwoDrives' state as it is; the loop tests it before calling.
        std::function<void(FirmwareState&)> edit;
        VK_DWORD asked;
        VK_DWORD answer;
    };
    // Drive 5 is flagged and the others are not, so the CCM row answers both Allowed and NoCCM.
    // SED-enabled logical drive 1 blocks the SED removal alone but not alongside
    // RemoveLogicalDrives. Asking nothing, or only bits outside the low byte, yields 0.
    const Row rows[] = {
        {"logical drives",
         {},
         kClearConfigurationRemoveLogicalDrives,
         kClearConfigurationRemoveLogicalDrivesAllowed},
        {"no logical drives", [](FirmwareState& st) { st.logical_drives.clear(); },
         kClearConfigurationRemoveLogicalDrives, kClearConfigurationNoLogicalDrives},
        // Without the array model the clear would walk, and report, none of the drives it removes.
        {"logical drive 1's status unread", [](FirmwareState& st) { st.fail_device(0x12, 1, 1, 0); },
         kClearConfigurationRemoveLogicalDrives, kClearConfigurationAbnormalVolumeExists},
        {"HBA mode, logical drives present",
         [](FirmwareState& st) {
             // These four edits together give the HBAMode answer while both logical drives stay
             // present.
             st.feature_pages.clear();
             st.identify.even_more_flags &= ~0x80000000u;
             st.identify.yet_more_flags |= 0x02000000;
             st.parameters.nvram_flags = 0x08;
         },
         kClearConfigurationRemoveLogicalDrives, kClearConfigurationHBAMode},
        {"no encryption support",
         {},
         kClearConfigurationRemoveEncryption,
         kClearConfigurationNoEncryptionSupport},
        {"NVRAM", WithNVRAMClear, kClearConfigurationClearNVRAM, kClearConfigurationClearNVRAMAllowed},
        {"NVRAM not supported", {}, kClearConfigurationClearNVRAM, kClearConfigurationClearNVRAMNotSupported},
        {"CCM without drives",
         [](FirmwareState& st) {
             // The drives go too, so the CCM answer is NoDrivesAttached rather than NoCCM.
             st.logical_drives.clear();
             st.drives.clear();
         },
         kClearConfigurationClearPhysicalDriveCCM, kClearConfigurationClearPhysicalDriveCCMNoDrivesAttached},
        {"CCM on one drive of two kinds",
         [](FirmwareState& st) { st.find_drive(5)->misc_drive_flags = 0x80; },
         kClearConfigurationClearPhysicalDriveCCM,
         kClearConfigurationClearPhysicalDriveCCMAllowed | kClearConfigurationClearPhysicalDriveCCMNoCCM},
        {"no managed SED",
         {},
         kClearConfigurationRemoveSEDEncryption,
         kClearConfigurationNoSEDEncryptionSupport},
        {"SED-enabled logical drive", WithManagedSED, kClearConfigurationRemoveSEDEncryption,
         kClearConfigurationSEDHasSEDEnabledLD},
        {"SED-enabled logical drive, removed in the same call", WithManagedSED,
         kClearConfigurationRemoveSEDEncryption | kClearConfigurationRemoveLogicalDrives,
         kClearConfigurationRemoveSEDEncryptionAllowed | kClearConfigurationRemoveLogicalDrivesAllowed},
        {"managed SED without SED-enabled drives",
         [](FirmwareState& st) {
             // Managed SED stays on, but logical drive 1 is no longer SED-enabled, so removal is
             // allowed without also removing logical drives.
             WithManagedSED(st);
             st.find_configured_drive(1)->managed_sed_flags = 0;
         },
         kClearConfigurationRemoveSEDEncryption, kClearConfigurationRemoveSEDEncryptionAllowed},
        {"online firmware activation", [](FirmwareState& st) { st.ofa.status = 3; }, kEveryAction | 0x40,
         kClearConfigurationControllerOFAActive},
        {"nothing asked", {}, 0, 0},
        {"bits outside the actions", {}, 0xFFFFFF00u, 0},
    };
    for (const Row& row : rows) {
        // Names the row in any failure message, since all rows share one loop.
        SCOPED_TRACE(row.name);
        // A new state for every row, so no row's edit carries over into the next.
        FirmwareState st = TwoDrives();
        if (row.edit) {
            row.edit(st);
        }
        ASSERT_NO_FATAL_FAILURE(Start(st));
        // Prints the expected answer in hex, so a differing bit is easy to read in the failure.
        EXPECT_EQ(VK_CanClearConfiguration(cda(), row.asked), row.answer) << std::hex << row.answer;
        EXPECT_TRUE(state().updates.writes.empty());
    }
}

// Two cases that must send no write: every action refused, and nothing asked.
TEST_F(ClearConfigurationHost, NothingAllowedOrAskedDoesNothing) {
    FirmwareState st = TwoDrives();
    // With online firmware activation active, every action is refused, so asking for all of them
    // returns 0 and both logical drives remain.
    st.ofa.status = 3;
    ASSERT_NO_FATAL_FAILURE(Start(st));
    EXPECT_EQ(VK_DoClearConfiguration(cda(), kEveryAction), 0);
    EXPECT_TRUE(state().updates.writes.empty());
    EXPECT_EQ(state().logical_drives.size(), 2u);

    // Start stops the first controller and begins from a clean TwoDrives state.
    ASSERT_NO_FATAL_FAILURE(Start(TwoDrives()));
    EXPECT_EQ(VK_DoClearConfiguration(cda(), 0), 0);
    // One identify read by the call itself, made even when nothing is asked; the read from Start
    // was already cleared.
    EXPECT_EQ(IdentifyReads(), 1u) << "the entry's reading again only";
    EXPECT_TRUE(state().updates.writes.empty());
}

// A logical drive whose status does not read leaves every logical drive in place and sends nothing,
// on firmware that clears them with one command and on firmware that deletes them one by one (where
// the walk would find none to delete and still report them removed).
TEST_F(ClearConfigurationHost, UnreadLogicalDriveKeepsEveryLogicalDrive) {
    // The guard must hold both on firmware with a clear command and on firmware that deletes
    // drives one at a time.
    for (const bool clear_command : {true, false}) {
        SCOPED_TRACE(clear_command ? "clear command" : "one by one");
        FirmwareState st = TwoDrives();
        // Seeds partition tables on logical drive 0, so any overwrite would show up as a 16-byte
        // 0x8A CDB in the check below.
        qvsim::fw_seed_partition_tables(*st.find_configured_drive(0));
        if (!clear_command) {
            st.identify.even_more_flags = 0; // no feature pages: the version follows the identify length
            st.identify.fixed_length = 292;
        }
        // Makes logical drive 1's status unreadable, as in the permission table's "logical drive
        // 1's status unread" row.
        st.fail_device(0x12, 1, 1, 0);
        ASSERT_NO_FATAL_FAILURE(Start(st));
        // Confirms the setup chose the intended path: feature version 4 or higher means the single
        // clear command is used.
        ASSERT_EQ(_VK_CDA(cda())->controller_firmware_feature_version >= 4, clear_command);
        EXPECT_EQ(VK_DoClearConfiguration(cda(), kClearConfigurationRemoveLogicalDrives), 0);
        EXPECT_TRUE(state().updates.writes.empty());
        EXPECT_EQ(state().logical_drives.size(), 2u);
        // Not one block write may go out, because the overwrite comes before any deletion and must
        // itself be skipped.
        for (const auto& cdb : SentCdbs()) {
            EXPECT_FALSE(cdb.size() == 16 && cdb[0] == 0x8A) << "a partition table overwritten";
        }
    }
}

// Logical drives, NVRAM and one drive's CCM: the tables are overwritten first, then the actions go
// in their order and each is reported done.
TEST_F(ClearConfigurationHost, ActionsInOrderAndReportedWhenDone) {
    FirmwareState st = TwoDrives();
    WithNVRAMClear(st);
    qvsim::fw_seed_partition_tables(*st.find_configured_drive(0));
    // Drive 5 gets the CCM flag that is checked as cleared at the end.
    st.find_drive(5)->misc_drive_flags = 0x80;
    ASSERT_NO_FATAL_FAILURE(Start(st));
    ASSERT_GE(_VK_CDA(cda())->controller_firmware_feature_version, 4)
        << "the clear command deletes the drives";
    const VK_DWORD asked = kClearConfigurationRemoveLogicalDrives | kClearConfigurationClearNVRAM |
                           kClearConfigurationClearPhysicalDriveCCM;
    // Permission is checked first. NoCCM joins Allowed because only drive 5 has CCM to clear.
    ASSERT_EQ(VK_CanClearConfiguration(cda(), asked), kClearConfigurationRemoveLogicalDrivesAllowed |
                                                          kClearConfigurationClearNVRAMAllowed |
                                                          kClearConfigurationClearPhysicalDriveCCMAllowed |
                                                          kClearConfigurationClearPhysicalDriveCCMNoCCM);
    EXPECT_EQ(VK_DoClearConfiguration(cda(), asked), ClearConfigurationLogicalDrivesRemoved |
                                                         ClearConfigurationNVRAMCleared |
                                                         ClearConfigurationPhysicalDriveCCMCleared);
    // The order is logical drives, then NVRAM, both controller-wide, then CCM on drive 5 alone;
    // drives without CCM get no command.
    EXPECT_EQ(Clears(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                            {1, 0xFFFFFFFF}, {4, 0xFFFFFFFF}, {2, 5}}));
    // The MBR of logical drive 0 was overwritten before the clear removed it.
    bool mangled = false;
    // Any 16-byte 0x8A CDB counts as a partition-table overwrite.
    for (const auto& cdb : SentCdbs()) {
        mangled = mangled || (cdb.size() == 16 && cdb[0] == 0x8A);
    }
    EXPECT_TRUE(mangled);
    EXPECT_TRUE(state().logical_drives.empty());
    EXPECT_EQ(state().find_drive(5)->misc_drive_flags, 0u);
    // Reads zero arrays only if the library re-read the configuration after the actions.
    EXPECT_EQ(VK_GetControllerTotalArrayCount(cda()), 0) << "re-read after the actions";
}

// A refused command is not reported as done; the later actions still run.
TEST_F(ClearConfigurationHost, RefusedCommandsAreNotReportedDone) {
    FirmwareState st = TwoDrives();
    WithNVRAMClear(st);
    st.find_drive(5)->misc_drive_flags = 0x80;
    // The fault refuses every 0x6E write in the call, since its count of 100 is more than the
    // three sent.
    FwFault refused;
    refused.bmic = 0x6E;
    refused.write = true;
    refused.err = EIO;
    refused.count = 100;
    st.faults = {refused};
    ASSERT_NO_FATAL_FAILURE(Start(st));
    const VK_DWORD asked = kClearConfigurationRemoveLogicalDrives | kClearConfigurationClearNVRAM |
                           kClearConfigurationClearPhysicalDriveCCM;
    // No action succeeded, so no completion bit is reported.
    EXPECT_EQ(VK_DoClearConfiguration(cda(), asked), 0);
    std::vector<int> sent;
    for (const qvsim::BmicCdb& b : Received()) {
        if (b.write) {
            sent.push_back(b.opcode);
        }
    }
    // Exactly three writes, all 0x6E: a refusal does not stop the later actions from being tried.
    EXPECT_EQ(sent, (std::vector<int>{0x6E, 0x6E, 0x6E})) << "every action was tried";
    EXPECT_EQ(state().logical_drives.size(), 2u);
    EXPECT_GE(IdentifyReads(), 1u) << "re-read all the same";

    // Only the NVRAM clear refused: the other two are reported.
    st.faults[0].nth = 2;
    st.faults[0].count = 1;
    ASSERT_NO_FATAL_FAILURE(Start(st));
    // The first and third actions went through, so only their bits are reported.
    EXPECT_EQ(VK_DoClearConfiguration(cda(), asked),
              ClearConfigurationLogicalDrivesRemoved | ClearConfigurationPhysicalDriveCCMCleared);
}

// A refused deletion leaves the drives the controller still holds with the partition tables the
// overwrite took from them: block 0's MBR signature and both GPT headers read back as they were, and
// the drives are not reported removed. On firmware that deletes one by one, only the refused drive is
// held; a refused clear request holds both. A second call with nothing refused removes them.
TEST_F(ClearConfigurationHost, RefusedDeletionGivesThePartitionTablesBack) {
    struct Row {
        const char* name;
        bool clear_command;
        FwFault refusal;
        std::vector<VK_WORD> held;
    };
    // Builds a refusal either as BUSY, with the command not executed, or as a CHECK CONDITION with
    // fixed sense data, so each path is exercised.
    const auto refused = [](VK_BYTE opcode, std::optional<std::uint16_t> device, bool busy) {
        FwFault f;
        f.bmic = opcode;
        f.write = true;
        f.device = device;
        if (busy) {
            f.not_executed = 0x08;
        } else {
            f.sense = qvsim::fixed_sense(0x05, 0x26, 0x00);
        }
        return f;
    };
    // Four rows: a refused clear request holds both logical drives, while a refusal of 0x51 on
    // device 1 during one-by-one deletion holds only drive 1.
    std::vector<Row> rows;
    for (const bool busy : {false, true}) {
        const char* how = busy ? "BUSY" : "CHECK CONDITION";
        rows.push_back({how, true, refused(0x6E, {}, busy), {0, 1}});
        rows.push_back({how, false, refused(0x51, 1, busy), {1}});
    }
    // Returns the stored contents of a logical drive's block, or 512 zero bytes if the block was
    // never written, so a missing block fails the signature checks below.
    const auto block = [&](VK_WORD n, std::uint64_t lba) {
        for (const auto& b : state().find_configured_drive(n)->blocks) {
            if (b.lba == lba) {
                return b.data;
            }
        }
        return qvsim::Bytes(512, 0);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + (row.clear_command ? ", clear request" : ", one by one"));
        FirmwareState st = TwoDrives();
        // Both logical drives get partition tables, since either may be the one held.
        for (auto& l : st.logical_drives) {
            qvsim::fw_seed_partition_tables(l);
        }
        // Setting the identify length without feature pages brings the version below 4, which
        // selects one-by-one deletion.
        if (!row.clear_command) {
            st.identify.even_more_flags = 0; // no feature pages: the version follows the identify length
            st.identify.fixed_length = 292;
        }
        st.faults = {row.refusal};
        ASSERT_NO_FATAL_FAILURE(Start(st));
        ASSERT_EQ(_VK_CDA(cda())->controller_firmware_feature_version >= 4, row.clear_command);
        EXPECT_EQ(VK_DoClearConfiguration(cda(), kClearConfigurationRemoveLogicalDrives), 0);
        // Counts 16-byte 0x8A CDBs, which are block writes.
        size_t block_writes = 0;
        for (const auto& cdb : SentCdbs()) {
            block_writes += cdb.size() == 16 && cdb[0] == 0x8A ? 1 : 0;
        }
        // Three overwrites per drive, and the three blocks written back to each drive still held.
        EXPECT_EQ(block_writes, 6 + 3 * row.held.size());
        // Only the held drives remain; in one-by-one deletion drive 0 was removed before drive 1
        // was refused.
        ASSERT_EQ(state().logical_drives.size(), row.held.size());
        for (const VK_WORD n : row.held) {
            SCOPED_TRACE(n);
            ASSERT_NE(state().find_configured_drive(n), nullptr);
            const qvsim::Bytes mbr = block(n, 0);
            // Bytes 510 and 511 of block 0 hold the MBR boot signature.
            EXPECT_EQ(mbr[510], 0x55);
            EXPECT_EQ(mbr[511], 0xAA);
            const qvsim::Bytes primary = block(n, 1);
            EXPECT_EQ(std::string(primary.begin(), primary.begin() + 8), "EFI PART");
            // The alternate GPT header is in the last block of the 1u << 20-block drive.
            const qvsim::Bytes alternate = block(n, (1u << 20) - 1);
            EXPECT_EQ(std::string(alternate.begin(), alternate.begin() + 8), "EFI PART");
        }
        // The library's re-read count must match what the controller still holds.
        EXPECT_EQ(VK_GetControllerTotalArrayCount(cda()), VK_WORD(row.held.size())) << "re-read";

        // Clears the faults on the live state, not on st, so the second call meets no refusal.
        state().faults.clear();
        // With nothing refused, the held drives are removed and the call reports it.
        EXPECT_EQ(VK_DoClearConfiguration(cda(), kClearConfigurationRemoveLogicalDrives),
                  ClearConfigurationLogicalDrivesRemoved);
        EXPECT_TRUE(state().logical_drives.empty());
    }
}

// Managed SED goes off with an SED-enabled logical drive only because that drive goes in the same call:
// when the controller refuses to remove it, managed SED stays on and nothing disables it.
TEST_F(ClearConfigurationHost, RefusedDeletionKeepsManagedSEDOn) {
    // BUSY and CHECK CONDITION must both keep managed SED on.
    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "BUSY" : "CHECK CONDITION");
        FirmwareState st = TwoDrives();
        WithManagedSED(st);
        FwFault refused;
        refused.bmic = 0x6E;
        refused.write = true;
        if (busy) {
            refused.not_executed = 0x08;
        } else {
            refused.sense = qvsim::fixed_sense(0x05, 0x26, 0x00);
        }
        st.faults = {refused};
        ASSERT_NO_FATAL_FAILURE(Start(st));
        const VK_DWORD asked =
            kClearConfigurationRemoveLogicalDrives | kClearConfigurationRemoveSEDEncryption;
        // Each action is allowed only because both are asked together: the SED-enabled drive goes
        // in the same call.
        ASSERT_EQ(VK_CanClearConfiguration(cda(), asked), kClearConfigurationRemoveLogicalDrivesAllowed |
                                                              kClearConfigurationRemoveSEDEncryptionAllowed);
        EXPECT_EQ(VK_DoClearConfiguration(cda(), asked), 0);
        // Any 0xE8 write fails the test, which covers the detail-4 disable seen in
        // EveryActionWithManagedSED.
        for (const qvsim::BmicCdb& b : Received()) {
            EXPECT_FALSE(b.write && b.opcode == 0xE8) << "detail " << b.detail;
        }
        EXPECT_EQ(state().logical_drives.size(), 2u);
        // Managed SED mode keeps the value WithManagedSED set.
        EXPECT_EQ(state().identify.managed_sed_mode, 0x3u);
    }
}

// Every action asked for on a controller with controller-based encryption: the encrypted logical drive
// goes first, so the encryption clear needs no master key; managed SED is not there to disable.
TEST_F(ClearConfigurationHost, EveryActionWithControllerEncryption) {
    // Starts from the encryption host's configured state and adds drives 4 and 5, flagging 5 for
    // CCM.
    FirmwareState st = telmar_encryption_host::ConfiguredLocal();
    for (VK_WORD pd = 4; pd < 6; ++pd) {
        st.add_drive(pd);
    }
    st.find_drive(5)->misc_drive_flags = 0x80;
    WithNVRAMClear(st);
    ASSERT_NO_FATAL_FAILURE(Start(st));
    // Guards the premise: without configured encryption, the expected answers below would not
    // apply.
    ASSERT_TRUE(CTRL_ENCRYPTION_IS_CONFIGURED(VK_GetControllerEncryptionStatus(cda())));
    // The answer includes NoSEDEncryptionSupport, so the result below carries no SED-disabled bit.
    EXPECT_EQ(VK_CanClearConfiguration(cda(), kEveryAction),
              kClearConfigurationRemoveLogicalDrivesAllowed | kClearConfigurationRemoveEncryptionAllowed |
                  kClearConfigurationClearNVRAMAllowed | kClearConfigurationClearPhysicalDriveCCMAllowed |
                  kClearConfigurationClearPhysicalDriveCCMNoCCM | kClearConfigurationNoSEDEncryptionSupport)
        << std::hex << VK_CanClearConfiguration(cda(), kEveryAction);
    EXPECT_EQ(VK_DoClearConfiguration(cda(), kEveryAction),
              ClearConfigurationLogicalDrivesRemoved | ClearConfigurationEncryptionConfigurationCleared |
                  ClearConfigurationNVRAMCleared | ClearConfigurationPhysicalDriveCCMCleared);
    // The same three 0x6E writes as without encryption, so the encryption clear adds no 0x6E
    // write.
    EXPECT_EQ(Clears(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{
                            {1, 0xFFFFFFFF}, {4, 0xFFFFFFFF}, {2, 5}}));
    EXPECT_TRUE(state().logical_drives.empty());
    EXPECT_EQ(state().updates.nvram_clears, 1u);
    EXPECT_EQ(state().find_drive(5)->misc_drive_flags, 0u);
    EXPECT_EQ(state().identify.managed_sed_mode, 0u);
    // Read back from the controller after the last re-initialisation.
    EXPECT_EQ(VK_GetControllerTotalArrayCount(cda()), 0);
    EXPECT_FALSE(CTRL_ENCRYPTION_IS_CONFIGURED(VK_GetControllerEncryptionStatus(cda())));
    // The low 16 status bits must all be zero after the clear, not just the configured bit.
    EXPECT_EQ(VK_GetControllerEncryptionStatus(cda()) & 0xFFFF, 0u);
    // Drive 5 now reports no CCM, so a later CCM clear would have nothing to do.
    EXPECT_EQ(VK_CanClearPhysicalDriveCCM(cda(), 5), kCanClearPhysicalDriveCCMNoCCM);
}

// The same request on a controller with managed SED and no controller-based encryption: the
// SED-enabled logical drive is removed in the same call, so managed SED may be turned off.
TEST_F(ClearConfigurationHost, EveryActionWithManagedSED) {
    FirmwareState st = TwoDrives();
    WithManagedSED(st);
    // Drive 6 is flagged here, so the CCM write is expected to carry specifier 6.
    st.find_drive(6)->misc_drive_flags = 0x80;
    ASSERT_NO_FATAL_FAILURE(Start(st));
    EXPECT_EQ(VK_CanClearConfiguration(cda(), kEveryAction),
              kClearConfigurationRemoveLogicalDrivesAllowed | kClearConfigurationRemoveSEDEncryptionAllowed |
                  kClearConfigurationClearPhysicalDriveCCMAllowed |
                  kClearConfigurationClearPhysicalDriveCCMNoCCM | kClearConfigurationNoEncryptionSupport |
                  kClearConfigurationClearNVRAMNotSupported)
        << std::hex << VK_CanClearConfiguration(cda(), kEveryAction);
    EXPECT_EQ(VK_DoClearConfiguration(cda(), kEveryAction), ClearConfigurationLogicalDrivesRemoved |
                                                                ClearConfigurationSEDEncryptionDisabled |
                                                                ClearConfigurationPhysicalDriveCCMCleared);
    // No NVRAM write, since this state lacks WithNVRAMClear and the answer was NotSupported.
    EXPECT_EQ(Clears(), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 0xFFFFFFFF}, {2, 6}}));
    bool sed_disable = false, encryption_write = false;
    for (const qvsim::BmicCdb& b : Received()) {
        // A write of opcode 0xE8 with detail 4 counts as the SED disable; 0x1E writes count as
        // encryption writes.
        sed_disable = sed_disable || (b.write && b.opcode == 0xE8 && b.detail == 4);
        encryption_write = encryption_write || (b.write && b.opcode == 0x1E);
    }
    EXPECT_TRUE(sed_disable);
    // No controller-based encryption is configured here, so no 0x1E write may go out.
    EXPECT_FALSE(encryption_write);
    EXPECT_TRUE(state().logical_drives.empty());
    EXPECT_EQ(state().updates.nvram_clears, 0u);
    EXPECT_EQ(state().identify.managed_sed_mode, 0u);
    EXPECT_EQ(state().find_drive(6)->misc_drive_flags, 0u);
    EXPECT_EQ(VK_GetControllerTotalArrayCount(cda()), 0);
    const VK_QWORD sed = VK_GetControllerSEDEncryptionStatus(cda());
    // Extracts the status field with the mask and shift, then tests its Enabled bit.
    EXPECT_EQ((sed & kControllerSEDEncryptionStatusMask) >> kControllerSEDEncryptionStatusShift &
                  kControllerSEDEncryptionStatusEnabled,
              0u)
        << std::hex << sed;
}

// The rules between actions, on facts a simulated controller cannot easily show at once.
TEST(ClearConfigurationPermission, RulesBetweenActions) {
    using telmar::direct::ClearConfigurationFacts;
    // Each row starts from RAID as both current and pending mode, with two logical units, and then
    // applies its edit.
    const auto facts = [](const std::function<void(ClearConfigurationFacts&)>& edit) {
        ClearConfigurationFacts f;
        f.mode = kControllerModeCurrentRAID | kControllerModePendingRAID;
        f.logical_unit_count = 2;
        if (edit) {
            edit(f);
        }
        return f;
    };
    // The sed_status bits the rows combine: managed SED enabled, and waiting for a password.
    const VK_QWORD kEnabled = 0x20, kWaiting = 0x40;
    struct Row {
        const char* name;
        ClearConfigurationFacts facts;
        VK_DWORD asked;
        VK_DWORD answer;
    };
    // Adding 0x01 to the asked set turns the encrypted-drives answer 0x4000 into 0x05. With
    // logical_unit_count 0 the drives cannot go, so the encryption answer returns, as 0x4100.
    const Row rows[] = {
        {"encrypted drives alone", facts([](auto& f) { f.encryption_reason = 4; }), 0x04, 0x4000},
        {"encrypted drives removed in the same call", facts([](auto& f) { f.encryption_reason = 4; }), 0x05,
         0x05},
        {"encode running, drives removed too", facts([](auto& f) { f.encryption_reason = 5; }), 0x05, 0x05},
        {"encode running", facts([](auto& f) { f.encryption_reason = 5; }), 0x04, 0x8000},
        {"not configured, drives removed too", facts([](auto& f) { f.encryption_reason = 3; }), 0x05, 0x1001},
        {"drives cannot go: encryption alone decides", facts([](auto& f) {
             f.encryption_reason = 4;
             // No logical units to remove, so asking for that removal cannot lift the encryption
             // block.
             f.logical_unit_count = 0;
         }),
         0x05, 0x4100},
        {"pending HBA",
         facts([](auto& f) { f.mode = kControllerModeCurrentRAID | kControllerModePendingHBA; }), 0x01,
         0x200},
        {"adapter password awaited with an SED-enabled drive", facts([](auto& f) {
             f.sed_status = kEnabled | kWaiting;
             f.sed_enabled_ld = true;
         }),
         0x01, 0x08000000},
        {"SED operation running", facts([](auto& f) {
             f.sed_supported = true;
             // Bit 25 of sed_status marks an SED operation in progress, per the row name.
             f.sed_status = kEnabled | (VK_QWORD{1} << 25);
         }),
         0x20, 0x04000000},
        {"SED waiting with an owned drive", facts([](auto& f) {
             f.sed_supported = true;
             f.sed_status = kEnabled | kWaiting;
             // An owned SED drive combined with a waiting status gives the same answer as a
             // password being awaited.
             f.owned_sed = true;
         }),
         0x20, 0x08000000},
        {"SED not enabled", facts([](auto& f) { f.sed_supported = true; }), 0x20, 0x02000000},
        {"CCM: locked, unsupported, other reasons", facts([](auto& f) {
             // Five reasons for five drives; the row expects these to fold into the single answer
             // 0x00600000.
             f.ccm_reasons = {4, 3, 7, 6, 2};
             f.ccm_drive_count = 5;
         }),
         0x10, 0x00600000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Calls the permission rule directly on the facts, with no simulated controller.
        EXPECT_EQ(telmar::direct::ClearConfigurationPermission(row.facts, row.asked), row.answer)
            << std::hex << row.answer;
    }
}

} // namespace

} // namespace telmar_clear_configuration_host_test
