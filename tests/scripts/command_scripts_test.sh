#!/usr/bin/env bash
# The command scripts, run from a copy of scripts/ against a stand-in cmake and ctest that only
# record how they are called: the run command builds the game alone (the program and its media);
# a plain build and the test command build everything. The steps of CI fail when what they run
# fails: every suite when the build has none (the network tests' with a real ctest), the ARM frames
# when either build's game fails, whatever its frames; the ARM script builds, checks and runs in
# its order. The build and the tests run as many jobs at once as CMAKE_BUILD_PARALLEL_LEVEL and
# CTEST_PARALLEL_LEVEL say when set, else one a core.
set -euo pipefail
scripts=$(cd "$(dirname "$0")/../../scripts" && pwd)
real_ctest=$(command -v ctest)
sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/scripts" "$sandbox/bin" "$sandbox/build" "$sandbox/build-asan"
cp "$scripts/run.sh" "$scripts/build.sh" "$scripts/jobs.sh" "$scripts/test.sh" \
  "$scripts/test-threads.sh" "$scripts/arm-frames.sh" "$sandbox/scripts/"
printf '#!/usr/bin/env bash\n' > "$sandbox/scripts/install-deps.sh"
for tool in cmake ctest; do
  printf '#!/usr/bin/env bash\necho "%s $*" >> "$TOOL_LOG"\n' "$tool" > "$sandbox/bin/$tool"
done
printf '#!/usr/bin/env bash\necho "the game ran: $*"\n' > "$sandbox/build/quibbleton"
chmod +x "$sandbox/bin/cmake" "$sandbox/bin/ctest" "$sandbox/build/quibbleton"
export PATH="$sandbox/bin:$PATH" TOOL_LOG="$sandbox/tools.log"
unset DISPLAY CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL
jobs=$(nproc)

fail() {
  echo "FAIL: $*"
  echo "--- calls:"
  cat "$TOOL_LOG"
  exit 1
}
builds() { grep -- '--build' "$TOOL_LOG" || true; }

out=$(QUIBBLETON_DISPLAY=none bash "$sandbox/scripts/run.sh" -x 2)
[ "$out" = "the game ran: -x 2" ] || fail "run.sh: $out"
[ "$(builds)" = "cmake --build $sandbox/build -j $jobs --target quibbleton game_media" ] ||
  fail "run.sh should build only the game"

: > "$TOOL_LOG"
bash "$sandbox/scripts/build.sh" -DQB_BENCH=ON
[ "$(builds)" = "cmake --build $sandbox/build -j $jobs" ] || fail "build.sh should build everything"
grep -q -- "-B $sandbox/build .*-DQB_BENCH=ON" "$TOOL_LOG" || fail "build.sh should configure"

: > "$TOOL_LOG"
bash "$sandbox/scripts/test.sh" --sanitize
[ "$(builds)" = "cmake --build $sandbox/build-asan -j $jobs" ] || fail "test.sh should build everything"
grep -q "^ctest .*--no-tests=error" "$TOOL_LOG" ||
  fail "test.sh should run the suite, failing when the build has no tests"
grep -q "^ctest .*-j $jobs " "$TOOL_LOG" || fail "test.sh should run a test a core"

# The parallelism asked for through CMake's and CTest's variables, the build's for both where the
# tests' is not set.
while read -r build_level test_level build_jobs test_jobs; do
  : > "$TOOL_LOG"
  (
    [ "$build_level" = - ] || export CMAKE_BUILD_PARALLEL_LEVEL=$build_level
    [ "$test_level" = - ] || export CTEST_PARALLEL_LEVEL=$test_level
    bash "$sandbox/scripts/test.sh"
  )
  case=" (CMAKE_BUILD_PARALLEL_LEVEL $build_level, CTEST_PARALLEL_LEVEL $test_level)"
  [ "$(builds)" = "cmake --build $sandbox/build -j $build_jobs" ] ||
    fail "test.sh should build with $build_jobs jobs$case"
  grep -q "^ctest .*-j $test_jobs " "$TOOL_LOG" || fail "test.sh should run $test_jobs tests$case"
done <<CASES
3 - 3 3
3 2 3 2
- 2 $jobs 2
CASES

# A ThreadSanitizer build without network tests (an empty build folder, the real ctest).
mkdir -p "$sandbox/build-tsan" "$sandbox/real"
touch "$sandbox/build-tsan/CMakeCache.txt"
ln -s "$real_ctest" "$sandbox/real/ctest"
# The script's probe of the sanitizer, compiled by a stand-in into a program that starts.
cat > "$sandbox/bin/fake-c++" <<'TOOL'
#!/usr/bin/env bash
while [ "$1" != -o ]; do shift; done
printf '#!/bin/sh\n' > "$2"
chmod +x "$2"
TOOL
chmod +x "$sandbox/bin/fake-c++"
: > "$TOOL_LOG"
if out=$(PATH="$sandbox/real:$PATH" CXX=fake-c++ CMAKE_BUILD_PARALLEL_LEVEL=3 \
  bash "$sandbox/scripts/test-threads.sh" 2>&1); then
  fail "test-threads.sh should fail when the build has no network tests"
fi
grep -q "No tests were found" <<<"$out" || fail "test-threads.sh failed for another reason: $out"
[ "$(builds)" = "cmake --build $sandbox/build-tsan -j 3 --target net_tests" ] ||
  fail "test-threads.sh should build with CMAKE_BUILD_PARALLEL_LEVEL's 3 jobs"

# The demo game under both builds: stand-ins that write the same frame and end with the status
# given, the ARM one run through a stand-in qemu-arm.
mkdir -p "$sandbox/build-arm/pc"
echo "QB_ARM_SYSROOT:PATH=$sandbox/sysroot" > "$sandbox/build-arm/pc/CMakeCache.txt"
game='#!/usr/bin/env bash
echo same > "${QUIBBLETON_DISPLAY#png:}/frame-000001.png"'
printf '%s\nexit "$X86_STATUS"\n' "$game" > "$sandbox/build/quibbleton"
printf '%s\nexit "$ARM_STATUS"\n' "$game" > "$sandbox/build-arm/pc/quibbleton"
chmod +x "$sandbox/build/quibbleton" "$sandbox/build-arm/pc/quibbleton"
printf '#!/usr/bin/env bash\nshift 2\nexec "$@"\n' > "$sandbox/bin/qemu-arm"
chmod +x "$sandbox/bin/qemu-arm"
while read -r x86 arm want; do
  status=0
  X86_STATUS=$x86 ARM_STATUS=$arm bash "$sandbox/scripts/arm-frames.sh" >/dev/null 2>&1 || status=$?
  [ "$status" = "$want" ] ||
    fail "arm-frames.sh with the games ending $x86 (x86-64) and $arm (ARM): status $status, not $want"
done <<'CASES'
0 0 0
1 0 1
0 139 1
CASES

# The ARM script, with stand-ins for its helpers, the cross tools and qemu-arm: the x86-64 program
# whose frames the ARM build's must match is built even when one is already there (it may be stale);
# a console program labelled for a later processor than ARMv4T, or one that names a setting of the
# PC stand-in, stops it, and so does a list of the program's libraries in docs/arm-libraries.md that
# is not the one scripts/arm-libs.sh gives; the suite fails when the build has no tests.
: > "$TOOL_LOG"
cp "$scripts/test-arm.sh" "$sandbox/scripts/"
for helper in arm-sysroot.sh arm-frames.sh check-armv4t.sh arm-libs.sh; do
  printf '#!/usr/bin/env bash\necho "%s $*" >> "$TOOL_LOG"\n' "$helper" > "$sandbox/scripts/$helper"
done
# The libraries' table: what the stand-in prints, and the page that lists it.
table='| Library | Needed by |
| --- | --- |
| `libc.so.6` | `quibbleton` |'
echo "echo '$table'" >> "$sandbox/scripts/arm-libs.sh"
mkdir -p "$sandbox/docs"
printf '# The libraries\n\nSome words.\n\n%s\n' "$table" > "$sandbox/docs/arm-libraries.md"
# readelf -A: every file ARMv4T, but the program named in $LATER_PROGRAM (ARMv5TE).
cat > "$sandbox/bin/arm-linux-gnueabi-readelf" <<'EOF'
#!/usr/bin/env bash
arch=v4T
[ -z "${LATER_PROGRAM:-}" ] || [ "${*: -1}" != "$LATER_PROGRAM" ] || arch=v5TE
echo "  Tag_CPU_arch: $arch"
EOF
printf '#!/usr/bin/env bash\n' > "$sandbox/bin/arm-linux-gnueabi-nm"
printf '#!/usr/bin/env bash\necho "qemu-arm $*" >> "$TOOL_LOG"\n' > "$sandbox/bin/qemu-arm"
chmod +x "$sandbox/bin/"*
mkdir -p "$sandbox/build-arm/pc" "$sandbox/build-arm/console/CMakeFiles/engine.dir"
touch "$sandbox/build-arm/console/CMakeFiles/engine.dir/engine.cpp.o"
printf 'the program\0/mnt/sd/\0' > "$sandbox/build-arm/console/quibbleton"
bash "$sandbox/scripts/test-arm.sh" > /dev/null
grep -q "^ctest .*--no-tests=error" "$TOOL_LOG" ||
  fail "test-arm.sh should run the suite, failing when the build has no tests"
order=$(grep -E -- '^(cmake --build|arm-frames|check-armv4t|qemu-arm|arm-libs)' "$TOOL_LOG" || true)
expected="cmake --build $sandbox/build-arm/pc -j $jobs
cmake --build $sandbox/build-arm/console -j $jobs
check-armv4t.sh $sandbox/build-arm/console/quibbleton $sandbox/build-arm/console/quibbleton.map
check-armv4t.sh $sandbox/build-arm/console/console_atomics_check $sandbox/build-arm/console/console_atomics_check.map
qemu-arm -cpu ti925t $sandbox/build-arm/console/console_atomics_check
arm-libs.sh --table $sandbox/build-arm/sysroot/root $sandbox/build-arm/console/quibbleton
cmake --build $sandbox/build -j $jobs --target quibbleton game_media
arm-frames.sh $sandbox/build $sandbox/build-arm/pc"
[ "$order" = "$expected" ] || fail "test-arm.sh: builds, checks and runs differ from
$expected"
for program in quibbleton console_atomics_check; do
  if LATER_PROGRAM="$sandbox/build-arm/console/$program" bash "$sandbox/scripts/test-arm.sh" \
    > /dev/null 2> "$sandbox/stderr"; then
    fail "test-arm.sh passes a $program labelled ARMv5TE"
  fi
  grep -qF "$program is labelled v5TE" "$sandbox/stderr" || fail "test-arm.sh: $(cat "$sandbox/stderr")"
done
sed -i 's/libc.so.6/libz.so.1/' "$sandbox/docs/arm-libraries.md"
if bash "$sandbox/scripts/test-arm.sh" > /dev/null 2> "$sandbox/stderr"; then
  fail "test-arm.sh passes a docs/arm-libraries.md that lists other libraries"
fi
grep -qF "docs/arm-libraries.md does not list the libraries quibbleton loads" "$sandbox/stderr" ||
  fail "test-arm.sh: $(cat "$sandbox/stderr")"
grep -qF '> | `libc.so.6` | `quibbleton` |' "$sandbox/stderr" || fail "test-arm.sh: $(cat "$sandbox/stderr")"
sed -i 's/libz.so.1/libc.so.6/' "$sandbox/docs/arm-libraries.md"
printf 'the program\0QUIBBLETON_HOST_ROOT\0/mnt/sd/\0' > "$sandbox/build-arm/console/quibbleton"
if bash "$sandbox/scripts/test-arm.sh" > /dev/null 2> "$sandbox/stderr"; then
  fail "test-arm.sh passes a console program that names QUIBBLETON_HOST_ROOT"
fi
grep -qF "names the PC stand-in's settings: QUIBBLETON_HOST_ROOT" "$sandbox/stderr" ||
  fail "test-arm.sh: $(cat "$sandbox/stderr")"
# The fuzz script, with stand-in targets that log their calls and leave a scratch folder: each
# target runs its large inputs once, then fuzzes, always under the memory and time limits; the
# run's scratch folder goes when the run ends, also when a target stops it as libFuzzer does on an
# out-of-memory (with no clean-up of its own).
cp "$scripts/fuzz.sh" "$sandbox/scripts/"
mkdir -p "$sandbox/build-fuzz/fuzz" "$sandbox/fuzz/seeds/a" "$sandbox/fuzz/seeds/b" "$sandbox/py"
touch "$sandbox/build-fuzz/CMakeCache.txt"
printf '#!/usr/bin/env bash\nmkdir -p "$2/b"\ntouch "$2/b/big"\n' > "$sandbox/fuzz/amplifiers.py"
printf '#!/usr/bin/env bash\nexec bash "$@"\n' > "$sandbox/py/python3"
for what in a b; do
  cat > "$sandbox/build-fuzz/fuzz/fuzz_$what" <<TARGET
#!/usr/bin/env bash
echo "fuzz_$what ASAN_OPTIONS=\$ASAN_OPTIONS \$*" >> "\$TOOL_LOG"
[ -z "\$QB_FUZZ_SCRATCH" ] || mkdir -p "\$QB_FUZZ_SCRATCH/qbfuzz-held-$what"
echo "\$QB_FUZZ_SCRATCH" >> "$sandbox/scratch.log"
exit "\${FUZZ_STATUS_$what:-0}"
TARGET
done
chmod +x "$sandbox/build-fuzz/fuzz/"* "$sandbox/py/python3"
while read -r status expected; do
  : > "$TOOL_LOG"
  : > "$sandbox/scratch.log"
  run=0
  PATH="$sandbox/py:$PATH" FUZZ_STATUS_b=$status bash "$sandbox/scripts/fuzz.sh" 1 \
    > /dev/null 2>&1 || run=$?
  if [ "$status" = 0 ] && [ "$run" != 0 ]; then fail "fuzz.sh failed with every target passing"; fi
  if [ "$status" != 0 ] && [ "$run" = 0 ]; then fail "fuzz.sh passed a target ending $status"; fi
  calls=$(grep '^fuzz_' "$TOOL_LOG" || true)
  [ "$(grep -c . <<<"$calls")" = "$expected" ] || fail "fuzz.sh: not $expected target calls: $calls"
  grep -q "^fuzz_b .* $sandbox/build-fuzz/large/b/big$" <<<"$calls" ||
    fail "fuzz.sh should run the large inputs: $calls"
  while read -r call; do
    for limit in -rss_limit_mb= -malloc_limit_mb= -timeout= ASAN_OPTIONS=quarantine_size_mb=; do
      grep -q -- " $limit[0-9]" <<<"$call" || fail "fuzz.sh runs a target without $limit: $call"
    done
  done <<<"$calls"
  [ "$(sort -u "$sandbox/scratch.log" | grep -c .)" = 1 ] ||
    fail "fuzz.sh should give the run one scratch folder: $(cat "$sandbox/scratch.log")"
  if [ -e "$(head -1 "$sandbox/scratch.log")" ]; then
    fail "fuzz.sh left its scratch folder behind (a target ending $status)"
  fi
done <<'CASES'
0 3
71 2
CASES
echo "command scripts: ok"
