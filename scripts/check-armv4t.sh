#!/usr/bin/env bash
# Checks that a linked ARM program, an object or an archive runs on the console's ARMv4T processor
# (ARM920T).
#   scripts/check-armv4t.sh FILE [LINK_MAP]
#   scripts/check-armv4t.sh --entries LIBRARY
# - Instructions: every instruction of the file's code (objdump -d: .init, .plt, .text, .fini,
#   whatever object it came from) must be one that ARMv4T has, in ARM or in Thumb code. Anything
#   else fails, listed with its address and function: blx, clz, ldrd/strd, pld, bkpt, the ARMv5TE
#   multiplies and saturating adds, ARMv6 and later (ldrex/strex, rev, sxt/uxt, movw/movt, barriers,
#   32-bit Thumb), and whatever objdump cannot decode. So does every coprocessor instruction (mrc,
#   mcr, mrrc, mcrr, cdp, ldc, stc and their "2" forms, and the floating-point ones, FPA's and
#   VFP's): ARMv4T has the first five, but the ARM920T's only coprocessor is CP15, the system
#   control one, which user mode cannot reach, and it has no floating-point unit, so a program of
#   the console stops at any of them with "Illegal instruction".
# - Labels: with the link map (ld -Map) of a program, every object the link took in, archive members
#   and the C library's start files included, must be labelled ARMv4T (readelf -A: Tag_CPU_arch:
#   v4T), so that an object built for a later processor fails by name even where its code happens to
#   avoid the later instructions. The linker gives the program the highest label of its objects.
#   (Debian labels its start files and libc_nonshared.a ARMv5TE: the console build links copies
#   labelled ARMv4T, scripts/arm-v4t-libc.sh.)
# - --entries, for a shared library stripped of the mapping symbols (as Debian's are): only the code
#   that runs straight on from each exported ARM function's entry (dynamic symbols) is checked, up
#   to the first branch, call, write of pc, system call or breakpoint, since beyond it data may lie
#   among the code. What it lists is certainly code; where it finds nothing, the rest of the code
#   is unchecked, and it says so. A file with mapping symbols is checked whole.
# Relative paths in the map are taken from the map's folder, where the link ran.
set -euo pipefail
usage="usage: check-armv4t.sh FILE [LINK_MAP] | --entries LIBRARY"
entries=""
if [ "${1:-}" = --entries ]; then
  entries=1
  shift
fi
program=${1:?$usage}
map=${2:-}
tools=${QB_ARM_TOOLS:-arm-linux-gnueabi-}
status=0

# Without the mapping symbols ($a, $t, $d) objdump cannot tell code from the data pools among it.
# A file without code (an object of constants alone) has none and needs none.
mapping=$("${tools}readelf" -s "$program" | grep -cE ' \$(a|t|d)[$.0-9]*$' || true)
if [ "$mapping" -gt 0 ]; then
  entries=""  # the whole code can be checked
elif [ -n "$entries" ]; then
  # The exported ARM functions' addresses as objdump prints them (Thumb ones are odd: left out).
  entries=$("${tools}readelf" --dyn-syms -W "$program" | awk '
    ($4 == "FUNC" || $4 == "IFUNC") && $7 != "UND" && $2 ~ /[02468ace]$/ {
      a = $2; sub(/^0+/, "", a); print a }' | sort -u | tr '\n' ' ')
  [ -n "$entries" ] || { echo "check-armv4t: $program exports no ARM function" >&2; exit 1; }
elif "${tools}objdump" -d "$program" | grep -E $'^ *[0-9a-f]+:\t' > /dev/null; then
  echo "check-armv4t: $program has no mapping symbols (stripped?): code cannot be told from data" >&2
  exit 1
fi

# The ARMv4T instruction set, ARM and Thumb, as objdump spells it (unified syntax, and the condition
# before the size in the older one), without the coprocessor instructions, which no program of the
# console can run. A 32-bit Thumb instruction (.w) is Thumb-2, ARMv6T2 and later;
# a nop is ARMv4T's only as a move of a register to itself (the hint form is ARMv6K's).
found=$("${tools}objdump" -d --no-show-raw-insn "$program" | awk -F'\t' -v entries="$entries" '
  BEGIN {
    # With entries, only the straight runs of code from them are checked (run), their instructions
    # counted (checked).
    split(entries, list, " ")
    for (i in list) entry[list[i]] = 1
    run = entries == ""
    c = "(eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)"
    dp = "(and|eor|sub|rsb|add|adc|sbc|rsc|orr|mov|bic|mvn|neg|mul|mla|umull|umlal|smull|smlal|lsl|lsr|asr|ror|rrx)"
    size = "(b|h|sb|sh|t|bt)"
    mode = "(ia|ib|da|db|fd|fa|ed|ea)"
    v4t = "^(" dp "s?" c "?|" dp c "s|(tst|teq|cmp|cmn)" c "?|(b|bl|bx)" c "?" \
          "|(ldr|str)" size "?" c "?|(ldr|str)" c size "|(ldm|stm)" mode "?" c "?|(ldm|stm)" c mode \
          "|(push|pop)" c "?|swpb?" c "?|swp" c "b|(svc|swi)" c "?|(mrs|msr)" c "?|adr" c "?|udf)$"
  }
  /^[0-9a-f]+ <.*>:$/ { name = $0; sub(/^[0-9a-f]+ /, "", name); sub(/:$/, "", name); next }
  /^ *[0-9a-f]+:\t/ {
    addr = $1
    gsub(/[ :]/, "", addr)
    if (addr in entry) run = 1
    if (!run) next
    op = $2
    sub(/ .*/, "", op)
    if (op ~ /^\./) {                       # .word, .short, .byte: data among the code
      if (entries != "") run = 0
      next
    }
    bare = op
    sub(/\.n$/, "", bare)
    ok = bare ~ v4t
    if (bare == "nop") ok = ($0 ~ /@ \(mov r(0|8), r(0|8)\)$/)
    if (!ok) print addr " " name ": " $2 " " $3
    if (entries == "") next
    checked++
    # Where straight-line code may end: data can follow.
    if (bare !~ /^[a-z]/ || bare ~ "^(b|bl|blx|bx|svc|swi|udf|bkpt)" c "?$" || $3 ~ /^pc(,|$)/ ||
        (bare ~ /^(ldm|pop)/ && $3 ~ /[{ ,]pc[},]/)) run = 0
  }
  END { if (entries != "") print "checked " checked + 0 }
')
bad=$(grep -v '^checked ' <<< "$found" || true)
checked=$(sed -n 's/^checked //p' <<< "$found")
if [ -n "$bad" ]; then
  echo "check-armv4t: $(wc -l <<< "$bad") instructions in $program that ARMv4T lacks:" >&2
  echo "$bad" >&2
  echo "check-armv4t: by mnemonic: $(awk '{print $3}' <<< "$bad" | sort | uniq -c |
    awk '{printf "%s%s x%s", (NR > 1 ? ", " : ""), $2, $1}')" >&2
  if awk '$3 ~ /^(cdp|mcr|mrc|ldc|stc)/ { found = 1 } END { exit !found }' <<< "$bad"; then
    echo "check-armv4t: (ARMv4T has cdp, mcr, mrc, ldc and stc, but the ARM920T has no coprocessor" \
      "that user mode can reach)" >&2
  fi
  status=1
fi

label() { "${tools}readelf" -A "$1" | sed -n 's/^ *Tag_CPU_arch: //p'; }
echo "check-armv4t: $program is labelled $(label "$program")"

if [ -n "$map" ]; then
  base=$(cd "$(dirname "$map")" && pwd)
  # The objects the link loaded, and the archive members it took ("lib.a(member)").
  inputs=$(awk '
    /^Archive member included/ { members = 1; next }
    /^(As-needed library|Discarded input sections|Memory Configuration|Allocating common)/ { members = 0 }
    members && /^[^ ]/ && $1 ~ /\.a\(.*\)$/ { print $1; next }
    /^LOAD .*\.o$/ { print $2 }
  ' "$map" | sort -u)
  [ -n "$inputs" ] || { echo "check-armv4t: no objects found in $map" >&2; exit 1; }
  labels=""
  for archive in $(grep -o '^[^(]*\.a(' <<< "$inputs" | sed 's/($//' | sort -u); do
    path=$archive
    [ "${path#/}" != "$path" ] || path="$base/$path"
    # readelf names each member "File: ARCHIVE(MEMBER)" before its attributes.
    labels+=$("${tools}readelf" -A "$path" | awk -v a="$archive" '
      /^File: / { m = $2; sub(/^.*\(/, "", m); sub(/\)$/, "", m); if (!(m in seen)) print a "(" m ") -"; seen[m] }
      /^ *Tag_CPU_arch: / { print a "(" m ") " $2 }')$'\n'
  done
  for object in $(grep -v '\.a(' <<< "$inputs" || true); do
    path=$object
    [ "${path#/}" != "$path" ] || path="$base/$path"
    labels+="$object $(label "$path" || true)"$'\n'
  done
  # One line per input: its name and its label (the last one given, "-" for none).
  wrong=""
  v4t=0
  while read -r input; do
    tag=$(awk -v i="$input" '$1 == i { t = $2 } END { print t }' <<< "$labels")
    if [ "$tag" = "v4T" ]; then
      v4t=$((v4t + 1))
    else
      wrong+="  $input: ${tag:--}"$'\n'
    fi
  done <<< "$inputs"
  if [ -n "$wrong" ]; then
    echo "check-armv4t: objects linked into $program that are not labelled ARMv4T (Tag_CPU_arch):" >&2
    printf '%s' "$wrong" >&2
    status=1
  else
    echo "check-armv4t: all $v4t objects linked in are labelled ARMv4T"
  fi
fi

if [ "$status" -eq 0 ]; then
  if [ -n "$entries" ]; then
    echo "check-armv4t: no instruction that ARMv4T lacks in the $checked instructions that run" \
      "straight on from the entries of $program; the rest of its code is unchecked"
  else
    echo "check-armv4t: $program holds no instruction that ARMv4T lacks"
  fi
fi
exit "$status"
