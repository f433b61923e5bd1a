#!/usr/bin/env bash
# The demo game on the console's processor, frame by frame against the x86-64 build: both builds
# play scripts/demo.script on the virtual clock, the ARM one under qemu-arm, and write every frame
# as a PNG file; every frame must be the same file, byte for byte.
#   scripts/arm-frames.sh [X86_BUILD [ARM_BUILD]]    by default build/ and build-arm/pc/
# The frames stay in build-arm/frames/x86 and build-arm/frames/arm.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
x86=${1:-$root/build}
arm=${2:-$root/build-arm/pc}
sysroot=$(sed -n 's/^QB_ARM_SYSROOT:[A-Z]*=//p' "$arm/CMakeCache.txt")
out="$root/build-arm/frames"
rm -rf "$out"

# play NAME COMMAND...: the demo game, its frames into $out/NAME; a run that fails is named in
# $failed, with the end of what it printed.
failed=()
play() {
  local name=$1
  shift
  mkdir -p "$out/$name" "$out/$name-root"
  local status=0
  QUIBBLETON_DISPLAY="png:$out/$name" QUIBBLETON_SCRIPT="$root/scripts/demo.script" \
    QUIBBLETON_CLOCK=virtual QUIBBLETON_HOST_ROOT="$out/$name-root" SDL_AUDIODRIVER=dummy \
    "$@" > "$out/$name.out" 2>&1 || status=$?
  echo "$name: exit status $status, $(find "$out/$name" -name 'frame-*.png' | wc -l) frames"
  if [ "$status" -ne 0 ]; then
    failed+=("$name")
    tail -n 20 "$out/$name.out" >&2
  fi
}
play x86 "$x86/quibbleton"
play arm qemu-arm -L "$sysroot" "$arm/quibbleton"
# Frames alike prove nothing of a run that ended in a failure: both must end as the game does.
if [ ${#failed[@]} -gt 0 ]; then
  echo "arm-frames: the demo game failed in: ${failed[*]} (see $out/NAME.out)" >&2
  exit 1
fi

count=$(find "$out/x86" -name 'frame-*.png' | wc -l)
if [ "$count" -eq 0 ]; then
  echo "arm-frames: the x86-64 build wrote no frame (see $out/x86.out)" >&2
  exit 1
fi
if ! diff -r -q "$out/x86" "$out/arm"; then
  echo "arm-frames: the ARM build's frames differ from the x86-64 build's (in $out)" >&2
  exit 1
fi
echo "arm-frames: all $count frames of the demo game are the same under qemu-arm"
