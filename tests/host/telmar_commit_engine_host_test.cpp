// The commit engine and its encryption steps against a simulated controller: the permission checks in
// their order, the plain commit's proof that the live configuration is unchanged, and each encryption
// step's requests as the controller received them.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "alloc_fault.h"
#include "ppavl_platform.h"
#include "ptelm.h"
#include "ptelm_configuration.h"
#include "ptelm_encryption.h"
#include "qvsim/bytes.h"
#include "qvsim/fw_state.h"
#include "qvsim/virtual_clock.h"
#include "staged_config_fixture.h"
#include "telm_config_commit.h"
#include "telm_encryption.h"
#include "telm_encryption_requests.h"
#include "telm_private.h"
#include "telmar_encryption_host.h"
#include "telmar_host_fixture.h"
#include "../unit/telmar_log_capture.h"

namespace telmar_commit_engine_host_test {

namespace {

using namespace telmar_encryption_host;
using qvsim::FirmwareState;

// Blocks held back on every drive; TwoArrays adds it to each drive's total and records it as
// reserved, so the usable part is 2^24 + 4096 × (6 − pd) blocks: drive 0 gets 16801792 usable
// (16834560 total), drive 5 gets 16781312 (16814080 total).
constexpr std::uint32_t kReserved = 32768;

// Drives 0-5 of distinct sizes; logical drive 0 (RAID 0) on drives 0 and 1 with drive 2 as its
// spare, logical drive 1 (RAID 1) on drives 3 and 4; drive 5 unassigned.
FirmwareState TwoArrays() {
    // Starts empty; every drive and logical drive the permission and driver tests rely on is added
    // below.
    FirmwareState st;
    for (VK_WORD pd = 0; pd < 6; ++pd) {
        // The usable sizes step down by 4096 blocks from drive 0 to drive 5, so no two drives can
        // be mistaken for each other by size.
        auto& d = st.add_drive(pd, 2);
        d.reserved_blocks = kReserved;
        // Worked for pd = 2: 16777216 + 4096 × 4 + 32768 = 16826368 blocks in total.
        d.total_blocks = (1u << 24) + 4096u * (6 - pd) + kReserved;
        d.block_size = 512;
    }
    // The spare on drive 2 belongs to the RAID 0 logical drive, which is what makes a
    // failure-activated spare mode invalid in the permission rows.
    st.add_configured_drive(0, {0, 1}, 1u << 20).spares = {2};
    auto& mirror = st.add_configured_drive(1, {3, 4}, 1u << 21);
    // Only the mirror sets a fault tolerance; logical drive 0 keeps whatever add_configured_drive
    // gives it.
    mirror.fault_tolerance = 2;
    // Because the live controller already uses predictive activation, UseFailureActivatedSpares
    // stages a real change rather than the value the controller holds.
    st.parameters.drive_configuration_flags |= 0x80; // spares activate on predictive failure
    return st;
}

// Fixture for the commit engine: it starts a simulated controller, creates the editable
// configuration, and reaches into the CDA's staged structures so a test can set flags that the
// public editing calls would not allow.
class CommitEngineHost : public EncryptionHost {
protected:
    // The ASSERTs inside end only this helper on failure, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the whole test.
    void StartStaged(FirmwareState st) {
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
        // Clearing here means the requests recorded afterwards are those of the calls under test,
        // not the reads made at start and creation.
        host().clear_requests();
    }
    // Null once a commit has consumed the configuration or it was destroyed; several tests check
    // that to tell a kept staging from a discarded one.
    PEDITABLE_CONFIGURATION config() { return _VK_CDA(cda())->editable_configuration; }
    // No range check: callers pass only logical-drive numbers the configuration holds, 0 and 1 for
    // TwoArrays.
    PEDITABLE_LOGICAL_DRIVE ld(VK_WORD n) { return config()->editable_ld_list[n]; }
    PEDITABLE_ARRAY array(VK_WORD n) { return config()->editable_array_list[n]; }
};

// ---- Permission checks ----

struct CanRow {
    // Shown by SCOPED_TRACE so a failing row names itself.
    const char* name;
    // Applied to the firmware copy before Start, so it shapes what the editable configuration is
    // created from.
    std::function<void(FirmwareState&)> firmware;        // before the controller starts
    // Applied to the staged configuration right after creation, bypassing the editing calls' own
    // checks.
    std::function<void(EDITABLE_CONFIGURATION&)> staged; // after creation
    // Applied to the running simulated controller after creation, so the staged snapshot never saw
    // it.
    std::function<void(FirmwareState&)> live;            // the controller after creation
    // Either Plain or an Encrypted wrapper; both answer an int so one table can hold either Can
    // function.
    std::function<int(PCDA)> call;
    int expected;
    // False skips creation, and with it the staged hook, for the rows that test calling without a
    // configuration.
    bool create = true;
};

// Adapts the plain Can function to the row's call signature.
int Plain(PCDA c) {
    return VK_CanCommitEditableConfiguration(c);
}
// The lambda captures user and password by value, so the string outlives the row's construction
// and c_str stays valid for the call.
std::function<int(PCDA)> Encrypted(VK_BYTE user, std::string password) {
    return [=](PCDA c) { return int(VK_CanCommitEncryptedEditableConfiguration(c, user, password.c_str())); };
}

// Stages one controller-level setting, the smallest change that gives the Can functions something
// to commit without touching a logical drive.
void Changed(EDITABLE_CONFIGURATION& c) {
    c.flags |= kEditableConfigSurvivalMode;
}
// Same bare index as the fixture's ld(), but on the reference the staged hook receives.
PEDITABLE_LOGICAL_DRIVE Ld(EDITABLE_CONFIGURATION& c, VK_WORD n) {
    return c.editable_ld_list[n];
}
// Mode 0 differs from the predictive activation TwoArrays gives the live controller, so this
// counts as a staged change.
void UseFailureActivatedSpares(EDITABLE_CONFIGURATION& c) {
    c.controller_spare_activation_mode = 0;
}

// The Can function answers the first check that fails, so each "X beats Y" row stages two problems
// at once and expects the earlier check's answer.
TEST_F(CommitEngineHost, CanCommitAnswersInFirstMatchOrder) {
    // Each row starts a fresh TwoArrays controller in the loop below, so no row's staging leaks
    // into the next.
    const std::vector<CanRow> rows = {
        // Shared checks.
        {"no configuration",
         {},
         {},
         {},
         Plain,
         kCanCommitEditableConfigurationNoEditableConfigCreated,
         false},
        {"no configuration, encrypted",
         {},
         {},
         {},
         Encrypted(0, kOfficer),
         kCanCommitEditableConfigurationNoEditableConfigCreated,
         false},
        {"activation started after creation",
         {},
         Changed,
         [](FirmwareState& s) { s.ofa.status = 3; },
         Plain,
         kCanCommitEditableConfigurationControllerOFAActive},
        {"mode staged without the crypto-officer password",
         {},
         [](EDITABLE_CONFIGURATION& c) {
             // Mode and master key are known, the crypto-officer password is not: the password
             // check is what answers.
             c.encryption = kControllerEncryptionLocal;
             c.flags |= kEditableConfigMasterKeyKnown;
         },
         {},
         Plain,
         kCanCommitEditableConfigurationEncryptionPasswordNotSet},
        {"mode staged without the master key",
         {},
         [](EDITABLE_CONFIGURATION& c) {
             // The mirror of the row above: password known, key not, so the key check answers.
             c.encryption = kControllerEncryptionLocal;
             c.flags |= kEditableConfigCryptoOfficerPasswordKnown;
         },
         {},
         Plain,
         kCanCommitEditableConfigurationEncryptionKeyNotSet},
        {"key missing beats an invalid spare mode",
         {},
         [](EDITABLE_CONFIGURATION& c) {
             // Staged together with a missing key; the key check answers first, so encryption
             // checks come before the spare-mode check.
             UseFailureActivatedSpares(c);
             // Remote mode needs a key just as local does here.
             c.encryption = kControllerEncryptionRemote;
             c.flags |= kEditableConfigCryptoOfficerPasswordKnown;
         },
         {},
         Plain,
         kCanCommitEditableConfigurationEncryptionKeyNotSet},
        {"RAID 0 with a spare, failure activation",
         {},
         UseFailureActivatedSpares,
         {},
         Plain,
         kCanCommitEditableConfigurationInvalidSpareActivationMode},
        {"invalid spare mode beats an unlocked new drive",
         {},
         [](EDITABLE_CONFIGURATION& c) {
             // The spare-mode problem and an unlocked new logical drive at once; the spare-mode
             // answer shows its check runs earlier.
             UseFailureActivatedSpares(c);
             // New drive set and locked cleared in one expression, so the drive counts as new and
             // not yet locked.
             Ld(c, 1)->flags = (Ld(c, 1)->flags | kEditableLDNewDrive) & ~kEditableLDLocked;
         },
         {},
         Plain,
         kCanCommitEditableConfigurationInvalidSpareActivationMode},
        {"new drive not locked",
         {},
         [](EDITABLE_CONFIGURATION& c) {
             // Alone, the unlocked new drive is refused.
             Ld(c, 1)->flags = (Ld(c, 1)->flags | kEditableLDNewDrive) & ~kEditableLDLocked;
         },
         {},
         Plain,
         kCanCommitEditableConfigurationUnlockedLogicalDrivesExist},
        {"unlocked beats an orphan LU cache",
         {},
         [](EDITABLE_CONFIGURATION& c) {
             // The unlocked-drive check answers before the LU-cache pairing is looked at.
             Ld(c, 1)->flags = (Ld(c, 1)->flags | kEditableLDNewDrive) & ~kEditableLDLocked;
             Ld(c, 0)->flags |= kEditableLDLUCache;
             // Slot 9 holds no logical drive in TwoArrays, which has only 0 and 1.
             Ld(c, 0)->lu_cache_ld_number = 9;
         },
         {},
         Plain,
         kCanCommitEditableConfigurationUnlockedLogicalDrivesExist},
        {"new drive locked",
         {},
         [](EDITABLE_CONFIGURATION& c) { Ld(c, 1)->flags |= kEditableLDNewDrive | kEditableLDLocked; },
         {},
         Plain,
         kCanCommitEditableConfigurationOK},
        {"LU cache naming an empty slot",
         {},
         [](EDITABLE_CONFIGURATION& c) {
             // The LU-cache changed bit is staged too, so the pairing is checked as a change to
             // commit.
             Ld(c, 0)->flags |= kEditableLDLUCache | kEditableLDLUCacheChanged;
             // Nothing exists at slot 9, so the cache has no partner.
             Ld(c, 0)->lu_cache_ld_number = 9;
         },
         {},
         Plain,
         kCanCommitEditableConfigurationHasOrphanLUCacheLogicalDrive},
        {"LU cache naming a drive above 63",
         {},
         [](EDITABLE_CONFIGURATION& c) {
             Ld(c, 0)->flags |= kEditableLDLUCache | kEditableLDLUCacheChanged;
             // 64 is one past the highest number the row's name allows, so it cannot name a
             // partner.
             Ld(c, 0)->lu_cache_ld_number = 64;
         },
         {},
         Plain,
         kCanCommitEditableConfigurationHasOrphanLUCacheLogicalDrive},
        {"LU cache whose partner names another drive",
         {},
         [](EDITABLE_CONFIGURATION& c) {
             // Drive 0 names drive 1, but drive 1 names itself: pairing must hold in both
             // directions.
             Ld(c, 0)->flags |= kEditableLDLUCache | kEditableLDLUCacheChanged;
             Ld(c, 0)->lu_cache_ld_number = 1;
             // Drive 1 pointing at itself instead of back at 0 is what leaves drive 0 an orphan.
             Ld(c, 1)->lu_cache_ld_number = 1;
         },
         {},
         Plain,
         kCanCommitEditableConfigurationHasOrphanLUCacheLogicalDrive},
        {"LU cache paired both ways",
         {},
         [](EDITABLE_CONFIGURATION& c) {
             // Each drive names the other, the one arrangement of the three that passes.
             Ld(c, 0)->flags |= kEditableLDLUCache | kEditableLDLUCacheChanged;
             Ld(c, 0)->lu_cache_ld_number = 1;
             // The back reference that the previous row lacked.
             Ld(c, 1)->lu_cache_ld_number = 0;
         },
         {},
         Plain,
         kCanCommitEditableConfigurationOK},
        {"label changed",
         {},
         [](EDITABLE_CONFIGURATION& c) { Ld(c, 1)->flags &= ~kEditableLDLabelUnchanged; },
         {},
         Plain,
         kCanCommitEditableConfigurationOK},
        {"SED to be enabled",
         {},
         [](EDITABLE_CONFIGURATION& c) { Ld(c, 1)->flags |= kEditableLDEnableSED; },
         {},
         Plain,
         kCanCommitEditableConfigurationOK},
        // Nothing modified on any logical drive.
        {"nothing at all", {}, {}, {}, Plain, kCanCommitEditableConfigurationNoChangesToCommit},
        {"only a deleted drive",
         {},
         [](EDITABLE_CONFIGURATION& c) { c.deleted_ld_count = 1; },
         {},
         Plain,
         kCanCommitEditableConfigurationOK},
        {"only a controller setting", {}, Changed, {}, Plain, kCanCommitEditableConfigurationOK},
        {"the highest staged setting bit",
         {},
         [](EDITABLE_CONFIGURATION& c) { c.flags |= 0x20000; },
         {},
         Plain,
         kCanCommitEditableConfigurationOK},
        {"a bit above the staged settings",
         {},
         [](EDITABLE_CONFIGURATION& c) { c.flags |= 0x40000; },
         {},
         Plain,
         kCanCommitEditableConfigurationNoChangesToCommit},
        {"a transformation queued on the controller",
         [](FirmwareState& s) { s.expansion.queued = 1; },
         {},
         {},
         Plain,
         kCanCommitEditableConfigurationOK},
        {"more queued than the controller holds",
         [](FirmwareState& s) { s.expansion.queued = 65; },
         {},
         {},
         Plain,
         kCanCommitEditableConfigurationNoChangesToCommit},
        // Spare activation mode.
        {"RAID 0 and RAID 1 sharing an array with auto-replace spares",
         {},
         [](EDITABLE_CONFIGURATION& c) {
             // Rebuilds the arrays so both logical drives sit on array 1, whose one spare, drive
             // 5, is an auto-replace spare.
             UseFailureActivatedSpares(c);
             // Drive 5, unassigned in TwoArrays, becomes array 1's spare.
             c.editable_array_list[1]->spare_drives[0] = 5;
             c.editable_array_list[1]->spare_drive_count = 1;
             // Usage marked auto-replace; the next row changes only this to shareable and is
             // accepted.
             c.editable_pd_list[5].config_usage_info = kPhysicalDriveUsageAutoReplaceStandbySpare;
             // Logical drive 1's RAID level is rewritten here, unlike in the row below.
             Ld(c, 1)->RAID_level = 0x01;
             // Logical drive 0 joins array 1 as its second logical drive.
             c.editable_array_list[1]->logical_drives[1] = 0;
             c.editable_array_list[1]->logical_drive_count = 2;
             // Array 0 loses its spare so only array 1's spare is judged.
             c.editable_array_list[0]->spare_drive_count = 0;
         },
         {},
         Plain,
         kCanCommitEditableConfigurationInvalidSpareActivationMode},
        {"some RAID 0 with dedicated spares",
         {},
         [](EDITABLE_CONFIGURATION& c) {
             // Same layout as the row above but with a shareable spare and logical drive 1 left as
             // it was; Changed gives it something to commit.
             UseFailureActivatedSpares(c);
             Changed(c);
             c.editable_array_list[1]->spare_drives[0] = 5;
             c.editable_array_list[1]->spare_drive_count = 1;
             // The shareable usage is the difference that turns the refusal into OK.
             c.editable_pd_list[5].config_usage_info = kPhysicalDriveUsageShareableStandbySpare;
             c.editable_array_list[1]->logical_drives[1] = 0;
             c.editable_array_list[1]->logical_drive_count = 2;
             c.editable_array_list[0]->spare_drive_count = 0;
         },
         {},
         Plain,
         kCanCommitEditableConfigurationOK},
        {"predictive activation clears it",
         {},
         [](EDITABLE_CONFIGURATION& c) {
             // Predictive activation (mode 1) is never refused for the spares; Changed supplies
             // the commit's content.
             Changed(c);
             c.controller_spare_activation_mode = 1;
         },
         {},
         Plain,
         kCanCommitEditableConfigurationOK},
        {"RAID 1 with spares, failure activation",
         {},
         [](EDITABLE_CONFIGURATION& c) {
             // Failure activation is kept, but logical drive 0 no longer keeps the RAID level it
             // had, and the spare on its array is then accepted.
             UseFailureActivatedSpares(c);
             Changed(c);
             Ld(c, 0)->RAID_level = 0x02;
         },
         {},
         Plain,
         kCanCommitEditableConfigurationOK},
    };
    // Hooks run in the order firmware, start, create, staged, live, so each one sees exactly the
    // state its field comment names.
    for (const CanRow& row : rows) {
        SCOPED_TRACE(row.name);
        FirmwareState st = TwoArrays();
        if (row.firmware) {
            row.firmware(st);
        }
        // The state is moved into the simulated controller; the row's firmware hook has already
        // changed it.
        ASSERT_NO_FATAL_FAILURE(Start(std::move(st)));
        if (row.create) {
            ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
            if (row.staged) {
                // Only with a configuration: a row with create false has no structure to stage
                // into.
                row.staged(*config());
            }
        }
        if (row.live) {
            // The live hook runs after creation so the change is one the staged configuration
            // never saw.
            row.live(state());
        }
        // Captures only this row's Can call, so the count below is per row.
        TelmarLogCapture log;
        EXPECT_EQ(row.call(cda()), row.expected);
        // The queue-size assertion fires once only for the row with 65 queued; the row with 1
        // queued must not log it.
        EXPECT_EQ(
            TelmarLogCapture::Count("Assertion 'transformation_queue_size <= 64' failed: Number of queued "
                                    "transformations exceeds max supported\n"),
            row.name == std::string("more queued than the controller holds") ? 1u : 0u);
        // Stopped each row so the next row's Start begins from its own TwoArrays.
        StopController();
    }
}

// On a controller configured for local encryption: who may commit encryption changes, and that the
// plain commit sends them to the encrypted one.
TEST_F(CommitEngineHost, EncryptedCommitChecksTheLoginFirst) {
    // A staged boot password counts as a pending encryption change, which the plain commit must
    // refuse.
    auto pending = [](EDITABLE_CONFIGURATION& c) { c.flags |= kEditableConfigBootPassword; };
    // With this flag set only the crypto officer may commit an encryption change.
    auto login_required = [](EDITABLE_CONFIGURATION& c) { c.flags |= kEditableConfigLoginRequired; };
    // Each row runs on a ConfiguredLocal controller, so the officer and user passwords the rows
    // send are the ones it knows.
    const std::vector<CanRow> rows = {
        {"plain, pending encryption change",
         {},
         pending,
         {},
         Plain,
         kCanCommitEditableConfigurationPasswordRequired},
        {"plain, pending change staged as none",
         {},
         [&](EDITABLE_CONFIGURATION& c) {
             // The pending flag is still set, yet with the mode staged as none the plain commit is
             // allowed.
             pending(c);
             c.encryption = kControllerEncryptionNone;
         },
         {},
         Plain,
         kCanCommitEditableConfigurationOK},
        {"plain, a setting only", {}, Changed, {}, Plain, kCanCommitEditableConfigurationOK},
        {"officer with the right password",
         {},
         pending,
         {},
         Encrypted(0, kOfficer),
         kCanCommitEditableConfigurationOK},
        {"user with the right password",
         {},
         pending,
         {},
         Encrypted(1, kUser),
         kCanCommitEditableConfigurationOK},
        {"user where a login is required",
         {},
         [&](EDITABLE_CONFIGURATION& c) {
             // Login required and the user's correct password: refused on role.
             pending(c);
             login_required(c);
         },
         {},
         Encrypted(1, kUser),
         kCanCommitEncryptedEditableConfigurationPermissionDenied},
        {"user where a login is required, wrong password too",
         {},
         [&](EDITABLE_CONFIGURATION& c) {
             // The wrong password gets the same permission answer as the right one, so the role is
             // checked before the password is verified.
             pending(c);
             login_required(c);
         },
         {},
         Encrypted(1, "Wrong#99"),
         kCanCommitEncryptedEditableConfigurationPermissionDenied},
        {"officer where a login is required",
         {},
         [&](EDITABLE_CONFIGURATION& c) {
             // The officer is allowed where a login is required.
             pending(c);
             login_required(c);
         },
         {},
         Encrypted(0, kOfficer),
         kCanCommitEditableConfigurationOK},
        {"wrong password",
         {},
         pending,
         {},
         Encrypted(0, "Wrong#99"),
         kCanCommitEncryptedEditableConfigurationLoginFailed},
        {"user's password for the officer",
         {},
         pending,
         {},
         Encrypted(0, kUser),
         kCanCommitEncryptedEditableConfigurationLoginFailed},
        {"wrong password, nothing encrypted pending",
         {},
         Changed,
         {},
         Encrypted(0, "Wrong#99"),
         kCanCommitEditableConfigurationOK},
        {"right password, nothing to commit",
         {},
         {},
         {},
         Encrypted(0, kOfficer),
         kCanCommitEditableConfigurationNoChangesToCommit},
    };
    // ConfiguredLocal knows both passwords, so only the staged flags and the row's call decide the
    // answer.
    for (const CanRow& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(Start(ConfiguredLocal()));
        ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
        if (row.staged) {
            row.staged(*config());
        }
        // Clears creation's requests so the count below covers only the Can call.
        host().clear_requests();
        EXPECT_EQ(row.call(cda()), row.expected);
        // The Can functions verify a password but never send a change.
        EXPECT_EQ(AllWrites(), Writes(kEncryptionFunctionVerifyPassword).size());
        // Each row needs its own controller, since verifications are counted per row.
        StopController();
    }
}

// A controller that did not take the password verification has checked nothing: the right password
// on a busy controller is no login, and the commit it guards sends nothing and keeps the staging.
TEST_F(CommitEngineHost, EncryptedCommitWhoseLoginWasNotExecutedIsRefused) {
    // The verification request is answered as not executed, so no password is checked.
    FirmwareState s = ConfiguredLocal();
    s.faults.push_back(NotExecuted(kEncryptionFunctionVerifyPassword, true));
    // Count 0 keeps the injected answer for every verification; both the Can call's and the
    // commit's own are refused below.
    s.faults.back().count = 0;
    // Started and staged with the fault already in the firmware state.
    ASSERT_NO_FATAL_FAILURE(StartStaged(s));
    // Staged after creation so a pending encryption change needs the login.
    config()->flags |= kEditableConfigBootPassword;
    EXPECT_EQ(VK_CanCommitEncryptedEditableConfiguration(cda(), 0, kOfficer.c_str()),
              kCanCommitEncryptedEditableConfigurationLoginFailed);
    // The commit repeats the Can check and fails it, so its answer is CanCommitFailed rather than
    // a commit error.
    EXPECT_EQ(VK_CommitEncryptedEditableConfiguration(cda(), 0, kOfficer.c_str()),
              kCommitEditableConfigurationCanCommitFailed);
    // Two verifications, one from each call, and no other write: the commit stops at its check.
    EXPECT_EQ(Writes(kEncryptionFunctionVerifyPassword).size(), 2u);
    EXPECT_EQ(AllWrites(), 2u);
    // No rescan request, which a commit that ran its steps would send.
    EXPECT_EQ(state().updates.register_new_disks, 0u);
    // The staged configuration survives the refusal.
    EXPECT_NE(config(), nullptr);
}

// ---- Plain commit: the proof that nothing changed on the controller since creation ----

TEST_F(CommitEngineHost, ALiveChangeSinceCreationRefusesBothCommits) {
    // TwoArrays has no encryption pending, so the plain commit needs no login.
    ASSERT_NO_FATAL_FAILURE(StartStaged(TwoArrays()));
    // A controller-level change that gives the commit something to do.
    ASSERT_TRUE(VK_ChangeEditableControllerRebuildPriority(cda(), 1));
    // Kept to prove the refusal leaves the staging untouched.
    const VK_DWORD staged_flags = config()->flags;
    // A nonzero error word set before the call; it must come back unchanged.
    _VK_CDA(cda())->editable_configuration_commit_errors = 0x5A5; // must survive the refusal
    // Changed on the live controller after creation, so the configuration the commit re-reads
    // differs from the one staged against.
    state().mnp_delay = 30;                                       // another program's change
    {
        // Scoped so the counts below see only this commit's log.
        TelmarLogCapture log;
        EXPECT_EQ(VK_CommitEditableConfiguration(cda()), kCommitEditableConfigurationOutOfSync);
        EXPECT_EQ(TelmarLogCapture::Count("Editable config crc check failed\n"), 1u);
        // The entry line appears once: the commit does not retry.
        EXPECT_EQ(TelmarLogCapture::Count("VK_CommitEditableConfiguration("), 1u);
        // The exit line carries the numeric result the call returned.
        EXPECT_EQ(TelmarLogCapture::Count("):5\n"), 1u);
    }
    // The refusal re-reads the controller, which the fixture observes.
    EXPECT_TRUE(Reinitialised());
    // The comparison fails before any write, so nothing reaches the controller.
    EXPECT_EQ(WriteSequence(), std::vector<std::string>{});
    EXPECT_EQ(state().updates.register_new_disks, 0u);
    ASSERT_NE(config(), nullptr);
    EXPECT_EQ(config()->flags, staged_flags);
    // Read back through the public getter, which the refusal did not overwrite.
    EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0x5A5u);

    // The encrypted commit makes the same proof: refused as out of sync, nothing written, kept.
    host().clear_requests();
    // A null password still reaches the out-of-sync answer: no encryption change is staged, so no
    // login is needed before the comparison.
    EXPECT_EQ(VK_CommitEncryptedEditableConfiguration(cda(), 0, nullptr),
              kCommitEditableConfigurationOutOfSync);
    EXPECT_EQ(WriteSequence(), std::vector<std::string>{});
    EXPECT_EQ(state().updates.register_new_disks, 0u);
    ASSERT_NE(config(), nullptr);
    EXPECT_EQ(config()->flags, staged_flags);
    // Both commits refresh the controller data when they refuse.
    EXPECT_TRUE(Reinitialised());
}

// A second record that cannot be filled proves nothing: the plain commit is refused as out of sync
// and says it could not test, whether the first array record or a later one was not to be had.
// Nothing is written and the staged configuration is kept; with memory back the commit goes through.
TEST_F(CommitEngineHost, AnOutOfSyncRecordThatCannotBeFilledRefusesThePlainCommit) {
    // nth 1 refuses the first array record's allocation, nth 2 the second; TwoArrays has two
    // arrays, so both positions are covered.
    for (unsigned nth : {1u, 2u}) {
        SCOPED_TRACE(nth);
        ASSERT_NO_FATAL_FAILURE(StartStaged(TwoArrays()));
        // A staged change so the commit gets as far as its comparison.
        ASSERT_TRUE(VK_ChangeEditableControllerRebuildPriority(cda(), 1));
        const VK_DWORD staged_flags = config()->flags;
        {
            // The refusal and the log capture share one scope, ending together before the retry.
            TelmarLogCapture log;
            // Refuses the nth allocation of an EDITABLE_ARRAY-sized block from that source file,
            // the record filled for the comparison.
            telmar_host::AllocationRefusal refusal(sizeof(EDITABLE_ARRAY), "telm_config_controller.cpp", nth);
            EXPECT_EQ(VK_CommitEditableConfiguration(cda()), kCommitEditableConfigurationOutOfSync);
            // Proves the refusal was actually reached, not just armed.
            EXPECT_TRUE(refusal.refused());
            // Arrays are numbered from 0, so nth 1 logs array 0 and nth 2 logs array 1.
            EXPECT_EQ(TelmarLogCapture::Count("Failed to allocate array " + std::to_string(nth - 1) + "\n"),
                      1u);
            // "Could not test" and not "check failed": a record that cannot be filled is reported
            // apart from a real difference.
            EXPECT_EQ(TelmarLogCapture::Count("Could not test editable config crc\n"), 1u);
            EXPECT_EQ(TelmarLogCapture::Count("Editable config crc check failed\n"), 0u);
            // The result is still logged once as the commit's exit.
            EXPECT_EQ(TelmarLogCapture::Count("):5\n"), 1u);
        }
        EXPECT_EQ(WriteSequence(), std::vector<std::string>{});
        ASSERT_NE(config(), nullptr);
        EXPECT_EQ(config()->flags, staged_flags);
        // The staged structures stay whole, both arrays included, after the partial fill.
        EXPECT_EQ(config()->editable_array_count, 2);

        // With the refusal gone the same staging commits and is consumed.
        EXPECT_EQ(VK_CommitEditableConfiguration(cda()), kCommitEditableConfigurationOK);
        EXPECT_EQ(config(), nullptr);
        // Fresh controller per nth.
        StopController();
    }
}

// Nothing is changed after creation.
TEST_F(CommitEngineHost, NothingStagedIsNeitherCommittedNorDiscarded) {
    ASSERT_NO_FATAL_FAILURE(StartStaged(TwoArrays()));
    // The Can check finds nothing to commit.
    EXPECT_EQ(VK_CanCommitEditableConfiguration(cda()), kCanCommitEditableConfigurationNoChangesToCommit);
    // Both commits run the Can check and stop on it.
    EXPECT_EQ(VK_CommitEditableConfiguration(cda()), kCommitEditableConfigurationCanCommitFailed);
    EXPECT_EQ(VK_CommitEncryptedEditableConfiguration(cda(), 0, kOfficer.c_str()),
              kCommitEditableConfigurationCanCommitFailed);
    // A refused commit never destroys the staging, even an empty one.
    EXPECT_NE(config(), nullptr);
    EXPECT_EQ(WriteSequence(), std::vector<std::string>{});
    // No rescan request went out.
    EXPECT_EQ(state().updates.register_new_disks, 0u);
    // With the configuration destroyed, the commit has nothing to check.
    VK_DestroyEditableConfiguration(cda());
    EXPECT_EQ(VK_CommitEditableConfiguration(cda()), kCommitEditableConfigurationCanCommitFailed);
    // A null controller handle is refused with the same answer, not a crash.
    EXPECT_EQ(VK_CommitEditableConfiguration(nullptr), kCommitEditableConfigurationCanCommitFailed);
}

// ---- Encryption steps ----

// The 0x1E writes as "function:data" with the login fields of each request cut out, for comparing
// whole sequences.
struct Login {
    // Hex text of the field, three characters per byte, as Field returns it.
    std::string password; // the 16-byte field, NUL padded
    // Read little-endian by U32.
    VK_DWORD role;
};

// Each byte is two hex digits plus a separator, so byte i starts at 3i and n bytes take 3n − 1
// characters; Field(hex, 4, 16) is substr(12, 47).
std::string Field(const std::string& hex, size_t offset, size_t size) {
    return hex.substr(offset * 3, size * 3 - 1);
}
// resize pads with NULs, or cuts a longer text, so the result compares directly with a fixed-width
// field; HexText("", 16) is sixteen zero bytes.
std::string HexText(const std::string& text, size_t width) {
    std::string padded = text;
    padded.resize(width, '\0');
    return qvsim::hex_bytes(reinterpret_cast<const std::uint8_t*>(padded.data()), padded.size());
}
// Little-endian: "03 00 07 00" gives 3 + (7 << 16) = 458755. The top byte is widened before its
// shift so bit 31 lands in an unsigned value.
VK_DWORD U32(const std::string& hex, size_t offset) {
    const auto b = telmar_host::ParseHex(Field(hex, offset, 4));
    return b[0] | (b[1] << 8) | (b[2] << 16) | (VK_DWORD(b[3]) << 24);
}
// The login of a request of `function`: the password field and the role field.
Login LoginOf(int function, const std::string& hex) {
    switch (function) {
        case 12:
            return {Field(hex, 4, 16), U32(hex, 0)};
        default:
            return {Field(hex, 0, 16), U32(hex, 16)};
    }
}

// Adds filters over the 0x1E requests and a direct way to set the session login the encryption
// steps read.
class EncryptionStepsHost : public CommitEngineHost {
protected:
    // The writes of 0x1E functions other than the verification the Can functions send.
    std::vector<Sent> ChangeWrites() {
        std::vector<Sent> out;
        for (const Sent& s : EncryptionCommands()) {
            if (s.write && s.function != int(kEncryptionFunctionVerifyPassword)) {
                out.push_back(s);
            }
        }
        return out;
    }
    // Only the function numbers, in send order, for comparing whole sequences.
    std::vector<int> Functions() {
        std::vector<int> out;
        for (const Sent& s : ChangeWrites()) {
            out.push_back(s.function);
        }
        return out;
    }
    // Writes the session directly, as a successful login would have, without any request.
    void Login(VK_BYTE user, const std::string& password) {
        config()->session.user = user;
        // Zeroed first so a shorter password leaves the field NUL-padded, matching
        // HexText(password, 16) in the requests.
        std::memset(config()->session.password, 0, sizeof(config()->session.password));
        std::memcpy(config()->session.password, password.data(), password.size());
    }
};

// Only non-encryption flags are staged, so the encryption step has nothing to do.
TEST_F(EncryptionStepsHost, NoChangeBitSendsNothingAndKeepsTheCache) {
    ASSERT_NO_FATAL_FAILURE(StartStaged(ConfiguredLocal()));
    config()->flags |= kEditableConfigSurvivalMode | kEditableConfigLoginRequired;
    // Reads the status once so the cache bits exist to be compared.
    VK_GetControllerEncryptionStatus(cda());
    // The cache bits before the step, to prove it leaves them alone.
    const VK_DWORD valid = _VK_CDA(cda())->flags[0];
    host().clear_requests();
    // Called directly, without the driver, so only this step's requests are recorded.
    EXPECT_EQ(__VK_CommitEditableEncryptionConfiguration(cda()), 0u);
    EXPECT_EQ(EncryptionCommands().size(), 0u);
    // A step that sends nothing does not drop the cached status.
    EXPECT_EQ(_VK_CDA(cda())->flags[0], valid);
}

TEST_F(EncryptionStepsHost, ExpressLocalReplacesALocalConfiguration) {
    // Run with the plaintext switch off and on, expecting the mode write to differ only in its
    // plaintext bit.
    for (bool plaintext : {false, true}) {
        SCOPED_TRACE(plaintext);
        ASSERT_NO_FATAL_FAILURE(StartStaged(ConfiguredLocal()));
        // No logical drive is encrypted, so the controller may be cleared without a key.
        state().find_configured_drive(0)->encryption_flags = 0;
        // Express local replaces the configured local mode.
        config()->encryption = kControllerEncryptionExpressLocal;
        config()->flags |= kEditableConfigEncryptionMode | kEditableConfigRecoveryQuestion;
        // Both branches assign so the previous iteration's value never carries over.
        config()->flags = plaintext ? config()->flags | kEditableConfigPlaintextAllowed
                                    : config()->flags & ~kEditableConfigPlaintextAllowed;
        Login(0, kOfficer);
        EXPECT_EQ(__VK_CommitEditableEncryptionConfiguration(cda()), 0u);
        const auto writes = ChangeWrites();
        // ASSERT because the indexing below relies on exactly these five writes: 12 is writes[1],
        // 13 writes[3], 21 writes[4].
        ASSERT_EQ(Functions(), (std::vector<int>{18, 12, 19, 13, 21}));
        // The generated password, set without a login, is the login of everything after it.
        const std::string generated = Field(writes[1].data, 24, 16);
        // Sent with an empty login: nothing set it before.
        EXPECT_EQ(LoginOf(12, writes[1].data).password, HexText("", 16));
        EXPECT_NE(generated, HexText("", 16));
        // Bytes 12 to 15 are NUL, so the generated password is at most 12 characters.
        EXPECT_EQ(generated.substr(12 * 3), HexText("", 4)); // 12 characters
        // From index 2, after the clearing request and the password request itself.
        for (size_t i = 2; i < writes.size(); ++i) {
            SCOPED_TRACE(writes[i].function);
            EXPECT_EQ(LoginOf(writes[i].function, writes[i].data).password, generated);
            EXPECT_EQ(LoginOf(writes[i].function, writes[i].data).role, 0u);
        }
        // The mode request's action at offset 20: 7 and 3 differ only in the 4 that the switches
        // test also uses for plaintext volumes.
        EXPECT_EQ(U32(writes[3].data, 20), plaintext ? 7u : 3u);
        // The recovery question is the fixed express-mode text, all 256 bytes of it.
        EXPECT_EQ(Field(writes[4].data, 20, 256),
                  qvsim::hex_bytes(
                      reinterpret_cast<const std::uint8_t*>(kControllerEncryptionExpressModeQuestion), 256));
        // The answer's second 32 bytes are NUL, so the generated answer fits in 32 characters.
        EXPECT_EQ(Field(writes[4].data, 276 + 32, 32), HexText("", 32)); // 32-character answer
        // Some hex digit of the answer's first 32 bytes is nonzero, so an answer was generated.
        EXPECT_NE(Field(writes[4].data, 276, 32).find_first_not_of("0 "), std::string::npos);
        // The session now holds the generated password, the first 12 bytes of the sent field.
        EXPECT_EQ(std::string(config()->session.password, 12), [&] {
            const auto b = telmar_host::ParseHex(generated);
            return std::string(b.begin(), b.begin() + 12);
        }());
        // The step drops the cached bits under this mask, as the mode-none test checks too.
        EXPECT_EQ(_VK_CDA(cda())->flags[0] & 0x1E1u, 0u);
        // Read from the controller, not the cache, to see what the requests did.
        const VK_QWORD status = FreshStatus();
        EXPECT_TRUE(status & kControllerEncryptionExpressModeOn) << std::hex << status;
        EXPECT_EQ((status & kControllerEncryptionMixedVolumesEnabled) != 0, plaintext);
        StopController();
    }
}

// An unconfigured controller, so express mode would start from nothing.
TEST_F(EncryptionStepsHost, AFailingRandomSourceSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(StartStaged(Unconfigured()));
    config()->encryption = kControllerEncryptionExpressLocal;
    config()->flags |= kEditableConfigEncryptionMode | kEditableConfigRecoveryQuestion;
    host().clear_requests();
    {
        // The scripted random source lasts only for this block.
        qvsim::scripted_random::Scope random({});
        // Every draw from the random source now fails with EIO.
        qvsim::scripted_random::fail(EIO);
        // The password and answer cannot be generated, so the step reports its settings bit.
        EXPECT_EQ(__VK_CommitEditableEncryptionConfiguration(cda()),
                  kEditableConfigurationCommitErrorEncryptionSettings);
    }
    // The check comes before the clearing request: no write at all.
    EXPECT_EQ(AllWrites(), 0u);
    // Confirms from the controller side that nothing was cleared.
    EXPECT_EQ(state().encryption.factory_resets, 0u);
}

TEST_F(EncryptionStepsHost, ModeNoneOnlyClears) {
    // Run with the clearing request answered and then failing.
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail);
        ASSERT_NO_FATAL_FAILURE(StartStaged(ConfiguredLocal()));
        // Plaintext logical drive, so clearing needs no key.
        state().find_configured_drive(0)->encryption_flags = 0;
        config()->encryption = kControllerEncryptionNone;
        // Password flags are staged as well, yet mode none sends none of them.
        config()->flags |=
            kEditableConfigEncryptionMode | kEditableConfigUserPassword | kEditableConfigBootPassword;
        Login(0, kOfficer);
        if (fail) {
            // The clearing request (18) fails on the controller.
            state().faults.push_back(Fails(18, true));
        }
        TelmarLogCapture log;
        EXPECT_EQ(__VK_CommitEditableEncryptionConfiguration(cda()),
                  fail ? kEditableConfigurationCommitErrorClearEncryption : 0u);
        // Only the clearing request in both runs.
        EXPECT_EQ(Functions(), (std::vector<int>{18}));
        EXPECT_EQ(TelmarLogCapture::Count("Clearing encryption configuration\n"), 1u);
        EXPECT_EQ(TelmarLogCapture::Count("Failed to clear encryption"), fail ? 1u : 0u);
        // The cache bits are dropped whether the clear succeeded or not.
        EXPECT_EQ(_VK_CDA(cda())->flags[0] & 0x1E1u, 0u);
        StopController();
    }
}

TEST_F(EncryptionStepsHost, AFailedRequestStopsTheStep) {
    // Each case names the refused function and the writes expected up to and including it.
    struct Case {
        const char* name;
        int failing;
        std::vector<int> sent;
        const char* message;
    } const cases[] = {
        {"key", 19, {19}, "Assertion 'success' failed: Failed to set encryption key\n"},
        {"mode",
         13,
         {19, 13},
         "Assertion 'success' failed: Failed to set encryption key manager and settings\n"},
        {"user password",
         12,
         {19, 13, 12},
         "Assertion 'success' failed: Failed to set encryption user password\n"},
        {"q&a", 21, {19, 13, 12, 21}, "Assertion 'success' failed: Failed to set encryption recovery q&a\n"},
        {"firmware lock",
         17,
         {19, 13, 12, 21, 17},
         "Assertion 'success' failed: Failed to set encryption FW lock\n"},
        {"boot password",
         25,
         {19, 13, 12, 21, 17, 25},
         "Assertion 'success' failed: Failed to set encryption boot password\n"},
        {"key cache",
         14,
         {19, 13, 12, 21, 17, 25, 14},
         "Assertion 'success' failed: Failed to set encryption key cache\n"},
        {"none fails", 0, {19, 13, 12, 21, 17, 25, 14}, nullptr},
    };
    // Every case stages the same seven settings; only the refused function differs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartStaged(ConfiguredLocal()));
        // Each setting is staged except the mode, so only the changes on a configured controller
        // are sent.
        config()->flags |=
            kEditableConfigMasterKey | kEditableConfigAllowPlaintext | kEditableConfigUserPassword |
            kEditableConfigRecoveryQuestion | kEditableConfigFirmwareLock | kEditableConfigBootPassword |
            kEditableConfigBootPasswordState | kEditableConfigKeyCache | kEditableConfigPlaintextAllowed;
        // State 2 sends no extra request after the boot password, as
        // BootPasswordStateTwoComesWithTheBootPassword shows.
        config()->encryption_boot_password_state = 2;
        std::strcpy(config()->encryption_key, "NewMasterKey-02");
        std::strcpy(config()->encryption_password[1], "User#3pass");
        std::strcpy(config()->encryption_question, "Question?");
        std::strcpy(config()->encryption_answer, "Answer 5");
        std::strcpy(config()->encryption_boot_password, "Boot#pw7");
        // The low 16 bits (3) and the next 16 (7) reach offset 24 as the two little-endian words
        // "03 00 07 00"; bit 63 does not reach that field.
        config()->encryption_key_cache_state = (VK_QWORD{1} << 63) | (VK_QWORD{7} << 16) | 3;
        Login(0, kOfficer);
        // Zero stands for the case with no refusal.
        if (c.failing != 0) {
            // Refused(function, true) refuses the write of that 0x1E function, stopping the
            // sequence there.
            state().faults.push_back(Refused(static_cast<VK_BYTE>(c.failing), true));
        }
        TelmarLogCapture log;
        // Any refusal gives the one settings bit, whichever request it hit.
        EXPECT_EQ(__VK_CommitEditableEncryptionConfiguration(cda()),
                  c.failing != 0 ? kEditableConfigurationCommitErrorEncryptionSettings : 0u);
        // A controller that was configured is not cleared after a failure.
        EXPECT_EQ(Functions(), c.sent);
        if (c.message != nullptr) {
            EXPECT_EQ(TelmarLogCapture::Count(c.message), 1u);
        }
        // In each case every write so far carries the officer's login, the refused one included.
        const auto writes = ChangeWrites();
        for (const Sent& w : writes) {
            SCOPED_TRACE(w.function);
            EXPECT_EQ(LoginOf(w.function, w.data).password, HexText(kOfficer, 16));
        }
        // The field checks need all seven writes, so they run only when nothing was refused.
        if (c.failing == 0) {
            // writes[0] is function 19: the key's 32-byte field at offset 20.
            EXPECT_EQ(Field(writes[0].data, 20, 32), HexText("NewMasterKey-02", 32));
            EXPECT_EQ(U32(writes[1].data, 20), 2u + 4u + 1u); // enabled now, plaintext pending
            // writes[2] is function 12: the new user password at offset 24.
            EXPECT_EQ(Field(writes[2].data, 24, 16), HexText("User#3pass", 16));
            EXPECT_EQ(Field(writes[3].data, 20, 256), HexText("Question?", 256));
            // The answer field follows the 256-byte question, at 276, 64 bytes wide.
            EXPECT_EQ(Field(writes[3].data, 276, 64), HexText("Answer 5", 64));
            EXPECT_EQ(U32(writes[4].data, 20), 1u); // unlock: no firmware lock pending
            // writes[5] is function 25: a 128-byte boot password field.
            EXPECT_EQ(Field(writes[5].data, 20, 128), HexText("Boot#pw7", 128));
            EXPECT_EQ(U32(writes[6].data, 20), 0x1u);               // cache on, not persistent
            EXPECT_EQ(Field(writes[6].data, 24, 4), "03 00 07 00"); // attempts 3, interval 7
        }
        StopController();
    }
}

TEST_F(EncryptionStepsHost, AFreshConfigurationThatFailsIsClearedAgain) {
    // Unconfigured, so the step builds a configuration from nothing and must clear it when that
    // fails.
    ASSERT_NO_FATAL_FAILURE(StartStaged(Unconfigured()));
    config()->encryption = kControllerEncryptionLocal;
    config()->flags |= kEditableConfigEncryptionMode | kEditableConfigCryptoOfficerPassword |
                       kEditableConfigMasterKey | kEditableConfigUserPassword;
    std::strcpy(config()->encryption_password[0], kOfficer.c_str());
    std::strcpy(config()->encryption_password[1], kUser.c_str());
    std::strcpy(config()->encryption_key, "LocalMasterKey-09");
    // The officer's password goes out first as a function 12 request, so nth 2 refuses the user's.
    state().faults.push_back(Refused(12, true)); // the user password (the officer's is the first 12)
    // nth 2 hits the second function 12 write only.
    state().faults.back().nth = 2;
    EXPECT_EQ(__VK_CommitEditableEncryptionConfiguration(cda()),
              kEditableConfigurationCommitErrorEncryptionSettings);
    // The officer password, key and mode go out, the user password is refused, and 18 clears what
    // was set.
    EXPECT_EQ(Functions(), (std::vector<int>{12, 19, 13, 12, 18}));
    const auto writes = ChangeWrites();
    // The first password request has an empty login: no password was set yet.
    EXPECT_EQ(LoginOf(12, writes[0].data).password, HexText("", 16));
    EXPECT_EQ(Field(writes[0].data, 24, 16), HexText(kOfficer, 16));
    // Once set, the officer's new password is the login of the key request.
    EXPECT_EQ(LoginOf(19, writes[1].data).password, HexText(kOfficer, 16));
    // Enabled without the plaintext 4: the plaintext flag was not staged.
    EXPECT_EQ(U32(writes[2].data, 20), 2u + 1u);
    // The clear took the officer password off the controller.
    EXPECT_FALSE(FreshStatus() & kControllerEncryptionCryptoOfficerPasswordSet);
}

// A configuration made from nothing needs its master key: without one staged the key field would go
// out empty, so the step sends nothing at all and answers its bit.
TEST_F(EncryptionStepsHost, NoMasterKeyRequestGoesOutEmpty) {
    // Fresh controller, mode and officer password staged, no key.
    ASSERT_NO_FATAL_FAILURE(StartStaged(Unconfigured()));
    config()->encryption = kControllerEncryptionLocal;
    config()->flags |= kEditableConfigEncryptionMode | kEditableConfigCryptoOfficerPassword;
    std::strcpy(config()->encryption_password[0], kOfficer.c_str());
    TelmarLogCapture log;
    // The step answers its bit without sending the officer password either.
    EXPECT_EQ(__VK_CommitEditableEncryptionConfiguration(cda()),
              kEditableConfigurationCommitErrorEncryptionSettings);
    // Nothing at all, so the controller is not left half configured and no clearing is needed.
    EXPECT_EQ(Functions(), std::vector<int>{});
    EXPECT_EQ(TelmarLogCapture::Count("No encryption master key staged: encryption settings not sent\n"), 1u);
    // The officer password was never set.
    EXPECT_EQ(FreshStatus() & kControllerEncryptionCryptoOfficerPasswordSet, 0u);
}

TEST_F(EncryptionStepsHost, BootPasswordStateTwoComesWithTheBootPassword) {
    // State 2 and state 1 both come with the boot password; only state 1 adds a request.
    for (VK_BYTE staged_state : {VK_BYTE{2}, VK_BYTE{1}}) {
        SCOPED_TRACE(int(staged_state));
        ASSERT_NO_FATAL_FAILURE(StartStaged(ConfiguredLocal()));
        config()->flags |= kEditableConfigBootPassword | kEditableConfigBootPasswordState;
        config()->encryption_boot_password_state = staged_state;
        std::strcpy(config()->encryption_boot_password, "Boot#pw7");
        Login(0, kOfficer);
        EXPECT_EQ(__VK_CommitEditableEncryptionConfiguration(cda()), 0u);
        // State 1 sends function 28 after 25; state 2 needs only 25.
        EXPECT_EQ(Functions(), (staged_state == 2 ? std::vector<int>{25} : std::vector<int>{25, 28}));
        StopController();
    }
}

// The user, not the officer, changes its own password along with other settings.
TEST_F(EncryptionStepsHost, AUserChangingItsPasswordLogsInWithTheNewOne) {
    ASSERT_NO_FATAL_FAILURE(StartStaged(ConfiguredLocal()));
    config()->flags |=
        kEditableConfigUserPassword | kEditableConfigRecoveryQuestion | kEditableConfigBootPassword;
    std::strcpy(config()->encryption_password[1], "User#NewPass4");
    std::strcpy(config()->encryption_question, "Question?");
    std::strcpy(config()->encryption_answer, "Answer 5");
    std::strcpy(config()->encryption_boot_password, "Boot#pw7");
    // Logged in with the user's current password.
    Login(1, kUser);
    EXPECT_EQ(__VK_CommitEditableEncryptionConfiguration(cda()), 0u);
    const auto writes = ChangeWrites();
    // Its password (12) goes out first so the requests after it log in with the new one.
    ASSERT_EQ(Functions(), (std::vector<int>{12, 21, 25}));
    // The password change itself still uses the old login.
    EXPECT_EQ(LoginOf(12, writes[0].data).password, HexText(kUser, 16));
    EXPECT_EQ(LoginOf(12, writes[0].data).role, 1u);
    for (size_t i = 1; i < writes.size(); ++i) {
        EXPECT_EQ(LoginOf(writes[i].function, writes[i].data).password, HexText("User#NewPass4", 16));
        EXPECT_EQ(LoginOf(writes[i].function, writes[i].data).role, 1u);
    }
    // The session follows the new password for whatever comes after this step.
    EXPECT_EQ(std::string(config()->session.password), "User#NewPass4");
}

TEST_F(EncryptionStepsHost, ARemoteKeyThatNeverConfirmsStopsTheStep) {
    // A configured local controller moving to remote mode.
    FirmwareState st = ConfiguredLocal();
    // A single poll answer of zeros, so the new remote key never confirms.
    st.encryption.ikek_polls = {{0, 0, 0}};
    ASSERT_NO_FATAL_FAILURE(StartStaged(std::move(st)));
    config()->encryption = kControllerEncryptionRemote;
    config()->flags |= kEditableConfigEncryptionMode | kEditableConfigMasterKey | kEditableConfigUserPassword;
    std::strcpy(config()->encryption_key, "RemoteKeyName-77");
    Login(0, kOfficer);
    // Runs under the virtual clock, so however long the step waits for the key is simulated time.
    qvsim::virtual_clock::Scope clock(1765400000);
    EXPECT_EQ(__VK_CommitEditableEncryptionConfiguration(cda()),
              kEditableConfigurationCommitErrorEncryptionSettings);
    // Only the key name went out; the step stopped before the mode and the user password.
    EXPECT_EQ(Functions(), (std::vector<int>{10}));
    // A configured controller is not cleared after this failure.
    EXPECT_EQ(state().encryption.factory_resets, 0u);
}

TEST_F(EncryptionStepsHost, DisableSendsTheModeWithoutEnable) {
    // action is the expected value at offset 20 of the mode request, when one is sent.
    struct Case {
        const char* name;
        VK_BYTE mode;
        VK_DWORD flags;
        std::vector<int> sent;
        VK_DWORD action;
    } const cases[] = {
        {"local, plaintext allowed",
         kControllerEncryptionLocal,
         kEditableConfigEncryptionToggle | kEditableConfigPlaintextAllowed,
         {13},
         6},
        {"remote", kControllerEncryptionRemote, kEditableConfigEncryptionToggle, {13}, 0},
        {"enable pending",
         kControllerEncryptionLocal,
         kEditableConfigEncryptionToggle | kEditableConfigEncryptionEnabled,
         {},
         0},
        {"no toggle", kControllerEncryptionLocal, 0, {}, 0},
        {"express", kControllerEncryptionExpressLocal, kEditableConfigEncryptionToggle, {}, 0},
    };
    // Each case refuses the mode request, so a case that sends one must report the disable bit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartStaged(ConfiguredLocal()));
        config()->encryption = c.mode;
        // Clears both switch flags before adding the case's, so the base configuration cannot
        // contribute either.
        config()->flags =
            (config()->flags & ~(kEditableConfigPlaintextAllowed | kEditableConfigEncryptionEnabled)) |
            c.flags;
        Login(0, kOfficer);
        // Refuses every function 13 write this step might send.
        state().faults.push_back(Refused(13, true));
        TelmarLogCapture log;
        EXPECT_EQ(__VK_CommitEditableEncryptionDisable(cda()),
                  c.sent.empty() ? 0u : kEditableConfigurationCommitErrorEncryptionDisable);
        EXPECT_EQ(Functions(), c.sent);
        if (!c.sent.empty()) {
            // The mode without the enable bit: 2 | 4 = 6 for local with plaintext, 0 for remote.
            EXPECT_EQ(U32(ChangeWrites()[0].data, 20), c.action);
            EXPECT_EQ(TelmarLogCapture::Count("Failed to disable encryption\n"), 1u);
        }
        // Express mode gets the log line and nothing sent.
        EXPECT_EQ(TelmarLogCapture::Count("Invalid call to disable invalid key manager\n"),
                  c.mode == kControllerEncryptionExpressLocal ? 1u : 0u);
        StopController();
    }
}

TEST_F(EncryptionStepsHost, PerDriveStepsSelectTheirDrivesAndKeepGoing) {
    struct Case {
        const char* name;
        // Each case calls a different per-drive step directly.
        VK_UINT64 (*step)(PCDA);
        std::array<VK_QWORD, 2> flags;     // staged flags added to drives 0 and 1
        // Function, the value at offset 20, then the logical drive number at 24.
        std::vector<std::string> expected; // "function/key type or option/drive"
        VK_UINT64 error;
    } const cases[] = {
        {"plaintext new drives",
         __VK_CommitPlaintextNewLogicalDrives,
         {kEditableLDNewDrive | kEditableLDEncrypted, kEditableLDNewDrive},
         {"16/16/1"},
         kEditableConfigurationCommitErrorRekeyToPlainText},
        {"encode existing without data, drive 1 only: drive 0 is encrypted already",
         __VK_CommitEncodeExistingLogicalDrivesWithoutPreservingData,
         {kEditableLDEncrypted | kEditableLDEncodeStaged, kEditableLDEncrypted | kEditableLDEncodeStaged},
         {"16/8/1"},
         kEditableConfigurationCommitErrorEncodeLogicalDrives},
        {"encode existing, data kept: nothing",
         __VK_CommitEncodeExistingLogicalDrivesWithoutPreservingData,
         {0, kEditableLDEncrypted | kEditableLDEncodeStaged | kEditableLDPreserveData},
         {},
         0},
        {"transform encode",
         __VK_CommitTransformEncodeEditableLogicalDrives,
         {kEditableLDNewDrive, kEditableLDTransformEncode},
         {"16/4/1"},
         kEditableConfigurationCommitErrorTransformEncodeLogicalDrives},
        {"destructive encode",
         __VK_CommitDestructiveEncodeEditableLogicalDrives,
         {kEditableLDDestructiveEncode, kEditableLDDestructiveEncode},
         {"16/8/0", "16/8/1"},
         kEditableConfigurationCommitErrorDestructiveEncodeLogicalDrives},
    };
    // Each case runs once answered and once with the first function 16 write refused.
    for (const Case& c : cases) {
        for (bool fail : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fail ? ", first request refused" : ""));
            ASSERT_NO_FATAL_FAILURE(StartStaged(ConfiguredLocal()));
            // The drives' staged flags are added, not replaced, to what creation set.
            ld(0)->flags |= c.flags[0];
            ld(1)->flags |= c.flags[1];
            Login(0, kOfficer);
            if (fail) {
                // Only the first request is refused; later drives' requests still go out.
                state().faults.push_back(Refused(16, true));
            }
            // The bit only when the step had something to send; a step with no drive selected
            // returns 0 even when armed with a refusal.
            EXPECT_EQ(c.step(cda()), fail && !c.expected.empty() ? c.error : 0u);
            std::vector<std::string> sent;
            for (const Sent& w : ChangeWrites()) {
                // Every per-drive request carries the officer's login.
                EXPECT_EQ(LoginOf(w.function, w.data).password, HexText(kOfficer, 16));
                sent.push_back(std::to_string(w.function) + "/" + std::to_string(U32(w.data, 20)) + "/" +
                               std::to_string(U32(w.data, 24)));
            }
            // The same list whether refused or not: destructive encode still sends "16/8/1" after
            // "16/8/0" is refused.
            EXPECT_EQ(sent, c.expected);
            StopController();
        }
    }
}

// Encoding without the data drops what the drive holds: a drive whose encryption state cannot be read
// (its status answered BUSY) may be encrypted already, so it gets no request and the step its bit.
TEST_F(EncryptionStepsHost, EncodeSkipsADriveWhoseStateCannotBeRead) {
    // Drive 0 is already encrypted; drive 1 is staged for encoding without its data.
    ASSERT_NO_FATAL_FAILURE(StartStaged(ConfiguredLocal()));
    ld(0)->flags |= kEditableLDEncrypted;
    ld(1)->flags |= kEditableLDEncrypted | kEditableLDEncodeStaged;
    Login(0, kOfficer);
    // The status read of logical drive 1 is answered BUSY.
    state().faults.push_back(LogicalDriveStatusBusy(1));
    // Drops the cached record's valid bit so the step must read the status and meet the BUSY.
    _VK_CDA(cda())->ld_record_list[1].flags &= ~kLDRecordStatusValid;
    TelmarLogCapture log;
    // The step reports its bit rather than treating the unreadable state as plaintext.
    EXPECT_EQ(__VK_CommitEncodeExistingLogicalDrivesWithoutPreservingData(cda()),
              kEditableConfigurationCommitErrorEncodeLogicalDrives);
    // No request for drive 1, since it may hold encrypted data.
    EXPECT_TRUE(ChangeWrites().empty());
    // The controller still shows drive 1 not encrypted: the skipped request changed nothing.
    EXPECT_EQ(state().find_configured_drive(1)->encryption_flags & 0x01, 0x00);
    EXPECT_EQ(TelmarLogCapture::Count("Encryption state of ld 1 could not be read: not encoded\n"), 1u);
}

TEST_F(EncryptionStepsHost, VolatileKeysFollowTheStagedBits) {
    ASSERT_NO_FATAL_FAILURE(StartStaged(ConfiguredLocal()));
    // Only drive 0 has the volatile key changed.
    ld(0)->flags |= kEditableLDVolatileKeyChanged | kEditableLDVolatileKey;
    Login(0, kOfficer);
    TelmarLogCapture log;
    EXPECT_EQ(__VK_CommitLogicalDriveVolatileKeys(cda()), 0u);
    // Each drive whose key changed gets its log line; drive 1 gets none.
    EXPECT_EQ(TelmarLogCapture::Count("Setting volatile keys for ld 0\n"), 1u);
    EXPECT_EQ(TelmarLogCapture::Count("Setting volatile keys for ld 1\n"), 0u);
    EXPECT_FALSE(Writes(34).empty());
    for (const std::string& w : Writes(34)) {
        // The drive number at offset 24 of every function 34 write is 0.
        EXPECT_EQ(U32(w, 24), 0u); // drive 0 only
    }
}

TEST_F(EncryptionStepsHost, SecureVolumeBitmapNamesExistingSEDDrivesOnly) {
    FirmwareState st = TwoArrays();
    // Managed SED supported and enabled, the only case in which the step sends anything.
    st.set_page("managed_sed", {0x07});
    st.identify.managed_sed_mode = 0x1;
    ASSERT_NO_FATAL_FAILURE(StartStaged(std::move(st)));
    // Nothing is staged yet, so nothing is written.
    EXPECT_EQ(__VK_CommitEditableExistingLogicalDriveEnableSEDEncryption(cda()), 0u);
    EXPECT_EQ(WriteSequence(), std::vector<std::string>{});

    // A drive being moved is left for later.
    ld(0)->flags |= kEditableLDEnableSED | kEditableLDArrayMove; // moving: not now
    ld(1)->flags |= kEditableLDEnableSED;
    EXPECT_EQ(__VK_CommitEditableExistingLogicalDriveEnableSEDEncryption(cda()), 0u);
    // A single 0xE8 request with function 9 names every selected drive.
    const auto received = Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].opcode, 0xE8);
    EXPECT_EQ(received[0].detail & 0xFF, 9u);
    std::vector<std::string> data;
    // The request's data-out buffer, read from the recorded ioctl.
    for (const auto& r : host().requests(telmar_host::kNode)) {
        if (r.decoded.contains("data_out")) {
            data.push_back(r.decoded["data_out"].get<std::string>());
        }
    }
    // A bit per logical drive: byte 0 = 0x02 sets bit 1 for drive 1; drive 0, being moved, is left
    // out.
    EXPECT_EQ(data, std::vector<std::string>{"02 00 00 00 00 00 00 00"});
    EXPECT_EQ(state().find_configured_drive(1)->managed_sed_flags & 0x1, 0x1);
    // Drive 0 was not changed on the controller.
    EXPECT_EQ(state().find_configured_drive(0)->managed_sed_flags & 0x1, 0x0);

    // A new drive is not named; a refusal reports the step's bit.
    ld(0)->flags = (ld(0)->flags & ~kEditableLDArrayMove) | kEditableLDNewDrive;
    FwFault fault;
    fault.bmic = 0xE8;
    fault.function = 9;
    fault.write = true;
    fault.err = EIO;
    // Any write of 0xE8 function 9 now fails with EIO.
    state().faults.push_back(fault);
    TelmarLogCapture log;
    // A failed bitmap write reports the step's SED bit.
    EXPECT_EQ(__VK_CommitEditableExistingLogicalDriveEnableSEDEncryption(cda()),
              kEditableConfigurationCommitErrorLogicalDriveSEDEncryption);
    EXPECT_EQ(TelmarLogCapture::Count("Enabling SED encryption on existing logical drives failed\n"), 1u);
}

// The step goes on only when managed SED is enabled; a mode it cannot read is not "off": the step's
// bit, and nothing sent.
TEST_F(EncryptionStepsHost, SecureVolumeStepNeedsAManagedSEDModeItCouldRead) {
    struct Case {
        const char* what;
        bool supported;
        VK_DWORD mode;
        bool identify_busy;
        VK_UINT64 error;
    };
    // Unsupported and off are quiet skips (0); only an unreadable mode reports the bit.
    const Case cases[] = {
        {"managed SED not supported", false, 0x1, false, 0},
        {"managed SED off", true, 0x0, false, 0},
        {"IDENTIFY answered BUSY", true, 0x1, true,
         kEditableConfigurationCommitErrorLogicalDriveSEDEncryption},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FirmwareState st = TwoArrays();
        // Without the page the controller does not support managed SED.
        if (c.supported) {
            st.set_page("managed_sed", {0x07});
        }
        st.identify.managed_sed_mode = c.mode;
        ASSERT_NO_FATAL_FAILURE(StartStaged(std::move(st)));
        // A staged SED enable, so the step has something to send if the mode allows.
        ld(1)->flags |= kEditableLDEnableSED;
        if (c.identify_busy) {
            FwFault fault;
            fault.bmic = 0x11;
            // Count 0 keeps every IDENTIFY read answered as not executed, the BUSY that the row
            // names.
            fault.count = 0;
            fault.not_executed = 0x08;
            state().faults.push_back(fault);
            // Read again, as after the encryption step, which drops it.
            _VK_CDA(cda())->flags[kCDAFlagsBuffers] &= ~kCDAValidIdentifyController;
        }
        TelmarLogCapture log;
        // The unsupported and off rows return 0; the BUSY row returns the step's bit.
        EXPECT_EQ(__VK_CommitEditableExistingLogicalDriveEnableSEDEncryption(cda()), c.error);
        EXPECT_EQ(WriteSequence(), std::vector<std::string>{});
        EXPECT_EQ(state().find_configured_drive(1)->managed_sed_flags & 0x1, 0x0);
        // Logged only when IDENTIFY could not be read.
        EXPECT_EQ(TelmarLogCapture::Count("Managed SED status could not be read"), c.identify_busy ? 1u : 0u);
        StopController();
    }
}

// ---- The driver ----

class CommitDriverHost : public CommitEngineHost {
protected:
    // Marks logical drive n for deletion in the staged configuration.
    void StageDeletion(VK_WORD n) { staged_host::StageDeletion(*config(), n); }
    // The BMIC writes by opcode ("1E/13" with a 0x1E function) and the register-new-disk request as
    // "rescan", in order.
    std::vector<std::string> Writes() {
        std::vector<std::string> out;
        for (const auto& r : host().requests(telmar_host::kNode)) {
            // Only ioctls carry controller commands.
            if (r.op != "ioctl") {
                continue;
            }
            // An ioctl without a CDB is the rescan request, recorded as its decoded JSON.
            if (!r.decoded.contains("cdb")) {
                out.emplace_back("other:" + r.decoded.dump());
                continue;
            }
            auto b = qvsim::BmicCdb::parse(telmar_host::ParseHex(r.decoded["cdb"].get<std::string>()));
            // Reads are left out; only writes change the controller.
            if (b && b->write) {
                // Room for "1E/255" and its NUL.
                char text[16];
                // 0x1E writes are split by function so the encryption steps can be told apart.
                if (b->opcode == kEncryption) {
                    std::snprintf(text, sizeof(text), "1E/%u", static_cast<unsigned>(b->detail & 0xFF));
                } else {
                    std::snprintf(text, sizeof(text), "%02X", b->opcode);
                }
                out.emplace_back(text);
            }
        }
        return out;
    }
};

// One configuration touching the deletion, controller-level and encryption steps; the controller
// sees them in the commit's fixed order, then the rescan request and the re-read.
FirmwareState EncryptedTwoDrives() {
    // ConfiguredLocal's encrypted drives plus predictive spare activation.
    FirmwareState st = ConfiguredLocal();
    // The same predictive activation as TwoArrays.
    st.parameters.drive_configuration_flags |= 0x80;
    return st;
}

// EncryptedTwoDrives with logical drive 0 plaintext, to be encoded without its data.
FirmwareState PlaintextDriveZero() {
    FirmwareState st = EncryptedTwoDrives();
    // Logical drive 0 plaintext, so encoding it without its data sends a request.
    st.find_configured_drive(0)->encryption_flags = 0;
    return st;
}

// One staging that gives the deletion, parameter, encryption, per-drive and controller steps each
// something to send.
void StageEveryKind(EDITABLE_CONFIGURATION& c) {
    // A controller parameter that differs from what the controller holds, so the parameter step
    // writes.
    c.controller_pd_elevator_sort = kControllerElevatorSortDisabled; // a parameter to write
    // Survival mode and a boot password, one controller step and one encryption setting.
    c.flags |= kEditableConfigSurvivalMode | kEditableConfigBootPassword;
    std::strcpy(c.encryption_boot_password, "Boot#pw7");
    // Encoded without its data, given a volatile key, and marked for destructive encode.
    c.editable_ld_list[0]->flags |= kEditableLDEncrypted | kEditableLDEncodeStaged |
                                    kEditableLDVolatileKeyChanged | kEditableLDVolatileKey |
                                    kEditableLDDestructiveEncode;
}

TEST_F(CommitDriverHost, StepsReachTheControllerInTheirOrder) {
    ASSERT_NO_FATAL_FAILURE(StartStaged(PlaintextDriveZero()));
    // Logical drive 1 goes, so the deletion step writes.
    StageDeletion(1);
    // A second controller setting, written at the end of the commit.
    ASSERT_TRUE(VK_ChangeEditableControllerMNPDelay(cda(), 30));
    StageEveryKind(*config());
    // Clears the staging's reads so the sequence starts at the commit.
    host().clear_requests();
    TelmarLogCapture log;
    // The encrypted commit runs every step and succeeds.
    EXPECT_EQ(VK_CommitEncryptedEditableConfiguration(cda(), 0, kOfficer.c_str()),
              kCommitEditableConfigurationOK);
    const std::vector<std::string> expected = {
        "1E/20", // the permission check verifies the login
        "51",    // deletion of logical drive 1
        "63",    // controller parameters before any creation
        "1E/25", // the encryption configuration: the boot password
        "1E/16", // logical drive 0 encoded without its data, its one new key
        "1E/34", // volatile key of logical drive 0, once it is encrypted
        "EE",    // survival mode
        "62",    // MNP delay
    };
    std::vector<std::string> writes = Writes();
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back(), "other:{}"); // the rescan request comes last of all writes
    writes.pop_back();
    // A step that repeats one write, such as several reads and writes of one opcode in a row, is
    // counted once; only order between steps is compared.
    writes.erase(std::unique(writes.begin(), writes.end()), writes.end());
    EXPECT_EQ(writes, expected);
    EXPECT_EQ(state().updates.register_new_disks, 1u);
    // The configuration is consumed by a successful commit.
    EXPECT_EQ(config(), nullptr);
    EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
    // The entry log names the Safe variant once.
    EXPECT_EQ(TelmarLogCapture::Count("VK_CommitEncryptedEditableConfigurationSafe("), 1u);
    // The re-read: the controller's identify data is read after the rescan request.
    bool rescan_seen = false, read_after = false;
    for (const auto& r : host().requests(telmar_host::kNode)) {
        if (r.op != "ioctl") {
            continue;
        }
        if (!r.decoded.contains("cdb")) {
            rescan_seen = true;
        } else if (rescan_seen) {
            auto b = qvsim::BmicCdb::parse(telmar_host::ParseHex(r.decoded["cdb"].get<std::string>()));
            // A read (not write) of 0x11 after the rescan: the re-read.
            read_after = read_after || (b && !b->write && b->opcode == 0x11);
        }
    }
    EXPECT_TRUE(read_after);
    // Logical drive 1 is gone from the controller.
    EXPECT_EQ(state().find_configured_drive(1), nullptr);
    EXPECT_EQ(state().mnp_delay, 30);
    // The login does not outlive the commit in the debug log either.
    for (const std::string& line : TelmarLogCapture::lines()) {
        // No log line contains the officer's password.
        EXPECT_EQ(line.find(kOfficer), std::string::npos) << line;
    }
}

// Each write refused in turn: exactly its step's bit, the later steps still run, the result is 3 and
// the configuration is gone.
TEST_F(CommitDriverHost, EachFailedWriteReportsItsOwnBit) {
    // sent holds the distinct writes expected after the refused one, as the tail of the whole
    // sequence.
    struct Case {
        const char* name;
        FwFault fault;
        VK_UINT64 bit;
        std::vector<std::string> sent; // distinct writes after the failed one
    };
    // Refuses every write of the given opcode with EIO.
    auto opcode = [](VK_BYTE op) {
        FwFault f;
        f.bmic = op;
        f.write = true;
        f.err = EIO;
        return f;
    };
    const std::vector<Case> cases = {
        {"deletion",
         opcode(0x51),
         kEditableConfigurationCommitErrorDeleteLogicalDrive,
         {"63", "1E/25", "1E/16", "1E/34", "EE", "62"}},
        {"controller parameters",
         opcode(0x63),
         kEditableConfigurationCommitErrorSettingControllerParams,
         {"1E/25", "1E/16", "1E/34", "EE", "62"}},
        {"boot password",
         Fails(25, true),
         kEditableConfigurationCommitErrorEncryptionSettings,
         {"1E/16", "1E/34", "EE", "62"}},
        // The volatile key rests on the encode: it is not set on a drive left plaintext.
        {"encode without the data",
         Fails(16, true),
         kEditableConfigurationCommitErrorEncodeLogicalDrives | kEditableConfigurationCommitErrorVolatileKeys,
         {"EE", "62"}},
        {"volatile key", Fails(34, true), kEditableConfigurationCommitErrorVolatileKeys, {"EE", "62"}},
        {"survival mode", opcode(0xEE), kEditableConfigurationCommitErrorControllerSurvivalMode, {"62"}},
        {"MNP delay", opcode(0x62), kEditableConfigurationCommitErrorSettingControllerParams, {}},
    };
    // Every case uses the same staging as the order test, with one write refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartStaged(PlaintextDriveZero()));
        StageDeletion(1);
        ASSERT_TRUE(VK_ChangeEditableControllerMNPDelay(cda(), 30));
        StageEveryKind(*config());
        state().faults.push_back(c.fault);
        host().clear_requests();
        EXPECT_EQ(VK_CommitEncryptedEditableConfiguration(cda(), 0, kOfficer.c_str()),
                  kCommitEditableConfigurationFailedAdditionalErrors);
        // Exactly the case's bits, no neighbour's.
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), c.bit);
        std::vector<std::string> writes = Writes();
        ASSERT_FALSE(writes.empty());
        // The rescan still goes out after a failure.
        EXPECT_EQ(writes.back(), "other:{}");
        writes.pop_back();
        writes.erase(std::unique(writes.begin(), writes.end()), writes.end());
        ASSERT_GE(writes.size(), c.sent.size());
        // The steps after the failed one still ran, in order.
        EXPECT_EQ(std::vector<std::string>(writes.end() - c.sent.size(), writes.end()), c.sent);
        // Consumed even with errors.
        EXPECT_EQ(config(), nullptr);
        StopController();
    }
}

// IDENTIFY answered BUSY from some point of the commit on. Right after the encryption step (which
// drops it), the step that encodes existing drives cannot read the mode: it reports its bit instead of
// reading "no encryption" and answering OK, and the drive staged for encryption gets no request.
// Before the encryption step, that step cannot tell whether the controller is configured: it sends
// nothing and reports its own bit.
TEST_F(CommitDriverHost, StepsThatCannotReadTheEncryptionStatusReportTheirBits) {
    // The 0x11 reads up to the encryption step's write, in a commit where every read is answered.
    unsigned identify_reads_before_step = 0;
    struct Row {
        const char* what;
        bool after_step;
        VK_UINT64 bits;
        std::vector<std::string> absent;
        const char* line;
    };
    // "answered" comes first so its count is known before the BUSY rows use it.
    const Row rows[] = {
        {"answered", false, 0, {}, nullptr},
        {"BUSY after the encryption step",
         true,
         kEditableConfigurationCommitErrorEncodeLogicalDrives,
         {"1E/16"},
         "Encryption status could not be read: no ld encoded\n"},
        {"BUSY from the encryption step on",
         false,
         kEditableConfigurationCommitErrorEncryptionSettings |
             kEditableConfigurationCommitErrorEncodeLogicalDrives,
         {"1E/25", "1E/16", "1E/12", "1E/18"},
         "Encryption status could not be read: encryption settings not sent\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_NO_FATAL_FAILURE(StartStaged(EncryptedTwoDrives()));
        // A parameter write makes the cached IDENTIFY stale, so the encryption step reads it again.
        config()->controller_pd_elevator_sort = kControllerElevatorSortDisabled;
        // A boot password gives the encryption step a write to send.
        config()->flags |= kEditableConfigBootPassword;
        std::strcpy(config()->encryption_boot_password, "Boot#pw7");
        ld(1)->flags |= kEditableLDEncrypted | kEditableLDEncodeStaged; // plaintext now, data not kept
        // Every BUSY row expects some bit, so bits alone tell the rows apart.
        const bool busy = row.bits != 0;
        if (busy) {
            FwFault fault;
            fault.bmic = 0x11;
            // nth = count hits the encryption step's own IDENTIFY read; count + 1 the first read
            // after its write. Count 0 keeps the BUSY from there on.
            fault.nth = row.after_step ? identify_reads_before_step + 1 : identify_reads_before_step;
            fault.count = 0;
            // Not executed with this status, the BUSY of the row names.
            fault.not_executed = 0x08;
            state().faults.push_back(fault);
        }
        host().clear_requests();
        TelmarLogCapture log;
        EXPECT_EQ(VK_CommitEncryptedEditableConfiguration(cda(), 0, kOfficer.c_str()),
                  busy ? kCommitEditableConfigurationFailedAdditionalErrors : kCommitEditableConfigurationOK);
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()) &
                      (kEditableConfigurationCommitErrorEncryptionSettings |
                       kEditableConfigurationCommitErrorEncodeLogicalDrives),
                  row.bits);
        const std::vector<std::string> writes = Writes();
        if (!busy) {
            // Counts 0x11 reads up to the boot password write (function 25), which ends the
            // encryption step.
            for (const qvsim::BmicCdb& b : Received()) {
                if (b.write && b.opcode == kEncryption && (b.detail & 0xFF) == 25) {
                    break;
                }
                identify_reads_before_step += !b.write && b.opcode == 0x11 ? 1 : 0;
            }
            // If the step read nothing, the later rows could not place their BUSY.
            ASSERT_GT(identify_reads_before_step, 0u) << "the encryption step reads IDENTIFY";
            // With every read answered, drive 1 is encoded.
            EXPECT_NE(std::find(writes.begin(), writes.end(), "1E/16"), writes.end());
        }
        for (const std::string& w : row.absent) {
            // The writes the BUSY rows withhold: both steps refuse to guess the status.
            EXPECT_EQ(std::find(writes.begin(), writes.end(), w), writes.end()) << w;
        }
        // Drive 1 ends encrypted only when the status was read.
        EXPECT_EQ(state().find_configured_drive(1)->encryption_flags & 0x01, busy ? 0x00 : 0x01);
        if (row.line != nullptr) {
            EXPECT_EQ(TelmarLogCapture::Count(row.line), 1u);
        }
        StopController();
    }
}

// A new plaintext mirror on a controller with encryption on, which creates every drive encrypted: the
// commit's first reading of the encryption status picks the branch that rekeys the new drive to
// plaintext. With IDENTIFY failing from the commit's start the controller cannot even be asked whether
// an activation may be running: the commit is refused before any step, so neither the creation nor the
// rekey goes out, instead of a plaintext drive left encrypted behind an OK.
TEST_F(CommitDriverHost, AnUnreadEncryptionStatusCreatesNoDrive) {
    // The answered run, then IDENTIFY failing as CHECK CONDITION and as BUSY.
    for (const char* failure : {"answered", "CHECK CONDITION", "BUSY"}) {
        SCOPED_TRACE(failure);
        const bool answered = std::string(failure) == "answered";
        FirmwareState st = EncryptedTwoDrives();
        // Two unassigned drives for the new mirror.
        st.add_drive(4);
        st.add_drive(5);
        ASSERT_NO_FATAL_FAILURE(StartStaged(std::move(st)));
        const VK_WORD a = VK_CreateEditableArray(cda());
        const VK_WORD drives[] = {4, 5};
        ASSERT_EQ(VK_AddEditableArrayDataDrives(cda(), a, drives, 2, kExpandTypeAuto),
                  kAddEditableArrayDataDrivesOK);
        // The new logical drive takes number 2, after ConfiguredLocal's 0 and 1.
        const VK_WORD n = VK_CreateEditableLogicalDrive(cda());
        ASSERT_EQ(n, 2);
        ASSERT_EQ(VK_SetEditableLogicalDriveArray(cda(), n, a), kSetEditableLogicalDriveArrayOK);
        ASSERT_EQ(VK_SetEditableLogicalDriveRAIDLevel(cda(), n, kRAID1, 0, true),
                  kSetEditableLogicalDriveRAIDLevelOK);
        // Locked, since the Can check refuses an unlocked new drive.
        ASSERT_EQ(VK_LockEditableLogicalDrive(cda(), n), kLockEditableLogicalDriveOK);
        // Staged plaintext on a controller that would create it encrypted.
        ld(n)->flags &= ~kEditableLDEncrypted;
        if (!answered) {
            FwFault fault;
            fault.bmic = 0x11;
            // Count 0: every IDENTIFY read fails from here on.
            fault.count = 0;
            if (std::string(failure) == "BUSY") {
                fault.not_executed = 0x08;
            } else {
                fault.sense = qvsim::fixed_sense(0x02, 0x04, 0x00);
            }
            state().faults.push_back(fault);
            // Drops the cached IDENTIFY so the commit's first read meets the failure.
            _VK_CDA(cda())->flags[kCDAFlagsBuffers] &= ~kCDAValidIdentifyController;
        }
        host().clear_requests();
        EXPECT_EQ(VK_CommitEncryptedEditableConfiguration(cda(), 0, kOfficer.c_str()),
                  answered ? kCommitEditableConfigurationOK : kCommitEditableConfigurationCanCommitFailed);
        const std::vector<std::string> writes = Writes();
        if (answered) {
            EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()) &
                          (kEditableConfigurationCommitErrorCreatePlainTextLogicalDrives |
                           kEditableConfigurationCommitErrorRekeyToPlainText |
                           kEditableConfigurationCommitErrorCreateEncryptedLogicalDrives |
                           kEditableConfigurationCommitErrorEncryptionSettings |
                           kEditableConfigurationCommitErrorSettingControllerParams),
                      0u);
            // No controller parameter was staged.
            EXPECT_EQ(std::count(writes.begin(), writes.end(), "63"), 0);
            EXPECT_EQ(std::count(writes.begin(), writes.end(), "51"), 1);
            // The one function 16 write is the rekey of the new drive, and it is the only 0x1E
            // write.
            EXPECT_EQ(std::count(writes.begin(), writes.end(), "1E/16"), 1);
            EXPECT_EQ(std::count_if(writes.begin(), writes.end(),
                                    [](const std::string& w) { return w.starts_with("1E/"); }),
                      1);
            const auto* created = state().find_configured_drive(2);
            ASSERT_NE(created, nullptr);
            // The created drive is plaintext on the controller.
            EXPECT_EQ(created->encryption_flags & 0x01, 0x00);
        } else {
            // Not even the login verification went out: the check that needs IDENTIFY comes before
            // it.
            EXPECT_TRUE(writes.empty());
            EXPECT_EQ(state().find_configured_drive(2), nullptr);
        }
        StopController();
    }
}

// Deleting every logical drive: one by one below feature version 4, else one clear request without
// rescan; either way the parameters step runs again after the (absent) creation, finds the settings
// as the controller holds them and sends nothing, and the MNP delay is written.
TEST_F(CommitDriverHost, DeletingEveryDriveFollowsTheFeatureVersion) {
    for (bool clear_request : {false, true}) {
        SCOPED_TRACE(clear_request);
        FirmwareState st = TwoArrays();
        // No feature pages, so the version is judged from the identify length.
        st.identify.even_more_flags = 0; // no feature pages: the version follows the identify length
        // 300 gives version 4 and 292 version 3, as the next ASSERT checks.
        st.identify.fixed_length = clear_request ? 300 : 292;
        ASSERT_NO_FATAL_FAILURE(StartStaged(std::move(st)));
        ASSERT_EQ(_VK_CDA(cda())->controller_firmware_feature_version, clear_request ? 4 : 3);
        // Both logical drives are staged for deletion.
        StageDeletion(0);
        StageDeletion(1);
        host().clear_requests();
        TelmarLogCapture log;
        EXPECT_EQ(VK_CommitEditableConfiguration(cda()), kCommitEditableConfigurationOK);
        EXPECT_EQ(TelmarLogCapture::Count("Deleting all lds\n"), 1u);
        std::vector<std::string> writes = Writes();
        // Drops the rescan recorded last.
        writes.pop_back();
        if (clear_request) {
            // The clear request, then what clearing does to the cache (its own business), then the
            // settings of a first configuration.
            ASSERT_GE(writes.size(), 3u);
            // One clear request first, where version 3 sends one deletion per drive.
            EXPECT_EQ(writes.front(), "6E");
            EXPECT_EQ(writes.back(), "62");
            EXPECT_EQ(std::count(writes.begin(), writes.end(), "51"), 0);
        } else {
            // One deletion per logical drive, then the MNP delay.
            EXPECT_EQ(writes, (std::vector<std::string>{"51", "51", "62"}));
        }
        EXPECT_EQ(std::count(writes.begin(), writes.end(), "63"), 0);
        // The parameter step ran after the deletion, found nothing to change and logged so.
        EXPECT_EQ(TelmarLogCapture::Count("No changes for ctrl params"), 1u);
        EXPECT_TRUE(state().logical_drives.empty());
        // The controller has no arrays left either.
        EXPECT_EQ(VK_GetControllerTotalArrayCount(cda()), 0u);
        StopController();
    }
}

// Another program removed one drive and created another since creation: the counts agree, yet the
// encrypted commit must not clear the new drive away; its out-of-sync proof refuses it whole.
TEST_F(CommitDriverHost, ClearAllOnlyWhenEveryLiveDriveIsStagedForDeletion) {
    FirmwareState st = TwoArrays();
    ASSERT_NO_FATAL_FAILURE(StartStaged(std::move(st)));
    // Both original logical drives are staged for deletion.
    StageDeletion(0);
    StageDeletion(1);
    // Forced to 4 so the clear-all request would be available if the commit chose it.
    _VK_CDA(cda())->controller_firmware_feature_version = 4;
    // Live: drive 1 gone, drive 2 created on drive 5.
    auto& live = state().logical_drives;
    // Drive 1 goes from the live controller.
    live.erase(std::remove_if(live.begin(), live.end(), [](const auto& l) { return l.number == 1; }),
               live.end());
    // Drive 2 appears on drive 5, so the live count is still two.
    state().add_configured_drive(2, {5}, 1u << 20);
    host().clear_requests();
    TelmarLogCapture log;
    // Refused as out of sync before any login, so a null password is enough.
    EXPECT_EQ(VK_CommitEncryptedEditableConfiguration(cda(), 0, nullptr),
              kCommitEditableConfigurationOutOfSync);
    // The clear-all path was never taken.
    EXPECT_EQ(TelmarLogCapture::Count("Deleting all lds\n"), 0u);
    EXPECT_EQ(Writes(), std::vector<std::string>{});
    // The drive another program created survives.
    EXPECT_NE(state().find_configured_drive(2), nullptr);
    EXPECT_NE(state().find_configured_drive(0), nullptr);
}

// Transformations: moves first, then shrinking extents, then growing extents from the highest offset
// down, then the rest; all of them first where arrays lose or keep drives, then where they gain.
TEST_F(CommitDriverHost, TransformationsFollowTheirPasses) {
    FirmwareState st = TwoArrays();
    // Drives 2 and 3 share drives 0 and 1 with logical drive 0; the fourth argument puts drive 2
    // below drive 3.
    st.add_configured_drive(2, {0, 1}, 1u << 20, 1u << 20);
    st.add_configured_drive(3, {0, 1}, 1u << 20, 2u << 20);
    // Drive 4 shares the mirror's drives.
    st.add_configured_drive(4, {3, 4}, 1u << 20, 2u << 21);
    ASSERT_NO_FATAL_FAILURE(StartStaged(std::move(st)));
    const struct {
        VK_WORD ld;
        VK_QWORD flags;
    } staged[] = {
        {1, kEditableLDArrayMove | kEditableLDDrivesAdded},   // gains drives: last pass group
        {0, kEditableLDSizeChange | kEditableLDExtentShrink}, // shrink, then not again as "the rest"
        {2, kEditableLDSizeChange | kEditableLDExtentGrow},   // grow, lower offset
        {3, kEditableLDSizeChange | kEditableLDExtentGrow},   // grow, higher offset: first of the two
        {4, kEditableLDArrayMove},                            // move
    };
    // ASSERT since ld() does not check for a missing drive.
    for (const auto& s : staged) {
        ASSERT_NE(ld(s.ld), nullptr) << s.ld;
        ld(s.ld)->flags |= s.flags;
    }
    TelmarLogCapture log;
    // The result is not checked; the order is read from the log.
    VK_CommitEditableConfiguration(cda());
    std::vector<int> order;
    for (const std::string& line : TelmarLogCapture::lines()) {
        // Either marker ends with the drive number, taken from the text after it.
        for (const char* marker : {"No actual transforms for ld ", "Transforming ld "}) {
            const size_t at = line.find(marker);
            if (at != std::string::npos) {
                order.push_back(std::stoi(line.substr(at + std::strlen(marker))));
            }
        }
    }
    // Move (4), shrink (0), grows from the higher offset (3, 2), then the drive that gains drives
    // (1).
    EXPECT_EQ(order, (std::vector<int>{4, 0, 3, 2, 1}));
    EXPECT_EQ(config(), nullptr);
}

} // namespace

} // namespace telmar_commit_engine_host_test
