#!/usr/bin/env bash
# Copies of the C library's files that the link adds to every program, labelled ARMv4T, for the
# console build: the start files and libc_nonshared.a (which Debian's libc.so linker script names).
#   scripts/arm-v4t-libc.sh DIR COMPILER [FLAGS...]
# Debian builds them for ARMv5TE and labels them so (.ARM.attributes: Tag_CPU_arch v5TE), though
# their code holds no instruction ARMv4T lacks; the linker gives a program the highest label of its
# inputs, so every program linked with them reads v5TE. A copy is made only where
# scripts/check-armv4t.sh finds none in its code (an archive member by member): else the script
# fails with the check's list and leaves no DIR. A copy's attributes then say ARMv4T
# (Tag_CPU_name "4T", Tag_CPU_arch v4T), which is what the check established, and every other
# attribute stays as Debian wrote it. DIR receives:
#   - the start files COMPILER FLAGS link a program with, as its -### line names them (Scrt1.o,
#     crti.o, crtbeginS.o, crtendS.o, crtn.o);
#   - libc_nonshared.a, its members in their order;
#   - libc.so: Debian's linker script with the copy of libc_nonshared.a in place of the original
#     (the shared C library and the loader as Debian's script names them);
#   - sources: the files copied, one a line, and sources.d, the same as a make rule for the build.
# Programs link with -BDIR/ -LDIR: the compiler driver looks for start files in a -B folder first,
# the linker for -lc in the first -L folder. The toolchain's and the sysroot's files are only read.
set -euo pipefail
out=${1:?usage: arm-v4t-libc.sh DIR COMPILER [FLAGS...]}
shift
[ $# -gt 0 ] || { echo "usage: arm-v4t-libc.sh DIR COMPILER [FLAGS...]" >&2; exit 2; }
scripts=$(cd "$(dirname "$0")" && pwd)
tools=${QB_ARM_TOOLS:-arm-linux-gnueabi-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/copy" "$work/members"
mkdir -p "$(dirname "$out")"
out="$(cd "$(dirname "$out")" && pwd)/$(basename "$out")"
rm -rf "$out"

# Rewrites an attributes section (its bytes in decimal, as od gives them) with the architecture
# ARMv4T: Tag_CPU_name "4T", Tag_CPU_arch v4T, a raw processor name dropped, the rest copied byte
# for byte, the lengths before them recounted. Prints the new bytes as octal escapes for printf.
# Layout: "A", then per vendor: a 32-bit length, the vendor's name, then (aeabi) scoped lists: a
# scope tag (1: the whole file), a 32-bit length, and tag-value pairs, the tags and numbers ULEB128,
# strings ending in NUL (tags 4, 5 and 67, odd tags above 32; 32 is a number then a string).
# shellcheck disable=SC2016 # an awk program
relabel='
function die(why) { print "arm-v4t-libc: attributes: " why > "/dev/stderr"; exit 1 }
function oct(v) { return sprintf("\\%03o", v) }
function raw(from, to,   s, i) { s = ""; for (i = from; i < to; i++) s = s oct(b[i]); return s }
function word(v) {
  return oct(v % 256) oct(int(v / 256) % 256) oct(int(v / 65536) % 256) oct(int(v / 16777216))
}
function u32(at) {
  if (at + 3 > n) die("truncated")
  return b[at] + 256 * (b[at + 1] + 256 * (b[at + 2] + 256 * b[at + 3]))
}
function uleb(   v, s, c) {
  v = 0; s = 1
  do { if (p > n) die("truncated"); c = b[p++]; v += (c % 128) * s; s *= 128 } while (c >= 128)
  return v
}
function ntbs() { while (p <= n && b[p] != 0) p++; if (p > n) die("unterminated string"); p++ }
{ for (i = 1; i <= NF; i++) b[++n] = $i }
END {
  if (n < 1 || b[1] != 65) die("not of format version A")
  aeabi = oct(97) oct(101) oct(97) oct(98) oct(105) oct(0)
  result = oct(65)
  p = 2
  while (p <= n) {
    start = p; end = p + u32(p); p += 4
    if (end > n + 1 || end <= p) die("a vendor section overruns the attributes")
    ntbs()
    vendor = raw(start + 4, p)
    if (vendor != aeabi) { result = result raw(start, end); p = end; continue }
    body = ""; size = p - start
    while (p < end) {
      scope_start = p
      if (uleb() != 1) die("attributes scoped to single sections or symbols")
      scope_end = scope_start + u32(p); p += 4
      if (scope_end > end) die("a scope overruns its vendor section")
      attrs = ""; arch = 0
      while (p < scope_end) {
        at = p; tag = uleb()
        if (tag == 4) { ntbs(); continue }
        if (tag == 5) { ntbs(); attrs = attrs oct(5) oct(52) oct(84) oct(0); continue }
        if (tag == 6) { uleb(); attrs = attrs oct(6) oct(2); arch = 1; continue }
        if (tag == 67 || (tag > 32 && tag % 2 == 1)) ntbs()
        else if (tag == 32) { uleb(); ntbs() }
        else uleb()
        attrs = attrs raw(at, p)
      }
      if (!arch) die("no Tag_CPU_arch to set")
      attrs_size = length(attrs) / 4
      body = body oct(1) word(5 + attrs_size) attrs
      size += 5 + attrs_size
    }
    result = result word(size) vendor body
  }
  printf "%s", result
}'

# copy_v4t IN OUT: IN's code checked for ARMv4T, then copied to OUT labelled ARMv4T.
copy_v4t() {
  local in=$1 copy=$2
  if ! bash "$scripts/check-armv4t.sh" "$in" > "$work/check.txt" 2>&1; then
    cat "$work/check.txt" >&2
    echo "arm-v4t-libc: $in holds code that ARMv4T cannot run: no ARMv4T copy of it" >&2
    exit 1
  fi
  "${tools}objcopy" --dump-section .ARM.attributes="$work/old.bin" "$in" "$work/scratch.o"
  od -An -v -tu1 "$work/old.bin" | awk "$relabel" > "$work/new.txt"
  # shellcheck disable=SC2059 # the escapes are the bytes
  printf "$(cat "$work/new.txt")" > "$work/new.bin"
  "${tools}objcopy" --update-section .ARM.attributes="$work/new.bin" "$in" "$copy"
  # Nothing but the architecture may differ.
  local before after
  before=$("${tools}readelf" -A "$in")
  after=$("${tools}readelf" -A "$copy")
  if [ "$(grep -vE '^ *Tag_CPU_(raw_name|name|arch):' <<< "$before")" != \
    "$(grep -vE '^ *Tag_CPU_(name|arch):' <<< "$after")" ] ||
    ! grep -q '^ *Tag_CPU_arch: v4T$' <<< "$after"; then
    echo "arm-v4t-libc: the copy of $in does not keep its attributes but the architecture:" >&2
    diff <(echo "$before") <(echo "$after") >&2 || true
    exit 1
  fi
}

# The start files: the objects on the link line of an object of ours that are not it.
touch "$work/probe.o"
link=$("$@" -### "$work/probe.o" -o "$work/probe" 2>&1) || { echo "$link" >&2; exit 1; }
mapfile -t start_files < <(tr " " '\n' <<< "$link" | tr -d "\"'" | grep -E '^/.*\.o$' |
  grep -vF "$work/" | awk '!seen[$0]++')
[ ${#start_files[@]} -gt 0 ] || { echo "arm-v4t-libc: $* names no start files (-###)" >&2; exit 1; }
for file in "${start_files[@]}"; do
  copy_v4t "$file" "$work/copy/$(basename "$file")"
done

# libc.so: the linker script that makes -lc the shared C library, then libc_nonshared.a.
script=$("$@" -print-file-name=libc.so)
if [ "${script#/}" = "$script" ] || ! grep -q 'GROUP *(' "$script"; then
  echo "arm-v4t-libc: $* finds no linker script libc.so ($script)" >&2
  exit 1
fi
archive=$(grep -oE '/[^ ()]*/libc_nonshared\.a' "$script" || true)
if [ "$(wc -w <<< "$archive")" -ne 1 ]; then
  echo "arm-v4t-libc: $script names no single libc_nonshared.a" >&2
  exit 1
fi
# The linker takes the paths of a script inside the sysroot from the sysroot, those of one outside
# it (the copy) as they are: each must be there as named.
for named in $(grep "GROUP" "$script" | grep -oE "/[^ ()]+" || true); do
  [ -e "$named" ] || { echo "arm-v4t-libc: $script names $named, which is not there" >&2; exit 1; }
done

mapfile -t members < <("${tools}ar" t "$archive")
if [ -n "$(printf '%s\n' "${members[@]}" | sort | uniq -d)" ]; then
  echo "arm-v4t-libc: $archive holds two members of one name: they cannot be taken apart" >&2
  exit 1
fi
(cd "$work/members" && "${tools}ar" x "$archive")
mkdir "$work/relabelled"
for member in "${members[@]}"; do
  copy_v4t "$work/members/$member" "$work/relabelled/$member"
done
# Deterministic (D): no dates or owners, the same bytes on every run.
(cd "$work/relabelled" && "${tools}ar" rcsD "$work/copy/libc_nonshared.a" "${members[@]}")
sed "s|$archive|$out/libc_nonshared.a|" "$script" > "$work/copy/libc.so"

printf '%s\n' "${start_files[@]}" "$archive" > "$work/copy/sources"
{
  printf '%s:' "$out/sources"
  sed 's/ /\\ /g; s/^/ /' "$work/copy/sources" | tr -d '\n'
  echo
} > "$work/copy/sources.d"

cp -r "$work/copy" "$out"
echo "arm-v4t-libc: ${#start_files[@]} start files and libc_nonshared.a (${#members[@]} members)," \
  "checked and labelled ARMv4T, in $out"
