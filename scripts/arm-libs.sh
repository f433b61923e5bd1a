#!/usr/bin/env bash
# Lists the shared libraries an ARM program loads when it starts, resolved in the armel sysroot as
# the sysroot's loader resolves them on the device: its loader (PT_INTERP), then the libraries its
# DT_NEEDED entries name and theirs in turn, breadth first, each name loaded once. A name is looked
# for in the RPATH of the object that needs it and of the objects that loaded that one, back to the
# program (where the object has no RUNPATH), then in the object's RUNPATH ($ORIGIN is the object's
# folder), then in the folders of the sysroot's /etc/ld.so.conf (those of its loader's cache, which
# ldconfig builds from them), then in the loader's own: /lib/arm-linux-gnueabi,
# /usr/lib/arm-linux-gnueabi, /lib, /usr/lib.
#   scripts/arm-libs.sh SYSROOT PROGRAM            one line a library, tab-separated: its file name
#                                                  (as DT_NEEDED names it), its path in the sysroot,
#                                                  its Tag_CPU_arch (readelf -A), the objects that
#                                                  name it (the program by its file name)
#   scripts/arm-libs.sh --table SYSROOT PROGRAM    the same as a Markdown table, with what
#                                                  check-armv4t.sh --entries finds in each library
#                                                  (docs/arm-libraries.md)
# Libraries that a library opens itself once running (dlopen) are not in the list: the loader does
# not see them at start. A name found nowhere fails, naming what needs it.
set -euo pipefail
shopt -s extglob
table=0
if [ "${1:-}" = --table ]; then
  table=1
  shift
fi
usage="usage: arm-libs.sh [--table] SYSROOT PROGRAM"
sysroot=${1:?$usage}
program=${2:?$usage}
sysroot=$(cd "$sysroot" && pwd)
tools=${QB_ARM_TOOLS:-arm-linux-gnueabi-}

# The folders of an ld.so.conf and the files it includes, in order (as ldconfig reads them).
conf_dirs() {
  local line pattern file
  [ -f "$sysroot$1" ] || return 0
  while read -r line; do
    line=${line%%#*}
    [ -n "${line// /}" ] || continue
    if [[ $line == include\ * ]]; then
      for pattern in ${line#include }; do
        for file in "$sysroot"$pattern; do
          [ -f "$file" ] && conf_dirs "${file#"$sysroot"}"
        done
      done
    else
      echo "${line%% *}"
    fi
  done < "$sysroot$1"
}
# Debian's /etc/ld.so.conf (of libc-bin, which the sysroot lacks) only includes ld.so.conf.d/*.conf.
if [ -f "$sysroot/etc/ld.so.conf" ]; then
  mapfile -t system_dirs < <(conf_dirs /etc/ld.so.conf)
else
  mapfile -t system_dirs < <(for conf in "$sysroot"/etc/ld.so.conf.d/*.conf; do
    [ ! -f "$conf" ] || conf_dirs "${conf#"$sysroot"}"
  done)
fi
system_dirs+=(/lib/arm-linux-gnueabi /usr/lib/arm-linux-gnueabi /lib /usr/lib)

declare -A path_of loader_of needers needed rpath runpath soname
order=()
# expand PATH DIRS: an RPATH or RUNPATH's folders, one a line, $ORIGIN made the object's folder in
# the sysroot.
expand() {
  local origin=${1%/*} dir dirs=()
  origin=${origin#"$sysroot"}
  IFS=: read -r -a dirs <<< "$2"
  for dir in "${dirs[@]}"; do
    [ -z "$dir" ] || printf '%s\n' "${dir//@(\$\{ORIGIN\}|\$ORIGIN)/$origin}"
  done
}
# add NAME PATH LOADER: a library the loader maps, under the name it was asked for, with the entries
# of its dynamic section (readelf -d: "0x... (KIND)  ...: [VALUE]").
add() {
  local line kind value
  path_of[$1]=$2
  loader_of[$1]=$3
  order+=("$1")
  needed[$1]=""
  rpath[$1]=""
  runpath[$1]=""
  soname[$1]=""
  while read -r line; do
    [[ $line =~ ^0x[0-9a-f]+\ \(([A-Z]+)\).*\[(.*)\]$ ]] || continue
    kind=${BASH_REMATCH[1]}
    value=${BASH_REMATCH[2]}
    case $kind in
      NEEDED) needed[$1]+="$value"$'\n' ;;
      RPATH) rpath[$1]=$(expand "$2" "$value") ;;
      RUNPATH) runpath[$1]=$(expand "$2" "$value") ;;
      SONAME) soname[$1]=$value ;;
    esac
  done < <("${tools}readelf" -d "$2")
  # An object with a RUNPATH has no RPATH for the loader, for its own names nor for those of the
  # objects it loads.
  [ -z "${runpath[$1]}" ] || rpath[$1]=""
}
# find NAME OBJECT: sets found to the path in the sysroot where the loader finds NAME for OBJECT.
find_library() {
  local dirs=() object=$2 dir
  if [ -z "${runpath[$object]}" ]; then
    while [ -n "$object" ]; do
      [ -z "${rpath[$object]}" ] || mapfile -t -O "${#dirs[@]}" dirs <<< "${rpath[$object]}"
      object=${loader_of[$object]}
    done
  else
    mapfile -t -O "${#dirs[@]}" dirs <<< "${runpath[$object]}"
  fi
  for dir in "${dirs[@]}" "${system_dirs[@]}"; do
    found=$sysroot$dir/$1
    [ ! -f "$found" ] || return 0
  done
  return 1
}

name=$(basename "$program")
add "$name" "$(cd "$(dirname "$program")" && pwd)/$name" ""
interpreter=$("${tools}readelf" -l "$program" |
  sed -n 's/^.*\[Requesting program interpreter: \(.*\)\]$/\1/p')
if [ -n "$interpreter" ]; then
  if [ ! -f "$sysroot$interpreter" ]; then
    echo "arm-libs: $name's loader $interpreter is not in $sysroot" >&2
    exit 1
  fi
  loader=$(basename "$interpreter")
  add "$loader" "$sysroot$interpreter" "$name"
  needers[$loader]="$name (its loader)"
  # The loader is known under its own name too: a library that names it finds it loaded.
  [ -z "${soname[$loader]}" ] || path_of[${soname[$loader]}]=$sysroot$interpreter
fi

# Breadth first, as the loader maps them: each object's needed names in order, then the next object.
for ((i = 0; i < ${#order[@]}; i++)); do
  object=${order[$i]}
  while read -r name; do
    [ -n "$name" ] || continue
    needers[$name]="${needers[$name]:+${needers[$name]}, }$object"
    [ -z "${path_of[$name]:-}" ] || continue
    if ! find_library "$name" "$object"; then
      echo "arm-libs: $name, needed by $object, is nowhere the loader looks in $sysroot" >&2
      exit 1
    fi
    add "$name" "$found" "$object"
  done <<< "${needed[$object]}"
done

# Each library's label, from one readelf -A of them all ("File: PATH" before each one's attributes).
declare -A arch
paths=()
for library in "${order[@]:1}"; do paths+=("${path_of[$library]}"); done
while IFS=$'\t' read -r path tag; do
  arch[$path]=$tag
done < <("${tools}readelf" -A "${paths[@]}" | awk '
  /^File: / { file = substr($0, 7) }
  /^ *Tag_CPU_arch: / { sub(/^ *Tag_CPU_arch: /, ""); print file "\t" $0 }' || true)
if [ "$table" = 1 ]; then
  # What scripts/check-armv4t.sh --entries finds in each library's code (three at a time): the
  # instructions ARMv4T lacks, by mnemonic (blx, clz, ldrd and strd without their condition), or
  # how many instructions it checked.
  scripts=$(cd "$(dirname "$0")" && pwd)
  findings=$(mktemp -d)
  trap 'rm -rf "$findings"' EXIT
  for ((i = 0; i < ${#paths[@]}; i++)); do
    bash "$scripts/check-armv4t.sh" --entries "${paths[$i]}" > "$findings/$i" 2>&1 &
    while [ "$(jobs -rp | wc -l)" -ge 3 ]; do wait -n || true; done
  done
  wait || true
  printf '| Library | Needed by | Tag_CPU_arch | %s |\n' \
    'Instructions ARMv4T lacks (`check-armv4t.sh --entries`)'
  echo "| --- | --- | --- | --- |"
fi
i=0
for library in "${order[@]:1}"; do
  path=${path_of[$library]}
  if [ "$table" = 1 ]; then
    cell=""
    IFS=, read -r -a names <<< "${needers[$library]}"
    for needer in "${names[@]}"; do
      needer=${needer# }
      cell+="${cell:+, }\`${needer% (its loader)}\`"
      [ "$needer" = "${needer% (its loader)}" ] || cell+=" (its loader)"
    done
    condition="(eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)"
    found=$(sed -n 's/^check-armv4t: by mnemonic: //p' "$findings/$i" | tr ',' '\n' |
      sed -E "s/^ *([^ ]+) x[0-9]+\$/\\1/; s/^(blx|clz|ldrd|strd)$condition\$/\\1/" |
      sort -u | sed 's/.*/`&`/' | paste -sd, - | sed 's/,/, /g')
    if [ -z "$found" ]; then
      found=$(sed -n 's/^.*lacks in the \([0-9]*\) instructions that run straight on.*$/\1/p' \
        "$findings/$i")
      found=${found:+none found}
    fi
    if [ -z "$found" ]; then
      cat "$findings/$i" >&2
      echo "arm-libs: $library: not checked" >&2
      exit 1
    fi
    echo "| \`$library\` | $cell | ${arch[$path]:--} | $found |"
  else
    printf '%s\t%s\t%s\t%s\n' "$library" "${path#"$sysroot"}" "${arch[$path]:--}" \
      "${needers[$library]}"
  fi
  i=$((i + 1))
done
