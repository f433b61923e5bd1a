#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite.
#   scripts/test.sh               plain build (build/)
#   scripts/test.sh --sanitize    AddressSanitizer + UndefinedBehaviorSanitizer build (build-asan/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" "$@"
dir="$root/build"
for a in "$@"; do [ "$a" = "--sanitize" ] && dir="$root/build-asan"; done
export SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
source "$root/scripts/jobs.sh"
cd "$dir"
# A build without tests is a failure, not a pass.
ctest --output-on-failure -j "$test_jobs" --timeout 600 --no-tests=error
