#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs jukebox.gpe under qemu in its private mount namespace
# (run_jukebox.sh) and checks what it did:
#   songs    the example songs, songs that end and one that loops, with a
#            song with an error among them (two seconds of silence while
#            its message shows): the stream is songtool's renders by the
#            default length, one after the other; the screen at the end is
#            the checked-in picture
#   keys     a series of button states (pause, volume up and down twice,
#            skip, next song, SELECT + START): the stream and the mixer
#            values of jukebox_expected.py's model; the frame buffer's
#            content and the display registers (a sparse file at
#            /dev/mem) put back as they were
#   argument a song named as the first argument plays first, then the
#            others of its folder
#   builtin  no songs/ folder: the built-in song, ended by SELECT + START
#            after 200 blocks: the player's stream so far, and the screen
#            then (nothing to put back: the frame buffer started empty) the
#            checked-in picture
#   missing  no /dev/dsp: nothing written, the menu started
#   signal   SIGTERM while the built-in song plays: the stream so far is
#            the player's, the display registers put back
# In every case: the menu started as itself in /usr/gp2x, nothing on
# standard output or error, and only system calls that Linux 2.4 has.
#
#   check_jukebox.sh <case> <output dir> <jukebox.gpe> <songtool> <emulator and options...>
#
# Exit status 77 (skipped) without root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
case_name=$1 out=$2 program=$3 songtool=$4
shift 4
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$out/inputs
rm -rf "$work"; mkdir -p "$work"
songs=$root/examples/songs
python=/usr/bin/python3
readonly BLOCK_BYTES=4096 MESSAGE_BLOCKS=86

# Button words, one per block: "N:WORD" holds WORD on block N only.
buttons() {
  "$python" - "$work/buttons" "$@" <<'PY'
import struct, sys
path, presses = sys.argv[1], [p.split(":") for p in sys.argv[2:]]
last = max([int(n) for n, _ in presses], default=-1)
words = [0] * (last + 1)
for n, w in presses:
    words[int(n)] |= int(w, 0)
open(path, "wb").write(b"".join(struct.pack("<I", w) for w in words))
PY
}
render() { "$songtool" render -q "$@"; }

: > "$work/screen"
song_files=() arg=() restore_screen=0 picture="" mem=""
case $case_name in
  songs)
    # Every example song, and between them (in name order) a song that
    # does not load.
    printf 'bpm:1\nt1:p1\n' > "$work/broken.txt"
    song_files=("$work/broken.txt" "$songs"/*.txt)
    renders=()
    for song in $(printf '%s\n' "${song_files[@]##*/}" | sort -f); do
      if [ "$song" = broken.txt ]; then renders+=(-); continue; fi
      render "$songs/$song" -o "$work/${song%.txt}.raw"
      renders+=("$work/${song%.txt}.raw")
    done
    buttons
    "$python" "$here/jukebox_expected.py" "$work/buttons" "$work/expected.raw" "${renders[@]}" > "$work/volumes"
    picture=$here/pictures/jukebox-songs.png
    ;;
  keys)
    song_files=("$songs/first.txt" "$songs/loop.txt")
    # A pauses on block 10 and resumes on 20; VOL+ on 30, VOL- on 32 and
    # 34; right on 40; R on 50 (the next song); SELECT + START on 70.
    buttons 10:0x1000 20:0x1000 30:0x10000 32:0x20000 34:0x20000 40:0x40 50:0x800 70:0x300
    render "$songs/first.txt" -o "$work/first.raw"
    render "$songs/loop.txt" -o "$work/loop.raw"
    "$python" "$here/jukebox_expected.py" "$work/buttons" "$work/expected.raw" "$work/first.raw" "$work/loop.raw" \
      > "$work/volumes"
    head -c 153600 /dev/urandom > "$work/screen"
    restore_screen=1
    # /dev/mem: a sparse file with the display's address registers at
    # 0xC000290E..0xC0002915 holding 0x1000, 0x0310, ... of another buffer.
    truncate -s $((0xC0010000)) "$work/mem"
    printf '\x00\x20\x38\x03\x00\x20\x38\x03' | dd of="$work/mem" bs=1 seek=$((0xC000290E)) conv=notrunc status=none
    cp --sparse=always "$work/mem" "$work/mem-before"
    mem=$work/mem
    ;;
  argument)
    song_files=("$songs/first.txt" "$songs/loop.txt")
    arg=(--arg songs/loop.txt)
    buttons
    render "$songs/first.txt" -o "$work/first.raw"
    render "$songs/loop.txt" -o "$work/loop.raw"
    cat "$work/loop.raw" "$work/first.raw" > "$work/expected.raw"
    : > "$work/volumes"
    ;;
  builtin)
    buttons 200:0x300
    render -o "$work/builtin.raw" --frames $((200 * 1024))
    cp "$work/builtin.raw" "$work/expected.raw"
    : > "$work/volumes"
    picture=$here/pictures/jukebox-builtin.png
    ;;
  signal)
    buttons
    render -o "$work/expected.raw"
    truncate -s $((0xC0010000)) "$work/mem"
    printf '\x00\x20\x38\x03\x00\x20\x38\x03' | dd of="$work/mem" bs=1 seek=$((0xC000290E)) conv=notrunc status=none
    cp --sparse=always "$work/mem" "$work/mem-before"
    mem=$work/mem
    : > "$work/volumes"
    ;;
  missing)
    song_files=("$songs/first.txt")
    buttons
    : > "$work/expected.raw"
    : > "$work/volumes"
    ;;
  *) echo "check_jukebox.sh: no case $case_name" >&2; exit 2 ;;
esac

status=0
JUKEBOX_SIGNAL_AFTER=$([ "$case_name" = signal ] && echo 400000) JUKEBOX_MEM=$mem JUKEBOX_NO_DSP=$([ "$case_name" = missing ] && echo 1 || echo 0) \
  bash "$here/run_jukebox.sh" "$out/run" "$program" "$work/buttons" "$work/screen" "${arg[@]}" "${song_files[@]}" -- "$@" ||
  status=$?
(( status == 0 )) || exit "$status"
run=$out/run

faults=0
fault() { echo "FAIL $case_name: $*" >&2; faults=$((faults + 1)); }
[ "$(cat "$run/status")" = 3 ] || fault "exit status $(cat "$run/status"), not the menu's 3"
printf '/usr/gp2x/gp2xmenu 0\n/usr/gp2x\n' | cmp -s - "$run/menu.txt" 2>/dev/null ||
  fault "the menu was not started as itself, without arguments, in /usr/gp2x"
[ -s "$run/stdout.txt" ] && fault "the jukebox wrote to standard output"
[ -s "$run/stderr.txt" ] && fault "the jukebox wrote to standard error"
if [ "$case_name" = signal ]; then
  # Stopped somewhere: the stream so far, in whole blocks.
  bytes=$(stat -c %s "$run/stream.raw")
  (( bytes >= 400000 && bytes % BLOCK_BYTES == 0 )) || fault "the stream holds $bytes bytes"
  head -c "$bytes" "$work/expected.raw" > "$work/expected-part.raw"
  mv "$work/expected-part.raw" "$work/expected.raw"
fi
if ! cmp -s "$work/expected.raw" "$run/stream.raw"; then
  fault "the stream ($(stat -c %s "$run/stream.raw") bytes) is not the expected one ($(stat -c %s "$work/expected.raw") bytes): $(cmp "$work/expected.raw" "$run/stream.raw" 2>&1 | head -1)"
fi
# The system calls, by name: only ones the handheld's Linux 2.4 has.
calls=$(sed -E 's/^[0-9]+ //; s/\(.*//' "$run/strace.txt" | grep -E '^[a-z_0-9]+$' | sort -u | tr '\n' ' ')
for call in $calls; do
  case $call in
    open|close|read|write|lseek|ioctl|getdents|chdir|execve|brk|exit|sigaction|sigreturn|sync|mmap2|munmap) ;;
    *) fault "system call $call, which the jukebox should not need" ;;
  esac
done
# The mixer: read once, set after the sound device's open, then as the
# keys step it; nothing written back, since the stand-in gave no value.
if [ "$case_name" != missing ]; then
  { echo SOUND_MIXER_READ_PCM; echo "SOUND_MIXER_WRITE_PCM 19275"; sed 's/^/SOUND_MIXER_WRITE_PCM /' "$work/volumes"; } \
    > "$out/expected-mixer.txt"
  grep -oE 'ioctl\([0-9]+,SOUND_MIXER_[A-Z_]+(,[0-9]+)?' "$run/strace.txt" |
    sed -E 's/ioctl\([0-9]+,//; s/_PCM,([0-9]+)/_PCM \1/; s/(READ_PCM) .*/\1/' > "$out/mixer.txt"
  cmp -s "$out/expected-mixer.txt" "$out/mixer.txt" ||
    fault "mixer requests: $(tr '\n' ' ' < "$out/mixer.txt"), expected $(tr '\n' ' ' < "$out/expected-mixer.txt")"
fi
if [ "$restore_screen" = 1 ] && ! cmp -s "$work/screen" "$run/screen.raw"; then
  fault "the frame buffer was not put back as it was"
fi
if [ -n "$mem" ]; then
  # Mapped, pointed at /dev/fb0's buffer, 0x03101000, and put back.
  grep -q '^[0-9]* mmap2(NULL,65536,PROT_READ|PROT_WRITE,MAP_SHARED,[0-9]*,0xc0000)' "$run/strace.txt" ||
    fault "the display registers were not mapped from /dev/mem"
  cmp -s "$work/mem-before" "$work/mem" || fault "the display registers were not put back: $(cmp "$work/mem-before" "$work/mem")"
fi
if [ -n "$picture" ]; then
  if [ "${UPDATE_PICTURES:-}" = 1 ]; then
    "$python" "$here/screen_picture.py" png "$run/screen.raw" "$picture"
  elif ! "$python" "$here/screen_picture.py" same "$run/screen.raw" "$picture"; then
    "$python" "$here/screen_picture.py" png "$run/screen.raw" "$out/screen.png"
    fault "the screen differs from $picture; it is in $out/screen.png (UPDATE_PICTURES=1 takes it)"
  fi
fi
if (( faults > 0 )); then
  echo "the logs and the stream are in $run" >&2
  exit 1
fi
echo "$case_name: $(wc -l < "$run/strace.txt") calls, only Linux 2.4's; the expected stream," \
     "$(stat -c %s "$work/expected.raw") bytes; the menu started"
rm -f "$run/stream.raw" "$work"/*.raw "$work"/mem*
