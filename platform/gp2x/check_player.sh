#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the device player under qemu (run_player.sh) and checks what it did,
# as tests/player_e2e.cpp checks the host player:
#   play     the calls in order (qemu's -strace log, written the way the
#            end-to-end test's stand-in logs them, into calls.txt), exit
#            status 3 of the stand-in menu, started as itself in
#            /usr/gp2x, and a stream of 1992 blocks with the pinned SHA-256
#   missing  no /dev/dsp: no write, the menu started all the same
#   refused  a /dev/dsp that cannot be opened for writing (a folder there,
#            EISDIR, as a busy device answers EBUSY): the same
#
#   check_player.sh play|missing|refused <output dir> <player> <sha256> <emulator and its options...>
#
# Exit status 77 (skipped) without root. The stream is deleted when the
# checks pass, unless KEEP_STREAM=1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
case_name=$1 out=$2 player=$3 pinned=$4
shift 4
readonly BLOCKS=1992 BLOCK_BYTES=16384
status=0
bash "$here/run_player.sh" "$case_name" "$out" "$player" "$@" || status=$?
(( status == 0 )) || exit "$status"

# qemu's -strace lines ("PID call(args) = result") in the stand-in's words.
# Descriptors are named, not numbered: qemu holds some of its own. brk
# (malloc's) and exit are left out; any other call stays as it is, so that
# it shows up as a difference.
awk '
  function fd(n) { return n == dsp ? "dsp" : (n > 2 ? "fd" : n) }
  function mode(m) { return m == "O_RDONLY" ? 0 : m == "O_WRONLY" ? 1 : m == "O_RDWR" ? 2 : m }
  BEGIN { dsp = -1
          request["SNDCTL_DSP_SPEED"] = "0xc0045002"; request["SNDCTL_DSP_STEREO"] = "0xc0045003"
          request["SNDCTL_DSP_SETFMT"] = "0xc0045005" }
  {
    line = $0; sub(/^[0-9]+ /, "", line)
    result = line; sub(/.*\) = /, "", result); sub(/ .*/, "", result)
    if (match(line, /^open\("[^"]*",[A-Z_|]*\)/)) {
      split(substr(line, 7, RLENGTH - 7), a, ",")
      path = a[1]; gsub(/"/, "", path)
      if (path == "/dev/dsp" && result >= 0) dsp = result
      print "open " path " " mode(a[2]) " -> " (result < 0 ? -1 : fd(result))
    } else if (match(line, /^close\([0-9]+\)/)) {
      n = substr(line, 7, RLENGTH - 7) + 0
      print (n == dsp ? "close -> " result : "close " fd(n) " -> " result)
      if (n == dsp) dsp = -1
    } else if (match(line, /^ioctl\([0-9]+,[A-Z_]+,[0-9]+\)/)) {
      split(substr(line, 7, RLENGTH - 7), a, ",")
      print "ioctl " (a[2] in request ? request[a[2]] : a[2]) " " a[3]
    } else if (match(line, /^write\([0-9]+,0x[0-9a-f]+,[0-9]+\)/)) {
      split(substr(line, 7, RLENGTH - 7), a, ",")
      print "write " a[3] " -> " result
    } else if (match(line, /^chdir\("[^"]*"\)/)) {
      path = substr(line, 8, RLENGTH - 9)
      print "chdir " path " -> " result
    } else if (match(line, /^execve\("[^"]*",\{.*\}\)/)) {
      path = line; sub(/^execve\("/, "", path); sub(/".*/, "", path)
      args = line; sub(/^[^{]*\{/, "", args); sub(/\}.*/, "", args); gsub(/"/, "", args)
      n = split(args, a, ","); words = ""
      for (i = 1; i < n; ++i) words = words " " a[i]   # the last is NULL
      print "execl " path " " (n - 1) words
    } else if (line !~ /^(brk|exit)\(/) {
      print line
    }
  }' "$out/strace.txt" > "$out/calls.txt"

# The calls the player must make, in order.
{
  echo "open /dev/null 2 -> fd"
  echo "close fd -> 0"
  if [ "$case_name" = play ]; then
    echo "open /dev/dsp 1 -> dsp"
    # A file at /dev/dsp refuses the requests (ENOTTY); the player goes on.
    echo "ioctl 0xc0045005 16"
    echo "ioctl 0xc0045003 1"
    echo "ioctl 0xc0045002 44100"
    for ((i = 0; i < BLOCKS; ++i)); do echo "write $BLOCK_BYTES -> $BLOCK_BYTES"; done
    echo "close -> 0"
  else
    echo "open /dev/dsp 1 -> -1"
  fi
  # Every end goes back to the menu: nothing else brings it back.
  echo "chdir /usr/gp2x -> 0"
  echo "execl /usr/gp2x/gp2xmenu 1 /usr/gp2x/gp2xmenu"
} > "$out/expected-calls.txt"

faults=0
fault() { echo "FAIL $case_name: $*" >&2; faults=$((faults + 1)); }
if ! cmp -s "$out/expected-calls.txt" "$out/calls.txt"; then
  fault "the calls differ from the expected ones:"
  diff "$out/expected-calls.txt" "$out/calls.txt" | head -20 >&2 || true
fi
[ -s "$out/stdout.txt" ] && fault "the player wrote to standard output"
[ -s "$out/stderr.txt" ] && fault "the player wrote to standard error"
status=$(cat "$out/status")
bytes=$(stat -c %s "$out/stream.raw")
[ "$status" = 3 ] || fault "exit status $status, not the menu's 3"
printf '/usr/gp2x/gp2xmenu 0\n/usr/gp2x\n' | cmp -s - "$out/menu.txt" 2>/dev/null ||
  fault "the menu was not started as itself, without arguments, in /usr/gp2x"
if [ "$case_name" = play ]; then
  (( bytes == BLOCKS * BLOCK_BYTES )) || fault "the stream holds $bytes bytes, not $((BLOCKS * BLOCK_BYTES))"
  hash=$(sha256sum < "$out/stream.raw" | cut -d' ' -f1)
  [ "$hash" = "$pinned" ] || fault "the stream's SHA-256 is $hash, pinned is $pinned"
else
  (( bytes == 0 )) || fault "$bytes bytes written"
fi
if (( faults > 0 )); then
  echo "the logs and the stream are in $out" >&2
  exit 1
fi
[ "${KEEP_STREAM:-}" = 1 ] || rm -f "$out/stream.raw"
echo "$case_name: $(wc -l < "$out/calls.txt") calls as expected, exit status $status" \
     "$( [ "$case_name" = play ] && echo "and the pinned stream, $bytes bytes")"
