#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# What the jukebox should write to the sound device, from songtool's
# renders of its songs and a series of button states, one 32-bit word per
# block (the file /dev/GPIO stands in with); and the mixer values the
# volume keys should set. A model of the loop in jukebox/main.cpp: each
# block it reads the buttons, acts on those that went down, then writes a
# block of silence (paused) or of the song.
#
#   jukebox_expected.py <buttons> <stream out> <render>...   (one raw render per song, in play order;
#                                                           "-" for a song that does not load)
# Prints the mixer values set, one a line.
import struct
import sys

BLOCK = 1024 * 4  # bytes of a block
SKIP_BLOCKS = 431
MESSAGE_BLOCKS = 2 * 44100 // 1024
START, SELECT, L, R, A = 1 << 8, 1 << 9, 1 << 10, 1 << 11, 1 << 12
LEFT, RIGHT = 0x0E, 0xE0
VOL_UP, VOL_DOWN = 1 << 16, 1 << 17


def main():
    buttons_path, out_path, renders = sys.argv[1], sys.argv[2], sys.argv[3:]
    with open(buttons_path, "rb") as f:
        data = f.read()
    words = [w for (w,) in struct.iter_unpack("<I", data[: len(data) // 4 * 4])]
    songs = [None if r == "-" else open(r, "rb").read() for r in renders]
    held, block, paused, volume = 0, 0, False, 75
    out, volumes = bytearray(), []

    def read_keys():
        """The buttons held and newly down; a direction is held while any of its bits is set."""
        nonlocal held, block
        word = words[block] if block < len(words) else 0
        block += 1
        now = word & ~(LEFT | RIGHT)
        now |= LEFT if word & LEFT else 0
        now |= RIGHT if word & RIGHT else 0
        pressed = now & ~held
        held = now
        return now, pressed

    i = 0
    while i < len(songs):
        song = songs[i]
        if song is None:  # its message, two seconds of silence
            menu = False
            for _ in range(MESSAGE_BLOCKS):
                now, pressed = read_keys()
                if (now & (SELECT | START)) == SELECT | START and pressed & (SELECT | START):
                    menu = True
                    break
                if pressed & (VOL_UP | VOL_DOWN):
                    volume = max(0, min(100, volume + (5 if pressed & VOL_UP else -5)))
                    volumes.append(volume | volume << 8)
                out += bytes(BLOCK)
            if menu:
                break
            i += 1
            continue
        at, paused, move = 0, False, None
        while True:
            now, pressed = read_keys()
            if (now & (SELECT | START)) == SELECT | START and pressed & (SELECT | START):
                move = "menu"
                break
            if pressed & A or (pressed & START and not now & SELECT):
                paused = not paused
            if pressed & (VOL_UP | VOL_DOWN):
                volume = max(0, min(100, volume + (5 if pressed & VOL_UP else -5)))
                volumes.append(volume | volume << 8)
            if pressed & R:
                move = "next"
                break
            if pressed & L:
                move = "previous"
                break
            if pressed & LEFT:
                at = 0
            if pressed & RIGHT:
                at = min(len(song), at + SKIP_BLOCKS * BLOCK)
            if paused:
                out += bytes(BLOCK)
            else:
                out += song[at: at + BLOCK]
                at = min(len(song), at + BLOCK)
            if at >= len(song):
                move = "next"
                break
        if move == "menu":
            break
        i = max(0, i - 1) if move == "previous" else i + 1
    with open(out_path, "wb") as f:
        f.write(out)
    for v in volumes:
        print(v)


main()
