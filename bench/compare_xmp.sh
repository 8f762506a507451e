#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# songtool against a module player, xmp, both rendering to a file on one
# core: xmp the module bench/make_mod.py writes (as many channels as the
# stress song, as long, every channel sounding all the time) with
# nearest-neighbour interpolation at 44100 Hz, 16-bit stereo; songtool the
# stress song, its whole play time. The two alternate, REPS times each;
# the medians of their user CPU seconds (start-up, loading and writing
# included) and the ns per channel-frame they give, and the ratio. Also the
# start-up alone (xmp --load-only; songtool rendering 1 frame) and the
# figures without it.
#
#   bench/compare_xmp.sh                 # REPS=5, on the first CPU allowed
#   CORE=5 REPS=9 bench/compare_xmp.sh
#
# A measurement, not a test: it checks no figure. Needs xmp (Debian:
# apt-get install xmp), python3, taskset and a built songtool
# (cmake --build build --target songtool; SONGTOOL=... for another one).
set -euo pipefail
# The first CPU this shell may run on, the default core.
first_cpu() { taskset -pc $$ | sed 's/.*: *//; s/[-,].*//'; }
root=$(cd "$(dirname "$0")/.." && pwd)
songtool=${SONGTOOL:-$root/build/bin/songtool}
core=${CORE:-$(first_cpu)}
reps=${REPS:-5}
song=$root/bench/stress_song.txt
# The stress song loops for ever, and a song file renders by default to
# its end (its loops twice, then a fade: 8.5 s); as long as the module
# instead, the player's play time (the built-in song's 8159232 frames).
frames=8159232
if ! command -v xmp > /dev/null; then
  echo "xmp is not installed: apt-get install xmp" >&2
  exit 1
fi
if [ ! -x "$songtool" ]; then
  echo "no $songtool: cmake --build build --target songtool" >&2
  exit 1
fi
if ! [[ "$reps" =~ ^[1-9][0-9]?$ ]]; then
  echo "REPS is 1..99" >&2
  exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

channels=$("$songtool" info -q "$song" | awk '$1 == "channels:" { print $2 }')
python3 "$root/bench/make_mod.py" --channels "$channels" "$work/busy.mod"

# Runs a command on the core; prints its user CPU seconds. Its output goes
# to a log, shown if it fails.
user_seconds() {
  local TIMEFORMAT=%3U
  { time taskset -c "$core" "$@" > "$work/log" 2>&1 || { cat "$work/log" >&2; return 1; }; } 2>&1
}
xmp_run=(xmp --norc -q -i nearest -f 44100 -b 16)

xmp_times=() songtool_times=() xmp_start=() songtool_start=()
for ((r = 0; r < reps; ++r)); do
  xmp_times+=("$(user_seconds "${xmp_run[@]}" -o "$work/xmp.raw" "$work/busy.mod")")
  songtool_times+=("$(user_seconds "$songtool" render -q "$song" --frames "$frames" -o "$work/songtool.raw")")
  xmp_start+=("$(user_seconds "${xmp_run[@]}" --load-only "$work/busy.mod")")
  songtool_start+=("$(user_seconds "$songtool" render -q "$song" --frames 1 -o "$work/one.raw")")
done
xmp_frames=$(( $(stat -c %s "$work/xmp.raw") / 4 ))
songtool_frames=$(( $(stat -c %s "$work/songtool.raw") / 4 ))

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
awk -v core="$core" -v reps="$reps" -v ch="$channels" \
    -v xf="$xmp_frames" -v sf="$songtool_frames" \
    -v xu="$(median "${xmp_times[@]}")" -v su="$(median "${songtool_times[@]}")" \
    -v xs="$(median "${xmp_start[@]}")" -v ss="$(median "${songtool_start[@]}")" \
    -v version="$(xmp --version 2>&1 | head -1)" 'BEGIN {
  printf "%s against songtool; %d channels each; core %s, medians of %d runs of user CPU\n", version, ch, core, reps
  printf "| renderer | frames | user CPU s | ns per channel-frame | start-up s | ns per channel-frame after start-up |\n"
  printf "|---|---|---|---|---|---|\n"
  printf "| xmp -i nearest, module | %d | %.3f | %.3f | %.3f | %.3f |\n", xf, xu, xu * 1e9 / (ch * xf), xs, (xu - xs) * 1e9 / (ch * xf)
  printf "| songtool render, stress song | %d | %.3f | %.3f | %.3f | %.3f |\n", sf, su, su * 1e9 / (ch * sf), ss, (su - ss) * 1e9 / (ch * sf)
  printf "xmp / songtool per channel-frame: %.2f (after start-up: %.2f)\n", (xu / xf) / (su / sf), ((xu - xs) / xf) / ((su - ss) / sf)
}'
