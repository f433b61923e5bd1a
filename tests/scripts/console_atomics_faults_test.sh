#!/usr/bin/env bash
# console_atomics_check against the console's atomic operations (platform/console_atomics.cpp) as
# they are, and with each planted fault of console_atomics_faults/ (a patch of that file): a swap
# that is not atomic, a lost swap taken as done, a byte stored as a whole word. Each program is
# built as the console build builds it (ARMv4T, no C library) and run under qemu-arm's ARMv4T model:
# the real atomics pass, each planted fault fails, saying what it broke.
#   tests/scripts/console_atomics_faults_test.sh [RUNS]
# RUNS (1 by default) runs each program that many times, each run judged on its own, and prints
# the times; e.g. `taskset -c 0,1 bash tests/scripts/console_atomics_faults_test.sh 10` on two
# cores.
set -euo pipefail
runs=${1:-1}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
tools=${QB_ARM_TOOLS:-arm-linux-gnueabi-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}
# The flags of the console build's atomics and of the check program (CMakeLists.txt).
flags=(-std=c++20 -O2 -march=armv4t -mtune=arm920t -fno-exceptions -Wno-psabi)
"${tools}g++" "${flags[@]}" -ffreestanding -Wno-sync-nand \
  -c "$root/tests/platform/console_atomics_check.cpp" -o "$work/check.o"
# build NAME: links the check with $work/NAME/platform/console_atomics.cpp into $work/NAME.program
build() {
  "${tools}g++" "${flags[@]}" -c "$work/$1/platform/console_atomics.cpp" -o "$work/$1.o"
  "${tools}g++" "${flags[@]}" -nostdlib -static "$work/$1.o" "$work/check.o" -o "$work/$1.program" \
    -lgcc
}
# run NAME: runs the program RUNS times; prints each run's status and time, its output in
# $work/NAME.out.RUN.
run() {
  local i start status
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    status=0
    timeout 300 qemu-arm -cpu ti925t "$work/$1.program" > "$work/$1.out.$i" 2>&1 || status=$?
    echo "$status $((($(date +%s%N) - start) / 1000000))"
  done
}
# report NAME RESULTS: one line of the runs' outcomes and times.
report() {
  awk -v name="$1" '
    { n++; if ($1 == 0) passed++; ms[n] = $2; sum += $2 }
    END {
      printf "%s: %d of %d runs passed; seconds:", name, passed, n
      for (i = 1; i <= n; i++) printf " %.2f", ms[i] / 1000
      printf " (mean %.2f)\n", sum / n / 1000
    }' <<< "$2"
}

mkdir -p "$work/real/platform"
cp "$root/platform/console_atomics.cpp" "$work/real/platform/"
build real
results=$(run real)
report "real atomics" "$results"
if grep -qv '^0 ' <<< "$results"; then
  cat "$work"/real.out.*
  fail "the real atomics fail the check"
fi

# Each planted fault with what the check must say of it.
while IFS=$'\t' read -r fault says; do
  mkdir -p "$work/$fault/platform"
  cp "$root/platform/console_atomics.cpp" "$work/$fault/platform/"
  patch -s -d "$work/$fault" -p1 --fuzz=0 < "$here/console_atomics_faults/$fault.patch" ||
    fail "$fault.patch no longer applies to platform/console_atomics.cpp: plant the fault anew"
  build "$fault"
  results=$(run "$fault")
  report "planted fault $fault" "$results"
  # Status 1 in every run: the check ran to its end and found the fault (no crash, no timeout).
  if grep -qv '^1 ' <<< "$results"; then
    cat "$work/$fault".out.*
    fail "$fault: not every run of the check failed with status 1"
  fi
  missed=$(grep -LF -- "$says" "$work/$fault".out.* || true)
  if [ -n "$missed" ]; then
    while read -r out; do cat "$out"; done <<< "$missed"
    fail "$fault: a run that does not say '$says'"
  fi
done <<'FAULTS'
non-atomic-swap	under contention
no-retry	under contention
whole-word-store	the other bytes of the words changed
FAULTS
echo "console atomics faults: ok"
