#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs the tests of the threaded areas under
# ThreadSanitizer and the whole test suite (ctest), then builds
# the libFuzzer targets with clang and runs each over its corpus for a few
# seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh

jobs=${VELL_JOBS:-$(nproc)}
build=${VELL_TEST_BUILD:-build-test}
fuzzbuild=${VELL_FUZZ_BUILD:-build-fuzz}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DVELL_SANITIZE=ON -DVELL_WERROR=ON -DVELL_TESTS=ON -DVELL_BENCH=ON >/dev/null
cmake --build "$build" -j "$jobs"

# The tests of the threaded areas under ThreadSanitizer, in their own folder.
VELL_JOBS="$jobs" bash scripts/tsan.sh

# A private X server for the tests that open a window or a GL context.
xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
if command -v Xvfb >/dev/null; then
  for n in $(seq 90 130); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
      xvfb_pid=$!
      export DISPLAY=":$n"
      for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
      break
    fi
  done
fi

# intercept_tls_get_addr=0: this toolchain's runtime, tracking the dynamic TLS
# blocks of loaded libraries itself (Mesa's and LLVM's in every GL test
# program), reads the bounds of a block that starts 16 bytes past a page from
# the allocation header before it, and the leak checker's tracer then dies on
# a wild address at the program's exit ("Tracer caught signal 11"). Without
# the tracking the blocks are still scanned, as the dynamic loader's
# allocations (tests/harness/leak_checker_test.cpp).
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}
export ALSOFT_CONF="$root/tests/alsoft.conf"
export SDL_AUDIODRIVER=dummy
# Mesa's software rasteriser draws on the calling thread: no worker threads
# for the leak checker to stop at every test program's exit, and no
# oversubscribed cores. Without this, a program that keeps the display open
# to its end (the video subsystem stays up by design; the shell's X11 and
# screenshot tests) exits with two of llvmpipe's threads per core still
# waiting.
export LP_NUM_THREADS=${LP_NUM_THREADS:-0}
# Nor Mesa's shader-cache thread ("disk$0"), which is still waiting when a
# GL test program exits.
export MESA_SHADER_CACHE_DISABLE=${MESA_SHADER_CACHE_DISABLE:-true}
# Message boxes print and answer their default button (the fuzz targets reach
# the unreadable-file box; a real one would wait for a click under Xvfb).
export VELL_HEADLESS=1

ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 600 | tee "$build/ctest.log"

# Fuzz targets, in their own build folder with clang's libFuzzer.
CC=clang CXX=clang++ cmake -S . -B "$fuzzbuild" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DVELL_FUZZ=ON -DVELL_WERROR=ON -DVELL_TESTS=OFF -DVELL_BENCH=OFF >/dev/null
cmake --build "$fuzzbuild" -j "$jobs" --target fuzz_all
# With no fuzz target yet ctest says "No tests were found!!!" and exits 0.
ctest --test-dir "$fuzzbuild" -j "$jobs" --output-on-failure | tee "$fuzzbuild/ctest.log"

# One closing line over both runs.
count() { sed -n 's/.* tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\1 \2/p' "$1" | tail -n 1; }
failed=0 total=0
for log in "$build/ctest.log" "$fuzzbuild/ctest.log"; do
  read -r f t <<<"$(count "$log")" || true
  failed=$((failed + ${f:-0})) total=$((total + ${t:-0}))
done
echo "tests: $((total - failed)) passed, $failed failed"
