// The tool's maintenance workers against a simulated controller whose manufacturing record, NVRAM
// and collect buffer the test plays: what each sends, what it prints and logs, and that a failed
// step never reads as success.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bmic.h"
#include "cli.h"
#include "externs.h"
#include "ptelm.h"
#include "telm_private.h"
#include "qvsim/fw_state.h"
#include "qvsim/gtest.h"
#include "telmar_host_fixture.h"
#include "tool_output_capture.h"

namespace tool_maintenance_host_test {

namespace {

using qvsim::BmicCdb;
using qvsim::BmicDirection;
using qvsim::Bytes;
using qvsim::Command;
using qvsim::ControllerFirmware;
using qvsim::Reply;

// Shared by the fixture and the simulated controller's handlers. Start copies the shared pointer
// into every handler, so a test can flip a refuse flag, or read the recorded writes, while the
// controller runs, and the handlers see the same object.
struct Maintained {
    // SetUp gives this a known layout. The read handler answers with it whatever the function
    // number; only function 1 is recorded in cdbs.
    Bytes record = Bytes(256, 0);     // what 0x82 function 1 answers
    std::vector<Bytes> record_writes; // 0x82 writes received
    std::vector<Bytes> nvram_writes;  // 0x46 writes received
    // Reads of 0x82 whose detail is not 1 get answered without being appended here, so Opcodes()
    // shows only the function-1 reads and the writes.
    std::vector<Bytes> cdbs;          // every maintenance CDB, in order
    bool refuse_record_read = false;
    bool refuse_record_write = false;
    bool refuse_nvram = false;
    // The detail field of each 0xD2 write, in arrival order. Its length after a push is the
    // 1-based chunk number compared against failing_chunk.
    std::vector<std::uint32_t> chunk_details;
    // The 1-based number of the 0xD2 write to refuse. The count is at least 1 when compared, so 0
    // refuses none. With 5, the fifth 0xD2 overall gets Refused() and every other one succeeds.
    int failing_chunk = 0;
};

// The one failure reply that every refuse flag and the failing chunk produce: a CHECK CONDITION
// built by qvsim::check_condition from the three values shown.
Reply Refused() {
    return qvsim::check_condition(0x05, 0x24, 0x00);
}

class Maintenance : public telmar_host::ControllerHost {
protected:
    // Points the tool's log stream lfp at a temporary file that CaptureRun can read back, keeping
    // the previous stream for TearDown to put back.
    void SetUp() override {
        saved_lfp_ = lfp;
        lfp = std::tmpfile();
        ASSERT_NE(lfp, nullptr);
        // The process id keeps concurrent runs of the test binary out of each other's files. The
        // trailing slash lets File() append a bare name.
        dir_ = ::testing::TempDir() + "maintenance_" + std::to_string(::getpid()) + "/";
        std::string mk = "mkdir -p " + dir_;
        ASSERT_EQ(std::system(mk.c_str()), 0);
        // Every byte starts equal to its offset, so a write-back that changes an unexpected byte
        // shows up at that offset. The WWID and serial then overwrite offsets 0 to 22.
        for (int i = 0; i < 256; ++i) {
            m_->record[i] = static_cast<std::uint8_t>(i);
        }
        const char serial[] = "SN0123456789ABC"; // 15 characters: no terminator in the record
        // The serial fills offsets 8 to 22. The serial test expects it printed as
        // "SN0123456789ABC" and replaces it there.
        std::memcpy(m_->record.data() + 8, serial, 15);
        const std::uint8_t wwid[8] = {0x50, 0x01, 0x43, 0x80, 0x12, 0x34, 0x56, 0x78};
        // Offsets 0 to 7 hold the WWID. The WWID test expects it printed as 5001438012345678.
        std::memcpy(m_->record.data(), wwid, 8);
    }

    // Must run once per controller start, after the firmware state is chosen and before any
    // Handle. It installs the handlers, initialises the tool and makes slot 0 the only controller
    // found.
    void Start(qvsim::FirmwareState state = {}) {
        // A copy of the current m_. The handlers keep this Maintained, so m_ may be replaced only
        // between StopController and the next Start, as the flash test does.
        auto m = m_;
        ASSERT_NO_FATAL_FAILURE(StartController(std::move(state), [m](qvsim::FwController& fw) {
            fw.on_bmic(BmicDirection::kRead, 0x82,
                       [m](ControllerFirmware&, const Command& cmd, const BmicCdb& b) {
                           // Non-function-1 reads still get the record but leave no CDB behind.
                           // They never appear in Opcodes() or in the cdbs counts.
                           if (b.detail != 1) {
                               Reply r;
                               r.data_in = m->record;
                               return r;
                           }
                           m->cdbs.push_back(cmd.cdb);
                           if (m->refuse_record_read) {
                               return Refused();
                           }
                           Reply r;
                           r.data_in = m->record;
                           return r;
                       });
            // Each record write is recorded before the refusal is decided, so a refused write
            // still shows as one attempt in record_writes.
            fw.on_bmic(BmicDirection::kWrite, 0x82,
                       [m](ControllerFirmware&, const Command& cmd, const BmicCdb&) {
                           m->cdbs.push_back(cmd.cdb);
                           m->record_writes.push_back(cmd.data_out);
                           return m->refuse_record_write ? Refused() : Reply{};
                       });
            fw.on_bmic(BmicDirection::kWrite, 0x46,
                       [m](ControllerFirmware&, const Command& cmd, const BmicCdb&) {
                           m->cdbs.push_back(cmd.cdb);
                           m->nvram_writes.push_back(cmd.data_out);
                           return m->refuse_nvram ? Refused() : Reply{};
                       });
            // The NVRAM read answers 256 bytes of 0x6D and is recorded. The manufacturing-data
            // read test appends these answers to its file.
            fw.on_bmic(BmicDirection::kRead, 0x46,
                       [m](ControllerFirmware&, const Command& cmd, const BmicCdb&) {
                           m->cdbs.push_back(cmd.cdb);
                           Reply r;
                           r.data_in = Bytes(256, 0x6D);
                           return r;
                       });
            // These opcodes accept every write and only leave their CDB behind. Together with 0xD2
            // they make up every sequence the flash test expects.
            for (std::uint8_t opcode : {0xD3, 0xF7, 0xFD, 0x98, 0x99}) {
                fw.on_bmic(BmicDirection::kWrite, opcode,
                           [m](ControllerFirmware&, const Command& cmd, const BmicCdb&) {
                               m->cdbs.push_back(cmd.cdb);
                               return Reply{};
                           });
            }
            // Chunk writes. The detail is kept, and the write whose 1-based position equals
            // failing_chunk is refused.
            fw.on_bmic(BmicDirection::kWrite, 0xD2,
                       [m](ControllerFirmware&, const Command& cmd, const BmicCdb& b) {
                           m->cdbs.push_back(cmd.cdb);
                           m->chunk_details.push_back(b.detail);
                           return static_cast<int>(m->chunk_details.size()) == m->failing_chunk ? Refused()
                                                                                                : Reply{};
                       });
        }));
        // Only a successful Initialize gives cda() a controller that the tool's handlers can reach
        // through CDAs.
        ASSERT_EQ(Initialize(), kInitializeSucceeded);
        CDAs[0] = cda();
        gNumOfControllersFound = 1;
    }

    void TearDown() override {
        // The globals pointing at the controller are cleared before StopController. lfp is
        // restored only after the temporary file is closed.
        pCDA = nullptr;
        CDAs[0] = nullptr;
        gNumOfControllersFound = 0;
        StopController();
        std::fclose(lfp);
        lfp = saved_lfp_;
        std::string rm = "rm -rf " + dir_;
        (void)std::system(rm.c_str());
        qvsim::SimHostTest::TearDown();
    }

    // Writes size bytes, where byte i is (i * 13) mod 256, and returns the path. For example, byte
    // 20 is 260 mod 256 = 4.
    std::string File(const std::string& name, size_t size) {
        const std::string path = dir_ + name;
        std::ofstream f(path, std::ios::binary);
        for (size_t i = 0; i < size; ++i) {
            f.put(static_cast<char>(i * 13));
        }
        return path;
    }

    // Runs a handler with the command line given and returns what it returned.
    VK_BYTE Handle(VK_BYTE (*handler)(), std::vector<std::string> args) {
        // Adds argv[0] as a real command line has it. {"--flash=x", "1"} therefore leaves gArgc at
        // 3, with the operands at 1 and 2.
        args.insert(args.begin(), "quorvel");
        argv_.clear();
        for (auto& a : args) {
            // These point into the strings of args. Moving args into args_ below hands over its
            // storage without relocating the strings, so the pointers stay valid until the next
            // Handle.
            argv_.push_back(a.data());
        }
        // A null entry after the last argument, as a C argv has.
        argv_.push_back(nullptr);
        gArgc = static_cast<int>(args.size());
        gArgv = argv_.data();
        args_ = std::move(args);
        VK_BYTE result = 0;
        // CaptureRun collects what the handler prints into captured_.out and what it logs to lfp
        // into captured_.log.
        captured_ = tool_host::CaptureRun(lfp, [&] { result = handler(); });
        // Cleared so that nothing after the call reads the argv_ pointers.
        gArgc = 0;
        gArgv = nullptr;
        return result;
    }

    // Byte 6 of each recorded CDB, in arrival order. The CDBs compared in full below carry the
    // opcode there (0x46, 0x82).
    std::vector<int> Opcodes() {
        std::vector<int> out;
        for (const auto& cdb : m_->cdbs) {
            out.push_back(cdb.at(6));
        }
        return out;
    }

    // A fresh Maintained per test. The flash test replaces it between cases.
    std::shared_ptr<Maintained> m_ = std::make_shared<Maintained>();
    tool_host::Captured captured_;
    std::string dir_;
    std::vector<std::string> args_;
    std::vector<char*> argv_;
    FILE* saved_lfp_ = nullptr;
};

// Printed on stdout with a trailing newline and logged with " \r\n"; the other tests' success
// lines follow the same two forms.
const char kFlashed[] =
    "Flashing Controller : SUCCESS\n\rA reboot will be required for changes to take effect.";

TEST_F(Maintenance, FirmwareFlashPausesValidatesFlashesAndResumes) {
    struct Case {
        const char* name;
        bool flash_once;
        int failing_chunk;
        std::vector<int> opcodes;
        std::string out, log;
    };
    // One 0xD3 followed by three 0xD2 chunk writes: what the 40,000-byte image below produces each
    // time it is sent.
    const std::vector<int> transfer = {0xD3, 0xD2, 0xD2, 0xD2};
    auto join = [](std::initializer_list<std::vector<int>> parts) {
        std::vector<int> all;
        for (const auto& p : parts) {
            all.insert(all.end(), p.begin(), p.end());
        }
        return all;
    };
    // Without the miscellaneous page the image goes out three times, and with it twice. The third
    // case refuses the fifth 0xD2 overall, the second chunk of the second sending, after which
    // only 0xD3 and the closing 0x99 follow.
    const Case cases[] = {
        {"flashed twice", false, 0,
         join({{0x98}, transfer, {0xFD, 0xD3}, transfer, {0xF7, 0xD3}, transfer, {0xF7, 0xD3}, {0x99}}),
         std::string(kFlashed) + "\n", std::string(kFlashed) + " \r\n"},
        {"flashed once", true, 0, join({{0x98}, transfer, {0xFD, 0xD3}, transfer, {0xF7, 0xD3}, {0x99}}),
         std::string(kFlashed) + "\n", std::string(kFlashed) + " \r\n"},
        {"second chunk of the flash refused", true, 5,
         join({{0x98}, transfer, {0xFD, 0xD3}, {0xD3, 0xD2, 0xD2, 0xD3}, {0x99}}),
         "Flashing Controller : FAILED\n", "Flashing Controller : FAILED\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvsim::FirmwareState state;
        if (c.flash_once) {
            // This page is the only difference between the first two cases. With it, the expected
            // sequence loses one sending and its 0xF7, 0xD3 pair.
            state.set_page("miscellaneous", {0x12, 0x03, 0x00, 0x46, 0x00, 0x00, 0x00, 0x01, 0x00});
        }
        ASSERT_NO_FATAL_FAILURE(Start(state));
        m_->failing_chunk = c.failing_chunk;
        // Each case returns QV_CMD_SUCCESS even when the flash fails. The failure is visible only
        // in what is printed and logged.
        EXPECT_EQ(Handle(Cli_FlashRomImage, {"--flash=" + File("fw.bin", 40000), "1"}), QV_CMD_SUCCESS);
        EXPECT_EQ(Opcodes(), c.opcodes);
        EXPECT_EQ(captured_.out, c.out);
        EXPECT_EQ(captured_.log, c.log);
        // Each case needs empty records, so the controller is stopped and m_ replaced here. The
        // next iteration's Start then captures the new object.
        StopController();
        m_ = std::make_shared<Maintained>();
    }
}

TEST_F(Maintenance, FilesThatCannotBeSentSendNothing) {
    ASSERT_NO_FATAL_FAILURE(Start());
    struct Case {
        VK_BYTE (*handler)();
        std::string keyword;
        std::string out, log;
    };
    const std::string missing = dir_ + "missing.bin";
    const Case cases[] = {
        {Cli_FlashRomImage, "--flash=", "Opening file : FAILED\n", "Opening file : FAILED \r\n"},
        {Cli_FlashMFGData, "--flash-mfgdata=", "Opening file : FAILED\n", "Opening file : FAILED \r\n"},
        {Cli_FlashSepromNvram, "--flash-nvram=", "Opening file : FAILED\n", "Opening file : FAILED \r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keyword);
        // A missing file stops each flash before any CDB, with "Opening file : FAILED" both
        // printed and logged.
        EXPECT_EQ(Handle(c.handler, {c.keyword + missing, "1"}), QV_CMD_SUCCESS);
        EXPECT_EQ(captured_.out, c.out);
        EXPECT_EQ(captured_.log, c.log);
    }
    // The CDB announces 16,384 bytes: an image of any other size is not sent.
    EXPECT_EQ(Handle(Cli_FlashSepromNvram, {"--flash-nvram=" + File("big.bin", 65536), "1"}), QV_CMD_SUCCESS);
    // 65,536 bytes is four times the 16,384 announced. The size check prints its reason and fails
    // before anything is sent.
    EXPECT_EQ(captured_.out, "SEEPROM NVRAM image is 65536 bytes, the SEEPROM takes 16384: not sent\n"
                             "Flashing entire SEEPROM NVRAM of Controller : FAILED\n");
    // Covers the three missing files and the oversized image: none of them reached the controller.
    EXPECT_TRUE(m_->cdbs.empty());

    // Preserve with a missing image: the record is read, nothing is written back.
    EXPECT_EQ(Handle(Cli_PreserveCurrentManufacturingData, {"--preserve=" + missing, "1"}), QV_CMD_SUCCESS);
    EXPECT_EQ(captured_.out, "Get Manufacturing Data : SUCCESS\nOpening file : FAILED\n");
    // Preserve reads the record before it opens the image, so that one 0x82 read is the only CDB.
    EXPECT_EQ(Opcodes(), std::vector<int>{0x82});
    EXPECT_TRUE(m_->record_writes.empty());
}

TEST_F(Maintenance, NvramFlashAndPreserveWriteTheSavedRecordBack) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string image = File("nv.bin", 16384);
    EXPECT_EQ(Handle(Cli_FlashSepromNvram, {"--flash-nvram=" + image, "1"}), QV_CMD_SUCCESS);
    ASSERT_EQ(m_->cdbs.size(), 1u);
    // Bytes 7 and 8 carry 40 00, which is 16,384 big-endian, the length the size check enforces.
    // Byte 6 is the opcode. Byte 0 is the write form 0x27; the reads below use 0x26.
    EXPECT_EQ(Bytes(m_->cdbs[0].begin(), m_->cdbs[0].begin() + 11),
              (Bytes{0x27, 0x00, 0x08, 0x01, 0x00, 0x00, 0x46, 0x40, 0x00, 0x00, 0x00}));
    EXPECT_EQ(m_->nvram_writes.at(0).size(), 16384u);

    m_->cdbs.clear();
    // The record as the controller holds it before preserve. The write-back must match it byte for
    // byte.
    const Bytes saved = m_->record;
    EXPECT_EQ(Handle(Cli_PreserveCurrentManufacturingData, {"--preserve=" + image, "1"}), QV_CMD_SUCCESS);
    // Preserve reads the record, writes the NVRAM image, then writes the saved record back, in
    // that order.
    EXPECT_EQ(Opcodes(), (std::vector<int>{0x82, 0x46, 0x82}));
    ASSERT_EQ(m_->record_writes.size(), 1u);
    EXPECT_EQ(m_->record_writes[0], saved);
    const std::string nvram_ok = "Flashing entire SEEPROM NVRAM of Controller : SUCCESS\n\rA reboot will be "
                                 "required for changes to take "
                                 "effect.";
    const std::string preserved =
        "Preserve Current Manufacturing Data of the Controller : SUCCESS\n\rA reboot will "
        "be required for changes to take effect.";
    // Only the two success messages are logged; the record read is printed but not logged.
    EXPECT_EQ(captured_.out, "Get Manufacturing Data : SUCCESS\n" + nvram_ok + "\n" + preserved + "\n");
    EXPECT_EQ(captured_.log, nvram_ok + " \r\n" + preserved + " \r\n");

    // A refused NVRAM write leaves the record unwritten.
    m_->record_writes.clear();
    // A failed NVRAM write must stop preserve before it writes the record.
    m_->refuse_nvram = true;
    EXPECT_EQ(Handle(Cli_PreserveCurrentManufacturingData, {"--preserve=" + image, "1"}), QV_CMD_SUCCESS);
    EXPECT_TRUE(m_->record_writes.empty());
    // The failed preserve logs its message with a plain newline, where the success lines end in "
    // \r\n".
    EXPECT_EQ(captured_.log, "Preserve Current Manufacturing Data of the Controller : FAILED\n");
}

TEST_F(Maintenance, SerialNumberIsCheckedThenWrittenIntoTheRecord) {
    ASSERT_NO_FATAL_FAILURE(Start());
    // Sixteen characters and a hyphen are both rejected as syntax errors before any CDB. The
    // record's serial field holds 15.
    for (const char* bad : {"ABCDEFGHIJKLMNOP", "AB-CD"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Handle(Cli_SetSerialNumber, {std::string("--set-sn=") + bad, "1"}),
                  QV_CMD_ARGS_INVALID_SYNTAX);
        EXPECT_TRUE(m_->cdbs.empty());
    }
    const Bytes before = m_->record;
    EXPECT_EQ(Handle(Cli_SetSerialNumber, {"--set-sn=0151F300139", "1"}), QV_CMD_SUCCESS);
    const std::string ok = "Set Controller serial number result : SUCCESS\n\rA reboot will be required for "
                           "all new values to take "
                           "effect.";
    EXPECT_EQ(captured_.out, "Current Controller Serial Number: SN0123456789ABC\n"
                             "New Controller Serial Number: 0151F300139\n" +
                                 ok + "\n");
    EXPECT_EQ(captured_.log, ok + " \r\n");
    ASSERT_EQ(m_->record_writes.size(), 1u);
    Bytes expected = before;
    // The 11 new characters go at offset 8. The remaining 4 bytes of the 15-byte field, offsets 19
    // to 22, are zeroed, and everything else stays as it was read.
    std::memcpy(expected.data() + 8, "0151F300139", 11);
    std::memset(expected.data() + 19, 0, 4);
    EXPECT_EQ(m_->record_writes[0], expected);
    // The record write is 0x27 with opcode 0x82 at byte 6. Bytes 7 and 8 (01 00) give 256
    // big-endian, the record length.
    EXPECT_EQ(Bytes(m_->cdbs.back().begin(), m_->cdbs.back().begin() + 11),
              (Bytes{0x27, 0x00, 0x00, 0x00, 0x00, 0x00, 0x82, 0x01, 0x00, 0x00, 0x00}));

    m_->refuse_record_write = true;
    // A refused record write still returns QV_CMD_SUCCESS; the failure shows only in the printed
    // lines.
    EXPECT_EQ(Handle(Cli_SetSerialNumber, {"--set-sn=X1", "1"}), QV_CMD_SUCCESS);
    EXPECT_NE(captured_.out.find("Modifying Manufacturing Data failed\n"
                                 "Set Controller serial number result : FAILED\n"),
              std::string::npos);
}

TEST_F(Maintenance, WWIDNeedsSixteenHexDigitsAndTheNAA) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string invalid = "Invalid WWID. Valid input for WWID is 16 hex digits starting with 5\n";
    const std::string current = "Current Controller SEEPROM WWID:5001438012345678\n";
    struct Case {
        std::string operand;
        std::string out;
        size_t cdbs;
    };
    // Length and hex digits are checked before the record is read, so those cases send nothing.
    // The leading digit is checked after, so the case starting with 4 prints the current WWID from
    // one read and then rejects.
    const Case cases[] = {
        {"", "WWID is not provided \n", 0},
        {"51112222333ABCD", invalid, 0},
        {"5111222233G3ABCD", invalid, 0},
        {"411122223333ABCD", current + invalid, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operand);
        m_->cdbs.clear();
        EXPECT_EQ(Handle(Cli_SetSeepromWWID, {"--set-wwid=" + c.operand, "1"}), QV_CMD_SUCCESS);
        EXPECT_EQ(captured_.out, c.out);
        EXPECT_EQ(m_->cdbs.size(), c.cdbs);
        EXPECT_TRUE(m_->record_writes.empty());
    }
    const Bytes before = m_->record;
    // Lower-case digits are accepted and printed in upper case.
    EXPECT_EQ(Handle(Cli_SetSeepromWWID, {"--set-wwid=511122223333abcd", "1"}), QV_CMD_SUCCESS);
    const std::string ok = "Set Controller Seeprom WWID result : SUCCESS\n\rA reboot will be required for "
                           "all new values to take "
                           "effect.";
    EXPECT_EQ(captured_.out, current + "New Controller SEEPROM WWID: 511122223333ABCD\n" + ok + "\n");
    ASSERT_EQ(m_->record_writes.size(), 1u);
    Bytes expected = before;
    const std::uint8_t wwid[8] = {0x51, 0x11, 0x22, 0x22, 0x33, 0x33, 0xAB, 0xCD};
    // Only offsets 0 to 7 change: the 16 digits packed two per byte.
    std::memcpy(expected.data(), wwid, 8);
    EXPECT_EQ(m_->record_writes[0], expected);
}

TEST_F(Maintenance, ManufacturingDataIsReadAndAppendedToTheFile) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string out = dir_ + "mfg.bin";
    // The file is appended to, not replaced: two runs of 256 bytes leave 512.
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(Handle(Cli_ReadManufacturingData, {"--read-mfgdata=" + out, "1"}), QV_CMD_SUCCESS);
        EXPECT_EQ(captured_.out, "Read Controller Manufacturing Data status : SUCCESS\n");
        EXPECT_EQ(captured_.log, "Read Controller Manufacturing Data status : SUCCESS \r\n");
    }
    std::ifstream f(out, std::ios::binary | std::ios::ate);
    EXPECT_EQ(static_cast<long>(f.tellg()), 512);
    // The read is opcode 0x46 in read form 0x26, with bytes 7 and 8 (01 00) giving 256.
    EXPECT_EQ(Bytes(m_->cdbs[0].begin(), m_->cdbs[0].begin() + 11),
              (Bytes{0x26, 0x00, 0x01, 0x00, 0x00, 0x00, 0x46, 0x01, 0x00, 0x00, 0x00}));

    // A path under a directory that does not exist cannot be opened, and the failure is printed.
    EXPECT_EQ(Handle(Cli_ReadManufacturingData, {"--read-mfgdata=" + dir_ + "no/such/dir/x.bin", "1"}),
              QV_CMD_SUCCESS);
    EXPECT_EQ(captured_.out, "Opening file : FAILED\n");
}

TEST_F(Maintenance, ManufacturingDataFlashNeedsFeatureVersionSeven) {
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string file = File("m.bin", 256);
    // The feature version is read from the controller's CDA, so setting it here decides which way
    // the flash goes.
    _VK_CDA(cda())->controller_firmware_feature_version = 7;
    EXPECT_EQ(Handle(Cli_FlashMFGData, {"--flash-mfgdata=" + file, "1"}), QV_CMD_SUCCESS);
    EXPECT_EQ(
        captured_.out,
        "Flashing Controller Manufacturing Data : SUCCESS\n\rA reboot will be required for changes to take "
        "effect.\n");
    EXPECT_EQ(
        captured_.log,
        "Flashing Controller  Manufacturing Data : SUCCESS\n\rA reboot will be required for changes to take "
        "effect. \r\n");
    ASSERT_EQ(m_->nvram_writes.size(), 1u);
    // Bytes 2 and 3 of this write CDB hold 01 01, where the NVRAM flash sends 08 01.
    EXPECT_EQ(m_->cdbs[0][2], 0x01);
    EXPECT_EQ(m_->cdbs[0][3], 0x01);

    m_->cdbs.clear();
    // Below version 7 the flash fails without sending anything.
    _VK_CDA(cda())->controller_firmware_feature_version = 5;
    EXPECT_EQ(Handle(Cli_FlashMFGData, {"--flash-mfgdata=" + file, "1"}), QV_CMD_SUCCESS);
    EXPECT_EQ(captured_.out, "Flashing Controller Manufacturing Data : FAILED\n");
    EXPECT_TRUE(m_->cdbs.empty());
}

} // namespace

} // namespace tool_maintenance_host_test
