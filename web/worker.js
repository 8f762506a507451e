// SPDX-License-Identifier: MIT
// The page's worker: loads song texts for their diagnostics and facts and
// renders WAV files, off the main thread. Requests carry an id; each
// answer repeats it.
import { Engine, BLOCK_FRAMES, ALL_CHANNELS } from './engine.js';
import { writeWavHeader, WAV_HEADER_BYTES } from './wav.js';

let engine = null;

// Everything the page shows about a text: what the loader said and, when
// it can be played, the tempo, length and each track's course.
function analyze(text) {
  const song = engine.loadSong(text);
  try {
    const tempo = song.tempo();
    const facts = {
      diagnostics: song.diagnostics(),
      errors: song.errors(),
      channels: song.channels(),
      tempo,
      length: song.length(),
      tracks: [],
    };
    const blocks = engine.arrangement(text);
    for (let j = 1; j <= facts.channels; j++)
      facts.tracks.push({ number: j, ...song.track(j), blocks: blocks[j - 1].blocks });
    return facts;
  } finally {
    song.free();
  }
}

// The first frames frames of the song with mix mask mask, as a WAV file.
function render(text, frames, mask) {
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
        out.set(play.render(n), done * 2);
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

self.onmessage = (event) => {
  const m = event.data;
  try {
    if (m.type === 'init') {
      engine = new Engine(m.module);
      self.postMessage({ id: m.id, builtin: engine.builtinSong(), version: engine.version() });
    } else if (m.type === 'analyze') {
      self.postMessage({ id: m.id, facts: analyze(m.text) });
    } else if (m.type === 'render') {
      const r = render(m.text, m.frames, m.mask);
      self.postMessage({ id: m.id, wav: r.wav, ms: r.ms }, [r.wav]);
    }
  } catch (err) {
    self.postMessage({ id: m.id, error: String(err && err.message ? err.message : err) });
  }
};
