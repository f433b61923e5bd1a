#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only when some are missing.
# Runs as root on a fresh machine, or through sudo when there is one.
#   scripts/install-deps.sh          the x86-64 build, its tests, benchmarks and fuzz targets
#   scripts/install-deps.sh --arm    also the armel cross compiler and qemu-user (scripts/test-arm.sh)
# The ARM tools come only on request: about 150 MB that a machine building for itself never uses.
# The ARM libraries are no host packages at all: scripts/arm-sysroot.sh unpacks them in the build tree.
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
  # scripts/check-format.sh: Debian's clang-format, version 14 as the layout was made with
  clang-format
  # scripts/check-unity-names.sh: libclang for Debian's Python
  python3-clang-14
)
if [ "${1:-}" = "--arm" ]; then
  # Debian's armel cross compiler (soft-float EABI, as the console needs) and qemu-arm to run its
  # programs; dpkg-deb unpacks the sysroot's packages; patch plants the faults of
  # tests/scripts/console_atomics_faults/
  packages+=(g++-arm-linux-gnueabi binutils-arm-linux-gnueabi qemu-user dpkg patch)
fi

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
