#!/usr/bin/env bash
# Installs what is missing, builds the programs (no tests, no benchmarks),
# packs the sample game (sample/) into the data folder beside the program,
# starts the stand-in game server (sample/server/game_server.py, 127.0.0.1,
# a free port, its log in log/server.log) and the game program `vell -console`
# in the program folder; the login screen logs in there (VELL_SAMPLE_SERVER).
#
# With a display the window shows there until it is closed. Without one the
# program runs under a private Xvfb for a few seconds (VELL_RUN_SECONDS,
# default 4), is then asked to close like a window closed by its user, and
# the script shows the start-up lines of the log folder; two lines are typed
# into its debug console meanwhile, the second one a deliberate script error.
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/run_common.sh
build_programs

bin="$build/bin"
if [ ! -x "$bin/vell" ]; then
  echo "run: the game program was not built" >&2
  exit 1
fi
# The sample game's packs, written by the pack library's own writer.
/usr/bin/python3 tools/pack/pack_sample.py --vellpack "$bin/vellpack" --out "$bin/data"
root=$PWD
cd "$bin"
mkdir -p log

# The game server lives as long as descriptor 9 (its standard input) stays
# open: this script's, then the game program's.
fifo=$(mktemp -u)
mkfifo "$fifo"
port_file=$(mktemp)
/usr/bin/python3 "$root/sample/server/game_server.py" --port 0 --log log/server.log <"$fifo" >"$port_file" &
server_pid=$!
exec 9>"$fifo"
rm -f "$fifo"
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$port_file")
  [ -n "$port" ] && break
  sleep 0.1
done
rm -f "$port_file"
if [ -z "$port" ]; then
  echo "run: the game server did not start" >&2
  exit 1
fi
export VELL_SAMPLE_SERVER="127.0.0.1:$port"
echo "run: game server on $VELL_SAMPLE_SERVER (pid $server_pid)"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec ./vell -console "$@"
fi

# No display: a private X server for the run.
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  kill "$server_pid" 2>/dev/null || true
}
trap cleanup EXIT
start_private_xvfb || true
if [ -z "$xvfb_pid" ]; then
  echo "run: no display and no free display number for Xvfb" >&2
  exit 1
fi

seconds=${VELL_RUN_SECONDS:-4}
echo "run: no display; vell runs under Xvfb on $DISPLAY for $seconds s"
# Two lines typed into the debug console: one the sample's debugger shows,
# one it fails on, which writes the script error report to log/pylog1.log.
{
  sleep 2
  echo "hello from run.sh"
  echo "fail on purpose (run.sh)"
  sleep "$seconds"
} | ./vell -console "$@" &
vell_pid=$!
sleep "$seconds"
# The termination request reaches the program as a close of its window.
kill -TERM "$vell_pid" 2>/dev/null || true
status=0
wait "$vell_pid" || status=$?
echo "run: vell exited with status $status"
for f in log/*.log; do
  [ -e "$f" ] || continue
  echo "--- $bin/$f"
  head -n 40 "$f"
done
exit "$status"
