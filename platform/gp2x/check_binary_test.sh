#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Tests check_binary.sh on small programs built here: one of plain ARMv4T
# code, which it must pass, and ones with an instruction the ARM920T does
# not have planted in them, which it must refuse, naming the fault.
#
#   check_binary_test.sh <work dir> [tool prefix, default arm-none-eabi-]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1 prefix=${2:-arm-none-eabi-}
mkdir -p "$work"
failures=0

# name | compiler flags | C source of f | what the check must say ("" = pass)
cases=(
  "armv4t|-mcpu=arm920t -marm|int f(int a, int b) { return a * b; }|"
  "clz|-march=armv5te -marm|int f(unsigned x) { return __builtin_clz(x); }|clz"
  "smulbb|-march=armv5te -marm|int f(int a, int b) { return (short)a * (short)b; }|smulbb"
  "arch-tag|-march=armv5te -marm|int f(int a, int b) { return a + b; }|Tag_CPU_arch v5TE"
  "thumb|-mcpu=arm920t -mthumb|int f(int a, int b) { return a * b; }|Thumb"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name flags source expected <<< "$entry"
  dir=$work/$name
  mkdir -p "$dir"
  echo "$source" > "$dir/f.c"
  # A program of f alone: entered at f, linked without any library.
  # shellcheck disable=SC2086
  "${prefix}gcc" -O2 $flags -c "$dir/f.c" -o "$dir/f.o"
  "${prefix}gcc" -nostdlib -static -Wl,-e,f -Wl,-Map="$dir/f.map" "$dir/f.o" -o "$dir/f"
  if bash "$here/check_binary.sh" "$dir/f" "$dir/f.map" "$dir" "$prefix" > "$dir/out.txt" 2>&1; then
    passed=1
  else
    passed=0
  fi
  if [ -z "$expected" ]; then
    if (( passed == 0 )); then
      echo "FAIL $name: the check refuses plain ARMv4T code:" >&2; cat "$dir/out.txt" >&2
      failures=$((failures + 1))
    fi
  elif (( passed == 1 )) || ! grep -q "$expected" "$dir/out.txt"; then
    echo "FAIL $name: the check does not report \"$expected\":" >&2; cat "$dir/out.txt" >&2
    failures=$((failures + 1))
  fi
done
(( failures == 0 )) && echo "check_binary.sh: passes ARMv4T code, refuses each planted fault"
exit $(( failures > 0 ))
