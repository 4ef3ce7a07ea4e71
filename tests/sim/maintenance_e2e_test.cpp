// The firmware, manufacturing-data and SEEPROM maintenance commands end to end: the real binary
// through the launcher on a simulated controller that keeps a collect buffer, an NVRAM and a
// manufacturing record. Standard output and diagslog.txt byte for byte, the exit code, every command
// the controller received, and the files written.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "quorvel_run.h"

namespace maintenance_e2e_test {

namespace {

using qvtest::Controller;
using qvtest::LogHeader;
using qvtest::MaskTimes;
using qvtest::RunQuorvel;
using qvtest::Scenario;
using qvtest::WorkDir;
using json = nlohmann::json;

// Every run's standard output begins with this banner; Check prepends it, so a case's out holds
// only what follows it.
const std::string kBanner = "Quorvel Version 5.6.1 \n";
// The node the single simulated controller is reached on; Cdbs keeps only commands sent there
// unless a case names another node.
const std::string kNode = "/dev/sg1";

// The three reads the tool sends on every run before any request of its own command; cases that
// stop early, such as a missing file or bad syntax, expect exactly these and nothing more.
const std::vector<std::string> kStartUp = {
    "26 00 00 00 00 00 11 04 00 00 00 00 00 00 00 00",
    "26 00 00 00 00 00 64 01 58 00 00 00 00 00 00 00",
    "26 00 00 00 00 00 C1 02 00 00 00 00 00 00 00 00",
};
// What the flash permission check reads on first use: the feature pages and the activation status.
const std::vector<std::string> kFlashCheckReads = {
    "26 00 FF FF 00 00 61 02 59 00 00 00 00 00 00 00",
    "26 00 00 00 00 03 D4 00 10 00 00 00 00 00 00 00",
};
// These CDB strings are compared verbatim with what the simulator logged, so spacing and
// upper-case hex must match its format exactly.
const std::string kPause = "27 00 00 00 00 01 98 00 00 00 00 00 00 00 00 00";
const std::string kResume = "27 00 00 00 00 00 99 00 00 00 00 00 00 00 00 00";
const std::string kFree = "27 00 00 00 00 00 D3 00 00 00 00 00 00 00 00 00";
const std::string kActivate = "27 00 00 00 00 00 F7 00 00 00 00 00 00 00 00 00";
const std::string kValidate = "27 00 00 00 00 01 FD 00 00 00 00 00 00 00 00 00";
const std::string kRecordRead = "26 00 00 00 00 01 82 01 00 00 00 00 00 00 00 00";
const std::string kRecordWrite = "27 00 00 00 00 00 82 01 00 00 00 00 00 00 00 00";

// Chunk n of 3 of a 40,000-byte image.
std::string Chunk(int n) {
    // Each size is two big-endian bytes: 0x4000 is 16,384 for chunks 1 and 2, and 0x1C40 is 7,232
    // for chunk 3, so 16,384 + 16,384 + 7,232 = 40,000.
    const char* sizes[] = {"40 00", "40 00", "1C 40"};
    // n must be 1 to 3: it indexes sizes and is written as a single digit after a literal 0, so
    // Chunk(2) gives "27 00 00 00 03 02 D2 40 00 00 00 00 00 00 00 00".
    return "27 00 00 00 03 0" + std::to_string(n) + " D2 " + sizes[n - 1] + " 00 00 00 00 00 00 00";
}

// One upload of the image: the buffer is freed first, then the three chunks go out in order; the
// validate pass and each flash pass start with a fresh upload.
std::vector<std::string> Transfer() {
    return {kFree, Chunk(1), Chunk(2), Chunk(3)};
}

// Concatenates the parts in the order given and keeps duplicates, so a pass that runs twice, such
// as two flashes, appears twice in the expected sequence.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// Keeps the CDBs of commands sent to one node, in the order the simulator logged them; commands to
// other nodes are dropped, so a SIS case must pass its own node.
std::vector<std::string> Cdbs(const qvtest::Run& run, const std::string& node = kNode) {
    std::vector<std::string> out;
    for (const auto& c : run.commands()) {
        if (c.node == node) {
            out.push_back(c.cdb);
        }
    }
    return out;
}

// Builds a one-controller scenario and stores fw under the controller's "fw" key; the faults,
// feature pages and activation status of the cases below all travel inside it.
json OneController(const json& fw = json::object()) {
    json c = Controller("qzvk", "0000:3b:00.0", 2, 1);
    c["fw"] = fw;
    return Scenario({c});
}

// The simulator's default feature pages, with the miscellaneous page saying the controller flashes
// once (bit 0x40 of its fourth byte).
json FlashOncePages() {
    const std::pair<const char*, const char*> pages[] = {
        {"cache", "14"},
        {"raid", "02 4C 05 00 9F 05 00 00"},
        {"backup", "03"},
        {"background", "67 00 00 02"},
        {"background_erase", "07 07 01"},
        {"connectivity", "08 13 0B 0C"},
        {"drive", "08 48 03"},
        {"io", "03"},
        {"power_management", "07 01 0F"},
        {"miscellaneous", "12 03 00 46 00 00 00 01 00"},
        {"perform_device_mgmt", "9E 01 00 00 00"},
        {"oob_command", "80 13 01 00 00"},
        {"id_controller", "06 00 00 00"},
        {"set_controller_params", "1F 00 00 00"},
        {"online_firmware_activation", "D4 07 01 00"},
        {"backplane_discovery_protocol", "C7 C7 00 00 00 00 00 00 00 00 00 00 00 00 00 00 0F 00 07"},
        {"manufacturing_data", "00"},
        {"subsystem_info", "01"},
    };
    // Each pair becomes an object with "page" and "data" keys, kept in the listed order.
    json list = json::array();
    for (const auto& [name, data] : pages) {
        list.push_back({{"page", name}, {"data", data}});
    }
    return list;
}

// Sense data a fault returns to make the controller refuse a command; the refusal cases reuse it,
// and the CHECK CONDITION failure later spells the same bytes as integers.
const char kRefused[] = "70 00 05 00 00 00 00 0A 00 00 00 00 24 00";

// Cases built by aggregate initialisation may leave out status and node, which then default to
// exit code 0 and the usual node.
struct Case {
    std::string name;
    json scenario;
    std::vector<std::string> args;
    std::string out; // after the banner
    std::string log; // after the header
    std::vector<std::string> sent;
    int status = 0;
    std::string node = kNode;
};

// Runs one case and checks output, exit code, log and sent CDBs; EXPECT rather than ASSERT lets a
// case report every mismatch, and the run is returned so callers can inspect request payloads.
qvtest::Run Check(const Case& c, const WorkDir& dir) {
    std::string line;
    for (const auto& a : c.args) {
        // Each argument gets a trailing space, so the trace reads like the command line.
        line += a + " ";
    }
    SCOPED_TRACE(c.name + ": quorvel " + line);
    qvtest::Run run = RunQuorvel(dir, c.scenario, c.args);
    EXPECT_EQ(run.out, kBanner + c.out);
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(run.log.has_value());
    // EXPECT_TRUE does not stop the test, so the comparison is guarded to avoid dereferencing an
    // empty optional.
    if (run.log) {
        // MaskTimes hides the timestamps before comparing; the log starts with a header built from
        // the same arguments.
        EXPECT_EQ(MaskTimes(*run.log), LogHeader(c.args) + c.log);
    }
    EXPECT_EQ(Cdbs(run, c.node), c.sent);
    return run;
}

// The "\n\r" sits inside the message itself; stdout then ends it with "\n" and the log with "
// \r\n".
const std::string kFlashed =
    "Flashing Controller : SUCCESS\n\rA reboot will be required for changes to take effect.";

TEST(MaintenanceE2E, FirmwareFlash) {
    // 40,000 bytes is exactly what the three chunks Chunk describes carry.
    const std::string image(40000, '\x5A');
    // A validate pass ends with the validate request and a free; a flash pass ends with activate
    // and a free.
    const std::vector<std::string> validate = Join({Transfer(), {kValidate, kFree}});
    const std::vector<std::string> flash = Join({Transfer(), {kActivate, kFree}});
    // Without flash-once the image is validated and flashed twice, with it flashed once; the
    // pending activation case stops after the check reads, and a missing file stops before them. A
    // refused second chunk ends the upload: Chunk(3) and validate never go out, but the buffer is
    // freed and background activity resumed before FAILED is reported.
    const Case cases[] = {
        {"not flash-once: flashed twice",
         OneController(),
         {"--flash=fw.bin", "1"},
         kFlashed + "\n",
         kFlashed + " \r\n",
         Join({kStartUp, kFlashCheckReads, {kPause}, validate, flash, flash, {kResume}})},
        {"flash-once: flashed once",
         OneController({{"feature_pages", FlashOncePages()}}),
         {"--flash=fw.bin", "1"},
         kFlashed + "\n",
         kFlashed + " \r\n",
         Join({kStartUp, kFlashCheckReads, {kPause}, validate, flash, {kResume}})},
        {"pending activation",
         OneController({{"ofa", {{"status", 253}}}}),
         {"--flash=fw.bin", "1"},
         "Flashing Controller : FAILED\n",
         "Flashing Controller : FAILED\n",
         Join({kStartUp, kFlashCheckReads})},
        {"second chunk of the validation refused",
         OneController({{"faults", {{{"bmic", "0xD2"}, {"nth", 2}, {"sense", kRefused}}}}}),
         {"--flash=fw.bin", "1"},
         "Flashing Controller : FAILED\n",
         "Flashing Controller : FAILED\n",
         Join({kStartUp, kFlashCheckReads, {kPause, kFree, Chunk(1), Chunk(2), kFree, kResume}})},
        {"missing file",
         OneController(),
         {"--flash=missing.bin", "1"},
         "Opening file : FAILED\n",
         "Opening file : FAILED \r\n",
         kStartUp},
    };
    // Each case gets a fresh working directory, since runs in one directory keep appending to
    // diagslog.txt.
    for (const Case& c : cases) {
        WorkDir dir;
        dir.write("fw.bin", image);
        Check(c, dir);
    }
}

// A pause or resume the controller refuses around the flash is said on its own line, when it happens.
// The flash goes on without the pause and keeps its own verdict; a resume refused leaves rebuilds
// and scans stopped, so the run exits 14 whatever the flash did. On a SIS controller the platform
// carries neither (a BMIC write without data): that is no refusal, so nothing is said and a clean
// flash exits 0.
TEST(MaintenanceE2E, RefusedPauseOrResumeAroundTheFlash) {
    const std::string image(40000, '\x5A');
    const std::vector<std::string> validate = Join({Transfer(), {kValidate, kFree}});
    const std::vector<std::string> flash = Join({Transfer(), {kActivate, kFree}});
    // Refusing the pause or resume does not change what is sent: the first five cases below expect
    // this full sequence, pause and resume included.
    const std::vector<std::string> whole =
        Join({kStartUp, kFlashCheckReads, {kPause}, validate, flash, flash, {kResume}});
    const std::string pause_failed = "Pausing Controller Background Activity : FAILED";
    const std::string resume_failed = "Resuming Controller Background Activity : FAILED";
    // A refused command returns kRefused as sense; a busy one is reported as not executed instead,
    // and both are reported as FAILED in the same way.
    auto refused = [](const char* opcode) { return json{{"bmic", opcode}, {"sense", kRefused}}; };
    auto busy = [](const char* opcode) { return json{{"bmic", opcode}, {"not_executed", 0x08}}; };
    // Refusing the second 0xD2 request fails the upload right after Chunk(2), as in FirmwareFlash.
    const json chunk_refused = {{"bmic", "0xD2"}, {"nth", 2}, {"sense", kRefused}};
    // Raw SRBs on /dev/xov0.
    auto sis_controller = [](const json& faults) {
        // The SIS scenario is written out in full rather than through Controller, with faults
        // inside "fw"; its commands go to /dev/xov0, which those cases pass as their node.
        return Scenario({{{"driver", "xovraid"},
                          {"protocol", "sis"},
                          {"pci_address", "0000:86:00.0"},
                          {"hosts", {4}},
                          {"fw", {{"faults", faults}}}}});
    };
    const json sis = sis_controller(json::array());
    const json sis_chunk_refused = sis_controller(json::array({chunk_refused}));
    // The stdout order shows when refusals are reported: a refused pause and a refused resume both
    // come before the flash verdict, since the resume is sent before that verdict is printed. Any
    // refused resume makes the exit code 14, even under a failed flash; on SIS no pause or resume
    // is sent, and a failed flash exits 0.
    const Case cases[] = {
        {"pause refused",
         OneController({{"faults", {refused("0x98")}}}),
         {"--flash=fw.bin", "1"},
         pause_failed + "\n" + kFlashed + "\n",
         pause_failed + " \r\n" + kFlashed + " \r\n",
         whole},
        {"pause not taken (BUSY)",
         OneController({{"faults", {busy("0x98")}}}),
         {"--flash=fw.bin", "1"},
         pause_failed + "\n" + kFlashed + "\n",
         pause_failed + " \r\n" + kFlashed + " \r\n",
         whole},
        {"resume refused",
         OneController({{"faults", {refused("0x99")}}}),
         {"--flash=fw.bin", "1"},
         resume_failed + "\n" + kFlashed + "\n",
         resume_failed + " \r\n" + kFlashed + " \r\n",
         whole,
         14},
        {"resume not taken (BUSY)",
         OneController({{"faults", {busy("0x99")}}}),
         {"--flash=fw.bin", "1"},
         resume_failed + "\n" + kFlashed + "\n",
         resume_failed + " \r\n" + kFlashed + " \r\n",
         whole,
         14},
        {"pause and resume refused",
         OneController({{"faults", {refused("0x98"), refused("0x99")}}}),
         {"--flash=fw.bin", "1"},
         pause_failed + "\n" + resume_failed + "\n" + kFlashed + "\n",
         pause_failed + " \r\n" + resume_failed + " \r\n" + kFlashed + " \r\n",
         whole,
         14},
        {"flash and resume refused",
         OneController({{"faults", {chunk_refused, refused("0x99")}}}),
         {"--flash=fw.bin", "1"},
         resume_failed + "\nFlashing Controller : FAILED\n",
         resume_failed + " \r\nFlashing Controller : FAILED\n",
         Join({kStartUp, kFlashCheckReads, {kPause, kFree, Chunk(1), Chunk(2), kFree, kResume}}),
         14},
        {"SIS controller: pause and resume not carried",
         sis,
         {"--flash=fw.bin", "1"},
         kFlashed + "\n",
         kFlashed + " \r\n",
         Join({kStartUp, kFlashCheckReads, validate, flash, flash}),
         0,
         "/dev/xov0"},
        {"SIS controller: flash refused",
         sis_chunk_refused,
         {"--flash=fw.bin", "1"},
         "Flashing Controller : FAILED\n",
         "Flashing Controller : FAILED\n",
         Join({kStartUp, kFlashCheckReads, {kFree, Chunk(1), Chunk(2), kFree}}),
         0,
         "/dev/xov0"},
    };
    // A fresh directory and image for each case, as in FirmwareFlash.
    for (const Case& c : cases) {
        WorkDir dir;
        dir.write("fw.bin", image);
        Check(c, dir);
    }
}

// The flash is refused over a running activation and over firmware the crypto officer locked. Both
// are known only from the feature pages (whether the controller activates online, whether it has
// encryption): pages that cannot be read, once or every time, are no answer, and the flash is refused
// before anything is paused or sent. The activation on a CISS and a PQI controller; the lock on the
// shipped encryption scenario.
TEST(MaintenanceE2E, FlashGatesHoldWhenTheFeaturePagesAreUnread) {
    const std::string failed = "Flashing Controller : FAILED\n";
    // The two flash-check reads are named so the sequences below can repeat the pages read on its
    // own.
    const std::string kPages = kFlashCheckReads[0];
    const std::string kOFAStatus = kFlashCheckReads[1];
    // As the driver reports them: BUSY without data, CHECK CONDITION, two bytes and the underrun.
    const std::pair<const char*, json> failures[] = {
        {"BUSY", {{"not_executed", 8}, {"command_status", 1}}},
        {"CHECK CONDITION",
         {{"scsi_status", 2},
          {"command_status", 1},
          {"sense", {0x70, 0, 0x05, 0, 0, 0, 0, 0x0A, 0, 0, 0, 0, 0x24, 0}}}},
        {"short", {{"data_in_length", 2}, {"reported_data_length", 2}, {"command_status", 2}}},
    };
    // Puts the failure on request 0x61; count 1 makes it fail once and 0 on every read, as the
    // "once" and "every time" case names show.
    auto pages_fault = [](const json& effect, int count) {
        json fault = effect;
        fault["bmic"] = 0x61;
        fault["count"] = count;
        return json::array({fault});
    };
    // A CISS, a PQI and a SIS controller (raw SRBs on /dev/xov0).
    auto running = [](const std::string& driver, const json& faults) {
        // The SIS controller is written out in full; CISS and PQI controllers come from
        // Controller.
        json c = driver == "xovraid" ? json{{"driver", "xovraid"},
                                            {"protocol", "sis"},
                                            {"pci_address", "0000:86:00.0"},
                                            {"hosts", {4}}}
                                     : Controller(driver, "0000:3b:00.0", 2, 1);
        // An activation in progress at 40 percent; assigning "fw" replaces it whole, and here the
        // faults go on the controller itself, not inside "fw".
        c["fw"] = {{"ofa", {{"status", 1}, {"percent", 40}}}};
        c["faults"] = faults;
        return Scenario({c});
    };
    auto locked = [](const json& faults) {
        // Loads the shipped encryption scenario from the source tree; json::parse throws if the
        // file cannot be read, which fails the test.
        std::ifstream in(std::string(QUORVEL_SOURCE_DIR) + "/sim/scenarios/encryption_unconfigured.json");
        json scenario = json::parse(in);
        json& fw = scenario["controllers"][0]["fw"];
        // Overrides the identify data's encryption status with the value these cases flash against
        // as locked firmware; the faults go on that first controller.
        fw["identify"]["encryption_status"] = 0x4805;
        scenario["controllers"][0]["faults"] = faults;
        return scenario;
    };
    // Reading the lock reads the rest of the encryption status too: the boot-password status (0x1E
    // function 6), the boot status (8), the key manager's (10) and the IKEK status (7).
    const std::vector<std::string> kEncryptionStatus = {
        "26 00 00 00 00 06 1E 00 04 00 00 00 00 00 00 00", "26 00 00 00 00 08 1E 00 08 00 00 00 00 00 00 00",
        "26 00 00 00 00 0A 1E 00 04 00 00 00 00 00 00 00", "26 00 00 00 00 07 1E 00 04 00 00 00 00 00 00 00"};
    // Each of the three drivers gives one answered case plus two per failure kind, 1 + 3 × 2 = 7,
    // so 21 activation cases; the lock adds 7 more, 28 in all.
    std::vector<Case> cases;
    for (const char* driver : {"qzvk", "veskdq", "xovraid"}) {
        const std::string name = std::string("activation running on ") + driver;
        // Only the SIS controller is reached on /dev/xov0; CISS and PQI use the usual node.
        const std::string node = std::string(driver) == "xovraid" ? "/dev/xov0" : kNode;
        // With the pages answered, the pages and the activation status are each read once, then
        // the flash is refused with nothing paused.
        cases.push_back({name + ", pages answered",
                         running(driver, json::array()),
                         {"--flash=fw.bin", "1"},
                         failed,
                         failed,
                         Join({kStartUp, {kPages, kOFAStatus}}),
                         0,
                         node});
        for (const auto& [failure, effect] : failures) {
            // Once: the lock's question finds no pages, and the activation's retry reads them.
            cases.push_back({name + ", pages " + failure + " once",
                             running(driver, pages_fault(effect, 1)),
                             {"--flash=fw.bin", "1"},
                             failed,
                             failed,
                             Join({kStartUp, {kPages, kPages, kOFAStatus}}),
                             0,
                             node});
            // When every pages read fails, the pages are read twice and the activation status
            // never; the flash is still refused and the exit code stays 0.
            cases.push_back({name + ", pages " + failure + " every time",
                             running(driver, pages_fault(effect, 0)),
                             {"--flash=fw.bin", "1"},
                             failed,
                             failed,
                             Join({kStartUp, {kPages, kPages}}),
                             0,
                             node});
        }
    }
    // The node the shipped scenario's controller is reached on, as these expected sequences
    // assume.
    const std::string kLockedNode = "/dev/sg4";
    // With the pages answered, the four encryption-status reads come between the pages read and
    // the activation status.
    cases.push_back({"locked firmware, pages answered",
                     locked(json::array()),
                     {"--flash=fw.bin", "1"},
                     failed,
                     failed,
                     Join({kStartUp, {kPages}, kEncryptionStatus, {kOFAStatus}}),
                     0,
                     kLockedNode});
    // A pages read that fails, once or always, leaves out the encryption-status reads altogether,
    // and the flash is refused all the same.
    for (const auto& [failure, effect] : failures) {
        cases.push_back({std::string("locked firmware, pages ") + failure + " once",
                         locked(pages_fault(effect, 1)),
                         {"--flash=fw.bin", "1"},
                         failed,
                         failed,
                         Join({kStartUp, {kPages, kPages, kOFAStatus}}),
                         0,
                         kLockedNode});
        cases.push_back({std::string("locked firmware, pages ") + failure + " every time",
                         locked(pages_fault(effect, 0)),
                         {"--flash=fw.bin", "1"},
                         failed,
                         failed,
                         Join({kStartUp, {kPages, kPages}}),
                         0,
                         kLockedNode});
    }
    // Each of the 28 cases gets its own directory and image.
    for (const Case& c : cases) {
        WorkDir dir;
        dir.write("fw.bin", std::string(40000, '\x5A'));
        Check(c, dir);
    }
}

TEST(MaintenanceE2E, ManufacturingDataAndNvram) {
    const std::string ok_mfg = "Flashing Controller Manufacturing Data : SUCCESS\n\rA reboot will be "
                               "required for changes to take effect.";
    // The log version has two spaces before "Manufacturing", unlike stdout, so the two strings
    // must stay separate.
    const std::string ok_mfg_log = "Flashing Controller  Manufacturing Data : SUCCESS\n\rA reboot will be "
                                   "required for changes to take effect.";
    const std::string ok_nvram = "Flashing entire SEEPROM NVRAM of Controller : SUCCESS\n\rA reboot will be "
                                 "required for changes to take "
                                 "effect.";
    const std::string ok_preserve =
        "Preserve Current Manufacturing Data of the Controller : SUCCESS\n\rA reboot "
        "will be required for changes to take effect.";
    // Note that preserve_failed's log line ends in "\n" with no space before it, unlike the other
    // log lines.
    const std::string nvram_failed = "Flashing entire SEEPROM NVRAM of Controller : FAILED";
    const std::string preserve_failed = "Preserve Current Manufacturing Data of the Controller : FAILED";
    // A controller whose PCI ids give firmware feature version 5.
    json old_fw = {{"identify", {{"pci_vendor", 0x1D7B}, {"pci_device", 0x0A53}}}};
    // Manufacturing data is one write at version 8 and is refused with no request at version 5;
    // preserve reads the record, writes the NVRAM, then writes the record back. "Get Manufacturing
    // Data : SUCCESS" appears only on stdout, never in the log.
    const Case cases[] = {
        {"manufacturing data at version 8",
         OneController(),
         {"--flash-mfgdata=m.bin", "1"},
         ok_mfg + "\n",
         ok_mfg_log + " \r\n",
         Join({kStartUp, {"27 00 01 01 00 00 46 01 00 00 00 00 00 00 00 00"}})},
        {"manufacturing data at version 5",
         OneController(old_fw),
         {"--flash-mfgdata=m.bin", "1"},
         "Flashing Controller Manufacturing Data : FAILED\n",
         "Flashing Controller Manufacturing Data : FAILED \r\n",
         kStartUp},
        {"whole NVRAM",
         OneController(),
         {"--flash-nvram=nv.bin", "1"},
         ok_nvram + "\n",
         ok_nvram + " \r\n",
         Join({kStartUp, {"27 00 08 01 00 00 46 40 00 00 00 00 00 00 00 00"}})},
        {"preserve",
         OneController(),
         {"--preserve=nv.bin", "1"},
         "Get Manufacturing Data : SUCCESS\n" + ok_nvram + "\n" + ok_preserve + "\n",
         ok_nvram + " \r\n" + ok_preserve + " \r\n",
         Join({kStartUp, {kRecordRead, "27 00 08 01 00 00 46 40 00 00 00 00 00 00 00 00", kRecordWrite}})},
        {"preserve with a missing image",
         OneController(),
         {"--preserve=missing.bin", "1"},
         "Get Manufacturing Data : SUCCESS\nOpening file : FAILED\n",
         "Opening file : FAILED \r\n",
         Join({kStartUp, {kRecordRead}})},
        // The CDB announces 16,384 bytes: any other image would go out under a length it has not.
        {"one-byte NVRAM image",
         OneController(),
         {"--flash-nvram=one.bin", "1"},
         "SEEPROM NVRAM image is 1 bytes, the SEEPROM takes 16384: not sent\n" + nvram_failed + "\n",
         "SEEPROM NVRAM image is 1 bytes, the SEEPROM takes 16384: not sent \r\n" + nvram_failed + " \r\n",
         kStartUp},
        {"NVRAM image one byte too long",
         OneController(),
         {"--flash-nvram=long.bin", "1"},
         "SEEPROM NVRAM image is 16385 bytes, the SEEPROM takes 16384: not sent\n" + nvram_failed + "\n",
         "SEEPROM NVRAM image is 16385 bytes, the SEEPROM takes 16384: not sent \r\n" + nvram_failed +
             " \r\n",
         kStartUp},
        {"preserve with a short image writes nothing back",
         OneController(),
         {"--preserve=one.bin", "1"},
         "Get Manufacturing Data : SUCCESS\nSEEPROM NVRAM image is 1 bytes, the SEEPROM takes 16384: not "
         "sent\n" +
             preserve_failed + "\n",
         "SEEPROM NVRAM image is 1 bytes, the SEEPROM takes 16384: not sent \r\n" + preserve_failed + "\n",
         Join({kStartUp, {kRecordRead}})},
    };
    // Every case gets all four images: m.bin of 256 bytes, nv.bin of the exact 16,384 the SEEPROM
    // takes, one.bin of 1 byte and long.bin of 16,385, one byte over.
    for (const Case& c : cases) {
        WorkDir dir;
        dir.write("m.bin", std::string(256, '\x11'));
        dir.write("nv.bin", std::string(16384, '\x22'));
        dir.write("one.bin", std::string(1, '\x33'));
        dir.write("long.bin", std::string(16385, '\x44'));
        Check(c, dir);
    }
}

TEST(MaintenanceE2E, SerialNumberAndWWID) {
    const std::string sn_ok = "Set Controller serial number result : SUCCESS\n\rA reboot will be required "
                              "for all new values to take "
                              "effect.";
    const std::string wwid_ok = "Set Controller Seeprom WWID result : SUCCESS\n\rA reboot will be required "
                                "for all new values to take "
                                "effect.";
    // Stdout has a space after "WWID." and the log does not; the log also ends in " \r\n" instead
    // of "\n".
    const std::string invalid_wwid = "Invalid WWID. Valid input for WWID is 16 hex digits starting with 5\n";
    const std::string invalid_wwid_log =
        "Invalid WWID.Valid input for WWID is 16 hex digits starting with 5 \r\n";
    // The WWID the simulated record holds before any change; a WWID not starting with 5 is
    // rejected only after this is read and printed.
    const std::string current_wwid = "Current Controller SEEPROM WWID:51D7B00000A1B2C0\n";
    // A syntax error prints this help and exits 2 with an empty log, after only the start-up
    // reads.
    const std::string sn_help =
        "** Invalid syntax **\nQuorvel - Extended Help Menu \n"
        "Syntax: quorvel --set-sn=<SerialNumber(0-14 ASCII characters)> <ControllerNumber> \n"
        "Info: Modify Controller serial number \n";
    // A serial number over 14 characters or with a dash is a syntax error; a 15-digit WWID or one
    // with a non-hex digit is rejected before the record is read, while 16 digits not starting
    // with 5 read it first.
    const Case cases[] = {
        {"serial number",
         OneController(),
         {"--set-sn=0151F300139", "1"},
         "Current Controller Serial Number: QVS0A1B2C3D4\nNew Controller Serial Number: 0151F300139\n" +
             sn_ok + "\n",
         sn_ok + " \r\n",
         Join({kStartUp, {kRecordRead, kRecordWrite}})},
        {"serial number too long",
         OneController(),
         {"--set-sn=ABCDEFGHIJKLMNOP", "1"},
         sn_help,
         "",
         kStartUp,
         2},
        {"serial number with a dash", OneController(), {"--set-sn=AB-CD", "1"}, sn_help, "", kStartUp, 2},
        {"WWID",
         OneController(),
         {"--set-wwid=511122223333ABCD", "1"},
         current_wwid + "New Controller SEEPROM WWID: 511122223333ABCD\n" + wwid_ok + "\n",
         wwid_ok + " \r\n",
         Join({kStartUp, {kRecordRead, kRecordWrite}})},
        {"WWID without the NAA",
         OneController(),
         {"--set-wwid=411122223333ABCD", "1"},
         current_wwid + invalid_wwid,
         invalid_wwid_log,
         Join({kStartUp, {kRecordRead}})},
        {"WWID of 15 digits",
         OneController(),
         {"--set-wwid=51112222333ABCD", "1"},
         invalid_wwid,
         invalid_wwid_log,
         kStartUp},
        {"WWID with a G",
         OneController(),
         {"--set-wwid=5111222233G3ABCD", "1"},
         invalid_wwid,
         invalid_wwid_log,
         kStartUp},
        {"no WWID",
         OneController(),
         {"--set-wwid=", "1"},
         "WWID is not provided \n",
         "WWID is not provided \r\n",
         kStartUp},
    };
    for (const Case& c : cases) {
        WorkDir dir;
        // The run is kept so the record written back can be inspected.
        const qvtest::Run run = Check(c, dir);
        // Only the two cases that write the record back are checked byte by byte.
        if (c.name == "serial number" || c.name == "WWID") {
            // The record written back is the one read, with only the field changed.
            std::string data_out;
            // Scans every logged request; the last whose decoded CDB is the record write supplies
            // data_out, and requests without a decoded object are skipped.
            for (const auto& r : run.requests) {
                if (r.contains("decoded") && r["decoded"].is_object() && r["decoded"].contains("cdb") &&
                    r["decoded"]["cdb"] == kRecordWrite) {
                    data_out = r["decoded"].value("data_out", "");
                }
            }
            // data_out is hex pairs joined by single spaces: 256 bytes take 256 × 3 − 1 = 767
            // characters, so byte i starts at offset 3 × i.
            ASSERT_EQ(data_out.size(), 256u * 3 - 1);
            if (c.name == "serial number") {
                // Bytes 8-18 "0151F300139", 19-22 zero, 23 on the spare part number as read.
                EXPECT_EQ(data_out.substr(8 * 3, 15 * 3), "30 31 35 31 46 33 30 30 31 33 39 00 00 00 00 ");
                // Bytes 0-7 still hold the WWID as read, the same digits current_wwid prints.
                EXPECT_EQ(data_out.substr(0, 8 * 3), "51 D7 B0 00 00 A1 B2 C0 ");
                EXPECT_EQ(data_out.substr(23 * 3, 3 * 3), "51 56 2D ");
            } else {
                // The new WWID fills bytes 0-7, while bytes 8-10, the start of the serial field,
                // stay as read.
                EXPECT_EQ(data_out.substr(0, 8 * 3), "51 11 22 22 33 33 AB CD ");
                EXPECT_EQ(data_out.substr(8 * 3, 3 * 3), "51 56 53 ");
            }
        }
    }
}

TEST(MaintenanceE2E, ManufacturingDataReadAppendsToTheFile) {
    WorkDir dir;
    const std::vector<std::string> args = {"--read-mfgdata=mfg.bin", "1"};
    const std::string ok = "Read Controller Manufacturing Data status : SUCCESS";
    // A read sends one request after the start-up reads.
    const std::vector<std::string> sent =
        Join({kStartUp, {"26 00 01 00 00 00 46 01 00 00 00 00 00 00 00 00"}});
    // The first run goes through Check with the defaults: exit code 0 on the usual node.
    Check({"first read", OneController(), args, ok + "\n", ok + " \r\n", sent}, dir);
    // The second run appends to the same log and the same file.
    const qvtest::Run run = RunQuorvel(dir, OneController(), args);
    EXPECT_EQ(run.out, kBanner + ok + "\n");
    ASSERT_TRUE(run.log.has_value());
    EXPECT_EQ(MaskTimes(*run.log), LogHeader(args) + ok + " \r\n" + LogHeader(args) + ok + " \r\n");
    const auto file = dir.read("mfg.bin");
    ASSERT_TRUE(file.has_value());
    // Each read appends one 256-byte record, so two reads leave 512 bytes rather than one
    // overwritten record.
    EXPECT_EQ(file->size(), 512u);
}

} // namespace

} // namespace maintenance_e2e_test
