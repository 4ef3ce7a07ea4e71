// Controller status word, backup power reading, reboot reasons and the password check against a
// simulated controller: what they report from the real replies and which commands they send.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ptelm.h"
#include "qvsim/fw_state.h"
#include "telm_encryption.h"
#include "telmar_host_fixture.h"

namespace telmar_controller_status_host_test {

namespace {

using qvsim::FirmwareState;

constexpr VK_BYTE kBackupPowerRead = 0xBF;
constexpr VK_BYTE kEncryption = 0x1E;

class ControllerStatusHost : public telmar_host::ControllerHost {
protected:
    // CDBs of `opcode` (byte 6) that went out, with function `function` (byte 5) when given.
    size_t Sent(VK_BYTE opcode, int function = -1) {
        size_t n = 0;
        for (const auto& cdb : SentCdbs()) {
            // Only 16-byte CDBs are counted. Byte 6 must equal the opcode. A negative `function`
            // (the default) matches any byte 5, so Sent(kEncryption) counts every encryption
            // command while Sent(kEncryption, 0x14) counts only password checks.
            if (cdb.size() == 16 && cdb[6] == opcode && (function < 0 || cdb[5] == function)) {
                ++n;
            }
        }
        return n;
    }

    // Data of the last write of `opcode` the controller received, as the request log has it.
    std::string LastDataOut(VK_BYTE opcode) {
        std::string data;
        // Walks the whole request log and overwrites `data` on each match, so the result is the
        // last matching write's hex text. It stays empty when no ioctl with cdb[0] 0x27 carried
        // this opcode, which is how the tests express "nothing was written".
        for (const auto& r : host().requests(telmar_host::kNode)) {
            if (r.op == "ioctl" && r.decoded.contains("cdb") && r.decoded.contains("data_out")) {
                const auto cdb = telmar_host::ParseHex(r.decoded["cdb"].get<std::string>());
                if (cdb.size() == 16 && cdb[0] == 0x27 && cdb[6] == opcode) {
                    data = r.decoded["data_out"].get<std::string>();
                }
            }
        }
        return data;
    }
};

// ---- Backup power reading ------------------------------------------------------------------------

TEST_F(ControllerStatusHost, BackupPowerReadingResultsAndReadsOnEveryCall) {
    // Each case primes the simulator through `setup`, then calls the getter twice. `reads` counts
    // both calls together, so 2 means one backup-power read per call and nothing cached between
    // them.
    struct Case {
        const char* name;
        void (*setup)(FirmwareState&);
        bool record;
        VK_BYTE result;
        // When the record is null, the power source is missing or the page does not offer the
        // reading, the call is rejected before any 0xBF command goes out.
        size_t reads; // 0xBF commands after two calls
    } const cases[] = {
        {"no record", [](FirmwareState&) {}, false, kGetControllerBackupPowerSourceInfoInvalidInfoBuffer, 0},
        {"no power source", [](FirmwareState& s) { s.cache.battery_count = 0; }, true,
         kGetControllerBackupPowerSourceInfoPowerSourceNotConnected, 0},
        {"reading not offered", [](FirmwareState& s) { s.set_page("backup", {0x01}); }, true,
         kGetControllerBackupPowerSourceInfoNotSupported, 0},
        {"read fails",
         [](FirmwareState& s) {
             qvsim::FwFault f;
             f.bmic = kBackupPowerRead;
             // Both calls are expected to fail, which shows a count of 0 keeps the fault on every
             // matching command, not just the first.
             f.count = 0;
             f.err = 5;
             s.faults.push_back(f);
         },
         true, kGetControllerBackupPowerSourceInfoPowerSourceDataFailure, 2},
        {"read refused",
         [](FirmwareState& s) {
             qvsim::FwFault f;
             f.bmic = kBackupPowerRead;
             f.count = 0;
             // A fixed-format sense reply (response code 0x70, sense key 5) rather than a bare
             // error code. It still maps to the same data-failure result as `err`.
             f.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x20, 0};
             s.faults.push_back(f);
         },
         true, kGetControllerBackupPowerSourceInfoPowerSourceDataFailure, 2},
        {"read", [](FirmwareState&) {}, true, kGetControllerBackupPowerSourceInfoSuccess, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh FirmwareState per case keeps one case's faults and pages from leaking into the
        // next.
        FirmwareState st;
        // Shared readings that only the success case checks; status 0x0002 must come back as
        // kBackupPowerSourceInfoStatusReady.
        st.updates.backup_power.status = 0x0002;
        st.updates.backup_power.temperature = 31;
        st.updates.backup_power.voltage = 5012;
        st.updates.backup_power.relative_charge = 87;
        c.setup(st);
        ASSERT_NO_FATAL_FAILURE(StartController(st));
        ASSERT_EQ(Initialize(), kInitializeSucceeded);
        VK_BACKUP_POWER_SOURCE_INFO info = {};
        // A false `record` passes a null buffer, which the getter answers with the invalid-buffer
        // result without touching the controller.
        EXPECT_EQ(VK_GetControllerBackupPowerSourceInfo(cda(), c.record ? &info : nullptr), c.result);
        EXPECT_EQ(VK_GetControllerBackupPowerSourceInfo(cda(), c.record ? &info : nullptr), c.result);
        EXPECT_EQ(Sent(kBackupPowerRead), c.reads);
        if (c.result == kGetControllerBackupPowerSourceInfoSuccess) {
            EXPECT_EQ(info.status, kBackupPowerSourceInfoStatusReady);
            EXPECT_EQ(info.temperature, 31);
            EXPECT_EQ(info.voltage, 5012);
            EXPECT_EQ(info.charge_state, 87);
        }
        // Stopping here lets the next iteration start a new controller from its own state.
        StopController();
    }
}

// Fails every 0xC1 command with error 5. After that, the status word, backup-power status,
// backup-power info and green-backup info all treat the controller as having no cache or power
// source.
TEST_F(ControllerStatusHost, UnreadableCacheStatusLeavesNoCacheOrPowerSource) {
    FirmwareState st;
    qvsim::FwFault f;
    f.bmic = 0xC1;
    f.count = 0;
    f.err = 5;
    st.faults.push_back(f);
    ASSERT_NO_FATAL_FAILURE(StartController(st));
    // The result is left unchecked: this test only needs the getters' answers after
    // initialization, whatever it returned.
    Initialize();
    EXPECT_EQ(VK_GetControllerStatusInfo(cda()), 0x01000001u);
    EXPECT_EQ(VK_GetControllerBackupPowerSourceStatus(cda()), kControllerBackupPowerSourceNotPresent);
    VK_BACKUP_POWER_SOURCE_INFO info = {};
    EXPECT_EQ(VK_GetControllerBackupPowerSourceInfo(cda(), &info),
              kGetControllerBackupPowerSourceInfoPowerSourceNotConnected);
    GREEN_BACKUP_INFO green = {};
    EXPECT_EQ(VK_GetControllerGreenBackupInfo(cda(), &green), kGetControllerGreenBackupInfoFailure);
    // No backup-power read is attempted once the cache status could not be read.
    EXPECT_EQ(Sent(kBackupPowerRead), 0u);
}

// ---- Status word over the logical drives -----------------------------------------------------------

TEST_F(ControllerStatusHost, ConfigurationStatusWalksTheLogicalDrives) {
    // Each case changes one input on logical drive 0. The status word's config part and the health
    // value must then name the matching abnormal state, while CONTROLLER_STATUS stays OK.
    struct Case {
        const char* name;
        VK_BYTE unit_status;
        VK_BYTE config_version;
        VK_WORD cable_flags;
        VK_BYTE config_status;
        VK_BYTE health;
    } const cases[] = {
        {"all well", 0, 20, 0, kControllerConfigStatusOK, kControllerHealthOK},
        {"a volume in status 6", 6, 20, 0, kControllerConfigStatusAbnormalVolumeState,
         kControllerHealthCritical},
        {"a volume in status 7", 7, 20, 0, kControllerConfigStatusAbnormalVolumeState,
         kControllerHealthCritical},
        {"unsupported configuration version", 0, 21, 0, kControllerConfigStatusVersionMismatch,
         kControllerHealthCritical},
        {"cable flag 0x800", 0, 20, 0x800, kControllerConfigStatusAbnormalVolumeState,
         kControllerHealthCritical},
        {"cable flag 0x1000", 0, 20, 0x1000,
         kControllerConfigStatusAbnormalVolumeState |
             kControllerConfigStatusAbnormalVolumeStateSEDLockedWithDirtyCache,
         kControllerHealthCritical},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareState st;
        // Four physical drives back two mirrored logical drives (0 over drives 0 and 1, 1 over
        // drives 2 and 3), so the status walk has more than one volume to visit.
        st.cache.cache_flags = 0x1;
        // Cable flag 0x1000 adds the SED-locked-with-dirty-cache bit on top of the abnormal-volume
        // bit, while 0x800 sets the abnormal-volume bit alone.
        st.identify.swapped_cable_flags = c.cable_flags;
        for (VK_WORD d = 0; d < 4; ++d) {
            st.add_drive(d);
        }
        auto& ld = st.add_configured_drive(0, {0, 1}, 1 << 20, 0);
        ld.unit_status = c.unit_status;
        // Version 20 is accepted and 21 yields a version mismatch, so the check is against one
        // supported value rather than a minimum.
        ld.config_version = c.config_version;
        st.add_configured_drive(1, {2, 3}, 1 << 20, 0);
        ASSERT_NO_FATAL_FAILURE(StartController(st));
        ASSERT_EQ(Initialize(), kInitializeSucceeded);
        const VK_DWORD word = VK_GetControllerStatusInfo(cda());
        EXPECT_EQ(CONTROLLER_CONFIG_STATUS(word), c.config_status);
        EXPECT_EQ(CONTROLLER_STATUS(word), kControllerStatusOK);
        EXPECT_EQ(VK_GetControllerHealth(cda()), c.health);
        StopController();
    }
}

// A failed volume (unit status 1) sits alongside a controller-level warning from cache flag 0x8.
// The single health value comes back as warning, while the rollup ORs in both the warning and
// critical bits.
TEST_F(ControllerStatusHost, RollupIsTheSetOfTheHealthBits) {
    FirmwareState st;
    st.cache.cache_flags = 0x1 | 0x8; // valid data found: a warning of the controller's own
    for (VK_WORD d = 0; d < 4; ++d) {
        st.add_drive(d);
    }
    st.add_configured_drive(0, {0, 1}, 1 << 20, 0).unit_status = 1; // failed: critical
    st.add_configured_drive(1, {2, 3}, 1 << 20, 0);
    ASSERT_NO_FATAL_FAILURE(StartController(st));
    ASSERT_EQ(Initialize(), kInitializeSucceeded);
    EXPECT_EQ(VK_GetControllerHealth(cda()), kControllerHealthWarning);
    const VK_BYTE rollup = VK_GetControllerHealthRollup(cda());
    EXPECT_EQ(rollup, kControllerHealthRollupWarning | kControllerHealthRollupCritical);
    EXPECT_TRUE(IS_CONTROLLER_ROLLUP_WARNING(rollup));
    EXPECT_TRUE(IS_CONTROLLER_ROLLUP_CRITICAL(rollup));
}

// ---- Reboot reasons ----------------------------------------------------------------------------------

TEST_F(ControllerStatusHost, RebootReasonsFromModesConfigurationsAndIdentify) {
    // Each case sets one reboot source and expects exactly its bit or bits in the 64-bit answer,
    // with all other sources left at their defaults.
    struct Case {
        const char* name;
        void (*setup)(FirmwareState&);
        VK_QWORD expected;
    } const cases[] = {
        {"nothing pending", [](FirmwareState&) {}, kControllerNoRebootRequired},
        {"identify reasons need the feature bit",
         [](FirmwareState& s) {
             // Overwriting the id_controller page clears the feature that gates identify reboot
             // reasons, so the same reason value produces no reboot requirement here.
             s.set_page("id_controller", {0x04, 0x00, 0x00, 0x00});
             s.identify.reboot_reason = 0x80001000;
         },
         kControllerNoRebootRequired},
        {"identify reasons", [](FirmwareState& s) { s.identify.reboot_reason = 0x80001000; },
         0x8000000000000001ULL},
        {"power mode warnings: reboot required, reboot for power, cold boot",
         [](FirmwareState& s) { s.power.warnings = 0x01 | 0x10 | 0x40; },
         kControllerRebootRequiredPowerMode | kControllerRebootRecommendedPowerMode | 0x1},
        {"a connector's pending mode differs",
         [](FirmwareState& s) {
             s.identify.extra_flags |= 0x1000; // modes per connector
             // The mode is indexed by connector number, not by list position. It only counts when
             // extra flag 0x1000 enables per-connector modes.
             s.parameters.connector_mode[s.subsystem.connectors.at(1).number] = 1;
         },
         kControllerRebootRequiredOperatingMode},
        {"pending out-of-band configuration differs", [](FirmwareState& s) { s.oob_pending[2] = 0x72; },
         kControllerRebootRequiredOOBInterface},
        {"a connector's pending discovery configuration differs",
         [](FirmwareState& s) {
             // Active and pending discovery tables must have the same length, so that the only
             // difference is the one connector's protocol.
             s.discovery.active.assign(3, {});
             s.discovery.pending.assign(3, {});
             s.discovery.pending[s.subsystem.connectors.at(0).number].protocol = 2;
         },
         kControllerRebootRequiredConnectorDiscoveryConfiguration},
        {"pending sanitize lock differs", [](FirmwareState& s) { s.parameters.sanitize_policy = 0x10; },
         kControllerRebootRequiredControllerSanitizeLockChange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareState st;
        c.setup(st);
        ASSERT_NO_FATAL_FAILURE(StartController(st));
        ASSERT_EQ(Initialize(), kInitializeSucceeded);
        EXPECT_EQ(VK_ControllerRebootRequired(cda()), c.expected);
        StopController();
    }
}

// ---- Password check ----------------------------------------------------------------------------------

// An encrypting controller whose crypto officer password is set; `express` makes it express-local.
FirmwareState EncryptingController(bool express = false) {
    // Turns on the encryption page and status bit 0x800, and sets both role passwords the password
    // tests check against. In express mode, status bit 0x10000 is added and the 256-byte
    // express-mode question is copied in as the recovery question.
    FirmwareState st;
    st.set_page("encryption", {0x01});
    st.identify.encryption_status = 0x800 | (express ? 0x10000 : 0);
    if (express) {
        st.encryption.recovery_question.assign(kControllerEncryptionExpressModeQuestion,
                                               kControllerEncryptionExpressModeQuestion + 256);
    }
    st.updates.passwords.crypto_officer = "Officer1!";
    st.updates.passwords.user = "User1!";
    return st;
}

TEST_F(ControllerStatusHost, PasswordCheckAsksTheControllerOnlyWhenItCanBeRight) {
    // One character past the accepted length, so the check fails locally and no 0x14 write is
    // sent.
    const std::string seventeen(17, 'p');
    struct Case {
        const char* name;
        bool express;
        VK_BYTE user;
        const char* password;
        VK_BOOL verified;
        // Byte 16 of the 20-byte write follows the role: 00 for role 0, 01 for role 1. The
        // wrong-password case still sends one write; the controller's reply is what makes it
        // false.
        std::string data_out; // of the one 0x14 write, or empty for none
    } const cases[] = {
        {"crypto officer, right", false, 0, "Officer1!", kTrue,
         "4F 66 66 69 63 65 72 31 21 00 00 00 00 00 00 00 00 00 00 00"},
        {"user, right", false, 1, "User1!", kTrue,
         "55 73 65 72 31 21 00 00 00 00 00 00 00 00 00 00 01 00 00 00"},
        {"crypto officer, wrong", false, 0, "User1!", kFalse,
         "55 73 65 72 31 21 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"17 characters", false, 0, seventeen.c_str(), kFalse, ""},
        {"role 2", false, 2, "Officer1!", kFalse, ""},
        {"express-local", true, 0, "Officer1!", kFalse, ""},
        {"NULL password", false, 0, nullptr, kFalse, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartController(EncryptingController(c.express)));
        ASSERT_EQ(Initialize(), kInitializeSucceeded);
        EXPECT_EQ(VK_VerifyEncryptionPassword(cda(), c.user, c.password), c.verified);
        // Exactly one password-check command goes out when a write is expected, and none for a
        // rejected length, role, express-local mode or null password.
        EXPECT_EQ(Sent(kEncryption, 0x14), c.data_out.empty() ? 0u : 1u);
        EXPECT_EQ(LastDataOut(kEncryption), c.data_out);
        StopController();
    }
}

TEST_F(ControllerStatusHost, PasswordCheckAnsweredWithCheckConditionIsFalse) {
    FirmwareState st = EncryptingController();
    qvsim::FwFault f;
    f.bmic = kEncryption;
    f.function = 0x14;
    // Without a count, the fault answers only the first 0x14 command with check-condition sense,
    // so the later check in this test reaches the controller normally.
    f.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x26, 0};
    st.faults.push_back(f);
    ASSERT_NO_FATAL_FAILURE(StartController(st));
    ASSERT_EQ(Initialize(), kInitializeSucceeded);
    EXPECT_FALSE(VK_VerifyEncryptionPasswordSafe(cda(), 0, "Officer1!", 10));
    EXPECT_EQ(Sent(kEncryption, 0x14), 1u);
    // Only the first check was answered so; the size, not a NUL, ends the password.
    EXPECT_TRUE(VK_VerifyEncryptionPasswordSafe(cda(), 0, "Officer1!XYZ", 9));
    EXPECT_EQ(LastDataOut(kEncryption), "4F 66 66 69 63 65 72 31 21 00 00 00 00 00 00 00 00 00 00 00");
}

TEST_F(ControllerStatusHost, EncryptionWordsFromTheControllerBuffers) {
    FirmwareState st = EncryptingController();
    // Status bit 0x400 turns on the key cache, so its status word is built from the kek fields
    // below.
    st.identify.encryption_status |= 0x400; // key cache enabled
    st.encryption.kek_supported = 0x7;
    st.encryption.kek_attempts = 5;
    st.encryption.kek_interval = 30;
    st.encryption.kek_flags = 0x2;
    st.encryption.roles = {{0, "crypto", kEncryptionUserCapabilityVerifyPassword},
                           {0, "user", kEncryptionUserCapabilitySetTime}};
    st.encryption.attempts_remaining = {4, 2};
    st.encryption.lockout_seconds = {0, 90};
    st.set_page("managed_sed", {0x07});
    st.identify.managed_sed_mode = 0x0B; // enabled, local, adapter password
    st.managed_sed.status = 0x41;        // waiting on the adapter password and on the master key
    st.managed_sed.countdown_timer = 120;
    st.managed_sed.unlock_attempts_left = 3;
    ASSERT_NO_FATAL_FAILURE(StartController(st));
    ASSERT_EQ(Initialize(), kInitializeSucceeded);
    // The low 16 bits hold kek_attempts (5) and the next 16 bits hold kek_interval (30, which is
    // 0x1E).
    EXPECT_EQ(VK_GetControllerEncryptionKeyCacheStatus(cda()), 0xC0000000001E0005ULL);
    EXPECT_EQ(VK_GetEncryptionUserCapabilities(cda(), 0),
              static_cast<VK_DWORD>(kEncryptionUserCapabilityVerifyPassword));
    EXPECT_EQ(VK_GetEncryptionUserCapabilities(cda(), 1),
              static_cast<VK_DWORD>(kEncryptionUserCapabilitySetTime));
    // The password status is read afresh on every call.
    EXPECT_EQ(VK_GetEncryptionPasswordStatus(cda(), 1), (90ULL << 32) | 2);
    EXPECT_EQ(VK_GetEncryptionPasswordStatus(cda(), 0), 4u);
    // Two function-9 reads for two calls confirms nothing is cached between status calls.
    EXPECT_EQ(Sent(kEncryption, 9), 2u);
    const VK_QWORD sed = VK_GetControllerSEDEncryptionStatus(cda());
    EXPECT_EQ(sed, 0x32ULL | (0xAULL << 5));
    EXPECT_EQ(VK_GetSEDEncryptionAdapterPasswordStatus(cda()), (3ULL << 32) | 120);
}

// ---- Replies cut short ----------------------------------------------------------------------------

// A reply read afresh for one call that came back short (a data underrun) is no reading: cut before the
// field the getter reports, the getter answers its failure value; whole, the reading.
TEST_F(ControllerStatusHost, OneCallRepliesCutShortAreNoReading) {
    // Packs the result code above bit 16 and the charge state below it, so one comparison checks
    // both. A failed read leaves the charge at its zeroed start.
    auto backup_power = [](PCDA cda) -> VK_QWORD {
        VK_BACKUP_POWER_SOURCE_INFO info = {};
        const VK_BYTE result = VK_GetControllerBackupPowerSourceInfo(cda, &info);
        return static_cast<VK_QWORD>(result) << 16 | info.charge_state;
    };
    auto password_status = [](PCDA cda) -> VK_QWORD { return VK_GetEncryptionPasswordStatus(cda, 1); };
    struct Case {
        const char* name;
        FirmwareState state;
        VK_BYTE bmic;
        std::optional<VK_BYTE> function;
        size_t cut;
        VK_QWORD (*read)(PCDA);
        VK_QWORD whole;
        VK_QWORD failed;
    };
    FirmwareState power;
    power.updates.backup_power.relative_charge = 87;
    FirmwareState encrypting = EncryptingController();
    encrypting.encryption.attempts_remaining = {4, 2};
    encrypting.encryption.lockout_seconds = {0, 90};
    // Each case runs twice: once whole, to prove the reading works, and once with the reply cut to
    // `cut` bytes, just short of the reported field.
    const Case cases[] = {
        // The charge state is the reply's word at byte 16.
        {"backup power source cut before its charge", power, kBackupPowerRead, std::nullopt, 16, backup_power,
         VK_QWORD{kGetControllerBackupPowerSourceInfoSuccess} << 16 | 87,
         VK_QWORD{kGetControllerBackupPowerSourceInfoPowerSourceDataFailure} << 16},
        // The second role's attempts arrived, its lockout (byte 16) did not.
        {"password statuses cut before the lockout", encrypting, kEncryption, 9, 16, password_status,
         (90ULL << 32) | 2, 0},
    };
    for (const Case& c : cases) {
        for (bool cut : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (cut ? "" : " (whole)"));
            // A copy, so the cut fault added below does not stay in the case's stored state for
            // the next run.
            FirmwareState st = c.state;
            if (cut) {
                qvsim::FwFault f;
                f.bmic = c.bmic;
                f.function = c.function;
                // The reply is truncated to `cut` bytes instead of failing outright, so the getter
                // must notice the underrun itself.
                f.data_length = c.cut;
                st.faults.push_back(f);
            }
            ASSERT_NO_FATAL_FAILURE(StartController(st));
            // Called after the controller starts and before Initialize, so it is already in effect
            // when the readings run.
            ReportUnderruns(0x26);
            ASSERT_EQ(Initialize(), kInitializeSucceeded);
            EXPECT_EQ(c.read(cda()), cut ? c.failed : c.whole);
            StopController();
        }
    }
}

} // namespace

} // namespace telmar_controller_status_host_test
