#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Tests check_binary.sh on small programs built here: ones of plain ARMv4T
# code, which it must pass, and ones with something the ARM920T cannot run
# planted in them, which it must refuse, naming the fault.
#
#   check_binary_test.sh <work dir> [tool prefix, default arm-none-eabi-]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$1 prefix=${2:-arm-none-eabi-}
mkdir -p "$work"
failures=0

# name | compiler flags | c or s (assembler, statements split by ;) |
# the source of f | what the check must say, ; between two ("" = pass)
v4t="-mcpu=arm920t -marm"
product="double f(double a, double b) { return a * b; }"
cases=(
  "armv4t|$v4t|c|int f(int a, int b) { return a * b; }|"
  # Instructions of later architectures, and Thumb code.
  "clz|-march=armv5te -marm|c|int f(unsigned x) { return __builtin_clz(x); }|clz"
  "smulbb|-march=armv5te -marm|c|int f(int a, int b) { return (short)a * (short)b; }|smulbb"
  "arch-tag|-march=armv5te -marm|c|int f(int a, int b) { return a + b; }|Tag_CPU_arch v5TE"
  "thumb|-mcpu=arm920t -mthumb|c|int f(int a, int b) { return a * b; }|Thumb"
  "neon|$v4t|s|f: .inst 0xf2200840|condition 1111"
  # Floating-point hardware: the FPA's and VFP's coprocessors in each kind
  # of coprocessor instruction, and gcc's code for a VFP.
  "fpa-cdp|$v4t|s|f: cdp p1, 0, c0, c1, c2, 0|FPA instruction (coprocessor 1)"
  "fpa-mcr|$v4t|s|f: mcr p1, 1, r0, c0, c0, 0|FPA instruction (coprocessor 1)"
  "fpa-ldc|$v4t|s|f: ldc p2, c0, [r0]|FPA instruction (coprocessor 2)"
  "vfp-mrc|$v4t|s|f: mrc p10, 7, r0, c1, c0, 0|VFP instruction (coprocessor 10)"
  "vfp-stc|$v4t|s|f: stc p11, c0, [r0]|VFP instruction (coprocessor 11)"
  "vfp-code|$v4t -mfloat-abi=softfp -mfpu=vfp|c|$product|VFP instruction (coprocessor 11);Tag_FP_arch VFPv2"
  "hard-float|$v4t -mfloat-abi=hard -mfpu=vfp|c|$product|Tag_ABI_VFP_args VFP registers"
  # Other coprocessors: the thread register of ARMv6K, as gcc reads it, the
  # ARMv6 barrier, and one the ARM920T does not have.
  "thread-register|$v4t -mtp=cp15|c|void *f(void) { return __builtin_thread_pointer(); }|coprocessor 15 c13"
  "cp15|$v4t|s|f: mcr p15, 0, r0, c7, c10, 5|coprocessor 15 instruction"
  "cp7|$v4t|s|f: cdp p7, 0, c0, c1, c2, 0|coprocessor 7 instruction"
  # Multiplies whose operands ARMv4 leaves unpredictable.
  "mul|$v4t|s|f: .inst 0xe0000190 @ mul r0, r0, r1|mul or mla with Rd = Rm"
  "mla|$v4t|s|f: .inst 0xe0202190 @ mla r0, r0, r1, r2|mul or mla with Rd = Rm"
  "umull|$v4t|s|f: .inst 0xe0810290 @ umull r0, r1, r0, r2|long multiply"
  "umlal|$v4t|s|f: .inst 0xe0a10291 @ umlal r0, r1, r1, r2|long multiply"
  "smull|$v4t|s|f: .inst 0xe0c00291 @ smull r0, r0, r1, r2|long multiply"
  # The unwinder's helpers of coprocessor code: passed where nothing or the
  # unwinder branches to them and no unwind entry pops their registers.
  "helper|$v4t|s|f: bx lr; __gnu_Unwind_Save_VFP: stc p11, c0, [r0]; bx lr|"
  "helper-in-unwinder|$v4t|s|f: bl _Unwind_VRS_Pop; _Unwind_VRS_Pop: b __gnu_Unwind_Save_VFP; __gnu_Unwind_Save_VFP: stc p11, c0, [r0]; bx lr|"
  "helper-elsewhere|$v4t|s|f: bl __gnu_Unwind_Save_VFP; __gnu_Unwind_Save_VFP: stc p11, c0, [r0]; bx lr|branch to __gnu_Unwind_Save_VFP from f"
  "unwind-vfp|$v4t|s|f: .fnstart; .vsave {d8}; bx lr; .fnend; __aeabi_unwind_cpp_pr0: bx lr|pops D8"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name flags language source expected <<< "$entry"
  dir=$work/$name
  mkdir -p "$dir"
  # The assembler's ; ends a statement; @ starts a comment.
  if [ "$language" = s ]; then source=".text; .global f; $source"; fi
  echo "$source" > "$dir/f.$language"
  # A program of f alone: entered at f, linked without any library.
  # shellcheck disable=SC2086
  "${prefix}gcc" -O2 $flags -c "$dir/f.$language" -o "$dir/f.o"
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
    continue
  fi
  IFS=';' read -r -a messages <<< "$expected"
  for message in "${messages[@]}"; do
    if (( passed == 1 )) || ! grep -qF "$message" "$dir/out.txt"; then
      echo "FAIL $name: the check does not report \"$message\":" >&2; cat "$dir/out.txt" >&2
      failures=$((failures + 1))
    fi
  done
done
(( failures == 0 )) && echo "check_binary.sh: passes ARMv4T code, refuses each planted fault"
exit $(( failures > 0 ))
