// The controller data area against a simulated controller: initialisation and its result bits,
// caching of controller-level buffers, read-twice replies, feature pages, REPORT LUNS and the
// descriptor factories. Every assertion on traffic reads the controller's request log.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pavl_bytes.h"
#include "ppavl_discovery.h"
#include "ppavl_platform.h"
#include "ppavl_reportluns.h"
#include "ptelm.h"
#include "qvsim/fw_state.h"
#include "qvsim/gtest.h"
#include "telm_cda_internal.h"
#include "telm_cda_writeback.h"
#include "telm_common.h"
#include "telm_private.h"
#include "telmar_host_fixture.h"
#include "../unit/telmar_log_capture.h"

namespace telmar_cda_host_test {

namespace {

// Packed fields are read by value: a reference to one may be misaligned.
template <typename T> T Value(T v) {
    // Returns its argument as a copy. EXPECT_EQ binds both operands by const reference, so a
    // packed field passed straight to it would bind a reference that may be misaligned.
    return v;
}

using qvsim::BmicCdb;
using qvsim::BmicDirection;
using qvsim::Bytes;
using qvsim::FirmwareState;
using qvsim::FwFault;

using telmar_host::kNode;
using telmar_host::ParseHex;

// One command the controller received.
struct Sent {
    // Raw CDB bytes as the simulated controller logged them. AllocationLength and the whole-CDB
    // comparisons read this directly, including for non-BMIC commands.
    std::vector<VK_BYTE> cdb;
    // Set only when BmicCdb::parse recognises the bytes as a BMIC command; empty otherwise.
    // Helpers that read opcode, length or lun() from it must check it first.
    std::optional<BmicCdb> bmic;
};

// Fixture over the shared controller host. Every helper here re-reads the host's request log, so
// what a test sees depends on where it last called host().clear_requests().
class TelmarHost : public telmar_host::ControllerHost {
protected:
    // StartController's own traffic is cleared, so assertions see only what the test causes.
    // ASSERT_NO_FATAL_FAILURE returns only from this helper, which is why callers wrap Start in it
    // again.
    void Start(FirmwareState state = {}) {
        ASSERT_NO_FATAL_FAILURE(StartController(std::move(state)));
        host().clear_requests();
    }

    // Initialises the data area and forgets the start-up traffic.
    void StartInitialised(FirmwareState state = {}) {
        ASSERT_NO_FATAL_FAILURE(Start(std::move(state)));
        // Requires a fully successful initialisation before the log is cleared. Tests that need a
        // failing initialisation call Start and Initialize themselves.
        ASSERT_EQ(Initialize(), kInitializeSucceeded);
        host().clear_requests();
    }

    void Stop() { StopController(); }

    // Typed view of the data area behind cda(). Tests read its cached buffers and validity flags,
    // and clear flag bits directly to force a reload.
    _CDA* data() { return _VK_CDA(cda()); }
    // The live firmware state, not a copy. Faults pushed or cleared here after start apply to the
    // next command, as PagesAreNotTakenAsAbsentWhileIdentifyCannotBeRead relies on.
    FirmwareState& state() { return fw_->fw_state(); }

    // Rebuilt from the log on every call, so each call returns everything sent since the last
    // clear_requests, in order of arrival.
    std::vector<Sent> Commands() {
        std::vector<Sent> out;
        for (auto& cdb : SentCdbs()) {
            Sent s;
            s.cdb = std::move(cdb);
            s.bmic = BmicCdb::parse(s.cdb);
            out.push_back(std::move(s));
        }
        return out;
    }

    // BMIC opcodes received, in order.
    std::vector<int> Opcodes() {
        std::vector<int> out;
        for (const Sent& s : Commands()) {
            // A non-BMIC command is entered as the negated first CDB byte. It can then never equal
            // a positive BMIC opcode, so an expectation like "no 0xEE" is not tripped by an
            // unrelated command.
            out.push_back(s.bmic ? s.bmic->opcode : -int(s.cdb.at(0)));
        }
        return out;
    }

    // CDB transfer lengths of the received BMIC commands with this opcode.
    std::vector<unsigned> Lengths(VK_BYTE opcode) {
        std::vector<unsigned> out;
        for (const Sent& s : Commands()) {
            if (s.bmic && s.bmic->opcode == opcode) {
                // This is the transfer length written in the CDB, the amount the host asked for.
                // It says nothing of how many bytes the reply actually carried.
                out.push_back(s.bmic->length);
            }
        }
        return out;
    }
};

// Builds a fault matched on a BMIC opcode. nth picks the first matching command to fail (1 is the
// first), count how many fail from there, and count 0 keeps it firing, as the re-initialisation
// table shows. err is an errno value, and sense, if given, makes the reply a CHECK CONDITION.
FwFault BmicFault(VK_BYTE opcode, unsigned nth, unsigned count, int err, Bytes sense = {}) {
    FwFault f;
    f.bmic = opcode;
    f.nth = nth;
    f.count = count;
    f.err = err;
    f.sense = std::move(sense);
    return f;
}

// The controller did not take the command: this status alone, no data, no sense.
FwFault NotExecutedFault(VK_BYTE opcode, unsigned nth, unsigned count, VK_BYTE status) {
    // err is 0 and sense is empty, so the only failure the driver can see is the status byte
    // itself.
    FwFault f = BmicFault(opcode, nth, count, 0);
    f.not_executed = status;
    return f;
}

// One way a command fails, for the tables that run the same steps under each.
struct NamedFault {
    const char* name;
    // Applied by pushing it into FirmwareState::faults before Start, so every case begins from a
    // fresh controller.
    FwFault fault;
};

// Standard SCSI status byte values, none of them GOOD (0) or CHECK CONDITION (2). Each says the
// command was not carried out, rather than carried out with an error.
constexpr VK_BYTE kBusy = 0x08, kReservationConflict = 0x18, kTaskSetFull = 0x28, kAcaActive = 0x30,
                  kTaskAborted = 0x40;

// ---- Initialisation ----------------------------------------------------------------------------

TEST_F(TelmarHost, InitialisationSendsExactlyTheThreeStartUpReads) {
    ASSERT_NO_FATAL_FAILURE(Start());
    EXPECT_EQ(Initialize(), kInitializeSucceeded);
    // The three start-up reads in a fixed order: identify (0x11), controller parameters (0x64),
    // then cache status (0xC1), as the failure table below also names them.
    EXPECT_EQ(Opcodes(), (std::vector<int>{0x11, 0x64, 0xC1}));
    const auto commands = Commands();
    ASSERT_EQ(commands.size(), 3u);
    // Identify is asked for whole at 1,024 bytes, parameters at 344 and cache status at 512.
    EXPECT_EQ(commands[0].bmic->length, 1024);
    EXPECT_EQ(commands[1].bmic->length, 344);
    EXPECT_EQ(commands[2].bmic->length, 512);
    // Cache status is read at LUN 0. The LU-cache memory read later in this file uses the same
    // opcode.
    EXPECT_EQ(commands[2].bmic->lun(), 0);
    EXPECT_EQ(data()->Signature, 0xBAAAF000u);
    // Exactly these three validity bits: start-up marks no other buffer as loaded.
    EXPECT_EQ(data()->flags[0],
              kCDAValidIdentifyController | kCDAValidControllerParameters | kCDAValidCacheConfigStatus);
    // The default simulated controller offers feature pages; they are not read at start-up.
    EXPECT_EQ(data()->controller_firmware_feature_version, 8);
}

TEST_F(TelmarHost, IdentifyIsRetriedOnceWhicheverWayItFails) {
    // Each fault fires only on the first identify (nth 1, count 1), so the retry succeeds. Errno,
    // CHECK CONDITION and a not-executed status must all lead to one second attempt and a normal
    // initialisation.
    const NamedFault cases[] = {
        {"errno", BmicFault(0x11, 1, 1, EIO)},
        {"check condition", BmicFault(0x11, 1, 1, 0, qvsim::fixed_sense(0x02, 0x04, 0x01))},
        {"busy", NotExecutedFault(0x11, 1, 1, kBusy)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareState s;
        s.faults.push_back(c.fault);
        ASSERT_NO_FATAL_FAILURE(Start(s));
        EXPECT_EQ(Initialize(), kInitializeSucceeded);
        // Two identifies, then the rest of start-up continues unchanged: the retry does not
        // restart the sequence.
        EXPECT_EQ(Opcodes(), (std::vector<int>{0x11, 0x11, 0x64, 0xC1}));
        Stop();
    }
}

TEST_F(TelmarHost, EachInitialisationFailureHasItsResultAndStopsThere) {
    struct Case {
        const char* name;
        std::function<void(FirmwareState&)> setup;
        VK_WORD result;
        std::vector<int> sent;
        // With count 2 the identify faults are used up by the first initialisation. With count 0
        // they still fire, so re-initialisation meets the same failure and gives the same result.
        VK_WORD reinitialised; // the faults above are used up or still firing
    };
    // Each row fixes where start-up stops. An identify that fails twice stops after two 0x11. A
    // fixed length of 275 stops after one identify. A parameters failure stops before 0xC1. Only
    // the cache-status failure has all three reads sent.
    const Case cases[] = {
        {"identify fails twice",
         [](FirmwareState& s) { s.faults.push_back(BmicFault(0x11, 1, 2, EIO)); },
         0x12,
         {0x11, 0x11},
         0x01},
        {"identify answered task set full twice",
         [](FirmwareState& s) { s.faults.push_back(NotExecutedFault(0x11, 1, 2, kTaskSetFull)); },
         0x12,
         {0x11, 0x11},
         0x01},
        {"fixed length 275", [](FirmwareState& s) { s.identify.fixed_length = 275; }, 0x22, {0x11}, 0x22},
        {"parameters unreadable",
         [](FirmwareState& s) { s.faults.push_back(BmicFault(0x64, 1, 0, EIO)); },
         0x22,
         {0x11, 0x64},
         0x22},
        {"parameters answered busy",
         [](FirmwareState& s) { s.faults.push_back(NotExecutedFault(0x64, 1, 0, kBusy)); },
         0x22,
         {0x11, 0x64},
         0x22},
        {"cache status unreadable",
         [](FirmwareState& s) { s.faults.push_back(BmicFault(0xC1, 1, 0, EIO)); },
         0x01,
         {0x11, 0x64, 0xC1},
         0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareState s;
        c.setup(s);
        ASSERT_NO_FATAL_FAILURE(Start(s));
        // The result is compared as a whole word, so the exact bit pattern for each failure point
        // is pinned down.
        EXPECT_EQ(Initialize(), c.result);
        EXPECT_EQ(Opcodes(), c.sent);
        // The locks stay usable after a failure: re-initialisation runs the same steps again.
        host().clear_requests();
        EXPECT_EQ(VK_ReInitializeCDA(cda()), c.reinitialised);
        Stop();
    }
}

// Without a page read, the feature version is derived only from identify and parameter data
// already fetched at start-up. The controller's PCI device id and, on a controller without pages,
// the parameters' total length decide it.
TEST_F(TelmarHost, FirmwareFeatureVersionFollowsTheControllerIdentity) {
    struct Case {
        const char* name;
        std::function<void(FirmwareState&)> setup;
        VK_BYTE version;
    };
    // The default controller gives 8, as the first test checks. The two device ids give 5 and 7.
    // Without pages and with a 320-byte identify, a parameters total length of 207 gives 5 and 206
    // gives 4, so the boundary lies between those two lengths.
    const Case cases[] = {
        {"second vendor, third device", [](FirmwareState& s) { s.identify.pci_device = 0x0A53; }, 5},
        {"second vendor, second device", [](FirmwareState& s) { s.identify.pci_device = 0x0A52; }, 7},
        {"no pages, long identify, parameters 207",
         [](FirmwareState& s) {
             // even_more_flags 0 is the controller-without-pages setup, which
             // ControllerWithoutPagesAnswersFromIdentifyAndNeverAsks also uses.
             s.identify.even_more_flags = 0;
             s.identify.fixed_length = 320;
             s.parameters.total_length = 207;
         },
         5},
        {"no pages, long identify, parameters 206",
         [](FirmwareState& s) {
             s.identify.even_more_flags = 0;
             s.identify.fixed_length = 320;
             s.parameters.total_length = 206;
         },
         4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareState s;
        c.setup(s);
        ASSERT_NO_FATAL_FAILURE(Start(s));
        ASSERT_EQ(Initialize(), kInitializeSucceeded);
        EXPECT_EQ(data()->controller_firmware_feature_version, c.version);
        // Choosing the version sends nothing beyond the three reads.
        EXPECT_EQ(Opcodes().size(), 3u);
        Stop();
    }
}

// ---- BMIC helpers ------------------------------------------------------------------------------

TEST_F(TelmarHost, CheckConditionFailsThePlainHelperButNotTheOneWithSense) {
    FirmwareState s;
    // Count 0: every 0x72 command returns CHECK CONDITION with sense key 0x05, ASC 0x24, ASCQ
    // 0x01. All three MNP-status calls below meet the same reply.
    s.faults.push_back(BmicFault(0x72, 1, 0, 0, qvsim::fixed_sense(0x05, 0x24, 0x01)));
    // Fails the expansion-ability read (0x59) with an errno, so the driver sees a request that was
    // refused rather than carried.
    s.faults.push_back(BmicFault(0x59, 1, 0, EIO));
    ASSERT_NO_FATAL_FAILURE(Start(s));
    MNP_STATUS mnp;
    // The plain helper only reports success; a CHECK CONDITION reply makes it return kFalse.
    EXPECT_EQ(_VK_BMICHelperReadBuffer(controller_, BMIC_SENSE_MNP_STATUS, 0, 0, &mnp, sizeof(mnp)), kFalse);

    ScsiCommandSenseData sense;
    // Filled with 0xEE so each expectation below proves the helper wrote that field, zeros
    // included.
    std::memset(&sense, 0xEE, sizeof(sense));
    // The helper with sense returns kTrue because the command was carried. The CHECK CONDITION is
    // reported only in the record, and its caller judges it.
    EXPECT_EQ(_VK_BMICHelperReadBufferWithSense(controller_, BMIC_SENSE_MNP_STATUS, 0, 0, &mnp, sizeof(mnp),
                                                &sense),
              kTrue);
    EXPECT_EQ(sense.scsi_status, 2);
    EXPECT_EQ(sense.sense_key, 0x05);
    EXPECT_EQ(sense.asc, 0x24);
    EXPECT_EQ(sense.ascq, 0x01);
    // No errno came back, so the low-level status stays 0 while the SCSI fields carry the reply.
    EXPECT_EQ(sense.low_level_status, 0);
    // Without a record the command still goes and the platform's outcome comes back.
    EXPECT_EQ(_VK_BMICHelperReadBufferWithSense(controller_, BMIC_SENSE_MNP_STATUS, 0, 0, &mnp, sizeof(mnp),
                                                nullptr),
              kTrue);
    // A request the driver refuses fails both, and the record carries its error number.
    SENSE_EXPANSION_ABILITY expansion;
    // Here the driver refused the request itself. The helper returns kFalse, low_level_status
    // holds EIO and sense_key is 0, because no sense ever arrived.
    EXPECT_EQ(_VK_BMICHelperReadBufferWithSense(controller_, BMIC_SENSE_EXPANSION_ABILITY, 0, 0, &expansion,
                                                sizeof(expansion), &sense),
              kFalse);
    EXPECT_EQ(sense.low_level_status, EIO);
    EXPECT_EQ(sense.sense_key, 0);
    // Each of the three MNP calls sent its command, and the fault fired every time. The expansion
    // call sent one 0x59 before failing.
    EXPECT_EQ(Opcodes(), (std::vector<int>{0x72, 0x72, 0x72, 0x59}));
}

// A status that says the controller never took the command fails every plain helper; the helper with
// sense reports it carried, with the status and no sense, and its callers' judgement fails it.
TEST_F(TelmarHost, StatusOtherThanGoodFailsEveryHelper) {
    // Runs every status constant above through a fresh controller. Each fault fires only on the
    // MNP reads (0x72), and count 0 covers all three helper calls in the iteration.
    for (VK_BYTE status : {kBusy, kReservationConflict, kTaskSetFull, kAcaActive, kTaskAborted}) {
        SCOPED_TRACE(int(status));
        FirmwareState s;
        s.faults.push_back(NotExecutedFault(0x72, 1, 0, status));
        ASSERT_NO_FATAL_FAILURE(Start(s));
        MNP_STATUS mnp;
        EXPECT_EQ(_VK_BMICHelperReadBuffer(controller_, BMIC_SENSE_MNP_STATUS, 0, 0, &mnp, sizeof(mnp)),
                  kFalse);
        EXPECT_EQ(_VK_BMICHelperReadBufferEx(controller_, BMIC_SENSE_MNP_STATUS, 0, 0, 0, &mnp, sizeof(mnp)),
                  kFalse);

        ScsiCommandSenseData sense;
        std::memset(&sense, 0xEE, sizeof(sense));
        const VK_BOOL carried = _VK_BMICHelperReadBufferWithSense(controller_, BMIC_SENSE_MNP_STATUS, 0, 0,
                                                                  &mnp, sizeof(mnp), &sense);
        // Carried is kTrue because the controller did answer, only not with GOOD. That is why
        // _VK_BMICSenseSaysDone must still reject the result.
        EXPECT_EQ(carried, kTrue);
        EXPECT_EQ(sense.scsi_status, status);
        EXPECT_EQ(sense.sense_key, 0);
        EXPECT_EQ(sense.asc, 0);
        EXPECT_FALSE(_VK_BMICSenseSaysDone(carried, sense));
        Stop();
    }
    // GOOD alone is done; CHECK CONDITION and a request that was not carried are not.
    ScsiCommandSenseData sense = {};
    // Only a carried command with scsi_status 0 counts as done. A refused request or status 2
    // (CHECK CONDITION) does not.
    EXPECT_TRUE(_VK_BMICSenseSaysDone(kTrue, sense));
    EXPECT_FALSE(_VK_BMICSenseSaysDone(kFalse, sense));
    sense.scsi_status = 2;
    EXPECT_FALSE(_VK_BMICSenseSaysDone(kTrue, sense));
}

TEST_F(TelmarHost, HelpersBuildTheirCdbFromDirectionDetailLunAndLength) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // Handlers for the two write opcodes, which return an empty reply; the helpers below take that
    // as success. The default firmware does not answer 0x99 or 0xC0.
    fw_->on_bmic(
        BmicDirection::kWrite, 0x99,
        [](qvsim::ControllerFirmware&, const qvsim::Command&, const BmicCdb&) { return qvsim::Reply{}; });
    fw_->on_bmic(
        BmicDirection::kWrite, 0xC0,
        [](qvsim::ControllerFirmware&, const qvsim::Command&, const BmicCdb&) { return qvsim::Reply{}; });
    VK_BYTE buffer[16] = {};
    EXPECT_TRUE(_VK_BMICHelperReadBufferEx(controller_, 0xE8, 6, 0x100, 0x10000000000ull, buffer, 4));
    EXPECT_TRUE(_VK_BMICHelperNoneBuffer(controller_, 0x99, 0, 0, 60));
    EXPECT_TRUE(_VK_BMICHelperWriteBuffer(controller_, 0xC0, 0x10003, 0x0201, buffer, sizeof(buffer)));
    const auto commands = Commands();
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0].cdb,
              (std::vector<VK_BYTE>{0x26, 0x00, 0, 0, 0, 0x06, 0xE8, 0, 4, 0x01, 0x01, 0, 0, 0, 0, 0}));
    // A transfer with no buffer uses the write form, 0x27, with length 0. The timeout of 60 does
    // not appear in the CDB.
    EXPECT_EQ(commands[1].cdb, (std::vector<VK_BYTE>{0x27, 0, 0, 0, 0, 0, 0x99, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Write CDB. LUN 0x10003 splits into 0x03 in byte 5 and 0x01 in byte 1. Detail 0x0201 splits
    // into 0x01 in byte 3 and 0x02 in byte 9. The 16-byte length goes in byte 8.
    EXPECT_EQ(commands[2].cdb,
              (std::vector<VK_BYTE>{0x27, 0x01, 0, 0x01, 0, 0x03, 0xC0, 0, 16, 0x02, 0, 0, 0, 0, 0, 0}));
}

// ---- Caching -----------------------------------------------------------------------------------

TEST_F(TelmarHost, LoaderReadsOnceAndServesTheCacheUntilItsBitIsCleared) {
    ASSERT_NO_FATAL_FAILURE(StartInitialised());
    EXPECT_TRUE(VK_RequestSenseSubsystemParametersBuffer(cda()));
    EXPECT_TRUE(VK_RequestSenseSubsystemParametersBuffer(cda()));
    // The second call is answered from the cache: only one 0x66 reaches the controller.
    EXPECT_EQ(Opcodes(), (std::vector<int>{0x66}));
    EXPECT_EQ(std::string(data()->sense_subsystem_parameters_buffer.sControllerSerialNumber, 12),
              "QVS0A1B2C3D4");

    // Clearing the validity bit is what makes the next call read again. Changing the firmware's
    // serial number alone would still be answered from the stale copy.
    data()->flags[0] &= ~kCDAValidSubsystemParameters;
    state().subsystem.serial_number = "QVS999999999";
    EXPECT_TRUE(VK_RequestSenseSubsystemParametersBuffer(cda()));
    EXPECT_EQ(Opcodes(), (std::vector<int>{0x66, 0x66}));
    EXPECT_EQ(std::string(data()->sense_subsystem_parameters_buffer.sControllerSerialNumber, 12),
              "QVS999999999");
}

TEST_F(TelmarHost, FailedLoadLeavesTheCopyZeroedAndReadsAgainNextTime) {
    // Each fault fires only on the first MNP read after start-up, so the second call in each case
    // succeeds.
    const NamedFault cases[] = {
        {"check condition", BmicFault(0x72, 1, 1, 0, qvsim::fixed_sense(0x05, 0x24, 0x00))},
        {"busy", NotExecutedFault(0x72, 1, 1, kBusy)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareState s;
        s.faults.push_back(c.fault);
        ASSERT_NO_FATAL_FAILURE(StartInitialised(s));
        // Poisoned with 0xEE so the zero check below proves a failed load clears the copy rather
        // than leaving old bytes in it.
        std::memset(&data()->sense_mnp_status_buffer, 0xEE, sizeof(data()->sense_mnp_status_buffer));
        EXPECT_FALSE(VK_RequestSenseMNPStatusBuffer(cda()));
        EXPECT_FALSE(data()->flags[0] & kCDAValidMNPStatus);
        // A failed load leaves the copy zeroed and the validity bit clear. The next call therefore
        // reads again and gets the simulator's 60.
        EXPECT_EQ(Value(data()->sense_mnp_status_buffer.wMNPDelay), 0);
        EXPECT_TRUE(VK_RequestSenseMNPStatusBuffer(cda()));
        EXPECT_TRUE(data()->flags[0] & kCDAValidMNPStatus);
        EXPECT_EQ(Value(data()->sense_mnp_status_buffer.wMNPDelay), 60);
        EXPECT_EQ(Opcodes(), (std::vector<int>{0x72, 0x72}));
        Stop();
    }
}

// A read-modify-write writes back only what it read: a parameters read the controller did not take
// gives no copy to edit, and nothing is written.
TEST_F(TelmarHost, ParametersReadNotExecutedGivesNoCopyToWriteBack) {
    FirmwareState s;
    // nth 2 skips the start-up parameters read, so the fault hits the first read made for an
    // update.
    s.faults.push_back(NotExecutedFault(0x64, 2, 1, kBusy)); // the first is the start-up read
    ASSERT_NO_FATAL_FAILURE(StartInitialised(s));
    // The read was not executed, so there is nothing to edit and the call returns null instead of
    // a possibly stale copy.
    EXPECT_EQ(VK_GetControllerParametersBufferForUpdate(cda()), nullptr);
    CONTROLLER_PARAMETERS* copy = VK_GetControllerParametersBufferForUpdate(cda());
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(VK_UpdateControllerParameters(cda(), copy));
    // One failed read, one good read, then exactly one write (0x63). The failed attempt wrote
    // nothing back.
    EXPECT_EQ(Opcodes(), (std::vector<int>{0x64, 0x64, 0x63}));
}

TEST_F(TelmarHost, ReinitialisationDropsEverythingAndResendsOnlyTheStartUpReads) {
    ASSERT_NO_FATAL_FAILURE(StartInitialised());
    ASSERT_TRUE(VK_RequestSenseSubsystemParametersBuffer(cda()));
    ASSERT_TRUE(VK_RequestSenseMNPStatusBuffer(cda()));
    // Loads three extra buffers so the test can show re-initialisation drops them all, not just
    // the start-up ones.
    ASSERT_TRUE(VK_RequestFeaturePages(cda()));
    host().clear_requests();

    EXPECT_EQ(VK_ReInitializeCDA(cda()), kInitializeSucceeded);
    EXPECT_EQ(Opcodes(), (std::vector<int>{0x11, 0x64, 0xC1}));
    // After re-initialisation only the start-up bits remain. The subsystem, MNP and feature-page
    // bits are gone.
    EXPECT_EQ(data()->flags[0],
              kCDAValidIdentifyController | kCDAValidControllerParameters | kCDAValidCacheConfigStatus);
    EXPECT_TRUE(VK_RequestSenseSubsystemParametersBuffer(cda()));
    // The dropped subsystem buffer is fetched again on demand, proving its cached copy was
    // discarded.
    EXPECT_EQ(Opcodes(), (std::vector<int>{0x11, 0x64, 0xC1, 0x66}));
}

TEST_F(TelmarHost, LoaderWithoutItsCapabilitySendsNothing) {
    FirmwareState s;
    // Without that feature page the controller reports no power modes, so both power-mode loaders
    // fail before building a command.
    s.remove_page(0x09, 0x01); // no power management page: no power modes
    ASSERT_NO_FATAL_FAILURE(StartInitialised(s));
    EXPECT_FALSE(VK_RequestGetPowerModeBuffer(cda()));
    EXPECT_FALSE(VK_RequestGetPowerModeBuffer(cda()));
    EXPECT_FALSE(VK_RequestGetDefaultPowerModeBuffer(cda()));
    // Checks every command sent: the feature-page read may appear, but no power-mode read (0xEE).
    for (int opcode : Opcodes()) {
        EXPECT_NE(opcode, 0xEE);
    }
    // Encryption is not offered by this controller either.
    EXPECT_FALSE(VK_RequestEncryptionPasswordRecoveryQuestion(cda()));
    // Encryption is absent from the default feature pages, so the encryption loaders fail the same
    // way and send no 0x1E.
    EXPECT_FALSE(VK_RequestEncryptionFeatures(cda()));
    for (int opcode : Opcodes()) {
        EXPECT_NE(opcode, 0x1E);
    }
}

TEST_F(TelmarHost, CapabilityLoadersAddressTheirFunctionAndLun) {
    FirmwareState s;
    // Feature pages that enable the encryption, managed SED and OEM-specific loaders; the bytes
    // are given as the trailing comments name them.
    s.set_page(0x07, 0x01, {0x01 | 0x40}); // encryption with feature breakout
    s.set_page(0x11, 0x01, {0x01});        // managed SED
    s.set_page(0x0E, 0x08, {0x02});        // OEM id 2
    s.manufacturing.oem_id = 2;
    s.encryption.recovery_question = Bytes{'W', 'h', 'o', '?'};
    s.encryption.features = Bytes{0x05};
    ASSERT_NO_FATAL_FAILURE(StartInitialised(s));
    EXPECT_TRUE(VK_RequestEncryptionPasswordRecoveryQuestion(cda()));
    EXPECT_TRUE(VK_RequestEncryptionFeatures(cda()));
    EXPECT_TRUE(VK_RequestManagedSEDStatus(cda()));
    EXPECT_TRUE(VK_RequestManufacturingData(cda()));
    EXPECT_TRUE(VK_RequestOnlineFirmwareActivationStatus(cda()));
    EXPECT_TRUE(VK_RequestOOBMessageInterfaceBuffer(cda()));
    EXPECT_TRUE(VK_RequestGetPowerModeBuffer(cda()));
    EXPECT_TRUE(VK_RequestGetDefaultPowerModeBuffer(cda()));
    struct Expect {
        int opcode;
        VK_DWORD detail;
        VK_WORD lun;
        unsigned length;
    };
    // Nine commands for eight loader calls. The first is one feature-page read (0x61, detail
    // 0xFFFF0000, 601 bytes) made on demand by the first loader that needs a capability. Every
    // later loader uses those cached pages. The two power-mode loaders share 0xEE and differ only
    // in detail, 1 and 3.
    const std::vector<Expect> expected = {{0x61, 0xFFFF0000, 0, 601},
                                          {0x1E, 3, 0, 256},
                                          {0x1E, 13, 0, 512},
                                          {0xE8, 2, 0, 8},
                                          {0x82, 1, 0x200, 256},
                                          {0xD4, 3, 0, 16},
                                          {0x80, 0x60000, 0, 8},
                                          {0xEE, 1, 0, 17},
                                          {0xEE, 3, 0, 1}};
    const auto commands = Commands();
    ASSERT_EQ(commands.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(commands[i].bmic.has_value());
        EXPECT_EQ(commands[i].bmic->opcode, expected[i].opcode);
        EXPECT_EQ(commands[i].bmic->detail, expected[i].detail);
        EXPECT_EQ(commands[i].bmic->lun(), expected[i].lun);
        EXPECT_EQ(commands[i].bmic->length, expected[i].length);
        // Every capability loader here only reads; none sends a write CDB.
        EXPECT_FALSE(commands[i].bmic->write);
    }
    // The question bytes from the firmware state arrive in the cached recovery buffer and are read
    // back as a C string.
    EXPECT_EQ(std::string(data()->encryption_password_recovery_buffer.bQuestion), "Who?");
    // One feature byte in the firmware gives a feature count of 1, with that byte first in the
    // list.
    EXPECT_EQ(data()->encryption_features.bNumberOfFeatureBytes, 1);
    EXPECT_EQ(data()->encryption_features.pbFeatures[0], 0x05);
}

// ---- Feature pages -----------------------------------------------------------------------------

TEST_F(TelmarHost, FeaturePagesAreReadOnceWithAllPagesAndSubpages) {
    ASSERT_NO_FATAL_FAILURE(StartInitialised());
    EXPECT_TRUE(VK_RequestFeaturePages(cda()));
    EXPECT_TRUE(VK_RequestFeaturePages(cda()));
    // Two calls, one 0x61: the second is served from the cache.
    EXPECT_EQ(Opcodes(), (std::vector<int>{0x61}));
    // The power page's bitmap 0x0F is stored as it arrived. The support query below reports it as
    // 0x7, which it derives from the cached page.
    EXPECT_EQ(data()->sense_feature.page_power_management.bPowerModeSubCommandSupportBitmap, 0x0F);
    EXPECT_EQ(VK_ControllerSupportsPowerModes(cda()), 0x7u);
    EXPECT_EQ(VK_ControllerSupportsOnlineFirmwareActivation(cda()), 0x3u);
    // Both support queries read only the cached pages; neither sends a command.
    EXPECT_EQ(Opcodes().size(), 1u);
}

TEST_F(TelmarHost, ControllerWithoutPagesAnswersFromIdentifyAndNeverAsks) {
    FirmwareState s;
    // even_more_flags 0 makes this a controller without feature pages. The loader then succeeds
    // without asking and keeps an all-zero record.
    s.identify.even_more_flags = 0;
    s.identify.features_supported[0] = 0x01;  // physical drive erase
    s.identify.features_supported[10] = 0x05; // minimum and maximum power
    ASSERT_NO_FATAL_FAILURE(StartInitialised(s));
    EXPECT_TRUE(VK_RequestFeaturePages(cda()));
    SENSE_FEATURE_PAGES zero;
    std::memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(std::memcmp(&data()->sense_feature, &zero, sizeof(zero)), 0);
    EXPECT_TRUE(VK_ControllerSupportsPhysicalDriveErase(cda()));
    // With no pages, support answers come from identify's features_supported bytes: byte 10 set to
    // 0x05 gives 0x5 power modes, and byte 0 set to 0x01 gives drive erase.
    EXPECT_EQ(VK_ControllerSupportsPowerModes(cda()), 0x5u);
    EXPECT_EQ(VK_ControllerSupportsLUCache(cda()), 0x0101);
    EXPECT_FALSE(VK_ControllerSupportsDefaultPowerMode(cda()));
    // Nothing is sent at all: neither the loader nor the support queries read pages from a
    // controller that offers none.
    EXPECT_TRUE(Opcodes().empty());
}

TEST_F(TelmarHost, UnreadablePagesSupportNothingAndAreAskedForAgain) {
    FirmwareState s;
    // The first two 0x61 reads fail with EIO, and the third succeeds.
    s.faults.push_back(BmicFault(0x61, 1, 2, EIO));
    s.identify.features_supported[0] = 0x01; // would say yes on a controller without pages
    ASSERT_NO_FATAL_FAILURE(StartInitialised(s));
    // The support query itself triggers the first page read. That read fails, and the answer is
    // "no" even though identify byte 0 would say yes on a controller without pages.
    EXPECT_FALSE(VK_ControllerSupportsPhysicalDriveErase(cda()));
    EXPECT_FALSE(VK_RequestFeaturePages(cda()));
    EXPECT_TRUE(VK_RequestFeaturePages(cda()));
    // Three page reads: the query's, the failed request's and the successful one. No failure was
    // cached as a result.
    EXPECT_EQ(Opcodes(), (std::vector<int>{0x61, 0x61, 0x61}));
}

// Whether the controller offers pages is unknown while IDENTIFY cannot be read: the loader answers
// FALSE and keeps nothing, so the pages are read once IDENTIFY answers again instead of an all-zero
// record standing for "nothing supported" from then on.
TEST_F(TelmarHost, PagesAreNotTakenAsAbsentWhileIdentifyCannotBeRead) {
    ASSERT_NO_FATAL_FAILURE(StartInitialised());
    // Count 0: every identify now fails. Together with the cleared validity bit below, this forces
    // the loader to re-read identify before it can tell whether pages exist.
    state().faults.push_back(BmicFault(0x11, 1, 0, EIO));
    data()->flags[kCDAFlagsBuffers] &= ~kCDAValidIdentifyController;
    EXPECT_FALSE(VK_RequestFeaturePages(cda()));
    // The query fails the same way and answers 0 without marking anything loaded.
    EXPECT_EQ(VK_ControllerSupportsOnlineFirmwareActivation(cda()), 0u);
    EXPECT_EQ(data()->flags[kCDAFlagsBuffers] & kCDAValidFeaturePages, 0u);
    state().faults.clear();
    // With the faults cleared, identify is read again and the pages follow. The last command sent
    // is the page read itself.
    EXPECT_TRUE(VK_RequestFeaturePages(cda()));
    EXPECT_EQ(VK_ControllerSupportsOnlineFirmwareActivation(cda()), 0x3u);
    ASSERT_FALSE(Opcodes().empty());
    EXPECT_EQ(Opcodes().back(), 0x61);
}

// The feature-page reply counts its page bytes after its header: one cut before its pages is no
// reading and is asked for again; one ending where its own length says (short by design) is read.
TEST_F(TelmarHost, FeaturePagesCutShortAreNoReadingUnlessTheyEndAtTheirStatedLength) {
    struct Case {
        const char* name;
        std::optional<size_t> cut;
        std::optional<qvsim::FwPatch> patch;
        bool read;
        VK_BYTE power_modes; // the power page's subcommand bitmap
    } const cases[] = {
        {"whole", std::nullopt, std::nullopt, true, 0x0F},
        {"cut after the header", 8, std::nullopt, false, 0},
        {"cut where its length says it ends", 4, qvsim::FwPatch{0x61, std::nullopt, 2, {0x00, 0x00}}, true,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareState s;
        if (c.cut) {
            FwFault f = BmicFault(0x61, 1, 1, 0);
            f.data_length = c.cut;
            s.faults.push_back(f);
        }
        if (c.patch) {
            s.patches.push_back(*c.patch);
        }
        ASSERT_NO_FATAL_FAILURE(StartInitialised(s));
        // Makes a reply shorter than asked reach the driver as a data underrun on the BMIC read
        // CDB (first byte 0x26), which the loaders must notice.
        ReportUnderruns(0x26);
        EXPECT_EQ(VK_RequestFeaturePages(cda()) != kFalse, c.read);
        EXPECT_EQ(data()->sense_feature.page_power_management.bPowerModeSubCommandSupportBitmap,
                  c.power_modes);
        if (!c.read) {
            // The cut fired once (count 1), so this second call gets the whole reply and the
            // bitmap is 0x0F.
            EXPECT_TRUE(VK_RequestFeaturePages(cda()));
            EXPECT_EQ(data()->sense_feature.page_power_management.bPowerModeSubCommandSupportBitmap, 0x0F);
        }
        Stop();
    }
}

// The LU-cache memory (0xC1 LUN 1, read through the plain read helper) cut before the memory
// available is no reading: it stays unread and zeroed, and is read again next time.
TEST_F(TelmarHost, LUCacheMemoryCutShortIsNoReading) {
    FirmwareState s;
    // Installs the LU-cache page so the controller offers the LU-cache memory read. The page bytes
    // are taken as given.
    s.set_page("lu_cache", {0x67, 0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x10, 0x00, 0x00,
                            0x00, 0x00, 0x04, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x06});
    s.cache.lu_cache_used = 1000;
    s.cache.lu_cache_available = 9000;
    // Cuts the first 0xC1 read, at device 0, to 4 bytes. That stops well before the used and
    // available figures, so the reply cannot be counted as whole.
    FwFault cut = BmicFault(0xC1, 1, 1, 0);
    cut.device = 0;
    cut.data_length = 4;
    s.faults.push_back(cut);
    ASSERT_NO_FATAL_FAILURE(StartInitialised(s));
    ReportUnderruns(0x26);
    // A reference into the data area's cache, so each check reads whatever the last load left
    // there.
    const LU_CACHE_RAM_INFO& info = data()->lu_cache_ram_info_buffer;
    EXPECT_FALSE(VK_RequestLUCacheRAMInfoBuffer(cda()));
    // The short reply left the copy zeroed rather than partly filled.
    EXPECT_EQ(info.dwMemoryUsedForLUCacheBytes, 0u);
    EXPECT_TRUE(VK_RequestLUCacheRAMInfoBuffer(cda()));
    EXPECT_EQ(info.dwMemoryUsedForLUCacheBytes, 1000u);
    EXPECT_EQ(info.dwMemoryAvailableForLUCacheBytes, 9000u);
}

// ---- Read-twice replies ------------------------------------------------------------------------

TEST_F(TelmarHost, SurfaceStatusIsReadAgainOnlyWhenItReportsMore) {
    struct Case {
        const char* name;
        std::vector<VK_DWORD> totals; // reported by the first, then the second read
        std::vector<unsigned> lengths;
        bool returned;
        VK_DWORD kept_total;
    };
    // The first read always asks 6904 bytes. A total of at most 6904 is kept from that single
    // read. A larger one, such as 7000, is read again at exactly that size. The kept total is the
    // second reply's if it fits, so 6950 is kept, but 9000 does not fit the 7000 asked for and
    // 7000 is kept instead. 70000 exceeds 65535, the most the two CDB length bytes can carry, so
    // no second read is sent and the call fails.
    const Case cases[] = {
        {"smaller than the default", {6000}, {6904}, true, 6000},
        {"equal to the default", {6904}, {6904}, true, 6904},
        {"second reports less", {7000, 6950}, {6904, 7000}, true, 6950},
        {"second reports the same", {7000, 7000}, {6904, 7000}, true, 7000},
        {"second reports more than its buffer", {7000, 9000}, {6904, 7000}, true, 7000},
        {"more than a CDB can ask for", {70000}, {6904}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FirmwareState s;
        s.reported_totals[0x70] = c.totals;
        ASSERT_NO_FATAL_FAILURE(StartInitialised(s));
        SURFACE_STATUS* status = VK_RequestCompleteSurfaceStatusBuffer(cda());
        EXPECT_EQ(Lengths(0x70), c.lengths);
        EXPECT_EQ(status != nullptr, c.returned);
        if (status != nullptr) {
            EXPECT_EQ(Value(status->dwTotalStructureLength), c.kept_total);
            // Scan limit 4 is the simulator's default, checked so the returned buffer is shown to
            // hold real reply data, not just a total.
            EXPECT_EQ(status->bMaxParallelScanLimit, 4);
        }
        // Called in every case, including a null return.
        VK_free(status);
        Stop();
    }
}

// An erase-status reply: header fields, then the per-drive words at `offset`.
Bytes EraseReply(VK_DWORD offset, VK_DWORD total, size_t size, VK_WORD word_seed) {
    // Zero-filled at the size asked for. The fields are little-endian: the offset at byte 0, drive
    // count at bytes 8 and 9, 64 at byte 10, the total at byte 12 and 664 at byte 16.
    Bytes b(size, 0);
    auto put32 = [&](size_t at, VK_DWORD v) {
        for (int i = 0; i < 4; ++i) {
            b[at + i] = static_cast<VK_BYTE>(v >> (8 * i));
        }
    };
    put32(0, offset);
    b[8] = 0x80; // 384 drives
    b[9] = 0x01;
    b[10] = 64;
    put32(12, total);
    put32(16, 664);
    // Word i after offset holds word_seed + i. The loop stops before a lone trailing byte, so an
    // odd size leaves the last byte zero.
    for (size_t at = offset; at + 1 < size; at += 2) {
        const VK_WORD w = static_cast<VK_WORD>(word_seed + (at - offset) / 2);
        b[at] = static_cast<VK_BYTE>(w);
        b[at + 1] = static_cast<VK_BYTE>(w >> 8);
    }
    return b;
}

TEST_F(TelmarHost, EraseStatusListCopiesOnlyBytesThatWereRead) {
    ASSERT_NO_FATAL_FAILURE(StartInitialised());
    // First reply reports 1500 bytes, so 1500 are asked for; the second then claims 60000.
    int reads = 0;
    // Replies to every 0xE5 read. The first states a total of 1500; the second claims 60000 but is
    // clipped to the 1500 bytes it was asked for.
    fw_->on_bmic(BmicDirection::kRead, 0xE5,
                 [&](qvsim::ControllerFirmware&, const qvsim::Command& cmd, const BmicCdb& b) {
                     ++reads;
                     qvsim::Reply r;
                     r.data_in = EraseReply(1000, reads == 1 ? 1500 : 60000, b.length, 0x100);
                     // Trims the reply to the transfer length the command allowed, as a real
                     // controller would.
                     r.data_in.resize(cmd.data_in_length);
                     return r;
                 });
    EXPECT_TRUE(VK_RequestEraseStatusBuffer(cda()));
    // 1432 is the default first read. The second asks the 1500 the first reply stated, not the
    // 60000 that reply later claims.
    EXPECT_EQ(Lengths(0xE5), (std::vector<unsigned>{1432, 1500}));
    // Bytes 1000 to 1499 of the second reply: 250 words, and nothing after them.
    EXPECT_EQ(data()->pd_erase_status_list[0], 0x100);
    EXPECT_EQ(data()->pd_erase_status_list[249], 0x100 + 249);
    // Entries 250 through 383 of the 384-drive list stay zero. Nothing past the bytes actually
    // read is copied in, despite the claimed 60000.
    for (size_t i = 250; i < 384; ++i) {
        ASSERT_EQ(data()->pd_erase_status_list[i], 0) << i;
    }
    // Cached: no further read.
    EXPECT_TRUE(VK_RequestEraseStatusBuffer(cda()));
    EXPECT_EQ(reads, 2);
}

TEST_F(TelmarHost, EraseStatusOffsetAtTheTotalGivesAValidEmptyList) {
    ASSERT_NO_FATAL_FAILURE(StartInitialised());
    fw_->on_bmic(BmicDirection::kRead, 0xE5,
                 [&](qvsim::ControllerFirmware&, const qvsim::Command&, const BmicCdb& b) {
                     // The per-drive words would start where the reply ends.
                     const VK_DWORD total = std::min<VK_DWORD>(1000, b.length);
                     qvsim::Reply r;
                     r.data_in = EraseReply(total, total, b.length, 0x55);
                     return r;
                 });
    EXPECT_TRUE(VK_RequestEraseStatusBuffer(cda()));
    for (VK_WORD w : data()->pd_erase_status_list) {
        ASSERT_EQ(w, 0);
    }
    // A single drive asks for its own word only.
    ERASE_STATE* one = VK_GetEraseStatusBuffer(cda(), 5);
    ASSERT_NE(one, nullptr);
    VK_free(one);
    // The single-drive read for drive 5 asks 676 bytes, which is 664 plus six two-byte words for
    // drives 0 through 5, rather than the whole list.
    EXPECT_EQ(Lengths(0xE5), (std::vector<unsigned>{1432, 676}));
}

TEST_F(TelmarHost, EraseStatusAssertionsNameTheReader) {
    ASSERT_NO_FATAL_FAILURE(StartInitialised());
    fw_->on_bmic(BmicDirection::kRead, 0xE5,
                 [&](qvsim::ControllerFirmware&, const qvsim::Command&, const BmicCdb& b) {
                     qvsim::Reply r;
                     // Total 0, 385 drives (one more than 384) and 65 logical drives. Each of
                     // these trips one assertion in the reader.
                     r.data_in = EraseReply(664, 0, b.length, 0); // total 0
                     r.data_in[8] = 0x81;                         // 385 drives
                     r.data_in[10] = 65;                          // 65 logical drives
                     return r;
                 });
    TelmarLogCapture log;
    // Directly and through the erase list, the three assertions carry the reader's own name.
    for (int via_list = 0; via_list < 2; ++via_list) {
        SCOPED_TRACE(via_list);
        TelmarLogCapture::lines().clear();
        if (via_list != 0) {
            EXPECT_FALSE(VK_RequestEraseStatusBuffer(cda()));
        } else {
            EXPECT_EQ(VK_GetEraseStatusBuffer(cda(), 0xFFFF), nullptr);
        }
        std::vector<std::string> assertions;
        for (const std::string& line : TelmarLogCapture::lines()) {
            if (line.find("Assertion") != std::string::npos) {
                assertions.push_back(line);
            }
        }
        // Exactly three assertion lines per pass. The lines are cleared at the start of each pass,
        // so pass 1 is not counting pass 0's lines.
        ASSERT_EQ(assertions.size(), 3u);
        for (const std::string& line : assertions) {
            // rfind with position 0 succeeds only if the line begins with the prefix. Every
            // assertion must start with the reader's function name, whichever caller reached it.
            EXPECT_EQ(line.rfind("VK_GetEraseStatusBuffer:", 0), 0u) << line;
        }
        EXPECT_NE(assertions[0].find(": Assertion 'erase_status_buffer->wMaximumPhysicalDevicesSupported <= "
                                     "kMaxPhysicalDrivesSupported' failed: Erase status buffer supports more "
                                     "pd entries than we support\n"),
                  std::string::npos);
        EXPECT_NE(assertions[2].find(": Assertion 'erase_status_buffer->dwTotalStructureLength > 0' failed: "
                                     "Failed to get buffer size for ERASE_STATE\n"),
                  std::string::npos);
    }
}

// A sensor reply announcing `count` sensors, filled up to the room asked for.
qvsim::Reply SensorReply(VK_DWORD count, size_t room) {
    // Zeros at the size asked for, with the sensor count little-endian in the first four bytes.
    qvsim::Reply r;
    r.data_in.assign(room, 0);
    for (int i = 0; i < 4; ++i) {
        r.data_in[i] = static_cast<VK_BYTE>(count >> (8 * i));
    }
    return r;
}

TEST_F(TelmarHost, SensorReplyWithMoreThan32SensorsIsReadAgainAtItsSize) {
    ASSERT_NO_FATAL_FAILURE(StartInitialised());
    VK_DWORD announced = 40;
    fw_->on_bmic(BmicDirection::kRead, 0x78,
                 [&](qvsim::ControllerFirmware&, const qvsim::Command&, const BmicCdb& b) {
                     return SensorReply(announced, b.length);
                 });
    VK_BYTE* sensors = VK_GetSenseTemperatureSensorInfoBuffer(cda());
    ASSERT_NE(sensors, nullptr);
    VK_free(sensors);
    // 1892 minus 1516 is 376, which is eight 47-byte records. The first read has room for 32
    // sensors, and the second is sized for all 40 announced.
    EXPECT_EQ(Lengths(0x78), (std::vector<unsigned>{1516, 1892}));
    // The read at full size goes to LUN 0x100, as the first one did.
    EXPECT_EQ(Commands().back().bmic->lun(), 0x100);

    // A count whose size cannot be asked for in one command fails after the first read.
    host().clear_requests();
    // 2000 sensors at 47 bytes each is 94000 bytes, past the 65535 a CDB length can carry. So
    // after the first read the call gives up without a second one.
    announced = 2000;
    EXPECT_EQ(VK_GetSenseSensorInfoBuffer(cda()), nullptr);
    EXPECT_EQ(Lengths(0x78), (std::vector<unsigned>{1516}));
}

TEST_F(TelmarHost, MirrorPairInformationRefusesALogicalDriveOutOfRange) {
    ASSERT_NO_FATAL_FAILURE(StartInitialised());
    // Drive 64 is refused before any command is built.
    EXPECT_EQ(VK_GetMirrorPairInfo(cda(), 64), nullptr);
    EXPECT_TRUE(Commands().empty());
}

// ---- REPORT LUNS, remote volumes and descriptor factories --------------------------------------

VK_DWORD AllocationLength(const std::vector<VK_BYTE>& cdb) {
    // Big-endian 32-bit value from CDB bytes 6 to 9. For example, 0x00, 0x00, 0x02, 0xD8 gives
    // 728. at(6) throws on a CDB too short to hold byte 6.
    return (VK_DWORD(cdb.at(6)) << 24) | (VK_DWORD(cdb[7]) << 16) | (VK_DWORD(cdb[8]) << 8) | cdb[9];
}

TEST_F(TelmarHost, RemoteVolumesFillAtMostTheTable) {
    struct Case {
        VK_WORD local;
        VK_DWORD remote;
        bool valid;
        VK_WORD count;
    };
    // Each case makes `local` ordinary drives, then one remote drive whose unique id ends in 0x77,
    // then remote - 1 generated remote volumes. remote is therefore the total number of remote
    // volumes. 8256 is still accepted but fills the table at 8208 records. 8257 makes the load
    // fail with a count of 0.
    for (const Case& c : {Case{0, 8256, true, 8208}, Case{0, 8257, false, 0}, Case{2, 3, true, 3}}) {
        SCOPED_TRACE(c.remote);
        FirmwareState s;
        for (VK_WORD n = 0; n < c.local; ++n) {
            s.add_logical_drive(n);
        }
        s.add_logical_drive(c.local, true).unique_id[15] = 0x77;
        s.generated_remote_volumes = c.remote - 1;
        ASSERT_NO_FATAL_FAILURE(StartInitialised(s));
        EXPECT_EQ(VK_RequestRemoteVolumeRecords(cda()), c.valid ? kTrue : kFalse);
        EXPECT_EQ(data()->remote_volume_count, c.count);
        EXPECT_EQ((data()->flags[0] & kCDAValidRemoteVolumes) != 0, c.valid);
        if (c.valid) {
            // The first record is the remote drive placed right after the local ones, identified
            // by its marked unique-id byte.
            EXPECT_EQ(data()->remote_volume_record_list[0].device_unique_id[15], 0x77);
        }
        Stop();
    }
}

// The report stated longer than the bytes read: remote volumes are taken only from the bytes read,
// and the one beyond them is not invented.
TEST_F(TelmarHost, RemoteVolumesStayInsideAReportStatedLongerThanItsBuffer) {
    FirmwareState s;
    for (VK_WORD n = 0; n < 30; ++n) {
        // Drives 3 and 29 are remote. Their ids end in 0x40 + n, which gives 0x43 and 0x5D.
        s.add_logical_drive(n, n == 3 || n == 29).unique_id[15] = static_cast<VK_BYTE>(0x40 + n);
    }
    // 30 entries follow; the second reply states 100 though 728 bytes were asked for.
    s.logical_list_lengths = {720, 2400};
    ASSERT_NO_FATAL_FAILURE(StartInitialised(s));
    EXPECT_EQ(VK_RequestRemoteVolumeRecords(cda()), kTrue);
    // Two remote records, both taken from inside the bytes read. No entry is made up from the
    // extra 70 the second reply claims.
    ASSERT_EQ(data()->remote_volume_count, 2);
    EXPECT_EQ(data()->remote_volume_record_list[0].device_unique_id[15], 0x43);
    EXPECT_EQ(data()->remote_volume_record_list[1].device_unique_id[15], 0x5D);
    const auto commands = Commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(AllocationLength(commands[1].cdb), 728u);
}

TEST_F(TelmarHost, LogicalReportIsReadAgainAtTheReportedLengthAndCapped) {
    FirmwareState s;
    for (VK_WORD n = 0; n < 30; ++n) {
        s.add_logical_drive(n);
    }
    // The second reply claims 100 entries although 728 bytes were asked for.
    s.logical_list_lengths = {720, 2400};
    ASSERT_NO_FATAL_FAILURE(StartInitialised(s));
    // The descriptor list is built from the same two reads as the remote-volume test above.
    DeviceDescriptorList list = PN_CreateAllLogicalDeviceDescriptorList(controller_);
    size_t n = 0;
    DeviceDescriptorListIterator it = PN_CreateDeviceListIterator(list);
    for (; !PN_IsDeviceListIteratorEnd(it); PN_MoveDeviceListIteratorNext(it)) {
        ++n;
    }
    PN_DestroyDeviceListIterator(it);
    PN_DestroyDeviceDescriptorList(list);
    // 30 descriptors, one per entry actually read, not the 100 the second reply states.
    EXPECT_EQ(n, 30u);
    const auto commands = Commands();
    ASSERT_EQ(commands.size(), 2u);
    // The first logical report asks 512 bytes (bytes 6 to 9 are 0x00000200). 720 does not fit,
    // which is why a second read follows.
    EXPECT_EQ(commands[0].cdb, (std::vector<VK_BYTE>{0xC2, 0x01, 0, 0, 0, 0, 0, 0, 0x02, 0x00, 0, 0}));
    EXPECT_EQ(AllocationLength(commands[1].cdb), 728u);
}

// A list no 16-bit device number can fill is a damaged reply: nothing is allocated or asked for it,
// and the report fails. The largest list a controller can state is read again whole.
TEST_F(TelmarHost, ReportListLongerThanAnyControllerCanHoldIsRefused) {
    // 65536 device numbers at 24 bytes per entry is 1,572,864 bytes, the largest list a 16-bit
    // device number can fill.
    constexpr VK_DWORD kMaxList = 65536u * 24u;
    const struct {
        VK_DWORD stated;
        bool read_again;
    } cases[] = {{kMaxList, true}, {kMaxList + 24u, false}, {0xFFFFFFF0u, false}, {0xFFFFFFFFu, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stated);
        FirmwareState s;
        s.add_logical_drive(3);
        s.logical_list_lengths = {c.stated, 24};
        ASSERT_NO_FATAL_FAILURE(StartInitialised(s));
        VK_BYTE* report = CISS_Report_LogicalEx(controller_);
        const auto commands = Commands();
        if (c.read_again) {
            ASSERT_NE(report, nullptr);
            ASSERT_EQ(commands.size(), 2u);
            // Stated length plus the 8-byte header: 1,572,872 bytes.
            EXPECT_EQ(AllocationLength(commands[1].cdb), kMaxList + 8u);
            VK_free(report);
        } else {
            EXPECT_EQ(report, nullptr);
            EXPECT_EQ(commands.size(), 1u);
        }
        Stop();
    }
}

TEST_F(TelmarHost, ReportThatFitsIsReadOnce) {
    FirmwareState s;
    s.add_logical_drive(3);
    ASSERT_NO_FATAL_FAILURE(StartInitialised(s));
    VK_BYTE* report = CISS_Report_LogicalEx(controller_);
    ASSERT_NE(report, nullptr);
    // The report starts with its big-endian list length: 24 bytes, one entry for drive 3.
    EXPECT_EQ(BIG_ENDIAN_2_VK_DWORD(report), 24u);
    VK_free(report);
    // The one entry fits the first read, so no second read is sent.
    EXPECT_EQ(Commands().size(), 1u);
}

// Only a GOOD reply is a report. A refused one (not executed, or CHECK CONDITION) on the first read or
// on the read at the stated length gives no report, no remote-volume list marked valid and no
// descriptors kept as the answer: once the controller answers, the next request reads them.
TEST_F(TelmarHost, ReportNotAnsweredGoodIsNoReport) {
    struct Case {
        const char* what;
        std::optional<VK_BYTE> not_executed;
        Bytes sense;
        unsigned nth; // 2: the read at the stated length
    };
    // Not-executed statuses and a CHECK CONDITION, all on the first read, then BUSY on the read at
    // the stated length (nth 2).
    const Case cases[] = {
        {"BUSY", 0x08, {}, 1},
        {"TASK SET FULL", 0x28, {}, 1},
        {"CHECK CONDITION", std::nullopt, qvsim::fixed_sense(0x05, 0x24, 0x00), 1},
        {"BUSY on the second read", 0x08, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FirmwareState s;
        for (VK_WORD n = 0; n < 30; ++n) {
            // Drive 7 is the only remote one, so once the reports can be read, the remote count is
            // 1.
            s.add_logical_drive(n, n == 7);
        }
        // 720 and 792 bytes listed: both reports are read twice, at the stated length.
        for (VK_WORD n = 0; n < 33; ++n) {
            s.add_physical_device(n, 2);
        }
        for (VK_BYTE opcode : {VK_BYTE{0xC2}, VK_BYTE{0xC3}}) {
            FwFault f;
            // Matched on the SCSI opcode rather than a BMIC one: 0xC2 for the logical report and
            // 0xC3 for the physical.
            f.scsi = opcode;
            f.nth = c.nth;
            f.count = 2; // the call and its descriptor list below
            f.not_executed = c.not_executed;
            f.sense = c.sense;
            s.faults.push_back(f);
        }
        ASSERT_NO_FATAL_FAILURE(StartInitialised(s));
        // Both reports come back null rather than as a partly read list.
        EXPECT_EQ(CISS_Report_LogicalEx(controller_), nullptr);
        EXPECT_EQ(CISS_Report_PhysicalEx(controller_), nullptr);
        EXPECT_EQ(VK_RequestRemoteVolumeRecords(cda()), kFalse);
        EXPECT_EQ(data()->remote_volume_count, 0);
        EXPECT_EQ(data()->flags[0] & kCDAValidRemoteVolumes, 0u);
        // The descriptor load fails for the same reason, and its model bit stays clear so nothing
        // is kept as the answer.
        EXPECT_EQ(VK_RequestPhysicalDriveDescriptors(cda()), kFalse);
        EXPECT_EQ(data()->flags[kCDAFlagsModel] & kCDAModelPDDescriptors, 0u);

        // The faults are spent: the same calls now read the reports.
        EXPECT_EQ(VK_RequestRemoteVolumeRecords(cda()), kTrue);
        EXPECT_EQ(data()->remote_volume_count, 1);
        EXPECT_EQ(VK_RequestPhysicalDriveDescriptors(cda()), kTrue);
        // Entry 32 is the 33rd physical device. Its handle shows the descriptors from the later
        // full report were stored.
        EXPECT_NE(data()->pd_record_list[32].physical_drive_handle, nullptr);
        Stop();
    }
}

// Decoded properties of one descriptor.
struct Described {
    // Zero defaults, so a property the descriptor lacks shows up as 0.
    VK_WORD type = 0, number = 0;
    std::vector<VK_BYTE> address;
};

// Return values are ignored. The address is pre-sized to 16 zero bytes, so fields a descriptor
// does not supply read as zero.
Described Describe(DeviceDescriptor d) {
    Described out;
    PN_GetDeviceSystemProperty(d, kDevicePropertyDeviceType, &out.type, sizeof(out.type));
    PN_GetDeviceSystemProperty(d, kDevicePropertyDeviceNumber, &out.number, sizeof(out.number));
    out.address.resize(16);
    PN_GetDeviceSystemProperty(d, kDevicePropertyProtocolAddress, out.address.data(), 16);
    return out;
}

// Consumes the list: it destroys the iterator and then the list itself, so callers must not use
// the list afterwards.
std::vector<Described> DescribeAll(DeviceDescriptorList list) {
    std::vector<Described> out;
    DeviceDescriptorListIterator it = PN_CreateDeviceListIterator(list);
    for (; !PN_IsDeviceListIteratorEnd(it); PN_MoveDeviceListIteratorNext(it)) {
        out.push_back(Describe(PN_GetDeviceListItemAt(it)));
    }
    PN_DestroyDeviceListIterator(it);
    PN_DestroyDeviceDescriptorList(list);
    return out;
}

// No bounds check; every caller takes 8 bytes from offset 4 of a 16-byte address.
std::vector<VK_BYTE> Slice(const std::vector<VK_BYTE>& v, size_t from, size_t n) {
    return std::vector<VK_BYTE>(v.begin() + static_cast<std::ptrdiff_t>(from),
                                v.begin() + static_cast<std::ptrdiff_t>(from + n));
}

TEST_F(TelmarHost, LogicalDescriptorsCarryTheReportedAddress) {
    FirmwareState s;
    // Drive 5 is reported with its own 8-byte address; drive 2 is reported with the default one.
    s.add_logical_drive(5).address = std::array<VK_BYTE, 8>{0x05, 0x00, 0x00, 0x40, 0x01, 0x00, 0x00, 0x00};
    s.add_logical_drive(2);
    ASSERT_NO_FATAL_FAILURE(StartInitialised(s));
    VK_WORD numbers[] = {5, 9};
    // Asks for drives 5 and 9. Drive 9 is not in the report, but a descriptor is still made for
    // it.
    const auto found = DescribeAll(PN_CreateLogicalDeviceDescriptorList(controller_, numbers, 2));
    ASSERT_EQ(found.size(), 2u);
    // A reported drive gets type 10. Its address copies the report's 8 bytes after byte 3, which
    // is 5 for a logical drive.
    EXPECT_EQ(found[0].type, 10);
    EXPECT_EQ(found[0].number, 5);
    EXPECT_EQ(found[0].address[3], 5);
    EXPECT_EQ(Slice(found[0].address, 4, 8),
              (std::vector<VK_BYTE>{0x05, 0x00, 0x00, 0x40, 0x01, 0x00, 0x00, 0x00}));
    // Not reported: built from the number alone, addressed as the controller addresses a local drive.
    EXPECT_EQ(found[1].type, 9);
    // Built from the number alone, it gets type 9. The address is the number in byte 4 and 0x40 in
    // byte 7, with the rest zero.
    EXPECT_EQ(found[1].number, 9);
    EXPECT_EQ(found[1].address[3], 5);
    EXPECT_EQ(Slice(found[1].address, 4, 8),
              (std::vector<VK_BYTE>{0x09, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00}));

    // The all-drives list holds the two reported drives, 5 and 2.
    EXPECT_EQ(DescribeAll(PN_CreateAllLogicalDeviceDescriptorList(controller_)).size(), 2u);
    // No numbers asked for: nothing sent.
    host().clear_requests();
    // A count of 0 returns an empty list without any report being read.
    EXPECT_TRUE(DescribeAll(PN_CreateLogicalDeviceDescriptorList(controller_, numbers, 0)).empty());
    EXPECT_TRUE(Commands().empty());
}

// A logical drive's descriptor built from its number alone is the one the report lists, byte for
// byte, so a block written through either reads back through the other.
TEST_F(TelmarHost, SingleLogicalDescriptorIsTheListedOneAndReachesItsBlocks) {
    FirmwareState s;
    for (VK_WORD pd : {0, 1, 2}) {
        // Three physical drives. Drive 2 is configured on pd 0 and drive 37 on pds 1 and 2, so the
        // two logical drives sit on different physical drives.
        s.add_drive(pd);
    }
    s.add_configured_drive(2, {0}, 4096);
    s.add_configured_drive(37, {1, 2}, 4096);
    // Started but not initialised: the descriptor factories and I/O must work without the start-up
    // reads.
    ASSERT_NO_FATAL_FAILURE(Start(s));

    // A block whose bytes depend on the seed, so each drive and LBA gets a distinct pattern.
    auto pattern = [](VK_BYTE seed) {
        std::vector<VK_BYTE> block(512);
        for (size_t i = 0; i < block.size(); ++i) {
            block[i] = static_cast<VK_BYTE>(seed + i * 7);
        }
        return block;
    };
    // One 512-byte block at the given LBA. The return value is the command status of the I/O
    // request.
    auto transfer = [](DeviceDescriptor d, bool read, VK_UINT64 lba, std::vector<VK_BYTE>& block) {
        IORequest io{};
        io.transfer_type = read ? eDATA_TRANSFER_IN : eDATA_TRANSFER_OUT;
        io.lba_offset = lba;
        io.io_buffer = block.data();
        io.io_buffer_size = static_cast<VK_UINT32>(block.size());
        io.block_size_in_bytes = 512;
        return PN_ExecuteIORequest(d, &io);
    };

    DeviceDescriptorList list = PN_CreateAllLogicalDeviceDescriptorList(controller_);
    DeviceDescriptorListIterator it = PN_CreateDeviceListIterator(list);
    std::vector<VK_WORD> listed;
    for (; !PN_IsDeviceListIteratorEnd(it); PN_MoveDeviceListIteratorNext(it)) {
        DeviceDescriptor from_list = PN_GetDeviceListItemAt(it);
        const VK_WORD number = Describe(from_list).number;
        SCOPED_TRACE(number);
        listed.push_back(number);
        DeviceDescriptor single = PN_CreateSingleLogicalDeviceDescriptor(controller_, number);
        ASSERT_NE(single, nullptr);
        const Described d = Describe(single);
        EXPECT_EQ(d.type, 9);
        EXPECT_EQ(d.address[3], 5);
        // The single descriptor's address is built only from the number. Casting the number to a
        // byte is exact here, since both are below 256.
        EXPECT_EQ(Slice(d.address, 4, 8), (std::vector<VK_BYTE>{static_cast<VK_BYTE>(number), 0x00, 0x00,
                                                                0x40, 0x00, 0x00, 0x00, 0x00}));
        const size_t size = PN_GetDeviceDescriptorSize(from_list);
        ASSERT_EQ(PN_GetDeviceDescriptorSize(single), size);
        // Same size and identical bytes: a descriptor built from the number equals the one the
        // report produced.
        EXPECT_EQ(std::memcmp(single, from_list, size), 0) << "the single descriptor is the listed one";

        struct Way {
            DeviceDescriptor write, read;
            VK_UINT64 lba;
        };
        // Writes through the single descriptor and reads through the listed one at LBA 7, then the
        // other way round at LBA 9.
        for (const Way& way : {Way{single, from_list, 7}, Way{from_list, single, 9}}) {
            // Seeded with number + lba, so drive 2 and drive 37 write different patterns and a
            // block landing on the wrong drive would not match.
            std::vector<VK_BYTE> written = pattern(static_cast<VK_BYTE>(number + way.lba));
            ASSERT_EQ(transfer(way.write, false, way.lba, written), eCOMMAND_STATUS_OK);
            std::vector<VK_BYTE> back(512, 0xEE);
            ASSERT_EQ(transfer(way.read, true, way.lba, back), eCOMMAND_STATUS_OK);
            EXPECT_EQ(back, written);
            // Checks the simulator's stored blocks for this logical drive. A match proves the
            // block reached this drive rather than just round-tripping through the host.
            const auto& blocks = state().find_configured_drive(number)->blocks;
            const auto stored = std::find_if(blocks.begin(), blocks.end(),
                                             [&](const qvsim::FwBlock& b) { return b.lba == way.lba; });
            ASSERT_NE(stored, blocks.end()) << "the block is on this logical drive";
            EXPECT_EQ(stored->data, written);
        }
        PN_DestroyDeviceDescriptor(single);
    }
    PN_DestroyDeviceListIterator(it);
    PN_DestroyDeviceDescriptorList(list);
    // The report lists drive 2 before drive 37.
    EXPECT_EQ(listed, (std::vector<VK_WORD>{2, 37}));
}

TEST_F(TelmarHost, PhysicalDescriptorsByKindAndNumber) {
    FirmwareState s;
    // The second argument to add_physical_device picks the device kind. Each maps to a descriptor
    // type below: 1 gives 2, 6 gives 4 and 7 gives 8.
    s.add_physical_device(263, 1).address = std::array<VK_BYTE, 8>{0, 0, 0, 0, 0, 0, 0x07, 0x02};
    s.add_physical_device(4, 6).address = std::array<VK_BYTE, 8>{0, 0, 0, 0, 0, 0, 0x04, 0x01};
    s.add_physical_device(3, 7).address = std::array<VK_BYTE, 8>{0x03, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_NO_FATAL_FAILURE(StartInitialised(s));

    const auto all = DescribeAll(PN_CreateAllPhysicalDeviceDescriptorList(controller_));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].number, 263);
    EXPECT_EQ(all[0].type, 2);
    // A physical device's protocol address carries 3 at byte 3, against 5 for a logical drive.
    EXPECT_EQ(all[0].address[3], 3);
    EXPECT_EQ(all[1].type, 4);
    EXPECT_EQ(all[2].number, 3);
    EXPECT_EQ(all[2].type, 8);

    VK_WORD drives[] = {263, 4};
    const auto by_number = DescribeAll(PN_CreatePhysicalDriveDescriptorList(controller_, drives, 2));
    ASSERT_EQ(by_number.size(), 2u);
    EXPECT_EQ(by_number[0].type, 2);
    EXPECT_EQ(by_number[0].address[3], 3);
    // Only an enclosure has number 4: the clone keeps the controller's type and address.
    EXPECT_EQ(by_number[1].type, 1);
    EXPECT_EQ(by_number[1].number, 4);
    EXPECT_EQ(by_number[1].address[3], 2);
    EXPECT_EQ(Slice(by_number[1].address, 4, 8), std::vector<VK_BYTE>(8, 0));

    VK_WORD seps[] = {4};
    const auto sep = DescribeAll(PN_CreateSEPDescriptorList(controller_, seps, 1));
    ASSERT_EQ(sep.size(), 1u);
    // Asked as a SEP, number 4 resolves to the enclosure itself, with type 4 and 3 at byte 3.
    EXPECT_EQ(sep[0].type, 4);
    EXPECT_EQ(sep[0].address[3], 3);

    // A logical-drive descriptor is not a controller: nothing is asked.
    DeviceDescriptor ld = PN_CreateSingleLogicalDeviceDescriptor(controller_, 1);
    ASSERT_NE(ld, nullptr);
    host().clear_requests();
    // Given a logical-drive descriptor instead of the controller, the factory returns an empty
    // list without sending a report.
    EXPECT_TRUE(DescribeAll(PN_CreateAllPhysicalDeviceDescriptorList(ld)).empty());
    EXPECT_TRUE(Commands().empty());
    PN_DestroyDeviceDescriptor(ld);
}

TEST_F(TelmarHost, ExpanderIsAddressedWithoutCommandsAndReportsKeepTheirTimeLimits) {
    FirmwareState s;
    s.add_physical_device(9, 5).address = std::array<VK_BYTE, 8>{0, 0, 0, 0, 0, 0, 0x09, 0x01};
    s.add_logical_drive(0);
    ASSERT_NO_FATAL_FAILURE(StartInitialised(s));
    VK_WORD numbers[] = {9};
    const VK_BYTE expander[] = {5};
    // The device is described from the numbers and the expander kind given, with no report read:
    // type 5, 2 at byte 3 and the address as added.
    const auto found =
        DescribeAll(_PN_CreatePhysicalDeviceDescriptorList(controller_, numbers, 1, expander, 1));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].type, 5);
    EXPECT_EQ(found[0].number, 9);
    EXPECT_EQ(found[0].address[3], 2);
    EXPECT_EQ(Slice(found[0].address, 4, 8), (std::vector<VK_BYTE>{0, 0, 0, 0, 0, 0, 0x09, 0x01}));
    // Sent only so the logical report's timeout can be compared with the physical one's.
    VK_free(CISS_Report_LogicalEx(controller_));

    std::vector<std::pair<std::vector<VK_BYTE>, unsigned>> sent;
    for (const auto& r : host().requests(kNode)) {
        // Only ioctls carrying a CDB count, so other node traffic is ignored.
        if (r.op == "ioctl" && r.decoded.contains("cdb")) {
            sent.emplace_back(ParseHex(r.decoded["cdb"].get<std::string>()),
                              r.decoded["timeout"].get<unsigned>());
        }
    }
    ASSERT_EQ(sent.size(), 2u);
    // The physical report, read by the descriptor factory, asks 776 bytes (0x0308 in bytes 8 and
    // 9).
    EXPECT_EQ(sent[0].first, (std::vector<VK_BYTE>{0xC3, 0x02, 0, 0, 0, 0, 0, 0, 0x03, 0x08, 0, 0}));
    // 1000 seconds asked for, held to the CISS transport's longest wait; the logical report asks for no
    // time limit and gets the transport's shortest.
    EXPECT_EQ(sent[0].second, 600u);
    EXPECT_EQ(sent[1].second, 30u);
}

// ---- Short replies --------------------------------------------------------------------------------

// A reply cut short (CISS data underrun) is no reading: the identify cut at 512 of its 1,024 bytes
// (the drive-present map lies past them) is read again like any failed identify, and one that never
// arrives whole fails the initialisation.
TEST_F(TelmarHost, IdentifyCutShortIsReadAgainAndNeverTakenWhole) {
    // Count 1 cuts only the first identify, so the retry succeeds. Count 0 cuts every identify, so
    // initialisation can never take one whole.
    for (unsigned count : {1u, 0u}) {
        SCOPED_TRACE(count);
        FirmwareState s;
        FwFault cut = BmicFault(0x11, 1, count, 0);
        cut.data_length = 512;
        s.faults.push_back(cut);
        ASSERT_NO_FATAL_FAILURE(Start(s));
        ReportUnderruns(0x26);
        if (count == 1) {
            EXPECT_EQ(Initialize(), kInitializeSucceeded);
            EXPECT_EQ(Opcodes(), (std::vector<int>{0x11, 0x11, 0x64, 0xC1}));
        } else {
            // With every identify short, initialisation ends as a communication failure instead of
            // using half an identify.
            EXPECT_EQ(Initialize(), kInitializeFailed | kInitializeFailedCommunicationError);
        }
        Stop();
    }
}

// A cached buffer is valid only when its reply arrived whole, or when it holds the total length it
// states (a reply short by design). One that did not stays zeroed and is read again next time.
TEST_F(TelmarHost, CachedBufferCutShortIsNoReadingUnlessItHoldsItsStatedTotal) {
    struct Case {
        const char* name;
        VK_BYTE opcode;
        std::optional<VK_BYTE> function;
        size_t cut;
        std::optional<qvsim::FwPatch> patch;
        VK_BOOL (*load)(PCDA);
        void* (*copy)(_CDA*);
        size_t size;
        bool valid;
    };
    // Writes 3000 as four little-endian bytes (0xB8, 0x0B, 0x00, 0x00) at offset 1422 of the
    // surface reply, the total length the reply states about itself.
    const qvsim::FwPatch total_3000{0x70, std::nullopt, 1422, {0xB8, 0x0B, 0x00, 0x00}};
    auto power = [](_CDA* c) -> void* { return &c->power_mode_buffer; };
    auto surface = [](_CDA* c) -> void* { return &c->surface_status_buffer; };
    auto subsystem = [](_CDA* c) -> void* { return &c->sense_subsystem_parameters_buffer; };
    // 8 of 17 cuts the power-mode reply before the warning map. Half of the subsystem parameters
    // is short of the whole size. Surface status cut at its stated 3000 is whole, but at 2999 it
    // is not.
    const Case cases[] = {
        // The warning map lies at byte 8.
        {"power mode cut to 8 of 17", 0xEE, 0x01, 8, std::nullopt, VK_RequestGetPowerModeBuffer, power,
         sizeof(GET_POWER_MODE), false},
        {"subsystem parameters cut in half", 0x66, std::nullopt, sizeof(SUBSYSTEM_PARAMETERS) / 2,
         std::nullopt, VK_RequestSenseSubsystemParametersBuffer, subsystem, sizeof(SUBSYSTEM_PARAMETERS),
         false},
        {"surface status ending at its stated total", 0x70, std::nullopt, 3000, total_3000,
         VK_RequestSurfaceStatusBuffer, surface, sizeof(SURFACE_STATUS), true},
        {"surface status cut before its stated total", 0x70, std::nullopt, 2999, total_3000,
         VK_RequestSurfaceStatusBuffer, surface, sizeof(SURFACE_STATUS), false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FirmwareState s;
        // A nonzero warning map, so a copy that kept any of the cut reply would fail the all-zero
        // check.
        s.power.warnings = 0x5A;
        FwFault cut = BmicFault(k.opcode, 1, 1, 0);
        cut.function = k.function;
        cut.data_length = k.cut;
        // Cut on the first matching read only; function narrows a 0xEE fault to one detail.
        s.faults.push_back(cut);
        if (k.patch) {
            s.patches.push_back(*k.patch);
        }
        ASSERT_NO_FATAL_FAILURE(StartInitialised(s));
        ReportUnderruns(0x26);
        EXPECT_EQ(k.load(cda()) != kFalse, k.valid);
        if (!k.valid) {
            const auto* copy = static_cast<const VK_BYTE*>(k.copy(data()));
            // Every byte of the cached copy must be zero, none left from the short reply.
            EXPECT_TRUE(std::all_of(copy, copy + k.size, [](VK_BYTE b) { return b == 0; }));
            // The fault is spent: the next call reads the whole reply.
            EXPECT_TRUE(k.load(cda()));
        }
        Stop();
    }
}

// A record count never runs past the bytes read: three sensors stated, 100 bytes arrived (the header
// and one 47-byte record).
TEST_F(TelmarHost, SensorCountIsBoundedByTheRecordsThatArrived) {
    FirmwareState s;
    s.sensors.resize(3);
    for (std::uint8_t i = 0; i < 3; ++i) {
        s.sensors[i].index = i;
        s.sensors[i].reading = 30u + i;
    }
    // No cut, then a cut to 100 bytes on the first sensor read only.
    for (std::optional<size_t> cut : {std::optional<size_t>{}, std::optional<size_t>{100}}) {
        SCOPED_TRACE(cut.value_or(0));
        // A fresh copy each pass, so the cut fault is not carried into the uncut run.
        FirmwareState with = s;
        if (cut) {
            FwFault f = BmicFault(0x78, 1, 1, 0);
            f.data_length = *cut;
            with.faults.push_back(f);
        }
        ASSERT_NO_FATAL_FAILURE(StartInitialised(with));
        ReportUnderruns(0x26);
        VK_BYTE* reply = VK_GetSenseSensorInfoBuffer(cda());
        ASSERT_NE(reply, nullptr);
        // The view covers the header and exactly one record, all the tests read.
        const pavlin::ByteView view(reply, sizeof(SENSE_SENSORS_INFO_FIXED) + sizeof(SENSOR_INFO));
        // 100 bytes hold only one 47-byte record after the header, so the count is lowered from 3
        // to 1.
        EXPECT_EQ(view.le32(0).value_or(0), cut ? 1u : 3u);
        // The first record arrives whole in both runs, so its reading of 30 is the same.
        EXPECT_EQ(view.le32(sizeof(SENSE_SENSORS_INFO_FIXED) + offsetof(SENSOR_STATUS, reading)).value_or(0),
                  30u);
        VK_free(reply);
        Stop();
    }
}

// A drive identify cut short leaves the drive's record unread (its getters answer their failure
// values) and is read again next time.
TEST_F(TelmarHost, DriveIdentifyCutShortIsNoRecord) {
    FirmwareState s;
    s.add_drive(0);
    // Cuts the first physical-drive identify (0x15) for drive 0 to 200 bytes.
    FwFault cut = BmicFault(0x15, 1, 1, 0);
    cut.data_length = 200;
    s.faults.push_back(cut);
    ASSERT_NO_FATAL_FAILURE(StartInitialised(s));
    ReportUnderruns(0x26);
    EXPECT_FALSE(VK_RequestIdentifyPhysicalDriveBuffer(cda(), 0));
    // The cut fired once, so this second request reads the whole reply and succeeds.
    EXPECT_TRUE(VK_RequestIdentifyPhysicalDriveBuffer(cda(), 0));
}

} // namespace

} // namespace telmar_cda_host_test
