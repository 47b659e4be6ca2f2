#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the run need.
# A second run finds everything in place and does nothing.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev
  # libraries of the engine
  libsdl2-dev zlib1g-dev libpng-dev libfreetype-dev libcurl4-openssl-dev
  libvorbis-dev libogg-dev libmpg123-dev libopenal-dev libssl-dev python3-dev
  libglew-dev liblzo2-dev libboost-dev libutfcpp-dev libjpeg62-turbo-dev
  # windows of the launcher and the crash reporter
  libgtk-3-dev
  # the launcher's news page
  libwebkit2gtk-4.1-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libphysfs-dev libpixman-1-dev libmcrypt-dev
  # benchmark peer of the message codec; the stand-in game server's RSA key
  libmsgpack-dev python3-cryptography
  # fast LZ77 peer of the QuickLZ benchmark
  liblz4-dev
  # encoders of the audio tests' Ogg and MP3 tracks (libvorbisenc comes with libvorbis-dev)
  libmp3lame-dev
  xvfb xauth libgl1-mesa-dri libglx-mesa0 fonts-dejavu-core fonts-wqy-zenhei
  # real keyboard and mouse input on a window under Xvfb (window input test)
  xdotool libx11-dev
  # an independent reader of the crash guard's minidumps (crash guard test)
  lldb
  # the outside video player (ffplay) and the desktop's file chooser (zenity)
  ffmpeg zenity
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi

echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
