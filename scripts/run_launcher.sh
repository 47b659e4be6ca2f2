#!/usr/bin/env bash
# The sample the way a player starts it: builds the programs (as run.sh),
# makes the sample a whole installation in build/sample-install
# (tools/pack/sample_install.py) and the stand-in update server's tree of its
# next version in build/sample-tree, starts the update server
# (sample/server/update_server.py) and the game server
# (sample/server/game_server.py) on free ports of 127.0.0.1, points the
# installation at the update server and starts `vell` without an option.
# `vell` starts the launcher and ends; the launcher updates the installation
# (the login screen then shows "Updated by the launcher ...") and, once its
# start button is clicked, starts `vell -launcher`, which logs in on the game
# server. The servers stop when the launcher and the game have ended.
#
# Without a display everything runs under a private Xvfb for
# VELL_RUN_SECONDS (default 20) and the script shows the launcher's and the
# update's logs.
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/run_common.sh
build_programs

root=$PWD
bin="$root/$build/bin"
install="$root/$build/sample-install"
tree="$root/$build/sample-tree"
rm -rf "$install" "$tree"
/usr/bin/python3 tools/pack/sample_install.py install --bin "$bin" --out "$install"
/usr/bin/python3 tools/pack/sample_install.py tree --out "$tree"
read -r main_version served_sub < <(cd tools/pack && /usr/bin/python3 -B -c \
  'import sample_install as s; print(s.MAIN_VERSION, s.SERVED_SUB)')

# The game server lives as long as descriptor 9 (its standard input) stays
# open; the update server until the script ends.
fifo=$(mktemp -u)
mkfifo "$fifo"
update_out=$(mktemp)
game_out=$(mktemp)
mkdir -p "$install/log"
/usr/bin/python3 sample/server/update_server.py --tree "$tree" --version "$main_version" --sub "$served_sub" \
  --port 0 </dev/null >"$update_out" 2>"$install/log/update_server.log" &
update_pid=$!
/usr/bin/python3 sample/server/game_server.py --port 0 --log "$install/log/server.log" <"$fifo" >"$game_out" &
game_pid=$!
exec 9>"$fifo"
rm -f "$fifo"
port_of() {
  local port=""
  for _ in $(seq 100); do
    port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$1")
    [ -n "$port" ] && break
    sleep 0.1
  done
  echo "$port"
}
update_port=$(port_of "$update_out")
game_port=$(port_of "$game_out")
rm -f "$update_out" "$game_out"
if [ -z "$update_port" ] || [ -z "$game_port" ]; then
  echo "run_launcher: the servers did not start" >&2
  exit 1
fi
/usr/bin/python3 tools/pack/sample_install.py point --install "$install" --server "127.0.0.1:$update_port"
export VELL_SAMPLE_SERVER="127.0.0.1:$game_port"
echo "run_launcher: update server on 127.0.0.1:$update_port (pid $update_pid)," \
  "game server on $VELL_SAMPLE_SERVER (pid $game_pid)"

xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  kill "$update_pid" "$game_pid" 2>/dev/null || true
}
trap cleanup EXIT
headless=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  headless=1
    start_private_xvfb || true
  if [ -z "$xvfb_pid" ]; then
    echo "run_launcher: no display and no free display number for Xvfb" >&2
    exit 1
  fi
fi

# The processes run from the installation: the launcher's copy and the game.
running() {
  local exe
  for p in /proc/[0-9]*; do
    exe=$(readlink "$p/exe" 2>/dev/null) || continue
    case "$exe" in "$install"/*) echo "${p#/proc/}" ;; esac
  done
}

cd "$install"
./vell "$@"
if [ "$headless" = 1 ]; then
  seconds=${VELL_RUN_SECONDS:-20}
  echo "run_launcher: no display; the launcher runs under Xvfb on $DISPLAY for $seconds s"
  sleep "$seconds"
  for p in $(running); do kill -TERM "$p" 2>/dev/null || true; done
  for f in log/launcher.log log/autoupdate.log; do
    [ -e "$f" ] || continue
    echo "--- $install/$f"
    tail -n 30 "$f"
  done
  exit 0
fi
# Until the launcher and the game it starts have ended.
sleep 2
while [ -n "$(running)" ]; do sleep 1; done
echo "run_launcher: the launcher and the game have ended"
