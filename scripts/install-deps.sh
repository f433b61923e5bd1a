#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when some are missing.
# Runs as root on a fresh machine, or through sudo when there is one.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev
  libsdl-mixer1.2-dev libpng-dev liblzo2-dev zlib1g-dev
  # Mesa's software GL through EGL: the rasterizer's independent reference in tests and benchmarks
  libegl-dev libgl-dev libopengl-dev libegl-mesa0 libgl1-mesa-dri
  libbenchmark-dev
  # callgrind: the game's frame-cost benchmark (bench/game_frame_bench)
  valgrind
  # a virtual X server: the console stand-in's window test
  xvfb
  # libFuzzer: the fuzz targets of fuzz/ (scripts/fuzz.sh)
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
