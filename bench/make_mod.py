#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes a ProTracker-style module for timing a module player against
songtool: as many channels as the stress song (29, tagged "29CH"), about
as long (1542 rows at speed 6 and 125 BPM: 185.04 s), and every channel
sounding all the time: long looped samples (16,384 words each), a note on
every channel every 8 rows, staggered, with small pitch slides and volume
slides between the notes that never bring a channel to silence.

    bench/make_mod.py OUT.mod [--channels N]

Standard library only. The layout: a 20-byte title; 31 sample records of
30 bytes (22-byte name, then big-endian words: length, finetune and
volume bytes, loop start, loop length); the order's length, a restart
byte, 128 order entries and the 4-byte tag; the patterns, 64 rows of
4-byte cells per channel; then the 8-bit signed sample data.
"""
import argparse
import math
import struct
import sys

ROWS = 64                      # rows per pattern
SONG_ROWS = 1542               # at 6 ticks of 882 frames: 8,160,264 frames, as long as the stress song
SAMPLE_WORDS = 16384           # each sample: 32 KiB, looped whole
NOTE_EVERY = 8                 # rows between a channel's notes
PERIODS = [254, 226, 214, 190, 170, 160, 143, 127, 113]   # A-2 .. B-3 of ProTracker's table


def sample_data(kind, length):
    """8-bit signed samples, a few hundred cycles of one wave over the buffer."""
    out = bytearray(length)
    seed = 12345 + kind
    cycle = 64 + 16 * kind
    for i in range(length):
        t = (i % cycle) / cycle
        if kind % 4 == 0:
            v = 100 if t < 0.5 else -100
        elif kind % 4 == 1:
            v = round(110 * math.sin(2 * math.pi * t))
        elif kind % 4 == 2:
            v = round(220 * t) - 110
        else:
            seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
            v = (seed >> 16) % 201 - 100
        out[i] = v & 0xFF
    return bytes(out)


def cell(sample, period, effect, param):
    return bytes([(sample & 0xF0) | (period >> 8), period & 0xFF,
                  ((sample & 0x0F) << 4) | effect, param])


def pattern(index, channels, last_row):
    """Rows 0..63 of pattern `index`; a pattern break after `last_row` ends the song."""
    rows = []
    for r in range(ROWS):
        row = bytearray()
        for c in range(channels):
            song_row = index * ROWS + r
            step = (song_row + c) % NOTE_EVERY
            if r == last_row and c == 0:
                row += cell(0, 0, 0xD, 0)                                  # pattern break: the end
            elif step == 0:
                n = (song_row // NOTE_EVERY + 3 * c) % len(PERIODS)
                sample = 1 + (c + song_row // NOTE_EVERY) % 8
                row += cell(sample, PERIODS[n], 0xC, 40 + (c * 7) % 17)   # note, volume 40..56
            else:
                # Up and down by the same amounts between notes.
                effect, param = [(0x1, 1), (0x1, 1), (0x2, 1), (0x2, 1),
                                 (0xA, 0x01), (0xA, 0x10), (0xA, 0x01), (0xA, 0x10)][step]
                row += cell(0, 0, effect, param)
        rows.append(bytes(row))
    return b"".join(rows)


def module(channels):
    if not 1 <= channels <= 32:
        raise ValueError("channels are 1..32")
    tag = b"M.K." if channels == 4 else (b"%dCHN" % channels if channels < 10 else b"%dCH" % channels)
    positions = (SONG_ROWS + ROWS - 1) // ROWS
    last_row = SONG_ROWS - (positions - 1) * ROWS - 1
    head = bytearray(b"busy channels".ljust(20, b"\0"))
    for s in range(31):
        if s < 8:
            head += struct.pack(">22sHBBHH", b"loop %d" % (s + 1), SAMPLE_WORDS, 0, 64, 0, SAMPLE_WORDS)
        else:
            head += struct.pack(">22sHBBHH", b"", 0, 0, 0, 0, 1)
    head += bytes([positions, 127]) + bytes(range(positions)).ljust(128, b"\0") + tag
    patterns = b"".join(pattern(p, channels, last_row if p == positions - 1 else -1)
                        for p in range(positions))
    samples = b"".join(sample_data(k, 2 * SAMPLE_WORDS) for k in range(8))
    return bytes(head) + patterns + samples


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("out")
    ap.add_argument("--channels", type=int, default=29)
    args = ap.parse_args()
    try:
        data = module(args.channels)
    except ValueError as e:
        sys.exit(str(e))
    with open(args.out, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
