#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Reads the report of the unaligned plugin (bench/qemu/unaligned.c) on a
# run of a device program under qemu-arm, and fails unless the run made
# memory accesses and none of them unaligned; qemu makes an unaligned
# access as asked, the ARM920T does not. Prints each instruction that made
# one: its address, its function (from the program's symbols), the size,
# load or store, and how many times.
#
#   check_aligned.sh <report> <program, with symbols> [tool prefix, default arm-none-eabi-]
set -euo pipefail
report=$1 program=$2 prefix=${3:-arm-none-eabi-}
accesses=$(awk '$1 == "accesses" { print $2 }' "$report" 2> /dev/null || true)
if [ -z "$accesses" ] || [ "$accesses" = 0 ]; then
  echo "$report: no memory accesses reported: the plugin did not run, or not to the end" >&2
  exit 1
fi
if ! grep -q '^unaligned' "$report"; then
  echo "$program: $accesses memory accesses, none unaligned"
  exit 0
fi
while read -r kind address access size count; do
  if [ "$kind" = unaligned_unlisted ]; then
    echo "$program: and $address more unaligned accesses by further instructions" >&2
    continue
  fi
  function=$("${prefix}addr2line" -f -e "$program" "$address" | head -1)
  echo "$program: unaligned $size-byte $access at $address ($function), $count times" >&2
done < <(grep '^unaligned' "$report")
echo "$program: $(grep -c '^unaligned ' "$report") instructions made unaligned accesses" \
     "($accesses memory accesses in all)" >&2
exit 1
