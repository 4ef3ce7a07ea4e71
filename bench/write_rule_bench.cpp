// What a write reads under the write rule, on a simulated controller of 48 or 384 drives (eight
// arrays of one RAID 1 logical drive and one dedicated spare each, the other drives unassigned):
// one spare add, one refused write (a spare to an array that does not exist) and ten spare adds in a
// row, each against the replay of the same run's requests (yardstick.h). Each case runs twice:
//   picture:1  the caller has read the arrays before the write (the data area holds the picture):
//              the write proves the picture still holds and reads nothing else of it;
//   picture:0  the picture is dropped before the write, so the write reads it whole: the requests
//              every write made under the last main's rule, whose lock read the whole picture
//              again at each write's entry.
// The `ioctls` counter is the request count. The proof reads the identify, each logical drive's
// configuration and status, the named drive and the named array's drives: its cost follows the
// logical drives and the array, not the drives. Root only.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "sim_controller.h"

#include "ppavl_debug.h"
#include "ptelm.h"
#include "ptelm_cda.h"
#include "ptelm_configuration.h"
#include "qvsim/fw_state.h"
#include "yardstick.h"

namespace {

using bench_sim::SimulatedController;

constexpr std::uint16_t kArrays = bench_sim::kWriteShapeArrays;
constexpr std::uint16_t kAssigned = bench_sim::kWriteShapeAssigned;

enum Case : int { kOneSpare = 0, kRefused = 1, kTenSpares = 2 };

bool Write(PCDA cda, int which) {
    switch (which) {
        case kOneSpare:
            return VK_AddArraySpareDrive(cda, 0, kSpareDriveTypeDedicated, kAssigned) ==
                   kAddArraySpareDriveOK;
        case kRefused:
            return VK_AddArraySpareDrive(cda, kArrays + 1, kSpareDriveTypeDedicated, kAssigned) ==
                   kAddArraySpareDriveFailedNoChanges;
        default:
            for (std::uint16_t k = 0; k < 10; ++k) {
                if (VK_AddArraySpareDrive(cda, k % kArrays, kSpareDriveTypeDedicated, kAssigned + k) !=
                    kAddArraySpareDriveOK) {
                    return false;
                }
            }
            return true;
    }
}

void BM_Write(benchmark::State& state) {
    const auto drives = static_cast<std::uint16_t>(state.range(0));
    const int which = static_cast<int>(state.range(1));
    const bool picture = state.range(2) != 0;
    PN_SetDebugLogLevel(0);
    SimulatedController controller(bench_sim::WriteShape(drives));
    PCDA cda = controller.cda();
    if (cda == nullptr) {
        state.SkipWithError("the simulated controller's data area failed to initialise");
        return;
    }
    bench_replay::Measure(state, {.product = [&] { return Write(cda, which); },
                                  .before =
                                      [&] {
                                          VK_ReInitializeCDA(cda);
                                          if (picture) {
                                              VK_RequestArrayConfigurationInformation(cda);
                                          }
                                      }});
}

[[maybe_unused]] const bool kRegistered = [] {
    bench_replay::Register("BM_Write", BM_Write, bench_replay::Product({{48, 384}, {0, 1, 2}, {1, 0}}),
                           {"drives", "case", "picture"}, benchmark::kMicrosecond);
    return true;
}();

} // namespace

int main(int argc, char** argv) {
    return bench_sim::RunOnSimulatedHost(argc, argv, "write_rule_bench", [] {});
}
