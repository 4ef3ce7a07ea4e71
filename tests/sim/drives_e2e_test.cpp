// The drive and PHY commands end to end: the real binary through the launcher on a legacy controller
// in HBA mode with two SATA drives (sim/scenarios/hba_link_faults.json). Standard output and diagslog.txt
// byte for byte, the exit code, and every command the controller received with the data it carried.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quorvel_run.h"

namespace drives_e2e_test {

namespace {

using qvtest::LogHeader;
using qvtest::MaskTimes;
using qvtest::RunQuorvel;
using qvtest::WorkDir;
using json = nlohmann::json;
using qvtest::kCacheStatus;
using qvtest::kIdentify;
using qvtest::kParameters;
using qvtest::Sent;

const std::string kBanner = "Quorvel Version 5.6.1 \n";
const std::string kNode = "/dev/sg1";

const Sent kDrive0{"26 00 00 00 00 00 15 0C 00 00 00 00 00 00 00 00", ""}; // identify physical drive 0
const Sent kDrive1{"26 00 01 00 00 00 15 0C 00 00 00 00 00 00 00 00", ""};
const Sent kDrive2{"26 00 02 00 00 00 15 0C 00 00 00 00 00 00 00 00", ""};
const Sent kDrive3{"26 00 03 00 00 00 15 0C 00 00 00 00 00 00 00 00", ""};
const Sent kSubsystem{"26 00 00 00 00 00 66 06 D0 00 00 00 00 00 00 00", ""};
const Sent kReportPhysicalLuns{"C3 02 00 00 00 00 00 00 03 08 00 00", ""};
// TEST UNIT READY, no data, at each drive's LUN address.
const Sent kTur0{"00 00 00 00 00 00", "", "00 00 00 00 00 00 00 01"};
const Sent kTur1{"00 00 00 00 00 00", "", "00 00 00 00 00 00 01 01"};
const Sent kTur2{"00 00 00 00 00 00", "", "00 00 00 00 00 00 02 01"};
const Sent kTur3{"00 00 00 00 00 00", "", "00 00 00 00 00 00 03 01"};

// The get-link-errors frame of one PHY as it goes out: header 28, timeout 60, code 22, length 20.
Sent LinkErrorsFrame(const std::string& phy) {
    return {"27 00 00 00 00 16 68 00 30 00 00 00 00 00 00 00",
            "1C 00 00 00 00 00 00 00 00 00 00 00 3C 00 00 00 16 00 00 00 00 00 00 00 14 00 00 00 " + phy +
                " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"};
}

const std::vector<Sent> kEightFrames = {kIdentify,
                                        kParameters,
                                        kCacheStatus,
                                        kSubsystem,
                                        LinkErrorsFrame("00"),
                                        LinkErrorsFrame("01"),
                                        LinkErrorsFrame("02"),
                                        LinkErrorsFrame("03"),
                                        LinkErrorsFrame("04"),
                                        LinkErrorsFrame("05"),
                                        LinkErrorsFrame("06"),
                                        LinkErrorsFrame("07")};

json HbaScenario() {
    std::ifstream in(std::string(QUORVEL_SOURCE_DIR) + "/sim/scenarios/hba_link_faults.json");
    return json::parse(in);
}

json& Fw(json& scenario) {
    return scenario["controllers"][0]["fw"];
}

struct Case {
    std::string name;
    json scenario;
    std::vector<std::string> args;
    std::string out; // after the banner
    std::string log; // after the header
    std::vector<Sent> sent;
};

std::vector<Sent> AllReceived(const qvtest::Run& run) {
    return qvtest::Received(run, kNode);
}

// `received` picks what a case states of the commands the controller received: all of them, or only
// some where the rest are not what the case is about.
void CheckAll(const std::vector<Case>& cases,
              const std::function<std::vector<Sent>(const qvtest::Run&)>& received = AllReceived) {
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) {
            line += " " + a;
        }
        SCOPED_TRACE(c.name + ": quorvel" + line);
        WorkDir dir;
        const qvtest::Run run = RunQuorvel(dir, c.scenario, c.args);
        EXPECT_EQ(run.out, kBanner + c.out);
        EXPECT_EQ(run.status, 0);
        ASSERT_TRUE(run.log.has_value());
        EXPECT_EQ(MaskTimes(*run.log), LogHeader(c.args) + c.log);
        EXPECT_EQ(received(run), c.sent);
    }
}

const std::string kDashes(97, '-');

std::string Counters(const std::string& phy, int invalid, int sync, int reset, int disparity,
                     const char* end) {
    return "PHY Identifier - " + phy + " " + end + "  Invalid DWORD count           - " +
           std::to_string(invalid) + " " + end + "  Loss of DWORD sync count      - " + std::to_string(sync) +
           " " + end + "  PHY reset problem count       - " + std::to_string(reset) + " " + end +
           "  Running disparity error count - " + std::to_string(disparity) + " " + end;
}

// The HBA scenario's PHY counters: PHY 0 counts invalid DWORDs and PHY 5 cannot be read.
std::string HbaPhyCounters(const char* end) {
    std::string out;
    for (const char* phy : {"0", "1", "2", "3", "4", "5", "6", "7"}) {
        const std::string p = phy;
        out += p == "5" ? std::string("Failed to get details of PHY Identifier 5 ") + end
                        : Counters(p, p == "0" ? 3 : 0, 0, 0, 0, end);
    }
    return out;
}

TEST(DriveCommandsE2E, HbaControllerWithTwoSataDrives) {
    const std::string phys_out =
        "Controller Model : ZOLT              VeskRAID 7391 \n\n" + HbaPhyCounters("\n");
    const std::string phys_log =
        "Controller Model : ZOLT              VeskRAID 7391 \r\n\n" + HbaPhyCounters("\r\n");
    CheckAll({
        {"drive list",
         HbaScenario(),
         {"showdrives", "1"},
         "Drives connected to the requested controller \n" + kDashes +
             " \n"
             "Index:0, Port:Box:Bay 1I:1:4, Drive status level:Informational:Exposed to OS, Is drive "
             "usable:Yes \n"
             "Index:0, Port:Box:Bay 1I:1:5, Drive status level:Informational:Exposed to OS, Is drive "
             "usable:Yes \n",
         "Drives connected to the requested controller \r\n" + kDashes +
             " \r\n"
             "Index:0, Port:Box:Bay 1I:1:4, Drive status level:Informational:Exposed to OS, Is drive "
             "usable:Yes \r\n"
             "Index:0, Port:Box:Bay 1I:1:5, Drive status level:Informational:Exposed to OS, Is drive "
             "usable:Yes \r\n",
         // Nothing read twice: each drive's identify once, the connectors once.
         {kIdentify, kParameters, kCacheStatus, kDrive0, kDrive1, kSubsystem}},
        {"link rates",
         HbaScenario(),
         {"saslinkratetest", "1"},
         "PdNumber : 0, Port:Box:Bay 1I:1:4, Drive Max Transfer Speed: 6.0 Gbps,PHY Negotiated Transfer "
         "Speed: 6.0 "
         "Gbps, Result:PASS \n"
         "PdNumber : 1, Port:Box:Bay 1I:1:5, Drive Max Transfer Speed: 6.0 Gbps,PHY Negotiated Transfer "
         "Speed: 3.0 "
         "Gbps, Result:FAIL \n",
         "PdNumber : 0, Port:Box:Bay 1I:1:4, Drive Max Transfer Speed: 6.0 Gbps,PHY Negotiated Transfer "
         "Speed: 6.0 "
         "Gbps, Result:PASS \n\r"
         "PdNumber : 1, Port:Box:Bay 1I:1:5, Drive Max Transfer Speed: 6.0 Gbps,PHY Negotiated Transfer "
         "Speed: 3.0 "
         "Gbps, Result:FAIL \n\r",
         {kIdentify, kParameters, kCacheStatus, kDrive0, kDrive1}},
        // Two TEST UNIT READY per drive, each drive's after the REPORT PHYSICAL LUNS that finds it.
        {"test unit ready",
         HbaScenario(),
         {"testunitready", "1"},
         "Drive Number:0, Connector Index:0, Port:Box:Bay 1I:1:4,  Test Command Execution:SUCCESS \n"
         "Drive Number:1, Connector Index:0, Port:Box:Bay 1I:1:5,  Test Command Execution:SUCCESS \n",
         "Drive Number:0, Connector Index:0, Port:Box:Bay 1I:1:4, Test Command Execution:SUCCESS \n"
         "Drive Number:1, Connector Index:0, Port:Box:Bay 1I:1:5, Test Command Execution:SUCCESS \n",
         {kIdentify, kParameters, kCacheStatus, kDrive0, kDrive1, kSubsystem, kReportPhysicalLuns, kTur0,
          kTur0, kTur1, kTur1}},
        // PHY maps 0x0F and 0xF0: PHYs 0 to 7, one frame each; PHY 5's is not carried.
        {"controller PHY errors",
         HbaScenario(),
         {"showctrlphyerrors", "1"},
         phys_out,
         phys_log,
         kEightFrames},
    });
}

TEST(DriveCommandsE2E, NoDrivesPresent) {
    json scenario = HbaScenario();
    Fw(scenario)["drives"] = json::array();
    const std::string out = "No drives connected to the requested controller \n";
    const std::string log = "No drives connected to the requested controller \r\n";
    const std::vector<Sent> start_up = {kIdentify, kParameters, kCacheStatus};
    CheckAll({
        {"drive list", scenario, {"showdrives", "1"}, out, log, start_up},
        {"link rates", scenario, {"saslinkratetest", "1"}, out, log, start_up},
        {"test unit ready", scenario, {"testunitready", "1"}, out, log, start_up},
    });
}

TEST(DriveCommandsE2E, DrivesThatAreNotReady) {
    // Drive 0 answers CHECK CONDITION NOT READY: carried, yet not ready. Drive 1 is missing from
    // REPORT PHYSICAL LUNS: nothing reaches it. Both FAIL and the walk goes on past drive 0.
    json not_ready = HbaScenario();
    Fw(not_ready)["drives"][0]["scsi"] = {{"ready", false}};
    Fw(not_ready)["drives"][1]["reported"] = false;
    // Drive 1's first TEST UNIT READY is not carried; its second one is.
    json not_carried = HbaScenario();
    Fw(not_carried)["faults"] = {{{"scsi", "0x00"}, {"device", 1}, {"nth", 1}, {"count", 1}, {"errno", 5}}};
    CheckAll({
        {"not ready, not reported",
         not_ready,
         {"testunitready", "1"},
         "Drive Number:0, Connector Index:0, Port:Box:Bay 1I:1:4,  Test Command Execution:FAIL \n"
         "Drive Number:1, Connector Index:0, Port:Box:Bay 1I:1:5,  Test Command Execution:FAIL \n",
         "Drive Number:0, Connector Index:0, Port:Box:Bay 1I:1:4, Test Command Execution:FAIL \n"
         "Drive Number:1, Connector Index:0, Port:Box:Bay 1I:1:5, Test Command Execution:FAIL \n",
         {kIdentify, kParameters, kCacheStatus, kDrive0, kDrive1, kSubsystem, kReportPhysicalLuns, kTur0,
          kTur0, kReportPhysicalLuns, kReportPhysicalLuns}},
        {"not carried once",
         not_carried,
         {"testunitready", "1"},
         "Drive Number:0, Connector Index:0, Port:Box:Bay 1I:1:4,  Test Command Execution:SUCCESS \n"
         "Drive Number:1, Connector Index:0, Port:Box:Bay 1I:1:5,  Test Command Execution:FAIL \n",
         "Drive Number:0, Connector Index:0, Port:Box:Bay 1I:1:4, Test Command Execution:SUCCESS \n"
         "Drive Number:1, Connector Index:0, Port:Box:Bay 1I:1:5, Test Command Execution:SUCCESS \n",
         {kIdentify, kParameters, kCacheStatus, kDrive0, kDrive1, kSubsystem, kReportPhysicalLuns, kTur0,
          kTur0, kTur1, kTur1}},
    });
}

// The same controller and drives behind a SIS controller: every drive command travels tunnelled in
// a CSMI SSP frame inside BMIC write 0x68, and its answer comes back only in the frame.
TEST(DriveCommandsE2E, SisControllerNotReadyDriveFails) {
    json scenario = HbaScenario();
    json& controller = scenario["controllers"][0];
    controller.erase("scsi");
    controller["driver"] = "xovraid";
    controller["protocol"] = "sis";
    controller["pci_address"] = "0000:86:00.0";
    controller["hosts"] = {4};
    Fw(scenario)["drives"][1]["scsi"] = {{"ready", false}};
    const std::vector<std::string> args = {"testunitready", "1"};
    WorkDir dir;
    const qvtest::Run run = RunQuorvel(dir, scenario, args);
    EXPECT_EQ(run.out,
              kBanner +
                  "Drive Number:0, Connector Index:0, Port:Box:Bay 1I:1:4,  Test Command "
                  "Execution:SUCCESS \n"
                  "Drive Number:1, Connector Index:0, Port:Box:Bay 1I:1:5,  Test Command Execution:FAIL \n");
    EXPECT_EQ(run.status, 0);
    ASSERT_TRUE(run.log.has_value());
    EXPECT_EQ(MaskTimes(*run.log),
              LogHeader(args) +
                  "Drive Number:0, Connector Index:0, Port:Box:Bay 1I:1:4, Test Command Execution:SUCCESS \n"
                  "Drive Number:1, Connector Index:0, Port:Box:Bay 1I:1:5, Test Command Execution:FAIL \n");
    // Two TEST UNIT READY per drive, each in a 372-byte frame sent both ways (SRB flags 0xC0).
    std::vector<std::string> tunnelled;
    for (const auto& r : run.requests) {
        const json& d = r.contains("decoded") ? r["decoded"] : json();
        if (r.value("node", "") == "/dev/xov0" && d.is_object() && d.contains("csmi")) {
            tunnelled.push_back(std::to_string(d["SrbFlags"].get<int>()) + " " + d["cdb"].get<std::string>() +
                                " | " + d["csmi"]["cdb"].get<std::string>() + " @ " +
                                d["csmi"]["lun"].get<std::string>());
        }
    }
    const std::string carrier = "192 27 00 00 00 00 18 68 01 74 00 00 00 00 00 00 00 | 00 00 00 00 00 00 @ ";
    EXPECT_EQ(tunnelled, (std::vector<std::string>{
                             carrier + "00 00 00 00 00 00 00 01", carrier + "00 00 00 00 00 00 00 01",
                             carrier + "00 00 00 00 00 00 01 01", carrier + "00 00 00 00 00 00 01 01"}));
}

TEST(DriveCommandsE2E, LinkRatesOutsideTheKnownSpeeds) {
    // A maximum of 12.0 Gbps negotiated at it passes; a code past the names is UNKNOWN and fails.
    json scenario = HbaScenario();
    Fw(scenario)["drives"][0]["phys"][0].update(
        {{"max_rate", 11}, {"physical_rate", 11}, {"logical_rate", 11}});
    Fw(scenario)["drives"][1]["phys"][0].update(
        {{"max_rate", 13}, {"physical_rate", 13}, {"logical_rate", 13}});
    CheckAll({
        {"12 Gbps and code 13",
         scenario,
         {"saslinkratetest", "1"},
         "PdNumber : 0, Port:Box:Bay 1I:1:4, Drive Max Transfer Speed: 12.0 Gbps,PHY Negotiated Transfer "
         "Speed: "
         "12.0 Gbps, Result:PASS \n"
         "PdNumber : 1, Port:Box:Bay 1I:1:5, Drive Max Transfer Speed: UNKNOWN,PHY Negotiated Transfer "
         "Speed: "
         "UNKNOWN, Result:FAIL \n",
         "PdNumber : 0, Port:Box:Bay 1I:1:4, Drive Max Transfer Speed: 12.0 Gbps,PHY Negotiated Transfer "
         "Speed: "
         "12.0 Gbps, Result:PASS \n\r"
         "PdNumber : 1, Port:Box:Bay 1I:1:5, Drive Max Transfer Speed: UNKNOWN,PHY Negotiated Transfer "
         "Speed: "
         "UNKNOWN, Result:FAIL \n\r",
         {kIdentify, kParameters, kCacheStatus, kDrive0, kDrive1}},
    });
}

TEST(DriveCommandsE2E, LinkErrorFramesTheControllerFailed) {
    // PHY 0 answers with ReturnCode 3, PHY 1 with CHECK CONDITION: both keep the zeros they were sent
    // with, and neither is shown as counters. PHY 2's counters each at its own offset.
    json scenario = HbaScenario();
    Fw(scenario)["phy_errors"] = {{{"phy", 0}, {"invalid_dword", 3}, {"return_code", 3}},
                                  {{"phy", 1}, {"sense", "70 00 04 00 00 00 00 0A 00 00 00 00 44 00"}},
                                  {{"phy", 2},
                                   {"invalid_dword", 4294967295u},
                                   {"running_disparity", 7},
                                   {"loss_of_sync", 8},
                                   {"phy_reset_problem", 9}}};
    std::string out = "Controller Model : ZOLT              VeskRAID 7391 \n\n"
                      "Failed to get details of PHY Identifier 0 \n"
                      "Failed to get details of PHY Identifier 1 \n"
                      "PHY Identifier - 2 \n"
                      "  Invalid DWORD count           - 4294967295 \n"
                      "  Loss of DWORD sync count      - 8 \n"
                      "  PHY reset problem count       - 9 \n"
                      "  Running disparity error count - 7 \n";
    std::string log = "Controller Model : ZOLT              VeskRAID 7391 \r\n\n"
                      "Failed to get details of PHY Identifier 0 \r\n"
                      "Failed to get details of PHY Identifier 1 \r\n"
                      "PHY Identifier - 2 \r\n"
                      "  Invalid DWORD count           - 4294967295 \r\n"
                      "  Loss of DWORD sync count      - 8 \r\n"
                      "  PHY reset problem count       - 9 \r\n"
                      "  Running disparity error count - 7 \r\n";
    for (const char* phy : {"3", "4", "5", "6", "7"}) {
        out += Counters(phy, 0, 0, 0, 0, "\n");
        log += Counters(phy, 0, 0, 0, 0, "\r\n");
    }
    CheckAll({{"failed frames", scenario, {"showctrlphyerrors", "1"}, out, log, kEightFrames}});
}

// Every drive identify, or the subsystem parameters, refused: at the walk and whenever read again.
TEST(DriveCommandsE2E, RecordsThatCouldNotBeReadAreUnknown) {
    const json refused_sense = "70 00 05 00 00 00 00 0A 00 00 00 00 24 00";
    json no_identify = HbaScenario();
    Fw(no_identify)["faults"] = {{{"bmic", 0x15}, {"count", 0}, {"sense", refused_sense}}};
    json no_subsystem = HbaScenario();
    Fw(no_subsystem)["faults"] = {{{"bmic", 0x66}, {"count", 0}, {"sense", refused_sense}}};
    const std::string unknown_drive =
        "Index:UNKNOWN, Port:Box:Bay UNKNOWN, Drive status level:UNKNOWN, Is drive usable:UNKNOWN ";
    auto unknown_rates = [](int pd) {
        return "PdNumber : " + std::to_string(pd) +
               ", Port:Box:Bay UNKNOWN, Drive Max Transfer Speed: UNKNOWN,PHY Negotiated Transfer Speed: "
               "UNKNOWN, Result:UNKNOWN ";
    };
    // Counting the drives loads each identify twice; the report asks once more for each drive and
    // then leaves it alone.
    const std::vector<Sent> no_identify_sent = {kIdentify, kParameters, kCacheStatus, kDrive0,
                                                kDrive1,   kDrive0,     kDrive1};
    CheckAll({
        // Healthy drives were shown as failed and unusable on connector 65535.
        {"showdrives without identify",
         no_identify,
         {"showdrives", "1"},
         "Drives connected to the requested controller \n" + kDashes + " \n" + unknown_drive + "\n" +
             unknown_drive + "\n",
         "Drives connected to the requested controller \r\n" + kDashes + " \r\n" + unknown_drive + "\r\n" +
             unknown_drive + "\r\n",
         no_identify_sent},
        // ... and failed the link-rate test.
        {"saslinkratetest without identify",
         no_identify,
         {"saslinkratetest", "1"},
         unknown_rates(0) + "\n" + unknown_rates(1) + "\n",
         unknown_rates(0) + "\n\r" + unknown_rates(1) + "\n\r",
         no_identify_sent},
        // The drives are still asked, at the addresses the controller reports; only where they lie
        // is unknown.
        {"testunitready without identify",
         no_identify,
         {"testunitready", "1"},
         "Drive Number:0, Connector Index:UNKNOWN, Port:Box:Bay UNKNOWN,  Test Command Execution:SUCCESS \n"
         "Drive Number:1, Connector Index:UNKNOWN, Port:Box:Bay UNKNOWN,  Test Command Execution:SUCCESS \n",
         "Drive Number:0, Connector Index:UNKNOWN, Port:Box:Bay UNKNOWN, Test Command Execution:SUCCESS \n"
         "Drive Number:1, Connector Index:UNKNOWN, Port:Box:Bay UNKNOWN, Test Command Execution:SUCCESS \n",
         {kIdentify, kParameters, kCacheStatus, kDrive0, kDrive1, kDrive0, kReportPhysicalLuns, kTur0, kTur0,
          kDrive1, kTur1, kTur1}},
        // For each drive the report asks for the connectors, and the drive's status word for its
        // connector and that connector's mode: the status itself rests on the drive's identify.
        {"showdrives without the connectors",
         no_subsystem,
         {"showdrives", "1"},
         "Drives connected to the requested controller \n" + kDashes +
             " \n"
             "Index:UNKNOWN, Port:Box:Bay 1I:1:4, Drive status level:Informational:Exposed to OS, Is drive "
             "usable:Yes \n"
             "Index:UNKNOWN, Port:Box:Bay 1I:1:5, Drive status level:Informational:Exposed to OS, Is drive "
             "usable:Yes \n",
         "Drives connected to the requested controller \r\n" + kDashes +
             " \r\n"
             "Index:UNKNOWN, Port:Box:Bay 1I:1:4, Drive status level:Informational:Exposed to OS, Is drive "
             "usable:Yes \r\n"
             "Index:UNKNOWN, Port:Box:Bay 1I:1:5, Drive status level:Informational:Exposed to OS, Is drive "
             "usable:Yes \r\n",
         {kIdentify, kParameters, kCacheStatus, kDrive0, kDrive1, kSubsystem, kSubsystem, kSubsystem,
          kSubsystem, kSubsystem, kSubsystem}},
        // No PHY was listed and nothing said why.
        {"showctrlphyerrors without the connectors",
         no_subsystem,
         {"showctrlphyerrors", "1"},
         "Controller Model : ZOLT              VeskRAID 7391 \n\n"
         "Failed to get details of PHY Identifier UNKNOWN \n",
         "Controller Model : ZOLT              VeskRAID 7391 \r\n\n"
         "Failed to get details of PHY Identifier UNKNOWN \r\n",
         {kIdentify, kParameters, kCacheStatus, kSubsystem}},
    });
}

// A RAID controller with feature pages (sim/scenarios/mirror_two_unassigned.json): drives 0 and 1 in
// a mirror that is rebuilding drive 1, drive 2 exposed to the OS (the drive page says exposure is
// reported), drive 3 unassigned. Its status words rest on the feature pages and on the array model;
// neither read is a reading when it fails, so the drive's level and usability are UNKNOWN, while its
// location and its TEST UNIT READY still are what they are.
json RebuildingMirror() {
    std::ifstream in(std::string(QUORVEL_SOURCE_DIR) + "/sim/scenarios/mirror_two_unassigned.json");
    json scenario = json::parse(in);
    json& fw = Fw(scenario);
    fw["feature_page_changes"] = {{{"page", "drive"}, {"data", "08 4C 03"}}};
    fw["drives"][2]["misc_drive_flags"] = 0x4000;
    fw["logical_drives"][0]["unit_status"] = 5;
    fw["logical_drives"][0]["rebuilding_drive"] = 1;
    return scenario;
}

json WithFault(json scenario, json fault) {
    scenario["controllers"][0]["faults"] = json::array({std::move(fault)});
    return scenario;
}

// The drives' texts of a listing, one per drive with its level and usability, or UNKNOWN for a list
// that could not be read at all.
std::string Listing(const std::vector<std::pair<std::string, std::string>>& words, const char* end) {
    const std::pair<const char*, const char*> places[] = {
        {"0", "1I:1:1"}, {"0", "1I:1:2"}, {"0", "1I:1:3"}, {"1", "2I:1:6"}};
    std::string text =
        std::string("Drives connected to the requested controller ") + end + kDashes + " " + end;
    if (words.empty()) {
        return text +
               "Index:UNKNOWN, Port:Box:Bay UNKNOWN, Drive status level:UNKNOWN, Is drive usable:UNKNOWN " +
               end;
    }
    for (size_t i = 0; i < words.size(); ++i) {
        text += std::string("Index:") + places[i].first + ", Port:Box:Bay " + places[i].second +
                ", Drive status level:" + words[i].first + ", Is drive usable:" + words[i].second + " " + end;
    }
    return text;
}

json Failing(int bmic, const json& effect, int count) {
    json fault = effect;
    fault["bmic"] = bmic;
    fault["count"] = count;
    return fault;
}

// How the controller fails a read, as the driver reports it: BUSY without data, CHECK CONDITION, or
// two bytes moved (half the header) and the underrun reported.
const std::pair<const char*, json> kFailures[] = {
    {"BUSY", {{"not_executed", 8}, {"command_status", 1}}},
    {"CHECK CONDITION",
     {{"scsi_status", 2},
      {"command_status", 1},
      {"sense", {0x70, 0, 0x02, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x04, 0x01}}}},
    {"short", {{"data_in_length", 2}, {"reported_data_length", 2}, {"command_status", 2}}},
};

TEST(DriveCommandsE2E, StatusFromUnreadPagesOrModelIsUnknown) {
    using Words = std::vector<std::pair<std::string, std::string>>;
    const Words read = {{"Ok", "Yes"},
                        {"Informational:Rebuilding", "Yes"},
                        {"Informational:Exposed to OS", "Yes"},
                        {"Ok", "Yes"}};
    const std::pair<std::string, std::string> unknown = {"UNKNOWN", "UNKNOWN"};
    const Words none_read = {unknown, unknown, unknown, unknown};
    // The drives are IDENTIFY's, so each is listed; only the first drive's status word waits on the
    // model build that failed, and the next drive's build reads the logical drive again.
    const Words first_unread = {unknown, read[1], read[2], read[3]};
    struct Row {
        std::string name;
        json scenario;
        Words words; // empty: the drive list itself could not be read
    };
    std::vector<Row> rows = {{"everything answered", RebuildingMirror(), read}};
    for (const auto& [failure, effect] : kFailures) {
        const std::string f = failure;
        rows.push_back(
            {"pages " + f + " once", WithFault(RebuildingMirror(), Failing(0x61, effect, 1)), read});
        rows.push_back({"pages " + f + " every time", WithFault(RebuildingMirror(), Failing(0x61, effect, 0)),
                        none_read});
        rows.push_back({"logical drive status " + f + " once",
                        WithFault(RebuildingMirror(), Failing(0x12, effect, 1)), first_unread});
        rows.push_back({"logical drive status " + f + " every time",
                        WithFault(RebuildingMirror(), Failing(0x12, effect, 0)), none_read});
        rows.push_back({"logical drive configuration " + f + " once",
                        WithFault(RebuildingMirror(), Failing(0x50, effect, 1)), first_unread});
        rows.push_back({"logical drive configuration " + f + " every time",
                        WithFault(RebuildingMirror(), Failing(0x50, effect, 0)), none_read});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WorkDir dir;
        const qvtest::Run run = RunQuorvel(dir, row.scenario, {"showdrives", "1"});
        EXPECT_EQ(run.out, kBanner + Listing(row.words, "\n"));
        ASSERT_TRUE(run.log.has_value());
        EXPECT_EQ(MaskTimes(*run.log), LogHeader({"showdrives", "1"}) + Listing(row.words, "\r\n"));
    }
}

// The first controller of the shipped inventory (sim/scenarios/inventory_with_faults.json): two
// enclosures, boxes 0 and 1. With box 1's read refused, the drives are found without it and the
// enclosures are read short; the pass after reads box 1 alone once more and then keeps what it has,
// so a refusal costs one read more per run, not a sweep of all 16 boxes for every drive property. The
// drives are IDENTIFY's, so the listing is the same in every case.
TEST(DriveCommandsE2E, ARefusedEnclosureIsAskedOnceMorePerRunNotByEveryGetter) {
    auto inventory = [](std::optional<json> fault) {
        std::ifstream in(std::string(QUORVEL_SOURCE_DIR) + "/sim/scenarios/inventory_with_faults.json");
        json scenario = json::parse(in);
        if (fault) {
            (*fault)["bmic"] = "0x65";
            (*fault)["device"] = 1;
            Fw(scenario)["faults"] = json::array({*fault});
        }
        return scenario;
    };
    const json busy = {{"not_executed", 8}};
    const json check = {{"sense", "70 00 02 00 00 00 00 0A 00 00 00 00 04 01"}};
    auto count = [](json fault, int n) {
        fault["count"] = n;
        return fault;
    };
    std::vector<int> sweep(16);
    for (int box = 0; box < 16; ++box) {
        sweep[box] = box;
    }
    std::vector<int> swept_and_retried = sweep;
    swept_and_retried.push_back(1);
    struct Row {
        std::string name;
        json scenario;
        std::vector<int> boxes; // the boxes read, in order
    };
    const std::vector<Row> rows = {
        {"every box answered", inventory(std::nullopt), {0, 1}},
        {"box 1 BUSY once", inventory(count(busy, 1)), swept_and_retried},
        {"box 1 BUSY every time", inventory(count(busy, 0)), swept_and_retried},
        {"box 1 CHECK CONDITION once", inventory(count(check, 1)), swept_and_retried},
        {"box 1 CHECK CONDITION every time", inventory(count(check, 0)), swept_and_retried},
    };
    const std::string listing =
        "Drives connected to the requested controller \n" + kDashes +
        " \n"
        "Index:0, Port:Box:Bay Port 1I:1:1, Drive status level:Ok, Is drive usable:Yes \n"
        "Index:0, Port:Box:Bay Port 1I:1:2, Drive status level:Ok, Is drive usable:Yes \n"
        "Index:0, Port:Box:Bay Port 1I:1:3, Drive status level:Ok, Is drive usable:Yes \n"
        "Index:0, Port:Box:Bay Port 1I:1:4, Drive status level:Ok, Is drive usable:Yes \n"
        "Index:1, Port:Box:Bay Port 2I:1:5, Drive status level:Failed:Failed, Is drive "
        "usable:No \n"
        "Index:2, Port:Box:Bay Port 1E:2:1, Drive status level:Ok, Is drive usable:Yes \n";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WorkDir dir;
        const qvtest::Run run = RunQuorvel(dir, row.scenario, {"showdrives", "1"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, kBanner + listing);
        std::vector<int> boxes;
        for (const Sent& sent : qvtest::Received(run, kNode)) {
            // A read (26) of BMIC 0x65 names its box in byte 5.
            if (sent.cdb.rfind("26 ", 0) == 0 && sent.cdb.substr(18, 2) == "65") {
                boxes.push_back(std::stoi(sent.cdb.substr(15, 2), nullptr, 16));
            }
        }
        EXPECT_EQ(boxes, row.boxes);
    }
}

// TEST UNIT READY asks each drive where it lies, not its status: pages that cannot be read change
// nothing of it, nor does an array model that cannot be read (the drives are IDENTIFY's).
TEST(DriveCommandsE2E, TestUnitReadyNeedsTheDrivesNotThePages) {
    auto listing = [](const char* gap) {
        const char* places[] = {
            "0, Connector Index:0, Port:Box:Bay 1I:1:1", "1, Connector Index:0, Port:Box:Bay 1I:1:2",
            "2, Connector Index:0, Port:Box:Bay 1I:1:3", "3, Connector Index:1, Port:Box:Bay 2I:1:6"};
        std::string text;
        for (const char* place : places) {
            text += std::string("Drive Number:") + place + "," + gap + "Test Command Execution:SUCCESS \n";
        }
        return text;
    };
    struct Row {
        std::string name;
        json scenario;
        std::string out;
        std::string log;
    };
    std::vector<Row> rows = {{"everything answered", RebuildingMirror(), listing("  "), listing(" ")}};
    for (const auto& [failure, effect] : kFailures) {
        const std::string f = failure;
        rows.push_back({"pages " + f + " every time", WithFault(RebuildingMirror(), Failing(0x61, effect, 0)),
                        listing("  "), listing(" ")});
        rows.push_back({"logical drive status " + f + " every time",
                        WithFault(RebuildingMirror(), Failing(0x12, effect, 0)), listing("  "),
                        listing(" ")});
    }
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WorkDir dir;
        const qvtest::Run run = RunQuorvel(dir, row.scenario, {"testunitready", "1"});
        EXPECT_EQ(run.out, kBanner + row.out);
        ASSERT_TRUE(run.log.has_value());
        EXPECT_EQ(MaskTimes(*run.log), LogHeader({"testunitready", "1"}) + row.log);
    }
}

// The mirror controller's four drives told apart: each drive's own link rates, and drive 2 not ready.
json FourDistinctDrives() {
    std::ifstream in(std::string(QUORVEL_SOURCE_DIR) + "/sim/scenarios/mirror_two_unassigned.json");
    json scenario = json::parse(in);
    json& drives = Fw(scenario)["drives"];
    drives[1]["phys"][0].update({{"physical_rate", 9}, {"logical_rate", 9}});
    drives[2]["phys"][0].update({{"max_rate", 10}, {"physical_rate", 10}, {"logical_rate", 10}});
    drives[2]["scsi"] = {{"ready", false}};
    return scenario;
}

// Only what went to a drive: each drive's identify (its number in byte 2) and every command at a drive's
// LUN address. The array model's reads around them are not what these rows are about.
std::vector<Sent> DriveRequests(const qvtest::Run& run) {
    std::vector<Sent> out;
    for (const Sent& s : qvtest::Received(run, "/dev/sg2")) {
        if (!s.lun.empty() || (s.cdb.rfind("26 ", 0) == 0 && s.cdb.substr(18, 2) == "15")) {
            out.push_back(s);
        }
    }
    return out;
}

// Healthy logical drives the array model cannot hold: ld 0 and ld 100 under IDENTIFY's limit of 128
// (past the numbers the model walks), or three counted by IDENTIFY with two described. The drives are
// IDENTIFY's, so every drive command lists and reaches each of them; only the status words, which rest
// on the model, are UNKNOWN. A drive walk that rested on the model listed and reached none of them.
TEST(DriveCommandsE2E, DriveCommandsOnLogicalDrivesTheModelCannotHold) {
    json far = FourDistinctDrives();
    Fw(far)["identify"]["max_logical_drives"] = 128;
    Fw(far)["logical_drives"].push_back(
        {{"number", 100}, {"members", {2, 3}}, {"fault_tolerance", 2}, {"blocks_per_drive", 67108864}});
    json counted = FourDistinctDrives();
    Fw(counted)["identify"]["logical_drive_count"] = 3;
    Fw(counted)["logical_drives"].push_back(
        {{"number", 1}, {"members", {2, 3}}, {"fault_tolerance", 2}, {"blocks_per_drive", 67108864}});

    const std::pair<std::string, std::string> unknown = {"UNKNOWN", "UNKNOWN"};
    const std::vector<std::pair<std::string, std::string>> words = {unknown, unknown, unknown, unknown};
    const std::string tur_out =
        "Drive Number:0, Connector Index:0, Port:Box:Bay 1I:1:1,  Test Command Execution:SUCCESS \n"
        "Drive Number:1, Connector Index:0, Port:Box:Bay 1I:1:2,  Test Command Execution:SUCCESS \n"
        "Drive Number:2, Connector Index:0, Port:Box:Bay 1I:1:3,  Test Command Execution:FAIL \n"
        "Drive Number:3, Connector Index:1, Port:Box:Bay 2I:1:6,  Test Command Execution:SUCCESS \n";
    const std::string tur_log =
        "Drive Number:0, Connector Index:0, Port:Box:Bay 1I:1:1, Test Command Execution:SUCCESS \n"
        "Drive Number:1, Connector Index:0, Port:Box:Bay 1I:1:2, Test Command Execution:SUCCESS \n"
        "Drive Number:2, Connector Index:0, Port:Box:Bay 1I:1:3, Test Command Execution:FAIL \n"
        "Drive Number:3, Connector Index:1, Port:Box:Bay 2I:1:6, Test Command Execution:SUCCESS \n";
    auto rates = [](const char* end) {
        return std::string("PdNumber : 0, Port:Box:Bay 1I:1:1, Drive Max Transfer Speed: 12.0 Gbps,PHY "
                           "Negotiated Transfer Speed: 12.0 Gbps, Result:PASS ") +
               end +
               "PdNumber : 1, Port:Box:Bay 1I:1:2, Drive Max Transfer Speed: 12.0 Gbps,PHY Negotiated "
               "Transfer Speed: 3.0 Gbps, Result:FAIL " +
               end +
               "PdNumber : 2, Port:Box:Bay 1I:1:3, Drive Max Transfer Speed: 6.0 Gbps,PHY Negotiated "
               "Transfer Speed: 6.0 Gbps, Result:PASS " +
               end +
               "PdNumber : 3, Port:Box:Bay 2I:1:6, Drive Max Transfer Speed: 12.0 Gbps,PHY Negotiated "
               "Transfer Speed: 6.0 Gbps, Result:FAIL " +
               end;
    };
    const std::vector<Sent> identified = {kDrive0, kDrive1, kDrive2, kDrive3};
    std::vector<Case> cases;
    for (const auto& [name, scenario] :
         {std::pair<std::string, json>{"ld 0 and ld 100 of 128", far},
          std::pair<std::string, json>{"three counted, two described", counted}}) {
        cases.push_back({name + ": drive list",
                         scenario,
                         {"showdrives", "1"},
                         Listing(words, "\n"),
                         Listing(words, "\r\n"),
                         identified});
        // Two TEST UNIT READY for each drive: the not-ready drive's own answer, not its neighbour's.
        cases.push_back(
            {name + ": test unit ready",
             scenario,
             {"testunitready", "1"},
             tur_out,
             tur_log,
             {kDrive0, kDrive1, kDrive2, kDrive3, kTur0, kTur0, kTur1, kTur1, kTur2, kTur2, kTur3, kTur3}});
        cases.push_back({name + ": link rates",
                         scenario,
                         {"saslinkratetest", "1"},
                         rates("\n"),
                         rates("\n\r"),
                         identified});
    }
    CheckAll(cases, DriveRequests);
}

// The family is shown only from feature pages that were read (this controller offers pages, none of
// which names a family, so its family is empty when they are read); the PHY counters do not rest on
// them. The connectors are read first and read the pages too: a single failure there is behind the
// family's own read.
TEST(DriveCommandsE2E, PhyErrorsShowAnUnreadFamilyAsUnknown) {
    const std::string phys_out = HbaPhyCounters("\n");
    const std::string phys_log = HbaPhyCounters("\r\n");
    json with_pages = HbaScenario();
    Fw(with_pages)["identify"]["even_more_flags"] = 0x80000000u;
    const std::string read_model = "Controller Model : ZOLT              VeskRAID 7391 ";
    const std::string unread_model = "Controller Model : ZOLT   UNKNOWN    VeskRAID 7391 ";
    std::vector<Case> cases = {{"pages read",
                                with_pages,
                                {"showctrlphyerrors", "1"},
                                read_model + "\n\n" + phys_out,
                                read_model + "\r\n\n" + phys_log,
                                {}}};
    for (const auto& [failure, effect] : kFailures) {
        for (const int count : {1, 0}) {
            cases.push_back({std::string("pages ") + failure + (count == 1 ? " once" : " every time"),
                             WithFault(with_pages, Failing(0x61, effect, count)),
                             {"showctrlphyerrors", "1"},
                             (count == 1 ? read_model : unread_model) + "\n\n" + phys_out,
                             (count == 1 ? read_model : unread_model) + "\r\n\n" + phys_log,
                             {}});
        }
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkDir dir;
        const qvtest::Run run = RunQuorvel(dir, c.scenario, c.args);
        EXPECT_EQ(run.out, kBanner + c.out);
        ASSERT_TRUE(run.log.has_value());
        EXPECT_EQ(MaskTimes(*run.log), LogHeader(c.args) + c.log);
    }
}

} // namespace

} // namespace drives_e2e_test
