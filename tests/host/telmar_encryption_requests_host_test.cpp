// The 0x1E encryption request builders against a simulated controller: each request byte for byte
// as the controller received it, what the controller reports afterwards, the key cache's
// read-modify-write, the IKEK confirmation and the volatile-key steps.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ptelm.h"
#include "qvsim/bytes.h"
#include "qvsim/fw_state.h"
#include "qvsim/virtual_clock.h"
#include "telm_encryption_requests.h"
#include "telm_private.h"
#include "telmar_encryption_host.h"
#include "telmar_host_fixture.h"
#include "../unit/telmar_log_capture.h"

namespace telmar_encryption_requests_host_test {

namespace {

using namespace telmar_encryption_host;

// Gives these tests a fixture name of their own and adds nothing; Start, cda, state, host, Writes,
// Reads, Record and the other helpers used unqualified below come from EncryptionHost or the
// telmar_encryption_host namespace.
class EncryptionRequestsHost : public EncryptionHost {};

// Each builder once, in an order the controller accepts; the request as it arrived, field by field.
TEST_F(EncryptionRequestsHost, BuildersSendTheirRecordsFieldByField) {
    // Wrapped in ASSERT_NO_FATAL_FAILURE so that a controller that fails to start ends the test,
    // rather than letting every builder below fail against nothing.
    ASSERT_NO_FATAL_FAILURE(Start(ConfiguredLocal()));
    const char* pw = kOfficer.c_str();
    // The size handed to the builders counts the terminator, so it is one more than the string's
    // length.
    const size_t pw_size = kOfficer.size() + 1;
    const std::string user16 = "User#NewPass16ch"; // fills its field: no terminator
    // Forty characters is more than the key field holds; case 19 expects only the first 32 in the
    // record.
    const std::string key40(40, 'K');
    std::string question(300, 'q'), answer(70, 'a');
    // Marking the first characters shows that the cut keeps the start of each string: the expected
    // fields use substr(0, n).
    question[0] = 'Q';
    answer[0] = 'A';
    // The trace name, the builder call, the function number the write is filed under, and the
    // exact record the controller must have received, as hex.
    struct Case {
        const char* name;
        std::function<VK_BOOL()> call;
        // This is the number passed to Writes(), so it says which request channel the single write
        // must appear on.
        int function;
        std::string expected;
    } const cases[] = {
        {"12: user password, crypto-officer login",
         [&] { return _VK_SetEncryptionPassword(cda(), 1, user16.c_str(), 40, 0, pw, pw_size); }, 12,
         Record(40).u32(0, 0).text(4, kOfficer).u32(20, 1).text(24, user16).hex()},
        {"13: mode local, plaintext, enabled",
         [&] { return _VK_SetEncryptionKeyManagementMode(cda(), 0, 2 + 4 + 1, pw, pw_size); }, 13,
         Record(24).text(0, kOfficer).u32(16, 0).u32(20, 7).hex()},
        {"17: firmware lock action 1",
         [&] { return _VK_SetEncryptionUnlockFirmware(cda(), 0, 1, pw, pw_size); }, 17,
         Record(24).text(0, kOfficer).u32(20, 1).hex()},
        {"19: a 40-character key keeps 32",
         [&] { return _VK_SetEncryptionKey(cda(), 0, pw, pw_size, key40.c_str(), key40.size()); }, 19,
         Record(52).text(0, kOfficer).text(20, std::string(32, 'K')).hex()},
        {"21: question and answer cut to 256 and 64",
         [&] {
             // The record is 340 bytes. The login starts at 0, the question starts at 20 and is
             // cut to 256 bytes so it ends at 276, and the answer fills 276 to 340 after being cut
             // to 64.
             return _VK_SetEncryptionRecoveryQuestionAndAnswer(cda(), 0, pw, pw_size, question.c_str(), 300,
                                                               answer.c_str(), 70);
         },
         21,
         Record(340)
             .text(0, kOfficer)
             .text(20, question.substr(0, 256))
             .text(276, answer.substr(0, 64))
             .hex()},
        {"25: boot password",
         [&] { return _VK_SetEncryptionBootPassword(cda(), 0, pw, pw_size, "Boot pw 9", 10); }, 25,
         Record(148).text(0, kOfficer).text(20, "Boot pw 9").hex()},
        {"28: suspend the boot password",
         [&] {
             // Sent as function 28 rather than 25. It uses the same 148-byte layout as the boot
             // password in case 25, but the expected record fills in only the login.
             return _VK_SetEncryptionBootPasswordState(cda(), 0, pw, pw_size,
                                                       kEncryptionBootPasswordDisabled);
         },
         28, Record(148).text(0, kOfficer).hex()},
        {"16: encode logical drive 1, user login",
         [&] { return _VK_EncodeLogicalVolume(cda(), 1, 1, user16.c_str(), user16.size()); }, 16,
         Record(32).text(0, user16).u32(16, 1).u32(20, 4).u32(24, 1).u32(28, 0).hex()},
        {"34: volatile key on logical drive 1",
         [&] { return __VK_SetEncryptionDriveOptions(cda(), 1, 0, 1, 0, 1, user16.c_str(), user16.size()); },
         34, Record(32).text(0, user16).u32(16, 1).u16(20, 0).u16(22, 1).u32(24, 1).u32(28, 0).hex()},
        {"10: remote key name",
         [&] { return _VK_SetIkekEncryptionKey(cda(), 0, pw, pw_size, "RemoteKeyName-77", 17); }, 10,
         Record(84).text(0, kOfficer).u32(16, 0).text(20, "RemoteKeyName-77").hex()},
    };
    // The cases share one controller and run in array order, so state set by earlier cases, such
    // as the user password from case 12, is in place for later ones.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing first makes Writes() and AllWrites() count only this case's request.
        host().clear_requests();
        EXPECT_TRUE(c.call());
        const auto writes = Writes(c.function);
        // ASSERT rather than EXPECT, so that writes[0] is never read from an empty vector.
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0], c.expected);
        // The builder must send exactly one request of any kind, so no extra read-back or second
        // write goes unnoticed.
        EXPECT_EQ(AllWrites(), 1u);
    }
    // What the controller kept.
    EXPECT_EQ(state().updates.passwords.user, user16);
    // The controller holds the 32 characters that were sent, which shows that the 40-character key
    // was cut before sending and not by the controller.
    EXPECT_EQ(state().encryption.master_key, std::string(32, 'K'));
    EXPECT_EQ(state().encryption.recovery_answer, answer.substr(0, 64));
    EXPECT_EQ(state().encryption.boot_password, "Boot pw 9");
    EXPECT_EQ(state().encryption.key_name, "RemoteKeyName-77");
    // Case 34 sent option 1 at offset 22 for the drive numbered 1 at offset 24, and the controller
    // keeps that as the drive's flag byte 0x01.
    EXPECT_EQ(state().find_configured_drive(1)->additional_encryption_flags, 0x01);
}

TEST_F(EncryptionRequestsHost, FailedBuildersLogTheirLineAndOnlyKnownBootPasswordStatesAreSent) {
    ASSERT_NO_FATAL_FAILURE(Start(ConfiguredLocal()));
    // Captures the log lines written during this test so that the counts below can be checked.
    TelmarLogCapture log;
    // A wrong login: the controller answers CHECK CONDITION.
    EXPECT_FALSE(_VK_SetEncryptionKey(cda(), 0, "Wrong#pw1", 10, "LocalMasterKey-02", 18));
    // The wrong login still reaches the controller as one function-19 write; the controller
    // refuses it there.
    EXPECT_EQ(Writes(19).size(), 1u);
    EXPECT_EQ(TelmarLogCapture::Count("   Set local master key failed.\n"), 1u);
    // The configured key is still in place, so the refused request changed nothing.
    EXPECT_EQ(state().encryption.master_key, "LocalMasterKey-01");
    // State 3 is not one of the known boot-password states, so this call must fail without writing
    // anything.
    EXPECT_FALSE(_VK_SetEncryptionBootPasswordState(cda(), 0, kOfficer.c_str(), 10, 3));
    // A null user password fails before any request is sent and logs "Missing password".
    EXPECT_FALSE(_VK_SetEncryptionPassword(cda(), 1, nullptr, 0, 0, kOfficer.c_str(), 10));
    // The only write is still the refused function-19 request, so neither of the two calls above
    // reached the controller.
    EXPECT_EQ(AllWrites(), 1u);
    EXPECT_EQ(TelmarLogCapture::Count("   Set boot password state failed.\n"), 1u);
    EXPECT_EQ(TelmarLogCapture::Count("Missing password"), 1u);
}

// The rows fit enabling as bit 0x1 and persistence as bit 0x2. When enabling, the builder keeps
// the other bits it read: 0x14 becomes 0x17, and 0x16 becomes 0x15 with 0x2 cleared. When
// disabling, it sends only the persistence bit: 0x2 or 0x0.
TEST_F(EncryptionRequestsHost, KeyCacheControlStartsFromTheAttributesReadFresh) {
    const std::string officer16 = "Officer#1-16char";
    struct Case {
        const char* name;
        VK_DWORD flags;
        VK_BOOL enable, persistent;
        VK_DWORD control;
    } const cases[] = {
        {"on, persistent", 0x14, kTrue, kTrue, 0x17},
        {"on, not persistent", 0x16, kTrue, kFalse, 0x15},
        {"off keeps only persistence", 0x17, kFalse, kTrue, 0x2},
        {"off", 0x17, kFalse, kFalse, 0x0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts a new controller with its own flags, so no case inherits the key cache
        // from another.
        FirmwareState s = ConfiguredLocal();
        // A 16-character password fills its field with no terminator; it is passed below with size
        // 17.
        s.updates.passwords.crypto_officer = officer16;
        s.encryption.kek_flags = c.flags;
        ASSERT_NO_FATAL_FAILURE(Start(s));
        // The cached attributes are stale on purpose: the builder must read them again.
        ASSERT_TRUE(VK_RequestEncryptionKekCacheAttributes(cda()));
        state().encryption.kek_flags = c.flags;
        host().clear_requests();
        EXPECT_TRUE(
            _VK_SetEncryptionKeyCache(cda(), 0, officer16.c_str(), 17, c.enable, c.persistent, 7, 25));
        // Exactly one function-1 read happens inside the builder, so the control word comes from
        // freshly read attributes rather than the cached ones.
        EXPECT_EQ(Reads(1), 1u);
        const auto writes = Writes(14);
        ASSERT_EQ(writes.size(), 1u);
        // The 28-byte record holds the login at 0, the control word at 20, and the two 16-bit
        // values 7 and 25 at 24 and 26, in the order they were passed.
        EXPECT_EQ(writes[0], Record(28).text(0, officer16).u32(20, c.control).u16(24, 7).u16(26, 25).hex());
        // The enabled bit of a freshly read status follows the requested state, so the controller
        // applied the control word.
        EXPECT_EQ((FreshStatus() & kControllerEncryptionKeyCacheEnabled) != 0, c.enable != kFalse);
        // Stopping here lets the next case start a controller from its own FirmwareState.
        StopController();
    }
    // The attribute read failing, by errno, CHECK CONDITION, an answer of BUSY or a reply cut short
    // before the flags it keeps (a data underrun), sends nothing.
    FwFault cut = Fails(1, false, 0);
    // A reply of 4 bytes ends before the flags the builder needs.
    cut.data_length = 4;
    // The same four ways of failing are each applied to the function-1 attribute read on a new
    // controller.
    for (const FwFault& fault : {Fails(1, false), Refused(1, false), NotExecuted(1, false), cut}) {
        FirmwareState s = ConfiguredLocal();
        s.faults.push_back(fault);
        ASSERT_NO_FATAL_FAILURE(Start(s));
        // Only the cut reply needs underrun reporting turned on; the other three faults fail
        // without it.
        if (fault.data_length) {
            ReportUnderruns(0x26);
        }
        TelmarLogCapture log;
        EXPECT_FALSE(_VK_SetEncryptionKeyCache(cda(), 0, kOfficer.c_str(), 10, kTrue, kTrue, 7, 25));
        EXPECT_EQ(Writes(14).size(), 0u);
        // Every one of the four failures produces the same single log line and no function-14
        // write.
        EXPECT_EQ(TelmarLogCapture::Count("   Set key cache failed on sense.\n"), 1u);
        StopController();
    }
}

// Each poll triple holds bIkek first and bIkekReset second, as the expected log lines show. One
// triple is used per function-7 read, and reads stop once the builder decides.
TEST_F(EncryptionRequestsHost, RemoteKeyNameIsConfirmedByPollingTheIkekStatus) {
    struct Case {
        const char* name;
        bool uefi, remote_key_set;
        std::vector<qvsim::FwIkekStatus> polls;
        bool failed_first_read;
        VK_BOOL result;
        size_t reads; // function 7 reads after the write
        const char* line;
    } const cases[] = {
        {"UEFI key management: no polling", true, false, {{0, 0, 0}}, false, kTrue, 0, nullptr},
        {"key set before, reset obtained", false, true, {{1, 2, 1}, {1, 3, 1}}, false, kTrue, 2, nullptr},
        {"key set before, reset 0 and key obtained", false, true, {{3, 0, 0}}, false, kTrue, 1, nullptr},
        {"key set before, reset not found",
         false,
         true,
         {{3, 4, 3}},
         false,
         kFalse,
         1,
         "Set remote encryption key failed; ikek_status.bIkek:3, is_remote_kek_set:1, "
         "ikek_status.bIkekReset:4\n"},
        {"first key, both obtained",
         false,
         false,
         {{2, 0, 2}, {3, 0, 2}, {3, 0, 3}},
         false,
         kTrue,
         3,
         nullptr},
        {"first key, not found",
         false,
         false,
         {{4, 0, 3}},
         false,
         kFalse,
         1,
         "Set remote encryption key failed; ikek_status.bIkek:4, is_remote_kek_set:0, "
         "ikek_status.bIkekReset:0\n"},
        {"a failed read only sleeps", false, false, {{3, 0, 3}}, true, kTrue, 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareState s = ConfiguredLocal();
        // The UEFI row sets the page byte that the other rows leave at 0x01; that row expects no
        // function-7 reads after the write.
        s.set_page("encryption", {static_cast<VK_BYTE>(c.uefi ? 0x81 : 0x01)});
        s.identify.encryption_status &= ~0x4u; // remote
        if (c.remote_key_set) {
            // This status bit is what the failure line reports as is_remote_kek_set:1.
            s.identify.encryption_status |= 0x8000000;
            s.encryption.key_name = "OldKeyName";
        }
        // For example, "first key, both obtained" scripts three triples and expects three reads:
        // polling goes on through {2,0,2} and {3,0,2} and stops at {3,0,3}.
        s.encryption.ikek_polls = c.polls;
        ASSERT_NO_FATAL_FAILURE(Start(s));
        ASSERT_TRUE(VK_RequestEncryptionIKekStatus(cda())); // the status word's own read, before
        if (c.failed_first_read) {
            FwFault f = Fails(7, false);
            fw_->fw_state().faults.push_back(f);
        }
        host().clear_requests();
        TelmarLogCapture log;
        EXPECT_EQ(_VK_SetIkekEncryptionKey(cda(), 0, kOfficer.c_str(), 10, "RemoteKey-5", 12), c.result);
        // The key name is written once in every row, whatever the polling decides afterwards.
        EXPECT_EQ(Writes(10).size(), 1u);
        EXPECT_EQ(Reads(7), c.reads);
        if (c.line != nullptr) {
            EXPECT_EQ(TelmarLogCapture::Count(c.line), 1u);
        }
        StopController();
    }
}

// Each row gives the drive's current flags, the wanted key and backup settings, and the
// feature/option pairs that must be sent. A row already in the wanted state sends nothing, and
// "both at once" needs a single (1, 3) request.
TEST_F(EncryptionRequestsHost, VolatileKeysReachTheWantedStateWithFewestRequests) {
    struct Case {
        const char* name;
        VK_BYTE now; // bAdditionalEncryptionFlags: 0x1 key, 0x2 backup
        VK_BOOL key, backup;
        std::vector<std::pair<VK_WORD, VK_WORD>> sent; // feature, option
        VK_BYTE after;
    } const cases[] = {
        {"already off", 0x0, kFalse, kFalse, {}, 0x0},
        {"already on with backup", 0x3, kTrue, kTrue, {}, 0x3},
        {"both at once", 0x0, kTrue, kTrue, {{1, 3}}, 0x3},
        {"key only", 0x0, kTrue, kFalse, {{0, 1}}, 0x1},
        {"backup added", 0x1, kTrue, kTrue, {{1, 0}}, 0x3},
        {"backup dropped", 0x3, kTrue, kFalse, {{1, 2}}, 0x1},
        {"key off, backup not asked about", 0x3, kFalse, kTrue, {{0, 0}}, 0x0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareState s = ConfiguredLocal();
        // The builder's current state comes from this flag byte on drive 0, which is the drive
        // numbered 0 in the call below.
        s.find_configured_drive(0)->additional_encryption_flags = c.now;
        ASSERT_NO_FATAL_FAILURE(Start(s));
        EXPECT_TRUE(_VK_SetLogicalDriveVolatileKeys(cda(), 1, 0, kUser.c_str(), 11, c.key, c.backup));
        const auto writes = Writes(34);
        // ASSERT on the count, so the loop never indexes c.sent past its end.
        ASSERT_EQ(writes.size(), c.sent.size());
        for (size_t i = 0; i < writes.size(); ++i) {
            // The user login is at 0 and the constant 1 at 16. The feature and option from the row
            // are at 20 and 22, and drive 0 is at 24.
            EXPECT_EQ(writes[i], Record(32)
                                     .text(0, kUser)
                                     .u32(16, 1)
                                     .u16(20, c.sent[i].first)
                                     .u16(22, c.sent[i].second)
                                     .u32(24, 0)
                                     .hex());
        }
        // "key off, backup not asked about" sends only (0, 0), yet both bits go, 0x3 to 0x0, so
        // turning the key off also clears the backup bit.
        EXPECT_EQ(state().find_configured_drive(0)->additional_encryption_flags, c.after);
        StopController();
    }
    // Without the live status nothing is sent.
    FirmwareState s = ConfiguredLocal();
    // Fails with EIO the 0x12 read for device 0, the same read that the cut fault below targets,
    // so the builder cannot learn the current flags.
    s.fail_device(0x12, 0, 1, 0, EIO);
    ASSERT_NO_FATAL_FAILURE(Start(s));
    TelmarLogCapture log;
    EXPECT_FALSE(_VK_SetLogicalDriveVolatileKeys(cda(), 1, 0, kUser.c_str(), 11, kTrue, kTrue));
    EXPECT_EQ(Writes(34).size(), 0u);
    // The failure is reported through this assertion line for ld 0 instead of sending a guess.
    EXPECT_EQ(TelmarLogCapture::Count(
                  "Assertion 'success' failed: Failed to get current volatile key settings for ld 0\n"),
              1u);
    StopController();
    // Nor with a status answered GOOD but cut short (a data underrun) before its flags and its total.
    s = ConfiguredLocal();
    FwFault cut;
    cut.bmic = 0x12;
    cut.device = 0;
    // A reply of 100 bytes answered GOOD still ends before the fields the builder needs.
    cut.data_length = 100;
    s.faults.push_back(cut);
    ASSERT_NO_FATAL_FAILURE(Start(s));
    ReportUnderruns(0x26);
    EXPECT_FALSE(_VK_SetLogicalDriveVolatileKeys(cda(), 1, 0, kUser.c_str(), 11, kTrue, kTrue));
    EXPECT_EQ(Writes(34).size(), 0u);
}

// Builder by builder on an unconfigured controller, each read back after re-initialisation.
TEST_F(EncryptionRequestsHost, UnconfiguredControllerIsSetUpBuilderByBuilder) {
    ASSERT_NO_FATAL_FAILURE(Start(Unconfigured()));
    // Both passwords are 11 characters and are passed with size 12 to include the terminator.
    const std::string co = "Crypto#Off1", user = "User#Pass22";
    const char* c = co.c_str();
    struct Step {
        const char* name;
        std::function<VK_BOOL()> call;
        VK_QWORD set; // bits of the status word afterwards
    } const steps[] = {
        {"crypto-officer password without a login",
         [&] { return _VK_SetEncryptionPassword(cda(), 0, c, 12, 0, nullptr, 0); },
         kControllerEncryptionCryptoOfficerPasswordSet},
        {"local master key", [&] { return _VK_SetEncryptionKey(cda(), 0, c, 12, "MasterKey-Local-7", 18); },
         kControllerEncryptionKekSet},
        {"mode 2 + 1", [&] { return _VK_SetEncryptionKeyManagementMode(cda(), 0, 3, c, 12); },
         kControllerEncryptionLocalMode | kControllerEncryptionEnabled},
        {"user password with a login",
         [&] { return _VK_SetEncryptionPassword(cda(), 1, user.c_str(), 12, 0, c, 12); },
         kControllerEncryptionUserPasswordSet},
        {"question",
         [&] {
             return _VK_SetEncryptionRecoveryQuestionAndAnswer(
                 cda(), 0, c, 12, "Where was the first controller?", 32, "In a rack, row 17", 18);
         },
         kControllerEncryptionCryptoOfficerRecoverySet},
        {"firmware lock", [&] { return _VK_SetEncryptionUnlockFirmware(cda(), 0, 0, c, 12); },
         kControllerEncryptionFwLocked},
        {"boot password", [&] { return _VK_SetEncryptionBootPassword(cda(), 0, c, 12, "Boot pw 9", 9); },
         kControllerEncryptionBootPasswordSet},
        {"boot password suspended",
         [&] { return _VK_SetEncryptionBootPasswordState(cda(), 0, c, 12, kEncryptionBootPasswordDisabled); },
         kControllerEncryptionBootPasswordSuspended},
        {"key cache", [&] { return _VK_SetEncryptionKeyCache(cda(), 0, c, 12, kTrue, kFalse, 4, 30); },
         kControllerEncryptionKeyCacheEnabled},
    };
    // Each step's bits are added up, so every check also proves that earlier bits stayed set.
    VK_QWORD expected = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(s.call());
        expected |= s.set;
        // Only the low 16 bits are compared, where the per-step bits sit; the mode is checked
        // separately below.
        EXPECT_EQ(FreshStatus() & 0xFFFF, expected);
    }
    EXPECT_EQ(CTRL_ENCRYPTION_MODE(FreshStatus()), kControllerEncryptionLocal);
    // The cache status packs the last step's arguments: 4 attempts, an interval of 30, enabled,
    // and not persistent.
    const VK_QWORD cache = VK_GetControllerEncryptionKeyCacheStatus(cda());
    EXPECT_EQ(ENCRYPTION_KEY_CACHE_ATTEMPTS(cache), 4);
    EXPECT_EQ(ENCRYPTION_KEY_CACHE_INTERVAL(cache), 30);
    EXPECT_TRUE(ENCRYPTION_KEY_CACHE_ENABLED(cache));
    EXPECT_FALSE(ENCRYPTION_PERSISTENT_KEY_CACHE_ENABLED(cache));
    // The user password set in step four still verifies after all the later steps.
    EXPECT_TRUE(VK_VerifyEncryptionPassword(cda(), 1, user.c_str()));
}

// ---- Random credentials and the IKEK deadline on the test's own clock and random bytes ----------

TEST(EncryptionRandomCredentialsHost, ScriptedBytesGiveExactCredentials) {
    // Sixteen bytes while the password has 12 characters, so the last four must come back zero.
    char password[16];
    {
        // The first candidate (all 'A') fails the rule and is drawn again; 200 is above the last
        // whole run of 94 and is drawn again too.
        std::vector<std::uint8_t> bytes(12, 32);
        // The second candidate takes these 12 bytes, with 200 rejected, and yields 11 characters;
        // the final 120 gives the twelfth.
        for (std::uint8_t b : {200, 32, 64, 16, 0, 33, 34, 35, 36, 37, 38, 39}) {
            bytes.push_back(b);
        }
        bytes.push_back(120);
        qvsim::scripted_random::Scope random(bytes);
        ASSERT_EQ(__VK_GenerateRandomPassword(nullptr, password, sizeof(password)), password);
        // 12 + 12 + 1 = 25 bytes were scripted, and all of them must be drawn, none left over.
        EXPECT_EQ(qvsim::scripted_random::used(), bytes.size());
    }
    EXPECT_EQ(std::string(password, sizeof(password)), std::string("Aa1!BCDEFGH;") + std::string(4, '\0'));

    char key[20];
    {
        // 190 and above are drawn again; 32 + b % 95 otherwise.
        qvsim::scripted_random::Scope random(
            {190, 0, 1, 94, 95, 189, 65, 33, 16, 17, 18, 19, 20, 21, 255, 22, 23});
        // Under the rule above, 0 gives a space, 94 gives '~', 95 wraps back to a space, and 189
        // gives 32 + 94, which is '~'. 190 and 255 are skipped, and the key stops after 22 with 14
        // characters, leaving 23 undrawn.
        ASSERT_EQ(__VK_GenerateRandomKeyname(key, sizeof(key)), key);
    }
    // The 20-byte buffer holds the 14 characters followed by 6 zero bytes.
    EXPECT_EQ(std::string(key, sizeof(key)), std::string(" !~ ~aA0123456") + std::string(6, '\0'));

    char answer[33];
    {
        std::vector<std::uint8_t> bytes;
        // The bytes 33 to 64 map to 'A' through '`' under 32 + b, which fills all 32 answer
        // characters.
        for (int i = 0; i < 32; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(33 + i));
        }
        qvsim::scripted_random::Scope random(bytes);
        ASSERT_EQ(__VK_GenerateRandomAnswer(answer, sizeof(answer)), answer);
    }
    // 32 characters and a final zero fill the 33-byte buffer.
    EXPECT_EQ(std::string(answer, sizeof(answer)), std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`") + '\0');
}

TEST(EncryptionRandomCredentialsHost, AFailingRandomSourceFailsTheGenerator) {
    TelmarLogCapture log;
    char buffer[40];
    // The 'x' filling shows whether a failed generator leaves anything behind.
    std::memset(buffer, 'x', sizeof(buffer));
    {
        qvsim::scripted_random::Scope random({});
        qvsim::scripted_random::fail(EIO);
        // A failing source gives nullptr and a buffer zeroed over all 40 bytes, not just over the
        // characters drawn.
        EXPECT_EQ(__VK_GenerateRandomPassword(nullptr, buffer, sizeof(buffer)), nullptr);
        EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string(40, '\0'));
        std::memset(buffer, 'x', sizeof(buffer));
        EXPECT_EQ(__VK_GenerateRandomKeyname(buffer, sizeof(buffer)), nullptr);
        EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string(40, '\0'));
    }
    {
        // Running dry half way: nothing of the half-drawn answer is left behind.
        std::memset(buffer, 'x', sizeof(buffer));
        // Only 32 bytes are scripted, fewer than the answer ends up drawing, so the source runs
        // out part way through.
        qvsim::scripted_random::Scope random(std::vector<std::uint8_t>(32, 200));
        EXPECT_EQ(__VK_GenerateRandomAnswer(buffer, sizeof(buffer)), nullptr);
        EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string(40, '\0'));
    }
    // One line each for the password, the key name and the answer.
    EXPECT_EQ(TelmarLogCapture::Count("Random source failed\n"), 3u);
}

TEST_F(EncryptionRequestsHost, AnIkekThatNeverDecidesFailsAfter480PollsAnd120Seconds) {
    FirmwareState s = ConfiguredLocal();
    s.identify.encryption_status &= ~0x4u;
    // A single status triple that never leads the builder to a decision, so it polls until its
    // limit.
    s.encryption.ikek_polls = {{2, 0, 2}};
    ASSERT_NO_FATAL_FAILURE(Start(s));
    ASSERT_TRUE(VK_RequestEncryptionIKekStatus(cda()));
    host().clear_requests();
    TelmarLogCapture log;
    // The virtual clock makes the builder's sleeps advance test time instead of waiting in real
    // time.
    qvsim::virtual_clock::Scope clock(1765400000);
    const std::int64_t start = qvsim::virtual_clock::monotonic_ns();
    EXPECT_FALSE(_VK_SetIkekEncryptionKey(cda(), 0, kOfficer.c_str(), 10, "RemoteKey-5", 12));
    EXPECT_EQ(Reads(7), 480u);
    EXPECT_EQ(qvsim::virtual_clock::sleeps(), 480u);
    // 120 s over 480 sleeps is 250,000,000 ns, a quarter of a second per poll.
    EXPECT_EQ(qvsim::virtual_clock::monotonic_ns() - start, 120'000'000'000LL);
    EXPECT_EQ(TelmarLogCapture::Count("Set remote encryption key failed; ikek_status.bIkek:2, "
                                      "is_remote_kek_set:0, ikek_status.bIkekReset:0\n"),
              1u);
}

} // namespace

} // namespace telmar_encryption_requests_host_test
