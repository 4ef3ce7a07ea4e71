// Verification commands: one property of the selected controller, PASS or FAIL. A FAIL is the
// command's answer, not an error: the handlers return success after it.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "bmic.h"
#include "cli.h"
#include "ctlrinfo.h"
#include "externs.h"
#include "ptelm_cda.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"

namespace {

// The timeout handed to QV_PopulateSCSIRequest for every diagnostic CDB this file sends; the value
// is passed on unchanged.
constexpr VK_BYTE kToolReadTimeout = 1;

// The whole line, however long the texts it carries.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats twice: a first pass with a null buffer only measures, a second writes. For "%s: %d" with
// "A" and 7, the length is 4, the buffer grows to 5 for the terminator, then shrinks back to 4. A
// negative length (a formatting error) or an empty result gives an empty string.
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf consumes args, so the second pass needs its own copy; reusing args would
    // be undefined.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        // Drops the terminator vsnprintf wrote, so size() equals the formatted length.
        text.resize(static_cast<size_t>(length));
    }
    va_end(again);
    return text;
}

// Sends one of the tool's diagnostic CDBs; true only when it was carried and answered GOOD.
bool SendToolCommand(PCDA cda, const char* name, EnTransferType direction, void* data, VK_UINT32 size) {
    // An unknown name gives false before any request is built or sent.
    const BMIC_SCSI_DIAGNOSTIC_CDB* row = BmicScsiCdbLookup(name);
    if (row == nullptr) {
        return false;
    }
    // The request is built from this local copy, so the table row itself is never handed to it.
    BMIC_SCSI_DIAGNOSTIC_CDB cdb = *row;
    SCSIRequest request;
    // A null result from populating short-circuits the send, so a request that could not be built
    // is never sent.
    return QV_PopulateSCSIRequest(&request, &cdb, direction, kToolReadTimeout, data, size) != nullptr &&
           QV_SendDiagnosticRequest(cda, &request);
}

// Goes to standard output only; nothing of it reaches the log.
void PrintSendFailure() {
    QV_ReportOut("Failed to send request to the controller \n");
}

} // namespace

// With STRING_ARG both pointers are null-terminated texts compared by strcmp; with INTEGER_ARG
// both point to a VK_UINT16. Any other kind prints nothing at all. For name "X", expected 2 and
// actual 3 the line is "X: FAIL (eValue: 2/aValue: 3)", ending in " \n" on screen and " \r\n" in
// the log.
void QV_VerifyDisplayLogResult(const void* expected, const void* actual, VK_BYTE kind, const char* name) {
    std::string line;
    if (kind == STRING_ARG) {
        const auto* e = static_cast<const char*>(expected);
        const auto* a = static_cast<const char*>(actual);
        line = Format("%s: %s (eValue: %s/aValue: %s)", name, std::strcmp(e, a) == 0 ? "PASS" : "FAIL", e, a);
    } else if (kind == INTEGER_ARG) {
        const VK_UINT16 e = *static_cast<const VK_UINT16*>(expected);
        const VK_UINT16 a = *static_cast<const VK_UINT16*>(actual);
        // Each VK_UINT16 is promoted to int for %d, so the whole range 0 to 65535 prints without a
        // sign.
        line = Format("%s: %s (eValue: %d/aValue: %d)", name, e == a ? "PASS" : "FAIL", e, a);
    } else {
        return;
    }
    QV_Report("%s \n", "%s \r\n", line.c_str());
}

void QV_VerifyFwVersion(PCDA cda) {
    // Zeroed, so if the getter writes nothing the comparison sees an empty text.
    char version[MAX_FW_VERSION_LEN] = {};
    VK_GetControllerFirmwareVersion(cda, version, sizeof version);
    QV_VerifyDisplayLogResult(verifyTestExpectedValue.fwVersion, version, STRING_ARG,
                              "Firmware version verification test");
}

void QV_VerifySystemPowerInfo(PCDA cda) {
    static const char kName[] = "Powermode verification test";
    // Without the replies the word has no warnings to show: that is no PASS. The page loader fails too
    // when IDENTIFY, which says whether there are pages, cannot be read.
    const bool pages_unread = !VK_RequestFeaturePages(cda);
    // When the pages cannot be loaded, neither of the other two calls is made. The power mode
    // buffer is requested only when the controller reports support; otherwise the word is read
    // without it.
    if (pages_unread || (VK_ControllerSupportsPowerModes(cda) != 0 && !VK_RequestGetPowerModeBuffer(cda))) {
        QV_Report("%s : FAIL Unable to read the power mode information\n",
                  "%s : FAIL Unable to read the power mode information \r\n", kName);
        return;
    }
    const VK_WORD word = VK_GetPowerModeInformation(cda);
    // Only the bits inside the warning mask decide. Any other bit set in the word still gives
    // PASS.
    if ((word & kPowerModeWarningMask) == 0) {
        QV_Report("%s : PASS\n", "%s : PASS \r\n", kName);
        return;
    }
    static const struct {
        VK_WORD bit;
        const char* out;
        const char* log;
    } kWarnings[] = {
        {kPowerModeWarningRebootRequired, "%s : FAIL PowerMode Warning : RebootRequired\n",
         "%s : FAIL PowerMode Warning : RebootRequired \r\n"},
        {kPowerModeWarningTemp, "%s : FAIL PowerMode Warning Temperature\n",
         "%s : FAIL PowerMode Warning Temperature \r\n"},
        {kPowerModeWarningNewMode, "%s : FAIL PowerModeWarning NewMode\n",
         "%s : FAIL PowerMode Warning NewMode \r\n"},
        {kPowerModeWarningConfigChange, "%s : FAIL PowerModeWarning ConfigChange\n",
         "%s : FAIL PowerMode Warning ConfigChange \r\n"},
        {kPowerModeWarningRebootPower, "%s : FAIL PowerModeWarning RebootPower\n",
         "%s : FAIL PowerMode Warning RebootPower \r\n"},
        {kPowerModeWarningRebootPerformance, "%s : FAIL PowerMode Warning RebootPerformance\n",
         "%s : FAIL PowerMode Warning RebootPerformance \r\n"},
    };
    // Each set warning bit prints its own FAIL line, so a word carrying two listed bits prints two
    // lines.
    for (const auto& w : kWarnings) {
        if (word & w.bit) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            // The formats come from the table rather than literals, hence the suppressed warning.
            // Each format holds exactly one %s, filled by kName.
            QV_Report(w.out, w.log, kName);
#pragma GCC diagnostic pop
        }
    }
}

void QV_VerifyControllerTemperatureSensorInfo(PCDA cda) {
    static const char kName[] = "Controller temperature verification test";
    // The getter writes the count only when it has records.
    VK_DWORD count = 0;
    // count stays 0 when the getter writes none.
    PCONTROLLER_TEMPERATURE_SENSOR_INFO sensors = VK_GetControllerTemperatureSensorsInfo(cda, &count);
    // The message is printed, but the function goes on. A null list forces count to 0, so the loop
    // below never runs.
    if (sensors == nullptr || count == 0) {
        QV_Report("%s : Failed to get Sensors info \n", "%s : Failed to get Sensors info \n", kName);
    }
    if (sensors == nullptr) {
        count = 0;
    }
    // With more sensors than SENSOR_COUNT, no sensor is checked at all, since the expected arrays
    // are indexed by i.
    if (count > SENSOR_COUNT) {
        QV_Report("%s : Detected a board with %u sensors. Max Sensor Count Supported %d\n",
                  "%s : Detected a board with %u sensors. Max Sensor Count Supported %d\n", kName, count,
                  SENSOR_COUNT);
    } else {
        const std::string dashes = std::string(85, '-') + " \n";
        for (VK_DWORD i = 0; i < count; ++i) {
            const int index = static_cast<int>(i);
            const unsigned min = verifyTestExpectedValue.sensorTempMin[i];
            const unsigned max = verifyTestExpectedValue.sensorTempMax[i];
            const VK_UINT32 current = sensors[i].current_reading;
            const VK_UINT32 highest = sensors[i].max_reading;
            // The highest recorded reading only adds a warning line. The verdict rests on the
            // current reading alone.
            if (highest > max) {
                QV_Report(
                    "%s : Temperature Sensor index : %d Max temperature %u is more than the Expected "
                    "Maximum Temp %u \n",
                    "%s : Temperature Sensor index : %d Max temperature %u is more than the Expected Maximum "
                    "Temp %u \r\n",
                    kName, index, highest, max);
            }
            // Both bounds are inclusive: with min 20 and max 80, a reading of 80 passes and 81
            // fails.
            const bool fail = current < min || current > max;
            // Printed in three lines, logged in one whose wording depends on the verdict.
            QV_ReportOut("%s : Temperature Sensor index %d - %s\n", kName, index, fail ? "FAIL" : "PASS");
            QV_ReportOut(
                "Sensor Index-%d: Expected Minimum Temp: %u Expected Maximum Temp: %u Current Temp: %u \n",
                index, min, max, current);
            QV_ReportOut("%s", dashes.c_str());
            if (fail) {
                QV_Log("%s : Temperature Sensor - FAIL  sensorIndex: %d sensorCurrtemp:%u, "
                       "verifyTestExpectedValue.sensorTempMin: %u, verifyTestExpectedValue.sensorTempMax: "
                       "%u\r\n",
                       kName, index, current, min, max);
            } else {
                QV_Log("%s : Temperature Sensor index %d - PASS \r\n", kName, index);
            }
        }
    }
    // Reached on every path, including the over-count one, so the list is released whenever the
    // getter returned one.
    if (sensors != nullptr) {
        VK_DestroyControllerTemperatureSensorsInfo(sensors);
    }
}

void QV_VerifyCache(PCDA cda) {
    static const char kName[] = "Cache size verification test";
    // The getter's 0 without the cache status is no size: the verdict cannot be PASS, whatever was
    // expected.
    if (!VK_RequestSenseCacheConfigStatusBuffer(cda)) {
        // With an expected 4096 this prints "Cache size verification test: FAIL (eValue:
        // 4096/aValue: UNKNOWN)".
        const int expected = verifyTestExpectedValue.cacheSize;
        const std::string line = Format("%s: FAIL (eValue: %d/aValue: UNKNOWN)", kName, expected);
        QV_Report("%s \n", "%s \r\n", line.c_str());
        return;
    }
    const VK_UINT16 actual = VK_GetControllerTotalCacheSize(cda);
    // With INTEGER_ARG, the expected field is read through a VK_UINT16 pointer.
    QV_VerifyDisplayLogResult(&verifyTestExpectedValue.cacheSize, &actual, INTEGER_ARG, kName);
}

VK_BYTE QV_PCIeGetInfo(PCDA cda, PCIeLinkInfo* info) {
    // A missing CDB returns 0 before anything is sent and without the send-failure message;
    // callers then print their own failure line.
    if (info == nullptr || BmicScsiCdbLookup("readPCIeValues") == nullptr) {
        return 0;
    }
    VK_BYTE registers[PCIE_CAPABILITY_REGISTERS_SIZE] = {};
    if (!SendToolCommand(cda, "readPCIeValues", eDATA_TRANSFER_IN, registers, sizeof registers)) {
        PrintSendFailure();
        return 0;
    }
    // The decoder sees the whole register block. 0 from it makes the callers report the test as
    // failed, not as FAIL.
    return QV_DecodePCIeLinkInfo(pavlin::ByteView(registers, sizeof registers), info) ? 1 : 0;
}

void QV_VerifyPCIeConfig(PCDA cda) {
    PCIeLinkInfo info{};
    if (!QV_PCIeGetInfo(cda, &info)) {
        QV_Report("PCIe Test failed\n", "PCIe Test failed \r\n");
        return;
    }
    // Copied into VK_UINT16 locals because the display function reads both values through
    // VK_UINT16 pointers.
    const VK_UINT16 speed = info.CurrentLinkSpeed;
    const VK_UINT16 width = info.NegotiatedLinkWidth;
    QV_VerifyDisplayLogResult(&verifyTestExpectedValue.pcieLinkRate, &speed, INTEGER_ARG,
                              "PCIe Link Speed test");
    QV_VerifyDisplayLogResult(&verifyTestExpectedValue.pcieLinkWidth, &width, INTEGER_ARG,
                              "PCIe Link Width test");
}

void QV_PCIeIntegrityTest(PCDA cda) {
    PCIeLinkInfo info{};
    if (!QV_PCIeGetInfo(cda, &info)) {
        QV_Report("PCIe Integrity Test failed\n", "PCIe Integrity Test failed \r\n");
        return;
    }
    // Any nonzero error count is a FAIL, however small.
    if (info.LinkErrors != 0) {
        QV_Report("PCIe Integrity test - FAIL \n", "PCIe Integrity test - FAIL \r\n");
    } else {
        QV_Report("PCIe Integrity test - PASS \n", "PCIe Integrity test - PASS \r\n");
    }
}

void QV_VerifyMfg(PCDA cda) {
    VK_BYTE record[HOST_MFG_RECORD_SIZE] = {};
    char wwn[MAX_WWN_LEN] = {};
    char serial[MAX_WWN_LEN] = {};
    // When the table has no such CDB, the send is skipped and the still-zeroed record goes on to
    // the signature check.
    if (BmicScsiCdbLookup("readI2CHostMFG") != nullptr &&
        !SendToolCommand(cda, "readI2CHostMFG", eDATA_TRANSFER_IN, record, sizeof record)) {
        PrintSendFailure();
        return;
    }
    if (!QV_HostMfgSignatureValid(pavlin::ByteView(record, sizeof record))) {
        QV_Report(" Manufacturing section verification: Invalid signature - FAIL\n",
                  "Manufacturing section verification: Invalid signature - FAIL\r\n");
        return;
    }
    // A WWN that could not be read verifies nothing; the factory placeholders mean the section was
    // never programmed.
    VK_GetControllerWWN(cda, wwn, sizeof wwn);
    // An empty or placeholder WWN fails at once, without reading the serial number.
    bool pass = wwn[0] != '\0' && std::strcmp(wwn, "50123456789ABC00") != 0;
    if (pass) {
        VK_GetControllerSerialNumber(cda, serial, sizeof serial);
        pass = serial[0] != '\0' && std::strcmp(serial, "000001") != 0;
    }
    QV_Report("Manufacturing section verification test - %s\n",
              "Manufacturing section verification test - %s\r\n", pass ? "PASS" : "FAIL");
}

void QV_VerifyCPLD(PCDA cda) {
    static const char kName[] = "CPLD Programming Verification test";
    // Without the CDB, nothing is sent and nothing is printed, neither PASS nor FAIL.
    if (BmicScsiCdbLookup("verifycpld") == nullptr) {
        return;
    }
    // The CDB keeps its 0x26 while its 8 data bytes go out.
    if (SendToolCommand(cda, "verifycpld", eDATA_TRANSFER_OUT, buffer, 8)) {
        // PASS means only that the first 8 bytes of buffer were carried and answered GOOD.
        QV_Report("%s : - PASS \n", "%s : - PASS \r\n", kName);
    } else {
        QV_Report("%s : - FAIL \n", "%s : - FAIL \r\n", kName);
    }
}

// ---- Handlers -----------------------------------------------------------------------------------

VK_BYTE Cli_VerifyFwVer(void) {
    // Each of these handlers passes its command id and the matching verify function to
    // RunControllerWorker and returns its result unchanged.
    return RunControllerWorker(CLI_VERIFYFWVERSION, QV_VerifyFwVersion);
}

VK_BYTE Cli_VerifySystemPower(void) {
    return RunControllerWorker(CLI_VERIFYSYSTEMPOWER, QV_VerifySystemPowerInfo);
}

VK_BYTE Cli_VerifySystemTemperature(void) {
    return RunControllerWorker(CLI_VERIFYSYSTEMTEMPERATURE, QV_VerifyControllerTemperatureSensorInfo);
}

VK_BYTE Cli_VerifyMfg(void) {
    return RunControllerWorker(CLI_VERIFYMFG, QV_VerifyMfg);
}

VK_BYTE Cli_VerifyCacheSize(void) {
    // The argument count is checked against the command first, and any code other than success is
    // returned as is.
    const VK_BYTE result = ValidateCmdLineArgs(3, CLI_VERIFYCACHESIZE);
    if (result != QV_CMD_SUCCESS) {
        return result;
    }
    // Without an expected cache size from the configuration file, an error code is returned
    // instead of a verdict, and the controller is never asked.
    if (!IsExpectedSourceCfgFile("cachesize")) {
        QV_ReportOut("ERROR!!! Unable to retrieve the expected value from the configuration file.\n");
        return QV_CMD_ARGS_FILE_INVALID_PARAMETER;
    }
    QV_VerifyCache(pCDA);
    // Returned whether the verdict was PASS or FAIL.
    return QV_CMD_SUCCESS;
}

VK_BYTE Cli_VerifyPCIeConfig(void) {
    return RunControllerWorker(CLI_VERIFYPCIECONFIG, QV_VerifyPCIeConfig);
}

VK_BYTE Cli_VerifyCpld(void) {
    return RunControllerWorker(CLI_VERIFYCPLD, QV_VerifyCPLD);
}

VK_BYTE Cli_PcieIntegrityTest(void) {
    return RunControllerWorker(CLI_PCIEINTEGRITYTEST, QV_PCIeIntegrityTest);
}
