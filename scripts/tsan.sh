#!/usr/bin/env bash
# Builds the tests of the threaded areas (platform threads and events, the
# worker threads) with ThreadSanitizer in their own build folder and runs
# them (and the pack manager, which loader threads reach); any reported race
# fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VELL_TSAN_BUILD:-build-tsan}
jobs=${VELL_JOBS:-$(nproc)}
targets=(platform_sync_test download_download_worker_test zek_pack_manager_test)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DVELL_TSAN=ON -DVELL_WERROR=ON -DVELL_TESTS=ON -DVELL_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
for t in "${targets[@]}"; do
  echo "tsan: $t"
  "$build/tests/$t" --gtest_brief=1 >"$build/$t.log" 2>&1 || { cat "$build/$t.log"; exit 1; }
  tail -n 1 "$build/$t.log"
done
