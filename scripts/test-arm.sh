#!/usr/bin/env bash
# The console's processor: builds for 32-bit ARM (Debian's armel cross compiler, soft-float EABI)
# and runs the suite and the demo game under qemu-arm.
#   scripts/test-arm.sh
# Everything goes into build-arm/:
#   sysroot/  Debian's armel libraries, unpacked by scripts/arm-sysroot.sh (kept for reruns)
#   pc/       the PC build for ARM, with the console stand-in and every test; the suite runs under
#             qemu-arm (the comparisons with Mesa skip: the sysroot holds no GL)
#   console/  the console build (QB_CONSOLE=ON): the engine and quibbleton, ARMv4T code; its own
#             objects are checked for the architecture (readelf -A) and for first-use guards, the
#             linked programs for instructions and objects of a later processor
#             (scripts/check-armv4t.sh) and for their own label (v4T: the C library's start files
#             are linked as copies labelled so, scripts/arm-v4t-libc.sh), the program for the PC
#             stand-in's settings, which it must not name, and its atomic operations run on
#             qemu-arm's ARMv4T model; the libraries the program loads from the sysroot
#             (scripts/arm-libs.sh) must be those docs/arm-libraries.md lists
#   frames/   the demo game's frames under qemu-arm, which must equal the x86-64 build's
#             (scripts/arm-frames.sh; the x86-64 program in build/ is built or brought up to date)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-arm"
bash "$root/scripts/install-deps.sh" --arm
bash "$root/scripts/arm-sysroot.sh" "$out/sysroot"

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
# configure DIR [CMAKE ARGUMENTS...]
configure() {
  local dir=$1
  shift
  # The build type's flags as in the x86-64 build: -O2 with line tables (QB_DEBUG_INFO, -g1).
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$dir" "${generator[@]}" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/arm-linux-gnueabi.cmake" \
      -DQB_ARM_SYSROOT="$out/sysroot/root" "$@"
  fi
}

source "$root/scripts/jobs.sh"
echo "== ARM: the PC build with the console stand-in and its tests (build-arm/pc)"
configure "$out/pc"
cmake --build "$out/pc" -j "$build_jobs"

echo "== ARM: the console build, ARMv4T (build-arm/console)"
configure "$out/console" -DQB_CONSOLE=ON
cmake --build "$out/console" -j "$build_jobs"
objects=$(find "$out/console" -name '*.o' -path '*/CMakeFiles/*')
count=0
for o in $objects; do
  count=$((count + 1))
  if ! arm-linux-gnueabi-readelf -A "$o" | grep -q 'Tag_CPU_arch: v4T$'; then
    echo "not ARMv4T code: $o ($(arm-linux-gnueabi-readelf -A "$o" | grep Tag_CPU_arch))" >&2
    exit 1
  fi
  # A function-local static with a dynamic initialiser calls __cxa_guard_acquire at every use on
  # ARMv4T and v5: none belongs in the engine.
  if arm-linux-gnueabi-nm "$o" | grep -q ' U __cxa_guard_acquire$'; then
    echo "first-use guard in the console build: $o" >&2
    exit 1
  fi
done
[ "$count" -gt 0 ] || { echo "no objects in $out/console" >&2; exit 1; }
echo "console build: all $count objects are ARMv4T code (Tag_CPU_arch: v4T), none takes a first-use guard"
# The linked programs, with what the link added: the C library's start files, libgcc's helpers.
bash "$root/scripts/check-armv4t.sh" "$out/console/quibbleton" "$out/console/quibbleton.map"
bash "$root/scripts/check-armv4t.sh" "$out/console/console_atomics_check" \
  "$out/console/console_atomics_check.map"
# The label the linker gave each program, the highest of its objects': ARMv4T throughout.
for program in quibbleton console_atomics_check; do
  arch=$(arm-linux-gnueabi-readelf -A "$out/console/$program" | sed -n 's/^ *Tag_CPU_arch: //p')
  if [ "$arch" != v4T ]; then
    echo "$program is labelled ${arch:-for no processor} (readelf -A: Tag_CPU_arch), not v4T" >&2
    exit 1
  fi
done
echo "console build: quibbleton and console_atomics_check are labelled ARMv4T (Tag_CPU_arch: v4T)"
# The console's paths are its own: the program names none of the PC stand-in's variables.
found=0
grep -a -q 'QUIBBLETON_' "$out/console/quibbleton" || found=$?
if [ "$found" = 0 ]; then
  settings=$(grep -a -o 'QUIBBLETON_[A-Z_]*' "$out/console/quibbleton" | sort -u | tr '\n' ' ')
  echo "the console program names the PC stand-in's settings: $settings" >&2
  exit 1
elif [ "$found" != 1 ]; then
  exit 1
fi
echo "console build: quibbleton names none of the PC stand-in's settings (QUIBBLETON_*)"
# qemu-arm's ARM925T model is ARMv4T: an instruction of a later processor stops the program there.
# Only a program without the C library can run on it, Debian's being ARMv5TE code.
qemu-arm -cpu ti925t "$out/console/console_atomics_check"

echo "== ARM: the libraries the console program loads, against docs/arm-libraries.md"
# The page's table must be what the loader would load from the sysroot today.
listed=$(grep '^| ' "$root/docs/arm-libraries.md" || true)
found=$(bash "$root/scripts/arm-libs.sh" --table "$out/sysroot/root" "$out/console/quibbleton")
if [ "$listed" != "$found" ]; then
  echo "docs/arm-libraries.md does not list the libraries quibbleton loads" \
    "(< the page, > found):" >&2
  diff <(echo "$listed") <(echo "$found") >&2 || true
  echo "write its table anew: bash scripts/arm-libs.sh --table build-arm/sysroot/root" \
    "build-arm/console/quibbleton" >&2
  exit 1
fi
echo "console build: docs/arm-libraries.md lists the $(($(wc -l <<< "$found") - 2)) libraries" \
  "quibbleton loads"

echo "== ARM: the suite under qemu-arm"
(
  cd "$out/pc"
  # The sysroot has no GL: the comparisons with Mesa skip here, saying why, instead of failing.
  unset QB_REQUIRE_MESA
  export SDL_AUDIODRIVER=dummy
  ctest --output-on-failure -j "$test_jobs" --timeout 600 --no-tests=error
)

echo "== ARM: the demo game's frames against the x86-64 build's"
bash "$root/scripts/build.sh" --target quibbleton --target game_media
bash "$root/scripts/arm-frames.sh" "$root/build" "$out/pc"
