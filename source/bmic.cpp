// The controller's own hardware diagnostics, driven with BMIC diagnostic CDBs from the tool's
// tables, and the MRAM, diagnostic-revision and serial-output message-counter commands.
#include "bmic.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <span>

#include "cli.h"
#include "ctlrinfo.h"
#include "externs.h"
#include "pavl_tracked.h"
#include "ppavl_platform.h"
#include "ptelm_commands.h"

namespace {

// QV_SendDiagnosticRequest accepts a reply only when the SCSI status is this GOOD value and the
// command status also equals kCommandStatusSuccess.
constexpr VK_BYTE kScsiStatusGood = 0x00;
constexpr VK_UINT16 kCommandStatusSuccess = 0x0000;

// Builds a value-initialised CDB with only four fields set, so every other byte starts at zero.
// PrepareMramCdb and ShowCtlrPHYErrors later write the remaining bytes into copies of these
// templates, never into the table rows.
constexpr BMIC_SCSI_DIAGNOSTIC_CDB Cdb(VK_BYTE scsi_command, VK_BYTE bmic_command, VK_BYTE subcommand,
                                       VK_BYTE control) {
    BMIC_SCSI_DIAGNOSTIC_CDB cdb{};
    cdb.bSCSICommand = scsi_command;
    cdb.bBMICCommand = bmic_command;
    cdb.subcmd2 = subcommand;
    cdb.control = control;
    return cdb;
}

// Fills the four fields in order: the test id, a zero, the sub-test id and a final 1. For example,
// Payload(TESTID_CACHE_TEST, SUBTESTID_CACHE_LFSR_FILL) yields {TESTID_CACHE_TEST, 0,
// SUBTESTID_CACHE_LFSR_FILL, 1}.
constexpr BMIC_PAYLOAD_BUF Payload(VK_BYTE test_id, VK_WORD subtest_id) {
    return BMIC_PAYLOAD_BUF{test_id, 0, subtest_id, 1};
}

} // namespace

// Each row pairs a command name with its CDB template and a payload size. BmicScsiCdbLookup and
// PrtBmicTestSpecTable stop at the first row whose bSCSICommand is zero, so the "NULL" row must
// stay last, and any row placed after it is never found. The five test rows share one CDB; the
// payload picks the test. Senders in this file size their own buffers, so the size column is only
// printed here.
BMIC_TEST_SPEC bmicTestSpecTable[] = {
    {"memorytest", Cdb(0x27, 0x42, 0xD1, 0x01), 0},
    {"cachetest", Cdb(0x27, 0x42, 0xD1, 0x01), 0},
    {"dataretentiontest", Cdb(0x27, 0x42, 0xD1, 0x01), 0},
    {"sastest", Cdb(0x27, 0x42, 0xD1, 0x01), 0},
    {"saspatterntest", Cdb(0x27, 0x42, 0xD1, 0x01), 0},
    {"getteststatus", Cdb(0x26, 0x42, 0xD3, 0x01), 36},
    {"getavailabletests", Cdb(0x26, 0x42, 0xD0, 0x01), 36},
    {"readI2CHostMFG", Cdb(0x26, 0x42, 0xD4, 0x02), 256},
    {"readPCIeValues", Cdb(0x26, 0x42, 0xD8, 0x01), 36},
    {"verifycpld", Cdb(0x26, 0x42, 0xD9, 0x01), 0},
    {"readMRAM", Cdb(0x26, 0x42, 0x84, 0x00), 0},
    {"writeMRAM", Cdb(0x27, 0x42, 0x84, 0x00), 0},
    {"ctlrPHYerrors", Cdb(0x27, 0x68, 0xD1, 0x00), 0},
    {"controllerledtest", Cdb(0x27, 0x42, 0xD1, 0x01), 0},
    {"fwdiagrevision", Cdb(0x26, 0x42, 0xD7, 0x00), 4},
    {"SOBmessagecounters", Cdb(0x26, 0x42, 0xEB, 0x00), 3},
    {"NULL", Cdb(0x00, 0x00, 0x00, 0x00), 0},
};

// BmicPayloadLookup stops at the first row whose testId is zero, so the "NULL" row ends the table.
// A real test id of zero would also end the search. Runners pass these names with exactly this
// spelling, "SAS_HIFH_FREQ" included.
const BMIC_PAYLOAD bmicPayloadTable[] = {
    {"CACHE_LFSR_FILL", Payload(TESTID_CACHE_TEST, SUBTESTID_CACHE_LFSR_FILL)},
    {"CACHE_PATTERN_FILL", Payload(TESTID_CACHE_TEST, SUBTESTID_CACHE_PATTERN_FILL)},
    {"CACHE_WALKING_ONES", Payload(TESTID_CACHE_TEST, SUBTESTID_CACHE_WALKING_ONES)},
    {"CACHE_WALKING_ZEROS", Payload(TESTID_CACHE_TEST, SUBTESTID_CACHE_WALKING_ZEROS)},
    {"CACHE_DATA_INVERSION", Payload(TESTID_CACHE_TEST, SUBTESTID_CACHE_DATA_INVERSION)},
    {"MEM_MOVING_INVR_LONG", Payload(TESTID_MEMORY_TEST, SUBTESTID_MEMORY_MOVING_INVERSION_LONG)},
    {"MEM_MOVING_INVR_TURBO", Payload(TESTID_MEMORY_TEST, SUBTESTID_MEMORY_MOVING_INVERSION_TURBO)},
    {"MEM_MOVING_INVR_FBT", Payload(TESTID_MEMORY_TEST, SUBTESTID_MEMORY_MOVING_INVERSION_FBT)},
    {"GET_CORRECTED_ECC_COUNT", Payload(TESTID_MEMORY_TEST, SUBTESTID_MEMORY_CORRECTED_ECC_COUNT)},
    {"DATA_FILL", Payload(TESTID_DATA_RETENTION_TEST, SUBTESTID_DATA_RETENTION_DATAFILL)},
    {"DATA_VERIFY", Payload(TESTID_DATA_RETENTION_TEST, SUBTESTID_DATA_RETENTION_DATAVERIFY)},
    {"CONTROLLER_LED_TEST", Payload(TESTID_CTRL_LED_TEST, 0x0001)},
    {"SAS_WR_RD_COMP", Payload(TESTID_SAS_TEST, SUBTESTID_SAS_READWRITECOMPARE)},
    {"SAS_LONG_WR_RD_COMP", Payload(TESTID_SAS_TEST, SUBTESTID_SAS_LONGREADWRITECOMPARE)},
    {"SAS_JTPAT", Payload(TESTID_SAS_PATTERN_TEST, SUBTESTID_SASPATTERN_JTPAT)},
    {"SAS_RANDOM", Payload(TESTID_SAS_PATTERN_TEST, SUBTESTID_SASPATTERN_RANDOM)},
    {"SAS_JTPAT_RANDOM", Payload(TESTID_SAS_PATTERN_TEST, SUBTESTID_SASPATTERN_JTPAT_AND_RANDOM)},
    {"SAS_HIFH_FREQ", Payload(TESTID_SAS_PATTERN_TEST, SUBTESTID_SASPATTERN_D10_2)},
    {"SAS_JTPAT_D10.2", Payload(TESTID_SAS_PATTERN_TEST, SUBTESTID_SASPATTERN_JTPAT_AND_D10_2)},
    {"NULL", BMIC_PAYLOAD_BUF{0, 0, 0, 0}},
};

namespace {

// One controller error code, with the name written to the log and the PASS/FAIL text written to
// the report.
struct ErrorCodeText {
    VK_BYTE code;
    const char* log_name;
    const char* text;
};

// PrintAndLogErrorCode searches this table linearly and uses the first match. Codes not listed
// print "FAIL - Unknown Error Code" and are logged as UNKNOWN ERROR CODE.
constexpr ErrorCodeText kErrorCodes[] = {
    {DIAG_NO_ERROR, "DIAG_NO_ERROR", "PASS - No Error"},
    {DIAG_ERROR_DATA_MISMATCH, "DIAG_ERROR_DATA_MISMATCH", "FAIL - Data Mismatch"},
    {DIAG_ZERO_FILL_FAILED, "DIAG_ZERO_FILL_FAILED", "FAIL - Zero Fill failure"},
    {DIAG_ERROR_LPRAM_ECC_STATUS, "DIAG_ERROR_LPRAM_ECC_STATUS", "FAIL - LRAM ECC Status Error"},
    {DIAG_ERROR_ECC_STATUS, "DIAG_ERROR_ECC_STATUS", "FAIL - ECC Status Error"},
    {DIAG_RETENTION_BACKUP_ERROR, "DIAG_RETENTION_BACKUP_ERROR", "FAIL - Data Retention Backup Error"},
    {DIAG_RETENTION_RESTORE_ERROR, "DIAG_RETENTION_RESTORE_ERROR", "FAIL - Data Retention Restore Error"},
    {DIAG_RETENTION_HW_ERROR, "DIAG_RETENTION_HW_ERROR", "FAIL - Data Retention Hardware Error"},
    {DIAG_RETENTION_PROCEDURE_ERROR, "DIAG_RETENTION_PROCEDURE_ERROR",
     "FAIL - Data Retention Procedure Error"},
    {DIAG_RETENTION_FLUSH_ERROR, "DIAG_RETENTION_FLUSH_ERROR", "FAIL - Data Retention Flush Error"},
    {DIAG_CACHE_IN_USE_ERROR, "DIAG_CACHE_IN_USE_ERROR", "FAIL - Data Retention Cache In Use Error"},
    {DIAG_PATTERN_FILL_FAILED, "DIAG_PATTERN_FILL_FAILED", "FAIL - Pattern Fill Failure"},
    {DIAG_PATTERN_CHECK_FAILED, "DIAG_PATTERN_CHECK_FAILED", "FAIL - Pattern Check Failure"},
    {DIAG_LFSR_FILL_FAILED, "DIAG_LFSR_FILL_FAILED", "FAIL - LFSR Fill Failure"},
    {DIAG_ERROR_SMGR_ALLOC_ERROR, "DIAG_ERROR_SMGR_ALLOC_ERROR", "FAIL - SMGR Alloc Error"},
    {DIAG_ERROR_SAS_DRIVE_MISSING, "DIAG_ERROR_SAS_DRIVE_MISSING", "FAIL - SAS Drive Missing"},
    {DIAG_ERROR_SAS_WRITE_FAILED, "DIAG_ERROR_SAS_WRITE_FAILED", "FAIL - SAS Write Failed"},
    {DIAG_ERROR_SAS_READ_FAILED, "DIAG_ERROR_SAS_READ_FAILED", "FAIL - SAS Read Failure"},
    {DIAG_ERROR_SAS_COMPARE_FAILED, "DIAG_ERROR_SAS_COMPARE_FAILED", "FAIL - SAS Compare Failure"},
    {DIAG_ERROR_INVALID_SIZE, "DIAG_ERROR_INVALID_SIZE", "FAIL - Invalid Size"},
    {DIAG_ERROR_INVALID_SGPIO_DATA, "DIAG_ERROR_INVALID_SGPIO_DATA", "FAIL - Invalid SGPIO Data"},
    {DIAG_ERROR_NO_SGPIO_DETECTED, "DIAG_ERROR_NO_SGPIO_DETECTED", "FAIL - No SGPIO Detected "},
    {DIAG_INVALID_TEST_ID, "DIAG_INVALID_TEST_ID", "FAIL - Invalid Test ID"},
};

// Maps a sub-test id to the name that is logged for it. The tables below are only searched, never
// sent.
struct SubtestLogName {
    VK_WORD id;
    const char* name;
};

// MEMORY_ALLSUBTESTS has no payload row, so it can only come back in a status reply and is never
// requested from here.
constexpr SubtestLogName kMemorySubtests[] = {
    {SUBTESTID_MEMORY_MOVING_INVERSION_LONG, "MEMORY_MOVING_INVERSION_LONG"},
    {SUBTESTID_MEMORY_MOVING_INVERSION_TURBO, "MEMORY_MOVING_INVERSION_TURBO"},
    {SUBTESTID_MEMORY_MOVING_INVERSION_FBT, "MEMORY_MOVING_INVERSION_FBT"},
    {SUBTESTID_MEMORY_CORRECTED_ECC_COUNT, "MEMORY_CORRECTED_ECC_COUNT"},
    {SUBTESTID_MEMORY_ALLSUBTESTS, "MEMORY_ALLSUBTESTS"},
};

// The cache test logs its sub-test 2 under the memory test's name.
constexpr SubtestLogName kCacheSubtests[] = {
    {0x0002, "MEMORY_MOVING_INVERSION_TURBO"},
    {SUBTESTID_CACHE_LFSR_FILL, "CACHE_LFSR_FILL"},
    {SUBTESTID_CACHE_PATTERN_FILL, "CACHE_PATTERN_FILL"},
    {SUBTESTID_CACHE_WALKING_ONES, "CACHE_WALKING_ONES"},
    {SUBTESTID_CACHE_WALKING_ZEROS, "CACHE_WALKING_ZEROS"},
    {SUBTESTID_CACHE_DATA_INVERSION, "CACHE_DATA_INVERSION"},
};

// Log names for the data retention test's fill and verify sub-tests.
constexpr SubtestLogName kDataRetentionSubtests[] = {
    {SUBTESTID_DATA_RETENTION_DATAFILL, "DATA_RETENTION_DATAFILL"},
    {SUBTESTID_DATA_RETENTION_DATAVERIFY, "DATA_RETENTION_DATAVERIFY"},
};

// Log names for the two SAS read/write/compare sub-tests.
constexpr SubtestLogName kSasSubtests[] = {
    {SUBTESTID_SAS_READWRITECOMPARE, "SAS_READWRITECOMPARE"},
    {SUBTESTID_SAS_LONGREADWRITECOMPARE, "SAS_LONGREADWRITECOMPARE"},
};

// Log names for the five SAS pattern sub-tests.
constexpr SubtestLogName kSasPatternSubtests[] = {
    {SUBTESTID_SASPATTERN_JTPAT, "SASPATTERN_JTPAT"},
    {SUBTESTID_SASPATTERN_RANDOM, "SASPATTERN_RANDOM"},
    {SUBTESTID_SASPATTERN_JTPAT_AND_RANDOM, "SASPATTERN_JTPAT_AND_RANDOM"},
    {SUBTESTID_SASPATTERN_D10_2, "SASPATTERN_D10_2"},
    {SUBTESTID_SASPATTERN_JTPAT_AND_D10_2, "SASPATTERN_JTPAT_AND_D10_2"},
};

// Ties a test id to its sub-test table through a span, so LogTestAndSubtest can search test first
// and then sub-test.
struct TestLogName {
    VK_BYTE id;
    const char* name;
    std::span<const SubtestLogName> subtests;
};

// Test ids missing from this list, such as the controller LED test's, are logged as UNKNOWN TEST
// ID.
constexpr TestLogName kTests[] = {
    {TESTID_MEMORY_TEST, "MEMORY_TEST", kMemorySubtests},
    {TESTID_CACHE_TEST, "CACHE_TEST", kCacheSubtests},
    {TESTID_DATA_RETENTION_TEST, "DATA_RETENTION_TEST", kDataRetentionSubtests},
    {TESTID_SAS_TEST, "SAS_TEST", kSasSubtests},
    {TESTID_SAS_PATTERN_TEST, "SAS_PATTERN_TEST", kSasPatternSubtests},
};

// Logs the test name, then the sub-test name, on one log line. The return after an unknown
// sub-test also ends the outer loop, so a matched test never reaches the UNKNOWN TEST ID line.
// Example: testId TESTID_CACHE_TEST with subtestId 2 logs "CACHE_TEST [..h] /
// MEMORY_MOVING_INVERSION_TURBO [002h]".
void LogTestAndSubtest(const BMIC_TEST_RESULT& result) {
    for (const TestLogName& test : kTests) {
        if (test.id != result.testId) {
            continue;
        }
        // The test id is printed as two hex digits and the sub-test id as three.
        QV_Log("%s [%02xh] / ", test.name, result.testId);
        for (const SubtestLogName& subtest : test.subtests) {
            if (subtest.id == result.subtestId) {
                QV_Log("%s [%03xh] \r\n", subtest.name, result.subtestId);
                return;
            }
        }
        QV_Log("UNKNOWN SUBTEST ID [%03xh] \r\n", result.subtestId);
        return;
    }
    QV_Log("UNKNOWN TEST ID [%02xh] \r\n", result.testId);
}

// The report gets only the human text, while the log gets the code's name and its value as four
// hex digits. The caller adds the line ending to the report.
void PrintAndLogErrorCode(VK_BYTE code) {
    for (const ErrorCodeText& entry : kErrorCodes) {
        if (entry.code == code) {
            QV_ReportOut("%s", entry.text);
            QV_Log("%s [%04x] \r\n", entry.log_name, code);
            return;
        }
    }
    QV_ReportOut("FAIL - Unknown Error Code");
    QV_Log("UNKNOWN ERROR CODE [%04x] \r\n", code);
}

// One single-sub-test runner: its header on standard output, then the send loop.
void RunSubtest(const char* header, const char* test_name, const char* payload_name, int ctrl_num,
                VK_BYTE iterations) {
    // The header is a printf format that takes the controller number first, then the iteration
    // count.
    QV_ReportOut(header, ctrl_num, iterations);
    // Every single-sub-test runner sends its payload toward the controller, and QV_ExecuteBMIC
    // repeats the send once per iteration.
    QV_ExecuteBMIC(test_name, payload_name, iterations, eDATA_TRANSFER_OUT, ctrl_num);
}

// ---- MRAM -----------------------------------------------------------------------------------------

constexpr const char* kMramFillName = "MRAM Test Data Fill";
// Used, like kMramFillName, as the test name in MRAM failure lines and verdicts.
constexpr const char* kMramVerifyName = "MRAM Test Data Verify";
// Byte 14 of the CDB carries the MRAM test state: STARTED on the first send, then COMPLETED or
// FAILED on the second.
constexpr size_t kMramStatusByte = 14;
// Byte 15 of the CDB says whether this is the write pass or the verify pass.
constexpr size_t kMramKindByte = 15;

// Offset 0 in bytes 2-5, the length in bytes 10-13 (byte 10 zero, then 24 bits most significant
// first), the test status and kind in bytes 14 and 15.
void PrepareMramCdb(BMIC_SCSI_DIAGNOSTIC_CDB* cdb, VK_BYTE kind) {
    // Views the CDB as raw bytes so that positions, not field names, decide where each value
    // lands.
    pavlin::ByteSpan bytes(cdb, sizeof(*cdb));
    // A zero offset means both passes cover the MRAM from its start.
    bytes.put_be32(2, 0);
    // The mask keeps 24 bits, so byte 10 is always zero. For example, a size of 0x1000 would give
    // bytes 10 to 13 as 00 00 10 00.
    bytes.put_be32(10, MRAM_DATA_BUFFER_SIZE & 0x00FFFFFF);
    // Every pass starts by announcing STARTED; SetMramStatus later changes only this byte.
    bytes.put8(kMramStatusByte, MRAM_TEST_STARTED);
    bytes.put8(kMramKindByte, kind);
}

// Rewrites only the status byte and keeps the offset, length and kind, so the closing send repeats
// the opening CDB with a new state.
void SetMramStatus(BMIC_SCSI_DIAGNOSTIC_CDB* cdb, VK_BYTE status) {
    pavlin::ByteSpan(cdb, sizeof(*cdb)).put8(kMramStatusByte, status);
}

// Both MRAM sends carry the whole MRAM_DATA_BUFFER_SIZE buffer with the default timeout. The
// result is false if the request cannot be built (a buffer over 0xFFFF bytes) or if the controller
// does not answer GOOD with success.
bool SendMram(PCDA cda, BMIC_SCSI_DIAGNOSTIC_CDB* cdb, EnTransferType transfer_type, VK_BYTE* data) {
    SCSIRequest request;
    return QV_PopulateSCSIRequest(&request, cdb, transfer_type, SREQ_DEFAULT_TIMEOUT_INSECS, data,
                                  MRAM_DATA_BUFFER_SIZE) != nullptr &&
           QV_SendDiagnosticRequest(cda, &request);
}

// As throughout this file, QV_Report is given two formats that differ only in their line ending.
void PrintMramVerdict(const char* name, bool failed) {
    if (failed) {
        QV_Report("%s - FAIL \n", "%s - FAIL \r\n", name);
    } else {
        QV_Report("%s - PASS \n", "%s - PASS \r\n", name);
    }
}

// ---- Serial output buffer -------------------------------------------------------------------------

constexpr int kStarLineLength = 77;
// Matching is exact and case-sensitive, with the colon included, so "error:" or "ERROR" without
// its colon is no event.
constexpr const char* kEventKeywords[] = {"ALERT:", "ERROR:", "WARNING:"};

// Returns true only when the whole word equals one of the three keywords.
bool IsEventKeyword(const char* word) {
    for (const char* keyword : kEventKeywords) {
        if (std::strcmp(word, keyword) == 0) {
            return true;
        }
    }
    return false;
}

// Builds 77 stars plus a terminator on the stack. to_log chooses the log (with a \r\n ending) over
// the report (with a \n ending).
void PrintStarLine(bool to_log) {
    char stars[kStarLineLength + 1];
    std::memset(stars, '*', kStarLineLength);
    stars[kStarLineLength] = '\0';
    if (to_log) {
        QV_Log("%s \r\n", stars);
    } else {
        QV_ReportOut("%s \n", stars);
    }
}

} // namespace

// ---- Tables ---------------------------------------------------------------------------------------

BMIC_SCSI_DIAGNOSTIC_CDB* BmicScsiCdbLookup(const char* test_name) {
    // A null name finds nothing, rather than being passed to strcmp.
    if (test_name == nullptr) {
        return nullptr;
    }
    // Returns a pointer into the shared global table. Every caller in this file copies the CDB
    // before changing any byte.
    for (BMIC_TEST_SPEC* row = bmicTestSpecTable; row->bmicCdb.bSCSICommand != 0; ++row) {
        if (std::strcmp(row->TestName, test_name) == 0) {
            return &row->bmicCdb;
        }
    }
    return nullptr;
}

// Finds a payload by exact name. It returns null for a null or unknown name, and it stops at the
// sentinel row.
const BMIC_PAYLOAD_BUF* BmicPayloadLookup(const char* payload_name) {
    if (payload_name == nullptr) {
        return nullptr;
    }
    // The loop ends at the first row with a zero testId.
    for (const BMIC_PAYLOAD* row = bmicPayloadTable; row->bmicPayloadBuf.testId != 0; ++row) {
        if (std::strcmp(row->diagnosticTestName, payload_name) == 0) {
            return &row->bmicPayloadBuf;
        }
    }
    return nullptr;
}

// Prints each command's name, BMIC command byte, control byte and payload size in hex, stopping at
// the sentinel. It always returns 0.
VK_BYTE PrtBmicTestSpecTable(void) {
    for (const BMIC_TEST_SPEC* row = bmicTestSpecTable; row->bmicCdb.bSCSICommand != 0; ++row) {
        QV_ReportOut(" %-50s 0x%x 0x%x 0x%x\n", row->TestName, row->bmicCdb.bBMICCommand,
                     row->bmicCdb.control, row->payloadSize);
    }
    return 0;
}

// ---- Requests -------------------------------------------------------------------------------------

SCSIRequest* QV_PopulateSCSIRequest(SCSIRequest* request, void* cdb, EnTransferType transfer_type,
                                    VK_BYTE timeout_sec, void* buffer, VK_UINT32 buffer_size) {
    // Without a request there is nothing to fill; the null return tells the caller not to send.
    if (request == nullptr) {
        return nullptr;
    }
    // Zeroing first clears the output fields too, so a reused SCSIRequest cannot carry an old
    // status into the next send.
    std::memset(request, 0, sizeof(*request));
    // The size travels in 16 bits; a larger buffer would be sent cut short, so it is not sent.
    if (buffer_size > 0xFFFF) {
        return nullptr;
    }
    // The CDB is referenced, not copied, so the caller's CDB must outlive the send.
    request->cdb = static_cast<VK_UINT8*>(cdb);
    // The CDB length is always one BMIC diagnostic CDB, whatever the pointer holds.
    // ShowCtlrPHYErrors passes a byte array of exactly that size.
    request->cdb_size = sizeof(BMIC_SCSI_DIAGNOSTIC_CDB);
    request->transfer_type = transfer_type;
    // A timeout of 0 means the default. QV_ExecuteBMIC relies on this by passing 0.
    request->timeout_sec = timeout_sec != 0 ? timeout_sec : SREQ_DEFAULT_TIMEOUT_INSECS;
    request->io_buffer = static_cast<VK_UINT8*>(buffer);
    // The size is stored only after the 0xFFFF check, so it always fits the 16-bit field it
    // travels in.
    request->io_buffer_size = buffer_size;
    return request;
}

// Returns false for a null request, for a transport failure, and for a completed command whose
// SCSI or command status is anything but good.
VK_BOOL QV_SendDiagnosticRequest(PCDA cda, SCSIRequest* request) {
    if (request == nullptr || !VK_SendControllerSCSICommand(cda, request)) {
        return kFalse;
    }
    // Every diagnostic request has its exact size: a short transfer is no result either.
    return request->scsi_status == kScsiStatusGood && request->command_status == kCommandStatusSuccess
               ? kTrue
               : kFalse;
}

// ---- Send loop and results ------------------------------------------------------------------------

void QV_ExecuteBMIC(const char* test_name, const char* payload_name, VK_BYTE iterations,
                    EnTransferType transfer_type, int ctrl_num) {
    // Both names must be found. An unknown test or payload name returns silently, with no send and
    // no message.
    const BMIC_SCSI_DIAGNOSTIC_CDB* cdb = BmicScsiCdbLookup(test_name);
    const BMIC_PAYLOAD_BUF* payload = BmicPayloadLookup(payload_name);
    if (cdb == nullptr || payload == nullptr) {
        return;
    }
    // Iterations are counted from 1, so the printed iteration numbers start at 1. A count of 0
    // sends nothing, and a VK_BYTE allows at most 255 sends.
    for (int i = 1; i <= iterations; ++i) {
        // Fresh copies each time: the request's outputs and any transport rewrite stay per iteration.
        BMIC_SCSI_DIAGNOSTIC_CDB command = *cdb;
        // The payload is copied too, so a reply written into the buffer cannot alter the table
        // row.
        BMIC_PAYLOAD_BUF data = *payload;
        SCSIRequest request;
        // The request goes to the global pCDA. ctrl_num appears only in the header and in the
        // failure line.
        if (QV_PopulateSCSIRequest(&request, &command, transfer_type, 0, &data, sizeof(data)) != nullptr &&
            QV_SendDiagnosticRequest(pCDA, &request)) {
            // A status query follows each accepted send, so each iteration's result is printed
            // before the next one starts.
            QV_VerifyTestStatus(pCDA, i);
        } else {
            // A failed build or send reports this iteration and moves on; later iterations are
            // still attempted.
            QV_Report("Failed to execute %s: %s, CtlrNum: %d, Iteration: %d \n",
                      "Failed to execute %s: %s, CtlrNum: %d, Iteration: %d \r\n", test_name, payload_name,
                      ctrl_num, i);
        }
    }
}

// Asks for the result of the last test with the "getteststatus" command and prints it. If the
// lookup, the send or the decode fails, nothing is printed.
void QV_VerifyTestStatus(PCDA cda, int iteration) {
    const BMIC_SCSI_DIAGNOSTIC_CDB* cdb = BmicScsiCdbLookup("getteststatus");
    if (cdb == nullptr) {
        return;
    }
    BMIC_SCSI_DIAGNOSTIC_CDB command = *cdb;
    // The reply buffer is sized to BMIC_TEST_RESULT, not to the 36 bytes listed in the table, so
    // the request asks for exactly the bytes the decoder reads.
    VK_BYTE reply[sizeof(BMIC_TEST_RESULT)] = {};
    BMIC_TEST_RESULT result = {};
    SCSIRequest request;
    if (QV_PopulateSCSIRequest(&request, &command, eDATA_TRANSFER_IN, SREQ_DEFAULT_TIMEOUT_INSECS, reply,
                               sizeof(reply)) != nullptr &&
        QV_SendDiagnosticRequest(cda, &request) &&
        QV_DecodeTestResult(pavlin::ByteView(reply, sizeof(reply)), &result)) {
        QV_VerifyTestStatusPrint(&result, iteration);
    }
}

// Reads each field little-endian at its struct offset into a local copy. *result is written only
// when every read succeeds, so a short reply leaves it untouched.
bool QV_DecodeTestResult(pavlin::ByteView reply, BMIC_TEST_RESULT* result) {
    BMIC_TEST_RESULT decoded = {};
    // A null output or any field running past the reply makes the decode fail.
    if (result == nullptr || !reply.read_le(offsetof(BMIC_TEST_RESULT, testId), decoded.testId) ||
        !reply.read_le(offsetof(BMIC_TEST_RESULT, errorCode), decoded.errorCode) ||
        !reply.read_le(offsetof(BMIC_TEST_RESULT, subtestId), decoded.subtestId) ||
        !reply.read_le(offsetof(BMIC_TEST_RESULT, param1), decoded.param1) ||
        !reply.read_le(offsetof(BMIC_TEST_RESULT, param2), decoded.param2) ||
        !reply.read_le(offsetof(BMIC_TEST_RESULT, param3), decoded.param3)) {
        return false;
    }
    *result = decoded;
    return true;
}

// The test and sub-test names go to the log only. The report gets the iteration number and the
// PASS/FAIL text, then the newline.
void QV_VerifyTestStatusPrint(const BMIC_TEST_RESULT* result, int iteration) {
    if (result == nullptr) {
        return;
    }
    // The leading carriage return makes the log entry start at the beginning of the line.
    QV_Log(" \rTestid/subtestid : ");
    LogTestAndSubtest(*result);
    QV_Report("  Result: Iteration: %d ", "Result: Iteration: %d ", iteration);
    PrintAndLogErrorCode(result->errorCode);
    QV_ReportOut("\n");
}

// ---- Runners --------------------------------------------------------------------------------------

void QV_DiagCacheLFSRfill(int ctrl_num, VK_BYTE iterations) {
    // Like each runner below, this pairs a header with one test-table name and one payload name.
    // The payload, not the shared CDB, selects the sub-test.
    RunSubtest("CacheTest : LFSR Cache Fill ctrlNum: %d, iteration %d\n", "cachetest", "CACHE_LFSR_FILL",
               ctrl_num, iterations);
}

void QV_DiagCachePatfill(int ctrl_num, VK_BYTE iterations) {
    RunSubtest("CacheTest : Pattern Fill ctrlNum: %d, iteration %d\n", "cachetest", "CACHE_PATTERN_FILL",
               ctrl_num, iterations);
}

void QV_DiagCacheWalkingOnes(int ctrl_num, VK_BYTE iterations) {
    RunSubtest("CacheTest : Walking Ones ctrlNum: %d, iteration %d\n", "cachetest", "CACHE_WALKING_ONES",
               ctrl_num, iterations);
}

void QV_DiagCacheWalkingZeros(int ctrl_num, VK_BYTE iterations) {
    RunSubtest("CacheTest : Walking Zeros ctrlNum: %d, iteration %d\n", "cachetest", "CACHE_WALKING_ZEROS",
               ctrl_num, iterations);
}

void QV_DiagCacheDataInversion(int ctrl_num, VK_BYTE iterations) {
    RunSubtest("CacheTest : Data Inversion ctrlNum: %d, iteration %d\n", "cachetest", "CACHE_DATA_INVERSION",
               ctrl_num, iterations);
}

// The memory runners all send "memorytest" and differ only in their payload row.
void QV_DiagMemMovingInvLong(int ctrl_num, VK_BYTE iterations) {
    RunSubtest("MemoryTest : Moving Inversion Long ctrlNum: %d, iteration %d\n", "memorytest",
               "MEM_MOVING_INVR_LONG", ctrl_num, iterations);
}

void QV_DiagMemMovingInvTurbo(int ctrl_num, VK_BYTE iterations) {
    RunSubtest("MemoryTest : Moving Inversion Turbo ctrlNum: %d, iteration %d\n", "memorytest",
               "MEM_MOVING_INVR_TURBO", ctrl_num, iterations);
}

void QV_DiagMemMovingInvFBT(int ctrl_num, VK_BYTE iterations) {
    RunSubtest("MemoryTest : Moving Inversion FBT ctrlNum: %d, iteration %d\n", "memorytest",
               "MEM_MOVING_INVR_FBT", ctrl_num, iterations);
}

void QV_DiagGetCorrEccCount(int ctrl_num, VK_BYTE iterations) {
    RunSubtest("MemoryTest : Get Corrected ECC Count ctrlNum: %d, iteration %d\n", "memorytest",
               "GET_CORRECTED_ECC_COUNT", ctrl_num, iterations);
}

// The SAS runners send "sastest"; the pattern runners below send "saspatterntest".
void QV_DiagWrRdComp(int ctrl_num, VK_BYTE iterations) {
    RunSubtest("SasTest : Write Read Compare: ctrlNum: %d, iteration %d\n", "sastest", "SAS_WR_RD_COMP",
               ctrl_num, iterations);
}

void QV_DiagLongWrRdComp(int ctrl_num, VK_BYTE iterations) {
    RunSubtest("SasTest : Long Write Read Compare: ctrlNum: %d, iteration %d\n", "sastest",
               "SAS_LONG_WR_RD_COMP", ctrl_num, iterations);
}

void QV_DiagJtpat(int ctrl_num, VK_BYTE iterations) {
    RunSubtest("SasPatternTest : JTPAT: ctrlNum : %d, iteration %d\n", "saspatterntest", "SAS_JTPAT",
               ctrl_num, iterations);
}

void QV_DiagRandom(int ctrl_num, VK_BYTE iterations) {
    RunSubtest("SasPatternTest : Random: ctrlNum : %d, iteration %d\n", "saspatterntest", "SAS_RANDOM",
               ctrl_num, iterations);
}

void QV_DiagJtpatRandom(int ctrl_num, VK_BYTE iterations) {
    RunSubtest("SasPatternTest : JTPAT Random: ctrlNum : %d, iteration %d\n", "saspatterntest",
               "SAS_JTPAT_RANDOM", ctrl_num, iterations);
}

void QV_DiagD10_2(int ctrl_num, VK_BYTE iterations) {
    RunSubtest("SasPatternTest : D10.2 HIGH FREQ: ctrlNum : %d, iteration %d\n", "saspatterntest",
               "SAS_HIFH_FREQ", ctrl_num, iterations);
}

void QV_DiagJtpatD10_2(int ctrl_num, VK_BYTE iterations) {
    RunSubtest("SasPatternTest : JTPAT D10.2 HIGH FREQ: ctrlNum : %d, iteration %d\n", "saspatterntest",
               "SAS_JTPAT_D10.2", ctrl_num, iterations);
}

// The LED test's id is not in kTests, so its status is logged as UNKNOWN TEST ID.
void QV_ControllerLedTest(int ctrl_num, VK_BYTE iterations) {
    RunSubtest("ControllerLedTest : ctrlNum: %d, iteration %d\n", "controllerledtest", "CONTROLLER_LED_TEST",
               ctrl_num, iterations);
}

// Runs the five cache sub-tests in order, each for the full count. With 3 iterations that is 15
// test sends, each followed by a status query when the send succeeds.
void QV_CacheTest(int ctrl_num, VK_BYTE iterations) {
    QV_DiagCacheLFSRfill(ctrl_num, iterations);
    QV_DiagCachePatfill(ctrl_num, iterations);
    QV_DiagCacheWalkingOnes(ctrl_num, iterations);
    QV_DiagCacheWalkingZeros(ctrl_num, iterations);
    QV_DiagCacheDataInversion(ctrl_num, iterations);
}

// Runs the four memory sub-tests in order. The ECC count query runs last, after the three
// inversion tests.
void QV_MemoryTest(int ctrl_num, VK_BYTE iterations) {
    QV_DiagMemMovingInvLong(ctrl_num, iterations);
    QV_DiagMemMovingInvTurbo(ctrl_num, iterations);
    QV_DiagMemMovingInvFBT(ctrl_num, iterations);
    QV_DiagGetCorrEccCount(ctrl_num, iterations);
}

// Runs the normal read/write/compare sub-test, then the long one, each for the full count.
void QV_SasTest(int ctrl_num, VK_BYTE iterations) {
    QV_DiagWrRdComp(ctrl_num, iterations);
    QV_DiagLongWrRdComp(ctrl_num, iterations);
}

// Runs the five SAS pattern sub-tests in table order, each for the full count.
void QV_SasPatternTest(int ctrl_num, VK_BYTE iterations) {
    QV_DiagJtpat(ctrl_num, iterations);
    QV_DiagRandom(ctrl_num, iterations);
    QV_DiagJtpatRandom(ctrl_num, iterations);
    QV_DiagD10_2(ctrl_num, iterations);
    QV_DiagJtpatD10_2(ctrl_num, iterations);
}

void QV_DiagRetentionAfterStatus(VK_BYTE backup_power_status, VK_BOOL data_fill, int ctrl_num) {
    // Only this backup power status lets the retention test run.
    constexpr VK_BYTE kPresentAndCharged = 3;
    // A status that could not be read was printed as UNKNOWN: it says nothing of a super-cap.
    if (backup_power_status == kBackupPowerStatusUnread) {
        return;
    }
    // A charged super-cap runs exactly one iteration, filling or verifying as data_fill chooses.
    if (backup_power_status == kPresentAndCharged) {
        QV_ExecuteBMIC("dataretentiontest", data_fill ? "DATA_FILL" : "DATA_VERIFY", 1, eDATA_TRANSFER_OUT,
                       ctrl_num);
        return;
    }
    // The two texts differ only by a trailing space. Any other readable status prints this text to
    // both the report and the log.
    const char* text =
        data_fill ? "To start data retention test, please ensure a fully charged super-cap is attached"
                  : "To start data retention test, please ensure a fully charged super-cap is attached ";
    QV_ReportOut("%s\n", text);
    QV_Log("%s\n", text);
}

// ---- MRAM, diagnostic revision, message counters ---------------------------------------------------

void GenerateData(VK_BYTE* buffer, VK_UINT16 size) {
    // A null buffer is left alone; a size of 0 writes nothing.
    if (buffer == nullptr) {
        return;
    }
    // Even indices get 0x55 and odd indices get 0xAA, so a buffer of 4 bytes reads 55 AA 55 AA.
    for (VK_UINT16 i = 0; i < size; ++i) {
        buffer[i] = (i % 2 == 0) ? 0x55 : 0xAA;
    }
}

// Writes the pattern to MRAM with a STARTED write command, then repeats the CDB with COMPLETED or
// FAILED to close the test. The verdict is FAIL if either send fails.
void QV_MRAMTestDataFill(PCDA cda) {
    const BMIC_SCSI_DIAGNOSTIC_CDB* row = BmicScsiCdbLookup("writeMRAM");
    if (row == nullptr) {
        return;
    }
    // The whole MRAM test buffer lives on the stack for the two sends.
    VK_BYTE data[MRAM_DATA_BUFFER_SIZE];
    GenerateData(data, sizeof(data));
    BMIC_SCSI_DIAGNOSTIC_CDB cdb = *row;
    // The pass kind is set before the first send, and the closing send keeps the same kind.
    PrepareMramCdb(&cdb, MRAM_TEST_WRITE_ENTIRE_SIZE);

    // Set by either send, so one failed send is enough for a FAIL verdict.
    bool failed = false;
    if (!SendMram(cda, &cdb, eDATA_TRANSFER_OUT, data)) {
        // The status printed here is always 0.
        QV_Report("%s : - MRAM write failure (Status = 0x%x)\n",
                  "%s : - MRAM write failure (Status = 0x%x)\n", kMramFillName, 0);
        failed = true;
    }
    // Tell the controller how the write went; its answer changes nothing.
    SetMramStatus(&cdb, failed ? MRAM_TEST_FAILED : MRAM_TEST_WRITE_COMPLETED);
    // A controller that was not told the test completed has not completed it.
    if (!SendMram(cda, &cdb, eDATA_TRANSFER_OUT, data)) {
        // The closing send can fail a write that itself succeeded.
        failed = true;
    }
    // Exactly one verdict line is printed per pass, after both sends.
    PrintMramVerdict(kMramFillName, failed);
}

// Reads the MRAM with a STARTED verify command, then sends the data back with READ_COMPLETED or
// FAILED. The verdict depends only on whether both sends succeed.
void QV_MRAMTestDataVerify(PCDA cda) {
    const BMIC_SCSI_DIAGNOSTIC_CDB* row = BmicScsiCdbLookup("readMRAM");
    if (row == nullptr) {
        return;
    }
    // Zeroed first, so a failed read sends zeros back rather than stack contents.
    VK_BYTE data[MRAM_DATA_BUFFER_SIZE] = {};
    BMIC_SCSI_DIAGNOSTIC_CDB cdb = *row;
    PrepareMramCdb(&cdb, MRAM_TEST_VERIFY_ENTIRE_SIZE);

    bool failed = false;
    // The read fills data in place; that buffer is what the closing send returns.
    if (!SendMram(cda, &cdb, eDATA_TRANSFER_IN, data)) {
        QV_Report("%s : - MRAM read failure (Status = 0x%x)\n", "%s : - MRAM read failure(Status = 0x%x)\n",
                  kMramVerifyName, 0);
        failed = true;
    }
    // The controller compares what it sent with the pattern itself; the data goes back to it.
    SetMramStatus(&cdb, failed ? MRAM_TEST_FAILED : MRAM_TEST_READ_COMPLETED);
    // A controller that was not told the test completed has not completed it.
    if (!SendMram(cda, &cdb, eDATA_TRANSFER_OUT, data)) {
        // As in the fill pass, a failed closing send alone turns the verdict into FAIL.
        failed = true;
    }
    // Exactly one verdict line per pass, after both sends.
    PrintMramVerdict(kMramVerifyName, failed);
}

// Reads four revision bytes and prints three of them as major.minor.build. A failed read prints
// one failure line.
void QV_FWDiagRevision(PCDA cda) {
    const BMIC_SCSI_DIAGNOSTIC_CDB* row = BmicScsiCdbLookup("fwdiagrevision");
    if (row == nullptr) {
        return;
    }
    BMIC_SCSI_DIAGNOSTIC_CDB cdb = *row;
    // Zeroed so that any byte the reply does not set reads as 0.
    VK_BYTE revision[4] = {};
    SCSIRequest request;
    if (QV_PopulateSCSIRequest(&request, &cdb, eDATA_TRANSFER_IN, SREQ_DEFAULT_TIMEOUT_INSECS, revision,
                               sizeof(revision)) != nullptr &&
        QV_SendDiagnosticRequest(cda, &request)) {
        // Major, then the minor in byte 2 before the build in byte 1.
        const pavlin::ByteView reply(revision, sizeof(revision));
        // value_or(0) turns a byte the view cannot read into a zero.
        const int major = reply.u8(0).value_or(0);
        const int minor = reply.u8(2).value_or(0);
        const int build = reply.u8(1).value_or(0);
        QV_Report("Firmware Diag Revision = %d.%d.%d \n", "Firmware Diag Revision = %d.%d.%d \r\n", major,
                  minor, build);
    } else {
        QV_Report("Failed to get Firmware Diag Revision \n", "Failed to get Firmware Diag Revision \r\n");
    }
}

// Reads three one-byte counters and prints them. When any counter is non-zero, it also fetches the
// controller's serial output and reports each line carrying an event keyword.
void QV_SOBMessageCounters(PCDA cda) {
    const BMIC_SCSI_DIAGNOSTIC_CDB* row = BmicScsiCdbLookup("SOBmessagecounters");
    if (row == nullptr) {
        return;
    }
    BMIC_SCSI_DIAGNOSTIC_CDB cdb = *row;
    // One byte per counter, so each count reads from 0 to 255.
    VK_BYTE counters[3] = {};
    SCSIRequest request;
    if (QV_PopulateSCSIRequest(&request, &cdb, eDATA_TRANSFER_IN, SREQ_DEFAULT_TIMEOUT_INSECS, counters,
                               sizeof(counters)) == nullptr ||
        !QV_SendDiagnosticRequest(cda, &request)) {
        QV_Report("Failed to get SOB message counters \n", "Failed to get SOB message counters \r\n");
        return;
    }
    const pavlin::ByteView reply(counters, sizeof(counters));
    // Alerts are in byte 0, errors in byte 1 and warnings in byte 2.
    const int alerts = reply.u8(0).value_or(0);
    const int errors = reply.u8(1).value_or(0);
    const int warnings = reply.u8(2).value_or(0);
    QV_Report("SOB Message Counters \n", "SOB Message Counters \r\n");
    QV_Report("  Alerts   = %d \n  Errors   = %d \n  Warnings = %d \n",
              "  Alerts   = %d \n  Errors   = %d \n  Warnings = %d \n", alerts, errors, warnings);
    // With all counters at zero, the serial log is never fetched.
    if (alerts == 0 && errors == 0 && warnings == 0) {
        return;
    }

    // The banner is written twice: stars and heading go to the report, and then again to the log.
    PrintStarLine(false);
    QV_ReportOut("Parsed events from controller serial log :  \n");
    PrintStarLine(true);
    QV_Log("Parsed events from controller serial log :   \r\n\n");

    VK_DWORD size = 0;
    // The call returns the log buffer and sets size, which starts at 0 so a call that leaves it
    // unset reads as an empty log.
    VK_BYTE* const log = VK_GetControllerSerialOutputBuffer(cda, &size);
    // The owner keeps the returned buffer and its size together for the parse below.
    const pavlin::TrackedBuffer owner(log, size);
    // A null buffer or an empty log ends with one error line and no parsing.
    if (!owner || size == 0) {
        QV_Report(" **error occured while reading log \n", " **error occured while reading log \r\n");
        return;
    }
    // The parse is bounded by the size the controller reported.
    QV_ParseSerialLog(pavlin::ByteView(owner.get(), owner.size()));
}

// Splits the serial log into lines and checks each one for event keywords.
void QV_ParseSerialLog(pavlin::ByteView text) {
    // The log is not terminated: its size is the only bound, and a NUL ends it early.
    for (size_t position = 0; text.u8(position).value_or(0) != '\0';) {
        // A fresh zeroed buffer for each line, so nothing from a longer earlier line survives.
        char line[MAX_LINE_SIZE] = {};
        // The view starts at position, so each call sees only the unread rest of the log.
        const VK_BYTE consumed = QV_GetLine(text.from(position), line);
        // Nothing consumed means there is no more text to read, which stops the loop.
        if (consumed == 0) {
            break;
        }
        // The full buffer size is passed, and QV_ParseLine forces its last byte to be a
        // terminator.
        QV_ParseLine(line, sizeof(line));
        // Advancing by the consumed count, line end included, keeps the newline out of the next
        // line.
        position += consumed;
    }
}

// Copies one line into line and returns how many input bytes it used. A null line uses nothing and
// returns 0.
VK_BYTE QV_GetLine(pavlin::ByteView text, char* line) {
    if (line == nullptr) {
        return 0;
    }
    // The window holds at most MAX_LINE_SIZE - 1 bytes, so the terminator at line[end] always
    // fits.
    const pavlin::ByteView window = text.first(MAX_LINE_SIZE - 1);
    // The line ends at the first NUL or LF inside the window; a line end is consumed but not copied.
    const size_t nul = window.find('\0').value_or(window.size());
    // Example: "ERROR: x\nnext" gives nul equal to the window size and end equal to 8. It copies
    // "ERROR: x" and returns 9.
    const size_t end = window.first(nul).find('\n').value_or(nul);
    window.copy_to(0, line, end);
    line[end] = '\0';
    // A line without an LF or NUL inside the window is cut at the window's edge and uses only the
    // copied bytes, so its tail is read as the next line.
    const bool at_line_end = end < nul;
    return static_cast<VK_BYTE>(end + (at_line_end ? 1 : 0));
}

// Wraps a raw pointer and its available length in a view and splits the line the same way.
VK_BYTE QV_GetLine(const char* position, size_t available, char* line) {
    return QV_GetLine(pavlin::ByteView(position, available), line);
}

// Reports each event keyword found as a whole space-separated word, together with the text that
// follows it. One line with two keywords produces two reports.
void QV_ParseLine(char* line, size_t size) {
    if (line == nullptr || size == 0) {
        return;
    }
    // Forcing the last byte to NUL keeps strlen below inside the buffer.
    line[size - 1] = '\0';
    QV_AsciiTrimSpace(line, size);
    const size_t length = std::strlen(line);
    // Words are split on single spaces. Two spaces in a row give an empty word, which matches
    // nothing; skipping the space still moves the loop forward.
    for (size_t position = 0; position < length;) {
        char word[MAX_ARG_LEN + 1] = {};
        size_t word_length = 0;
        // A word is cut at MAX_ARG_LEN characters, and the remainder is read as the next word, so
        // an overlong word never matches a keyword.
        while (position + word_length < length && word_length < MAX_ARG_LEN &&
               line[position + word_length] != ' ') {
            word[word_length] = line[position + word_length];
            ++word_length;
        }
        position += word_length;
        // Steps over exactly one separating space, so the reported rest starts at the next word.
        if (position < length && line[position] == ' ') {
            ++position;
        }
        // Example: "12:00 ERROR: disk lost" reports "ERROR: disk lost"; the word before the
        // keyword is dropped.
        if (IsEventKeyword(word)) {
            const char* rest = line + position;
            QV_Report("%s %s \n", "%s %s \r\n", word, rest);
        }
    }
}

// ---- Controller PHY error counters ----------------------------------------------------------------

void QV_BuildLinkErrorsFrame(VK_BYTE phy, CSMI_LINK_ERRORS_PT_BUFFER* frame) {
    // A null frame is left unbuilt, and the caller's later send then carries whatever the frame
    // held.
    if (frame == nullptr) {
        return;
    }
    // Zeroing clears the counters and ReturnCode, so only the fields set below carry meaning.
    std::memset(frame, 0, sizeof(*frame));
    // The header length counts the bytes before bPhyIdentifier. For example, a 20-byte offset in a
    // 40-byte frame gives a header length of 20 and a Length of 20.
    frame->HeaderLength = offsetof(CSMI_LINK_ERRORS_PT_BUFFER, bPhyIdentifier);
    frame->Timeout = CSMI_LINK_ERRORS_TIMEOUT_INSECS;
    frame->ControlCode = CSMI_LINK_ERRORS_CONTROL_CODE;
    frame->ReturnCode = 0;
    // Length covers everything from bPhyIdentifier to the end of the frame, counters included.
    frame->Length = sizeof(*frame) - offsetof(CSMI_LINK_ERRORS_PT_BUFFER, bPhyIdentifier);
    // The PHY number goes in one byte, so only PHYs 0 to 255 can be asked for.
    frame->bPhyIdentifier = phy;
}

bool QV_DecodeLinkErrors(pavlin::ByteView reply, CSMI_LINK_ERRORS_PT_BUFFER* frame) {
    // The reply must hold a whole frame before any field is read.
    if (frame == nullptr || !reply.has(0, sizeof(CSMI_LINK_ERRORS_PT_BUFFER))) {
        return false;
    }
    CSMI_LINK_ERRORS_PT_BUFFER decoded = {};
    // Each field is read at its struct offset, little-endian for numbers and as raw bytes for the
    // signature and reserved bytes.
    const bool whole =
        reply.read_le(offsetof(CSMI_LINK_ERRORS_PT_BUFFER, HeaderLength), decoded.HeaderLength) &&
        reply.copy_to(offsetof(CSMI_LINK_ERRORS_PT_BUFFER, Signature), decoded.Signature,
                      sizeof(decoded.Signature)) &&
        reply.read_le(offsetof(CSMI_LINK_ERRORS_PT_BUFFER, Timeout), decoded.Timeout) &&
        reply.read_le(offsetof(CSMI_LINK_ERRORS_PT_BUFFER, ControlCode), decoded.ControlCode) &&
        reply.read_le(offsetof(CSMI_LINK_ERRORS_PT_BUFFER, ReturnCode), decoded.ReturnCode) &&
        reply.read_le(offsetof(CSMI_LINK_ERRORS_PT_BUFFER, Length), decoded.Length) &&
        reply.read_le(offsetof(CSMI_LINK_ERRORS_PT_BUFFER, bPhyIdentifier), decoded.bPhyIdentifier) &&
        reply.read_le(offsetof(CSMI_LINK_ERRORS_PT_BUFFER, bResetCounts), decoded.bResetCounts) &&
        reply.copy_to(offsetof(CSMI_LINK_ERRORS_PT_BUFFER, bReserved), decoded.bReserved,
                      sizeof(decoded.bReserved)) &&
        reply.read_le(offsetof(CSMI_LINK_ERRORS_PT_BUFFER, uInvalidDwordCount), decoded.uInvalidDwordCount) &&
        reply.read_le(offsetof(CSMI_LINK_ERRORS_PT_BUFFER, uRunningDisparityErrorCount),
                      decoded.uRunningDisparityErrorCount) &&
        reply.read_le(offsetof(CSMI_LINK_ERRORS_PT_BUFFER, uLossOfDwordSyncCount),
                      decoded.uLossOfDwordSyncCount) &&
        reply.read_le(offsetof(CSMI_LINK_ERRORS_PT_BUFFER, uPhyResetProblemCount),
                      decoded.uPhyResetProblemCount);
    // A frame the controller failed keeps the zeros it was sent with: they are no counters.
    if (!whole || decoded.ReturnCode != 0) {
        // A non-zero ReturnCode means the controller did not fill in the counters, so *frame is
        // left untouched.
        return false;
    }
    *frame = decoded;
    return true;
}

// Counts the set bits of the connector's PHY map. A map of 0xF0 gives 4, and 64 bits never
// overflow a byte.
VK_BYTE CountPhys(VK_UINT64 phy_map) {
    return static_cast<VK_BYTE>(std::popcount(phy_map));
}

// Asks for one PHY's link error counters, sending the frame and reading it back in the same
// buffer, and prints them or prints a failure line.
void ShowCtlrPHYErrors(PCDA cda, VK_BYTE phy) {
    const BMIC_SCSI_DIAGNOSTIC_CDB* row = BmicScsiCdbLookup("ctlrPHYerrors");
    if (row == nullptr) {
        return;
    }
    // Works on a byte copy of the template so that it can write raw CDB positions directly.
    VK_BYTE cdb[sizeof(BMIC_SCSI_DIAGNOSTIC_CDB)];
    std::memcpy(cdb, row, sizeof(cdb));
    // Byte 5 gets the control code, byte 6 gets 0x68, and bytes 7 and 8 get the frame size, high
    // byte first. A size of 300 would give 0x01 and 0x2C.
    cdb[5] = CSMI_LINK_ERRORS_CONTROL_CODE;
    cdb[6] = 0x68;
    cdb[7] = static_cast<VK_BYTE>(sizeof(CSMI_LINK_ERRORS_PT_BUFFER) >> 8);
    cdb[8] = static_cast<VK_BYTE>(sizeof(CSMI_LINK_ERRORS_PT_BUFFER) & 0xFF);
    // The frame is both the request and the reply: it is sent out, overwritten by the controller,
    // and then decoded.
    CSMI_LINK_ERRORS_PT_BUFFER frame;
    QV_BuildLinkErrorsFrame(phy, &frame);
    // Decoding into a separate zeroed frame means a failed decode never prints half-filled
    // counters.
    CSMI_LINK_ERRORS_PT_BUFFER counters = {};
    SCSIRequest request;
    // A frame that was carried but not answered GOOD, or came back short, holds no counters either.
    if (QV_PopulateSCSIRequest(&request, cdb, eDATA_TRANSFER_INOUT, CSMI_LINK_ERRORS_TIMEOUT_INSECS, &frame,
                               sizeof(frame)) != nullptr &&
        QV_SendDiagnosticRequest(cda, &request) &&
        QV_DecodeLinkErrors(pavlin::ByteView(&frame, sizeof(frame)), &counters)) {
        // Widened to int so the one-byte PHY number prints as a decimal.
        const int number = phy;
        QV_Report("PHY Identifier - %d \n", "PHY Identifier - %d \r\n", number);
        // Counters are unsigned 32-bit: printed as such, they never turn negative.
        QV_Report("  Invalid DWORD count           - %u \n", "  Invalid DWORD count           - %u \r\n",
                  counters.uInvalidDwordCount);
        QV_Report("  Loss of DWORD sync count      - %u \n", "  Loss of DWORD sync count      - %u \r\n",
                  counters.uLossOfDwordSyncCount);
        QV_Report("  PHY reset problem count       - %u \n", "  PHY reset problem count       - %u \r\n",
                  counters.uPhyResetProblemCount);
        QV_Report("  Running disparity error count - %u \n", "  Running disparity error count - %u \r\n",
                  counters.uRunningDisparityErrorCount);
    } else {
        // The failure line names the PHY, so the following PHYs are still tried by the caller's
        // loop.
        QV_Report("Failed to get details of PHY Identifier %d \n",
                  "Failed to get details of PHY Identifier %d \r\n", static_cast<int>(phy));
    }
}

// ---- Command handlers -----------------------------------------------------------------------------

namespace {

// Returns word index of the current command line, counted from 0.
const char* Arg(int index) {
    return QV_GetCommandLine().Word(index);
}

// Returns word index of the current command line read as a number. Callers narrow it to the width
// they need.
VK_UINT16 Number(int index) {
    return QV_GetCommandLine().Number(index);
}

using Runner = void (*)(int, VK_BYTE);

// Binds one sub-test keyword from the command line to the runner it starts.
struct SubtestKeyword {
    const char* keyword;
    Runner runner;
};

// The keyword chooses the sub-test; the list's last runner also takes any keyword the validator let
// through without naming it.
VK_BYTE RunDiagnosticCommand(VK_BYTE test_id, Runner whole_test, std::span<const SubtestKeyword> subtests) {
    // Four words run the whole test; five words run one sub-test chosen by word 3.
    const int words = QV_GetCommandLine().count;
    if (words != 4 && words != 5) {
        return QV_CMD_ARGS_INVALID_SYNTAX;
    }
    // The validator sees the word count and the command id, and any failure code it returns is
    // passed straight back.
    const VK_BYTE result = ValidateCmdLineArgs(static_cast<VK_BYTE>(words), test_id);
    if (result != QV_CMD_SUCCESS) {
        return result;
    }
    // Word 2 is the controller number, which is passed on to the runner.
    const int ctrl_num = Number(2);
    if (words == 4) {
        // Word 3 is the iteration count, cut to a byte, so 300 becomes 44.
        whole_test(ctrl_num, static_cast<VK_BYTE>(Number(3)));
        return QV_CMD_SUCCESS;
    }
    const auto iterations = static_cast<VK_BYTE>(Number(4));
    for (const SubtestKeyword& subtest : subtests) {
        // In the cache list, "datainversion" and any keyword without a match both run the
        // data-inversion runner. Matching is exact, so "jtpat" never catches "jtpatrandom".
        if (&subtest == &subtests.back() || std::strcmp(Arg(3), subtest.keyword) == 0) {
            subtest.runner(ctrl_num, iterations);
            break;
        }
    }
    return QV_CMD_SUCCESS;
}

// The order of the entries matters only for the last one, which serves as the fallback.
constexpr SubtestKeyword kCacheKeywords[] = {
    {"lfsrfill", QV_DiagCacheLFSRfill},           {"patternfill", QV_DiagCachePatfill},
    {"walkingones", QV_DiagCacheWalkingOnes},     {"walkingzeros", QV_DiagCacheWalkingZeros},
    {"datainversion", QV_DiagCacheDataInversion},
};

// The ECC count runner is last, so it also takes any unmatched memory keyword.
constexpr SubtestKeyword kMemoryKeywords[] = {
    {"movinginversionlong", QV_DiagMemMovingInvLong},
    {"movinginversionturbo", QV_DiagMemMovingInvTurbo},
    {"movinginversionfbt", QV_DiagMemMovingInvFBT},
    {"getcorrectedecccount", QV_DiagGetCorrEccCount},
};

// The long compare runner takes any unmatched SAS keyword.
constexpr SubtestKeyword kSasKeywords[] = {
    {"wrrdcomp", QV_DiagWrRdComp},
    {"longwrrdcomp", QV_DiagLongWrRdComp},
};

// The JTPAT-plus-D10.2 runner takes any unmatched pattern keyword.
constexpr SubtestKeyword kSasPatternKeywords[] = {
    {"jtpat", QV_DiagJtpat},
    {"random", QV_DiagRandom},
    {"jtpatrandom", QV_DiagJtpatRandom},
    {"d10.2hfreq", QV_DiagD10_2},
    {"jtpatd10.2hfreq", QV_DiagJtpatD10_2},
};

} // namespace

// Runs the cache diagnostics as a whole or one sub-test, depending on the word count.
VK_BYTE Cli_CacheTest(void) {
    return RunDiagnosticCommand(CLI_CACHETEST, QV_CacheTest, kCacheKeywords);
}

// Runs the memory diagnostics, with the same four-or-five-word handling as the cache test.
VK_BYTE Cli_MemoryTest(void) {
    return RunDiagnosticCommand(CLI_MEMORYTEST, QV_MemoryTest, kMemoryKeywords);
}

// Runs the SAS compare diagnostics, with the same argument handling as the cache test.
VK_BYTE Cli_SasTest(void) {
    return RunDiagnosticCommand(CLI_SASTEST, QV_SasTest, kSasKeywords);
}

// Runs the SAS pattern diagnostics, with the same argument handling as the cache test.
VK_BYTE Cli_SasPatternTest(void) {
    return RunDiagnosticCommand(CLI_SASPATTERNTEST, QV_SasPatternTest, kSasPatternKeywords);
}

// Always validates as a four-word command. Word 2 is the controller number and word 3 the
// iteration count.
VK_BYTE Cli_ControllerLedTest(void) {
    const VK_BYTE result = ValidateCmdLineArgs(4, CLI_CONTROLLERLEDTEST);
    if (result != QV_CMD_SUCCESS) {
        return result;
    }
    QV_ControllerLedTest(Number(2), static_cast<VK_BYTE>(Number(3)));
    return QV_CMD_SUCCESS;
}

// Only "datafill" runs the write pass; any other word that passes validation runs the verify pass.
VK_BYTE Cli_MramTest(void) {
    const VK_BYTE result = ValidateCmdLineArgs(4, CLI_MRAMTEST);
    if (result != QV_CMD_SUCCESS) {
        return result;
    }
    if (std::strcmp(Arg(3), "datafill") == 0) {
        QV_MRAMTestDataFill(pCDA);
    } else {
        QV_MRAMTestDataVerify(pCDA);
    }
    return QV_CMD_SUCCESS;
}

// Validates as a three-word command, then prints the revision or one failure line.
VK_BYTE Cli_FWDiagRevision(void) {
    const VK_BYTE result = ValidateCmdLineArgs(3, CLI_FWDIAGREVISION);
    if (result != QV_CMD_SUCCESS) {
        return result;
    }
    QV_FWDiagRevision(pCDA);
    return QV_CMD_SUCCESS;
}

// Validates as a three-word command, then prints the counters and, when any is non-zero, the
// parsed log events.
VK_BYTE Cli_SOBMessageCounters(void) {
    const VK_BYTE result = ValidateCmdLineArgs(3, CLI_SOBMESSAGECOUNTERS);
    if (result != QV_CMD_SUCCESS) {
        return result;
    }
    QV_SOBMessageCounters(pCDA);
    return QV_CMD_SUCCESS;
}

namespace {

// The frame names a PHY in one byte: PHY numbers past 255 cannot be asked for.
constexpr VK_UINT32 kMaxFramePhys = 256;

// One failure line for PHYs whose numbers could not be learnt.
void PrintUnknownPhyFailure() {
    QV_Report("Failed to get details of PHY Identifier %s \n",
              "Failed to get details of PHY Identifier %s \r\n", "UNKNOWN");
}

// Counts the PHYs from the connector maps, prints the controller model, and queries PHYs 0 up to
// that count. It finishes with one UNKNOWN failure line per read that could not be counted.
void ShowControllerPhyErrors(PCDA cda) {
    VK_UINT32 phys = 0;
    // The PHYs are counted from the connectors; a connector, or their count, that could not be read
    // hides PHYs whose numbers are not known, and each such read gets the failure line.
    const bool counted = VK_RequestSenseSubsystemParametersBuffer(cda);
    // An unreadable parameter buffer counts as one unread read, and no connectors are asked for.
    VK_UINT32 unread = counted ? 0 : 1;
    const VK_WORD connectors = counted ? VK_GetControllerTotalConnectorCount(cda) : 0;
    for (VK_WORD index = 0; index < connectors; ++index) {
        CONTROLLER_CONNECTOR_INFO info;
        // Zeroed so that a failed call cannot leave a stale PHY map.
        std::memset(&info, 0, sizeof(info));
        if (VK_GetControllerConnectorInfo(cda, index, &info)) {
            // Example: two connectors with maps 0x0F and 0xF0 give 8 PHYs, queried as PHYs 0 to 7.
            phys += CountPhys(info.phy_map);
        } else {
            // A connector that cannot be read adds one UNKNOWN line at the end.
            ++unread;
        }
    }
    char vendor[MAX_VENDOR_ID_LEN] = {};
    char family[MAX_FAMILY_ID_LEN] = {};
    char product[MAX_PRODUCT_ID_LEN] = {};
    // As in the controller list: a name the controller could not be asked for is no empty name.
    const bool identified = VK_RequestIdentifyControllerBuffer(cda);
    // The family is read only when QV_ControllerFamilyRead succeeds; otherwise it prints as
    // UNKNOWN.
    const bool family_read = QV_ControllerFamilyRead(cda);
    // Vendor and product are read every time but printed only when the identify buffer was
    // obtained.
    VK_GetControllerVendorID(cda, vendor, sizeof vendor);
    if (family_read) {
        VK_GetControllerFamilyID(cda, family, sizeof family);
    }
    VK_GetControllerProductID(cda, product, sizeof product);
    QV_Report("Controller Model : %-6s %-10s %-10s \n\n", "Controller Model : %-6s %-10s %-10s \r\n\n",
              identified ? vendor : "UNKNOWN", family_read ? family : "UNKNOWN",
              identified ? product : "UNKNOWN");
    // At most 256 PHYs are asked for, because the frame holds the PHY number in one byte.
    for (VK_UINT32 phy = 0; phy < phys && phy < kMaxFramePhys; ++phy) {
        ShowCtlrPHYErrors(cda, static_cast<VK_BYTE>(phy));
    }
    // The UNKNOWN lines come after every counted PHY has been shown.
    for (VK_UINT32 i = 0; i < unread; ++i) {
        PrintUnknownPhyFailure();
    }
}

} // namespace

// Hands ShowControllerPhyErrors to RunControllerWorker under this command's id.
VK_BYTE Cli_ShowCtrlPHYErrors(void) {
    return RunControllerWorker(CLI_SHOWCTRLPHYERRORS, ShowControllerPhyErrors);
}
