#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Figures of a song's sound, from a render, its stems and the song text.

Prints, for the built-in song or a song file:
  - the share of frames at the clamp (16383 or -16384) on each side;
  - per track, the longest stretch in which it plays one pattern again and
    again (consecutive equal entries, from the first to the last note heard
    in the run, within the play time);
  - each channel's level against the mix per section (64 steps), where the
    channel has notes in that section;
  - the mix's loudness per section and per part of the form, as RMS in dB
    against full scale (both sides pooled, 0 dBFS = a full-scale square);
  - the pitch-class profile of the whole mix (the power of an FFT of the
    mono sum, 55 Hz to 5 kHz, folded into pitch classes) and its best keys
    by the Krumhansl-Schmuckler key profiles (Pearson correlation).

It runs songtool itself (songtool render -q --stems DIR), in a temporary
folder that is removed afterwards. Needs numpy (Debian: python3-numpy).

    bench/song_report.py [--songtool PATH] [SONG]
"""
import argparse
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import wave

import numpy as np

RATE = 44100
PLAY_FRAMES = 1992 * 4096  # the player's play time
CLAMP_HIGH, CLAMP_LOW = 16383, -16384
PATTERN_SLOTS, PATTERN_CELLS = 1000, 100
END = None  # end mark in the simulated pattern store
SECTION_STEPS = 64

NOTE_LETTERS = "cCdDefFgGaAb"
PITCH_NAMES = ["C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"]

# Krumhansl-Kessler key profiles, tonic first.
MAJOR = [6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88]
MINOR = [6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17]

# The form of the built-in song, sections counted from 1, for the loudness
# per part. Another song gets its own with --parts.
BUILTIN_PARTS = "intro:1-4,build:5-8,main:9-16,break:17-18,main:19-24,ending:25-27"


# ---- the song text ---------------------------------------------------------

def note_cell(word):
    """True for a note name c1..b6 (upper case = sharp)."""
    return len(word) == 2 and word[0] in NOTE_LETTERS and word[1] in "123456"


def read_song(text):
    """Tempo, pattern store and tracks, read as the loader reads a clean song."""
    bpm = None
    store = ["0"] * (PATTERN_SLOTS * PATTERN_CELLS)
    tracks = {}
    for raw in text.replace(" ", "").replace("\r", "").split("\n"):
        if not raw or raw.startswith("#") or ":" not in raw:
            continue
        head, body = raw.split(":", 1)
        fields = [f for f in body.split(",") if f != ""]
        if head == "bpm":
            bpm = int("".join(c for c in fields[0] if c.isdigit()) or 0) if fields else None
        elif head[0] == "p" and head[1:].isdigit():
            n = int(head[1:])
            if 0 <= n < PATTERN_SLOTS:
                cells = []
                it = iter(fields)
                for f in it:
                    cells.append(f)
                    if f in ("vol", "sld"):
                        cells.append(next(it, "0"))
                cells = cells[:PATTERN_CELLS - 1]
                base = n * PATTERN_CELLS
                store[base:base + len(cells)] = cells
                store[base + len(cells)] = END
        elif head[0] == "t" and head[1:].isdigit():
            entries = []
            for f in fields:
                if f.lower() == "loop":
                    entries.append("loop")
                    break
                digits = f[1:]
                if digits.isdigit():
                    entries.append(int(digits))
            tracks[int(head[1:])] = entries
    return bpm, store, tracks


def track_runs(store, entries, limit_steps):
    """The entries a track plays: (first step, steps, pattern, cells), steps
    counted from 0, as the sequencer walks the store (an undefined pattern
    runs on into the next ones, an empty one takes no step)."""
    played, step, pos, guard = [], 0, 0, 0
    while pos < len(entries) and step < limit_steps and guard < 10000:
        guard += 1
        e = entries[pos]
        if e == "loop":
            pos = 0
            continue
        i = e * PATTERN_CELLS
        cells = []
        while i < len(store) and store[i] is not END:
            cells.append(store[i])
            i += 1
        if cells:
            played.append((step, len(cells), e, cells))
            step += len(cells)
        if i >= len(store):
            break
        pos += 1
    return played


def longest_repeat(played, limit_steps):
    """Longest run of equal consecutive entries: (steps from the first to
    past the last note heard in the run, pattern, times, first step)."""
    best = (0, None, 0, 0)
    k = 0
    while k < len(played):
        j = k
        while j + 1 < len(played) and played[j + 1][2] == played[k][2]:
            j += 1
        notes = []
        for start, _, _, cells in played[k:j + 1]:
            notes += [start + c for c, w in enumerate(cells) if note_cell(w) and start + c < limit_steps]
        if notes:
            span = notes[-1] + 1 - notes[0]
            if span > best[0]:
                best = (span, played[k][2], j - k + 1, notes[0])
        k = j + 1
    return best


def note_steps(played, limit_steps):
    return [s + c for s, _, _, cells in played for c, w in enumerate(cells)
            if note_cell(w) and s + c < limit_steps]


# ---- audio -----------------------------------------------------------------

def read_wav(path):
    with wave.open(path, "rb") as w:
        assert w.getnchannels() == 2 and w.getsampwidth() == 2 and w.getframerate() == RATE, path
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    return data.reshape(-1, 2)


def db(x):
    return 10.0 * math.log10(x) if x > 0 else -math.inf


def section_power(frames, bounds):
    """Mean square per section, both sides pooled, on the 16-bit scale."""
    x = frames.astype(np.float64)
    sq = (x * x).sum(axis=1)
    c = np.concatenate(([0.0], np.cumsum(sq)))
    return [(c[b] - c[a]) / (2 * max(b - a, 1)) for a, b in bounds]


def chroma(frames):
    """Power per pitch class of the mono sum, 55 Hz to 5 kHz."""
    mono = frames.astype(np.float64).sum(axis=1)
    size, hop = 8192, 4096
    window = np.hanning(size)
    freqs = np.fft.rfftfreq(size, 1.0 / RATE)
    use = (freqs >= 55.0) & (freqs <= 5000.0)
    pcs = (np.round(12.0 * np.log2(freqs[use] / 440.0)).astype(int) + 9) % 12
    power = np.zeros(use.sum())
    count = (len(mono) - size) // hop + 1
    for start in range(0, count, 256):  # blocks of frames keep memory small
        idx = np.arange(start, min(start + 256, count))[:, None] * hop + np.arange(size)
        spectrum = np.fft.rfft(mono[idx] * window, axis=1)[:, use]
        power += (spectrum.real ** 2 + spectrum.imag ** 2).sum(axis=0)
    profile = np.bincount(pcs, weights=power, minlength=12)
    return profile / profile.sum()


def keys(profile):
    """Every key's correlation with the profile, best first."""
    out = []
    for tonic in range(12):
        for name, ref in (("major", MAJOR), ("minor", MINOR)):
            r = np.corrcoef(profile, np.roll(ref, tonic))[0, 1]
            out.append((r, PITCH_NAMES[tonic] + " " + name))
    return sorted(out, reverse=True)


def parse_parts(text, sections):
    parts = []
    for item in text.split(","):
        name, span = item.split(":")
        a, _, b = span.partition("-")
        a, b = int(a), int(b or a)
        parts.append((name, [s for s in range(a - 1, b) if s < sections]))
    return parts


# ---- report ----------------------------------------------------------------

def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("song", nargs="?", help="song file (default: the built-in song)")
    ap.add_argument("--songtool", default=os.path.join(here, "..", "build", "bin", "songtool"))
    ap.add_argument("--parts", help="form for the loudness per part, e.g. intro:1-4,main:5-12 "
                    "(default: the built-in song's form; none for another song)")
    args = ap.parse_args()
    song_args = [args.song] if args.song else []

    info = json.loads(subprocess.run([args.songtool, "info", "--json"] + song_args, check=True,
                                     capture_output=True, text=True).stdout)
    # The built-in song's text is the source tree's, which the library holds.
    source = args.song or os.path.join(here, "..", "lib", "text", "builtin_song.txt")
    with open(source, encoding="latin-1") as f:
        text = f.read()
    step_frames = info["step_frames"]
    spans_from = info["samples_per_step"]  # the first step runs on this frame

    tmp = tempfile.mkdtemp(prefix="song_report_")
    try:
        stems = os.path.join(tmp, "stems")
        subprocess.run([args.songtool, "render", "-q", "--stems", stems, "-o", os.devnull] + song_args,
                       check=True)
        mix = read_wav(os.path.join(stems, "mix.wav"))
        channels = {}
        for name in sorted(os.listdir(stems)):
            if name.startswith("channel") and name.endswith(".wav"):
                channels[int(name[7:9])] = read_wav(os.path.join(stems, name))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    frames = len(mix)
    play_steps = (frames - spans_from + step_frames - 1) // step_frames
    sections = (play_steps + SECTION_STEPS - 1) // SECTION_STEPS
    bounds = [(min(spans_from + s * SECTION_STEPS * step_frames, frames) if s else 0,
               min(spans_from + (s + 1) * SECTION_STEPS * step_frames, frames)) for s in range(sections)]
    seconds = lambda steps: steps * step_frames / RATE

    print(f"song: {info['song']}, {info['tempo']} bpm, {frames} frames ({frames / RATE:.2f} s), "
          f"{play_steps} steps, {sections} sections of {SECTION_STEPS} steps "
          f"({seconds(SECTION_STEPS):.2f} s)")

    # Clamp.
    print("\n== frames at the clamp (16383 or -16384)")
    for side, name in ((0, "left"), (1, "right")):
        at = (mix[:, side] >= CLAMP_HIGH) | (mix[:, side] <= CLAMP_LOW)
        per = [at[a:b].mean() * 100 if b > a else 0.0 for a, b in bounds]
        worst = int(np.argmax(per))
        print(f"{name:>5}: {at.mean() * 100:5.2f} % of all frames; worst section {worst + 1}: {per[worst]:.2f} %")
    alone = [j for j, x in sorted(channels.items())
             if ((x >= CLAMP_HIGH) | (x <= CLAMP_LOW)).any(axis=1).mean() > 0.0005]
    print("channels that reach the clamp on their own (over 0.05 % of frames):",
          ", ".join(map(str, alone)) or "none")

    # Repeats.
    bpm, store, tracks = read_song(text)
    played = {j: track_runs(store, tracks.get(j, []), 10 ** 6) for j in sorted(channels)}
    print("\n== longest stretch of one pattern repeated (first to last note heard in the run)")
    longest = (0, 0, None, 0)
    for j in sorted(channels):
        total = sum(n for _, n, _, _ in played[j])
        known = next((t["steps"] for t in info["tracks"] if t["track"] == j), None)
        span, pattern, times, first = longest_repeat(played[j], play_steps)
        note = "" if known in (None, total) or total >= 10 ** 6 else f"  (songtool counts {known} steps, here {total})"
        if pattern is not None:
            print(f"track {j:2}: p{pattern} x{times} from section {first // SECTION_STEPS + 1}: "
                  f"{seconds(span):5.1f} s{note}")
        longest = max(longest, (span, j, pattern, times))
    print(f"longest: track {longest[1]}, p{longest[2]} x{longest[3]}: {seconds(longest[0]):.1f} s")

    # Levels.
    mix_power = section_power(mix, bounds)
    print("\n== each channel against the mix per section, dB (RMS); '.' = no note in the section")
    print("sect " + "".join(f"{s + 1:>4}" for s in range(sections)) + "   best")
    quiet = []
    for j in sorted(channels):
        steps = note_steps(played[j], play_steps)
        active = set(s // SECTION_STEPS for s in steps)
        power = section_power(channels[j], bounds)
        row, best = [], -math.inf
        for s in range(sections):
            if s in active:
                v = db(power[s]) - db(mix_power[s])
                best = max(best, v)
                row.append(f"{v:4.0f}" if v > -99 else " -99")
            else:
                row.append("   .")
        print(f"ch{j:<3}" + "".join(row) + f"  {best:5.1f}")
        if best < -25:
            quiet.append(f"{j} ({best:.1f} dB)")
    print("channels never above -25 dB against the mix where they play:", ", ".join(quiet) or "none")

    # Loudness.
    print("\n== loudness per section, RMS dBFS (both sides)")
    full = 16384.0 ** 2
    print("sect " + "".join(f"{s + 1:>6}" for s in range(sections)))
    print("dBFS " + "".join(f"{db(p / full):6.1f}" for p in mix_power))
    parts_text = args.parts or (BUILTIN_PARTS if not args.song else None)
    if parts_text:
        level = {}
        for name, secs in parse_parts(parts_text, sections):
            if not secs:
                continue
            p = sum(mix_power[s] * (bounds[s][1] - bounds[s][0]) for s in secs) / \
                sum(bounds[s][1] - bounds[s][0] for s in secs)
            level.setdefault(name, []).append((p, secs))
            print(f"{name:>8} (sections {secs[0] + 1}-{secs[-1] + 1}): {db(p / full):6.1f} dBFS")
        if "build" in level and "main" in level:
            avg = lambda name: db(sum(p for p, _ in level[name]) / len(level[name]) / full)
            print(f"build against the main parts: {avg('build') - avg('main'):+.1f} dB")

    # Key.
    print("\n== pitch classes of the whole mix (power, 55 Hz to 5 kHz)")
    profile = chroma(mix)
    print("  ".join(f"{PITCH_NAMES[k]} {profile[k] * 100:.1f}" for k in range(12)))
    ranked = keys(profile)
    for r, name in ranked[:4]:
        print(f"  {name:9} r = {r:.3f}")
    print(f"best key: {ranked[0][1]}, ahead of {ranked[1][1]} by {ranked[0][0] - ranked[1][0]:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
