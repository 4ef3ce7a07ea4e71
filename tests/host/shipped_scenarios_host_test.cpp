// Each scenario that ships with the project, read through the library as a user's program reads it:
// the RAID level of every logical drive, the unassigned drives the configuration examples build on,
// and running and pending firmware that tell themselves apart. The README's table of hosts says the
// same of each; a scenario edited without it (or a new one left out here) fails.
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ppavl_discovery.h"
#include "ptelm.h"
#include "ptelm_features.h"
#include "ptelm_properties.h"
#include "ptelm_status.h"
#include "qvsim/gtest.h"
#include "qvsim/scenario.h"
#include "shipped_scenario_files.h"

namespace shipped_scenarios_host_test {

namespace {

const std::string kSource = QUORVEL_SOURCE_DIR;

struct ControllerFacts {
    std::string running, pending;
    std::map<VK_WORD, VK_BYTE> levels; // logical drive -> RAID level
    std::vector<VK_WORD> unassigned;
    bool operator==(const ControllerFacts&) const = default;
};

void PrintTo(const ControllerFacts& f, std::ostream* os) {
    *os << "firmware " << f.running << " pending " << f.pending << ", levels {";
    for (const auto& [ld, level] : f.levels) {
        *os << " " << ld << ":" << unsigned(level);
    }
    *os << " }, unassigned {";
    for (VK_WORD pd : f.unassigned) {
        *os << " " << pd;
    }
    *os << " }";
}

// By controller serial number: the listing order of two drivers is the kernel's, not the file's.
using HostFacts = std::map<std::string, ControllerFacts>;

const std::map<std::string, HostFacts> kExpected = {
    {"demo/scenario.json",
     {{"QVS3B00A0001", {"5.32-0", "5.40-2", {{0, kRAID0}, {1, kRAID0}}, {}}},
      {"QVS5E00B0002", {"6.10-4", "6.12-0", {{0, kRAID0}}, {}}}}},
    {"sim/scenarios/hba_link_faults.json", {{"QVS0A1B2C3D4", {"5.32", "5.30", {}, {}}}}},
    {"sim/scenarios/inventory_with_faults.json",
     {{"QVS3B00C0003", {"5.32-0", "5.40-2", {{0, kRAID1}, {1, kRAID1}, {2, kRAID0}, {3, kRAID1}}, {}}},
      // The walk's first step builds the array model and meets the status read that fails: a model
      // short of a drive is none, so this one walk lists no logical drive.
      {"QVS5E00D0004", {"5.32-0", "5.40-2", {}, {}}}}},
    {"sim/scenarios/mirror_two_unassigned.json",
     {{"QVS5A00C0003", {"5.44-1", "5.46-0", {{0, kRAID1}}, {2, 3}}}}},
    {"sim/scenarios/parity_four_unassigned.json",
     {{"QVS6B00E0005", {"5.52-0", "5.56-1", {{0, kRAID1}}, {2, 3, 4, 5}}}}},
    {"sim/scenarios/encryption_unconfigured.json",
     {{"QVS7C00F0006", {"5.60-2", "5.62-0", {{0, kRAID1}}, {2, 3, 4, 5}}}}},
    {"sim/scenarios/split_mirror_backup.json",
     {{"QVS8D0100007", {"5.64-1", "5.66-3", {{0, kRAID1}}, {2, 3, 4, 5}}}}},
    {"sim/scenarios/eighteen_unassigned.json",
     {{"QVS9E0120008",
       {"5.70-0", "5.72-4", {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}}}}},
};

// Whether a level is built on this many data drives (missing ones included): a mirror of two, mirrors
// in pairs or threes, parity levels with their parity drives and more.
bool LevelTakes(VK_BYTE level, unsigned drives) {
    switch (level) {
        case kRAID1:
            return drives == 2;
        case kRAID10:
            return drives >= 4 && drives % 2 == 0;
        case kRAID1Triple:
            return drives == 3;
        case kRAID10Triple:
            return drives >= 6 && drives % 3 == 0;
        case kRAID5:
            return drives >= 3;
        case kRAID6:
            return drives >= 4;
        default:
            return drives >= 1;
    }
}

class ShippedScenarios : public qvsim::SimHostTest {
protected:
    // What does not add up on every controller the host lists: a failed member the drive's own status
    // does not call failed, a member counted failed twice, a drive count the level of a logical drive
    // on the array is not built on, a drive that names no connector of its controller.
    std::vector<std::string> ArrayProblems() {
        std::vector<std::string> problems;
        DeviceDescriptorList list = PN_CreateControllerDescriptorList();
        DeviceDescriptorListIterator it = PN_CreateDeviceListIterator(list);
        for (; !PN_IsDeviceListIteratorEnd(it); PN_MoveDeviceListIteratorNext(it)) {
            auto memory = std::make_unique<VK_BYTE[]>(VK_GetCDASize());
            PCDA cda = memory.get();
            if (VK_InitializeCDA(cda, PN_GetDeviceListItemAt(it)) != kInitializeSucceeded) {
                problems.push_back("a controller cannot be read");
                continue;
            }
            char text[64] = {};
            const std::string serial = VK_GetControllerSerialNumber(cda, text, sizeof text);
            // A scenario may fail one read the model rests on, to show that fault; the next build reads
            // again, and its arrays are judged on that one rather than passed over.
            if (!VK_RequestArrayConfigurationInformation(cda) &&
                !VK_RequestArrayConfigurationInformation(cda)) {
                problems.push_back(serial + ": the array model cannot be read");
            }
            VK_WORD array = kInvalidArrayNumber;
            FOREACH_ARRAY(cda, array) {
                const VK_DWORD counts = VK_GetArrayPhysicalDriveCounts(cda, array);
                const unsigned data = NUM_DATA_PHYSICAL_DRIVES(counts);
                const unsigned failed = NUM_FAILED_PHYSICAL_DRIVES(counts);
                unsigned seen = 0, seen_failed = 0, unreadable = 0;
                VK_WORD pd = kInvalidPDNumber;
                FOREACH_ARRAY_DATA_DRIVE(cda, array, pd) {
                    ++seen;
                    // A drive the controller cannot identify reads failed whatever it is: a fault
                    // of the scenario, not a description.
                    if (VK_GetPhysicalDriveBasicInfo(cda, pd) == 0) {
                        ++unreadable;
                    } else if (PHYSICAL_DRIVE_STATUS_LEVEL(VK_GetPhysicalDriveStatusInfo(cda, pd)) ==
                               kPhysicalDriveStatusLevelFailed) {
                        ++seen_failed;
                    }
                }
                const std::string where = serial + " array " + std::to_string(array) + ": ";
                // The drives the array counts but does not list are the missing ones; each is failed once.
                const unsigned missing = data >= seen ? data - seen : 0;
                if (data < seen || failed < seen_failed + missing ||
                    failed > seen_failed + missing + unreadable) {
                    problems.push_back(where + std::to_string(data) + " data drives (" +
                                       std::to_string(seen) + " listed), " + std::to_string(failed) +
                                       " failed (" + std::to_string(seen_failed) + " read failed)");
                }
                VK_WORD ld = kInvalidLDNumber;
                FOREACH_ARRAY_LOGICAL_DRIVE(cda, array, ld) {
                    const auto level =
                        static_cast<VK_BYTE>(VK_GetLogicalDriveRAIDInfo(cda, ld) & kRAIDLevelMask);
                    if (!LevelTakes(level, data)) {
                        problems.push_back(where + "logical drive " + std::to_string(ld) + " of level " +
                                           std::to_string(level) + " on " + std::to_string(data) + " drives");
                    }
                }
            }
            // A controller names the connector each drive hangs on.
            VK_WORD pd = kInvalidPDNumber;
            FOREACH_PHYSICAL_DRIVE(cda, pd) {
                if (VK_GetPhysicalDriveBasicInfo(cda, pd) != 0 &&
                    VK_GetConnectorIndexOfPhysicalDrive(cda, pd) == 0xFFFF) {
                    problems.push_back(serial + " drive " + std::to_string(pd) +
                                       " names no connector of its controller");
                }
            }
            VK_UnInitializeCDA(cda);
        }
        PN_DestroyDeviceListIterator(it);
        PN_DestroyDeviceDescriptorList(list);
        return problems;
    }

    // Every controller the host lists, read as a program would.
    HostFacts Read() {
        HostFacts out;
        DeviceDescriptorList list = PN_CreateControllerDescriptorList();
        DeviceDescriptorListIterator it = PN_CreateDeviceListIterator(list);
        for (; !PN_IsDeviceListIteratorEnd(it); PN_MoveDeviceListIteratorNext(it)) {
            auto memory = std::make_unique<VK_BYTE[]>(VK_GetCDASize());
            PCDA cda = memory.get();
            const VK_WORD status = VK_InitializeCDA(cda, PN_GetDeviceListItemAt(it));
            EXPECT_EQ(status, kInitializeSucceeded);
            if (status != kInitializeSucceeded) {
                if ((status & kInitializeFailedInvalidArgument) == 0) {
                    VK_UnInitializeCDA(cda);
                }
                continue;
            }
            char text[64] = {};
            ControllerFacts& f = out[VK_GetControllerSerialNumber(cda, text, sizeof text)];
            f.running = VK_GetControllerFirmwareVersion(cda, text, sizeof text);
            f.pending = VK_GetControllerPendingFirmwareVersion(cda, text, sizeof text);
            VK_WORD ld = kInvalidLDNumber;
            FOREACH_LOGICAL_DRIVE(cda, ld) {
                f.levels[ld] = static_cast<VK_BYTE>(VK_GetLogicalDriveRAIDInfo(cda, ld) & kRAIDLevelMask);
            }
            VK_WORD pd = kInvalidPDNumber;
            FOREACH_PHYSICAL_DRIVE(cda, pd) {
                if (VK_GetPhysicalDriveUsageInfo(cda, pd) == kPhysicalDriveUsageUnassigned) {
                    f.unassigned.push_back(pd);
                }
            }
            VK_UnInitializeCDA(cda);
        }
        PN_DestroyDeviceListIterator(it);
        PN_DestroyDeviceDescriptorList(list);
        return out;
    }
};

TEST_F(ShippedScenarios, EachReadsBackAsTheReadmeDescribesIt) {
    const std::map<std::string, std::string> found = shipped::ScenarioFiles(kSource);
    for (const auto& [name, path] : found) {
        SCOPED_TRACE(name);
        const auto expected = kExpected.find(name);
        ASSERT_NE(expected, kExpected.end()) << "a new scenario: add what it holds here and in the README";
        std::ifstream in(path);
        ASSERT_NO_FATAL_FAILURE(StartHost(qvsim::Scenario::from_json(nlohmann::json::parse(in))));
        const HostFacts facts = Read();
        EXPECT_EQ(facts, expected->second);
        for (const auto& [serial, f] : facts) {
            EXPECT_NE(f.running, f.pending) << serial << ": a swap of the two versions would pass unseen";
        }
    }
    EXPECT_EQ(found.size(), kExpected.size());
}

// A controller reports each failed member once: failed on its own record and in the logical drive's
// failure map, or missing (neither listed nor seen) and counted as such, never both. The counts of each
// array then add up, and every logical drive's level is built on them. Every drive names its connector.
TEST_F(ShippedScenarios, EachFailedMemberReadsAsOneFailedDriveAndEachDriveNamesItsConnector) {
    for (const auto& [name, path] : shipped::ScenarioFiles(kSource)) {
        SCOPED_TRACE(name);
        std::ifstream in(path);
        ASSERT_NO_FATAL_FAILURE(StartHost(qvsim::Scenario::from_json(nlohmann::json::parse(in))));
        EXPECT_EQ(ArrayProblems(), std::vector<std::string>{});
    }
}

} // namespace

} // namespace shipped_scenarios_host_test
