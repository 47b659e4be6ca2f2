# Sourced by the run scripts (from the source folder).
#
# build_programs: installs what is missing and builds the programs into
# $build (VELL_BUILD, default build/) without tests or benchmarks.
build_programs() {
  bash scripts/setup.sh
  build=${VELL_BUILD:-build}
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELL_TESTS=OFF -DVELL_BENCH=OFF >/dev/null
  cmake --build "$build" -j "${VELL_JOBS:-$(nproc)}"
}

# start_private_xvfb: starts Xvfb on the first free display number of
# 140..180, waits until it listens, sets xvfb_pid and exports DISPLAY; it
# returns 1 when no number is free.
start_private_xvfb() {
  xvfb_pid=""
  for n in $(seq 140 180); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
      xvfb_pid=$!
      for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
      export DISPLAY=":$n"
      return 0
    fi
  done
  return 1
}
