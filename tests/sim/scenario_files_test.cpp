// Every shipped scenario launches as a user would start it, from its file: `listcontrollers` lists
// its controllers. A scenario expands to far more than one environment string can hold, so this is
// where a launcher that passes it inline fails.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "../host/shipped_scenario_files.h"

namespace scenario_files_test {

namespace {

// Repository root compiled into the test; shipped::ScenarioFiles looks for scenario files under
// it, and each path it returns is handed to the launcher.
const std::string kSource = QUORVEL_SOURCE_DIR;

// A status of -1 means the run gave no usable exit code: the temporary directory could not be
// made, popen failed, or the child did not exit normally.
struct Launch {
    int status = -1;
    std::string out;
};

Launch ListControllers(const std::string& scenario) {
    Launch run;
    // mkdtemp needs a template ending in XXXXXX and overwrites those characters in place, so the
    // writable copy in tmpl ends up holding the real directory name.
    const std::string dir = std::filesystem::temp_directory_path() / "quorvel-scenario-XXXXXX";
    std::string tmpl = dir;
    // On failure the empty Launch goes back with status -1, so the test's status check fails
    // instead of the tool running in a shared directory.
    if (::mkdtemp(tmpl.data()) == nullptr) {
        return run;
    }
    // The tool appends diagslog.txt to its working directory.
    const std::string command = "cd '" + tmpl + "' && '" + QVSIM_LAUNCHER + "' --scenario '" + scenario +
                                "' -- '" + QUORVEL_BIN + "' listcontrollers 2>&1";
    // 2>&1 folds the tool's error stream into the captured text, so run.out holds everything the
    // user would see on the terminal.
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n = 0;
        // Reading to end of stream before pclose lets the child finish writing even when its
        // output is larger than the pipe can buffer.
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
            run.out.append(buf, n);
        }
        const int status = ::pclose(p);
        // pclose returns a wait status, not an exit code; WEXITSTATUS extracts the code, and a run
        // ended by a signal becomes -1.
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing and hiding the result already
    // collected.
    std::filesystem::remove_all(tmpl, ec);
    return run;
}

// Printed ahead of every listing, so each expected entry holds only the text after it.
const std::string kBanner = "Quorvel Version 5.6.1 \n";

// What each shipped scenario lists, by its path in the repository.
const std::map<std::string, std::string> kExpected = {
    {"demo/scenario.json", "Found 2 controller(s)\n"
                           "  1: QVSIM  QVSIM Gen2 RAID PQ-16i Sim - Serial Number: QVS3B00A0001 \n"
                           "  2: QVSIM  QVSIM Gen3 RAID PQ-32e Sim - Serial Number: QVS5E00B0002 \n"},
    {"sim/scenarios/hba_link_faults.json",
     "Found 1 controller(s)\n"
     "  1: ZOLT              VeskRAID 7391 - Serial Number: QVS0A1B2C3D4 \n"},
    {"sim/scenarios/inventory_with_faults.json",
     "Found 2 controller(s)\n"
     "  1: QVSIM  QVSIM Gen2 RAID PQ-16i Sim - Serial Number: QVS3B00C0003 \n"
     "  2: QVSIM  QVSIM Gen2 RAID PQ-16i Sim - Serial Number: QVS5E00D0004 \n"},
    {"sim/scenarios/mirror_two_unassigned.json",
     "Found 1 controller(s)\n"
     "  1: QVSIM  QVSIM Gen2 RAID PQ-8i Sim  - Serial Number: QVS5A00C0003 \n"},
    {"sim/scenarios/parity_four_unassigned.json",
     "Found 1 controller(s)\n"
     "  1: QVSIM  QVSIM Gen2 RAID PQ-8i Sim  - Serial Number: QVS6B00E0005 \n"},
    {"sim/scenarios/encryption_unconfigured.json",
     "Found 1 controller(s)\n"
     "  1: QVSIM  QVSIM Gen2 RAID PQ-8i Sim  - Serial Number: QVS7C00F0006 \n"},
    {"sim/scenarios/split_mirror_backup.json",
     "Found 1 controller(s)\n"
     "  1: QVSIM  QVSIM Gen2 RAID PQ-8i Sim  - Serial Number: QVS8D0100007 \n"},
    {"sim/scenarios/eighteen_unassigned.json",
     "Found 1 controller(s)\n"
     "  1: QVSIM  QVSIM Gen2 RAID PQ-24i Sim - Serial Number: QVS9E0120008 \n"},
};

TEST(ShippedScenarios, EveryOneLaunchesFromItsFileAndListsItsControllers) {
    const std::map<std::string, std::string> found = shipped::ScenarioFiles(kSource);
    // Each name is a repository-relative path, the same form as the keys of kExpected.
    for (const auto& [name, path] : found) {
        SCOPED_TRACE(name);
        const auto expected = kExpected.find(name);
        // ASSERT ends the test at the first scenario with no expected text instead of comparing
        // against nothing.
        ASSERT_NE(expected, kExpected.end()) << "a new scenario: add what listcontrollers prints on it";
        const Launch run = ListControllers(path);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, kBanner + expected->second);
    }
    // The loop proves every found name is in kExpected; equal sizes then prove the two key sets
    // are the same, so a kExpected entry whose file is gone also fails.
    EXPECT_EQ(found.size(), kExpected.size());
}

} // namespace

} // namespace scenario_files_test
