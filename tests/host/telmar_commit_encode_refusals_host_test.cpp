// Encoding an existing plaintext logical drive without its data at commit, against a simulated
// controller: one new key per drive, the volatile key only once the drive is encrypted, and when the
// new key is refused the drive stays plaintext with its data, the answer says so and nothing that
// needs the encryption is sent for it; a second commit then encodes it.
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ptelm.h"
#include "ptelm_configuration.h"
#include "ptelm_encryption.h"
#include "qvsim/fw_state.h"
#include "telmar_encryption_host.h"

namespace telmar_commit_encode_refusals_host_test {

namespace {

using namespace telmar_encryption_host;

constexpr VK_UINT64 kEncode = kEditableConfigurationCommitErrorEncodeLogicalDrives;
constexpr VK_UINT64 kVolatile = kEditableConfigurationCommitErrorVolatileKeys;
constexpr std::uint64_t kDataLba = 9;
constexpr std::uint8_t kData = 0x5A;

// ConfiguredLocal with every encryption feature: logical drive 0 encrypted on drives 0 and 1,
// logical drive 1 plaintext on 2 and 3, holding a block of data.
FirmwareState PlaintextWithData() {
    FirmwareState s = ConfiguredLocal();
    s.set_page("encryption", {0x01 | 0x40});
    s.encryption.features = {0xFF, 0xFF, 0xFF};
    s.find_configured_drive(1)->blocks.push_back({kDataLba, std::vector<std::uint8_t>(512, kData)});
    return s;
}

// The new key's request answered GOOD (no fault) or refused.
struct Refusal {
    const char* name;
    std::optional<FwFault> fault;
};
const Refusal kRefusals[] = {
    {"taken", std::nullopt},
    {"CHECK CONDITION", Refused(16, true)},
    {"BUSY", NotExecuted(16, true)},
    {"errno", Fails(16, true, EIO)},
};

class CommitEncodeRefusalsHost : public EncryptionHost {
protected:
    // Logical drive 1 staged encrypted without its data, with a volatile key (no backup) when asked,
    // through the editing functions; then the officer's commit.
    VK_BYTE StageAndCommit(bool volatile_key) {
        EXPECT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
        EXPECT_EQ(VK_SetEditableLogicalDriveEncryption(
                      cda(), 1, kSetEditableLogicalDriveEncryptionDataEncrypted, kFalse),
                  kSetEditableLogicalDriveEncryptionOK);
        if (volatile_key) {
            EXPECT_EQ(VK_SetEditableLogicalDriveVolatileKey(cda(), 1, kTrue, kFalse),
                      kSetEditableLogicalDriveVolatileKeyOK);
        }
        host().clear_requests();
        return VK_CommitEncryptedEditableConfiguration(cda(), 0, kOfficer.c_str());
    }
    // The 0x1E writes of the commit that act on a drive's key or its volatile key, in order.
    std::vector<std::string> KeyWrites() {
        std::vector<std::string> out;
        for (const std::string& w : WriteSequence()) {
            if (w == "1E/16" || w == "1E/34") {
                out.push_back(w);
            }
        }
        return out;
    }
    const qvsim::FwLogicalDrive& Live(VK_WORD n) { return *state().find_configured_drive(n); }
    bool HoldsData(VK_WORD n) {
        for (const qvsim::FwBlock& b : Live(n).blocks) {
            if (b.lba == kDataLba) {
                return b.data == std::vector<std::uint8_t>(512, kData);
            }
        }
        return false;
    }
};

// The new key for logical drive 1, as the controller receives it.
const std::string kNewKeyForDrive1 = Record(32).text(0, kOfficer).u32(20, 8).u32(24, 1).hex();

TEST_F(CommitEncodeRefusalsHost, OneNewKeyPerDriveAndNothingThatNeedsItAfterARefusal) {
    for (const bool volatile_key : {false, true}) {
        for (const Refusal& r : kRefusals) {
            SCOPED_TRACE(std::string(volatile_key ? "volatile key staged, " : "") + r.name);
            FirmwareState s = PlaintextWithData();
            const bool refused = r.fault.has_value();
            if (refused) {
                s.faults.push_back(*r.fault);
            }
            ASSERT_NO_FATAL_FAILURE(Start(s));
            EXPECT_EQ(StageAndCommit(volatile_key), refused
                                                        ? kCommitEditableConfigurationFailedAdditionalErrors
                                                        : kCommitEditableConfigurationOK);
            const VK_UINT64 bits = refused ? (kEncode | (volatile_key ? kVolatile : 0)) : 0;
            EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), bits);
            // One new key, sent once whatever its answer; the volatile key only after a taken one.
            EXPECT_EQ(Writes(16), std::vector<std::string>{kNewKeyForDrive1});
            const std::vector<std::string> expected_writes = volatile_key && !refused
                                                                 ? std::vector<std::string>{"1E/16", "1E/34"}
                                                                 : std::vector<std::string>{"1E/16"};
            EXPECT_EQ(KeyWrites(), expected_writes);
            // What the controller holds: encrypted and empty, or plaintext with its data.
            EXPECT_EQ(Live(1).encryption_flags & 0x01, refused ? 0x00 : 0x01);
            EXPECT_EQ(Live(1).additional_encryption_flags, volatile_key && !refused ? 0x01 : 0x00);
            EXPECT_EQ(HoldsData(1), refused);
            EXPECT_EQ(Live(0).encryption_flags & 0x01, 0x01) << "the other drive is untouched";
            EXPECT_EQ(VK_GetLogicalDriveEncryptionInfo(cda(), 1) & kLogicalDriveEncryptionEnabled,
                      refused ? 0u : VK_DWORD{kLogicalDriveEncryptionEnabled});
            if (refused) {
                // The same change staged again goes through.
                const std::vector<std::string> expected_writes_again =
                    volatile_key ? std::vector<std::string>{"1E/16", "1E/34"}
                                 : std::vector<std::string>{"1E/16"};
                EXPECT_EQ(StageAndCommit(volatile_key), kCommitEditableConfigurationOK);
                EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
                EXPECT_EQ(Writes(16), std::vector<std::string>{kNewKeyForDrive1});
                EXPECT_EQ(KeyWrites(), expected_writes_again);
                EXPECT_EQ(Live(1).encryption_flags & 0x01, 0x01);
                EXPECT_EQ(Live(1).additional_encryption_flags, volatile_key ? 0x01 : 0x00);
                EXPECT_FALSE(HoldsData(1));
            }
            StopController();
        }
    }
}

// A drive the controller already holds encrypted when the encode comes to it needs no new key: it
// gets none (a new key would drop its data) and no encode bit.
TEST_F(CommitEncodeRefusalsHost, ADriveAlreadyEncryptedGetsNoNewKey) {
    ASSERT_NO_FATAL_FAILURE(Start(PlaintextWithData()));
    ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
    ASSERT_EQ(VK_SetEditableLogicalDriveEncryption(cda(), 1, kSetEditableLogicalDriveEncryptionDataEncrypted,
                                                   kFalse),
              kSetEditableLogicalDriveEncryptionOK);
    // Encrypted behind the staged configuration's back, keeping its data, and read so: the commit's
    // out-of-sync proof refuses the commit whole.
    state().find_configured_drive(1)->encryption_flags = 0x01;
    VK_ReInitializeCDA(cda());
    host().clear_requests();
    EXPECT_EQ(VK_CommitEncryptedEditableConfiguration(cda(), 0, kOfficer.c_str()),
              kCommitEditableConfigurationOutOfSync);
    EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
    EXPECT_TRUE(Writes(16).empty());
    EXPECT_TRUE(HoldsData(1));
}

// Only the drive staged for encoding is the encode's business: drive 0, encrypted all along and
// untouched, is not looked at even when its status no longer reads (BUSY from the commit on), so the
// commit neither answers 0x200 for it nor holds back the volatile key staged for drive 1.
TEST_F(CommitEncodeRefusalsHost, AnUntouchedEncryptedDriveWhoseStatusFailsIsNoEncode) {
    ASSERT_NO_FATAL_FAILURE(Start(PlaintextWithData()));
    ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
    ASSERT_EQ(VK_SetEditableLogicalDriveEncryption(cda(), 1, kSetEditableLogicalDriveEncryptionDataEncrypted,
                                                   kFalse),
              kSetEditableLogicalDriveEncryptionOK);
    ASSERT_EQ(VK_SetEditableLogicalDriveVolatileKey(cda(), 1, kTrue, kFalse),
              kSetEditableLogicalDriveVolatileKeyOK);
    // The commit's check and its out-of-sync proof read it; from the encode's read on it fails.
    FwFault busy = LogicalDriveStatusBusy(0);
    busy.nth = 3;
    state().faults.push_back(busy);
    VK_ReInitializeCDA(cda()); // nothing cached: each status is asked for again
    host().clear_requests();
    EXPECT_EQ(VK_CommitEncryptedEditableConfiguration(cda(), 0, kOfficer.c_str()),
              kCommitEditableConfigurationOK);
    EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
    EXPECT_EQ(Writes(16), std::vector<std::string>{kNewKeyForDrive1});
    EXPECT_EQ(KeyWrites(), (std::vector<std::string>{"1E/16", "1E/34"}));
    EXPECT_EQ(Live(1).encryption_flags & 0x01, 0x01);
    EXPECT_EQ(Live(1).additional_encryption_flags, 0x01);
    EXPECT_EQ(Live(0).encryption_flags, 0x01);
}

// A controller whose mode stops reading after the commit's checks, when the encode asks it again: its
// recovery question (local or express local is then a guess), or IDENTIFY itself. No new key goes out
// on a guess; the commit answers the encode bit with the drive plaintext and its data kept.
TEST_F(CommitEncodeRefusalsHost, AModeThatCannotBeReadEncodesNothing) {
    struct Row {
        const char* name;
        bool recovery_set; // the controller has a recovery question, which the mode rests on
        FwFault unread;    // failing from the encode step's read on
    };
    FwFault question = Fails(3, false);
    question.nth = 3; // the commit's checks and its out-of-sync proof read it before
    question.count = 0;
    FwFault identify;
    identify.bmic = 0x11;
    identify.write = false;
    identify.err = EIO;
    identify.nth = 2; // the out-of-sync proof's re-initialisation reads it before
    identify.count = 0;
    const Row rows[] = {
        {"recovery question unread", true, question},
        {"IDENTIFY unread", false, identify},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FirmwareState s = PlaintextWithData();
        if (row.recovery_set) {
            s.identify.encryption_status |= 0x10000;
            const std::string text = "First pet";
            s.encryption.recovery_question.assign(text.begin(), text.end());
        }
        ASSERT_NO_FATAL_FAILURE(Start(s));
        ASSERT_EQ(VK_GetControllerEncryption(cda()), kControllerEncryptionLocal);
        ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
        ASSERT_EQ(VK_SetEditableLogicalDriveEncryption(
                      cda(), 1, kSetEditableLogicalDriveEncryptionDataEncrypted, kFalse),
                  kSetEditableLogicalDriveEncryptionOK);
        VK_ReInitializeCDA(cda());
        state().faults.push_back(row.unread);
        host().clear_requests();
        EXPECT_EQ(VK_CommitEncryptedEditableConfiguration(cda(), 0, kOfficer.c_str()),
                  kCommitEditableConfigurationFailedAdditionalErrors);
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), kEncode);
        EXPECT_TRUE(Writes(16).empty());
        EXPECT_EQ(Live(1).encryption_flags & 0x01, 0x00);
        EXPECT_TRUE(HoldsData(1));
        StopController();
    }
}

// A drive's new key and a spare for its array in one commit: the mark that keeps the key from going
// twice says nothing of the spares, so the spare goes out and is taken.
TEST_F(CommitEncodeRefusalsHost, ANewKeyDoesNotHoldBackASpareForTheSameDrive) {
    FirmwareState s = PlaintextWithData();
    s.add_drive(4);
    s.find_configured_drive(1)->fault_tolerance = 2; // a mirror, which can have a spare
    ASSERT_NO_FATAL_FAILURE(Start(s));
    ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
    ASSERT_EQ(VK_SetEditableLogicalDriveEncryption(cda(), 1, kSetEditableLogicalDriveEncryptionDataEncrypted,
                                                   kFalse),
              kSetEditableLogicalDriveEncryptionOK);
    ASSERT_EQ(VK_AddEditableArraySpareDrive(cda(), VK_GetEditableLogicalDriveArray(cda(), 1),
                                            kSpareDriveTypeDedicated, 4),
              kAddEditableSpareDriveOK);
    host().clear_requests();
    EXPECT_EQ(VK_CommitEncryptedEditableConfiguration(cda(), 0, kOfficer.c_str()),
              kCommitEditableConfigurationOK);
    EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
    EXPECT_EQ(Writes(16), std::vector<std::string>{kNewKeyForDrive1});
    EXPECT_EQ(Live(1).spares, std::vector<std::uint16_t>{4});
    EXPECT_EQ(Live(0).spares, std::vector<std::uint16_t>{});
    EXPECT_EQ(Live(1).encryption_flags & 0x01, 0x01);
}

} // namespace

} // namespace telmar_commit_encode_refusals_host_test
