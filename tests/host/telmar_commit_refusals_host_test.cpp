// A commit whose step is refused (CHECK CONDITION, BUSY, or a reply cut short where the step reads)
// against a simulated controller: the steps that rest on the refused one are not sent, the answer names
// each of them by its bit, the controller still holds what it held, and a second commit succeeds.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "commit_refusal.h"
#include "ppavl_platform.h"
#include "ptelm.h"
#include "ptelm_configuration.h"
#include "ptelm_encryption.h"
#include "qvsim/bytes.h"
#include "qvsim/fw_state.h"
#include "staged_config_fixture.h"
#include "telm_encryption_requests.h"
#include "telm_private.h"
#include "telmar_encryption_host.h"
#include "telmar_host_fixture.h"
#include "../unit/telmar_log_capture.h"

namespace telmar_commit_refusals_host_test {

namespace {

using namespace telmar_encryption_host;
using qvsim::Bytes;
using qvsim::FirmwareState;
using qvsim::FwFault;

constexpr VK_UINT64 kDelete = kEditableConfigurationCommitErrorDeleteLogicalDrive;
constexpr VK_UINT64 kParams = kEditableConfigurationCommitErrorSettingControllerParams;
constexpr VK_UINT64 kCreatePlain = kEditableConfigurationCommitErrorCreatePlainTextLogicalDrives;
constexpr VK_UINT64 kCreateEncrypted = kEditableConfigurationCommitErrorCreateEncryptedLogicalDrives;
constexpr VK_UINT64 kRekey = kEditableConfigurationCommitErrorRekeyToPlainText;
constexpr VK_UINT64 kLabels = kEditableConfigurationCommitErrorLogicalDriveLabels;
constexpr VK_UINT64 kSettings = kEditableConfigurationCommitErrorEncryptionSettings;

using staged_host::Name;
using staged_host::Refusal;
using staged_host::RefusedBmic;

FwFault RefusedEncryption(VK_BYTE function, Refusal how) {
    return how == Refusal::kBusy ? NotExecuted(function, true) : Refused(function, true);
}

const std::array<std::uint8_t, 16> kBootId{0x60, 0x0A, 0x0B, 0x0C, 0x11, 0x22, 0x33, 0x44,
                                           0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC};
const std::array<std::uint8_t, 16> kOtherId{0x60, 0x0A, 0x0B, 0x0C, 0x01, 0x02, 0x03, 0x04,
                                            0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0D};

// Drives 0-5: logical drive 0 on drives 0 and 1, logical drive 1 (a mirror) on 2 and 3, each with an
// MBR and GPT headers; drives 4, 5 and 6 free. Encrypting: a configured local controller with encryption
// and plaintext volumes on, logical drive 0 encrypted. Otherwise no encryption and no feature pages, of
// firmware feature version 3, which deletes every drive one by one.
FirmwareState TwoDrives(bool encrypting) {
    FirmwareState st = encrypting ? ConfiguredLocal() : FirmwareState{};
    if (!encrypting) {
        st.identify.even_more_flags = 0;
        st.identify.fixed_length = 292;
        for (VK_WORD d = 0; d < 4; ++d) {
            st.add_drive(d);
        }
        st.add_configured_drive(0, {0, 1}, 1 << 20);
        st.add_configured_drive(1, {2, 3}, 1 << 20);
    }
    st.add_drive(4);
    st.add_drive(5);
    st.add_drive(6);
    st.find_configured_drive(1)->fault_tolerance = 2;
    st.find_configured_drive(0)->page83_id = kBootId;
    st.find_configured_drive(1)->page83_id = kOtherId;
    for (auto& l : st.logical_drives) {
        qvsim::fw_seed_partition_tables(l);
    }
    return st;
}

// TwoDrives(false) on a controller with boot volumes, logical drive 0 its primary one.
FirmwareState BootFromDriveZero() {
    FirmwareState st = TwoDrives(false);
    st.identify.yet_more_flags |= 0x10000000;
    st.parameters.primary_boot_lun = kBootId;
    return st;
}

class CommitRefusalsHost : public EncryptionHost {
protected:
    void StartStaged(FirmwareState st) {
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
        host().clear_requests();
        state().updates.writes.clear();
    }
    PEDITABLE_CONFIGURATION config() { return _VK_CDA(cda())->editable_configuration; }
    PEDITABLE_LOGICAL_DRIVE ld(VK_WORD n) { return config()->editable_ld_list[n]; }

    void StageDeletion(VK_WORD n) { staged_host::StageDeletion(*config(), n); }
    // A new mirror on drives 4 and 5, with drive 6 as its spare when asked, staged through the editing
    // functions; its number.
    VK_WORD StageNewMirror(bool encrypted, bool spare = false, std::array<VK_WORD, 2> drives = {4, 5}) {
        const VK_WORD a = VK_CreateEditableArray(cda());
        EXPECT_EQ(VK_AddEditableArrayDataDrives(cda(), a, drives.data(), 2, kExpandTypeAuto),
                  kAddEditableArrayDataDrivesOK);
        const VK_WORD n = VK_CreateEditableLogicalDrive(cda());
        EXPECT_LT(n, kMaxLogicalDrivesSupported);
        if (n >= kMaxLogicalDrivesSupported) {
            return n;
        }
        EXPECT_EQ(VK_SetEditableLogicalDriveArray(cda(), n, a), kSetEditableLogicalDriveArrayOK);
        EXPECT_EQ(VK_SetEditableLogicalDriveRAIDLevel(cda(), n, kRAID1, 0, true),
                  kSetEditableLogicalDriveRAIDLevelOK);
        EXPECT_EQ(VK_LockEditableLogicalDrive(cda(), n), kLockEditableLogicalDriveOK);
        if (spare) {
            EXPECT_EQ(VK_AddEditableArraySpareDrive(cda(), a, kSpareDriveTypeDedicated, 6),
                      kAddEditableSpareDriveOK);
        }
        ld(n)->flags = encrypted ? ld(n)->flags | kEditableLDEncrypted : ld(n)->flags & ~kEditableLDEncrypted;
        return n;
    }
    // The commit a user would run: with the officer's login on a controller with encryption (a new
    // plaintext drive's rekey needs it), and for deletions.
    VK_BYTE Commit() {
        if (VK_GetControllerEncryption(cda()) != kControllerEncryptionNone ||
            config()->deleted_ld_count > 0) {
            return VK_CommitEncryptedEditableConfiguration(cda(), 0, kOfficer.c_str());
        }
        return VK_CommitEditableConfiguration(cda());
    }
    // The same staging (`stage`) on the controller as it is now, every fault gone, committed whole by
    // `commit`; the request log holds that commit's requests.
    template <class Stage, class Commit> void CommitAgain(Stage stage, Commit commit) {
        SCOPED_TRACE("staged again");
        state().faults.clear();
        ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
        ASSERT_NO_FATAL_FAILURE(stage());
        host().clear_requests();
        EXPECT_EQ(commit(), kCommitEditableConfigurationOK);
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
    }
    bool StagePrimaryBoot(VK_WORD ld_number) {
        return VK_ChangeEditableControllerBootVolume(cda(), kBootableVolumePrecedencePrimary,
                                                     kBootableVolumeDriveTypeLogical, ld_number) != kFalse;
    }
    // How many writes the controller received, refused ones too, as WriteSequence() names them.
    long Count(const std::string& write) {
        const auto w = WriteSequence();
        return std::count(w.begin(), w.end(), write);
    }
    // The logical drives the writes of `opcode` named (0x51, 0x57), refused ones too.
    std::vector<VK_WORD> Named(VK_BYTE opcode) {
        std::vector<VK_WORD> out;
        for (const qvsim::BmicCdb& b : Received()) {
            if (b.write && b.opcode == opcode) {
                out.push_back(static_cast<VK_WORD>(b.lun()));
            }
        }
        return out;
    }
    // The 0x1E functions written, in order.
    std::vector<int> EncryptionFunctions() {
        std::vector<int> out;
        for (const Sent& s : EncryptionCommands()) {
            if (s.write && s.function != int(kEncryptionFunctionVerifyPassword)) {
                out.push_back(s.function);
            }
        }
        return out;
    }
    Bytes Block(VK_WORD n, std::uint64_t lba) {
        const qvsim::FwLogicalDrive* l = state().find_configured_drive(n);
        if (l != nullptr) {
            for (const auto& b : l->blocks) {
                if (b.lba == lba) {
                    return b.data;
                }
            }
        }
        return Bytes(512, 0);
    }
    // Logical drive `n` on the controller with `members` and both partition tables signed.
    void ExpectIntact(VK_WORD n, const std::vector<std::uint16_t>& members) {
        SCOPED_TRACE(n);
        const qvsim::FwLogicalDrive* l = state().find_configured_drive(n);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->members, members);
        const Bytes mbr = Block(n, 0);
        ASSERT_EQ(mbr.size(), 512u);
        EXPECT_EQ(mbr[510], 0x55);
        EXPECT_EQ(mbr[511], 0xAA);
        const Bytes primary = Block(n, 1);
        EXPECT_EQ(std::string(primary.begin(), primary.begin() + 8), "EFI PART");
        const Bytes alternate = Block(n, (1u << 20) - 1);
        EXPECT_EQ(std::string(alternate.begin(), alternate.begin() + 8), "EFI PART");
    }
};

// ---- Deletion refused ----

// The new mirror takes the number of a drive whose deletion the controller refused. Nothing may act on
// that number for it: no creation (which would rewrite the surviving drive), no plaintext rekey (which
// would drop its data), no label. The surviving drive keeps its partition tables, since the overwrite
// before the deletion is written back.
TEST_F(CommitRefusalsHost, ARefusedDeletionWithholdsTheDriveThatWasToTakeItsNumber) {
    struct Row {
        const char* name;
        bool encrypting;
        std::vector<VK_WORD> deleted;
        FwFault refusal;
        VK_WORD number; // of the new mirror
        VK_UINT64 bits;
        std::vector<VK_WORD> held;
        long refused_deletions; // of `number`
        Refusal how;
        bool spare = false; // the new mirror has one
    };
    std::vector<Row> rows;
    for (Refusal how : {Refusal::kCheckCondition, Refusal::kBusy}) {
        rows.push_back({"one drive",
                        true,
                        {1},
                        RefusedBmic(0x51, true, 1, how),
                        1,
                        kDelete | kCreatePlain | kRekey | kLabels,
                        {1},
                        1,
                        how});
        rows.push_back({"every drive, clear request",
                        true,
                        {0, 1},
                        RefusedBmic(0x6E, true, {}, how),
                        0,
                        kDelete | kCreatePlain | kRekey | kLabels,
                        {0, 1},
                        0,
                        how});
        rows.push_back({"every drive one by one",
                        false,
                        {0, 1},
                        RefusedBmic(0x51, true, 0, how),
                        0,
                        kDelete | kCreatePlain | kLabels,
                        {0},
                        1,
                        how});
        // Its spare is written after the controller-level settings: onto the surviving drive, were it sent.
        rows.push_back({"one drive, the new mirror with a spare",
                        false,
                        {1},
                        RefusedBmic(0x51, true, 1, how),
                        1,
                        kDelete | kCreatePlain | kLabels | kEditableConfigurationCommitErrorSpareDriveChanges,
                        {1},
                        1,
                        how,
                        true});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + ", " + Name(row.how));
        ASSERT_NO_FATAL_FAILURE(StartStaged(TwoDrives(row.encrypting)));
        for (VK_WORD n : row.deleted) {
            ASSERT_NO_FATAL_FAILURE(StageDeletion(n));
        }
        ASSERT_EQ(StageNewMirror(false, row.spare), row.number);
        state().faults = {row.refusal};
        host().clear_requests();
        TelmarLogCapture log;
        EXPECT_EQ(Commit(), kCommitEditableConfigurationFailedAdditionalErrors);
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), row.bits);
        const std::string number = std::to_string(row.number);
        const auto created = Named(0x51);
        EXPECT_EQ(std::count(created.begin(), created.end(), row.number), row.refused_deletions)
            << "only the refused deletion";
        EXPECT_TRUE(Named(0x57).empty());
        EXPECT_EQ(Count("1E/16"), 0);
        EXPECT_EQ(TelmarLogCapture::Count("Ld " + number + " still held by the controller: not created\n"),
                  1u);
        for (VK_WORD n : row.held) {
            ASSERT_NO_FATAL_FAILURE(ExpectIntact(n, n == 0 ? std::vector<std::uint16_t>{0, 1}
                                                           : std::vector<std::uint16_t>{2, 3}));
            EXPECT_TRUE(state().find_configured_drive(n)->spares.empty());
        }
        if (row.encrypting) {
            EXPECT_EQ(state().find_configured_drive(0)->encryption_flags & 0x01, 0x01);
        }

        // Once the controller takes the deletion the same staging commits.
        state().faults.clear();
        ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
        for (VK_WORD n : row.held) {
            ASSERT_NO_FATAL_FAILURE(StageDeletion(n));
        }
        ASSERT_EQ(StageNewMirror(false, row.spare), row.number);
        EXPECT_EQ(Commit(), kCommitEditableConfigurationOK);
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
        ASSERT_NE(state().find_configured_drive(row.number), nullptr);
        EXPECT_EQ(state().find_configured_drive(row.number)->members, (std::vector<std::uint16_t>{4, 5}));
        EXPECT_EQ(state().find_configured_drive(row.number)->encryption_flags & 0x01, 0x00);
        EXPECT_EQ(state().find_configured_drive(row.number)->spares,
                  row.spare ? std::vector<std::uint16_t>{6} : std::vector<std::uint16_t>{});
        StopController();
    }
}

// The drives of a drive whose deletion was refused are still its own: a new drive staged on them (here
// under the number of a drive whose deletion went through) is withheld, since its creation would
// write over the drive that stays.
TEST_F(CommitRefusalsHost, ARefusedDeletionWithholdsANewDriveOnItsDrives) {
    struct Row {
        const char* name;
        std::array<VK_WORD, 2> drives; // of the new mirror
    };
    const Row rows[] = {{"both its drives", {2, 3}}, {"one of its drives", {3, 4}}};
    for (const Row& row : rows) {
        for (Refusal how : {Refusal::kCheckCondition, Refusal::kBusy}) {
            SCOPED_TRACE(std::string(row.name) + ", " + Name(how));
            ASSERT_NO_FATAL_FAILURE(StartStaged(TwoDrives(false)));
            ASSERT_EQ(VK_DeleteEditableArray(cda(), 1), kDeleteEditableArrayOK);
            ASSERT_EQ(VK_DeleteEditableArray(cda(), 0), kDeleteEditableArrayOK);
            ASSERT_EQ(StageNewMirror(false, false, row.drives), 0);
            state().faults = {RefusedBmic(0x51, true, 1, how)};
            host().clear_requests();
            TelmarLogCapture log;
            EXPECT_EQ(Commit(), kCommitEditableConfigurationFailedAdditionalErrors);
            EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), kDelete | kCreatePlain | kLabels);
            EXPECT_EQ(Named(0x51), (std::vector<VK_WORD>{0, 1})) << "the two deletions alone";
            EXPECT_TRUE(Named(0x57).empty());
            EXPECT_EQ(TelmarLogCapture::Count("Ld 0 placed on drives ld 1 still holds: not created\n"), 1u);
            EXPECT_EQ(state().find_configured_drive(0), nullptr);
            ASSERT_NO_FATAL_FAILURE(ExpectIntact(1, {2, 3}));

            // Once the controller takes the deletion the same staging commits.
            state().faults.clear();
            ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
            ASSERT_EQ(VK_DeleteEditableArray(cda(), 0), kDeleteEditableArrayOK);
            ASSERT_EQ(StageNewMirror(false, false, row.drives), 0);
            EXPECT_EQ(Commit(), kCommitEditableConfigurationOK);
            EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
            EXPECT_EQ(state().find_configured_drive(1), nullptr);
            ASSERT_NE(state().find_configured_drive(0), nullptr);
            EXPECT_EQ(state().find_configured_drive(0)->members,
                      (std::vector<std::uint16_t>{row.drives[0], row.drives[1]}));
            StopController();
        }
    }
}

// Logical drives 0 and 1 on drives 0 and 1, 1 behind 0; both deleted, the deletion of 1 refused, and a
// new mirror staged on the same drives under number 0. Only the blocks logical drive 1 keeps are held:
// the new drive may end exactly where they start or start exactly where they end, but not take them;
// a size of 0 (the rest of each drive) reaches past them.
TEST_F(CommitRefusalsHost, ANewDriveBesideTheBlocksAHeldDriveKeepsTakesNoneOfThem) {
    constexpr VK_QWORD kHeld = 1u << 20;   // logical drive 1's offset and blocks per drive
    constexpr VK_QWORD kSize = 128 * 8160; // whole cylinders and strips: a mirror's blocks per drive
    struct Row {
        const char* name;
        VK_QWORD offset;
        VK_QWORD size; // 0: the rest of each drive, from the offset
        bool created;
    };
    const Row rows[] = {
        {"ending where the held blocks start", kHeld - kSize, kSize, true},
        {"starting where the held blocks end", 2 * kHeld, kSize, true},
        {"of size 0 from offset 0", 0, 0, false},
    };
    for (const Row& row : rows) {
        for (Refusal how : {Refusal::kCheckCondition, Refusal::kBusy}) {
            SCOPED_TRACE(std::string(row.name) + ", " + Name(how));
            FirmwareState st = TwoDrives(false);
            st.logical_drives.clear();
            for (VK_WORD n = 0; n < 2; ++n) {
                auto& l = st.add_configured_drive(n, {0, 1}, kHeld, n * kHeld);
                l.fault_tolerance = 2;
                qvsim::fw_seed_partition_tables(l);
            }
            ASSERT_NO_FATAL_FAILURE(StartStaged(st));
            ASSERT_EQ(VK_DeleteEditableArray(cda(), 0), kDeleteEditableArrayOK);
            ASSERT_EQ(StageNewMirror(false, false, {0, 1}), 0);
            // As the size setter leaves a mirror, the drive being locked.
            ld(0)->drive_size_blocks = row.size;
            ld(0)->physical_drive_blocks_per_drive = row.size;
            ld(0)->physical_drive_offset_block = row.offset;
            state().faults = {RefusedBmic(0x51, true, 1, how)};
            host().clear_requests();
            TelmarLogCapture log;
            EXPECT_EQ(Commit(), kCommitEditableConfigurationFailedAdditionalErrors);
            EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()),
                      row.created ? kDelete : kDelete | kCreatePlain | kLabels);
            EXPECT_EQ(Named(0x51),
                      (row.created ? std::vector<VK_WORD>{0, 1, 0} : std::vector<VK_WORD>{0, 1}));
            EXPECT_EQ(TelmarLogCapture::Count("Ld 0 placed on drives ld 1 still holds: not created\n"),
                      row.created ? 0u : 1u);
            ASSERT_NO_FATAL_FAILURE(ExpectIntact(1, {0, 1}));
            EXPECT_EQ(state().find_configured_drive(1)->offset, kHeld);
            const qvsim::FwLogicalDrive* created = state().find_configured_drive(0);
            ASSERT_EQ(created != nullptr, row.created);
            if (created != nullptr) {
                EXPECT_EQ(created->offset, row.offset);
                EXPECT_EQ(created->blocks_per_drive, row.size);
            }
            StopController();
        }
    }
}

// One of the kept drive's members staged as a spare of logical drive 0 (a mirror here): the spare write
// would give logical drive 0 a drive logical drive 1 still uses, so it is not sent.
TEST_F(CommitRefusalsHost, ARefusedDeletionWithholdsASpareTakenFromItsDrives) {
    for (Refusal how : {Refusal::kCheckCondition, Refusal::kBusy}) {
        SCOPED_TRACE(Name(how));
        FirmwareState st = TwoDrives(false);
        st.find_configured_drive(0)->fault_tolerance = 2;
        ASSERT_NO_FATAL_FAILURE(StartStaged(st));
        ASSERT_EQ(VK_DeleteEditableArray(cda(), 1), kDeleteEditableArrayOK);
        ASSERT_EQ(VK_AddEditableArraySpareDrive(cda(), 0, kSpareDriveTypeDedicated, 2),
                  kAddEditableSpareDriveOK);
        state().faults = {RefusedBmic(0x51, true, 1, how)};
        host().clear_requests();
        TelmarLogCapture log;
        EXPECT_EQ(Commit(), kCommitEditableConfigurationFailedAdditionalErrors);
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()),
                  kDelete | kEditableConfigurationCommitErrorSpareDriveChanges);
        EXPECT_EQ(Named(0x51), (std::vector<VK_WORD>{1})) << "the refused deletion alone";
        EXPECT_EQ(TelmarLogCapture::Count("Ld 0 placed on drives ld 1 still holds: not written\n"), 1u);
        EXPECT_TRUE(state().find_configured_drive(0)->spares.empty());
        ASSERT_NO_FATAL_FAILURE(ExpectIntact(1, {2, 3}));

        state().faults.clear();
        ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
        ASSERT_EQ(VK_DeleteEditableArray(cda(), 1), kDeleteEditableArrayOK);
        ASSERT_EQ(VK_AddEditableArraySpareDrive(cda(), 0, kSpareDriveTypeDedicated, 2),
                  kAddEditableSpareDriveOK);
        EXPECT_EQ(Commit(), kCommitEditableConfigurationOK);
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
        EXPECT_EQ(state().find_configured_drive(1), nullptr);
        EXPECT_EQ(state().find_configured_drive(0)->spares, (std::vector<std::uint16_t>{2}));
        StopController();
    }
}

// Encryption may be turned off only once no encrypted drive is left, so a disable staged with the
// deletion of the encrypted drive rests on that deletion: refused, the disable is not sent either.
TEST_F(CommitRefusalsHost, ARefusedDeletionOfAnEncryptedDriveKeepsEncryptionOn) {
    for (Refusal how : {Refusal::kCheckCondition, Refusal::kBusy}) {
        SCOPED_TRACE(Name(how));
        ASSERT_NO_FATAL_FAILURE(StartStaged(TwoDrives(true)));
        ASSERT_EQ(VK_DeleteEditableArray(cda(), 0), kDeleteEditableArrayOK);
        ASSERT_EQ(VK_ToggleEditableControllerEncryption(cda(), kFalse),
                  kToggleEditableControllerEncryptionOK);
        state().faults = {RefusedBmic(0x51, true, 0, how)};
        host().clear_requests();
        TelmarLogCapture log;
        EXPECT_EQ(Commit(), kCommitEditableConfigurationFailedAdditionalErrors);
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()),
                  kDelete | kEditableConfigurationCommitErrorEncryptionDisable);
        EXPECT_EQ(EncryptionFunctions(), std::vector<int>{}) << "no disable sent";
        EXPECT_EQ(
            TelmarLogCapture::Count("Encrypted ld 0 still held by the controller: encryption not disabled\n"),
            1u);
        ASSERT_NO_FATAL_FAILURE(ExpectIntact(0, {0, 1}));
        EXPECT_EQ(state().find_configured_drive(0)->encryption_flags & 0x01, 0x01);
        EXPECT_TRUE(VK_GetControllerEncryptionStatus(cda()) & kControllerEncryptionEnabled);

        state().faults.clear();
        ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
        ASSERT_EQ(VK_DeleteEditableArray(cda(), 0), kDeleteEditableArrayOK);
        ASSERT_EQ(VK_ToggleEditableControllerEncryption(cda(), kFalse),
                  kToggleEditableControllerEncryptionOK);
        EXPECT_EQ(Commit(), kCommitEditableConfigurationOK);
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
        EXPECT_EQ(state().find_configured_drive(0), nullptr);
        EXPECT_FALSE(VK_GetControllerEncryptionStatus(cda()) & kControllerEncryptionEnabled);
        StopController();
    }
}

// The disable rests on the encrypted drive's deletion alone: staged with the deletions of both drives
// (a third, plaintext, stays, so each goes by itself), a refused deletion of the plaintext one answers
// that deletion's bit and nothing else, and encryption goes off with the encrypted drive gone.
TEST_F(CommitRefusalsHost, ARefusedDeletionOfAPlaintextDriveLetsTheDisableGoOut) {
    for (Refusal how : {Refusal::kCheckCondition, Refusal::kBusy}) {
        SCOPED_TRACE(Name(how));
        FirmwareState st = TwoDrives(true);
        qvsim::fw_seed_partition_tables(st.add_configured_drive(2, {4, 5}, 1 << 20));
        ASSERT_NO_FATAL_FAILURE(StartStaged(std::move(st)));
        ASSERT_EQ(VK_DeleteEditableArray(cda(), 1), kDeleteEditableArrayOK);
        ASSERT_EQ(VK_DeleteEditableArray(cda(), 0), kDeleteEditableArrayOK);
        ASSERT_EQ(VK_ToggleEditableControllerEncryption(cda(), kFalse),
                  kToggleEditableControllerEncryptionOK);
        state().faults = {RefusedBmic(0x51, true, 1, how)};
        host().clear_requests();
        EXPECT_EQ(Commit(), kCommitEditableConfigurationFailedAdditionalErrors);
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), kDelete);
        EXPECT_EQ(EncryptionFunctions(), std::vector<int>{13}) << "the disable sent";
        EXPECT_EQ(state().find_configured_drive(0), nullptr);
        ASSERT_NO_FATAL_FAILURE(ExpectIntact(1, {2, 3}));
        EXPECT_EQ(state().find_configured_drive(1)->encryption_flags & 0x01, 0x00);
        EXPECT_FALSE(VK_GetControllerEncryptionStatus(cda()) & kControllerEncryptionEnabled);
        StopController();
    }
}

// The clear of the encryption configuration (for mode none, or to build express local, or local out of
// express) drops the key of every encrypted drive still there, so staged with the deletion of both
// encrypted drives it rests on that deletion, as the disable does: refused (all at once, or ld 0 alone
// beside a plaintext drive that stays), no 0x1E request goes out, the drives keep their key and data and
// the controller its configuration, and the answer names the deletion and the clear (mode none) or the
// settings (another mode). The same staging then commits whole.
TEST_F(CommitRefusalsHost, AClearWaitsForTheDeletionOfTheEncryptedDrives) {
    constexpr VK_UINT64 kClear = kEditableConfigurationCommitErrorClearEncryption;
    struct Row {
        const char* name;
        bool express_before;
        bool third_drive; // a plaintext drive that stays, so each deletion goes by itself
        VK_BYTE mode;
        VK_BYTE deletion; // the BMIC refused: 0x6E for every drive at once, 0x51 for ld 0
        VK_UINT64 bits;
        std::vector<int> again; // the 0x1E writes of the same staging taken
    };
    const Row rows[] = {
        {"mode none, every drive at once", false, false, kControllerEncryptionNone, 0x6E, kClear, {18}},
        {"mode none, one by one", false, true, kControllerEncryptionNone, 0x51, kClear, {18}},
        {"express local",
         false,
         false,
         kControllerEncryptionExpressLocal,
         0x6E,
         kSettings,
         {18, 12, 19, 13, 21}},
        {"express to local", true, false, kControllerEncryptionLocal, 0x6E, kSettings, {18, 12, 19, 13}},
    };
    for (const Row& row : rows) {
        for (Refusal how : {Refusal::kCheckCondition, Refusal::kErrno}) {
            SCOPED_TRACE(std::string(row.name) + ", " + Name(how));
            FirmwareState st = TwoDrives(true);
            st.set_page("encryption", {0x01 | 0x40});
            st.encryption.features = {0xFF, 0xFF, 0xFF};
            st.find_configured_drive(1)->encryption_flags = 0x01;
            if (row.express_before) {
                ExpressModeOn(st);
            }
            if (row.third_drive) {
                qvsim::fw_seed_partition_tables(st.add_configured_drive(2, {4, 5}, 1 << 20));
            }
            const VK_BYTE mode_before =
                row.express_before ? kControllerEncryptionExpressLocal : kControllerEncryptionLocal;
            // An express controller's officer password is generated: its caller commits without.
            const auto commit = [&] {
                return row.express_before ? VK_CommitEditableConfiguration(cda()) : Commit();
            };
            const auto stage = [&] {
                // The second array takes the first one's number once that is gone.
                ASSERT_EQ(VK_DeleteEditableArray(cda(), 0), kDeleteEditableArrayOK);
                ASSERT_EQ(VK_DeleteEditableArray(cda(), 0), kDeleteEditableArrayOK);
                ASSERT_TRUE(VK_ChangeEditableControllerEncryption(cda(), row.mode));
                if (row.mode == kControllerEncryptionLocal) {
                    ASSERT_EQ(VK_SetEditableControllerEncryptionPassword(cda(), 0, "Officer#9"),
                              kSetEditableControllerEncryptionPasswordOK);
                    ASSERT_EQ(VK_SetEditableControllerEncryptionKey(cda(), "LocalMasterKey-02"),
                              kSetEditableControllerEncryptionKeyOK);
                }
            };
            ASSERT_NO_FATAL_FAILURE(StartStaged(st));
            ASSERT_NO_FATAL_FAILURE(stage());
            state().faults = {
                RefusedBmic(row.deletion, true,
                            row.deletion == 0x51 ? std::optional<std::uint16_t>(0) : std::nullopt, how)};
            host().clear_requests();
            TelmarLogCapture log;
            EXPECT_EQ(commit(), kCommitEditableConfigurationFailedAdditionalErrors);
            EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), kDelete | row.bits);
            EXPECT_EQ(EncryptionFunctions(), std::vector<int>{}) << "no clear sent";
            EXPECT_EQ(
                TelmarLogCapture::Count(
                    "Encrypted ld 0 still held by the controller: encryption configuration not cleared\n"),
                1u);
            ASSERT_NO_FATAL_FAILURE(ExpectIntact(0, {0, 1}));
            EXPECT_EQ(state().find_configured_drive(0)->encryption_flags & 0x01, 0x01);
            if (row.third_drive) {
                EXPECT_EQ(state().find_configured_drive(1), nullptr) << "its own deletion was taken";
            } else {
                ASSERT_NE(state().find_configured_drive(1), nullptr);
                EXPECT_EQ(state().find_configured_drive(1)->encryption_flags & 0x01, 0x01);
            }
            EXPECT_EQ(state().encryption.master_key, "LocalMasterKey-01");
            VK_ReInitializeCDA(cda());
            EXPECT_EQ(VK_GetControllerEncryption(cda()), mode_before);

            ASSERT_NO_FATAL_FAILURE(CommitAgain(stage, commit));
            EXPECT_EQ(EncryptionFunctions(), row.again);
            EXPECT_EQ(state().find_configured_drive(0), nullptr);
            EXPECT_EQ(state().find_configured_drive(1), nullptr);
            VK_ReInitializeCDA(cda());
            EXPECT_EQ(VK_GetControllerEncryption(cda()), row.mode);
            StopController();
        }
    }
}

// ---- Creation refused ----

// A creation on a free number refused: the drive does not exist, so it is neither rekeyed nor
// labelled, and each of those steps names itself in the answer.
TEST_F(CommitRefusalsHost, ARefusedCreationIsNeitherRekeyedNorLabelled) {
    for (bool encrypting : {true, false}) {
        for (Refusal how : {Refusal::kCheckCondition, Refusal::kBusy}) {
            SCOPED_TRACE(std::string(Name(how)) + (encrypting ? ", encrypting" : ", plain"));
            ASSERT_NO_FATAL_FAILURE(StartStaged(TwoDrives(encrypting)));
            ASSERT_EQ(StageNewMirror(false), 2);
            state().faults = {RefusedBmic(0x51, true, 2, how)};
            host().clear_requests();
            EXPECT_EQ(Commit(), kCommitEditableConfigurationFailedAdditionalErrors);
            EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()),
                      kCreatePlain | kLabels | (encrypting ? kRekey : 0));
            EXPECT_EQ(Named(0x51), (std::vector<VK_WORD>{2}));
            EXPECT_TRUE(Named(0x57).empty());
            EXPECT_EQ(Count("1E/16"), 0);
            EXPECT_EQ(state().find_configured_drive(2), nullptr);

            state().faults.clear();
            ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
            ASSERT_EQ(StageNewMirror(false), 2);
            host().clear_requests();
            EXPECT_EQ(Commit(), kCommitEditableConfigurationOK);
            EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
            EXPECT_EQ(Named(0x57), (std::vector<VK_WORD>{2}));
            EXPECT_EQ(Count("1E/16"), encrypting ? 1 : 0);
            ASSERT_NE(state().find_configured_drive(2), nullptr);
            EXPECT_EQ(state().find_configured_drive(2)->members, (std::vector<std::uint16_t>{4, 5}));
            StopController();
        }
    }
}

// ---- Encryption set-up refused ----

// The encryption set-up a new encrypted drive needs is refused part-way. The step clears what it set,
// whether the controller had no configuration or the step cleared the one in place to change the
// mode, so no credentials stay behind that nobody holds (express local's are random and wiped); the
// encrypted drive is not created plaintext, and the answer names the creation and its label.
TEST_F(CommitRefusalsHost, ARefusedEncryptionSetUpCreatesNoEncryptedDrive) {
    struct Row {
        const char* name;
        bool express_over_local;
        VK_BYTE refused;
        std::vector<int> functions; // 0x1E writes of the commit
    };
    const Row rows[] = {
        {"first configuration, master key", false, 19, {12, 19, 18}},
        {"first configuration, key manager", false, 13, {12, 19, 13, 18}},
        {"express local over local, marker question", true, 21, {18, 12, 19, 13, 21, 18}},
    };
    for (const Row& row : rows) {
        for (Refusal how : {Refusal::kCheckCondition, Refusal::kBusy}) {
            SCOPED_TRACE(std::string(row.name) + ", " + Name(how));
            FirmwareState st = TwoDrives(true);
            if (!row.express_over_local) {
                st.identify.encryption_status = 0;
                st.updates.passwords = {"", ""};
                st.encryption.master_key.clear();
            }
            st.find_configured_drive(0)->encryption_flags = 0; // nothing encrypted: a clear needs no key
            const auto stage = [&] {
                if (row.express_over_local) {
                    ASSERT_TRUE(
                        VK_ChangeEditableControllerEncryption(cda(), kControllerEncryptionExpressLocal));
                } else {
                    ASSERT_TRUE(VK_ChangeEditableControllerEncryption(cda(), kControllerEncryptionLocal));
                    ASSERT_EQ(VK_SetEditableControllerEncryptionPassword(cda(), 0, kOfficer.c_str()),
                              kSetEditableControllerEncryptionPasswordOK);
                    ASSERT_EQ(VK_SetEditableControllerEncryptionKey(cda(), "FirstMasterKey-7"),
                              kSetEditableControllerEncryptionKeyOK);
                }
                ASSERT_EQ(StageNewMirror(true), 2);
            };
            ASSERT_NO_FATAL_FAILURE(StartStaged(st));
            ASSERT_NO_FATAL_FAILURE(stage());
            state().faults = {RefusedEncryption(row.refused, how)};
            host().clear_requests();
            TelmarLogCapture log;
            EXPECT_EQ(Commit(), kCommitEditableConfigurationFailedAdditionalErrors);
            EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), kSettings | kCreateEncrypted | kLabels);
            EXPECT_EQ(EncryptionFunctions(), row.functions);
            EXPECT_TRUE(Named(0x51).empty());
            EXPECT_TRUE(Named(0x57).empty());
            EXPECT_EQ(state().find_configured_drive(2), nullptr);
            EXPECT_EQ(FreshStatus() & kControllerEncryptionCryptoOfficerPasswordSet, 0u);
            EXPECT_EQ(TelmarLogCapture::Count("Encryption settings refused: no encrypted ld created\n"), 1u);

            // The mode staged again on the controller as it is now commits, the drive encrypted.
            state().faults.clear();
            ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
            ASSERT_NO_FATAL_FAILURE(stage());
            EXPECT_EQ(Commit(), kCommitEditableConfigurationOK);
            ASSERT_NE(state().find_configured_drive(2), nullptr);
            EXPECT_EQ(state().find_configured_drive(2)->encryption_flags & 0x01, 0x01);
            EXPECT_NE(FreshStatus() & kControllerEncryptionCryptoOfficerPasswordSet, 0u);
            StopController();
        }
    }
}

// Plaintext volumes not allowed, a new plaintext drive rests on the switch staged with it, as a new
// encrypted drive rests on its set-up: the switch refused, the drive is neither created nor rekeyed to
// plaintext, the controller keeps its policy, and the answer names the settings, the creation, its
// rekey and its label. The same staging then commits, the drive plaintext.
TEST_F(CommitRefusalsHost, ANewPlaintextDriveWaitsForThePlaintextSwitch) {
    for (const bool remote : {false, true}) {
        for (Refusal how : {Refusal::kCheckCondition, Refusal::kErrno}) {
            SCOPED_TRACE(std::string(remote ? "remote, " : "local, ") + Name(how));
            FirmwareState st = TwoDrives(true);
            if (remote) {
                st.identify.encryption_status = (st.identify.encryption_status & ~0x4u) | 0x8000000;
                st.encryption.key_name = "RemoteKeyName-3";
            }
            const auto stage = [&] {
                ASSERT_EQ(VK_AllowEditableEncryptionPlaintextVolumes(cda(), kTrue), kAllowPlaintextSuccess);
                ASSERT_EQ(StageNewMirror(false), 2);
            };
            ASSERT_NO_FATAL_FAILURE(StartStaged(st));
            ASSERT_EQ(VK_GetControllerEncryptionStatus(cda()) & kControllerEncryptionMixedVolumesEnabled, 0u);
            ASSERT_NO_FATAL_FAILURE(stage());
            state().faults = {how == Refusal::kErrno ? Fails(13, true) : Refused(13, true)};
            host().clear_requests();
            TelmarLogCapture log;
            EXPECT_EQ(Commit(), kCommitEditableConfigurationFailedAdditionalErrors);
            EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()),
                      kSettings | kCreatePlain | kRekey | kLabels);
            EXPECT_EQ(EncryptionFunctions(), std::vector<int>{13});
            EXPECT_TRUE(Named(0x51).empty());
            EXPECT_EQ(state().find_configured_drive(2), nullptr);
            EXPECT_EQ(FreshStatus() & kControllerEncryptionMixedVolumesEnabled, 0u);
            EXPECT_EQ(TelmarLogCapture::Count("Encryption settings refused: no plaintext ld created\n"), 1u);

            ASSERT_NO_FATAL_FAILURE(CommitAgain(stage, [this] { return Commit(); }));
            EXPECT_EQ(EncryptionFunctions(), (std::vector<int>{13, 16}));
            ASSERT_NE(state().find_configured_drive(2), nullptr);
            EXPECT_EQ(state().find_configured_drive(2)->encryption_flags & 0x01, 0x00);
            EXPECT_NE(FreshStatus() & kControllerEncryptionMixedVolumesEnabled, 0u);
            StopController();
        }
    }
}

// A first encryption set-up refused leaves the controller without encryption: an existing drive staged
// encrypted without its data gets no new key (it would need the set-up) and no volatile key (it has no
// key to keep); it stays plaintext, and the answer says both steps failed.
TEST_F(CommitRefusalsHost, ADriveStagedEncryptedGetsNoKeyWhenTheSetUpIsRefused) {
    for (Refusal how : {Refusal::kCheckCondition, Refusal::kBusy}) {
        SCOPED_TRACE(Name(how));
        FirmwareState st = TwoDrives(true);
        st.identify.encryption_status = 0;
        st.updates.passwords = {"", ""};
        st.encryption.master_key.clear();
        st.find_configured_drive(0)->encryption_flags = 0;
        ASSERT_NO_FATAL_FAILURE(StartStaged(st));
        ASSERT_TRUE(VK_ChangeEditableControllerEncryption(cda(), kControllerEncryptionLocal));
        ASSERT_EQ(VK_SetEditableControllerEncryptionPassword(cda(), 0, kOfficer.c_str()),
                  kSetEditableControllerEncryptionPasswordOK);
        ASSERT_EQ(VK_SetEditableControllerEncryptionKey(cda(), "FirstMasterKey-7"),
                  kSetEditableControllerEncryptionKeyOK);
        ASSERT_EQ(VK_SetEditableLogicalDriveEncryption(
                      cda(), 1, kSetEditableLogicalDriveEncryptionDataEncrypted, kFalse),
                  kSetEditableLogicalDriveEncryptionOK);
        ASSERT_EQ(VK_SetEditableLogicalDriveVolatileKey(cda(), 1, kTrue, kFalse),
                  kSetEditableLogicalDriveVolatileKeyOK);
        state().faults = {RefusedEncryption(19, how)};
        host().clear_requests();
        EXPECT_EQ(Commit(), kCommitEditableConfigurationFailedAdditionalErrors);
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()),
                  kSettings | kEditableConfigurationCommitErrorEncodeLogicalDrives |
                      kEditableConfigurationCommitErrorVolatileKeys);
        EXPECT_EQ(EncryptionFunctions(), (std::vector<int>{12, 19, 18}));
        EXPECT_EQ(state().find_configured_drive(1)->encryption_flags & 0x01, 0x00);
        EXPECT_EQ(state().find_configured_drive(1)->additional_encryption_flags, 0x00);
        ExpectIntact(1, {2, 3});
        StopController();
    }
}

// ---- Boot volumes ----

// Deleting the primary boot volume clears its id on the controller; a refused clear leaves the
// controller booting from the deleted drive's id, and the answer says so with the controller-parameters
// bit although the deletion itself went through.
TEST_F(CommitRefusalsHost, ARefusedBootIdClearOnDeletionIsReported) {
    for (Refusal how : {Refusal::kCheckCondition, Refusal::kBusy}) {
        SCOPED_TRACE(Name(how));
        const FirmwareState st = BootFromDriveZero();
        ASSERT_NO_FATAL_FAILURE(StartStaged(st));
        ASSERT_NO_FATAL_FAILURE(StageDeletion(0));
        state().faults = {RefusedBmic(0x63, true, {}, how)};
        host().clear_requests();
        TelmarLogCapture log;
        EXPECT_EQ(Commit(), kCommitEditableConfigurationFailedAdditionalErrors);
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), kParams);
        EXPECT_EQ(Count("63"), 1);
        EXPECT_EQ(state().find_configured_drive(0), nullptr);
        EXPECT_EQ(state().parameters.primary_boot_lun, kBootId);
        EXPECT_EQ(TelmarLogCapture::Count("Failed to clear boot volume of deleted ld 0\n"), 1u);

        // Logical drive 1 made the boot volume: the stale id is replaced.
        state().faults.clear();
        ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
        ASSERT_TRUE(StagePrimaryBoot(1));
        EXPECT_EQ(Commit(), kCommitEditableConfigurationOK);
        EXPECT_EQ(state().parameters.primary_boot_lun, kOtherId);
        StopController();
    }
}

// A boot-volume change whose drive id cannot be read (IDENTIFY LOGICAL DRIVE refused or cut short)
// leaves the controller's boot volume as it was; the answer says the change did not reach it.
TEST_F(CommitRefusalsHost, ABootVolumeWhoseIdCannotBeReadIsReported) {
    for (Refusal how : {Refusal::kCheckCondition, Refusal::kBusy, Refusal::kShort}) {
        SCOPED_TRACE(Name(how));
        const FirmwareState st = BootFromDriveZero();
        ASSERT_NO_FATAL_FAILURE(StartStaged(st));
        ASSERT_TRUE(StagePrimaryBoot(1));
        if (how == Refusal::kShort) {
            ReportUnderruns(0x26);
        }
        state().faults = {RefusedBmic(0x10, false, 1, how)};
        state().faults.back().nth = 2; // after the commit's out-of-sync proof
        state().faults.back().count = 0;
        host().clear_requests();
        TelmarLogCapture log;
        EXPECT_EQ(VK_CommitEncryptedEditableConfiguration(cda(), 0, nullptr),
                  kCommitEditableConfigurationFailedAdditionalErrors);
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), kParams);
        EXPECT_EQ(Count("63"), 0) << "nothing else staged to write";
        EXPECT_EQ(state().parameters.primary_boot_lun, kBootId);
        EXPECT_GE(
            TelmarLogCapture::Count("Boot volume 1 (type 0) id could not be read: boot volume not set\n"),
            1u);

        state().faults.clear();
        StopController();
        ASSERT_NO_FATAL_FAILURE(StartStaged(st));
        ASSERT_TRUE(StagePrimaryBoot(1));
        EXPECT_EQ(Commit(), kCommitEditableConfigurationOK);
        EXPECT_EQ(state().parameters.primary_boot_lun, kOtherId);
        StopController();
    }
}

// A boot volume staged on a new drive is written once the drive exists; when its creation is refused
// it is not written, and the answer says so.
TEST_F(CommitRefusalsHost, ABootVolumeOnANewDriveWaitsForItsCreation) {
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused);
        const FirmwareState st = BootFromDriveZero();
        ASSERT_NO_FATAL_FAILURE(StartStaged(st));
        ASSERT_EQ(StageNewMirror(false), 2);
        ASSERT_TRUE(StagePrimaryBoot(2));
        if (refused) {
            state().faults = {RefusedBmic(0x51, true, 2, Refusal::kCheckCondition)};
        }
        host().clear_requests();
        EXPECT_EQ(Commit(), refused ? kCommitEditableConfigurationFailedAdditionalErrors
                                    : kCommitEditableConfigurationOK);
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()),
                  refused ? kCreatePlain | kLabels | kParams : 0u);
        if (refused) {
            EXPECT_EQ(state().parameters.primary_boot_lun, kBootId);
        } else {
            ASSERT_NE(state().find_configured_drive(2), nullptr);
            EXPECT_EQ(state().parameters.primary_boot_lun, state().find_configured_drive(2)->page83_id);
            EXPECT_NE(state().parameters.primary_boot_lun, kBootId);
        }
        StopController();
    }
}

// ---- What the controller holds after a refused deletion ----

// The cache-disabled map carries a bit for every logical drive: the number of a drive whose deletion
// was refused keeps its bit as the controller holds it, not the one the withheld new drive was staged
// with, so the kept drive's cache stays on.
TEST_F(CommitRefusalsHost, ARefusedDeletionKeepsTheKeptDrivesCacheBit) {
    for (Refusal how : {Refusal::kCheckCondition, Refusal::kBusy}) {
        SCOPED_TRACE(Name(how));
        ASSERT_NO_FATAL_FAILURE(StartStaged(TwoDrives(false)));
        const auto stage = [&] {
            ASSERT_NO_FATAL_FAILURE(StageDeletion(0));
            ASSERT_EQ(StageNewMirror(false), 0);
            ASSERT_EQ(VK_SetEditableLogicalDriveAccelerator(cda(), 0, kLogicalDriveAcceleratorNone),
                      kSetEditableLogicalDriveAcceleratorOK);
        };
        ASSERT_NO_FATAL_FAILURE(stage());
        state().faults = {RefusedBmic(0x51, true, 0, how)};
        host().clear_requests();
        EXPECT_EQ(Commit(), kCommitEditableConfigurationFailedAdditionalErrors);
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), kDelete | kCreatePlain | kLabels);
        const auto cache_writes = Named(0xC0);
        EXPECT_EQ(std::count(cache_writes.begin(), cache_writes.end(), 0), 1) << "the cache map is written";
        const auto& off = state().cache.disabled_logical_drives;
        EXPECT_EQ(std::count(off.begin(), off.end(), 0), 0) << "ld 0's cache stays on";
        EXPECT_EQ(std::count(off.begin(), off.end(), 1), 0);
        ASSERT_NO_FATAL_FAILURE(ExpectIntact(0, {0, 1}));

        // Taken, the new mirror gets its number with the cache off.
        state().faults.clear();
        ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
        ASSERT_NO_FATAL_FAILURE(stage());
        EXPECT_EQ(Commit(), kCommitEditableConfigurationOK);
        ASSERT_NE(state().find_configured_drive(0), nullptr);
        EXPECT_EQ(state().find_configured_drive(0)->members, (std::vector<std::uint16_t>{4, 5}));
        EXPECT_EQ(std::count(off.begin(), off.end(), 0), 1);
        StopController();
    }
}

// Logical drive 0 relabelled while the deletion of logical drive 1 beside it on the same drives is
// refused: logical drive 0 keeps only its own drives, so it is written as staged and the answer carries
// the deletion bit alone.
TEST_F(CommitRefusalsHost, ARefusedDeletionLeavesADriveBesideItOnItsOwnDrives) {
    for (Refusal how : {Refusal::kCheckCondition, Refusal::kBusy}) {
        SCOPED_TRACE(Name(how));
        FirmwareState st = TwoDrives(false);
        auto& beside = st.add_configured_drive(1, {0, 1}, 1 << 20, 1 << 20);
        beside.fault_tolerance = 2;
        st.find_configured_drive(0)->fault_tolerance = 2;
        ASSERT_NO_FATAL_FAILURE(StartStaged(st));
        ASSERT_NO_FATAL_FAILURE(StageDeletion(1));
        const char label[] = "kept beside";
        ASSERT_EQ(VK_SetEditableLogicalDriveLabel(cda(), 0, label, sizeof(label)),
                  kSetEditableLogicalDriveLabelOK);
        state().faults = {RefusedBmic(0x51, true, 1, how)};
        host().clear_requests();
        EXPECT_EQ(Commit(), kCommitEditableConfigurationFailedAdditionalErrors);
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), kDelete);
        EXPECT_EQ(Named(0x57), (std::vector<VK_WORD>{0}));
        EXPECT_EQ(state().find_configured_drive(0)->label, "kept beside");
        ASSERT_NE(state().find_configured_drive(1), nullptr);
        StopController();
    }
}

// A new mirror staged as the primary boot volume takes the number of a drive whose deletion is
// refused: it is not created, and the controller's boot id, the kept drive's, is not replaced by the
// id the number now reads back; the answer carries the controller-parameters bit.
TEST_F(CommitRefusalsHost, AWithheldDriveIsNotMadeTheBootVolume) {
    for (Refusal how : {Refusal::kCheckCondition, Refusal::kBusy}) {
        SCOPED_TRACE(Name(how));
        ASSERT_NO_FATAL_FAILURE(StartStaged(BootFromDriveZero()));
        ASSERT_EQ(VK_DeleteEditableArray(cda(), 1), kDeleteEditableArrayOK);
        ASSERT_EQ(StageNewMirror(false), 1);
        ASSERT_TRUE(StagePrimaryBoot(1));
        state().faults = {RefusedBmic(0x51, true, 1, how)};
        host().clear_requests();
        TelmarLogCapture log;
        EXPECT_EQ(Commit(), kCommitEditableConfigurationFailedAdditionalErrors);
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), kDelete | kCreatePlain | kLabels | kParams);
        EXPECT_EQ(state().parameters.primary_boot_lun, kBootId);
        EXPECT_GE(TelmarLogCapture::Count("Boot ld 1 not on the controller as staged: boot volume not set\n"),
                  1u);
        ASSERT_NO_FATAL_FAILURE(ExpectIntact(1, {2, 3}));
        StopController();
    }
}

} // namespace

} // namespace telmar_commit_refusals_host_test
