#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Tests the unaligned plugin (bench/qemu/unaligned.c) and check_aligned.sh
# under qemu-arm on an ARMv4T core, on a small program built here. Entered
# at _start it makes the unaligned accesses planted at its labels
# unaligned_<load|store>_<size>_<times>, then the aligned ones; entered at
# aligned, only those. The plugin must report exactly the planted
# instructions and see every access, and check_aligned.sh must fail on that
# report, naming each address, and pass the aligned run.
#
#   check_aligned_test.sh <work dir> <libunaligned.so> [tool prefix, default arm-none-eabi-]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1 plugin=$2 prefix=${3:-arm-none-eabi-}
mkdir -p "$work"
failures=0
fail() { echo "FAIL $*" >&2; failures=$((failures + 1)); }

cat > "$work/plant.s" <<'ASM'
        .text
        .global _start
_start: ldr r1, =buffer
unaligned_load_4_1: ldr r0, [r1, #1]
unaligned_load_2_1: ldrh r0, [r1, #3]
unaligned_store_4_1: str r0, [r1, #2]
unaligned_store_2_1: strh r0, [r1, #5]
        mov r2, #3
unaligned_load_4_3: ldr r0, [r1, #6]
        subs r2, r2, #1
        bne unaligned_load_4_3
        .global aligned
aligned: ldr r1, =buffer
        ldr r0, [r1]
        ldrh r0, [r1, #2]
        ldrb r0, [r1, #1]
        str r0, [r1, #4]
        strh r0, [r1, #6]
        strb r0, [r1, #3]
        mov r0, #0
        swi 0x900001            @ exit(0), old ABI
        .ltorg
        .data
        .balign 4
buffer: .space 16
ASM
"${prefix}gcc" -mcpu=arm920t -marm -c "$work/plant.s" -o "$work/plant.o"
# entry | memory accesses: the literal loads of buffer's address, the
# planted ones (the last three times) and the aligned ones
runs=("_start|15" "aligned|7")
for run in "${runs[@]}"; do
  IFS='|' read -r entry accesses <<< "$run"
  program=$work/$entry report=$work/$entry.txt
  "${prefix}gcc" -nostdlib -static -Wl,-e,"$entry" "$work/plant.o" -o "$program"
  qemu-arm -cpu ti925t -plugin "$plugin,out=$report" "$program"
  grep -qx "accesses $accesses" "$report" || fail "$entry: not \"accesses $accesses\": $(head -1 "$report")"

  planted=$("${prefix}nm" "$program" | awk -v entry="$entry" '
    entry == "_start" && $3 ~ /^unaligned_(load|store)_[0-9]+_[0-9]+$/ {
      split($3, part, "_"); printf "unaligned 0x%s %s %s %s\n", $1, part[2], part[3], part[4]
    }' | sort)
  if [ "$(grep '^unaligned' "$report" | sort)" != "$planted" ]; then
    fail "$entry: the plugin reports other unaligned accesses than those planted:"
    diff <(echo "$planted") <(grep '^unaligned' "$report" | sort) >&2 || true
  fi

  status=0
  bash "$here/check_aligned.sh" "$report" "$program" "$prefix" > "$work/$entry.out" 2>&1 || status=$?
  if [ -z "$planted" ]; then
    (( status == 0 )) || fail "$entry: check_aligned.sh refuses aligned accesses: $(cat "$work/$entry.out")"
  else
    (( status != 0 )) || fail "$entry: check_aligned.sh passes unaligned accesses"
    while read -r _ address _; do
      grep -q " at $address " "$work/$entry.out" || fail "$entry: check_aligned.sh does not name $address"
    done <<< "$planted"
  fi
done
(( failures == 0 )) && echo "unaligned plugin: reports each planted unaligned access, and only those"
exit $(( failures > 0 ))
