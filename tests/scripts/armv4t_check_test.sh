#!/usr/bin/env bash
# scripts/check-armv4t.sh against small programs assembled here: ARMv4T code of every kind (ARM and
# Thumb, conditions, long multiplies, half-word loads, a literal pool) passes; each instruction of a
# later processor is named, and each coprocessor instruction, ARM and Thumb; objects labelled for a
# later processor fail by name, loose or from an archive, the C library's start files among them; a
# program without symbols fails. And
# scripts/arm-v4t-libc.sh: a program linked against its copies passes, the same but for the label;
# a copy keeps every attribute but the architecture; a start file with a later instruction is not
# copied. And --entries on stripped libraries: only what is certainly code is read.
set -euo pipefail
scripts=$(cd "$(dirname "$0")/../../scripts" && pwd)
check=$scripts/check-armv4t.sh
libc=$scripts/arm-v4t-libc.sh
tools=${QB_ARM_TOOLS:-arm-linux-gnueabi-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
  echo "FAIL: $*"
  [ ! -f out.txt ] || { echo "--- check-armv4t said:"; cat out.txt; }
  exit 1
}
# passes NAME CHECK-ARGS... / fails NAME CHECK-ARGS...: the check's verdict, its words in out.txt
passes() {
  local name=$1
  shift
  bash "$check" "$@" > out.txt 2>&1 || fail "$name: the check failed"
}
fails() {
  local name=$1
  shift
  if bash "$check" "$@" > out.txt 2>&1; then fail "$name: the check passed"; fi
}
says() { grep -qF -- "$2" out.txt || fail "$1: the check does not say '$2'"; }

cat > v4t.S <<'EOF'
  .syntax unified
  .arm
  .text
  .globl _start
_start:
  push {r4, lr}
  nop
  adds r0, r1, r2
  addeq r0, r1, r2
  subsne r0, r0, #1
  rsb r0, r1, #0
  mvn r0, r1
  mul r0, r1, r2
  mla r0, r1, r2, r3
  umull r0, r1, r2, r3
  smlal r0, r1, r2, r3
  smullne r0, r1, r2, r3
  lsl r0, r1, #2
  lsrs r0, r1, #1
  tst r0, #1
  cmp r0, r1
  ldrb r0, [r1]
  ldrsh r0, [r1]
  ldrhne r0, [r1, #2]
  strh r0, [r1]
  ldrsb r0, [r1]
  ldrt r0, [r1]
  ldm r0!, {r1, r2}
  stmdb sp!, {r1, r2}
  ldmibeq r0, {r1, r2}
  swp r0, r1, [r2]
  swpb r0, r1, [r2]
  mrs r0, cpsr
  msr cpsr_c, r0
  svc #0
  ldr r0, =0x12345678
  ldr r0, =0xee1d0f70  @ a constant that reads as mrc, in the literal pool
  ldr r3, =thumb_part + 1
  mov lr, pc
  bx r3
  pop {r4, lr}
  bx lr
  .ltorg
  .thumb
  .thumb_func
thumb_part:
  push {r4, lr}
  movs r0, #1
  adds r0, r0, r1
  lsls r0, r0, #2
  cmp r0, #3
  beq 1f
  ldr r0, [r1]
1:
  pop {r4}
  pop {r3}
  bx r3
EOF
"${tools}as" -march=armv4t v4t.S -o v4t.o
"${tools}ld" -Map=v4t.map v4t.o -o v4t
passes "ARMv4T code" v4t v4t.map
says "ARMv4T code" "v4t is labelled v4T"

# Each line a mnemonic that ARMv4T lacks, then its instruction.
cat > later.txt <<'EOF'
blx	blx r3
clz	clz r0, r1
strd	strd r2, r3, [r0]
ldrd	ldrd r2, r3, [r0]
pld	pld [r0]
smulbb	smulbb r0, r1, r2
smlalbb	smlalbb r0, r1, r2, r3
qadd	qadd r0, r1, r2
bkpt	bkpt #0
ldrex	ldrex r0, [r1]
strex	strex r2, r0, [r1]
rev	rev r0, r1
uxtb	uxtb r0, r1
movw	movw r0, #1
dmb	dmb
nop	nop {0}
vadd.f64	vadd.f64 d0, d1, d2
EOF
{
  printf '  .syntax unified\n  .arm\n  .fpu vfpv3\n  .text\n  .globl _start\n_start:\n'
  cut -f2 later.txt | sed 's/^/  /'
  printf '  .thumb\n  .thumb_func\nthumb_part:\n  add.w r0, r1, r2\n  bx lr\n'
} > later.S
"${tools}as" -march=armv7-a later.S -o later.o
"${tools}ld" later.o -o later
fails "later instructions" later
while IFS=$'\t' read -r mnemonic instruction; do
  says "later instructions" "<_start>: $mnemonic"
done < later.txt
says "later instructions" "<thumb_part>: add.w"
says "later instructions" "instructions in later that ARMv4T lacks"

# Coprocessor instructions, in ARM and in 32-bit Thumb code: the ARM920T has no coprocessor that a
# program can use (CP15 is closed to user mode) and no floating-point unit, FPA or VFP. Each line
# the floating-point unit the assembler is told of, the mnemonic objdump gives, the instruction.
cat > coprocessor.txt <<'EOF'
fpa	mrc	mrc p15, 0, r0, c13, c0, 3
fpa	mcr	mcr p15, 0, r0, c7, c10, 4
fpa	mrrc	mrrc p15, 0, r0, r1, c2
fpa	mcrr	mcrr p15, 0, r0, r1, c2
fpa	cdp	cdp p7, 1, c0, c1, c2, 3
fpa	ldc	ldc p7, c0, [r0]
fpa	ldcl	ldcl p7, c0, [r0, #4]
fpa	stc	stc p7, c0, [r0]
fpa	mrc2	mrc2 p7, 0, r0, c1, c0, 0
fpa	adfd	adfd f0, f1, f2
fpa	ldfs	ldfs f0, [r0]
fpa	stfd	stfd f0, [r0]
fpa	wfs	wfs r0
fpa	flts	flts f0, r0
vfpv2	vldr	vldr d0, [r0]
vfpv2	vmov	vmov r0, s0
vfpv2	vmrs	vmrs APSR_nzcv, fpscr
vfpv2	vadd.f32	vadd.f32 s0, s1, s2
EOF
{
  printf '  .syntax unified\n  .text\n  .arm\n  .globl _start\n_start:\n'
  awk -F'\t' '{ print "  .fpu " $1 "\n  " $3 }' coprocessor.txt
  printf '  .thumb\n  .thumb_func\nthumb_part:\n'
  awk -F'\t' '{ print "  .fpu " $1 "\n  " $3 }' coprocessor.txt
} > coprocessor.S
"${tools}as" -march=armv7-a coprocessor.S -o coprocessor.o
"${tools}ld" coprocessor.o -o coprocessor
fails "coprocessor instructions" coprocessor
while IFS=$'\t' read -r fpu mnemonic instruction; do
  for function in _start thumb_part; do
    says "coprocessor instructions" "<$function>: $mnemonic "
  done
done < coprocessor.txt
says "coprocessor instructions" "no coprocessor that user mode can reach"

# ARMv4T code in objects labelled ARMv5TE, as Debian's builds are: one loose, one from an archive.
printf '  .text\n  .globl loose\nloose:\n  bx lr\n' > loose.S
printf '  .text\n  .globl member\nmember:\n  bx lr\n' > member.S
"${tools}as" -march=armv5te loose.S -o loose.o
"${tools}as" -march=armv5te member.S -o member.o
"${tools}ar" rc libmember.a member.o
"${tools}ld" -Map=labels.map -u member v4t.o loose.o libmember.a -o labels
passes "ARMv5TE labels without the map" labels
fails "ARMv5TE labels" labels labels.map
says "ARMv5TE labels" "loose.o: v5TE"
says "ARMv5TE labels" "libmember.a(member.o): v5TE"
if grep -qF "v4t.o" out.txt; then fail "ARMv5TE labels: the ARMv4T object is named"; fi

# A C program linked as usual takes Debian's start files and a member of libc_nonshared.a, all
# labelled ARMv5TE: each is named.
cat > main.c <<'EOF'
#include <stdlib.h>
static void bye(void) {}
int main(void) { return atexit(bye); }
EOF
"${tools}gcc" -march=armv4t -O2 -c main.c -o main.o
"${tools}gcc" -march=armv4t main.o -Wl,-Map=main.map -o main
fails "C library's labels" main main.map
for name in Scrt1.o crti.o crtn.o crtbeginS.o crtendS.o "libc_nonshared.a(atexit.oS)"; do
  says "C library's labels" "/$name: v5TE"
done

# Linked against the copies labelled ARMv4T, the same program passes and reads v4T, its code and
# data the same bytes: only the labels changed.
bash "$libc" copies "${tools}gcc" -march=armv4t > out.txt 2>&1 || fail "ARMv4T copies: not made"
"${tools}gcc" -march=armv4t -B"$work/copies/" -L"$work/copies" main.o -Wl,-Map=main-v4t.map \
  -o main-v4t
passes "ARMv4T copies" main-v4t main-v4t.map
says "ARMv4T copies" "main-v4t is labelled v4T"
grep -qF "$work/copies/libc_nonshared.a(atexit.oS)" main-v4t.map ||
  fail "ARMv4T copies: atexit not taken from the copy"
for program in main main-v4t; do
  "${tools}objcopy" -R .ARM.attributes -R .note.gnu.build-id "$program" "$program.bytes"
done
cmp -s main.bytes main-v4t.bytes || fail "ARMv4T copies: the program's contents changed"

# A start file with attributes of every kind (strings, a compatibility tag, a raw processor name,
# two-byte tags, a second vendor's section) keeps all but the architecture.
cat > odd.S <<'EOF'
  .arch armv5te
  .eabi_attribute 4, "arm10tdmi"
  .eabi_attribute 67, "2.09"
  .eabi_attribute 32, 1, "gnu"
  .eabi_attribute 44, 1
  .eabi_attribute 200, 3
  .eabi_attribute 201, "vendor text"
  .gnu_attribute 4, 1
  .text
  .globl odd
odd:
  bx lr
EOF
mkdir odd
"${tools}as" odd.S -o odd/crti.o
bash "$libc" odd-copies "${tools}gcc" -B"$work/odd/" > out.txt 2>&1 || fail "attributes: not copied"
"${tools}readelf" -A odd-copies/crti.o > out.txt
for attribute in 'Tag_CPU_name: "4T"' "Tag_CPU_arch: v4T" 'Tag_conformance: "2.09"' \
  "vendor = gnu" "Tag_DIV_use: Not allowed" "Tag_unknown_200: 3" 'Tag_unknown_201: "vendor text"' \
  "Attribute Section: gnu" "Tag_unknown_4: 1"; do
  says "attributes" "$attribute"
done
if grep -qF "arm10tdmi" out.txt; then fail "attributes: the raw processor name stayed"; fi

# A start file holding a later instruction: no copies at all, the instruction named; the earlier
# copies go too, so that no link takes them.
mkdir later-crt
printf '  .text\n  .globl later\nlater:\n  blx r3\n' > later-crt.S
"${tools}as" -march=armv5te later-crt.S -o later-crt/crti.o
if bash "$libc" copies "${tools}gcc" -B"$work/later-crt/" > out.txt 2>&1; then
  fail "later start file: copied"
fi
says "later start file" "<later>: blx"
says "later start file" "later-crt/crti.o holds code that ARMv4T cannot run"
[ ! -e copies ] || fail "later start file: the earlier copies are left"

"${tools}strip" v4t -o stripped
fails "stripped program" stripped
says "stripped program" "no mapping symbols"

# A stripped library with --entries: the code that runs straight on from an exported function is
# read (a conditional instruction goes on, a call, a return or a write of pc ends it); the words
# beyond, which may be data, are not.
cat > entries.S <<'EOF'
  .syntax unified
  .arm
  .text
  .globl straight
  .type straight, %function
straight:
  cmp r0, #0
  clzne r0, r0
  ldrd r2, r3, [r1]
  bl straight
  .word 0xe12fff33  @ after a call: may be a constant (it reads as blx r3)
  .globl returns
  .type returns, %function
returns:
  mov r0, #0
  bx lr
  .word 0xe16f0f11  @ after the return (it reads as clz r0, r1)
  .globl jumps
  .type jumps, %function
jumps:
  ldr pc, [r0]
  .word 0xe1c020f0  @ after a write of pc (it reads as strd r2, r3, [r0])
EOF
"${tools}gcc" -march=armv5te -shared -nostdlib entries.S -o entries.so
"${tools}strip" --strip-unneeded entries.so
fails "entries" --entries entries.so
says "entries" "<straight>: clzne r0, r0"
says "entries" "<straight>: ldrd r2, [r1]"
says "entries" "2 instructions in entries.so that ARMv4T lacks"
printf '  .text\n  .globl clean\n  .type clean, %%function\nclean:\n  %s\n  %s\n  %s\n' \
  'mov r0, #1' 'bx lr' '.word 0xe12fff33' > clean.S
"${tools}gcc" -march=armv4t -shared -nostdlib clean.S -o clean.so
"${tools}strip" --strip-unneeded clean.so
passes "entries, none found" --entries clean.so
says "entries, none found" "no instruction that ARMv4T lacks in the 2 instructions that run straight on"
says "entries, none found" "the rest of its code is unchecked"
# An object without code (constants alone) has no mapping symbols and needs none.
printf '  .globl constant\n  .set constant, 1\n' > constants.S
"${tools}as" constants.S -o constants.o
passes "constants alone" constants.o
echo "check-armv4t: ok"
