#!/usr/bin/env bash
# Installs what is missing, builds everything and starts the game program on
# the bundled sample data.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build=${VELL_BUILD:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELL_TESTS=OFF >/dev/null
cmake --build "$build" -j "${VELL_JOBS:-$(nproc)}"

if [ -x "$build/bin/vell" ]; then
  cd "$build/bin"
  exec ./vell -launcher "$@"
fi
echo "run: everything is built; the game program vell does not exist yet, so there is nothing to start."
