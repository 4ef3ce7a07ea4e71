// What a long-lived caller's earlier rounds cost its next calls, on a simulated controller of 48
// drives (eight arrays of one RAID 1 logical drive and one dedicated spare each, the rest
// unassigned). Before each run, untimed, the data area starts afresh and makes `rounds` rounds of a
// caller's loop: every drive's descriptor asked, then a write that changes nothing but reads the
// picture whole (a bootable volume of a drive that does not exist). Then, timed, against the replay
// of the same run's requests (yardstick.h):
//   case:0  the next accepted write (a spare add), which ends the descriptors the rounds kept;
//   case:1  the teardown of the data area (VK_UnInitializeCDA), which sends nothing.
// Compare rounds:1 with rounds:500: the descriptors a round sets aside go back to the same devices'
// records at the next descriptor request, and freeing a block costs the same however many are live,
// so neither call slows with the rounds before it. A few runs only: the rounds are the long part.
// Root only.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "sim_controller.h"

#include "ppavl_debug.h"
#include "ptelm.h"
#include "ptelm_cda.h"
#include "ptelm_configuration.h"
#include "ptelm_properties.h"
#include "qvsim/fw_state.h"
#include "yardstick.h"

namespace {

using bench_sim::SimulatedController;

constexpr std::uint16_t kAssigned = bench_sim::kWriteShapeAssigned;
constexpr std::uint16_t kDrives = 48;

enum Case : int { kNextWrite = 0, kTeardown = 1 };

void Rounds(PCDA cda, int rounds) {
    for (int round = 0; round < rounds; ++round) {
        for (std::uint16_t pd = 0; pd < kDrives; ++pd) {
            VK_GetPhysicalDriveDescriptor(cda, pd);
        }
        VK_DoSetBootableVolume(cda, kBootableVolumePrecedencePrimary, kBootableVolumeDriveTypePhysical, 300);
    }
}

void BM_AfterRounds(benchmark::State& state) {
    const int which = static_cast<int>(state.range(0));
    const int rounds = static_cast<int>(state.range(1));
    PN_SetDebugLogLevel(0);
    SimulatedController controller(bench_sim::WriteShape(kDrives));
    PCDA cda = controller.cda();
    if (cda == nullptr) {
        state.SkipWithError("the simulated controller's data area failed to initialise");
        return;
    }
    // The controller's descriptor, to start the data area again after a teardown.
    std::vector<VK_BYTE> descriptor(VK_GetControllerSystemPropertySize(cda, 0xFF));
    if (descriptor.empty() || VK_GetControllerSystemProperty(cda, 0xFF, descriptor.data(),
                                                             static_cast<VK_DWORD>(descriptor.size())) != 0) {
        state.SkipWithError("the controller's descriptor could not be read");
        return;
    }
    bool torn_down = false;
    const auto start_afresh = [&] {
        if (torn_down) {
            torn_down = VK_InitializeCDA(cda, descriptor.data()) != kInitializeSucceeded;
        } else {
            VK_ReInitializeCDA(cda);
        }
    };
    bench_replay::Run run;
    run.before = [&] {
        start_afresh();
        Rounds(cda, rounds);
    };
    if (which == kNextWrite) {
        run.product = [&] {
            return VK_AddArraySpareDrive(cda, 0, kSpareDriveTypeDedicated, kAssigned) ==
                   kAddArraySpareDriveOK;
        };
    } else {
        run.product = [&] {
            torn_down = true;
            return VK_UnInitializeCDA(cda) == 1;
        };
    }
    bench_replay::Measure(state, run);
    start_afresh();
}

[[maybe_unused]] const bool kRegistered = [] {
    for (const std::vector<int64_t>& shape : bench_replay::Product({{kNextWrite, kTeardown}, {1, 500}})) {
        benchmark::RegisterBenchmark("BM_AfterRounds", BM_AfterRounds)
            ->Args(shape)
            ->ArgNames({"case", "rounds"})
            ->Unit(benchmark::kMicrosecond)
            ->UseManualTime()
            ->Iterations(5);
    }
    return true;
}();

} // namespace

int main(int argc, char** argv) {
    return bench_sim::RunOnSimulatedHost(argc, argv, "kept_descriptors_bench", [] {});
}
