#!/usr/bin/env bash
# Configures and builds the program and its tests.
#   scripts/build.sh              -> build/
#   scripts/build.sh --sanitize   -> build-asan/ (AddressSanitizer + UndefinedBehaviorSanitizer)
#   scripts/build.sh --target T   only target T and what it needs (repeatable); everything without
# Further arguments go to CMake's configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build"
extra=()
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --sanitize) dir="$root/build-asan"; extra+=(-DQB_SANITIZE=ON) ;;
    --target) targets+=("${2:?--target needs a target name}"); shift ;;
    *) extra+=("$1") ;;
  esac
  shift
done
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$dir" "${generator[@]}" "${extra[@]}"
elif [ ${#extra[@]} -gt 0 ]; then
  cmake "$dir" "${extra[@]}"
fi
source "$root/scripts/jobs.sh"
build=(cmake --build "$dir" -j "$build_jobs")
if [ ${#targets[@]} -gt 0 ]; then build+=(--target "${targets[@]}"); fi
"${build[@]}"
