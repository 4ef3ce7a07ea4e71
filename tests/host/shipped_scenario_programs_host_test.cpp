// What a library user's program does on the shipped scenarios, with public calls only: an encrypted
// logical drive it creates reads back encrypted and a crypto erase leaves its data reading as zeros
// (encryption_unconfigured.json); a RAID 1 it creates splits, re-mirrors and rolls back like the
// scenario's own (split_mirror_backup.json); the parity groups of the RAID 50 and 60 it creates read
// back group by group (eighteen_unassigned.json).
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "ptelm.h"
#include "ptelm_configuration.h"
#include "ptelm_encryption.h"
#include "ptelm_properties.h"
#include "qvsim/fw_state.h"
#include "qvsim/gtest.h"
#include "telmar_host_fixture.h"

namespace shipped_scenario_programs_host_test {

namespace {

using qvsim::Bytes;
using qvsim::FirmwareState;

const std::string kSource = QUORVEL_SOURCE_DIR;
const std::string kOfficer = "Recipe#Officer1";
const std::string kMasterKey = "RecipeMasterKey-3";

class ShippedScenarioPrograms : public telmar_host::ControllerHost {
protected:
    // The controller of a shipped scenario file, as the file describes it.
    void StartShipped(const std::string& file) {
        std::ifstream in(kSource + "/sim/scenarios/" + file);
        ASSERT_TRUE(in) << file;
        const auto j = nlohmann::json::parse(in);
        ASSERT_NO_FATAL_FAILURE(
            StartController(FirmwareState::from_json(j.at("controllers").at(0).at("fw"))));
        ASSERT_EQ(Initialize(), kInitializeSucceeded);
    }

    // A new array on `drives` holding one new logical drive of `level` and the largest size, staged in
    // the editable configuration; its number.
    VK_WORD StageLogicalDrive(const std::vector<VK_WORD>& drives, VK_BYTE level, VK_BYTE parity_groups) {
        const VK_WORD array = VK_CreateEditableArray(cda());
        EXPECT_NE(array, kInvalidArrayNumber);
        std::vector<VK_WORD> list = drives;
        EXPECT_EQ(VK_AddEditableArrayDataDrives(cda(), array, list.data(), list.size(), kExpandTypeAuto),
                  kAddEditableArrayDataDrivesOK);
        const VK_WORD ld = VK_CreateEditableLogicalDrive(cda());
        EXPECT_NE(ld, kInvalidLDNumber);
        EXPECT_EQ(VK_SetEditableLogicalDriveArray(cda(), ld, array), kSetEditableLogicalDriveArrayOK);
        EXPECT_EQ(VK_SetEditableLogicalDriveRAIDLevel(cda(), ld, level, parity_groups, kTrue),
                  kSetEditableLogicalDriveRAIDLevelOK);
        return ld;
    }

    void Lock(VK_WORD ld) { ASSERT_EQ(VK_LockEditableLogicalDrive(cda(), ld), kLockEditableLogicalDriveOK); }

    // Commits, then reads the controller again.
    void CommitAndReread() {
        ASSERT_EQ(VK_CommitEditableConfiguration(cda()), kCommitEditableConfigurationOK);
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
        VK_DestroyEditableConfiguration(cda());
        ASSERT_EQ(VK_ReInitializeCDA(cda()), kInitializeSucceeded);
    }

    std::vector<VK_WORD> DataDrives(VK_WORD array) {
        std::vector<VK_WORD> out;
        for (VK_WORD pd = VK_EnumerateArrayDataDrives(cda(), array, kInvalidPDNumber); pd != kInvalidPDNumber;
             pd = VK_EnumerateArrayDataDrives(cda(), array, pd)) {
            out.push_back(pd);
        }
        return out;
    }

    std::vector<VK_WORD> LogicalDrives() {
        std::vector<VK_WORD> out;
        VK_WORD ld = kInvalidLDNumber;
        FOREACH_LOGICAL_DRIVE(cda(), ld) {
            out.push_back(ld);
        }
        return out;
    }

    // READ(16) or WRITE(16) of one 512-byte block at the logical drive's LUN, sent to the simulated
    // controller as a host's block driver would.
    qvsim::Reply Block(bool write, VK_WORD ld, VK_QWORD lba, Bytes data = {}) {
        qvsim::Command c;
        c.transport = "ciss";
        c.cdb.assign(16, 0);
        c.cdb[0] = write ? 0x8A : 0x88;
        for (int k = 0; k < 8; ++k) {
            c.cdb[2 + k] = static_cast<VK_BYTE>(lba >> (56 - 8 * k));
        }
        c.cdb[13] = 1;
        c.lun_address = {static_cast<VK_BYTE>(ld), static_cast<VK_BYTE>(ld >> 8), 0, 0x40, 0, 0, 0, 0};
        c.direction = write ? qvsim::Direction::kOut : qvsim::Direction::kIn;
        c.data_in_length = write ? 0 : 512;
        c.data_out = std::move(data);
        return fw_->execute(c);
    }

    // Local encryption staged from scratch with plaintext volumes allowed, an encrypted RAID 1 on
    // drives 2 and 3 and a plaintext RAID 0 on drive 4, committed in one go; the two numbers.
    std::pair<VK_WORD, VK_WORD> EncryptAndCreate() {
        EXPECT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
        EXPECT_TRUE(VK_ChangeEditableControllerEncryption(cda(), kControllerEncryptionLocal));
        EXPECT_EQ(VK_SetEditableControllerEncryptionPassword(cda(), 0, kOfficer.c_str()),
                  kSetEditableControllerEncryptionPasswordOK);
        EXPECT_EQ(VK_SetEditableControllerEncryptionKey(cda(), kMasterKey.c_str()),
                  kSetEditableControllerEncryptionKeyOK);
        EXPECT_EQ(VK_AllowEditableEncryptionPlaintextVolumes(cda(), kTrue), kAllowPlaintextSuccess);
        const VK_WORD encrypted = StageLogicalDrive({2, 3}, kRAID1, 0);
        Lock(encrypted);
        const VK_WORD plain = StageLogicalDrive({4}, kRAID0, 0);
        EXPECT_EQ(VK_SetEditableLogicalDriveEncryption(
                      cda(), plain, kSetEditableLogicalDriveEncryptionDataPlaintext, kFalse),
                  kSetEditableLogicalDriveEncryptionOK);
        Lock(plain);
        CommitAndReread();
        return {encrypted, plain};
    }
};

TEST_F(ShippedScenarioPrograms, NewEncryptedLogicalDriveReadsBackEncryptedAndAPlaintextOnePlaintext) {
    ASSERT_NO_FATAL_FAILURE(StartShipped("encryption_unconfigured.json"));
    EXPECT_EQ(VK_GetControllerEncryption(cda()), kControllerEncryptionNone);
    const auto [encrypted, plain] = EncryptAndCreate();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(VK_GetControllerEncryption(cda()), kControllerEncryptionLocal);
    EXPECT_EQ(LogicalDrives(), (std::vector<VK_WORD>{0, encrypted, plain}));
    EXPECT_EQ(VK_GetLogicalDriveEncryptionInfo(cda(), encrypted) & kLogicalDriveEncryptionEnabled,
              kLogicalDriveEncryptionEnabled);
    EXPECT_EQ(VK_GetLogicalDriveEncryptionInfo(cda(), plain) & kLogicalDriveEncryptionEnabled, 0u);
    EXPECT_EQ(VK_GetLogicalDriveEncryptionInfo(cda(), 0) & kLogicalDriveEncryptionEnabled, 0u)
        << "the scenario's drive, made before encryption, stays plaintext";
    EXPECT_EQ(VK_GetLogicalDriveRAIDInfo(cda(), encrypted) & kRAIDLevelMask, kRAID1);
    EXPECT_EQ(DataDrives(VK_GetLogicalDriveArray(cda(), encrypted)), (std::vector<VK_WORD>{2, 3}));
}

TEST_F(ShippedScenarioPrograms, CryptoEraseLeavesWhatWasWrittenReadingAsZeros) {
    ASSERT_NO_FATAL_FAILURE(StartShipped("encryption_unconfigured.json"));
    const VK_WORD ld = EncryptAndCreate().first;
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(Block(true, ld, 40, Bytes(512, 0xE5)).scsi_status, 0);
    ASSERT_EQ(Block(false, ld, 40).data_in, Bytes(512, 0xE5));
    ASSERT_EQ(VK_CanCryptoEraseLogicalDrive(cda(), ld, 0, kOfficer.c_str()),
              kCanCryptoEraseLogicalDriveAllowed);
    ASSERT_EQ(VK_CryptoEraseLogicalDrive(cda(), ld, 0, kOfficer.c_str()), kTrue);
    EXPECT_EQ(Block(false, ld, 40).data_in, Bytes(512, 0x00));
    ASSERT_EQ(VK_ReInitializeCDA(cda()), kInitializeSucceeded);
    EXPECT_EQ(VK_GetLogicalDriveEncryptionInfo(cda(), ld) & kLogicalDriveEncryptionEnabled,
              kLogicalDriveEncryptionEnabled);
}

// A RAID 1 the program creates splits into a primary and a backup and joins again with `action`: a
// re-mirror keeps the primary's logical drive, a roll back the backup's, each on both drives again.
class CreatedMirror : public ShippedScenarioPrograms {
protected:
    void SplitAndJoin(VK_WORD action) {
        ASSERT_NO_FATAL_FAILURE(StartShipped("split_mirror_backup.json"));
        ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
        const VK_WORD ld = StageLogicalDrive({2, 3}, kRAID1, 0);
        ASSERT_NO_FATAL_FAILURE(Lock(ld));
        ASSERT_NO_FATAL_FAILURE(CommitAndReread());
        ASSERT_EQ(ld, 1);
        ASSERT_EQ(VK_GetLogicalDriveArray(cda(), ld), 1);
        for (const VK_WORD array : {0, 1}) {
            EXPECT_EQ(VK_CanCreateArraySplitMirrorBackup(cda(), array),
                      kCanCreateArraySplitMirrorBackupAllowed)
                << array;
        }

        // What the mirror held at the split, and what the primary is given after it.
        ASSERT_EQ(Block(true, ld, 5, Bytes(512, 0x11)).scsi_status, 0);
        const VK_WORD backup_array = VK_CreateArraySplitMirrorBackup(cda(), 1);
        ASSERT_NE(backup_array, kInvalidArrayNumber);
        const VK_WORD backup = 2; // the lowest free number
        EXPECT_EQ(LogicalDrives(), (std::vector<VK_WORD>{0, 1, backup}));
        EXPECT_EQ(VK_GetLogicalDriveArray(cda(), backup), backup_array);
        const VK_WORD primary_array = VK_GetLogicalDriveArray(cda(), ld);
        EXPECT_EQ(VK_GetArrayType(cda(), primary_array), kArrayTypeSplitMirrorPrimary);
        EXPECT_EQ(VK_GetArrayType(cda(), backup_array), kArrayTypeSplitMirrorBackup);
        EXPECT_EQ(DataDrives(primary_array), (std::vector<VK_WORD>{2}));
        EXPECT_EQ(DataDrives(backup_array), (std::vector<VK_WORD>{3}));
        EXPECT_EQ(VK_GetLogicalDriveSplitMirrorNumber(cda(), ld), backup);
        EXPECT_EQ(VK_GetArrayType(cda(), VK_GetLogicalDriveArray(cda(), 0)), kArrayTypeData);
        ASSERT_EQ(Block(true, ld, 5, Bytes(512, 0x22)).scsi_status, 0);

        ASSERT_EQ(VK_CanJoinArraySplitMirror(cda(), primary_array), kCanJoinArraySplitMirrorAllowed);
        ASSERT_EQ(VK_JoinArraySplitMirror(cda(), primary_array, action), kTrue);
        const VK_WORD kept = action == kJoinArraySplitMirrorRemirror ? ld : backup;
        EXPECT_EQ(LogicalDrives(), (std::vector<VK_WORD>{0, kept}));
        const VK_WORD joined = VK_GetLogicalDriveArray(cda(), kept);
        EXPECT_EQ(VK_GetArrayType(cda(), joined), kArrayTypeData);
        EXPECT_EQ(DataDrives(joined), (std::vector<VK_WORD>{2, 3}));
        EXPECT_EQ(VK_GetLogicalDriveRAIDInfo(cda(), kept) & kRAIDLevelMask, kRAID1);
        EXPECT_EQ(Block(false, kept, 5).data_in,
                  Bytes(512, action == kJoinArraySplitMirrorRemirror ? 0x22 : 0x11));
    }
};

TEST_F(CreatedMirror, SplitsAndReMirrors) {
    SplitAndJoin(kJoinArraySplitMirrorRemirror);
}

TEST_F(CreatedMirror, SplitsAndRollsBack) {
    SplitAndJoin(kJoinArraySplitMirrorRollback);
}

// RAID 6, 50 and 60 side by side in one commit; each parity RAID's groups read back as runs of its
// drives in order.
TEST_F(ShippedScenarioPrograms, ParityGroupsOfCreatedRaid50And60ReadBackGroupByGroup) {
    ASSERT_NO_FATAL_FAILURE(StartShipped("eighteen_unassigned.json"));
    ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
    const VK_WORD raid6 = StageLogicalDrive({0, 1, 2, 3}, kRAID6, 0);
    ASSERT_NO_FATAL_FAILURE(Lock(raid6));
    const VK_WORD raid50 = StageLogicalDrive({4, 5, 6, 7, 8, 9}, kRAID50, 2);
    ASSERT_NO_FATAL_FAILURE(Lock(raid50));
    const VK_WORD raid60 = StageLogicalDrive({10, 11, 12, 13, 14, 15, 16, 17}, kRAID60, 2);
    ASSERT_NO_FATAL_FAILURE(Lock(raid60));
    ASSERT_NO_FATAL_FAILURE(CommitAndReread());

    struct Case {
        VK_WORD ld;
        VK_BYTE level;
        std::vector<std::vector<VK_WORD>> groups;
    };
    const std::vector<Case> cases = {
        {raid50, kRAID50, {{4, 5, 6}, {7, 8, 9}}},
        {raid60, kRAID60, {{10, 11, 12, 13}, {14, 15, 16, 17}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ld);
        EXPECT_EQ(VK_GetLogicalDriveRAIDInfo(cda(), c.ld), (2 << 8) | c.level);
        PRAID_GROUP_INFO info = nullptr;
        ASSERT_EQ(VK_CreateLogicalDriveRaidGroupEnumerator(cda(), c.ld, &info), 2 << 8);
        ASSERT_NE(info, nullptr);
        std::vector<std::vector<VK_WORD>> read(c.groups.size());
        for (VK_BYTE g = 0; g < read.size(); ++g) {
            for (VK_WORD pd = VK_EnumerateParityGroupPhysicalDrives(info, g, kInvalidPDNumber);
                 pd != kInvalidPDNumber; pd = VK_EnumerateParityGroupPhysicalDrives(info, g, pd)) {
                read[g].push_back(pd);
            }
        }
        EXPECT_EQ(VK_EnumerateParityGroupPhysicalDrives(info, 2, kInvalidPDNumber), kInvalidPDNumber);
        VK_DestroyLogicalDriveRaidGroupEnumerator(info);
        EXPECT_EQ(read, c.groups);
    }
    PRAID_GROUP_INFO none = nullptr;
    EXPECT_EQ(VK_CreateLogicalDriveRaidGroupEnumerator(cda(), raid6, &none), 0) << "RAID 6 has no groups";
    EXPECT_EQ(none, nullptr);
}

} // namespace

} // namespace shipped_scenario_programs_host_test
