#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the device player under qemu as it would run on the handheld, in a
# private mount namespace, so nothing on this machine is touched: there
# /dev is a fresh tmpfs holding /dev/null and, for "play", a /dev/dsp that
# is a file of the output folder bind-mounted there (for "refused", a
# folder, which cannot be opened for writing); /usr gets an overlay
# whose upper layer, in the output folder, holds /usr/gp2x/gp2xmenu, a
# stand-in menu that notes how it was started and exits with status 3.
#
#   run_player.sh play|missing|refused <output dir> <player> <emulator and its options...>
#
# Leaves in the output dir: status (the player's exit status), strace.txt
# (qemu's -strace log of its system calls), stream.raw (what reached
# /dev/dsp, for play) and menu.txt (the menu's arguments and working
# directory, when it was started). Needs root, for unshare and mount.
set -euo pipefail
case_name=$1 out=$2 player=$3
shift 3
if [ "${GP2X_IN_NAMESPACE:-}" != 1 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "run_player.sh: needs root for a private mount namespace" >&2
    exit 77
  fi
  rm -rf "$out"
  mkdir -p "$out/usr-upper/gp2x" "$out/usr-work" "$out/dev-null"
  out=$(cd "$out" && pwd)
  player=$(cd "$(dirname "$player")" && pwd)/$(basename "$player")
  printf '#!/bin/sh\n{ echo "$0 $#" "$@"; pwd; } > %s/menu.txt\nexit 3\n' "$out" > "$out/usr-upper/gp2x/gp2xmenu"
  chmod 755 "$out/usr-upper/gp2x/gp2xmenu"
  : > "$out/stream.raw"
  self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
  GP2X_IN_NAMESPACE=1 exec unshare --mount --propagation private bash "$self" "$case_name" "$out" "$player" "$@"
fi

# In the namespace: nothing below reaches the machine's own mounts.
mount -t overlay overlay -o "lowerdir=/usr,upperdir=$out/usr-upper,workdir=$out/usr-work" /usr
touch "$out/dev-null/null"
mount --bind /dev/null "$out/dev-null/null"
mount -t tmpfs -o mode=755 gp2x-dev /dev
touch /dev/null
mount --bind "$out/dev-null/null" /dev/null
if [ "$case_name" = play ]; then
  touch /dev/dsp
  mount --bind "$out/stream.raw" /dev/dsp
elif [ "$case_name" = refused ]; then
  mkdir /dev/dsp
fi
status=0
(cd / && env -i "$@" -D "$out/strace.txt" -strace "$player" < /dev/null > "$out/stdout.txt" 2> "$out/stderr.txt") || status=$?
echo "$status" > "$out/status"
