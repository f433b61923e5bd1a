#!/usr/bin/env bash
# The cost of one frame of the game on the console's processor, in ARM instructions, against the
# console's budget of 3.3 million cycles a frame (200 MHz, 60 frames a second).
#   bench/arm_frame_cost.sh [ARM_BUILD]     the ARM build with the stand-in, build-arm/pc by default
#
# The ARM counterpart of game_frame_bench (which counts x86-64 instructions under callgrind): the
# same scripted game (the options panel, ten guesses by touch and the stick) on the same virtual
# clock, run under qemu-arm with bench/qemu_frame_plugin.c, which counts the instructions executed
# inside the game's loop passes (RunGamePass). As there, the console stand-in's own work behind the
# hardware seam (hw::*, which on the console is hardware, a register access or a system call) is
# not counted, and the pass that ends the program is left out. Instructions are not cycles: the
# ARM920T takes one to several cycles for each, and its memory waits come on top.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-arm/pc}
program="$build/quibbleton"
sysroot=$(sed -n 's/^QB_ARM_SYSROOT:[A-Z]*=//p' "$build/CMakeCache.txt")
work=$(mktemp -d /tmp/qbarmframe-XXXXXX)
[ -n "${QB_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT

cc -O2 -shared -fPIC -o "$work/plugin.so" "$root/bench/qemu_frame_plugin.c"

# The script of game_frame_bench: frames counted as the console shows them.
awk 'BEGIN {
  n = 6
  press(9); n += 30; press(4); press(9)
  for (row = 0; row < 10; ++row) {
    for (c = 0; c < 5; ++c) for (t = 0; t <= (c + row) % 3; ++t) tap(119 + 20 * c, 219 - 20 * row)
    press(0); tap(40, 200)
  }
  n += 40; tap(40, 100)
}
function tap(x, y) { printf "frame %d touch %d %d\nframe %d touch up\n", n, x, y, n + 1; n += 2 }
function press(bit) { printf "frame %d buttons +%d\nframe %d buttons -%d\n", n, bit, n + 1, bit; n += 2 }' \
  > "$work/game.script"

run() {
  (cd "$work" && SDL_AUDIODRIVER=dummy QUIBBLETON_DISPLAY=none QUIBBLETON_HOST_ROOT="$work" \
    QUIBBLETON_SCRIPT="$1" QUIBBLETON_CLOCK=virtual:1700000000000:20000 \
    qemu-arm -L "$sysroot" "${@:2}" "$program" > "$work/stdout.txt" 2>&1) || true
}

# qemu-arm loads the program at the same address in every run; a short run tells which.
echo "frame 2 quit" > "$work/quit.script"
run "$work/quit.script" -d page -D "$work/page.log"
base=$(awk '$1 == "start_code" { print $2; exit }' "$work/page.log")
[ -n "$base" ] || { echo "no load address in $work/page.log" >&2; exit 1; }

# The marks, from the program's own code (link-time addresses, moved by the load address):
# on at RunGamePass's entry, off after each call of it; pause at the entry of every hw:: function,
# resume after each call of one from counted code. A function that tail-calls one (branches to its
# entry) returns for it, so the calls of that function resume too.
arm-linux-gnueabi-objdump -d -C --no-show-raw-insn "$program" > "$work/code.txt"
arm-linux-gnueabi-nm -C --defined-only -n "$program" > "$work/symbols.txt"
awk -v base="$base" '
  function hex(s,   v, i, c) { v = 0; s = tolower(s); sub(/^0x/, "", s)
    for (i = 1; i <= length(s); ++i) { c = index("0123456789abcdef", substr(s, i, 1)) - 1; v = v * 16 + c }
    return v }
  function stand_in(f) { return f ~ /^(hw|emu)::/ }
  /^[0-9a-f]+ <.*>:$/ { fn = $0; sub(/^[0-9a-f]+ </, "", fn); sub(/>:$/, "", fn)
    start[fn] = hex($1); if (fn ~ /^hw::/) seam[fn] = 1; next }
  /^ +[0-9a-f]+:\t/ {
    split($0, part, "\t"); gsub(/[ :]/, "", part[1]); site = hex(part[1]); op = part[2]; target = $0
    if (target !~ /<[^>]*>$/) next
    sub(/^.*</, "", target); sub(/>$/, "", target)
    if (target ~ /\+0x[0-9a-f]+$/) next
    ++n; siteAt[n] = site; opOf[n] = op; targetOf[n] = target; inFn[n] = fn
  }
  END {
    printf "on 0x%x\n", base + start["RunGamePass()"]
    for (f in seam) { printf "pause 0x%x\n", base + start[f]; returnsFor[f] = 1 }
    do {
      grew = 0
      for (i = 1; i <= n; ++i)
        if (opOf[i] ~ /^b(eq|ne|cs|cc|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?$/ && (targetOf[i] in returnsFor) &&
            !(inFn[i] in returnsFor) && !stand_in(inFn[i])) { returnsFor[inFn[i]] = 1; grew = 1 }
    } while (grew)
    for (i = 1; i <= n; ++i) {
      if (opOf[i] != "bl" || stand_in(inFn[i])) continue
      if (targetOf[i] == "RunGamePass()") printf "off 0x%x\n", base + siteAt[i] + 4
      if (targetOf[i] in returnsFor) printf "resume 0x%x\n", base + siteAt[i] + 4
    }
  }' "$work/code.txt" > "$work/marks.txt"

echo "running the scripted game under qemu-arm, counting instructions..."
# LD_DEBUG=files: the guest's loader says where it put each shared library.
run "$work/game.script" -E LD_DEBUG=files \
  -plugin "$work/plugin.so,addresses=$work/marks.txt,out=$work/counts.txt"
[ -s "$work/counts.txt" ] || { echo "no counts (see $work/stdout.txt)" >&2; trap - EXIT; exit 1; }

# One table of code addresses, loaded: the program's functions (its PLT named as such), and each
# shared library's exported functions (a library's internal functions count under the exported
# one before them), each object closed by an end mark.
todec() { awk '{ v = 0; s = tolower($1); sub(/^0x/, "", s)
  for (i = 1; i <= length(s); ++i) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
  $1 = sprintf("%.0f", v); print }'; }
{
  arm-linux-gnueabi-nm -C --defined-only "$program" | awk '$2 ~ /^[tTwW]$/' | cut -d' ' -f1,3- |
    todec | awk -v b="$((base))" '{ $1 += b; print }'
  arm-linux-gnueabi-readelf -SW "$program" | awk '$2 == ".plt" { print $4, "(PLT: calls into the shared libraries)" }' |
    todec | awk -v b="$((base))" '{ $1 += b; print }'
  codeEnd=$(arm-linux-gnueabi-readelf -lW "$program" | awk '$1 == "LOAD" && $8 == "E" { print $3, $6 }')
  echo "$((base + ${codeEnd% *} + ${codeEnd#* })) (end)"
  awk '/file=.*generating link map/ { f = $2; sub(/^file=/, "", f) }
       /base: 0x/ && f != "" { print f, $5, $7; f = "" }' "$work/stdout.txt" |
  while read -r lib libbase size; do
    path=$(find "$sysroot/lib" "$sysroot/usr/lib" -name "$lib" 2>/dev/null | head -1)
    [ -n "$path" ] || continue
    arm-linux-gnueabi-nm -D -C --defined-only "$path" | awk '$2 ~ /^[tTwWiI]$/' | cut -d' ' -f1,3- |
      todec | awk -v b="$((libbase))" -v l="$lib" '{ $1 += b; print $0 " (" l ")" }'
    echo "$((libbase + size)) (end)"
  done
} | sort -n -k1,1 > "$work/code-table.txt"

awk '
  FNR == NR { ++m; at[m] = $1 + 0; name = $0; sub(/^[0-9]+ /, "", name); nm[m] = name; next }
  $1 == "passes" { passes = $2; next }
  { s = tolower($1); sub(/^0x/, "", s); a = 0
    for (i = 1; i <= length(s); ++i) a = a * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
    cost = $2 * $3; total += cost
    lo = 1; hi = m; f = 0
    while (lo <= hi) { mid = int((lo + hi) / 2); if (at[mid] <= a) { f = mid; lo = mid + 1 } else hi = mid - 1 }
    who = (f == 0 || nm[f] == "(end)") ? "(elsewhere)" : nm[f]
    own[who] += cost }
  END {
    if (passes == 0) { print "no complete loop pass counted"; exit 1 }
    budget = 200e6 / 60
    printf "%d loop passes counted\n", passes
    printf "ARM instructions per frame: %.0f (%.1f%% of the %.0f-cycle budget at 200 MHz and 60 frames/s, at one cycle each)\n",
      total / passes, 100 * total / passes / budget, budget
    print "costliest functions (own instructions per frame):"
    for (w in own) printf "%12.0f  %s\n", own[w] / passes, w | "sort -rn | head -" (top ? top : 20)
  }' top="${QB_TOP:-20}" "$work/code-table.txt" "$work/counts.txt"
