// SPDX-License-Identifier: MIT
// Type-checked (tsc --noEmit --strict) against the installed package's
// types: what a TypeScript user writes must compile.
import { loadEngine, Engine, Song, Playback, Facts, Span, SAMPLE_RATE, PLAY_FRAMES } from 'gp2xsynth';
import { fnv1a } from 'gp2xsynth/engine.js';

const engine: Engine = await loadEngine();
const song: Song = engine.loadSong(engine.builtinSong());
const facts: Facts = song.facts(true);
const span: Span | null = facts.default_span;
const bpm: number = facts.tempo.bpm;
const lines: string[] = facts.diagnostics.map((d) => `${d.line}: ${d.severity}: ${d.message}`);
const firstBlock: number | undefined = facts.tracks[0]?.blocks[0]?.pattern;
const play: Playback = song.playback();
play.setMixMask(0b110);
play.seek(PLAY_FRAMES - SAMPLE_RATE);
const frames: Int16Array = play.render(SAMPLE_RATE, span ? { start: span.fade_start, frames: span.fade_frames } : null);
const hash: number = fnv1a(frames);
const at: number = play.position();
play.free();
song.free();
console.log(engine.version(), bpm, lines.length, firstBlock, hash, at);
