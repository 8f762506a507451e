#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The filtered family's table: synth_bench's play/filtered/K (29 channels,
# all sounding, the filter on in channels 1..K) on one core, REPS
# repetitions of each K, as a Markdown table of time per channel-frame
# against K: the median and the fastest repetition (other work on the
# machine only ever adds time). The repetitions of all K run in a random
# order, so that a change in the machine's load spreads over the table
# instead of tilting it.
#
#   bench/filtered_table.sh              # K = 0..29, REPS=5, on the first CPU allowed; minutes
#   CORE=3 REPS=9 bench/filtered_table.sh
#   BENCH=build/bin/synth_bench bench/filtered_table.sh --blocks=8   # quick look
#
# Arguments go to synth_bench (--blocks=N, Google Benchmark's flags).
# Needs a built synth_bench (cmake --build build --target synth_bench) and
# taskset; python3 (standard library only) reads the JSON.
set -euo pipefail
# The first CPU this shell may run on, the default core.
first_cpu() { taskset -pc $$ | sed 's/.*: *//; s/[-,].*//'; }
root=$(cd "$(dirname "$0")/.." && pwd)
bench=${BENCH:-$root/build/bin/synth_bench}
core=${CORE:-$(first_cpu)}
reps=${REPS:-5}
if [ ! -x "$bench" ]; then
  echo "no $bench: cmake --build build --target synth_bench" >&2
  exit 1
fi
out=$(mktemp)
trap 'rm -f "$out"' EXIT

taskset -c "$core" "$bench" "$@" --benchmark_filter='^play/filtered/' \
  --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true \
  --benchmark_out="$out" --benchmark_out_format=json > /dev/null

python3 - "$out" "$core" "$reps" <<'EOF'
import json, statistics, sys
path, core, reps = sys.argv[1:]
with open(path) as f:
    runs = json.load(f)["benchmarks"]
by_k = {}
for r in runs:
    if r.get("run_type") != "iteration" or "ns_per_channel_frame" not in r:
        continue
    by_k.setdefault(int(r["run_name"].rsplit("/", 1)[1]), []).append(r)
if not by_k:
    sys.exit("no runs in synth_bench's output")

def median(rs, key):
    return statistics.median(r[key] for r in rs)

base = median(by_k[0], "ns_per_channel_frame") if 0 in by_k else None
print(f"play/filtered/K, one core ({core}), {reps} repetitions each, in a random order")
print()
print("| K filtered | median CPU time | ns per channel-frame: median | fastest"
      " | ns per busy channel-frame: median | median against K = 0 |")
print("|---|---|---|---|---|---|")
for k in sorted(by_k):
    rs = by_k[k]
    cf = median(rs, "ns_per_channel_frame")
    fastest = min(r["ns_per_channel_frame"] for r in rs)
    busy = median(rs, "ns_per_busy_channel_frame")
    ratio = f"{cf / base:.2f}" if base else ""
    print(f"| {k} | {median(rs, 'cpu_time'):.1f} {rs[0]['time_unit']} | {cf:.3f} | {fastest:.3f}"
          f" | {busy:.3f} | {ratio} |")
EOF
