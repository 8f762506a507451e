#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Counts the ARM instructions the player spends on the built-in song (or,
# with COUNT_SONG=stress, on bench/stress_song.txt), under qemu-arm with the
# insn_count plugin: the load phase (start-up and song loading, instrument
# rendering included) and playback (the whole play time, or the first
# BLOCKS blocks), and within playback the mixer's own code;
# per channel-frame and per busy channel-frame (bench/busy_count.hpp),
# whose count busy_play makes in a run of its own, without the plugin.
#
#   bench/qemu/count.sh            # the whole play time: seconds under qemu
#   bench/qemu/count.sh 200        # the first 200 blocks (18.6 s of audio)
#   COUNT_TARGET=gp2x bench/qemu/count.sh   # the build for the GP2X's firmware
#   COUNT_SONG=stress bench/qemu/count.sh   # the stress song (default builtin)
#   COUNT_SONG=stress2 bench/qemu/count.sh  # the stress song of format 2
#   COUNT_SONG=stress3 bench/qemu/count.sh  # the same with glide, vibrato, arpeggio, filter sweeps, smooth
#
# Needs g++-arm-linux-gnueabi, qemu-user, cmake, ninja-build and a host C
# compiler. Builds in build-qemu-count/ (BUILD_DIR overrides). With
# COUNT_TARGET=gp2x it counts the build for the GP2X's own firmware instead
# (cmake/gp2x.cmake: ARMv4T, newlib and platform/gp2x; needs
# gcc-arm-none-eabi, libnewlib-arm-none-eabi and
# libstdc++-arm-none-eabi-newlib), in build-qemu-count-gp2x/, on qemu's
# ARMv4T core (-cpu ti925t), and also prints the program's peak memory: its
# static data and the most heap it took (qemu's -strace of brk). "Mixer" is the
# code of the library's object files whose names match MIXER_OBJECTS (an
# extended regular expression, default "mix"), found in the linker's map;
# what they call elsewhere (the sequencer, library routines) counts only in
# the playback total.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
target=${COUNT_TARGET:-eabi}
case $target in
  eabi) toolchain=$root/cmake/arm-linux-gnueabi.cmake; cpu=(); default_build=$root/build-qemu-count ;;
  gp2x) toolchain=$root/cmake/gp2x.cmake; cpu=(-cpu ti925t); default_build=$root/build-qemu-count-gp2x ;;
  *) echo "COUNT_TARGET is eabi or gp2x" >&2; exit 2 ;;
esac
build=${BUILD_DIR:-$default_build}
song=${COUNT_SONG:-builtin}
case $song in
  builtin|stress|stress2|stress3) ;;
  *) echo "COUNT_SONG is builtin, stress, stress2 or stress3" >&2; exit 2 ;;
esac
mixer_objects=${MIXER_OBJECTS:-mix}
blocks=${1:-}
if [ -n "$blocks" ] && ! [[ "$blocks" =~ ^[1-9][0-9]{0,4}$ ]]; then
  echo "usage: $0 [blocks 1..99999]" >&2
  exit 2
fi

quiet() { "$@" > "$build/last.log" 2>&1 || { cat "$build/last.log" >&2; exit 1; }; }
mkdir -p "$build"
quiet cmake -S "$root/bench/qemu/plugin" -B "$build/plugin" -G Ninja -DCMAKE_BUILD_TYPE=Release
quiet cmake --build "$build/plugin"
quiet cmake -S "$root/bench/qemu" -B "$build/arm" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain"
quiet cmake --build "$build/arm" --target phase_play busy_play
plugin=$build/plugin/libinsn_count.so
program=$build/arm/bin/phase_play
map=$build/arm/phase_play.map

# The code of the objects whose archive member name matches $1 (an awk
# regular expression), as plugin arguments "range=LO-HI,...": every .text
# section the map assigns to them. A section's line gives name, address,
# size and object; a long name puts the rest on the next line.
ranges_of() {
  awk -v pat="$1" '
    /^ [.]text/ {
      if (NF == 1) { getline; addr = $1; size = $2; obj = $3 }
      else { addr = $2; size = $3; obj = $4 }
      if (obj ~ pat) print addr, size
    }' "$map" | while read -r addr size; do
      lo=$((addr)); hi=$((addr + size))
      if [ "$hi" -gt "$lo" ]; then printf 'range=%x-%x\n' "$lo" "$hi"; fi
    done | sort -u | paste -sd, -
}
# Objects are name.o, or name.obj in the GP2X build.
mixer_pattern="libgp2xsynth[.]a[(](${mixer_objects})[^)]*[.]o(bj)?[)]"
mixer_ranges=$(ranges_of "$mixer_pattern")
if [ -z "$mixer_ranges" ]; then
  echo "no object of libgp2xsynth.a matches \"$mixer_objects\" in $map" >&2
  exit 1
fi
objects=$(grep -oE "libgp2xsynth\.a\((${mixer_objects})[^)]*\.o(bj)?\)" "$map" | sort -u | sed 's/.*(\(.*\))/\1/' | tr '\n' ' ')
# libgcc's double-precision routines: the software floating point.
float_ranges=$(ranges_of "libgcc[.]a[(]_arm_[a-z]*df")

# Runs phase_play for $1 blocks (empty: the play time) counting in the
# ranges $2; sets instructions, in_ranges, channels and frames.
count() {
  qemu-arm "${cpu[@]}" -plugin "$plugin,out=$build/count.txt,$2" "$program" "$song" ${1:+"$1"} > "$build/run.txt"
  instructions=$(awk '$1 == "instructions" { print $2 }' "$build/count.txt")
  in_ranges=$(awk '$1 == "in_ranges" { print $2 }' "$build/count.txt")
  channels=$(awk '$1 == "channels" { print $2 }' "$build/run.txt")
  frames=$(awk '$1 == "frames" { print $2 }' "$build/run.txt")
}

count 0 "$float_ranges"
load_float=${in_ranges:-0}
count 0 "$mixer_ranges"
load=$instructions
load_mixer=$in_ranges
start=$(date +%s)
count "$blocks" "$mixer_ranges"
seconds=$(( $(date +%s) - start ))
play=$((instructions - load))
mixer=$((in_ranges - load_mixer))
if [ "$channels" -eq 0 ] || [ "$frames" -eq 0 ]; then
  echo "the $song song has no channels to count" >&2
  exit 1
fi
qemu-arm "${cpu[@]}" "$build/arm/bin/busy_play" "$song" ${blocks:+"$blocks"} > "$build/busy.txt"
busy=$(awk '$1 == "busy" { print $2 }' "$build/busy.txt")
if [ "$(awk '$1 == "frames" { print $2 }' "$build/busy.txt")" != "$frames" ] || [ -z "$busy" ] || [ "$busy" -eq 0 ]; then
  echo "busy_play counted another span, or nothing busy: $(tr '\n' ' ' < "$build/busy.txt")" >&2
  exit 1
fi

awk -v load="$load" -v load_float="$load_float" -v play="$play" -v mixer="$mixer" -v busy="$busy" \
    -v song="$song" -v channels="$channels" -v frames="$frames" -v objects="$objects" -v took="$seconds" 'BEGIN {
  cf = channels * frames
  audio = frames / 44100
  printf "mixer objects: %s\n", objects
  printf "song: %s\n", song
  printf "played: %d frames (%.2f s of audio) of %d channels; qemu took %d s\n", frames, audio, channels, took
  printf "busy channel-frames: %.0f of %.0f (%.1f %%)\n", busy, cf, 100 * busy / cf
  printf "| phase | ARM instructions | per channel-frame | per busy channel-frame | per second of audio | share of 200 MHz |\n"
  printf "|---|---|---|---|---|---|\n"
  printf "| load (start-up, song, instruments) | %.0f | | | | %.2f s at 200 MHz |\n", load, load / 200e6
  printf "| load, software floating point only | %.0f | | | | %.0f %% of the load |\n", load_float, 100 * load_float / load
  printf "| playback, all of it | %.0f | %.2f | %.2f | %.0f | %.1f %% |\n", play, play / cf, play / busy, play / audio, 100 * play / audio / 200e6
  printf "| playback, mixer code only | %.0f | %.2f | %.2f | %.0f | %.1f %% |\n", mixer, mixer / cf, mixer / busy, mixer / audio, 100 * mixer / audio / 200e6
  printf "(share: at one instruction per cycle, an optimistic bound for an ARM920T)\n"
}'
if [ "$target" = gp2x ]; then
  # Static data: .data and .bss; heap: from the first break to the highest.
  read -r text data bss _ < <(arm-none-eabi-size "$program" | tail -1)
  qemu-arm "${cpu[@]}" -strace "$program" "$song" 0 2> "$build/strace.txt" > /dev/null
  heap=$(grep -oE ' brk\([^)]*\) = 0x[0-9a-f]+' "$build/strace.txt" | sed 's/.* = //' | {
    first='' most=0
    while read -r at; do
      [ -n "$first" ] || first=$((at))
      (( at > most )) && most=$((at))
    done
    echo $((most - first))
  })
  echo "program: $text bytes of code and constants; static data $((data + bss)) bytes" \
       "(.data $data, .bss $bss); heap at its peak $heap bytes;" \
       "together $(( (data + bss + heap) / 1024 )) KiB of the handheld's 64 MB"
fi
