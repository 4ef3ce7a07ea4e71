#!/usr/bin/env bash
# Install, check that every C and C++ file is laid out as .clang-format says, build and run every
# test: once optimised (gcc), once under ASan+UBSan (clang; all but the simulator's self-tests and the
# corpus replays: the fuzzing replays the corpora under the sanitizers); then fuzz every target, one
# per core side by side, within 8 minutes in all (each target at least a second; on 8 cores, about a
# minute each).
# The sanitized build is also the fuzzing build: its libraries carry libFuzzer's coverage and its fuzz
# targets are libFuzzer programs, so the libraries are compiled twice, not three times. It is
# optimised a little (-O1, line tables only): the tests start the tool and the simulated host
# thousands of times, and unoptimised sanitized code spends most of its time in the simulator.
# The two builds stay in build-ci-release and build-ci-asan: a second run rebuilds only what
# changed, and ccache (when installed) serves objects any build has compiled before.
set -euo pipefail
cd "$(dirname "$0")/.."
# Each step says how long it took (wall-clock seconds), so a slow run shows where its time went.
step() {
  local name=$1 started=$SECONDS
  shift
  "$@"
  echo "step $name: $((SECONDS - started)) s"
}
step install bash scripts/install-deps.sh
step format-check bash scripts/format-check.sh
jobs=$(nproc)
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# The test targets precompile their common headers; ccache serves such units only when told to take
# the precompiled header as it is.
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
for variant in release asan; do
  dir=build-ci-$variant
  flags=(-DQUORVEL_WERROR=ON -DCMAKE_BUILD_TYPE=Release)
  [[ $variant == asan ]] && flags=(-DQUORVEL_WERROR=ON -DCMAKE_BUILD_TYPE=Debug
                                    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
                                    "-DCMAKE_C_FLAGS_DEBUG=-O1 -gline-tables-only"
                                    "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -gline-tables-only"
                                    -DQUORVEL_SANITIZE=ON -DQUORVEL_FUZZ=ON -DQUORVEL_BUILD_BENCH=OFF
                                    -DQUORVEL_BUILD_SIM_SELFTESTS=OFF -DQUORVEL_FUZZ_REPLAYS=OFF)
  step "$variant-configure" cmake -S . -B "$dir" -G Ninja "${flags[@]}" "${launcher[@]}"
  step "$variant-build" cmake --build "$dir" -j "$jobs"
  step "$variant-tests" ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
done
QUORVEL_FUZZ_BUILD=build-ci-asan QUORVEL_FUZZ_JOBS=$jobs step fuzz bash scripts/fuzz.sh 300 --budget 480
echo "all tests passed in $SECONDS s"
