#!/usr/bin/env bash
# Checks the layout of every C and C++ source and header git tracks against .clang-format, and
# lists the files that differ (exit status 1). The .inc files are left out: they are tables of
# data, spliced into an initializer, not code to lay out.
#   scripts/check-format.sh           check
#   scripts/check-format.sh --fix     rewrite the files that differ
# Layouts differ between clang-format versions, so the check insists on the one the layout was
# made with (QB_CLANG_FORMAT names another binary of that version).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
version=14
fix=0
case "${1:-}" in
  --fix) fix=1 ;;
  "") ;;
  *) echo "usage: $0 [--fix]" >&2; exit 2 ;;
esac

tool=${QB_CLANG_FORMAT:-}
if [ -z "$tool" ]; then
  for t in clang-format-$version clang-format; do
    if command -v "$t" >/dev/null 2>&1; then tool=$t; break; fi
  done
fi
if [ -z "$tool" ]; then
  echo "check-format: clang-format $version is not installed (Debian: apt-get install clang-format)" >&2
  exit 2
fi
if ! "$tool" --version | grep -q "version $version\."; then
  echo "check-format: $tool is not clang-format $version: $("$tool" --version)" >&2
  exit 2
fi

mapfile -d '' files < <(git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
if [ "$fix" -eq 1 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 32 -P "$(nproc)" "$tool" -i --style=file
  exit 0
fi

differ=$(printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$(nproc)" sh -c \
  '"$0" --style=file "$1" | cmp -s - "$1" || echo "$1"' "$tool" | sort)
if [ -n "$differ" ]; then
  echo "$differ"
  echo "check-format: $(echo "$differ" | wc -l) file(s) differ from .clang-format; scripts/check-format.sh --fix rewrites them" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files match .clang-format"
