// The key cache and the boot password staged together and committed against a simulated remote-mode
// controller: a persistent key cache never stands without a boot password. Each row stages its changes
// in its order with the Can answers, then commits, and states the 0x1E requests the controller
// received in order and what it holds; then each of the two requests refused, and a controller whose
// cache turned persistent (or cannot be read) after staging. Then sequences across mode changes, a
// cancelled boot password, a key cache that could not be read when the configuration was created, and
// removals where no cache that is on stands. The simulated controller notes every accepted request
// that left a persistent cache on without a boot password. Last, every encryption setter staged,
// cancelled or left with its mode, and an encode beside an express set-up the controller refuses.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ptelm.h"
#include "ptelm_configuration.h"
#include "ptelm_encryption.h"
#include "qvsim/fw_state.h"
#include "telm_encryption_requests.h"
#include "telmar_encryption_host.h"

namespace telmar_commit_key_cache_boot_password_host_test {

namespace {

using namespace telmar_encryption_host;

constexpr VK_UINT64 kSettings = kEditableConfigurationCommitErrorEncryptionSettings;

constexpr VK_QWORD KeyCache(bool enable, bool persistent, VK_WORD interval, VK_WORD attempts) {
    return (enable ? VK_QWORD{1} << 63 : 0) | (persistent ? VK_QWORD{1} << 62 : 0) |
           VK_QWORD{interval} << 16 | attempts;
}
constexpr VK_QWORD kPersistent = KeyCache(true, true, 30, 7);
constexpr VK_QWORD kPlain = KeyCache(true, false, 20, 6);
constexpr VK_QWORD kOff = KeyCache(false, false, 0, 0);

// The controller's key cache.
enum class Cache { kPersistent, kPlain, kOff };

// Remote mode, enabled, every feature and capability, the key cache as given, with or without a boot
// password.
FirmwareState Controller(Cache cache, bool boot_password) {
    FirmwareState s = ConfiguredLocal();
    s.set_page("encryption", {0x01 | 0x40});
    s.encryption.features = {0xFF, 0xFF, 0xFF};
    s.identify.encryption_status = (s.identify.encryption_status & ~0x4u) | 0x8000000;
    s.encryption.key_name = "RemoteKeyName-3";
    if (cache != Cache::kOff) {
        s.identify.encryption_status |= 0x400;
        s.encryption.kek_flags = cache == Cache::kPersistent ? 0x2 : 0;
    }
    if (boot_password) {
        s.encryption.boot_password_status = 0x1;
        s.encryption.boot_password = "Boot pw 9";
    }
    return s;
}

// One staging call: what its Can answers and the Set that follows (done only when allowed).
struct Step {
    const char* name;
    std::function<VK_BYTE(PCDA)> can;
    std::function<VK_BYTE(PCDA)> set;
    VK_BYTE set_ok;
    VK_BYTE answer;
};

Step Remove(VK_BYTE answer) {
    return {
        "remove the boot password",
        [](PCDA c) { return VK_CanSetEditableEncryptionBootPasswordState(c, kEncryptionBootPasswordUnset); },
        [](PCDA c) { return VK_SetEditableEncryptionBootPasswordState(c, kEncryptionBootPasswordUnset); },
        kSetEditableEncryptionBootPasswordStateOk, answer};
}

Step Suspend(VK_BYTE answer) {
    return {
        "suspend the boot password",
        [](PCDA c) {
            return VK_CanSetEditableEncryptionBootPasswordState(c, kEncryptionBootPasswordDisabled);
        },
        [](PCDA c) { return VK_SetEditableEncryptionBootPasswordState(c, kEncryptionBootPasswordDisabled); },
        kSetEditableEncryptionBootPasswordStateOk, answer};
}

Step SetBootPassword(VK_BYTE answer) {
    return {"set a boot password",
            [](PCDA c) { return VK_CanSetEditableEncryptionBootPassword(c, "Boot pw 10"); },
            [](PCDA c) { return VK_SetEditableEncryptionBootPassword(c, "Boot pw 10"); },
            kSetEditableEncryptionBootPasswordOk, answer};
}

Step SetCache(VK_QWORD value, VK_BYTE answer) {
    return {"set the key cache", [value](PCDA c) { return VK_CanSetEditableEncryptionKeyCache(c, value); },
            [value](PCDA c) { return VK_SetEditableEncryptionKeyCache(c, value); },
            kSetEditableEncryptionKeyCacheSuccess, answer};
}

Step Mode(VK_BYTE mode) {
    return {"change the mode", [mode](PCDA c) { return VK_CanChangeEditableControllerEncryption(c, mode); },
            [mode](PCDA c) { return static_cast<VK_BYTE>(VK_ChangeEditableControllerEncryption(c, mode)); },
            kTrue, kCanChangeEditableControllerEncryptionAllowed};
}

Step Key(const char* key) {
    return {"set the key", [key](PCDA c) { return VK_CanSetEditableControllerEncryptionKey(c, key); },
            [key](PCDA c) { return VK_SetEditableControllerEncryptionKey(c, key); },
            kSetEditableControllerEncryptionKeyOK, kCanSetEditableControllerEncryptionKeyOK};
}

Step OfficerPassword() {
    return {"set the officer password",
            [](PCDA c) { return VK_CanSetEditableControllerEncryptionPassword(c, 0, "Officer#9"); },
            [](PCDA c) { return VK_SetEditableControllerEncryptionPassword(c, 0, "Officer#9"); },
            kSetEditableControllerEncryptionPasswordOK, kCanSetEditableControllerEncryptionPasswordOK};
}

Step QuestionAndAnswer() {
    return {"set the recovery question and answer",
            [](PCDA c) {
                return VK_CanSetEditableEncryptionQuestionAndAnswer(c, "Which rack holds the spare?",
                                                                    "In a rack, row 17");
            },
            [](PCDA c) {
                return VK_SetEditableEncryptionQuestionAndAnswer(c, "Which rack holds the spare?",
                                                                 "In a rack, row 17");
            },
            kSetEditableEncryptionRecoveryQuestionAndAnswerOk,
            kCanSetEditableEncryptionRecoveryQuestionAndAnswerOk};
}

Step CancelBootPassword(VK_BYTE answer) {
    return {"cancel the boot password", [](PCDA c) { return VK_CanSetEditableEncryptionBootPassword(c, ""); },
            [](PCDA c) { return VK_SetEditableEncryptionBootPassword(c, ""); },
            kSetEditableEncryptionBootPasswordOk, answer};
}

// Logical drive 0 plaintext too: express local takes no encrypted drive along.
void NoEncryptedDrive(FirmwareState& s) {
    s.find_configured_drive(0)->encryption_flags = 0;
}

// Local mode, enabled, every feature and capability, no boot password, no encrypted logical drive.
FirmwareState LocalController() {
    FirmwareState s = ConfiguredLocal();
    s.set_page("encryption", {0x01 | 0x40});
    s.encryption.features = {0xFF, 0xFF, 0xFF};
    NoEncryptedDrive(s);
    return s;
}

// The same in express local mode.
FirmwareState ExpressController() {
    FirmwareState s = LocalController();
    ExpressModeOn(s);
    return s;
}

FirmwareState RemoteWithoutEncryptedDrive(Cache cache, bool boot_password) {
    FirmwareState s = Controller(cache, boot_password);
    NoEncryptedDrive(s);
    return s;
}

// The credential fields of each 0x1E write (offset, width): none may go out empty. The login leads
// every request but function 12, whose first officer password on a configuration made afresh has none.
struct Field {
    size_t at, width;
};
std::vector<Field> CredentialFields(int function) {
    constexpr Field kLogin{0, 16};
    switch (function) {
        case 10:
            return {kLogin, {20, 64}};
        case 12:
            return {{24, 16}};
        case 19:
            return {kLogin, {20, 32}};
        case 21:
            return {kLogin, {20, 256}, {276, 64}};
        case 25:
            return {kLogin, {20, 32}};
        default:
            return {kLogin};
    }
}

constexpr VK_BYTE kStateOk = kCanSetEditableEncryptionBootPasswordStateOk;
constexpr VK_BYTE kStateRefused = kCanSetEditableEncryptionBootPasswordStatePersistentKeyCache;
constexpr VK_BYTE kCacheOk = kCanSetEditableEncryptionKeyCacheAllowed;
constexpr VK_BYTE kCacheRefused = kCanSetEditableEncryptionKeyCacheBootPasswordNotSet;

// What the controller holds afterwards.
struct Holds {
    bool boot_password;
    bool suspended;
    Cache cache;
};

class CommitKeyCacheBootPasswordHost : public EncryptionHost {
protected:
    void Stage(const std::vector<Step>& steps) {
        ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            ASSERT_EQ(step.can(cda()), step.answer);
            EXPECT_EQ(step.set(cda()) == step.set_ok, step.answer == 1);
        }
        host().clear_requests();
    }
    // The 0x1E writes received after the login check, in order.
    std::vector<int> Requests() {
        std::vector<int> out;
        for (const Sent& s : EncryptionCommands()) {
            if (s.write && s.function != int(kEncryptionFunctionVerifyPassword)) {
                out.push_back(s.function);
            }
        }
        return out;
    }
    void ExpectHolds(const Holds& holds) {
        const auto& e = state().encryption;
        EXPECT_EQ((e.boot_password_status & 0x1) != 0, holds.boot_password);
        EXPECT_EQ((e.boot_password_status & 0x4) != 0, holds.suspended);
        const bool on = state().identify.encryption_status & 0x400;
        EXPECT_EQ(on ? (e.kek_flags & 0x2 ? Cache::kPersistent : Cache::kPlain) : Cache::kOff, holds.cache);
        EXPECT_EQ(e.unguarded_key_cache, std::vector<std::uint8_t>{});
    }
    // A configuration created afresh on the controller as the commit left it has nothing to commit.
    void ExpectNothingStagedAfresh() {
        SCOPED_TRACE("created afresh");
        VK_DestroyEditableConfiguration(cda());
        ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
        host().clear_requests();
        EXPECT_EQ(VK_CommitEncryptedEditableConfiguration(cda(), 0, kOfficer.c_str()),
                  kCommitEditableConfigurationCanCommitFailed);
        EXPECT_EQ(Requests(), std::vector<int>{});
    }
    // Every 0x1E write since the log was cleared carries each of its credentials non-empty.
    void ExpectCredentials() {
        for (const Sent& sent : EncryptionCommands()) {
            if (!sent.write) {
                continue;
            }
            SCOPED_TRACE(sent.function);
            const auto d = telmar_host::ParseHex(sent.data);
            for (const Field& f : CredentialFields(sent.function)) {
                ASSERT_GE(d.size(), f.at + f.width);
                EXPECT_NE(d[f.at], 0) << "empty field at " << f.at;
            }
        }
    }
};

TEST_F(CommitKeyCacheBootPasswordHost,
       BootPasswordAndKeyCacheInEitherOrderNeverLeaveAPersistentCacheUnguarded) {
    struct Row {
        const char* name;
        Cache cache;
        bool boot_password;
        std::vector<Step> steps;
        std::vector<int> sends;
        Holds holds;
        VK_BYTE commit = kCommitEditableConfigurationOK;
    };
    const Row rows[] = {
        // A persistent cache on the controller: its boot password stays until persistence is dropped.
        {"persistent: removal alone, nothing staged to commit",
         Cache::kPersistent,
         true,
         {Remove(kStateRefused)},
         {},
         {true, false, Cache::kPersistent},
         kCommitEditableConfigurationCanCommitFailed},
        {"persistent: persistence kept with new limits, then removal",
         Cache::kPersistent,
         true,
         {SetCache(kPersistent, kCacheOk), Remove(kStateRefused)},
         {14},
         {true, false, Cache::kPersistent}},
        {"persistent: plain cache, then removal",
         Cache::kPersistent,
         true,
         {SetCache(kPlain, kCacheOk), Remove(kStateOk)},
         {14, 27},
         {false, false, Cache::kPlain}},
        {"persistent: removal refused, plain cache, removal again",
         Cache::kPersistent,
         true,
         {Remove(kStateRefused), SetCache(kPlain, kCacheOk), Remove(kStateOk)},
         {14, 27},
         {false, false, Cache::kPlain}},
        {"persistent: cache off, then removal",
         Cache::kPersistent,
         true,
         {SetCache(kOff, kCacheOk), Remove(kStateOk)},
         {14, 27},
         {false, false, Cache::kOff}},
        {"persistent: removal staged, then persistence again",
         Cache::kPersistent,
         true,
         {SetCache(kPlain, kCacheOk), Remove(kStateOk), SetCache(kPersistent, kCacheRefused)},
         {14, 27},
         {false, false, Cache::kPlain}},
        // Suspending keeps the boot password: a persistent cache may stay.
        {"persistent: suspension",
         Cache::kPersistent,
         true,
         {Suspend(kStateOk)},
         {28},
         {true, true, Cache::kPersistent}},
        // A plain cache on the controller.
        {"plain: removal alone",
         Cache::kPlain,
         true,
         {Remove(kStateOk)},
         {27},
         {false, false, Cache::kPlain}},
        {"plain: persistent cache, then removal",
         Cache::kPlain,
         true,
         {SetCache(kPersistent, kCacheOk), Remove(kStateRefused)},
         {14},
         {true, false, Cache::kPersistent}},
        {"plain: removal, then persistent cache",
         Cache::kPlain,
         true,
         {Remove(kStateOk), SetCache(kPersistent, kCacheRefused)},
         {27},
         {false, false, Cache::kPlain}},
        // No cache on the controller.
        {"none: persistent cache, then removal",
         Cache::kOff,
         true,
         {SetCache(kPersistent, kCacheOk), Remove(kStateRefused)},
         {14},
         {true, false, Cache::kPersistent}},
        {"none: removal, then persistent cache",
         Cache::kOff,
         true,
         {Remove(kStateOk), SetCache(kPersistent, kCacheRefused)},
         {27},
         {false, false, Cache::kOff}},
        // No boot password yet: it is set before persistence is turned on.
        {"no boot password: persistent cache, boot password, persistent cache",
         Cache::kOff,
         false,
         {SetCache(kPersistent, kCacheRefused), SetBootPassword(kCanSetEditableEncryptionBootPasswordOk),
          SetCache(kPersistent, kCacheOk)},
         {25, 14},
         {true, false, Cache::kPersistent}},
        {"no boot password: boot password, persistent cache, removal",
         Cache::kPlain,
         false,
         {SetBootPassword(kCanSetEditableEncryptionBootPasswordOk), SetCache(kPersistent, kCacheOk),
          Remove(kStateRefused)},
         {25, 14},
         {true, false, Cache::kPersistent}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(Start(Controller(row.cache, row.boot_password)));
        ASSERT_NO_FATAL_FAILURE(Stage(row.steps));
        EXPECT_EQ(VK_CommitEncryptedEditableConfiguration(cda(), 0, kOfficer.c_str()), row.commit);
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
        EXPECT_EQ(Requests(), row.sends);
        ExpectHolds(row.holds);
        StopController();
    }
}

// Each of the two requests refused, by CHECK CONDITION and by BUSY: the commit answers the settings
// bit, the request that needs the refused one is not sent, and the controller keeps a boot password
// wherever a persistent cache stands.
TEST_F(CommitKeyCacheBootPasswordHost, ARefusedRequestStopsTheOneThatNeedsIt) {
    struct Row {
        const char* name;
        Cache cache;
        bool boot_password;
        std::vector<Step> steps;
        VK_BYTE refused; // the 0x1E function the controller refuses
        std::vector<int> sends;
        Holds holds;
    };
    const Row rows[] = {
        {"plain cache refused: the removal is not sent",
         Cache::kPersistent,
         true,
         {SetCache(kPlain, kCacheOk), Remove(kStateOk)},
         14,
         {14},
         {true, false, Cache::kPersistent}},
        {"removal refused after the plain cache",
         Cache::kPersistent,
         true,
         {SetCache(kPlain, kCacheOk), Remove(kStateOk)},
         27,
         {14, 27},
         {true, false, Cache::kPlain}},
        {"boot password refused: persistence is not sent",
         Cache::kOff,
         false,
         {SetBootPassword(kCanSetEditableEncryptionBootPasswordOk), SetCache(kPersistent, kCacheOk)},
         25,
         {25},
         {false, false, Cache::kOff}},
        {"persistence refused after the boot password",
         Cache::kOff,
         false,
         {SetBootPassword(kCanSetEditableEncryptionBootPasswordOk), SetCache(kPersistent, kCacheOk)},
         14,
         {25, 14},
         {true, false, Cache::kOff}},
    };
    for (const Row& row : rows) {
        for (const bool busy : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (busy ? ", BUSY" : ", CHECK CONDITION"));
            FirmwareState s = Controller(row.cache, row.boot_password);
            s.faults.push_back(busy ? NotExecuted(row.refused, true) : Refused(row.refused, true));
            ASSERT_NO_FATAL_FAILURE(Start(s));
            ASSERT_NO_FATAL_FAILURE(Stage(row.steps));
            EXPECT_EQ(VK_CommitEncryptedEditableConfiguration(cda(), 0, kOfficer.c_str()),
                      kCommitEditableConfigurationFailedAdditionalErrors);
            EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), kSettings);
            EXPECT_EQ(Requests(), row.sends);
            ExpectHolds(row.holds);
            StopController();
        }
    }
}

// A removal staged against a plain cache: when the controller's cache has turned persistent by the
// commit, the commit's out-of-sync proof refuses it whole; when its key-cache attributes can no longer
// be read by the step, the removal is not sent; a removal staged while the attributes cannot be read
// is refused at once.
TEST_F(CommitKeyCacheBootPasswordHost, ARemovalIsAskedAgainstTheCacheTheControllerHoldsAtCommit) {
    struct Row {
        const char* name;
        std::function<void(FirmwareState&)> after_staging;
        Cache holds;
        VK_BYTE answer = kCommitEditableConfigurationFailedAdditionalErrors;
        VK_UINT64 errors = kSettings;
    } const rows[] = {
        {"turned persistent", [](FirmwareState& s) { s.encryption.kek_flags = 0x2; }, Cache::kPersistent,
         kCommitEditableConfigurationOutOfSync, 0},
        {"attributes unread",
         [](FirmwareState& s) {
             FwFault f = Fails(1, false);
             f.nth = 2; // after the commit's out-of-sync proof
             f.count = 0;
             s.faults.push_back(f);
         },
         Cache::kPlain},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(Start(Controller(Cache::kPlain, true)));
        ASSERT_NO_FATAL_FAILURE(Stage({Remove(kStateOk)}));
        row.after_staging(state());
        EXPECT_EQ(VK_CommitEncryptedEditableConfiguration(cda(), 0, kOfficer.c_str()), row.answer);
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), row.errors);
        EXPECT_EQ(Requests(), std::vector<int>{});
        ExpectHolds({true, false, row.holds});
        StopController();
    }

    FirmwareState s = Controller(Cache::kPlain, true);
    FwFault f = Fails(1, false);
    f.count = 0;
    s.faults.push_back(f);
    ASSERT_NO_FATAL_FAILURE(Start(s));
    ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
    EXPECT_EQ(VK_CanSetEditableEncryptionBootPasswordState(cda(), kEncryptionBootPasswordUnset),
              kStateRefused);
}

} // namespace

namespace {

// Staged sequences across mode changes, each on a controller of its own: the Can answers, the 0x1E
// writes the commit sends in order (every credential non-empty), what the controller holds and its
// mode; then a configuration created afresh on it stages nothing. A mode change drops the credentials
// and boot-password changes of the mode it leaves; a cancelled boot password gives the controller's
// state back.
TEST_F(CommitKeyCacheBootPasswordHost, AModeChangeOrACancelLeavesNothingStagedBehind) {
    constexpr VK_BYTE kExpress = kControllerEncryptionExpressLocal;
    constexpr VK_BYTE kLocal = kControllerEncryptionLocal;
    constexpr VK_BYTE kRemote = kControllerEncryptionRemote;
    // A fresh express configuration: the clear, the officer, the key, the mode and the question.
    const std::vector<int> express = {18, 12, 19, 13, 21};
    constexpr VK_BYTE kNothingStaged = kCommitEditableConfigurationCanCommitFailed;
    struct Row {
        const char* name;
        std::function<FirmwareState()> controller;
        std::vector<Step> steps;
        std::vector<int> sends;
        VK_BYTE mode;
        Holds holds;
        VK_BYTE commit = kCommitEditableConfigurationOK;
    };
    const auto remote = [](Cache cache, bool boot_password) {
        return [=] { return RemoteWithoutEncryptedDrive(cache, boot_password); };
    };
    const Row rows[] = {
        {"remote: removal, then express",
         remote(Cache::kOff, true),
         {Remove(kStateOk), Mode(kExpress)},
         express,
         kExpress,
         {false, false, Cache::kOff}},
        {"remote: suspension, then express",
         remote(Cache::kOff, true),
         {Suspend(kStateOk), Mode(kExpress)},
         express,
         kExpress,
         {false, false, Cache::kOff}},
        {"remote: new boot password, then express",
         remote(Cache::kOff, true),
         {SetBootPassword(kCanSetEditableEncryptionBootPasswordOk), Mode(kExpress)},
         express,
         kExpress,
         {false, false, Cache::kOff}},
        {"remote: removal, express, back to remote with the key name",
         remote(Cache::kOff, true),
         {Remove(kStateOk), Mode(kExpress), Mode(kRemote), Key("RemoteKeyName-4")},
         {10},
         kRemote,
         {true, false, Cache::kOff}},
        {"local: express, then local with the master key",
         LocalController,
         {Mode(kExpress), Mode(kLocal), Key("LocalMasterKey-02")},
         {19},
         kLocal,
         {false, false, Cache::kOff}},
        {"local: express, then remote with the key name",
         LocalController,
         {Mode(kExpress), Mode(kRemote), Key("RemoteKeyName-4")},
         {10, 13},
         kRemote,
         {false, false, Cache::kOff}},
        {"express: local with an officer password and a question, back to express",
         ExpressController,
         {Mode(kLocal), OfficerPassword(), QuestionAndAnswer(), Mode(kExpress)},
         {},
         kExpress,
         {false, false, Cache::kOff},
         kNothingStaged},
        {"remote without a boot password: one set and cancelled",
         remote(Cache::kPlain, false),
         {SetBootPassword(kCanSetEditableEncryptionBootPasswordOk),
          CancelBootPassword(kCanSetEditableEncryptionBootPasswordOk)},
         {},
         kRemote,
         {false, false, Cache::kPlain},
         kNothingStaged},
        {"remote without a boot password: one set, suspended and cancelled",
         remote(Cache::kPlain, false),
         {SetBootPassword(kCanSetEditableEncryptionBootPasswordOk), Suspend(kStateOk),
          CancelBootPassword(kCanSetEditableEncryptionBootPasswordOk)},
         {},
         kRemote,
         {false, false, Cache::kPlain},
         kNothingStaged},
        {"remote without a boot password: one set, a persistent cache, the cancel refused",
         remote(Cache::kPlain, false),
         {SetBootPassword(kCanSetEditableEncryptionBootPasswordOk), SetCache(kPersistent, kCacheOk),
          CancelBootPassword(kCanSetEditableEncryptionBootPasswordPersistentKeyCache)},
         {25, 14},
         kRemote,
         {true, false, Cache::kPersistent}},
        {"remote, persistent: cache off and removal, local, back to remote with the key name",
         remote(Cache::kPersistent, true),
         {SetCache(kOff, kCacheOk), Remove(kStateOk), Mode(kLocal), Mode(kRemote), Key("RemoteKeyName-4")},
         {10},
         kRemote,
         {true, false, Cache::kPersistent}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(Start(row.controller()));
        ASSERT_NO_FATAL_FAILURE(Stage(row.steps));
        EXPECT_EQ(VK_CommitEncryptedEditableConfiguration(cda(), 0, kOfficer.c_str()), row.commit);
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
        EXPECT_EQ(Requests(), row.sends);
        ExpectCredentials();
        ExpectHolds(row.holds);
        EXPECT_EQ(VK_GetControllerEncryption(cda()), row.mode);

        ASSERT_NO_FATAL_FAILURE(ExpectNothingStagedAfresh());
        StopController();
    }
}

// The key cache could not be read while the configuration was created: it is staged as unknown, not
// as 0, and the controller's word is taken once it reads, without a change. An encode, a new boot
// password or a removal then sends its own request and no key cache, also under a user role without
// SetKekCache; the removal is asked against the controller's cache as read.
TEST_F(CommitKeyCacheBootPasswordHost, AKeyCacheUnreadAtCreationIsNeverSentBack) {
    const Step encode = {"encode logical drive 1",
                         [](PCDA c) {
                             return VK_CanSetEditableLogicalDriveEncryption(
                                 c, 1, kSetEditableLogicalDriveEncryptionDataEncrypted, kTrue);
                         },
                         [](PCDA c) {
                             return VK_SetEditableLogicalDriveEncryption(
                                 c, 1, kSetEditableLogicalDriveEncryptionDataEncrypted, kTrue);
                         },
                         kSetEditableLogicalDriveEncryptionOK, kCanSetEditableLogicalDriveEncryptionOK};
    struct Row {
        const char* name;
        Cache cache;
        Step step;
        std::vector<int> sends;
        Holds holds;
    };
    const Row rows[] = {
        {"encode", Cache::kPersistent, encode, {16}, {true, false, Cache::kPersistent}},
        {"new boot password",
         Cache::kPersistent,
         SetBootPassword(kCanSetEditableEncryptionBootPasswordOk),
         {25},
         {true, false, Cache::kPersistent}},
        {"removal with a persistent cache",
         Cache::kPersistent,
         Remove(kStateRefused),
         {},
         {true, false, Cache::kPersistent}},
        {"removal with a plain cache", Cache::kPlain, Remove(kStateOk), {27}, {false, false, Cache::kPlain}},
    };
    for (const Row& row : rows) {
        for (const VK_BYTE user : {0, 1}) {
            SCOPED_TRACE(std::string(row.name) + (user == 0 ? ", officer" : ", user without SetKekCache"));
            FirmwareState s = Controller(row.cache, true);
            s.encryption.roles = {{0, "crypto", 0xFFFFFF},
                                  {1, "user", 0xFFFFFF & ~kEncryptionUserCapabilitySetKekCache}};
            ASSERT_NO_FATAL_FAILURE(Start(std::move(s)));
            FwFault unread = Fails(kEncryptionFunctionKeyCacheAttributes, false);
            unread.count = 0;
            state().faults.push_back(unread);
            VK_ReInitializeCDA(cda());
            ASSERT_EQ(VK_CreateEditableConfiguration(cda()), kCreateEditableConfigOK);
            EXPECT_EQ(VK_GetEditableEncryptionKeyCache(cda()), 0u) << "nothing read to stage";
            state().faults.clear();
            {
                SCOPED_TRACE(row.step.name);
                ASSERT_EQ(row.step.can(cda()), row.step.answer);
                EXPECT_EQ(row.step.set(cda()) == row.step.set_ok, row.step.answer == 1);
            }
            if (row.step.answer == 1) {
                EXPECT_EQ(VK_GetEditableEncryptionKeyCache(cda()),
                          KeyCache(true, row.cache == Cache::kPersistent, 5, 5));
            }
            // The commit's out-of-sync proof still finds them unread, as at creation; its steps read them.
            FwFault proof = unread;
            proof.count = 1;
            state().faults.push_back(proof);
            host().clear_requests();
            const std::string& password = user == 0 ? kOfficer : kUser;
            EXPECT_EQ(VK_CommitEncryptedEditableConfiguration(cda(), user, password.c_str()),
                      row.sends.empty() ? kCommitEditableConfigurationCanCommitFailed
                                        : kCommitEditableConfigurationOK);
            EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
            EXPECT_EQ(Requests(), row.sends);
            ExpectHolds(row.holds);
            StopController();
        }
    }
}

// A removal refused only where a cache that is on and persistent, or one not known, would stand: a
// local controller, one without the key-cache feature and a remote one whose cache is off keep nothing
// across restarts, whatever their attributes say and whether they can be read.
TEST_F(CommitKeyCacheBootPasswordHost, ARemovalIsRefusedOnlyForACacheThatIsOn) {
    const auto local = [] {
        FirmwareState s = LocalController();
        s.encryption.boot_password_status = 0x1;
        s.encryption.boot_password = "Boot pw 9";
        return s;
    };
    struct Row {
        const char* name;
        std::function<FirmwareState()> controller;
        bool attributes_read;
        VK_BYTE answer;
    };
    const Row rows[] = {
        {"local, persistent flag",
         [&] {
             FirmwareState s = local();
             s.encryption.kek_flags = 0x2;
             return s;
         },
         true, kStateOk},
        {"local, attributes unread", local, false, kStateOk},
        {"without the key-cache feature, attributes unread",
         [] {
             FirmwareState s = Controller(Cache::kOff, true);
             s.encryption.features = {0xFF, 0x7F, 0xFF};
             s.encryption.kek_supported = 0;
             return s;
         },
         false, kStateOk},
        {"remote, off with the persistent flag",
         [] {
             FirmwareState s = Controller(Cache::kOff, true);
             s.encryption.kek_flags = 0x2;
             return s;
         },
         true, kStateOk},
        {"remote, off, attributes unread", [] { return Controller(Cache::kOff, true); }, false, kStateOk},
        {"remote, on, attributes unread", [] { return Controller(Cache::kPlain, true); }, false,
         kStateRefused},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(Start(row.controller()));
        if (!row.attributes_read) {
            FwFault unread = Fails(kEncryptionFunctionKeyCacheAttributes, false);
            unread.count = 0;
            state().faults.push_back(unread);
            VK_ReInitializeCDA(cda());
        }
        ASSERT_NO_FATAL_FAILURE(Stage({Remove(row.answer)}));
        const bool removed = row.answer == kStateOk;
        EXPECT_EQ(VK_CommitEncryptedEditableConfiguration(cda(), 0, kOfficer.c_str()),
                  removed ? kCommitEditableConfigurationOK : kCommitEditableConfigurationCanCommitFailed);
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
        EXPECT_EQ(Requests(), removed ? std::vector<int>{27} : std::vector<int>{});
        EXPECT_EQ((state().encryption.boot_password_status & 0x1) != 0, !removed);
        StopController();
    }
}

} // namespace

namespace {

constexpr VK_BYTE kNone = kControllerEncryptionNone;
constexpr VK_BYTE kExpress = kControllerEncryptionExpressLocal;
constexpr VK_BYTE kLocal = kControllerEncryptionLocal;
constexpr VK_BYTE kRemote = kControllerEncryptionRemote;

Step CancelKey(VK_BYTE answer) {
    return {"cancel the key", [](PCDA c) { return VK_CanSetEditableControllerEncryptionKey(c, ""); },
            [](PCDA c) { return VK_SetEditableControllerEncryptionKey(c, ""); },
            kSetEditableControllerEncryptionKeyOK, answer};
}

Step CancelOfficerPassword(VK_BYTE answer) {
    return {"cancel the officer password",
            [](PCDA c) { return VK_CanSetEditableControllerEncryptionPassword(c, 0, ""); },
            [](PCDA c) { return VK_SetEditableControllerEncryptionPassword(c, 0, ""); },
            kSetEditableControllerEncryptionPasswordOK, answer};
}

Step AllowPlaintext(VK_BYTE answer) {
    return {"allow plaintext volumes",
            [](PCDA c) { return VK_CanAllowEditableEncryptionPlaintextVolumes(c, kTrue); },
            [](PCDA c) { return VK_AllowEditableEncryptionPlaintextVolumes(c, kTrue); },
            kAllowPlaintextSuccess, answer};
}

Step LockFirmware(VK_BYTE answer) {
    return {"lock the firmware", [](PCDA c) { return VK_CanSetEditableControllerFirmwareLock(c, kTrue); },
            [](PCDA c) { return VK_SetEditableControllerFirmwareLock(c, kTrue); },
            kSetEditableControllerFirmwareLockOK, answer};
}

Step Enable(VK_BYTE answer) {
    return {"enable encryption", [](PCDA c) { return VK_CanToggleEditableControllerEncryption(c, kTrue); },
            [](PCDA c) { return VK_ToggleEditableControllerEncryption(c, kTrue); },
            kToggleEditableControllerEncryptionOK, answer};
}

Step VolatileKeyWithBackup(VK_BYTE answer) {
    return {"volatile key with backup on ld 0",
            [](PCDA c) { return VK_CanSetEditableLogicalDriveVolatileKey(c, 0, kTrue, kTrue); },
            [](PCDA c) { return VK_SetEditableLogicalDriveVolatileKey(c, 0, kTrue, kTrue); },
            kSetEditableLogicalDriveVolatileKeyOK, answer};
}

Step EncodeDrive1(bool keep_data = true) {
    return {keep_data ? "encode ld 1 keeping its data" : "encode ld 1 without its data",
            [keep_data](PCDA c) {
                return VK_CanSetEditableLogicalDriveEncryption(
                    c, 1, kSetEditableLogicalDriveEncryptionDataEncrypted, keep_data ? kTrue : kFalse);
            },
            [keep_data](PCDA c) {
                return VK_SetEditableLogicalDriveEncryption(
                    c, 1, kSetEditableLogicalDriveEncryptionDataEncrypted, keep_data ? kTrue : kFalse);
            },
            kSetEditableLogicalDriveEncryptionOK, kCanSetEditableLogicalDriveEncryptionOK};
}

Step KeyAnswered(const char* key, VK_BYTE answer) {
    Step step = Key(key);
    step.answer = answer;
    return step;
}

// A new logical drive on a new array of drives 4 and 5 (which the controller must have).
Step NewDrive() {
    return {"a new logical drive", [](PCDA) -> VK_BYTE { return 1; },
            [](PCDA c) -> VK_BYTE {
                const VK_WORD array = VK_CreateEditableArray(c);
                const VK_WORD pds[] = {4, 5};
                if (VK_AddEditableArrayDataDrives(c, array, pds, 2, kExpandTypeAuto) !=
                    kAddEditableArrayDataDrivesOK) {
                    return 0;
                }
                const VK_WORD ld = VK_CreateEditableLogicalDrive(c);
                return VK_SetEditableLogicalDriveArray(c, ld, array) == kSetEditableLogicalDriveArrayOK &&
                               VK_SetEditableLogicalDriveRAIDLevel(c, ld, kRAID1, 0, kTrue) ==
                                   kSetEditableLogicalDriveRAIDLevelOK &&
                               VK_LockEditableLogicalDrive(c, ld) == kLockEditableLogicalDriveOK
                           ? 1
                           : 0;
            },
            1, 1};
}

// dwEncryptionStatus bits of the simulated IDENTIFY the rows change.
constexpr std::uint32_t kEnabledBit = 0x1, kFirmwareLockedBit = 0x4000, kPlaintextBit = 0x80000,
                        kIdentifyKeyCacheOn = 0x400;

FirmwareState With(FirmwareState s, std::uint32_t set, std::uint32_t clear = 0) {
    s.identify.encryption_status = (s.identify.encryption_status | set) & ~clear;
    return s;
}

// The switches and mode the controller holds, whether its key cache is on, ld 0's volatile key and
// backup bits.
struct Switches {
    VK_BYTE mode;
    bool enabled, locked, plaintext;
    bool cache_on = false;
    std::uint8_t volatile_key = 0;
};

// A setting goes out only in the mode it was staged for and while the caller still wants it: each row
// stages its sequence with the Can answers, asks VK_CanCommitEditableConfiguration itself, commits with
// the officer's login and states the 0x1E writes in order (no credential empty) and what the controller
// holds; a configuration created afresh afterwards has nothing to commit. A guard asks the same of a
// setting reached directly or by a round trip, and a mode the controller keeps is kept whole.
TEST_F(CommitKeyCacheBootPasswordHost, AStagedSettingGoesOutOnlyInItsModeWhileTheCallerWantsIt) {
    constexpr VK_BYTE kKeyNotSet = kCanCommitEditableConfigurationEncryptionKeyNotSet;
    constexpr VK_BYTE kPasswordNotSet = kCanCommitEditableConfigurationEncryptionPasswordNotSet;
    constexpr VK_BYTE kNoChanges = kCanCommitEditableConfigurationNoChangesToCommit;
    constexpr VK_BYTE kLoginWanted = kCanCommitEditableConfigurationPasswordRequired;
    constexpr VK_BYTE kCanOk = kCanCommitEditableConfigurationOK;
    constexpr VK_BYTE kRefused = kCommitEditableConfigurationCanCommitFailed;
    constexpr VK_BYTE kCancelKeyOk = kCanSetEditableControllerEncryptionKeyOK;
    constexpr VK_BYTE kCancelPasswordOk = kCanSetEditableControllerEncryptionPasswordOK;
    const std::vector<int> express = {18, 12, 19, 13, 21};
    const auto local = [](std::uint32_t set = 0, std::uint32_t clear = 0) {
        return [=] { return With(LocalController(), set, clear); };
    };
    const auto remote = [](std::uint32_t set = 0, std::uint32_t clear = 0) {
        return [=] { return With(RemoteWithoutEncryptedDrive(Cache::kPlain, false), set, clear); };
    };
    const auto local_encrypted = [] {
        FirmwareState s = LocalController();
        s.find_configured_drive(0)->encryption_flags = 0x01;
        return s;
    };
    const auto remote_encrypted = [] { return Controller(Cache::kOff, false); };
    // Without the master-key rekey feature.
    const auto no_rekey = [](std::function<FirmwareState()> controller) {
        return [=] {
            FirmwareState s = controller();
            s.encryption.features = {0xFF, 0xFF & ~0x20, 0xFF};
            return s;
        };
    };
    // Express, its firmware locked by another tool, drives 4 and 5 free for a new logical drive.
    const auto locked_express = [] {
        FirmwareState s = With(ExpressController(), kFirmwareLockedBit);
        s.add_drive(4);
        s.add_drive(5);
        return s;
    };
    // Ld 0 encrypted with a volatile key and its backup.
    const auto remote_volatile_backup = [] {
        FirmwareState s = Controller(Cache::kOff, false);
        s.find_configured_drive(0)->additional_encryption_flags = 0x3;
        return s;
    };
    constexpr VK_BYTE kKeyChangeNotEnabled = kCanSetEditableControllerEncryptionKeyChangeNotEnabled;
    const auto remote_persistent_unguarded = [] {
        return RemoteWithoutEncryptedDrive(Cache::kPersistent, false);
    };
    FwFault unread = Fails(kEncryptionFunctionKeyCacheAttributes, false);
    unread.count = 0;
    // The key-cache attributes start or stop failing between two staging calls.
    const Step cache_fails = {"the key-cache read fails", [](PCDA) -> VK_BYTE { return 1; },
                              [this, unread](PCDA c) -> VK_BYTE {
                                  state().faults.push_back(unread);
                                  VK_ReInitializeCDA(c);
                                  return 1;
                              },
                              1, 1};
    const Step cache_recovers = {"the key-cache read recovers", [](PCDA) -> VK_BYTE { return 1; },
                                 [this](PCDA) -> VK_BYTE {
                                     state().faults.clear();
                                     return 1;
                                 },
                                 1, 1};
    struct Row {
        const char* name;
        std::function<FirmwareState()> controller;
        std::vector<Step> steps;
        VK_BYTE can_commit;
        std::vector<int> sends;
        Switches holds;
        bool cache_unread_staging = false;            // the key-cache attributes fail from creation on
        bool cache_unread_commit = false;             // and still at the commit
        std::optional<VK_BYTE> answer = std::nullopt; // the commit's, where not what its Can implies
    };
    const Row rows[] = {
        // A cancel gives back all its Set changed: the commit asks again for what the mode change wiped.
        {"local: remote with its key name, the key cancelled",
         local(),
         {Mode(kRemote), Key("RemoteKeyName-4"), CancelKey(kCancelKeyOk)},
         kKeyNotSet,
         {},
         {kLocal, true, false, false}},
        {"local with an encrypted drive: remote with its key name, the key cancelled",
         local_encrypted,
         {Mode(kRemote), Key("RemoteKeyName-4"), CancelKey(kCancelKeyOk)},
         kKeyNotSet,
         {},
         {kLocal, true, false, false}},
        {"remote: local with its master key, the key cancelled",
         remote(),
         {Mode(kLocal), Key("LocalMasterKey-02"), CancelKey(kCancelKeyOk)},
         kKeyNotSet,
         {},
         {kRemote, true, false, false, true}},
        {"express: local with officer password and key, the password cancelled",
         ExpressController,
         {Mode(kLocal), OfficerPassword(), Key("LocalMasterKey-02"),
          CancelOfficerPassword(kCancelPasswordOk)},
         kPasswordNotSet,
         {},
         {kExpress, true, false, false}},
        {"express: remote with officer password and key name, the key cancelled",
         ExpressController,
         {Mode(kRemote), OfficerPassword(), Key("RemoteKeyName-4"), CancelKey(kCancelKeyOk)},
         kKeyNotSet,
         {},
         {kExpress, true, false, false}},
        {"local: remote, an officer password set and cancelled, the key name",
         local(),
         {Mode(kRemote), OfficerPassword(), CancelOfficerPassword(kCancelPasswordOk), Key("RemoteKeyName-4")},
         kLoginWanted,
         {10, 13},
         {kRemote, true, false, false}},
        // After a mode change the commit's check answers as the mode left it.
        {"express: local with its credentials, then remote: the officer password wiped",
         ExpressController,
         {Mode(kLocal), OfficerPassword(), Key("LocalMasterKey-02"), Mode(kRemote)},
         kPasswordNotSet,
         {},
         {kExpress, true, false, false}},
        {"express: local, back to express with nothing else",
         ExpressController,
         {Mode(kLocal), Mode(kExpress)},
         kNoChanges,
         {},
         {kExpress, true, false, false}},
        // A round trip back to the controller's own mode sends only what was asked after it.
        {"locked remote: express, back to remote with the key name",
         remote(kFirmwareLockedBit),
         {Mode(kExpress), Mode(kRemote), Key("RemoteKeyName-4")},
         kLoginWanted,
         {10},
         {kRemote, true, true, false, true}},
        {"locked local: express, back to local with the master key",
         local(kFirmwareLockedBit),
         {Mode(kExpress), Mode(kLocal), Key("LocalMasterKey-02")},
         kLoginWanted,
         {19},
         {kLocal, true, true, false}},
        {"disabled local: express, back to local with the master key",
         local(0, kEnabledBit),
         {Mode(kExpress), Mode(kLocal), Key("LocalMasterKey-02")},
         kLoginWanted,
         {19},
         {kLocal, false, false, false}},
        {"disabled remote: none, back to remote with the key name",
         remote(0, kEnabledBit),
         {Mode(kNone), Mode(kRemote), Key("RemoteKeyName-4")},
         kLoginWanted,
         {10},
         {kRemote, false, false, false, true}},
        {"local allowing plaintext: remote, back to local with the master key",
         local(kPlaintextBit),
         {Mode(kRemote), Mode(kLocal), Key("LocalMasterKey-02")},
         kLoginWanted,
         {19},
         {kLocal, true, false, true}},
        // A setting staged in one mode does not go out in the next.
        {"local: plaintext allowed, then express",
         local(),
         {AllowPlaintext(kCanAllowPlaintextOK), Mode(kExpress)},
         kCanOk,
         express,
         {kExpress, true, false, false}},
        {"local: firmware locked, then express",
         local(),
         {LockFirmware(kCanSetEditableControllerFirmwareLockOK), Mode(kExpress)},
         kCanOk,
         express,
         {kExpress, true, false, false}},
        {"express: local with credentials and plaintext allowed, back to express",
         ExpressController,
         {Mode(kLocal), OfficerPassword(), Key("LocalMasterKey-02"), AllowPlaintext(kCanAllowPlaintextOK),
          Mode(kExpress)},
         kNoChanges,
         {},
         {kExpress, true, false, false}},
        {"disabled local: enabled, then remote with the key name",
         local(0, kEnabledBit),
         {Enable(kCanToggleEditableControllerEncryptionOK), Mode(kRemote), Key("RemoteKeyName-4")},
         kLoginWanted,
         {10, 13},
         {kRemote, false, false, false}},
        {"remote: a volatile key with backup, then local with the master key",
         remote_encrypted,
         {VolatileKeyWithBackup(kCanSetEditableLogicalDriveVolatileKeyOK), Mode(kLocal),
          Key("LocalMasterKey-02")},
         kLoginWanted,
         {19, 13},
         {kLocal, true, false, false}},
        // A key cache staged against an unread word: the round trip gives the change back.
        // The read fails after creation and recovers before the commit, whose proof reads the word
        // as creation did.
        {"remote, cache unread: cache off, express, back to remote with the key name",
         remote(),
         {cache_fails, SetCache(kOff, kCacheOk), Mode(kExpress), Mode(kRemote), cache_recovers,
          Key("RemoteKeyName-4")},
         kLoginWanted,
         {10},
         {kRemote, true, false, false, true}},
        {"remote, cache unread through the commit: cache off, local, back to remote with the key name",
         remote(),
         {SetCache(kOff, kCacheOk), Mode(kLocal), Mode(kRemote), Key("RemoteKeyName-4")},
         kLoginWanted,
         {10},
         {kRemote, true, false, false, true},
         true,
         true},
        // What stands today and no other row states.
        {"remote, cache unread: local, back to remote, the read recovers, the key name",
         remote(),
         {cache_fails, Mode(kLocal), Mode(kRemote), cache_recovers, Key("RemoteKeyName-4")},
         kLoginWanted,
         {10},
         {kRemote, true, false, false, true}},
        // A word read at creation and unread at the commit's proof is a change: out of sync, nothing sent.
        {"remote: the key-cache read fails after creation and through the commit, a boot password",
         remote(),
         {cache_fails, SetBootPassword(kCanSetEditableEncryptionBootPasswordOk)},
         kLoginWanted,
         {},
         {kRemote, true, false, false, true},
         false,
         true,
         kCommitEditableConfigurationOutOfSync},
        // Unread from creation through staging, read again before the commit: the word is taken as
        // the controller's, no change of it is reported and none goes out.
        {"remote, cache unread from creation: the read recovers, a boot password set and cancelled",
         remote(),
         {cache_recovers, SetBootPassword(kCanSetEditableEncryptionBootPasswordOk),
          CancelBootPassword(kCanSetEditableEncryptionBootPasswordOk)},
         kNoChanges,
         {},
         {kRemote, true, false, false, true},
         true},
        {"remote with a boot password: a new one, then its removal",
         [] { return RemoteWithoutEncryptedDrive(Cache::kPlain, true); },
         {SetBootPassword(kCanSetEditableEncryptionBootPasswordOk), Remove(kStateOk)},
         kLoginWanted,
         {27},
         {kRemote, true, false, false, true}},
        // A guard holds however its setting is reached: the key of a controller without the rekey
        // feature, directly and after each round trip back to the controller's own mode.
        {"local without rekey: the master key",
         no_rekey(local()),
         {KeyAnswered("LocalMasterKey-02", kKeyChangeNotEnabled)},
         kNoChanges,
         {},
         {kLocal, true, false, false}},
        {"local without rekey: none, back to local, the master key",
         no_rekey(local()),
         {Mode(kNone), Mode(kLocal), KeyAnswered("LocalMasterKey-02", kKeyChangeNotEnabled)},
         kNoChanges,
         {},
         {kLocal, true, false, false}},
        {"local without rekey: express, back to local, the master key",
         no_rekey(local()),
         {Mode(kExpress), Mode(kLocal), KeyAnswered("LocalMasterKey-02", kKeyChangeNotEnabled)},
         kNoChanges,
         {},
         {kLocal, true, false, false}},
        {"local without rekey: remote, back to local, the master key",
         no_rekey(local()),
         {Mode(kRemote), Mode(kLocal), KeyAnswered("LocalMasterKey-02", kKeyChangeNotEnabled)},
         kNoChanges,
         {},
         {kLocal, true, false, false}},
        {"remote without rekey: the key name",
         no_rekey(remote()),
         {KeyAnswered("RemoteKeyName-4", kKeyChangeNotEnabled)},
         kNoChanges,
         {},
         {kRemote, true, false, false, true}},
        {"remote without rekey: none, back to remote, the key name",
         no_rekey(remote()),
         {Mode(kNone), Mode(kRemote), KeyAnswered("RemoteKeyName-4", kKeyChangeNotEnabled)},
         kNoChanges,
         {},
         {kRemote, true, false, false, true}},
        {"remote without rekey: express, back to remote, the key name",
         no_rekey(remote()),
         {Mode(kExpress), Mode(kRemote), KeyAnswered("RemoteKeyName-4", kKeyChangeNotEnabled)},
         kNoChanges,
         {},
         {kRemote, true, false, false, true}},
        {"remote without rekey: local, back to remote, the key name",
         no_rekey(remote()),
         {Mode(kLocal), Mode(kRemote), KeyAnswered("RemoteKeyName-4", kKeyChangeNotEnabled)},
         kNoChanges,
         {},
         {kRemote, true, false, false, true}},
        // The conversion itself asks for the new mode's key, with or without the rekey feature.
        {"local without rekey: remote with its key name",
         no_rekey(local()),
         {Mode(kRemote), Key("RemoteKeyName-4")},
         kLoginWanted,
         {10, 13},
         {kRemote, true, false, false}},
        {"local: none, back to local, the master key",
         local(),
         {Mode(kNone), Mode(kLocal), Key("LocalMasterKey-02")},
         kLoginWanted,
         {19},
         {kLocal, true, false, false}},
        // A mode the controller keeps is kept whole: an express controller's lock, set by another tool,
        // is its own; nothing refuses it and no unlock goes out.
        {"locked express: a new logical drive",
         locked_express,
         {NewDrive()},
         kCanOk,
         {},
         {kExpress, true, true, false}},
        {"locked express: local, back to express, a new logical drive",
         locked_express,
         {Mode(kLocal), Mode(kExpress), NewDrive()},
         kCanOk,
         {},
         {kExpress, true, true, false}},
        {"locked express: remote, back to express, a new logical drive",
         locked_express,
         {Mode(kRemote), Mode(kExpress), NewDrive()},
         kCanOk,
         {},
         {kExpress, true, true, false}},
        {"locked express: none, back to express, a new logical drive",
         locked_express,
         {Mode(kNone), Mode(kExpress), NewDrive()},
         kCanOk,
         {},
         {kExpress, true, true, false}},
        {"locked express: the lock cannot be staged off",
         locked_express,
         {{"unlock the firmware", [](PCDA c) { return VK_CanSetEditableControllerFirmwareLock(c, kFalse); },
           [](PCDA c) { return VK_SetEditableControllerFirmwareLock(c, kFalse); },
           kSetEditableControllerFirmwareLockOK,
           kCanSetEditableControllerFirmwareLockInvalidEncryptionConfig}},
         kNoChanges,
         {},
         {kExpress, true, true, false}},
        // A configuration built afresh takes no switch from the one it replaces.
        {"local allowing plaintext: express",
         local(kPlaintextBit),
         {Mode(kExpress)},
         kCanOk,
         express,
         {kExpress, true, false, false}},
        // A mode change keeps the volatile key and backup the controller holds for a drive.
        {"remote, ld 0 with a volatile key and backup: local, back to remote with the key name",
         remote_volatile_backup,
         {Mode(kLocal), Mode(kRemote), Key("RemoteKeyName-4")},
         kLoginWanted,
         {10},
         {kRemote, true, false, false, false, 0x3}},
        {"remote, persistent cache without a boot password: the firmware locked",
         remote_persistent_unguarded,
         {LockFirmware(kCanSetEditableControllerFirmwareLockOK)},
         kLoginWanted,
         {17},
         {kRemote, true, true, false, true}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const FirmwareState before = row.controller();
        // A controller left unguarded by whoever set it up is noted on every request it accepts.
        const bool unguarded = (before.identify.encryption_status & kIdentifyKeyCacheOn) &&
                               (before.encryption.kek_flags & 0x2) &&
                               !(before.encryption.boot_password_status & 0x1);
        ASSERT_NO_FATAL_FAILURE(Start(before));
        if (row.cache_unread_staging) {
            state().faults.push_back(unread);
            VK_ReInitializeCDA(cda());
        }
        ASSERT_NO_FATAL_FAILURE(Stage(row.steps));
        if (!row.cache_unread_commit) {
            state().faults.clear();
        }
        EXPECT_EQ(VK_CanCommitEditableConfiguration(cda()), row.can_commit);
        const bool goes = row.can_commit == kCanOk || row.can_commit == kLoginWanted;
        EXPECT_EQ(VK_CommitEncryptedEditableConfiguration(cda(), 0, kOfficer.c_str()),
                  row.answer.value_or(goes ? kCommitEditableConfigurationOK : kRefused));
        EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
        EXPECT_EQ(Requests(), row.sends);
        ExpectCredentials();
        state().faults.clear();
        const std::uint32_t status = state().identify.encryption_status;
        EXPECT_EQ(VK_GetControllerEncryption(cda()), row.holds.mode);
        EXPECT_EQ((status & kEnabledBit) != 0, row.holds.enabled);
        EXPECT_EQ((status & kFirmwareLockedBit) != 0, row.holds.locked);
        EXPECT_EQ((status & kPlaintextBit) != 0, row.holds.plaintext);
        EXPECT_EQ((status & kIdentifyKeyCacheOn) != 0, row.holds.cache_on);
        EXPECT_EQ(state().find_configured_drive(0)->additional_encryption_flags & 0x3,
                  row.holds.volatile_key);
        EXPECT_EQ(state().encryption.unguarded_key_cache.empty(), !unguarded);

        ASSERT_NO_FATAL_FAILURE(ExpectNothingStagedAfresh());
        StopController();
    }
}

// A mode change whose first request the controller refuses, with an encode of ld 1 (keeping its data
// or not) staged beside it: the encode waits for the staged mode, so it is withheld with its bit and
// the controller keeps the mode and the plaintext drive the caller was leaving; the same change staged
// again then goes through whole, the encode last. The session logs in with a generated officer
// password only once the controller took it.
TEST_F(CommitKeyCacheBootPasswordHost, AnEncodeWaitsForTheModeItWasStagedFor) {
    const auto remote = [] { return RemoteWithoutEncryptedDrive(Cache::kOff, false); };
    struct Row {
        const char* name;
        std::function<FirmwareState()> controller;
        std::vector<Step> steps;
        VK_BYTE refused;
        std::vector<int> sends; // the refused commit's writes before the encode step
        VK_BYTE mode;           // the controller's mode after the refused commit
        std::vector<int> again; // the writes of the same change staged again, the encode not counted
        VK_BYTE target;
    };
    const std::vector<int> express = {18, 12, 19, 13, 21};
    const Row rows[] = {
        {"local to express, the clear refused",
         LocalController,
         {Mode(kExpress)},
         18,
         {18},
         kLocal,
         express,
         kExpress},
        {"local to express, the officer password refused after the clear",
         LocalController,
         {Mode(kExpress)},
         12,
         {18, 12, 18},
         kControllerEncryptionNone,
         {12, 19, 13, 21},
         kExpress},
        {"remote to express, the clear refused",
         remote,
         {Mode(kExpress)},
         18,
         {18},
         kRemote,
         express,
         kExpress},
        {"local to remote, the key name refused",
         LocalController,
         {Mode(kRemote), Key("RemoteKeyName-4")},
         10,
         {10},
         kLocal,
         {10, 13},
         kRemote},
        {"remote to local, the master key refused",
         remote,
         {Mode(kLocal), Key("LocalMasterKey-02")},
         19,
         {19},
         kRemote,
         {19, 13},
         kLocal},
        {"local to remote, the key-manager request refused",
         LocalController,
         {Mode(kRemote), Key("RemoteKeyName-4")},
         13,
         {10, 13},
         kLocal,
         {10, 13},
         kRemote},
        {"express to local, the clear refused",
         ExpressController,
         {Mode(kLocal), OfficerPassword(), Key("LocalMasterKey-02")},
         18,
         {18},
         kExpress,
         {18, 12, 19, 13},
         kLocal},
        {"express to remote, the clear refused",
         ExpressController,
         {Mode(kRemote), OfficerPassword(), Key("RemoteKeyName-4")},
         18,
         {18},
         kExpress,
         {18, 12, 10, 13},
         kRemote},
    };
    // The officer's login where the controller has one the caller knows; an express controller's is
    // generated, and a controller without a configuration has none: their caller commits without.
    const auto commit = [this] {
        const VK_BYTE mode = VK_GetControllerEncryption(cda());
        return mode == kControllerEncryptionNone || mode == kExpress
                   ? VK_CommitEditableConfiguration(cda())
                   : VK_CommitEncryptedEditableConfiguration(cda(), 0, kOfficer.c_str());
    };
    for (const Row& row : rows) {
        for (const bool keep_data : {true, false}) {
            SCOPED_TRACE(std::string(row.name) +
                         (keep_data ? ", encode keeping the data" : ", encode without"));
            FirmwareState s = row.controller();
            s.faults.push_back(Refused(row.refused, true));
            ASSERT_NO_FATAL_FAILURE(Start(s));
            std::vector<Step> steps = row.steps;
            steps.push_back(EncodeDrive1(keep_data));
            ASSERT_NO_FATAL_FAILURE(Stage(steps));
            const VK_UINT64 encode = keep_data ? kEditableConfigurationCommitErrorTransformEncodeLogicalDrives
                                               : kEditableConfigurationCommitErrorEncodeLogicalDrives;
            EXPECT_EQ(commit(), kCommitEditableConfigurationFailedAdditionalErrors);
            EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), kSettings | encode);
            EXPECT_EQ(Requests(), row.sends);
            ExpectCredentials();
            EXPECT_EQ(VK_GetControllerEncryption(cda()), row.mode);
            EXPECT_EQ(state().find_configured_drive(1)->encryption_flags & 0x1, 0);

            SCOPED_TRACE("staged again");
            state().faults.clear();
            VK_DestroyEditableConfiguration(cda());
            ASSERT_NO_FATAL_FAILURE(Stage(steps));
            EXPECT_EQ(commit(), kCommitEditableConfigurationOK);
            EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
            std::vector<int> again = row.again;
            again.push_back(16);
            EXPECT_EQ(Requests(), again);
            ExpectCredentials();
            EXPECT_EQ(VK_GetControllerEncryption(cda()), row.target);
            EXPECT_EQ(state().find_configured_drive(1)->encryption_flags & 0x1, 0x1);
            StopController();
        }
    }
}

// A step staged for the mode a mode change makes goes out only once the settings step that makes it
// was taken, whatever mode the controller reads as. A first set-up of remote mode whose key name or
// key-manager request is refused, and whose clean-up clear is refused too, leaves the controller reading
// as remote under an officer password and no key: the encode staged with it (keeping its data or not)
// is withheld with its bit. A volatile key with its backup, which only remote mode takes, staged with
// a change from local that is refused, is withheld with its bit while the controller stays local. The
// caller clears the left-over set-up directly; the same staging then commits whole, the drive step
// last.
TEST_F(CommitKeyCacheBootPasswordHost, AStepStagedWithAModeChangeWaitsForTheSettingsThatMakeIt) {
    constexpr VK_UINT64 kEncodeKeeping = kEditableConfigurationCommitErrorTransformEncodeLogicalDrives;
    constexpr VK_UINT64 kEncodeWithout = kEditableConfigurationCommitErrorEncodeLogicalDrives;
    constexpr VK_UINT64 kVolatile = kEditableConfigurationCommitErrorVolatileKeys;
    const auto unconfigured = [] {
        FirmwareState s = LocalController();
        s.identify.encryption_status = 0;
        s.updates.passwords = {"", ""};
        s.encryption.master_key.clear();
        return s;
    };
    const auto local_encrypted = [] {
        FirmwareState s = LocalController();
        s.find_configured_drive(0)->encryption_flags = 0x01;
        return s;
    };
    const std::vector<Step> first_remote = {Mode(kRemote), OfficerPassword(), Key("RemoteKeyName-4")};
    const std::vector<Step> local_to_remote = {
        Mode(kRemote), Key("RemoteKeyName-4"),
        VolatileKeyWithBackup(kCanSetEditableLogicalDriveVolatileKeyOK)};
    struct Row {
        const char* name;
        std::function<FirmwareState()> controller;
        std::vector<Step> steps;      // the encode of ld 1 (keeping its data or not) added where not volatile
        std::vector<VK_BYTE> refused; // the 0x1E functions refused, each once
        std::vector<int> sends;
        VK_BYTE mode;  // the controller's mode after the refused commit
        bool leftover; // it holds a set-up nobody staged, which the caller clears before staging again
        std::vector<int> again;
        bool volatile_step; // the drive step: ld 0's volatile key and backup, else ld 1's encode
    };
    const Row rows[] = {
        {"first remote, the key name and the clean-up clear refused",
         unconfigured,
         first_remote,
         {10, 18},
         {12, 10, 18},
         kRemote,
         true,
         {12, 10, 13, 16},
         false},
        {"first remote, the key manager and the clean-up clear refused",
         unconfigured,
         first_remote,
         {13, 18},
         {12, 10, 13, 18},
         kRemote,
         true,
         {12, 10, 13, 16},
         false},
        {"local to remote with a volatile key, the key name refused",
         local_encrypted,
         local_to_remote,
         {10},
         {10},
         kLocal,
         false,
         {10, 13, 34},
         true},
        {"local to remote with a volatile key, the key manager refused",
         local_encrypted,
         local_to_remote,
         {13},
         {10, 13},
         kLocal,
         false,
         {10, 13, 34},
         true},
    };
    const auto commit = [this] {
        return VK_GetControllerEncryption(cda()) == kNone
                   ? VK_CommitEditableConfiguration(cda())
                   : VK_CommitEncryptedEditableConfiguration(cda(), 0, kOfficer.c_str());
    };
    // Whether the controller holds the drive step done: ld 0's volatile key and backup, ld 1 encrypted.
    const auto drive_step_done = [this](bool volatile_step) {
        return volatile_step ? state().find_configured_drive(0)->additional_encryption_flags == 0x3
                             : (state().find_configured_drive(1)->encryption_flags & 0x1) == 0x1;
    };
    for (const Row& row : rows) {
        for (const bool check_condition : {true, false}) {
            for (const bool keep_data : {true, false}) {
                if (row.volatile_step && !keep_data) {
                    continue;
                }
                SCOPED_TRACE(std::string(row.name) + (check_condition ? ", CHECK CONDITION" : ", EIO") +
                             (row.volatile_step ? ""
                              : keep_data       ? ", encode keeping the data"
                                                : ", encode without"));
                std::vector<Step> steps = row.steps;
                VK_UINT64 bits = kSettings | kVolatile;
                if (!row.volatile_step) {
                    steps.push_back(EncodeDrive1(keep_data));
                    bits = kSettings | (keep_data ? kEncodeKeeping : kEncodeWithout);
                }
                FirmwareState s = row.controller();
                for (const VK_BYTE function : row.refused) {
                    s.faults.push_back(check_condition ? Refused(function, true) : Fails(function, true));
                }
                ASSERT_NO_FATAL_FAILURE(Start(s));
                ASSERT_NO_FATAL_FAILURE(Stage(steps));
                EXPECT_EQ(commit(), kCommitEditableConfigurationFailedAdditionalErrors);
                EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), bits);
                EXPECT_EQ(Requests(), row.sends);
                ExpectCredentials();
                EXPECT_EQ(VK_GetControllerEncryption(cda()), row.mode);
                EXPECT_FALSE(drive_step_done(row.volatile_step));
                EXPECT_EQ(state().find_configured_drive(0)->additional_encryption_flags, 0);

                SCOPED_TRACE("staged again");
                state().faults.clear();
                if (row.leftover) {
                    EXPECT_TRUE(VK_ClearEncryptionConfiguration(cda(), nullptr));
                    ASSERT_EQ(VK_GetControllerEncryption(cda()), kNone);
                }
                ASSERT_NO_FATAL_FAILURE(Stage(steps));
                EXPECT_EQ(commit(), kCommitEditableConfigurationOK);
                EXPECT_EQ(VK_GetEditableConfigurationCommitErrors(cda()), 0u);
                EXPECT_EQ(Requests(), row.again);
                ExpectCredentials();
                EXPECT_EQ(VK_GetControllerEncryption(cda()), kRemote);
                EXPECT_TRUE(drive_step_done(row.volatile_step));
                StopController();
            }
        }
    }
}

} // namespace

} // namespace telmar_commit_key_cache_boot_password_host_test
