#!/usr/bin/env bash
# The command scripts, run from a copy of scripts/ against a stand-in cmake and ctest that only
# record how they are called: the run command builds the game alone (the program and its media);
# a plain build and the test command build everything.
set -euo pipefail
scripts=$(cd "$(dirname "$0")/../../scripts" && pwd)
sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
mkdir -p "$sandbox/scripts" "$sandbox/bin" "$sandbox/build" "$sandbox/build-asan"
cp "$scripts/run.sh" "$scripts/build.sh" "$scripts/test.sh" "$sandbox/scripts/"
printf '#!/usr/bin/env bash\n' > "$sandbox/scripts/install-deps.sh"
for tool in cmake ctest; do
  printf '#!/usr/bin/env bash\necho "%s $*" >> "$TOOL_LOG"\n' "$tool" > "$sandbox/bin/$tool"
done
printf '#!/usr/bin/env bash\necho "the game ran: $*"\n' > "$sandbox/build/quibbleton"
chmod +x "$sandbox/bin/cmake" "$sandbox/bin/ctest" "$sandbox/build/quibbleton"
export PATH="$sandbox/bin:$PATH" TOOL_LOG="$sandbox/tools.log"
unset DISPLAY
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
grep -q "^ctest " "$TOOL_LOG" || fail "test.sh should run the suite"
echo "command scripts: ok"
