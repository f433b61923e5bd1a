#!/usr/bin/env bash
# The libraries compile their sources in batches, each batch as one unit (CMakeLists.txt: QB_UNITY),
# and each test program its files as one unit (tests/CMakeLists.txt), where a file sees the
# file-local functions, using-directives and macros of the files before it: a call can pick another
# file's function without a word from the compiler. This takes the batches CMake makes (configured
# only, in build-names/: the PC build with its tests and the console build) and has
# scripts/check-unity-names.py parse each batch and each of its files alone and compare what every
# name of every file refers to; it fails on any difference.
# The check first proves itself on its fixture of planted clashes (tests/scripts/unity_names/),
# every one of which it must report: a check that finds nothing there is broken, and fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build-names"
# Debian's libclang bindings, which belong to Debian's Python (scripts/install-deps.sh).
checker=(/usr/bin/python3 "$root/scripts/check-unity-names.py")
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
cd "$root"

# configure SOURCE BUILD [CMAKE ARGUMENTS...]: the batches and their compile flags, nothing built.
configure() {
  cmake -S "$1" -B "$2" "${generator[@]}" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "${@:3}" >/dev/null
}

fixture="$root/tests/scripts/unity_names"
configure "$fixture" "$out/planted"
status=0
report=$("${checker[@]}" "$out/planted/compile_commands.json" 2>&1) || status=$?
missed=()
while IFS=: read -r file line _; do
  grep -q "/$(basename "$file"):$line:" <<<"$report" || missed+=("${file#"$root"/}:$line")
done < <(grep -n '// changes$' "$fixture"/*.cpp)
if [ "$status" -ne 1 ] || [ ${#missed[@]} -gt 0 ] || grep -q 'clean\.cpp' <<<"$report"; then
  echo "$report"
  echo "check-unity-names: the check misjudged its planted clashes (status $status, expected 1;" \
    "missed: ${missed[*]:-none}; clean.cpp must not be named)" >&2
  exit 1
fi
echo "check-unity-names: all $(grep -c '// changes$' "$fixture"/*.cpp | awk -F: '{n += $2} END {print n}') planted clashes found"

# Warnings are no errors here: libclang parses with the flags, and GCC's own options mean nothing to it.
# The tests' shared GoogleTest header is never built here: libclang reads it as a header.
project=(-DQB_UNITY=ON -DQB_WERROR=OFF)
configure "$root" "$out/pc" "${project[@]}" -DQB_TESTS=ON
configure "$root" "$out/console" "${project[@]}" -DQB_TESTS=OFF -DQB_CONSOLE=ON
"${checker[@]}" "$out/pc/compile_commands.json" "$out/console/compile_commands.json"
