# SPDX-License-Identifier: MIT
"""The Python module against songtool: the same bytes, the same diagnostics.

    SONGTOOL=build/bin/songtool GP2XSYNTH_LIBRARY=build/lib/libgp2xsynth.so.2 \\
        PYTHONPATH=python /usr/bin/python3 -m unittest discover -s python/tests -v

SONGTOOL is the songtool to compare with; GP2XSYNTH_LIBRARY, when set,
the shared library to load (otherwise the installed one).
"""
import os
import subprocess
import tempfile
import unittest

import numpy

import gp2xsynth

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
SONGTOOL = os.environ.get("SONGTOOL", "songtool")
FIRST = os.path.join(ROOT, "examples", "songs", "first.txt")
LOOP = os.path.join(ROOT, "examples", "songs", "loop.txt")

# A song with an error (the wave of the first instrument line), a warning
# (an unknown cell) and an unreadable number of the sort the loader reports.
FAULTY = b"bpm:120\ni1:sawtooth,30,0,1500,2500,0\np1:c3,0,xyz,0\nt1:p1\n"


def songtool_raw(*args):
    """songtool render's raw stream for args, as bytes."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.raw")
        subprocess.run([SONGTOOL, "render", "-q", "--format", "raw", "-o", out, *args], check=True)
        with open(out, "rb") as f:
            return f.read()


def le_bytes(frames):
    return frames.astype("<i2").tobytes()


class RenderTest(unittest.TestCase):
    def test_render_matches_songtool(self):
        # (what, the song as the module loads it, songtool's song argument)
        cases = [("built-in song", gp2xsynth.Song.builtin, []),
                 ("first.txt", lambda: gp2xsynth.Song.from_file(FIRST), [FIRST]),
                 ("loop.txt", lambda: gp2xsynth.Song.from_file(LOOP), [LOOP])]
        for what, load, song_args in cases:
            with self.subTest(what):
                with load() as song, song.playback() as play:
                    self.assertEqual(song.errors, 0)
                    frames = play.render(44100)
                    self.assertEqual(frames.shape, (44100, 2))
                    self.assertEqual(frames.dtype, numpy.int16)
                    self.assertEqual(play.position, 44100)
                self.assertEqual(le_bytes(frames), songtool_raw("--frames", "44100", *song_args))

    def test_render_in_pieces_into_one_array(self):
        with gp2xsynth.Song.from_file(FIRST) as song, song.playback() as play:
            whole = numpy.zeros((30000, 2), dtype=numpy.int16)
            for start, end in [(0, 1), (1, 4096), (4096, 4096), (4096, 30000)]:
                piece = play.render(end - start)
                whole[start:end] = piece
            self.assertEqual(le_bytes(whole), songtool_raw("--frames", "30000", FIRST))

    def test_seek_matches_songtool_start(self):
        # Forward from the start, forward from where it is, and back.
        with gp2xsynth.Song.from_file(FIRST) as song, song.playback() as play:
            for start in [66150, 100000, 1000]:
                with self.subTest(start=start):
                    play.seek(start)
                    self.assertEqual(play.position, start)
                    frames = play.render(22050)
                    expected = songtool_raw("--start", f"{start / 44100:.9f}".rstrip("0"), "--frames", "22050", FIRST)
                    self.assertEqual(le_bytes(frames), expected)

    def test_mix_mask_matches_songtool_solo(self):
        with gp2xsynth.Song.from_file(FIRST) as song, song.playback() as play:
            play.mix_mask = 1 << 2
            self.assertEqual(play.mix_mask, 1 << 2)
            frames = play.render(44100)
        self.assertEqual(le_bytes(frames), songtool_raw("--frames", "44100", "--solo", "2", FIRST))

    def test_out_array_must_fit(self):
        with gp2xsynth.Song.builtin() as song, song.playback() as play:
            for bad in [numpy.zeros((10, 2), dtype=numpy.int32), numpy.zeros((9, 2), dtype=numpy.int16),
                        numpy.zeros((2, 10), dtype=numpy.int16).T]:
                with self.assertRaises(ValueError):
                    play.render(10, out=bad)
            with self.assertRaises(ValueError):
                play.seek(-1)
            with self.assertRaises(gp2xsynth.Error) as raised:
                play.seek(24 * 3600 * 44100 + 1)
            self.assertEqual(raised.exception.status, -6)
            self.assertEqual(play.position, 0)


class DiagnosticsTest(unittest.TestCase):
    def songtool_check(self, path):
        run = subprocess.run([SONGTOOL, "check", path], capture_output=True, text=True)
        return run.returncode, run.stderr.splitlines()

    def test_diagnostics_are_songtool_checks(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "faulty.txt")
            with open(path, "wb") as f:
                f.write(FAULTY)
            status, lines = self.songtool_check(path)
            with gp2xsynth.Song.from_file(path) as song:
                self.assertEqual([str(d) for d in song.diagnostics], lines)
                self.assertEqual(status, 1)
                self.assertGreater(song.errors, 0)
                self.assertEqual({d.severity for d in song.diagnostics}, {"error", "warning"})
                self.assertTrue(all(isinstance(d.line, int) and d.line > 0 for d in song.diagnostics))
            with gp2xsynth.Song.from_text(FAULTY, path) as song:
                self.assertEqual([str(d) for d in song.diagnostics], lines)

    def test_unreadable_file_is_a_diagnostic(self):
        missing = os.path.join(tempfile.gettempdir(), "gp2xsynth-no-such-song.txt")
        status, lines = self.songtool_check(missing)
        with gp2xsynth.Song.from_file(missing) as song:
            self.assertEqual(len(song.diagnostics), 1)
            self.assertEqual(song.diagnostics[0].line, 0)
            self.assertEqual(song.diagnostics[0].severity, "error")
            self.assertEqual(song.errors, 1)
            self.assertEqual(status, 1)
            self.assertEqual(len(lines), 1)
            self.assertIn(song.diagnostics[0].message, lines[0])  # songtool says it in its own words

    def test_song_without_tempo_cannot_play(self):
        with gp2xsynth.Song.from_text("i1:sini,10,0,10,10,0\n") as song:
            self.assertEqual(song.tempo.bpm, 0)
            with self.assertRaises(gp2xsynth.Error) as raised:
                song.playback()
            self.assertEqual(raised.exception.status, -4)


class FactsTest(unittest.TestCase):
    def test_tempo_span_and_version(self):
        with gp2xsynth.Song.from_file(FIRST) as song:
            self.assertEqual(song.tempo, gp2xsynth.Tempo(5512, 5513, 120, 5512))
            self.assertEqual(song.channels, 2)
            span = song.default_span()
            self.assertEqual(span.kind, "ends")
            # songtool render SONG writes the default span.
            self.assertEqual(len(songtool_raw(FIRST)), span.end_frame * 4)
        version = subprocess.run([SONGTOOL, "--version"], capture_output=True, text=True, check=True).stdout
        self.assertIn(gp2xsynth.library_version(), version)

    def test_playback_keeps_its_song(self):
        song = gp2xsynth.Song.from_file(FIRST)
        play = song.playback()
        song.close()  # deferred: the playback still needs it
        del song
        first = play.render(1000)
        play.seek(0)
        self.assertTrue(numpy.array_equal(play.render(1000), first))
        play.close()
        with self.assertRaises(ValueError):
            play.render(1)


if __name__ == "__main__":
    unittest.main()
