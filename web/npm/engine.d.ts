// SPDX-License-Identifier: MIT
// Types of engine.js, the engine's C interface (gp2xsynth.h) over
// gp2xsynth.wasm. Frames are 44100 Hz, interleaved signed 16-bit stereo.

export const SAMPLE_RATE: 44100;
export const BLOCK_FRAMES: 4096;
/** Frames the handheld's player plays: 185.02 s. */
export const PLAY_FRAMES: 8159232;
/** Mix mask with every channel in the mix. */
export const ALL_CHANNELS: 0xffffffff;

export function utf8Encode(text: string): Uint8Array;
export function utf8Decode(bytes: Uint8Array): string;
/** 32-bit FNV-1a over int16 samples as little-endian bytes, continued from h. */
export function fnv1a(samples: Int16Array, h?: number): number;

/** A fade in song frames, as gp2xsynth_fade applies it. */
export interface Fade {
  start: number;
  frames: number;
}

export interface Diagnostic {
  line: number;
  severity: 'error' | 'warning';
  message: string;
}

export interface Tempo {
  first_step_frame: number;
  step_frames: number;
  bpm: number;
  samples_per_step: number;
}

export interface Span {
  end_frame: number;
  fade_start: number;
  fade_frames: number;
  full_end_frame: number;
  kind: 'ends' | 'loops' | 'gave_up';
  capped: boolean;
  loops: number;
}

export interface Block {
  first_step: number;
  steps: number;
  entry: number;
  pattern: number;
}

export interface Track {
  track: number;
  steps: number;
  end_frame: number;
  loop_frame: number;
  ends: boolean;
  loops: boolean;
  loop_entry: number;
  entries: number;
  blocks: Block[];
}

/** A song's facts, from gp2xsynth_song_facts_json. */
export interface Facts {
  tempo: Tempo;
  length: {
    end_frame: number;
    loop_frame: number;
    ends: boolean;
    loop_track: number;
    loop_entry: number;
    loop_tracks: number;
  };
  default_span: Span | null;
  channels: number;
  errors: number;
  tracks: Track[];
  diagnostics: Diagnostic[];
}

/** A failed call; status is its gp2xsynth_status (negative). */
export interface EngineError extends Error {
  status: number;
}

/** One instance of the module: its own memory, songs and playbacks. */
export class Engine {
  constructor(module: WebAssembly.Module | BufferSource);
  version(): string;
  builtinSong(): string;
  loadSong(text: string): Song;
}

/** A loaded song; free() it after its playbacks. */
export class Song {
  /** Errors the loader found. */
  errors(): number;
  /** With withSpan, also the default span, whose search plays a song that ends. */
  facts(withSpan: boolean): Facts;
  /** A new playback from frame 0; throws with status -4 when the song cannot be played. */
  playback(): Playback;
  free(): void;
}

/** One play of a song. */
export class Playback {
  /** The next frames frames, interleaved left/right: a view into the module's
   * memory that the next call into the engine may invalidate (copy it to keep it). */
  render(frames: number, fade?: Fade | null): Int16Array;
  seek(frame: number): void;
  position(): number;
  setMixMask(mask: number): void;
  free(): void;
}
