#!/usr/bin/env bash
# scripts/arm-libs.sh against a sysroot of small libraries made here: the program's loader first,
# then its libraries breadth first as the loader maps them, each where the loader finds it first (a
# program's RPATH serves the libraries it loads unless they have a RUNPATH of their own; a RUNPATH,
# with $ORIGIN, serves only the object's own names; the folders of ld.so.conf.d before the loader's
# own), each with every object that names it, and a library that names the loader finds it loaded.
# A name found nowhere fails, naming what needs it. The table gives each library's label and what
# scripts/check-armv4t.sh --entries finds in its stripped code: an instruction after an entry, not
# a constant beyond its return.
set -euo pipefail
scripts=$(cd "$(dirname "$0")/../../scripts" && pwd)
tools=${QB_ARM_TOOLS:-arm-linux-gnueabi-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
root=$work/root
lib=/usr/lib/arm-linux-gnueabi

fail() {
  echo "FAIL: $*"
  [ ! -f out.txt ] || { echo "--- arm-libs said:"; cat out.txt; }
  exit 1
}
# library FOLDER SONAME [LINK FLAGS...]: an ARMv4T shared library of one function in the sysroot,
# stripped as Debian's are.
library() {
  local folder=$1 soname=$2 name
  shift 2
  name=f_${soname//[^a-z0-9]/_}
  mkdir -p "$root$folder"
  printf '  .text\n  .globl %s\n  .type %s, %%function\n%s:\n  bx lr\n' "$name" "$name" "$name" \
    > "$soname.S"
  "${tools}gcc" -march=armv4t -shared -nostdlib -Wl,--no-as-needed -Wl,-soname,"$soname" \
    "$soname.S" -o "$root$folder/$soname" "$@"
  "${tools}strip" --strip-unneeded "$root$folder/$soname"
}
mkdir -p "$root/etc/ld.so.conf.d"
printf '# Multiarch\n/usr/local/lib/arm-linux-gnueabi\n/lib/arm-linux-gnueabi\n%s\n' "$lib" \
  > "$root/etc/ld.so.conf.d/arm.conf"

library /lib ld-test.so.1
library "$lib" libshared.so.1
library /usr/local/lib/arm-linux-gnueabi libshared.so.1 # ld.so.conf.d's first folder: found first
library "$lib/sub" libsub.so.1 -L"$root$lib" -l:libshared.so.1
library "$lib/sub" libdeep.so.1
for name in librp.so.1 librp2.so.1; do
  library "$lib" "$name"
  library /opt/rpath "$name"
done
# Without a RUNPATH: the program's RPATH comes first.
library "$lib" libnorun.so.1 -L"$root$lib" -l:librp.so.1 -L"$root/lib" -l:ld-test.so.1
# A RUNPATH: its own names from $ORIGIN/sub, and the program's RPATH no longer serves it.
library "$lib" librun.so.1 -L"$root$lib/sub" -l:libsub.so.1 -L"$root$lib" -l:librp2.so.1 \
  -Wl,--enable-new-dtags,-rpath,'$ORIGIN/sub'
# An exported function with clz, then a constant that reads as blx beyond its return.
printf '  .text\n  .globl f_later\n  .type f_later, %%function\nf_later:\n  %s\n  %s\n  %s\n' \
  'clz r0, r0' 'bx lr' '.word 0xe12fff33' > later.S
"${tools}gcc" -march=armv5te -shared -nostdlib -Wl,-soname,liblater.so.1 later.S \
  -o "$root$lib/liblater.so.1"
"${tools}strip" --strip-unneeded "$root$lib/liblater.so.1"

printf '  .text\n  .globl _start\n_start:\n  bx lr\n' > program.S
"${tools}gcc" -march=armv4t -nostdlib -Wl,--no-as-needed -Wl,--dynamic-linker=/lib/ld-test.so.1 \
  program.S -o program -L"$root$lib" -l:libnorun.so.1 -l:librun.so.1 -l:liblater.so.1 \
  -L"$root/usr/local/lib/arm-linux-gnueabi" -l:libshared.so.1 \
  -Wl,--disable-new-dtags,-rpath,/opt/rpath -Wl,-rpath-link,"$root$lib/sub:$root$lib:$root/lib"

bash "$scripts/arm-libs.sh" "$root" program > out.txt 2>&1 || fail "the list"
expected="ld-test.so.1	/lib/ld-test.so.1	v4T	program (its loader), libnorun.so.1
libnorun.so.1	$lib/libnorun.so.1	v4T	program
librun.so.1	$lib/librun.so.1	v4T	program
liblater.so.1	$lib/liblater.so.1	v5TE	program
libshared.so.1	/usr/local/lib/arm-linux-gnueabi/libshared.so.1	v4T	program, libsub.so.1
librp.so.1	/opt/rpath/librp.so.1	v4T	libnorun.so.1
libsub.so.1	$lib/sub/libsub.so.1	v4T	librun.so.1
librp2.so.1	$lib/librp2.so.1	v4T	librun.so.1"
[ "$(cat out.txt)" = "$expected" ] || fail "the list is not
$expected"

# Beyond its RUNPATH's own names: libsub.so.1 cannot find libdeep.so.1 in sub/.
library "$lib/sub" libsub.so.1 -L"$root$lib/sub" -l:libdeep.so.1
if bash "$scripts/arm-libs.sh" "$root" program > out.txt 2>&1; then fail "libdeep.so.1 found"; fi
grep -qF "libdeep.so.1, needed by libsub.so.1, is nowhere the loader looks" out.txt ||
  fail "the missing library is not named"
library "$lib/sub" libsub.so.1

bash "$scripts/arm-libs.sh" --table "$root" program > out.txt 2>&1 || fail "the table"
for row in '| `liblater.so.1` | `program` | v5TE | `clz` |' \
  '| `ld-test.so.1` | `program` (its loader), `libnorun.so.1` | v4T | none found |'; do
  grep -qxF -- "$row" out.txt || fail "no row $row"
done
echo "arm-libs: ok"
