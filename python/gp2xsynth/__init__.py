# SPDX-License-Identifier: MIT
"""gp2xsynth from Python: load a song, read its diagnostics, render frames
into NumPy arrays and seek, through the shared library's C interface
(gp2xsynth.h) with ctypes; nothing to compile.

    import gp2xsynth
    song = gp2xsynth.Song.from_file("first.txt")
    for d in song.diagnostics:
        print(d)                          # first.txt:3: warning: ...
    with song.playback() as play:
        play.seek(44100)                  # one second in
        frames = play.render(44100)       # int16, shape (44100, 2): left, right

The library is libgp2xsynth.so.2 (the ABI this module is written for),
found as the dynamic loader finds it, or the file the environment variable
GP2XSYNTH_LIBRARY names. Audio is 44100 Hz, signed 16-bit stereo.
"""
import ctypes
import os
from typing import List, NamedTuple, Optional, Union

import numpy

__all__ = ["Diagnostic", "Error", "Playback", "Song", "Span", "Tempo", "library_version",
           "SAMPLE_RATE", "PLAY_FRAMES", "ALL_CHANNELS", "DEFAULT_LOOPS", "DEFAULT_FADE_FRAMES"]

SONAME = "libgp2xsynth.so.2"
SAMPLE_RATE = 44100
PLAY_FRAMES = 8159232  # what the handheld's player plays: 185.02 s
ALL_CHANNELS = 0xFFFFFFFF
DEFAULT_LOOPS = 2
DEFAULT_FADE_FRAMES = 220500

_STATUS_NAMES = {-1: "argument", -2: "memory", -3: "file", -4: "unplayable", -5: "internal", -6: "range"}
_SEVERITY_ERROR = 0
_SPAN_KINDS = {0: "ends", 1: "loops", 2: "gave_up"}


class Error(Exception):
    """A call into the library failed; status is its gp2xsynth_status."""

    def __init__(self, what: str, status: int):
        super().__init__(f"{what} failed: {_STATUS_NAMES.get(status, 'unknown')} (status {status})")
        self.status = status


class Diagnostic(NamedTuple):
    """One problem the loader found; line 0 is the file as a whole."""
    line: int
    severity: str  # "error" or "warning"
    message: str
    source: str = "song"

    def __str__(self) -> str:
        where = f"{self.source}:{self.line}" if self.line else self.source
        return f"{where}: {self.severity}: {self.message}"


class Tempo(NamedTuple):
    """Step n sounds from frame first_step_frame + n * step_frames."""
    first_step_frame: int
    step_frames: int
    bpm: int
    samples_per_step: int


class Span(NamedTuple):
    """A song's default length: frames 0..end_frame-1, faded out over
    fade_frames from fade_start (songtool render's length for a song file)."""
    end_frame: int
    fade_start: int
    fade_frames: int
    full_end_frame: int
    kind: str  # "ends", "loops" or "gave_up"
    capped: bool


class _Diagnostic(ctypes.Structure):
    _fields_ = [("line", ctypes.c_int32), ("severity", ctypes.c_int32), ("message", ctypes.c_char_p)]


class _Tempo(ctypes.Structure):
    _fields_ = [("first_step_frame", ctypes.c_uint64), ("step_frames", ctypes.c_uint64),
                ("bpm", ctypes.c_int32), ("samples_per_step", ctypes.c_int32)]


class _Span(ctypes.Structure):
    _fields_ = [("end_frame", ctypes.c_uint64), ("fade_start", ctypes.c_uint64),
                ("fade_frames", ctypes.c_uint64), ("full_end_frame", ctypes.c_uint64),
                ("kind", ctypes.c_int32), ("capped", ctypes.c_int32)]


_P = ctypes.POINTER
_status = ctypes.c_int32
_song_p = ctypes.c_void_p
_play_p = ctypes.c_void_p
# name: (result, argument types), as gp2xsynth.h declares them.
_FUNCTIONS = {
    "gp2xsynth_version": (ctypes.c_char_p, []),
    "gp2xsynth_song_load_text": (_status, [ctypes.c_char_p, ctypes.c_size_t, _P(_song_p)]),
    "gp2xsynth_song_load_file": (_status, [ctypes.c_char_p, _P(_song_p)]),
    "gp2xsynth_song_free": (None, [_song_p]),
    "gp2xsynth_song_errors": (_status, [_song_p, _P(ctypes.c_int32)]),
    "gp2xsynth_song_diagnostic_count": (_status, [_song_p, _P(ctypes.c_size_t)]),
    "gp2xsynth_song_diagnostic": (_status, [_song_p, ctypes.c_size_t, _P(_Diagnostic)]),
    "gp2xsynth_song_channels": (_status, [_song_p, _P(ctypes.c_int32)]),
    "gp2xsynth_song_tempo": (_status, [_song_p, _P(_Tempo)]),
    "gp2xsynth_song_default_length": (_status, [_song_p, ctypes.c_int32, ctypes.c_uint64, _P(_Span)]),
    "gp2xsynth_builtin_song": (ctypes.c_void_p, []),
    "gp2xsynth_builtin_song_length": (ctypes.c_size_t, []),
    "gp2xsynth_playback_new": (_status, [_song_p, _P(_play_p)]),
    "gp2xsynth_playback_free": (None, [_play_p]),
    "gp2xsynth_playback_render": (_status, [_play_p, ctypes.c_void_p, ctypes.c_size_t]),
    "gp2xsynth_playback_seek": (_status, [_play_p, ctypes.c_uint64]),
    "gp2xsynth_playback_position": (_status, [_play_p, _P(ctypes.c_uint64)]),
    "gp2xsynth_playback_set_mix_mask": (_status, [_play_p, ctypes.c_uint32]),
    "gp2xsynth_playback_mix_mask": (_status, [_play_p, _P(ctypes.c_uint32)]),
}

_library = None


def _lib():
    """The shared library, loaded and typed on first use."""
    global _library
    if _library is None:
        lib = ctypes.CDLL(os.environ.get("GP2XSYNTH_LIBRARY") or SONAME)
        for name, (result, arguments) in _FUNCTIONS.items():
            function = getattr(lib, name)
            function.restype = result
            function.argtypes = arguments
        _library = lib
    return _library


def _check(what: str, status: int) -> None:
    if status != 0:
        raise Error(what, status)


def library_version() -> str:
    """The shared library's version, "MAJOR.MINOR.PATCH"."""
    return _lib().gp2xsynth_version().decode()


class Song:
    """A loaded song, read-only. Its diagnostics are read once, at loading;
    a song with errors still loads, but errors > 0 and it cannot be played."""

    def __init__(self, handle: int, source: str):
        self._handle = handle
        self._playbacks = 0  # open playbacks, which need the song
        self._closed = False
        self.source = source
        lib = _lib()
        count = ctypes.c_size_t()
        _check("gp2xsynth_song_diagnostic_count", lib.gp2xsynth_song_diagnostic_count(handle, ctypes.byref(count)))
        self.diagnostics: List[Diagnostic] = []
        d = _Diagnostic()
        for i in range(count.value):
            _check("gp2xsynth_song_diagnostic", lib.gp2xsynth_song_diagnostic(handle, i, ctypes.byref(d)))
            severity = "error" if d.severity == _SEVERITY_ERROR else "warning"
            self.diagnostics.append(Diagnostic(d.line, severity, d.message.decode("utf-8", "replace"), source))
        errors = ctypes.c_int32()
        _check("gp2xsynth_song_errors", lib.gp2xsynth_song_errors(handle, ctypes.byref(errors)))
        self.errors = errors.value

    @classmethod
    def from_text(cls, text: Union[str, bytes], source: str = "song") -> "Song":
        """Loads song text (str as UTF-8, or bytes), at most 4 MiB."""
        data = text.encode() if isinstance(text, str) else bytes(text)
        handle = ctypes.c_void_p()
        _check("gp2xsynth_song_load_text", _lib().gp2xsynth_song_load_text(data, len(data), ctypes.byref(handle)))
        return cls(handle.value, source)

    @classmethod
    def from_file(cls, path: Union[str, os.PathLike]) -> "Song":
        """Reads a song file. One that cannot be read gives a song with one
        error diagnostic (line 0) that says why, rather than an exception."""
        handle = ctypes.c_void_p()
        status = _lib().gp2xsynth_song_load_file(os.fsencode(path), ctypes.byref(handle))
        if status not in (0, -3) or not handle.value:  # -3: unreadable, its diagnostic says why
            _check("gp2xsynth_song_load_file", status)
        return cls(handle.value, os.fsdecode(path))

    @classmethod
    def builtin(cls) -> "Song":
        """The built-in song, the one the handheld plays."""
        lib = _lib()
        text = ctypes.string_at(lib.gp2xsynth_builtin_song(), lib.gp2xsynth_builtin_song_length())
        return cls.from_text(text, "builtin")

    def _live(self) -> int:
        if not self._handle:
            raise ValueError("the song is closed")
        return self._handle

    @property
    def channels(self) -> int:
        """Channels that play: 1..channels have tracks."""
        n = ctypes.c_int32()
        _check("gp2xsynth_song_channels", _lib().gp2xsynth_song_channels(self._live(), ctypes.byref(n)))
        return n.value

    @property
    def tempo(self) -> Tempo:
        t = _Tempo()
        _check("gp2xsynth_song_tempo", _lib().gp2xsynth_song_tempo(self._live(), ctypes.byref(t)))
        return Tempo(t.first_step_frame, t.step_frames, t.bpm, t.samples_per_step)

    def default_span(self, loops: int = DEFAULT_LOOPS, fade_frames: int = DEFAULT_FADE_FRAMES) -> Span:
        """The default length (for a song that ends, found by playing it)."""
        s = _Span()
        _check("gp2xsynth_song_default_length",
               _lib().gp2xsynth_song_default_length(self._live(), loops, fade_frames, ctypes.byref(s)))
        return Span(s.end_frame, s.fade_start, s.fade_frames, s.full_end_frame, _SPAN_KINDS.get(s.kind, "?"),
                    bool(s.capped))

    def playback(self) -> "Playback":
        """A new playback from frame 0, every channel mixed. Raises Error
        with status -4 for a song that cannot be played (no tempo)."""
        handle = ctypes.c_void_p()
        _check("gp2xsynth_playback_new", _lib().gp2xsynth_playback_new(self._live(), ctypes.byref(handle)))
        return Playback(handle.value, self)

    def close(self) -> None:
        """Frees the song; its open playbacks keep it until they close."""
        self._closed = True
        if self._handle and not self._playbacks:
            _lib().gp2xsynth_song_free(self._handle)
            self._handle = 0

    def __enter__(self) -> "Song":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_handle", 0) and _library is not None:
            _library.gp2xsynth_song_free(self._handle)
            self._handle = 0


class Playback:
    """One play of a song. It holds its song, which the library needs for
    as long as the playback lives."""

    def __init__(self, handle: int, song: Song):
        self._handle = handle
        self.song = song
        song._playbacks += 1

    def _live(self) -> int:
        if not self._handle:
            raise ValueError("the playback is closed")
        return self._handle

    def render(self, frames: int, out: Optional[numpy.ndarray] = None) -> numpy.ndarray:
        """The next frames frames as int16, shape (frames, 2): left, right.
        out, a C-contiguous int16 array of that shape, is filled instead
        of a new one."""
        if frames < 0:
            raise ValueError("frames must not be negative")
        if out is None:
            out = numpy.empty((frames, 2), dtype=numpy.int16)
        elif out.dtype != numpy.int16 or out.shape != (frames, 2) or not out.flags.c_contiguous:
            raise ValueError("out must be a C-contiguous int16 array of shape (frames, 2)")
        _check("gp2xsynth_playback_render",
               _lib().gp2xsynth_playback_render(self._live(), out.ctypes.data_as(ctypes.c_void_p), frames))
        return out

    def seek(self, frame: int) -> None:
        """Moves to frame frame of the song (0..24 hours): the state that
        rendering that many frames from the start leaves."""
        if frame < 0:
            raise ValueError("frame must not be negative")
        _check("gp2xsynth_playback_seek", _lib().gp2xsynth_playback_seek(self._live(), frame))

    @property
    def position(self) -> int:
        """Frames rendered or sought since the song's start."""
        p = ctypes.c_uint64()
        _check("gp2xsynth_playback_position", _lib().gp2xsynth_playback_position(self._live(), ctypes.byref(p)))
        return p.value

    @property
    def mix_mask(self) -> int:
        """Channels in the mix: bit j for channel j (1..29)."""
        m = ctypes.c_uint32()
        _check("gp2xsynth_playback_mix_mask", _lib().gp2xsynth_playback_mix_mask(self._live(), ctypes.byref(m)))
        return m.value

    @mix_mask.setter
    def mix_mask(self, mask: int) -> None:
        _check("gp2xsynth_playback_set_mix_mask", _lib().gp2xsynth_playback_set_mix_mask(self._live(), mask))

    def close(self) -> None:
        if self._handle:
            _lib().gp2xsynth_playback_free(self._handle)
            self._handle = 0
            self.song._playbacks -= 1
            if self.song._closed:
                self.song.close()

    def __enter__(self) -> "Playback":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self) -> None:
        if getattr(self, "_handle", 0) and _library is not None:
            self.close()
