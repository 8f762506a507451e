#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The time from the start of jukebox.gpe to its first write to the sound
# device, by the ARM920T model (arm920t.c) under qemu-arm -cpu ti925t, for
# the built-in song (no songs/ folder), the example songs, the stress song
# and a long song (the built-in song's text as a file: by the default
# length it plays 36 minutes); the built-in song's whole play: the
# cycles per second of audio, the share of a 200 MHz core, and the longest
# time between two blocks written (the device's buffer holds 186 ms); and
# the same longest time across the example songs played one after
# another, which shows the starts of the next songs. The first runs are
# stopped by SELECT + START after a few blocks, in the private mount
# namespace of platform/gp2x/run_jukebox.sh (root).
#
#   bench/qemu/first_sound.sh <jukebox.gpe> <libarm920t.so> [limit]
#
# With a limit (instructions), fails when the first write of the built-in
# song or of an example song comes later than that (the stress song,
# every channel starting at once with long instruments, and the long song
# are shown, not held to it).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
program=$1 plugin=$2 limit=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# SELECT + START on block 3.
printf '\0\0\0\0\0\0\0\0\0\0\0\0\0\3\0\0' > "$work/stop"
: > "$work/empty"
: > "$work/nothing"

# Runs the jukebox with the given songs (none: the built-in song) and
# buttons; sets instructions, cycles and the first write's.
measure() {
  local buttons=$1
  shift
  bash "$root/platform/gp2x/run_jukebox.sh" "$work/run" "$program" "$buttons" "$work/empty" "$@" -- \
    qemu-arm -cpu ti925t -plugin "$plugin,out=$work/cycles.txt,first_write=4096"
  first_instructions=$(awk '$1 == "first_write_instructions" { print $2 }' "$work/cycles.txt")
  first_cycles=$(awk '$1 == "first_write_cycles" { print $2 }' "$work/cycles.txt")
  instructions=$(awk '$1 == "instructions" { print $2 }' "$work/cycles.txt")
  cycles=$(awk '$1 == "cycles" { print $2 }' "$work/cycles.txt")
  gap=$(awk '$1 == "longest_gap_cycles" { print $2 }' "$work/cycles.txt")
}

cp "$root/lib/text/builtin_song.txt" "$work/long.txt"
late=0
echo "| song | ARM instructions to the first write | modelled cycles | at 200 MHz | cycles per instruction |"
echo "|---|---|---|---|---|"
for song in builtin "$root"/examples/songs/*.txt "$root/bench/stress_song.txt" "$work/long.txt"; do
  if [ "$song" = builtin ]; then measure "$work/stop"; name="built-in (no songs/)"; else measure "$work/stop" "$song"; name=$(basename "$song"); fi
  [ "$name" = long.txt ] && name="long.txt (the built-in song's text, 36 min)"
  awk -v n="$name" -v i="$first_instructions" -v c="$first_cycles" \
    'BEGIN { printf "| %s | %.1f M | %.1f M | %.3f s | %.2f |\n", n, i / 1e6, c / 1e6, c / 200e6, c / i }'
  case $song in
    builtin|"$root"/examples/songs/*) [ -n "$limit" ] && [ "$first_instructions" -gt "$limit" ] && late=1 ;;
  esac
done
measure "$work/nothing"
awk -v i="$instructions" -v c="$cycles" -v g="$gap" 'BEGIN {
  s = 8159232 / 44100
  printf "built-in song, whole play (%.2f s of audio, load and renderings included): %.0f M instructions, %.0f M cycles, %.1f M cycles per second of audio, %.1f %% of 200 MHz; the longest time between two blocks written %.1f ms (a block is 23.2 ms)\n", s, i / 1e6, c / 1e6, c / s / 1e6, 100 * c / s / 200e6, g / 200e3
}'
# Song to song: the longest time between two blocks written across the
# example songs, the starts of the next songs included.
measure "$work/nothing" "$root"/examples/songs/*.txt
awk -v g="$gap" 'BEGIN { printf "the example songs one after another: the longest time between two blocks written %.1f ms\n", g / 200e3 }'
if [ "$late" = 1 ]; then
  echo "the built-in or an example song's first write came after more than $limit instructions" >&2
  exit 1
fi
