#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each one for a fixed time from its seeds.
#   scripts/fuzz.sh [SECONDS]    seconds per target, 20 by default
# A crash, a sanitizer report or a leak stops the script with the failing input saved in
# build-fuzz/artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
dir="$root/build-fuzz"
bash "$root/scripts/install-deps.sh"

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
if [ ! -f "$dir/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$dir" "${generator[@]}" \
    -DQB_FUZZ=ON -DQB_TESTS=OFF -DQB_SANITIZE=ON \
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
fi
cmake --build "$dir" -j "$(nproc)" --target fuzz_all

mkdir -p "$dir/artifacts"
for seeds in "$root"/fuzz/seeds/*/; do
  what=$(basename "$seeds")
  corpus="$dir/corpus/$what"
  mkdir -p "$corpus"
  echo "fuzz_$what: ${seconds}s"
  # Standard output is closed (-close_fd_mask=1): the lookup's trace lines would drown the report.
  "$dir/fuzz/fuzz_$what" -max_total_time="$seconds" -close_fd_mask=1 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/fuzz_$what-" "$corpus" "$seeds"
done
echo "fuzz: every target ran ${seconds}s without a finding"
