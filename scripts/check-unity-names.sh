#!/usr/bin/env bash
# The libraries compile their sources in batches, each batch as one unit (CMakeLists.txt: QB_UNITY).
# Two file-local functions of one batch with the same name and the same number of parameters would
# let a call in one file pick the other file's function without a word from the compiler. This
# builds the libraries file by file without optimisation (build-names/plain, where every file-local
# function in use keeps its symbol), takes the batches CMake makes (build-names/batched, configured
# only), lists each batch's file-local functions and fails on such a pair.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
plain="$root/build-names/plain"
batched="$root/build-names/batched"
generator=()
command -v ninja >/dev/null 2>&1 && generator=(-G Ninja)
# Only the symbols matter here: warnings of the unoptimised build are not errors.
cmake -S "$root" -B "$plain" "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug -DQB_UNITY=OFF \
  -DQB_TESTS=OFF -DQB_WERROR=OFF >/dev/null
cmake -S "$root" -B "$batched" "${generator[@]}" -DQB_UNITY=ON -DQB_TESTS=OFF >/dev/null
cmake --build "$plain" -j "$(nproc)" >/dev/null 2>&1 || cmake --build "$plain"

# One line per file-local C++ function of an object: "name<TAB>parameter count<TAB>signature".
local_functions() {
  nm --defined-only "$1" | awk '$2 == "t" && $3 ~ /^_Z/ { print $3 }' | c++filt |
    awk '
      # Lambdas, clones and template instantiations (of the standard library over types of the
      # file, above all) are no names a call in another file could reach.
      /lambda|\{|\[clone|^(std|__gnu_cxx)::|^decltype|</ { next }
      {
        s = $0
        gsub(/\(anonymous namespace\)/, "", s)
        open = index(s, "(")
        if (open == 0) next
        name = substr(s, 1, open - 1)
        depth = 0; count = 0; seen = 0
        for (i = open + 1; i <= length(s); i++) {
          c = substr(s, i, 1)
          if (c == "(" || c == "<") depth++
          else if (c == ">") depth--
          else if (c == ")") { if (depth == 0) break; depth-- }
          else if (c == "," && depth == 0) count++
          if (c != " ") seen = 1
        }
        print name "\t" (seen ? count + 1 : 0) "\t" $0
      }'
}

status=0
batches=0
while IFS= read -r unit; do
  batches=$((batches + 1))
  objects="$plain/${unit#"$batched"/}"
  objects="${objects%/Unity/*}"
  listing=$(
    sed -n 's/^#include "\(.*\)"$/\1/p' "$unit" | while IFS= read -r source; do
      object=$(find "$objects" -name "$(basename "$source").o" -print -quit)
      if [ -z "$object" ]; then
        echo "check-unity-names: no object for $source" >&2
        exit 1
      fi
      local_functions "$object" | sed "s|\$|\t${source#"$root"/}|"
    done
  )
  # The same name and number of parameters in two files with different signatures. The same
  # function of a shared header has the same signature in every file and is left alone, and the
  # overloads of one file are that file's own.
  clashes=$(printf '%s\n' "$listing" | awk -F'\t' '
    NF == 4 {
      key = $1 "\t" $2
      if ((key, $3) in seen) next
      seen[key, $3] = 1
      if (!((key, $4) in file)) { file[key, $4] = 1; files[key]++ }
      where[key] = where[key] "\n    " $3 "  (" $4 ")"
    }
    END { for (k in files) if (files[k] > 1) { split(k, p, "\t"); print p[1] ":" where[k] } }')
  if [ -n "$clashes" ]; then
    echo "check-unity-names: file-local functions of one batch (${unit#"$batched"/}) that a call"
    echo "could confuse; rename one of each:"
    echo "$clashes"
    status=1
  fi
done < <(find "$batched" -path '*/Unity/unity_*_cxx.cxx' | sort)
if [ "$batches" -eq 0 ]; then
  echo "check-unity-names: CMake made no batches in $batched" >&2
  exit 1
fi
[ "$status" -eq 0 ] && echo "check-unity-names: $batches batches, no file-local names to confuse"
exit "$status"
