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
#include "qvsim/gtest.h"
#include "qvsim/scenario.h"
#include "shipped_scenario_files.h"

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

class ShippedScenarios : public qvsim::SimHostTest {
protected:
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

} // namespace
