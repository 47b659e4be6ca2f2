#!/usr/bin/env bash
# Builds the tests of the threaded areas (platform threads and events, the
# folder listings shared by file lookups, the worker threads, and the codecs
# and ciphers that the map loader runs beside the main thread, and the pack
# manager, which loader threads reach, the music player's streaming
# thread beside the main thread's audio calls, the debug console's reader,
# the update engine's thread beside the user interface that copies its status,
# the map block loader beside the map holder, the background downloads
# delivered to the main thread and the in-game update, and the script module
# that plays what they fetched, the download hand-off's receiver thread and
# the splash window's thread) with
# ThreadSanitizer in their own build folder and runs them; any reported race
# fails the run. An entry "target:filter" runs only the tests the gtest filter
# names.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VELL_TSAN_BUILD:-build-tsan}
jobs=${VELL_JOBS:-$(nproc)}
tests=(platform_sync_test "platform_files_test:MissedNames.*" download_download_worker_test
       "zek_compress_test:CompressByType.ThreadsDecodeSideBySide"
       "zek_quicklz_test:QuickLz.ThreadsDoNotShareState"
       "zek_cipher_test:CipherDes.ThreadsEncipherSideBySide"
       zek_pack_manager_test game_audio_audio_engine_test
       "game_python_pydebug_test:ConsoleCommands.*:DebugConsoleDeathTest.*"
       "autoupdate_update_run_test:UpdateRun.OldInstallationReachesTheServersVersion:UpdateRun.EndAbortsAStalledTransferAndJoins:UpdateRun.QuitDuringTheWaitEndsTheRun"
       "game_map_gamemap_test:MapCache.*:MapHolder.*:MapView.FollowingAcrossBlockEdges"
       download_download_service_test download_game_update_test
       "game_python_pyaudio_test:PyAudio.MissingSoundIsFetchedAndPlayedAfterTheDownloadUnlessStopped:PyAudio.ScriptCallbackGetsTheDownloadResult"
       "launcher_close_test:CloseDuringPacking.*"
       download_download_handoff_test platform_ipc_copies_test win32_splash_test)
targets=()
for t in "${tests[@]}"; do targets+=("${t%%:*}"); done

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DVELL_TSAN=ON -DVELL_WERROR=ON -DVELL_TESTS=ON -DVELL_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
# Sound goes nowhere: the tests that start the script host open an audio
# device, and the sound server's client library races inside itself.
export ALSOFT_DRIVERS=${ALSOFT_DRIVERS:-null}
for entry in "${tests[@]}"; do
  t=${entry%%:*}
  filter='*'
  [[ $entry == *:* ]] && filter=${entry#*:}
  echo "tsan: $t ($filter)"
  "$build/tests/$t" --gtest_brief=1 --gtest_filter="$filter" >"$build/$t.log" 2>&1 || { cat "$build/$t.log"; exit 1; }
  tail -n 1 "$build/$t.log"
done
