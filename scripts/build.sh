#!/usr/bin/env bash
# Configures and builds the program and its tests.
#   scripts/build.sh              -> build/
#   scripts/build.sh --sanitize   -> build-asan/ (AddressSanitizer + UndefinedBehaviorSanitizer)
# Further arguments go to CMake's configure step.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/build"
extra=()
for a in "$@"; do
  case "$a" in
    --sanitize) dir="$root/build-asan"; extra+=(-DQB_SANITIZE=ON) ;;
    *) extra+=("$a") ;;
  esac
done
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$dir" "${generator[@]}" "${extra[@]}"
elif [ ${#extra[@]} -gt 0 ]; then
  cmake "$dir" "${extra[@]}"
fi
cmake --build "$dir" -j "$(nproc)"
