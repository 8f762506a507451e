#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that a program is fit for the GP2X's firmware: Linux 2.4 loads it
# (a static 32-bit little-endian ARM ELF executable, no interpreter, entry
# in ARM state, no APCS-26 flag, page-aligned PT_LOAD segments) and its
# ARM920T runs every instruction in it (ARMv4T, ARM state only: nothing of
# ARMv5 or later, no Thumb code, no floating-point or other coprocessor
# instructions, no multiply ARMv4 leaves unpredictable, and every object
# the linker used built for ARMv4T or older without floating-point
# hardware).
#
#   check_binary.sh <program> <linker map> <build dir> [tool prefix, default arm-none-eabi-]
#                   [stripped copy]
#
# A stripped copy (player.gpe) must load the same: the same headers and
# segments, the same loaded bytes.
# The map's LOAD lines name every object file and archive of the link
# (relative ones from the build dir, where the link ran); each of their
# members' build attributes are read. Prints every fault found and fails if
# there is one.
set -euo pipefail
program=$1 map=$2 build=$3 prefix=${4:-arm-none-eabi-} copy=${5:-}
faults=0
fault() { echo "$program: $*" >&2; faults=$((faults + 1)); }

# ---- what the kernel checks when it loads the file
header=$("${prefix}readelf" -h "$program")
field() { awk -F: -v name="$1" '$1 ~ "^ *" name "$" { sub(/^[ \t]+/, "", $2); print $2 }' <<< "$header"; }
[ "$(field Class)" = ELF32 ] || fault "not a 32-bit ELF file: $(field Class)"
[[ "$(field Data)" == *"little endian"* ]] || fault "not little-endian: $(field Data)"
[[ "$(field Type)" == EXEC* ]] || fault "not an executable (ET_EXEC): $(field Type)"
[ "$(field Machine)" = ARM ] || fault "not for ARM: $(field Machine)"
flags=$(field Flags | cut -d, -f1)
# EF_ARM_APCS_26 (0x08): a 26-bit program, which a 32-bit ARM kernel refuses.
(( (flags & 0x08) == 0 )) || fault "e_flags $flags has EF_ARM_APCS_26"
entry=$(field "Entry point address")
# Bit 0 would start in Thumb state, bit 1 is never valid for ARM code.
(( (entry & 3) == 0 )) || fault "entry $entry is not in ARM state"

segments=$("${prefix}readelf" -l -W "$program")
grep -q '^ *INTERP ' <<< "$segments" && fault "has a PT_INTERP header: dynamically linked"
grep -q '^ *DYNAMIC ' <<< "$segments" && fault "has a PT_DYNAMIC header"
loads=0
while read -r _ offset vaddr _ filesz memsz rest; do
  loads=$((loads + 1))
  align=${rest##* }
  # The kernel maps each segment by 4 KiB pages from the file's offset.
  (( align >= 4096 && offset % 4096 == vaddr % 4096 )) ||
    fault "PT_LOAD at $vaddr (offset $offset, align $align) cannot be mapped by pages"
  (( filesz <= memsz )) || fault "PT_LOAD at $vaddr holds more file than memory"
done < <(grep '^ *LOAD ' <<< "$segments")
(( loads > 0 )) || fault "no PT_LOAD segment"

# ---- what the ARM920T executes
# The assembler's mapping symbols mark where Thumb code ($t) begins.
thumb=$("${prefix}readelf" -s -W "$program" | awk '$8 ~ /^\$t/' | wc -l)
(( thumb == 0 )) || fault "$thumb Thumb code mapping symbols (\$t)"

# Instructions of ARMv5 and later, as objdump names them: a base name and
# an optional condition (ldrd and strd also in the older order, ldreqd).
cond='(eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?'
v5='clz|blx|bkpt|ldc2l?|stc2l?|mcr2|mrc2|cdp2'
v5te='ldrd|strd|pld|pldw|mcrr2?|mrrc2?|qadd|qsub|qdadd|qdsub|smla[bt][bt]|smul[bt][bt]|smlaw[bt]|smulw[bt]|smlal[bt][bt]'
v6='bxj|ldrex[bhd]?|strex[bhd]?|clrex|rev|rev16|revsh|[su]xta?(b|h|b16)|sel|u?ssat(16)?|usat(16)?|pkhbt|pkhtb|umaal|smmulr?|smml[as]r?|smu[as]dx?|smla[ls]?dx?|smls[l]?dx?|usada?8|cps(ie|id)?|srs(ia|ib|da|db)?|rfe(ia|ib|da|db)?|setend|yield|wfe|wfi|sev|[su]h?q?(add|sub|asx|sax)(8|16)|u?q(add|sub)(8|16)|[us]h?(addsubx|subaddx)'
v7='dmb|dsb|isb|movw|movt|bfi|bfc|[su]bfx|rbit|mls|[su]div|ldrexd|strexd|dbg|pli'
newer="^(${v5}|${v5te}|${v6}|${v7})${cond}\$|^(ldr|str)${cond}d\$"
# Besides the names, the instruction words themselves (hexadecimal digit k
# of the word is bits 35-4k to 32-4k):
# - coprocessor instructions (bits 27-25 110 or 27-24 1110: ldc, stc, cdp,
#   mcr, mrc, whatever objdump calls them), whose coprocessor is bits 11-8:
#   1 and 2 are the FPA, 10 and 11 VFP, 15 the system control coprocessor,
#   which user code cannot reach on the ARM920T (c13 c0 3 is ARMv6K's
#   thread register); the ARM920T has no other for a program;
# - condition 1111, ARMv5's unconditional space (NEON among others);
# - multiplies with operands ARMv4 leaves unpredictable: mul and mla with
#   Rd = Rm, and long multiplies whose RdHi, RdLo and Rm are not distinct.
# The one exception: libgcc's unwinder saves and restores the VFP and iWMMXt
# (Intel XScale) registers in small helpers of coprocessor code, which it
# calls only to unwind a frame whose unwind entry pops such registers. So
# they are passed if they are branched to only from the unwinder's
# _Unwind_VRS_Pop and restore_non_core_regs, and no unwind entry of the
# program pops a register other than r0-r15.
helpers='^__gnu_Unwind_(Save|Restore)_(VFP|VFP_D|VFP_D_16_to_31|WMMXD|WMMXC)$'
helper_callers='^(_Unwind_VRS_Pop|restore_non_core_regs)$'
report=$("${prefix}objdump" -d "$program" | awk -F'\t' -v newer="$newer" -v helpers="$helpers" \
                                                 -v callers="$helper_callers" '
  function hex(text, n, i) {
    n = 0
    for (i = 1; i <= length(text); ++i) n = n * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
    return n
  }
  function coprocessor(cp, crn) {
    if (cp == 1 || cp == 2) return "FPA instruction (coprocessor " cp "): the ARM920T has no FPU"
    if (cp == 10 || cp == 11) return "VFP instruction (coprocessor " cp "): the ARM920T has no FPU"
    if (cp == 15 && crn == 13) return "coprocessor 15 c13, the thread register of ARMv6K"
    if (cp == 15) return "coprocessor 15 instruction: system control, privileged on the ARM920T"
    return "coprocessor " cp " instruction: the ARM920T has none for programs"
  }
  /^[0-9a-f]+ <.*>:$/ {
    split($0, head, " ")
    function_name = substr(head[2], 2); sub(/>:$/, "", function_name)
    in_helper = function_name ~ helpers
    if (in_helper) helper_at[hex(head[1])] = function_name
    next
  }
  /^ *[0-9a-f]+:\t/ && NF >= 3 {
    code = $2; gsub(/ /, "", code)
    split($3, word, " "); op = word[1]
    if (op ~ /^\./) next                                      # data: .word, .short
    if (length(code) != 8) { print "Thumb instruction|" $0; next }   # a 16- or 32-bit encoding
    for (i = 1; i <= 8; ++i) digit[i] = hex(substr(code, i, 1))
    is_coprocessor = digit[2] >= 12 && digit[2] <= 14
    if (in_helper && is_coprocessor) next
    if (digit[2] == 10 || digit[2] == 11) {                   # b, bl: where to
      offset = hex(substr(code, 3, 6)); if (offset >= 8388608) offset -= 16777216
      address = $1; gsub(/[ :]/, "", address)
      ++branches; branch_to[branches] = hex(address) + 8 + 4 * offset
      branch_from[branches] = function_name; branch_line[branches] = $0
    }
    if (op ~ newer) print "instruction of ARMv5 or later|" $0
    else if (is_coprocessor) print coprocessor(digit[6], digit[4]) "|" $0
    else if (digit[1] == 15) print "condition 1111 (ARMv5 or later, NEON)|" $0
    else if (digit[2] == 0 && digit[7] == 9 && digit[3] < 4 && digit[4] == digit[8])
      print "mul or mla with Rd = Rm, unpredictable before ARMv6|" $0
    else if (digit[2] == 0 && digit[7] == 9 && digit[3] >= 8 &&
             (digit[4] == digit[5] || digit[4] == digit[8] || digit[5] == digit[8]))
      print "long multiply with RdHi, RdLo and Rm not all different, unpredictable before ARMv6|" $0
  }
  END {
    for (i = 1; i <= branches; ++i)
      if ((branch_to[i] in helper_at) && branch_from[i] !~ callers)
        print "branch to " helper_at[branch_to[i]] " from " branch_from[i] "|" branch_line[i]
  }')
if [ -n "$report" ]; then
  while IFS='|' read -r what line; do fault "$what: $line"; done <<< "$(head -20 <<< "$report")"
  fault "$(wc -l <<< "$report") faults in the code in all"
fi
# What makes the unwinder call the helpers above: an unwind entry that pops
# VFP (D8) or iWMMXt (wR10, wCGR0) registers.
unwinding=$("${prefix}readelf" -u "$program" | awk '
  /^0x[0-9a-f]+/ { entry = $1; if ($2 ~ /^</) entry = entry " " $2; sub(/:$/, "", entry) }
  match($0, /pop \{[^}]*\}/) {
    registers = substr($0, RSTART + 5, RLENGTH - 6)
    n = split(registers, register, ", ")
    for (i = 1; i <= n; ++i)
      if (register[i] !~ /^r[0-9]+$/) { print "the unwind entry at " entry " pops " registers; break }
  }')
if [ -n "$unwinding" ]; then
  while read -r line; do fault "$line"; done <<< "$unwinding"
fi

# Every object and archive the link loaded, and the program itself: each
# member built for ARMv4T or older, and for no floating-point hardware: no
# Tag_FP_arch (VFP or NEON code) and no Tag_ABI_VFP_args but the base
# procedure call standard or "compatible" (-mfloat-abi=hard passes floating
# point in VFP registers).
attributes() {
  "${prefix}readelf" -A "$1" | awk -v input="$1" '
    /^File: / { member = $2 }
    { who = member != "" ? member : input; value = $0; sub(/^[^:]*: */, "", value) }
    /Tag_CPU_arch:/ && value !~ /^v[1-4]T?$/ { print who ": Tag_CPU_arch " value }
    /Tag_(FP|VFP)_arch:/ { print who ": Tag_FP_arch " value ", floating-point hardware" }
    /Tag_ABI_VFP_args:/ && value !~ /^(AAPCS|compatible)$/ { print who ": Tag_ABI_VFP_args " value ", a hard-float call" }'
}
inputs=$(awk '$1 == "LOAD" && $2 !~ /^linker/ { print $2 }' "$map" | sort -u)
[ -n "$inputs" ] || fault "no LOAD lines in $map"
for input in $inputs; do
  [[ "$input" == /* ]] || input=$build/$input
  attributes "$input"
done > "${TMPDIR:-/tmp}/check_binary.$$" || fault "readelf failed"
attributes "$program" >> "${TMPDIR:-/tmp}/check_binary.$$" || fault "readelf failed"
while read -r line; do [ -n "$line" ] && fault "$line"; done < "${TMPDIR:-/tmp}/check_binary.$$"
rm -f "${TMPDIR:-/tmp}/check_binary.$$"
arch=$("${prefix}readelf" -A "$program" | awk '/Tag_CPU_arch:/ { print $2 }')
[[ "$arch" =~ ^v[1-4]T?$ ]] || fault "the program's own Tag_CPU_arch is ${arch:-missing}"

if [ -n "$copy" ]; then
  loaded() { "${prefix}readelf" -h -l -W "$1" | grep -vE 'Start of section headers|Number of section headers|Section header string|Size of section headers|^ +[0-9]+ +[.]|Section to Segment'; }
  [ "$(loaded "$program")" = "$(loaded "$copy")" ] || fault "$copy has other headers or segments"
  "${prefix}objcopy" -O binary "$program" "${TMPDIR:-/tmp}/check_binary.$$.a"
  "${prefix}objcopy" -O binary "$copy" "${TMPDIR:-/tmp}/check_binary.$$.b"
  cmp -s "${TMPDIR:-/tmp}/check_binary.$$.a" "${TMPDIR:-/tmp}/check_binary.$$.b" || fault "$copy loads other bytes"
  rm -f "${TMPDIR:-/tmp}/check_binary.$$.a" "${TMPDIR:-/tmp}/check_binary.$$.b"
fi

if (( faults > 0 )); then
  echo "$program: $faults faults" >&2
  exit 1
fi
echo "$program: static ARM ELF executable for Linux's old ABI; ARMv4T ARM code only, no FPU" \
     "($(wc -l <<< "$inputs") linked inputs, all ARMv4T or older, soft float)"
