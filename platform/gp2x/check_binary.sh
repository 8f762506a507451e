#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that a program is fit for the GP2X's firmware: Linux 2.4 loads it
# (a static 32-bit little-endian ARM ELF executable, no interpreter, entry
# in ARM state, no APCS-26 flag, page-aligned PT_LOAD segments) and its
# ARM920T runs every instruction in it (ARMv4T, ARM state only: nothing of
# ARMv5 or later, no Thumb code, and every object the linker used built
# for ARMv4T or older).
#
#   check_binary.sh <program> <linker map> <build dir> [tool prefix, default arm-none-eabi-]
#                   [stripped copy]
#
# A stripped copy (player.gpe) must load the same: the same headers and
# segments, the same loaded bytes.
# The map's LOAD lines name every object file and archive of the link
# (relative ones from the build dir, where the link ran); each of their
# members' Tag_CPU_arch is read. Prints every fault found and fails if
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
# The one exception: libgcc's unwinder saves and restores the iWMMXt
# coprocessor's registers (of Intel's XScale) with ldc2 and stc2, in
# routines it calls only for unwind instructions about those registers;
# code built for the ARM920T has none, so they never run.
wmmx='^<__gnu_Unwind_(Save|Restore)_WMMX[CD]>:$'
report=$("${prefix}objdump" -d "$program" | awk -F'\t' -v newer="$newer" -v wmmx="$wmmx" '
  /^[0-9a-f]+ <.*>:$/ { split($0, head, " "); in_wmmx = head[2] ~ wmmx }
  /^ *[0-9a-f]+:\t/ && NF >= 3 {
    code = $2; gsub(/ /, "", code)
    split($3, word, " "); op = word[1]
    if (op ~ /^\./) next                                      # data: .word, .short
    if (length(code) != 8) { print "thumb " $0; next }        # a 16- or 32-bit Thumb encoding
    if (in_wmmx && op ~ /^(ldc2|stc2)$/) next
    if (op ~ newer) print "newer " $0
  }')
if [ -n "$report" ]; then
  while read -r kind line; do fault "$kind instruction: $line"; done <<< "$(head -20 <<< "$report")"
  fault "$(wc -l <<< "$report") instructions of ARMv5 or later, or Thumb, in all"
fi

# Every object and archive the link loaded, and each member's architecture.
inputs=$(awk '$1 == "LOAD" && $2 !~ /^linker/ { print $2 }' "$map" | sort -u)
[ -n "$inputs" ] || fault "no LOAD lines in $map"
for input in $inputs; do
  [[ "$input" == /* ]] || input=$build/$input
  "${prefix}readelf" -A "$input" | awk -v input="$input" '
    /^File: / { member = $2 }
    /Tag_CPU_arch:/ && $2 !~ /^v[1-4]T?$/ { print (member != "" ? member : input) ": Tag_CPU_arch " $2 }'
done > "${TMPDIR:-/tmp}/check_binary.$$" || fault "readelf failed"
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
echo "$program: static ARM ELF executable for Linux's old ABI; ARMv4T ARM code only" \
     "($(wc -l <<< "$inputs") linked inputs, all ARMv4T or older)"
