#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Renders part of a song to a WAV file with the gp2xsynth Python module:

    render_wav.py [SONG] [-o OUT.wav] [--start SECONDS] [--seconds SECONDS]

SONG is a song file (the built-in song without one); its diagnostics go to
standard error as FILE:LINE: ..., and a song with errors writes nothing.
The default is the first 10 seconds into OUT.wav (the song's name with
.wav). Needs NumPy (Debian: python3-numpy) and the shared library
libgp2xsynth.so.2; the module is python/gp2xsynth in the source tree.
"""
import argparse
import os
import sys
import wave

import gp2xsynth


def main() -> int:
    parser = argparse.ArgumentParser(description="Render part of a song to a WAV file.")
    parser.add_argument("song", nargs="?", help="song file (default: the built-in song)")
    parser.add_argument("-o", "--output", help="WAV file to write")
    parser.add_argument("--start", type=float, default=0.0, help="seconds to skip (default 0)")
    parser.add_argument("--seconds", type=float, default=10.0, help="seconds to write (default 10)")
    args = parser.parse_args()
    if args.start < 0 or args.seconds < 0:
        parser.error("--start and --seconds take seconds of 0 or more")

    song = gp2xsynth.Song.from_file(args.song) if args.song else gp2xsynth.Song.builtin()
    for diagnostic in song.diagnostics:
        print(diagnostic, file=sys.stderr)
    if song.errors:
        print(f"{song.source}: {song.errors} error(s): nothing written", file=sys.stderr)
        return 1

    name = os.path.splitext(os.path.basename(args.song))[0] if args.song else "builtin"
    output = args.output or name + ".wav"
    with song.playback() as play:
        play.seek(round(args.start * gp2xsynth.SAMPLE_RATE))
        frames = play.render(round(args.seconds * gp2xsynth.SAMPLE_RATE))
    with wave.open(output, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(gp2xsynth.SAMPLE_RATE)
        out.writeframes(frames.astype("<i2").tobytes())  # WAV is little-endian
    peak = int(abs(frames.astype("int32")).max()) if len(frames) else 0
    print(f"{output}: {len(frames)} frames from {args.start:g} s, peak {peak} of 32767", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
