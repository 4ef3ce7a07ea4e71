// The command table, argument validation, the mapping of result codes to exit codes, and help.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "externs.h"
#include "golden_file.h"

namespace tool_cli_test {

namespace {

// Every command the tool knows, in table order: keyword, syntax and info texts.
struct DocumentedRow {
    const char* keyword;
    const char* format;
    const char* info;
};

const DocumentedRow kDocumentedRows[] = {
    {"verifyfwversion", "quorvel verifyfwversion <ControllerNumber>", "Verifies Fw Version"},
    {"verifysystempower", "quorvel verifysystempower <ControllerNumber>", "Verifies Power Mode information"},
    {"verifysystemtemperature", "quorvel verifysystemtemperature <ControllerNumber>",
     "Verifies temperature sensor information"},
    {"verifymfg", " quorvel verifymfg <ControllerNumber>", "Verifies MFG section"},
    {"verifycachesize", "quorvel verifycachesize <ControllerNumber>", "Verifies Cache size"},
    {"verifypcieconfig", "quorvel verifypcieconfig <ControllerNumber>", "Verify PCIe configuration"},
    {"verifycpld", "quorvel verifycpld <ControllerNumber>", "Verifies CPLD section"},
    {"getcacheinfo", "quorvel getcacheinfo <ControllerNumber>", "Show controller cache info"},
    {"getfwmiscinfo", "quorvel getfwmiscinfo <ControllerNumber>", "Gets Fw Misc Info"},
    {"getpcieinfo", "quorvel getpcieinfo <ControllerNumber>", "Gets PCIe Information"},
    {"getctrlstatusinfo", "quorvel getctrlstatusinfo <ControllerNumber>", "Gets controller status info"},
    {"getbackuppowerstatus", "quorvel getbackuppowerstatus <ControllerNumber>",
     "Get controller backup power source status info"},
    {"cachetest",
     " quorvel cachetest <ControllerNumber> <iteration> \n\r quorvel cachetest <ControllerNumber> lfsrfill "
     "<iteration> \n\r quorvel cachetest <ControllerNumber> patternfill <iteration> \n\r quorvel cachetest "
     "<ControllerNumber> walkingones <iteration> \n\r quorvel cachetest <ControllerNumber> walkingzeros "
     "<iteration> \n\r quorvel cachetest <ControllerNumber> datainversion <iteration>",
     "Executes cache tests. Valid iteration values 1-100"},
    {"memorytest",
     " quorvel memorytest <ControllerNumber> <iteration> \n\r quorvel memorytest <ControllerNumber> "
     "movinginversionlong <iteration> \n\r quorvel memorytest <ControllerNumber> movinginversionturbo "
     "<iteration> \n\r quorvel memorytest <ControllerNumber> movinginversionfbt <iteration> \n\r quorvel "
     "memorytest <ControllerNumber> getcorrectedecccount <iteration>",
     "Executes memory tests. Valid iteration values 1-100"},
    {"dataretentiontest",
     " quorvel dataretentiontest <ControllerNumber> datafill \n\r quorvel dataretentiontest "
     "<ControllerNumber> "
     "dataverify",
     "Execute data retention test sequence: 1) data fill 2)dirty shutdown(manual) 3)data verify after next "
     "reboot"},
    {"mramtest",
     " quorvel mramtest <ControllerNumber> datafill \n\r quorvel mramtest <ControllerNumber> dataverify",
     "Executes MRAM test sequence: 1) data fill 2)power cycle 3)data verify after next reboot"},
    {"sastest",
     " quorvel sastest <ControllerNumber> <iteration> \n\r quorvel sastest <ControllerNumber> wrrdcomp "
     "<iteration> \n\r quorvel sastest <ControllerNumber> longwrrdcomp <iteration>",
     "Executes SAS tests. Valid iteration values 1-100"},
    {"saspatterntest",
     " quorvel saspatterntest <ControllerNumber> <iteration> \n\r quorvel saspatterntest <ControllerNumber> "
     "jtpat "
     "<iteration> \n\r quorvel saspatterntest <ControllerNumber> random <iteration> \n\r quorvel "
     "saspatterntest "
     "<ControllerNumber> jtpatrandom <iteration> \n\r quorvel saspatterntest <ControllerNumber> d10.2hfreq "
     "<iteration> \n\r quorvel saspatterntest <ControllerNumber> jtpatd10.2hfreq <iteration>",
     "Executes SAS Pattern tests. Valid iteration values 1-100"},
    {"pcieintegritytest", " quorvel pcieintegritytest <ControllerNumber>",
     "This test verifies PCIe Integrity by checking PCIe link errors"},
    {"version", "quorvel version", "Displays Quorvel version"},
    {"help", "quorvel help [cmdName]", "Help Menu Options"},
    {"listcontrollers", "quorvel listcontrollers", "Displays the list of connected controller(s)"},
    {"showdrives", "quorvel showdrives <ControllerNumber>",
     "Displays the list of drives connected to the requested controller"},
    {"showctrlphyerrors", "quorvel showctrlphyerrors <ControllerNumber>",
     "Displays the PHY errors of requested controller"},
    {"ctrlledtest", "quorvel ctrlledtest <ControllerNumber> <iteration>",
     "This test will blink the controller LED five seconds per iteration for the number of iterations "
     "specified"},
    {"fwdiagrevision", "quorvel fwdiagrevision <ControllerNumber>",
     "This test will display the firmware diagnostic revision"},
    {"sobmessagecounters", "quorvel sobmessagecounters <ControllerNumber>",
     "This test will display the number of Alerts, Errors and Warnings that controller has kept track off"},
    {"saslinkratetest", "quorvel saslinkratetest <ControllerNumber>",
     "This test validates that the SAS links on the controller or HBA are all linked up and negotiated to "
     "the "
     "expected link rate"},
    {"testunitready", "quorvel testunitready <ControllerNumber>",
     "This test will send SCSI test unit ready command to all physical drives connected to the requested "
     "controller"},
    {"--set-sn=", "quorvel --set-sn=<SerialNumber(0-14 ASCII characters)> <ControllerNumber>",
     "Modify Controller serial number"},
    {"--flash=", "quorvel --flash=<FirmwareFile.bin> <ControllerNumber>", "Flashes the Controller Firmware"},
    {"--flash-mfgdata=", "quorvel --flash-mfgdata=<MFGData.bin> <ControllerNumber>",
     "Flashes the Controller Manufacturing Data"},
    {"--flash-nvram=", "quorvel --flash-nvram=<SeepromFile.bin> <ControllerNumber>",
     "Flashes the entire SEEPROM NVRAM of Controller"},
    {"--read-mfgdata=", "quorvel --read-mfgdata=<FirmwareFile.bin> <ControllerNumber>",
     "Read Controller Manufacturing Data"},
    {"--set-wwid=", "quorvel --set-wwid=<SeepromWWID(16 hex string)> <ControllerNumber>",
     "Modify Controller Seeprom WWID"},
    {"--preserve=", "quorvel --preserve=<SeepromFile.bin> <ControllerNumber>",
     "Preserves current Manufacturing Data while flashing SEEPROM NVRAM of Controller"},
};

// Fresh arguments, controllers and log for each test; everything is put back afterwards.
class ToolCli : public ::testing::Test {
protected:
    // Saves every global the tests overwrite before touching it, so TearDown can put back the
    // exact values. The memcpy copies the pointer array itself, not what the pointers point at.
    // The log is redirected to a temporary file so LogText can read back whatever the code under
    // test writes.
    void SetUp() override {
        saved_argc_ = gArgc;
        saved_argv_ = gArgv;
        saved_lfp_ = lfp;
        saved_count_ = gNumOfControllersFound;
        saved_pcda_ = pCDA;
        std::memcpy(saved_cdas_, CDAs, sizeof saved_cdas_);
        lfp = std::tmpfile();
        ASSERT_NE(lfp, nullptr);
        // Each controller slot points at its own element of areas_, so Selected can turn whatever
        // pCDA ends up holding back into a 0-based index by address.
        for (int i = 0; i < NUM_OF_CONTROLLERS; ++i) {
            CDAs[i] = &areas_[i];
        }
        // Starts each test with no selection, so a non-null pCDA after a call can only have been
        // set by that call.
        pCDA = nullptr;
    }
    // Closes the temporary log, which also removes it, before lfp is pointed back at the saved
    // stream; the other globals are restored from the copies taken in SetUp.
    void TearDown() override {
        std::fclose(lfp);
        lfp = saved_lfp_;
        gArgc = saved_argc_;
        gArgv = saved_argv_;
        gNumOfControllersFound = saved_count_;
        pCDA = saved_pcda_;
        std::memcpy(CDAs, saved_cdas_, sizeof saved_cdas_);
    }

    // Builds a C-style argv from the strings. args_ owns the characters and argv_ holds pointers
    // into them, so both must stay alive while gArgv is in use. A null entry ends the array as in
    // a real argv, and gArgc leaves it out: {"quorvel", "version"} gives gArgc 2 and gArgv[2] ==
    // nullptr.
    void Args(std::vector<std::string> args) {
        args_ = std::move(args);
        argv_.clear();
        for (auto& a : args_) {
            argv_.push_back(a.data());
        }
        argv_.push_back(nullptr);
        gArgc = static_cast<int>(args_.size());
        gArgv = argv_.data();
    }

    // Flushes first so buffered writes reach the file, then rewinds and reads 256-byte chunks
    // until fread returns 0. The result is the whole log from its start, or an empty string if
    // nothing was written.
    std::string LogText() {
        std::fflush(lfp);
        std::rewind(lfp);
        std::string text;
        char chunk[256];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, lfp)) > 0) {
            text.append(chunk, n);
        }
        return text;
    }

    // Index of the selected data area, or -1.
    int Selected() const {
        // Compares addresses only. A null pCDA, or one pointing outside areas_, falls through to
        // -1.
        for (int i = 0; i < NUM_OF_CONTROLLERS; ++i) {
            if (pCDA == &areas_[i]) {
                return i;
            }
        }
        return -1;
    }

    // The fixture only takes the addresses of these ints and never reads their values.
    int areas_[NUM_OF_CONTROLLERS] = {};
    int saved_argc_ = 0;
    char** saved_argv_ = nullptr;
    FILE* saved_lfp_ = nullptr;
    // Holds gNumOfControllersFound, which the tests overwrite for each case.
    VK_UINT32 saved_count_ = 0;
    PCDA saved_pcda_ = nullptr;
    PCDA saved_cdas_[NUM_OF_CONTROLLERS] = {};
    // Replaced as a whole by each Args call; argv_ is rebuilt in the same call, so its pointers
    // always refer to the current args_.
    std::vector<std::string> args_;
    std::vector<char*> argv_;
};

// Plain keywords must match the whole argument exactly, case included. Keywords ending in '='
// match any argument that starts with them, so "--flash=a=b" names "--flash=". The case
// "--flash-mfgdata=x.bin" shows that a shared leading "--flash" is not enough. Empty and null
// arguments name nothing.
TEST(ToolCommandTable, KeywordMatching) {
    // Gives "--", 200 'f' characters and "=", 203 characters in all: a long option-shaped argument
    // that still does not start with "--flash=".
    const std::string long_prefix = "--" + std::string(200, 'f') + "=";
    struct Case {
        const char* argument;
        const char* keyword;
        VK_BYTE names;
    } cases[] = {
        {"version", "version", 1},
        {"version2", "version", 0},
        {"versio", "version", 0},
        {"Version", "version", 0},
        {"", "version", 0},
        {nullptr, "version", 0},
        {"--flash=/tmp/version.bin", "--flash=", 1},
        {"--flash=", "--flash=", 1},
        {"--flash=a=b", "--flash=", 1},
        {"--flash", "--flash=", 0},
        {"--flash-mfgdata=x.bin", "--flash=", 0},
        {"--flash=x.bin", "--flash-mfgdata=", 0},
        {"x--flash=y", "--flash=", 0},
        {"version=1", "version", 0},
        {long_prefix.c_str(), "--flash=", 0},
    };
    // The null case is printed as "(none)" because streaming a null char pointer is undefined.
    for (const auto& c : cases) {
        EXPECT_EQ(IsArgumentForKeyword(c.argument, c.keyword), c.names)
            << (c.argument != nullptr ? c.argument : "(none)") << " / " << c.keyword;
    }
}

// The rows present are documented rows with their texts, in the documented order; the table ends
// with "EOL" and no handler.
TEST(ToolCommandTable, RowsFollowTheDocumentedTable) {
    // The commands that run today, in table order: a lost or added row shows here.
    const std::vector<std::string> built = {
        "verifyfwversion",   "verifysystempower", "verifysystemtemperature",
        "verifymfg",         "verifycachesize",   "verifypcieconfig",
        "verifycpld",        "getcacheinfo",      "getfwmiscinfo",
        "getpcieinfo",       "getctrlstatusinfo", "getbackuppowerstatus",
        "cachetest",         "memorytest",        "dataretentiontest",
        "mramtest",          "sastest",           "saspatterntest",
        "pcieintegritytest", "version",           "help",
        "listcontrollers",   "showdrives",        "showctrlphyerrors",
        "ctrlledtest",       "fwdiagrevision",    "sobmessagecounters",
        "saslinkratetest",   "testunitready",     "--set-sn=",
        "--flash=",          "--flash-mfgdata=",  "--flash-nvram=",
        "--read-mfgdata=",   "--set-wwid=",       "--preserve="};
    // Collects every table name in order for the final comparison with built.
    std::vector<std::string> present;
    size_t next_documented = 0;
    size_t i = 0;
    // Walks the table until the first row whose cmd handler is null; i is left at that row, which
    // is then checked as the terminator.
    for (; cliCommandT[i].cmd != nullptr; ++i) {
        present.emplace_back(cliCommandT[i].testName);
        const CLI_COMMAND_TABLE& row = cliCommandT[i];
        SCOPED_TRACE(row.testName);
        // Searches forward only, from just past the last match. Documented rows may be skipped,
        // but a row out of order, or a repeated row, finds nothing and fails. Example: if the
        // table went "version" then "verifycpld", the search for "verifycpld" would start after
        // "version" and reach the end.
        size_t k = next_documented;
        while (k < std::size(kDocumentedRows) && std::strcmp(kDocumentedRows[k].keyword, row.testName) != 0) {
            ++k;
        }
        // ASSERT rather than EXPECT: without a match the cursor is meaningless for every later
        // row, so the loop stops here.
        ASSERT_LT(k, std::size(kDocumentedRows)) << "undocumented or out of order";
        EXPECT_STREQ(row.format, kDocumentedRows[k].format);
        EXPECT_STREQ(row.info, kDocumentedRows[k].info);
        next_documented = k + 1;
    }
    // The terminator row has the name "EOL" and empty syntax and info texts.
    EXPECT_STREQ(cliCommandT[i].testName, "EOL");
    EXPECT_STREQ(cliCommandT[i].info, "");
    EXPECT_STREQ(cliCommandT[i].format, "");
    // Needed because the forward search allows documented rows to be skipped; only this exact list
    // catches a row that has gone missing from the table or been added to it.
    EXPECT_EQ(present, built);
}

// IsCommandValid returns 1 only when gArgv[1] names a table row. For a known name QV_CliParser
// runs that row; otherwise it reports invalid syntax.
TEST_F(ToolCli, DispatchByFirstArgument) {
    Args({"quorvel", "version"});
    EXPECT_EQ(IsCommandValid(), 1);
    // The version command prints to standard output only; the empty log check that follows shows
    // it writes nothing there.
    testing::internal::CaptureStdout();
    EXPECT_EQ(QV_CliParser(), QV_CMD_SUCCESS);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Quorvel Version = 5.6.1 \n");
    EXPECT_EQ(LogText(), "");

    // "EOL" is the terminator's name but not a command, and matching is case-sensitive, so
    // "VERSION" fails.
    for (const char* unknown : {"bogus", "versionx", "VERSION", "", "EOL"}) {
        Args({"quorvel", unknown});
        EXPECT_EQ(IsCommandValid(), 0) << unknown;
        EXPECT_EQ(QV_CliParser(), QV_CMD_ARGS_INVALID_SYNTAX) << unknown;
    }
    // With only the program name there is no command to look up.
    Args({"quorvel"});
    EXPECT_EQ(IsCommandValid(), 0);
}

// Each case sets the arguments and the number of controllers found, then checks the result code
// and which data area, if any, got selected.
TEST_F(ToolCli, ValidationByCommandFamily) {
    struct Case {
        std::vector<std::string> args;
        // Argument count the command takes, including the program name: 3 for "q verifycpld 1".
        VK_BYTE expected_args;
        VK_BYTE id;
        // Written to gNumOfControllersFound; valid controller numbers run from 1 to this value.
        VK_UINT32 controllers;
        VK_BYTE result;
        int selected; // index of the selected data area, -1 for none
    };
    // Controller numbers are 1-based: "2" with two controllers selects area 1. They are read as
    // decimal or with a lower-case "0x" hex prefix, and "0007" is plain 7. The cases show the
    // checks in order: controllers present, then the controller number, then the sub-test name,
    // then the iteration count in 1-100. That is why ("9", "bogus", "0") reports the controller
    // number, and ("1", "bogus", "0") reports syntax with area 0 already selected. A rejected
    // iteration count still leaves the controller selected.
    const Case cases[] = {
        // No controller needed.
        {{"q", "version"}, 2, CLI_VERSION, 0, QV_CMD_SUCCESS, -1},
        {{"q", "version", "extra"}, 2, CLI_VERSION, 1, QV_CMD_ARGS_INVALID_SYNTAX, -1},
        {{"q", "help", "verifycpld"}, 3, CLI_HELP, 0, QV_CMD_SUCCESS, -1},
        {{"q", "listcontrollers"}, 2, CLI_LISTCONTROLLERS, 0, QV_CMD_SUCCESS, -1},
        // Controller numbers.
        {{"q", "verifycpld", "1"}, 3, CLI_VERIFYCPLD, 2, QV_CMD_SUCCESS, 0},
        {{"q", "verifycpld", "2"}, 3, CLI_VERIFYCPLD, 2, QV_CMD_SUCCESS, 1},
        {{"q", "verifycpld", "0x2"}, 3, CLI_VERIFYCPLD, 2, QV_CMD_SUCCESS, 1},
        {{"q", "verifycpld", "0007"}, 3, CLI_VERIFYCPLD, 7, QV_CMD_SUCCESS, 6},
        {{"q", "verifycpld", "0"}, 3, CLI_VERIFYCPLD, 2, QV_CMD_ARGS_INVALID_CTLR_NUM, -1},
        {{"q", "verifycpld", "3"}, 3, CLI_VERIFYCPLD, 2, QV_CMD_ARGS_INVALID_CTLR_NUM, -1},
        {{"q", "verifycpld", "one"}, 3, CLI_VERIFYCPLD, 2, QV_CMD_ARGS_INVALID_CTLR_NUM, -1},
        {{"q", "verifycpld", ""}, 3, CLI_VERIFYCPLD, 2, QV_CMD_ARGS_INVALID_CTLR_NUM, -1},
        {{"q", "verifycpld", "0X2"}, 3, CLI_VERIFYCPLD, 2, QV_CMD_ARGS_INVALID_CTLR_NUM, -1},
        {{"q", "verifycpld", "-1"}, 3, CLI_VERIFYCPLD, 2, QV_CMD_ARGS_INVALID_CTLR_NUM, -1},
        // 16-bit accumulation would make these controller 1.
        {{"q", "verifycpld", "65537"}, 3, CLI_VERIFYCPLD, 2, QV_CMD_ARGS_INVALID_CTLR_NUM, -1},
        {{"q", "verifycpld", "-65535"}, 3, CLI_VERIFYCPLD, 2, QV_CMD_ARGS_INVALID_CTLR_NUM, -1},
        {{"q", "verifycpld", "0x10001"}, 3, CLI_VERIFYCPLD, 2, QV_CMD_ARGS_INVALID_CTLR_NUM, -1},
        {{"q", "verifycpld", "4294967297"}, 3, CLI_VERIFYCPLD, 2, QV_CMD_ARGS_INVALID_CTLR_NUM, -1},
        {{"q", "verifycpld"}, 3, CLI_VERIFYCPLD, 2, QV_CMD_ARGS_INVALID_SYNTAX, -1},
        {{"q", "getcacheinfo", "1"}, 3, CLI_GETCACHEINFO, 0, QV_CMD_ARGS_NO_CTLR, -1},
        {{"q", "--flash=a.bin", "1"}, 3, CLI_FLASHROMIMAGE, 1, QV_CMD_SUCCESS, 0},
        {{"q", "--preserve=a.bin", "2"},
         3,
         CLI_PRESERVEMANUFACTURINGDATA,
         1,
         QV_CMD_ARGS_INVALID_CTLR_NUM,
         -1},
        // A trailing "-f <file>" does not count for the commands that read the file.
        {{"q", "verifyfwversion", "1", "-f", "my.cfg"}, 3, CLI_VERIFYFWVERSION, 1, QV_CMD_SUCCESS, 0},
        {{"q", "verifyfwversion", "1", "-f"}, 3, CLI_VERIFYFWVERSION, 1, QV_CMD_ARGS_INVALID_SYNTAX, -1},
        {{"q", "verifyfwversion", "-f", "my.cfg", "1"},
         3,
         CLI_VERIFYFWVERSION,
         1,
         QV_CMD_ARGS_INVALID_SYNTAX,
         -1},
        {{"q", "getcacheinfo", "1", "-f", "x.cfg"}, 3, CLI_GETCACHEINFO, 1, QV_CMD_ARGS_INVALID_SYNTAX, -1},
        // Iteration counts and sub-tests.
        {{"q", "cachetest", "1", "5"}, 4, CLI_CACHETEST, 1, QV_CMD_SUCCESS, 0},
        {{"q", "cachetest", "1", "1"}, 4, CLI_CACHETEST, 1, QV_CMD_SUCCESS, 0},
        {{"q", "cachetest", "1", "100"}, 4, CLI_CACHETEST, 1, QV_CMD_SUCCESS, 0},
        {{"q", "cachetest", "1", "0x64"}, 4, CLI_CACHETEST, 1, QV_CMD_SUCCESS, 0},
        {{"q", "cachetest", "1", "0"}, 4, CLI_CACHETEST, 1, QV_CMD_ARGS_INVALID_ITERATION_NUM, 0},
        {{"q", "cachetest", "1", "101"}, 4, CLI_CACHETEST, 1, QV_CMD_ARGS_INVALID_ITERATION_NUM, 0},
        {{"q", "cachetest", "1", "65537"}, 4, CLI_CACHETEST, 1, QV_CMD_ARGS_INVALID_ITERATION_NUM, 0},
        {{"q", "cachetest", "1", "-65535"}, 4, CLI_CACHETEST, 1, QV_CMD_ARGS_INVALID_ITERATION_NUM, 0},
        {{"q", "cachetest", "1", "ten"}, 4, CLI_CACHETEST, 1, QV_CMD_ARGS_INVALID_ITERATION_NUM, 0},
        {{"q", "cachetest", "1", "lfsrfill", "0"}, 5, CLI_CACHETEST, 1, QV_CMD_ARGS_INVALID_ITERATION_NUM, 0},
        {{"q", "cachetest", "1", "datainversion", "100"}, 5, CLI_CACHETEST, 1, QV_CMD_SUCCESS, 0},
        {{"q", "cachetest", "1", "bogus", "5"}, 5, CLI_CACHETEST, 1, QV_CMD_ARGS_INVALID_SYNTAX, 0},
        {{"q", "cachetest", "1", "bogus", "0"}, 5, CLI_CACHETEST, 1, QV_CMD_ARGS_INVALID_SYNTAX, 0},
        {{"q", "cachetest", "9", "bogus", "0"}, 5, CLI_CACHETEST, 1, QV_CMD_ARGS_INVALID_CTLR_NUM, -1},
        {{"q", "cachetest", "9", "lfsrfill", "5"}, 5, CLI_CACHETEST, 1, QV_CMD_ARGS_INVALID_CTLR_NUM, -1},
        {{"q", "cachetest", "1", "lfsrfill", "5"}, 5, CLI_CACHETEST, 0, QV_CMD_ARGS_NO_CTLR, -1},
        {{"q", "memorytest", "1", "lfsrfill", "1"}, 5, CLI_MEMORYTEST, 1, QV_CMD_ARGS_INVALID_SYNTAX, 0},
        {{"q", "memorytest", "1", "getcorrectedecccount", "1"}, 5, CLI_MEMORYTEST, 1, QV_CMD_SUCCESS, 0},
        {{"q", "sastest", "1", "longwrrdcomp", "3"}, 5, CLI_SASTEST, 1, QV_CMD_SUCCESS, 0},
        {{"q", "sastest", "1", "jtpat", "3"}, 5, CLI_SASTEST, 1, QV_CMD_ARGS_INVALID_SYNTAX, 0},
        {{"q", "saspatterntest", "1", "jtpatd10.2hfreq", "3"}, 5, CLI_SASPATTERNTEST, 1, QV_CMD_SUCCESS, 0},
        {{"q", "ctrlledtest", "1", "100"}, 4, CLI_CONTROLLERLEDTEST, 1, QV_CMD_SUCCESS, 0},
        {{"q", "ctrlledtest", "1", "101"}, 4, CLI_CONTROLLERLEDTEST, 1, QV_CMD_ARGS_INVALID_ITERATION_NUM, 0},
        {{"q", "ctrlledtest", "2", "1"}, 4, CLI_CONTROLLERLEDTEST, 1, QV_CMD_ARGS_INVALID_CTLR_NUM, -1},
        // Data fill or verify.
        {{"q", "dataretentiontest", "1", "datafill"}, 4, CLI_DATARETENTIONTEST, 1, QV_CMD_SUCCESS, 0},
        {{"q", "mramtest", "1", "dataverify"}, 4, CLI_MRAMTEST, 1, QV_CMD_SUCCESS, 0},
        {{"q", "mramtest", "1", "fill"}, 4, CLI_MRAMTEST, 1, QV_CMD_ARGS_INVALID_SYNTAX, 0},
        {{"q", "dataretentiontest", "1", "datafill"}, 4, CLI_DATARETENTIONTEST, 0, QV_CMD_ARGS_NO_CTLR, -1},
        // Ids outside the table.
        {{"q", "x", "1"}, 3, CLI_TESTIDNULL, 1, QV_CMD_ARGS_INVALID_SYNTAX, -1},
        {{"q", "x", "1"}, 3, CLI_PRESERVEMANUFACTURINGDATA + 1, 1, QV_CMD_ARGS_INVALID_SYNTAX, -1},
    };
    // Runs every case in one test; the trace names the arguments of any case that fails.
    for (const auto& c : cases) {
        std::string trace;
        for (const auto& a : c.args) {
            trace += a + " ";
        }
        SCOPED_TRACE(trace);
        // Sets the arguments and the controller count before the call, which reads both.
        Args(c.args);
        gNumOfControllersFound = c.controllers;
        // Cleared for each case, so a selection left by the previous case cannot pass for this
        // one.
        pCDA = nullptr;
        EXPECT_EQ(ValidateCmdLineArgs(c.expected_args, c.id), c.result);
        EXPECT_EQ(Selected(), c.selected);
    }
}

// Each case checks the exit code, the text on standard output and the text in the log. Log lines
// end in "\r\n" where the same standard output lines end in "\n". Codes with no message of their
// own print nothing and map to QV_NOT_FOUND; 255 does the same.
TEST_F(ToolCli, ResultCodesToExitCodes) {
    struct Case {
        VK_UINT32 code;
        const char* out;
        const char* log;
        int exit_code;
    } cases[] = {
        {QV_CMD_SUCCESS, "", "", QV_SUCCESS},
        {QV_CMD_ARGS_INVALID_SYNTAX,
         "** Invalid syntax **\nQuorvel - Extended Help Menu \nSyntax: quorvel version \nInfo: Displays "
         "Quorvel "
         "version \n",
         "", QV_INVALID_PARAMETER},
        {QV_CMD_ARGS_NO_CTLR, "ERROR!!! No Controllers were detected \n",
         "ERROR!!! No Controllers were detected \r\n", QV_NOT_FOUND},
        {QV_CMD_ARGS_INVALID_CTLR_NUM,
         "Invalid ControllerNumber. Please enter a valid ControllerNumber \nTotal controllers found = 2 \n",
         "Invalid ControllerNumber. Please enter a valid ControllerNumber \r\nTotal controllers found = 2 "
         "\r\n",
         QV_INVALID_PARAMETER},
        {QV_CMD_ARGS_INVALID_ITERATION_NUM,
         "Invalid iteration number. Please enter a valid iteration number \nValid Range : [1 - 100] \n",
         "Invalid iteration number. Please enter a valid iteration number \r\nValid Range : [1 - 100] \r\n",
         QV_INVALID_PARAMETER},
        {QV_CMD_ARGS_FILE_INVALID_PARAMETER, "", "", QV_NOT_FOUND},
        {QV_CMD_FAILURE, "", "", QV_NOT_FOUND},
        {QV_CMD_WWID_NOT_PROVIDED, "", "", QV_NOT_FOUND},
        {255, "", "", QV_NOT_FOUND},
        // Only the low byte counts.
        {0x100, "", "", QV_SUCCESS},
        {0x102, "ERROR!!! No Controllers were detected \n", "ERROR!!! No Controllers were detected \r\n",
         QV_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // The invalid-syntax message adds extended help for gArgv[1], which is why its expected
        // text shows the syntax and info for "version".
        Args({"quorvel", "version", "extra"});
        // Two controllers, so the invalid-controller message reads "Total controllers found = 2".
        gNumOfControllersFound = 2;
        // A new log for each case, so LogText returns only what this case wrote.
        std::fclose(lfp);
        lfp = std::tmpfile();
        testing::internal::CaptureStdout();
        // Example: 0x102 keeps only its low byte, 0x02, and so behaves like QV_CMD_ARGS_NO_CTLR.
        EXPECT_EQ(CheckCliErrorCode(c.code), c.exit_code);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
        EXPECT_EQ(LogText(), c.log);
    }
    // Without a log only standard output carries the message.
    std::fclose(lfp);
    // lfp is set to null during the call so the message has no log to go to. The file is kept
    // aside and put back afterwards so that TearDown closes it and LogText can show that nothing
    // reached it.
    lfp = std::tmpfile();
    FILE* log = lfp;
    lfp = nullptr;
    testing::internal::CaptureStdout();
    EXPECT_EQ(CheckCliErrorCode(QV_CMD_ARGS_INVALID_ITERATION_NUM), QV_INVALID_PARAMETER);
    // Only the last line of the message is looked for; the exact texts are covered by the cases
    // above.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Valid Range : [1 - 100] \n"), std::string::npos);
    lfp = log;
    EXPECT_EQ(LogText(), "");
}

// The whole menu: the golden file after its first line, the banner that main prints first.
std::string WholeMenu() {
    const std::string golden = golden::Read("help.txt");
    return golden.substr(golden.find('\n') + 1);
}

// Help prints to standard output only. An unknown name is reported by a message but still returns
// success; only a second argument after the name is a syntax error, and it prints nothing.
TEST_F(ToolCli, HelpMenus) {
    struct Case {
        std::vector<std::string> args;
        VK_BYTE result;
        std::string out;
    };
    // Unlike IsArgumentForKeyword, help compares names whole, so "--flash=" finds its entry but
    // "--flash=x.bin" does not. These help texts differ from the table's info texts: "verifycpld"
    // has its own longer description here.
    const Case cases[] = {
        {{"quorvel", "help"}, QV_CMD_SUCCESS, WholeMenu()},
        {{"quorvel", "help", "verifycpld"},
         QV_CMD_SUCCESS,
         "Quorvel - Help Menu\n Usage: quorvel verifycpld <ControllerNumber>\n Info: Verify CPLD test forces "
         "the "
         "controller to auto-flash the on-board CPLD device with the image found in the active ROM\n "
         "Example: "
         "quorvel verifycpld 1\n Sample Output:\n CPLD Programming Verification test : - PASS\n\n"},
        // No sample output: nothing after the example.
        {{"quorvel", "help", "help"},
         QV_CMD_SUCCESS,
         "Quorvel - Help Menu\n Usage: quorvel help [cmdName]\n Info: Displays the help menu.\n Example: "
         "quorvel "
         "help\n\r quorvel help verifyfwversion\n\n\r\n"},
        // Help rows are found by exact name, whether or not the command is in the table yet.
        {{"quorvel", "help", "--flash="},
         QV_CMD_SUCCESS,
         "Quorvel - Help Menu\n Usage: quorvel --flash=<RomFile.bin> <ControllerNumber>\n Info: This command "
         "will "
         "flash the controller Firmware,\n Example: quorvel --flash=pelko.bin 1 \n Sample Output:\n Flashing "
         "Controller : SUCCESS. \n\r A reboot will be required to activate new firmware.\n\n"},
        {{"quorvel", "help", "nosuch"},
         QV_CMD_SUCCESS,
         "Quorvel - Help Menu\nInvalid cmdName \nExecute quorvel help for available commands \n"},
        {{"quorvel", "help", "--flash=x.bin"},
         QV_CMD_SUCCESS,
         "Quorvel - Help Menu\nInvalid cmdName \nExecute quorvel help for available commands \n"},
        {{"quorvel", "help", "a", "b"}, QV_CMD_ARGS_INVALID_SYNTAX, ""},
    };
    for (const auto& c : cases) {
        // Names the looked-up command in a failure, or "(all)" for the full menu.
        SCOPED_TRACE(c.args.size() > 2 ? c.args[2] : "(all)");
        Args(c.args);
        testing::internal::CaptureStdout();
        EXPECT_EQ(Cli_ShowHelp(), c.result);
        // The expected texts contain "\n\r" and "\r\n" pairs, so they are compared byte for byte.
        EXPECT_TRUE(golden::SameBytes(testing::internal::GetCapturedStdout(), c.out));
    }
    EXPECT_EQ(LogText(), "") << "help is never logged";
}

// With a null first argument no header line is printed. The syntax and info lines repeat the table
// row's format and info texts for "help". An unknown name such as "bogus" gets only the header and
// the title line, with no syntax or info lines.
TEST_F(ToolCli, ExtendedHelp) {
    testing::internal::CaptureStdout();
    ShowExtendedHelp(nullptr, "help");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Quorvel - Extended Help Menu \nSyntax: quorvel help [cmdName] \nInfo: Help Menu Options \n");
    testing::internal::CaptureStdout();
    ShowExtendedHelp("** Invalid syntax **", "bogus");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "** Invalid syntax **\nQuorvel - Extended Help Menu \n");
    EXPECT_EQ(LogText(), "");
}

} // namespace

} // namespace tool_cli_test
