#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the jukebox as the menu would start it on the handheld, under qemu
# (or on this machine, with no emulator given), in a private mount
# namespace, so nothing on this machine is touched. The card is a folder:
# the program, and songs/ with the given song files (none: no folder).
# /dev is a fresh tmpfs with /dev/null and stand-ins bind-mounted from the
# output folder: dsp (the stream, appended), mixer (a plain file: its
# requests fail), GPIO (the button states, one 32-bit word per read, then
# nothing pressed), fb0 (the frame buffer: its requests fail, so the
# jukebox takes it to be 320 x 240 RGB565); with JUKEBOX_MEM=FILE, mem
# (a sparse file standing for the registers); with JUKEBOX_SIGNAL_AFTER=N,
# SIGTERM once N bytes have been written. /usr/gp2x/gp2xmenu is a
# stand-in that notes how it was started and exits with status 3.
#
#   run_jukebox.sh <output dir> <jukebox> <buttons file> <screen file> [--arg NAME] [songs...] -- [emulator and options...]
#
# The screen file is copied in as the frame buffer's starting content
# (empty: nothing to put back). Leaves in the output dir: status,
# strace.txt (under qemu), stream.raw, screen.raw (the frame buffer at the
# end), menu.txt, stdout.txt, stderr.txt. Needs root (exit 77 without).
set -euo pipefail
out=$1 program=$2 buttons=$3 screen=$4
shift 4
if [ "${GP2X_IN_NAMESPACE:-}" != 1 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "run_jukebox.sh: needs root for a private mount namespace" >&2
    exit 77
  fi
  rm -rf "$out"
  mkdir -p "$out/usr-upper/gp2x" "$out/usr-work" "$out/dev-null" "$out/card"
  out=$(cd "$out" && pwd)
  arg=()
  if [ "${1:-}" = --arg ]; then arg=("$2"); shift 2; fi
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    mkdir -p "$out/card/songs"
    cp "$1" "$out/card/songs/"
    shift
  done
  [ "${1:-}" = -- ] && shift
  cp "$program" "$out/card/jukebox.gpe"
  chmod 755 "$out/card/jukebox.gpe"
  printf '#!/bin/sh\n{ echo "$0 $#" "$@"; pwd; } > %s/menu.txt\nexit 3\n' "$out" > "$out/usr-upper/gp2x/gp2xmenu"
  chmod 755 "$out/usr-upper/gp2x/gp2xmenu"
  : > "$out/stream.raw"; : > "$out/mixer"
  cp "$buttons" "$out/buttons"
  cp "$screen" "$out/screen.raw"
  printf '%s\n' "${arg[@]}" > "$out/arg.txt"
  self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
  GP2X_IN_NAMESPACE=1 exec unshare --mount --propagation private bash "$self" "$out" "$program" "$buttons" "$screen" "$@"
fi

mount -t overlay overlay -o "lowerdir=/usr,upperdir=$out/usr-upper,workdir=$out/usr-work" /usr
touch "$out/dev-null/null"
mount --bind /dev/null "$out/dev-null/null"
mount -t tmpfs -o mode=755 gp2x-dev /dev
touch /dev/null /dev/mixer /dev/GPIO /dev/fb0
mount --bind "$out/dev-null/null" /dev/null
if [ -n "${JUKEBOX_MEM:-}" ]; then
  touch /dev/mem
  mount --bind "$JUKEBOX_MEM" /dev/mem
fi
if [ "${JUKEBOX_NO_DSP:-0}" != 1 ]; then
  touch /dev/dsp
  mount --bind "$out/stream.raw" /dev/dsp
fi
mount --bind "$out/mixer" /dev/mixer
mount --bind "$out/buttons" /dev/GPIO
mount --bind "$out/screen.raw" /dev/fb0
arg=$(head -1 "$out/arg.txt")
run=(./jukebox.gpe ${arg:+"$arg"})
if [ $# -gt 0 ]; then run=("$@" -D "$out/strace.txt" -strace "${run[@]}"); fi
status=0
if [ -n "${JUKEBOX_SIGNAL_AFTER:-}" ]; then
  # SIGTERM once the stream holds that many bytes (a guard of 60 s).
  (cd "$out/card" && exec env -i "${run[@]}" < /dev/null > "$out/stdout.txt" 2> "$out/stderr.txt") &
  pid=$!
  for ((i = 0; i < 600; ++i)); do
    (( $(stat -c %s "$out/stream.raw") >= JUKEBOX_SIGNAL_AFTER )) && break
    sleep 0.1
  done
  kill -TERM "$pid"
  wait "$pid" || status=$?
else
  (cd "$out/card" && env -i "${run[@]}" < /dev/null > "$out/stdout.txt" 2> "$out/stderr.txt") || status=$?
fi
echo "$status" > "$out/status"
