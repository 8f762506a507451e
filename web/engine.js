// SPDX-License-Identifier: MIT
// The engine's C interface (gp2xsynth.h) over gp2xsynth.wasm, for the
// worker and the AudioWorklet alike: no DOM, no fetch, no TextDecoder
// (the worklet's scope has none), only a compiled WebAssembly.Module. It
// reads no C structure: calls take and give plain numbers and sample
// buffers, and a song's facts come as JSON text.

export const SAMPLE_RATE = 44100;
export const BLOCK_FRAMES = 4096;
export const PLAY_FRAMES = 8159232;
export const ALL_CHANNELS = 0xffffffff;
const FACTS_BUFFER_BYTES = 1 << 18;  // the built-in song's facts take about 100 kB

// Bytes of UTF-8 for a string, and back (lone surrogates become U+FFFD).
export function utf8Encode(text) {
  const out = [];
  for (let i = 0; i < text.length; i++) {
    let c = text.codePointAt(i);
    if (c > 0xffff) i++;
    else if (c >= 0xd800 && c <= 0xdfff) c = 0xfffd;
    if (c < 0x80) out.push(c);
    else if (c < 0x800) out.push(0xc0 | (c >> 6), 0x80 | (c & 63));
    else if (c < 0x10000) out.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
    else out.push(0xf0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
  }
  return Uint8Array.from(out);
}

export function utf8Decode(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length;) {
    const b = bytes[i];
    let c = 0xfffd, n = 1;
    if (b < 0x80) c = b;
    else if (b >= 0xc2 && b < 0xe0 && (bytes[i + 1] & 0xc0) === 0x80) { c = ((b & 31) << 6) | (bytes[i + 1] & 63); n = 2; }
    else if (b >= 0xe0 && b < 0xf0 && (bytes[i + 1] & 0xc0) === 0x80 && (bytes[i + 2] & 0xc0) === 0x80) {
      c = ((b & 15) << 12) | ((bytes[i + 1] & 63) << 6) | (bytes[i + 2] & 63); n = 3;
      if (c < 0x800 || (c >= 0xd800 && c <= 0xdfff)) c = 0xfffd;
    } else if (b >= 0xf0 && b < 0xf5 && (bytes[i + 1] & 0xc0) === 0x80 && (bytes[i + 2] & 0xc0) === 0x80 &&
               (bytes[i + 3] & 0xc0) === 0x80) {
      c = ((b & 7) << 18) | ((bytes[i + 1] & 63) << 12) | ((bytes[i + 2] & 63) << 6) | (bytes[i + 3] & 63); n = 4;
      if (c < 0x10000 || c > 0x10ffff) c = 0xfffd;
    }
    s += String.fromCodePoint(c);
    i += n;
  }
  return s;
}

class EngineError extends Error {
  constructor(what, status) {
    super(`${what} failed with status ${status}`);
    this.status = status;
  }
}

// One instance of the module: its own memory, songs and playbacks.
export class Engine {
  // module: a compiled WebAssembly.Module, or the bytes of gp2xsynth.wasm.
  constructor(module) {
    if (!(module instanceof WebAssembly.Module)) module = new WebAssembly.Module(module);
    const imports = {
      env: { emscripten_notify_memory_growth() {} },
      // The C library's standard streams come along with it; the engine
      // writes to none, so they answer EBADF (8) to whoever asks.
      wasi_snapshot_preview1: {
        proc_exit(code) { throw new Error(`engine exited with ${code}`); },
        fd_close() { return 8; },
        fd_write() { return 8; },
        fd_seek() { return 8; },
      },
    };
    this.x = new WebAssembly.Instance(module, imports).exports;
    this.x._initialize();
    this.scratch = this.x.malloc(64);  // out-parameters
  }

  // Views are made afresh: a grown memory detaches the old buffer.
  u8() { return new Uint8Array(this.x.memory.buffer); }
  dv() { return new DataView(this.x.memory.buffer); }

  check(what, status) {
    if (status !== 0) throw new EngineError(what, status);
  }

  cString(ptr) {
    const m = this.u8();
    let end = ptr;
    while (m[end] !== 0) end++;
    return utf8Decode(m.subarray(ptr, end));
  }

  version() { return this.cString(this.x.gp2xsynth_version()); }

  builtinSong() {
    const p = this.x.gp2xsynth_builtin_song();
    return utf8Decode(this.u8().slice(p, p + this.x.gp2xsynth_builtin_song_length()));
  }

  // Copies bytes into the module's memory; the caller frees the pointer.
  copyIn(bytes) {
    const p = this.x.malloc(Math.max(bytes.length, 1));
    if (!p) throw new EngineError('malloc', -2);
    this.u8().set(bytes, p);
    return p;
  }

  // A song from the bytes of Song.record(): no parsing, no instruments
  // rendered, only a copy (for the audio thread).
  loadRecord(bytes) {
    const p = this.copyIn(bytes);
    try {
      this.check('gp2xsynth_song_load_record', this.x.gp2xsynth_song_load_record(p, bytes.length, this.scratch));
      return new Song(this, this.dv().getUint32(this.scratch, true));
    } finally {
      this.x.free(p);
    }
  }

  loadSong(text) {
    const bytes = utf8Encode(text);
    const p = this.copyIn(bytes);
    try {
      this.check('gp2xsynth_song_load_text', this.x.gp2xsynth_song_load_text(p, bytes.length, this.scratch));
      return new Song(this, this.dv().getUint32(this.scratch, true));
    } finally {
      this.x.free(p);
    }
  }
}

// A loaded song; free() it after its playbacks.
export class Song {
  constructor(engine, ptr) {
    this.e = engine;
    this.ptr = ptr;
  }

  free() {
    if (this.ptr) this.e.x.gp2xsynth_song_free(this.ptr);
    this.ptr = 0;
  }

  // Errors the loader found: a plain count, as the C call gives it.
  errors() {
    const e = this.e;
    e.check('gp2xsynth_song_errors', e.x.gp2xsynth_song_errors(this.ptr, e.scratch));
    return e.dv().getInt32(e.scratch, true);
  }

  // Everything the library says about the song, from its JSON text
  // (gp2xsynth_song_facts_json): tempo, length, channels, tracks with their
  // blocks, diagnostics and, with withSpan, the default span, whose search
  // plays a song that ends (up to an hour of it).
  facts(withSpan) {
    const e = this.e;
    let size = FACTS_BUFFER_BYTES;
    for (;;) {
      const out = e.x.malloc(size);
      if (!out) throw new EngineError('malloc', -2);
      try {
        e.check('gp2xsynth_song_facts_json', e.x.gp2xsynth_song_facts_json(this.ptr, withSpan ? 1 : 0, out, size, e.scratch));
        const length = e.dv().getUint32(e.scratch, true);  // a size_t: 32 bits in wasm32
        if (length < size) return JSON.parse(utf8Decode(e.u8().subarray(out, out + length)));
        size = length + 1;
      } finally {
        e.x.free(out);
      }
    }
  }

  // The song's playable part as bytes (gp2xsynth_song_record), a copy of
  // its own, for Engine.loadRecord in another instance.
  record() {
    const e = this.e;
    e.check('gp2xsynth_song_record', e.x.gp2xsynth_song_record(this.ptr, 0, 0, e.scratch));
    const length = e.dv().getUint32(e.scratch, true);
    const out = e.x.malloc(Math.max(length, 1));
    if (!out) throw new EngineError('malloc', -2);
    try {
      e.check('gp2xsynth_song_record', e.x.gp2xsynth_song_record(this.ptr, out, length, e.scratch));
      return e.u8().slice(out, out + length);
    } finally {
      e.x.free(out);
    }
  }

  // Whether this song plays as other does (gp2xsynth_song_same_sound): an
  // edit of comments or spacing only.
  sameSound(other) {
    const e = this.e;
    e.check('gp2xsynth_song_same_sound', e.x.gp2xsynth_song_same_sound(this.ptr, other.ptr, e.scratch));
    return e.dv().getInt32(e.scratch, true) === 1;
  }

  // A new playback from frame 0; throws with status -4 when unplayable.
  playback() {
    const e = this.e;
    e.check('gp2xsynth_playback_new', e.x.gp2xsynth_playback_new(this.ptr, e.scratch));
    return new Playback(e, e.dv().getUint32(e.scratch, true));
  }
}

// One play of a song, rendering into a buffer of its own in the module.
export class Playback {
  constructor(engine, ptr) {
    this.e = engine;
    this.ptr = ptr;
    this.capacity = 0;
    this.buffer = 0;
  }

  free() {
    const x = this.e.x;
    if (this.buffer) x.free(this.buffer);
    if (this.ptr) x.gp2xsynth_playback_free(this.ptr);
    this.ptr = this.buffer = 0;
  }

  // The next frames frames, interleaved left/right, as a view into the
  // module's memory that the next call into the engine may invalidate;
  // with fade ({start, frames}, in song frames) faded as songtool fades.
  render(frames, fade = null) {
    const x = this.e.x;
    if (frames > this.capacity) {
      if (this.buffer) x.free(this.buffer);
      this.buffer = x.malloc(frames * 4);
      if (!this.buffer) throw new EngineError('malloc', -2);
      this.capacity = frames;
    }
    const first = fade && fade.frames > 0 ? this.position() : 0;
    this.e.check('gp2xsynth_playback_render', x.gp2xsynth_playback_render(this.ptr, this.buffer, frames));
    if (fade && fade.frames > 0)
      this.e.check('gp2xsynth_fade', x.gp2xsynth_fade(BigInt(fade.start), BigInt(fade.frames), BigInt(first), this.buffer, frames));
    return new Int16Array(x.memory.buffer, this.buffer, frames * 2);
  }

  seek(frame) {
    this.e.check('gp2xsynth_playback_seek', this.e.x.gp2xsynth_playback_seek(this.ptr, BigInt(frame)));
  }

  // A seek to frame done in slices (gp2xsynth_seek_new): run() it until it
  // says done, free() it to cancel.
  seekInSlices(frame) {
    const e = this.e;
    e.check('gp2xsynth_seek_new', e.x.gp2xsynth_seek_new(this.ptr, BigInt(frame), e.scratch));
    return new SeekSlices(e, e.dv().getUint32(e.scratch, true));
  }

  position() {
    const e = this.e;
    e.check('gp2xsynth_playback_position', e.x.gp2xsynth_playback_position(this.ptr, e.scratch));
    return Number(e.dv().getBigUint64(e.scratch, true));
  }

  setMixMask(mask) {
    this.e.check('gp2xsynth_playback_set_mix_mask', this.e.x.gp2xsynth_playback_set_mix_mask(this.ptr, mask >>> 0));
  }
}

// A seek under way, run in slices of at most a given number of frames.
export class SeekSlices {
  constructor(engine, ptr) {
    this.e = engine;
    this.ptr = ptr;
    this.rendered = 0;  // frames the last slice rendered
  }

  // One slice: true once the playback is at the target.
  run(maxFrames) {
    const e = this.e;
    e.check('gp2xsynth_seek_run', e.x.gp2xsynth_seek_run(this.ptr, maxFrames, e.scratch, e.scratch + 8));
    this.rendered = e.dv().getUint32(e.scratch, true);  // a size_t: 32 bits in wasm32
    return e.dv().getInt32(e.scratch + 8, true) === 1;
  }

  retarget(frame) {
    this.e.check('gp2xsynth_seek_retarget', this.e.x.gp2xsynth_seek_retarget(this.ptr, BigInt(frame)));
  }

  free() {
    if (this.ptr) this.e.x.gp2xsynth_seek_free(this.ptr);
    this.ptr = 0;
  }
}

// 32-bit FNV-1a over int16 samples as little-endian bytes, continued from h.
export function fnv1a(samples, h = 0x811c9dc5) {
  for (let i = 0; i < samples.length; i++) {
    const v = samples[i] & 0xffff;
    h = Math.imul(h ^ (v & 0xff), 16777619);
    h = Math.imul(h ^ (v >>> 8), 16777619);
  }
  return h >>> 0;
}
