#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each one for a fixed time from its seeds.
#   scripts/fuzz.sh [SECONDS [TARGET...]]    seconds per target, 20 by default; every target, or
#                                            those named (png, mesh_text, ...)
# A crash, a sanitizer report, a leak, an input that runs past the time or memory limits below
# stops the script with the failing input saved in build-fuzz/artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-20}
shift || true
dir="$root/build-fuzz"
bash "$root/scripts/install-deps.sh"

generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
if [ ! -f "$dir/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$dir" "${generator[@]}" \
    -DQB_FUZZ=ON -DQB_TESTS=OFF -DQB_SANITIZE=ON \
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
fi
source "$root/scripts/jobs.sh"
cmake --build "$dir" -j "$build_jobs" --target fuzz_all

# Limits near the console's 64 MB (half of it upper memory), for a build whose every byte costs
# more: a target's own resident size is 40-50 MB at start and 65-105 MB after 20 s of fuzzing
# (libFuzzer's corpus and tables, the sanitizers' shadow), so an input whose cost passes the
# console's memory passes the resident limit too. ASan's quarantine of freed blocks, 256 MB by
# default, would fill that limit with memory long given back: 16 MB of it still catches a use
# soon after the free. No single allocation may be as big as the console's memory outside upper
# memory, and no input may take more than a few seconds (the console is many times slower).
limits=(-rss_limit_mb=192 -malloc_limit_mb=32 -timeout=5)
export ASAN_OPTIONS="quarantine_size_mb=16${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

# The targets make their scratch folders in one folder of this run, removed when the run ends,
# however a target ended (fuzz/fuzz_util.h).
memory=/dev/shm
case "$(stat -f -c %T "$memory" 2>/dev/null)" in
  tmpfs | ramfs) [ -w "$memory" ] || memory= ;;
  *) memory= ;;
esac
QB_FUZZ_SCRATCH=$(mktemp -d "${memory:-${TMPDIR:-/tmp}}/qbfuzz-run.XXXXXX")
export QB_FUZZ_SCRATCH
trap 'rm -rf "$QB_FUZZ_SCRATCH"' EXIT

# Inputs too big for the seed folders (libFuzzer reads at most 1 MB of a seed), each run once.
large="$dir/large"
rm -rf "$large"
python3 "$root/fuzz/amplifiers.py" large "$large"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for seeds in "$root"/fuzz/seeds/*/; do targets+=("$(basename "$seeds")"); done
fi
mkdir -p "$dir/artifacts"
for what in "${targets[@]}"; do
  seeds="$root/fuzz/seeds/$what"
  [ -d "$seeds" ] || { echo "fuzz: no target $what" >&2; exit 2; }
  corpus="$dir/corpus/$what"
  mkdir -p "$corpus"
  if [ -d "$large/$what" ]; then
    echo "fuzz_$what: the large inputs"
    "$dir/fuzz/fuzz_$what" "${limits[@]}" -close_fd_mask=1 \
      -artifact_prefix="$dir/artifacts/fuzz_$what-" "$large/$what"/*
  fi
  echo "fuzz_$what: ${seconds}s"
  # Standard output is closed (-close_fd_mask=1): the lookup's trace lines would drown the report.
  "$dir/fuzz/fuzz_$what" "${limits[@]}" -max_total_time="$seconds" -close_fd_mask=1 \
    -print_final_stats=1 -artifact_prefix="$dir/artifacts/fuzz_$what-" "$corpus" "$seeds"
done
echo "fuzz: every target ran ${seconds}s without a finding"
