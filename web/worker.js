// SPDX-License-Identifier: MIT
// The page's workers: load song texts for their diagnostics and facts,
// find default spans and render WAV files, off the main thread. Requests
// carry an id; each answer repeats it.
import { Engine, BLOCK_FRAMES, ALL_CHANNELS } from './engine.js';
import { writeWavHeader, WAV_HEADER_BYTES } from './wav.js';

let engine = null;
let playing = null;  // {text, song}: the text the page's worklet plays, loaded to compare with

// Everything the library says about a text (gp2xsynth_song_facts_json):
// with withSpan also its default span, whose search plays a song that
// ends, so the page asks a worker of its own for it.
function facts(text, withSpan) {
  const song = engine.loadSong(text);
  try {
    return song.facts(withSpan);
  } finally {
    song.free();
  }
}

// A text's facts, whether it plays as the text the worklet plays
// (gp2xsynth_song_same_sound: then the page leaves the sound alone), and
// if not, its playable record for the worklet, which so never loads a
// text on the audio thread.
function analyze(text, playingText) {
  const song = engine.loadSong(text);
  try {
    const facts = song.facts(false);
    let same = false;
    if (typeof playingText === 'string') {
      if (!playing || playing.text !== playingText) {
        if (playing) playing.song.free();
        playing = null;
        playing = { text: playingText, song: engine.loadSong(playingText) };
      }
      same = song.sameSound(playing.song);
    }
    const record = !same && facts.tempo.samples_per_step > 0 ? song.record().buffer : null;
    return { facts, same, record };
  } finally {
    song.free();
  }
}

// The first frames frames of the song with mix mask mask, as a WAV file,
// with fade ({start, frames}) faded as songtool fades, or none.
function render(text, frames, mask, fade) {
  const song = engine.loadSong(text);
  try {
    const errors = song.errors();
    if (errors > 0) throw new Error(`the song has ${errors} error${errors === 1 ? '' : 's'}; fix ${errors === 1 ? 'it' : 'them'} to export`);
    const play = song.playback();
    try {
      if (mask !== ALL_CHANNELS) play.setMixMask(mask);
      const wav = new ArrayBuffer(WAV_HEADER_BYTES + frames * 4);
      writeWavHeader(new DataView(wav), frames);
      const out = new Int16Array(wav, WAV_HEADER_BYTES);  // little-endian, as WebAssembly
      const started = performance.now();
      for (let done = 0; done < frames;) {
        const n = Math.min(BLOCK_FRAMES, frames - done);
        out.set(play.render(n, fade), done * 2);
        done += n;
      }
      return { wav, ms: performance.now() - started };
    } finally {
      play.free();
    }
  } finally {
    song.free();
  }
}

// One instrument's note (hear.js's auditionText) for the worklet: its
// record and its default length, to where the note has died away; or the
// first error of the text, which the page shows instead.
function audition(text) {
  const song = engine.loadSong(text);
  try {
    const facts = song.facts(true);
    const error = facts.diagnostics.find((d) => d.severity === 'error');
    if (error || !facts.default_span) return { error: error ? error.message : 'the instrument cannot be played' };
    return { record: song.record().buffer, frames: facts.default_span.end_frame };
  } finally {
    song.free();
  }
}

self.onmessage = (event) => {
  const m = event.data;
  try {
    if (m.type === 'init') {
      engine = new Engine(m.module);
      self.postMessage({ id: m.id, builtin: engine.builtinSong(), version: engine.version() });
    } else if (m.type === 'analyze') {
      const r = analyze(m.text, m.playing);
      self.postMessage({ id: m.id, ...r }, r.record ? [r.record] : []);
    } else if (m.type === 'audition') {
      const r = audition(m.text);
      if (r.error) self.postMessage({ id: m.id, problem: r.error });
      else self.postMessage({ id: m.id, ...r }, [r.record]);
    } else if (m.type === 'span') {
      self.postMessage({ id: m.id, span: facts(m.text, true).default_span });
    } else if (m.type === 'render') {
      const r = render(m.text, m.frames, m.mask, m.fade);
      self.postMessage({ id: m.id, wav: r.wav, ms: r.ms }, [r.wav]);
    }
  } catch (err) {
    self.postMessage({ id: m.id, error: String(err && err.message ? err.message : err) });
  }
};
