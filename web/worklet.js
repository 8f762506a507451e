// SPDX-License-Identifier: MIT
// The AudioWorklet that plays: its own instance of the engine renders 128
// frames per quantum at 44100 Hz, so what sounds is the engine's frames
// (faded out at the end of a range that fades), scaled to floats. It
// reports its position, the peak since the last report and a hash of the
// frames since the last play, seek or mix change (a stretch the page's
// export can be compared with).
//
// A seek or a new text never renders more than one slice per quantum: the
// new position is reached by a second playback in slices of bounded work
// (gp2xsynth_seek_run) while the playing one plays on, and the sound
// switches to it at a quantum's boundary once it is there. A new text
// follows the playing position; a seek goes to its frame. Another seek, a
// stop or a newer text drops the one under way.
import { Engine, ALL_CHANNELS, fnv1a } from './engine.js';

const REPORT_FRAMES = 2048;
const SLICE_MAX = 8192;   // the most frames a slice renders, besides the quantum played
const SLICE_MIN = 256;
const SLICE_FIRST = 1024;
const SLICE_MS = 1.0;     // of the 2.9 ms a quantum lasts
const MEASURE_MS = 40;    // wall time over which a slice's cost is measured (Date.now() has whole ms)
const PROGRESS_CALLS = 32;

class SynthProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.engine = new Engine(options.processorOptions.module);
    this.current = null;  // {song, play, owns}: what sounds
    this.pending = null;  // {song, play, owns, job, follow, target}: what is being brought to its position
    this.playing = false;
    this.mask = ALL_CHANNELS;
    this.loop = false;
    this.endFrame = Infinity;
    this.fade = null;  // the range's fade, {start, frames}, as songtool render fades
    this.position = 0;
    this.peak = 0;
    this.sinceReport = 0;
    this.slice = SLICE_FIRST;
    this.measureMs = 0;
    this.measureFrames = 0;
    this.calls = 0;
    this.resetMeasures();
    this.restartStretch();
    this.port.onmessage = (event) => {
      const started = Date.now();
      try {
        this.command(event.data);
      } catch (err) {
        this.playing = false;
        this.port.postMessage({ type: 'error', message: String(err && err.message ? err.message : err) });
      }
      this.longestMessageMs = Math.max(this.longestMessageMs, Date.now() - started);
    };
  }

  // The longest calls since the page last asked: engine frames rendered in
  // one quantum, its wall time, and the time a message took.
  resetMeasures() {
    this.longestCallFrames = 0;
    this.longestCallMs = 0;
    this.longestMessageMs = 0;
  }

  restartStretch() {
    this.stretchStart = this.position;
    this.stretchFrames = 0;
    this.stretchHash = 0x811c9dc5;
  }

  // Frees a song once neither the playing nor the pending playback uses it.
  release(song) {
    if (song && song !== this.current?.song && song !== this.pending?.song) song.free();
  }

  cancelPending() {
    const p = this.pending;
    if (!p) return;
    this.pending = null;
    p.job.free();
    p.play.free();
    this.release(p.song);
  }

  // Starts bringing a playback of song to frame (follow: to wherever the
  // playing position is), dropping any other under way.
  bring(song, frame, follow) {
    const play = song.playback();
    play.setMixMask(this.mask);
    const job = play.seekInSlices(frame);
    this.cancelPending();
    this.pending = { song, play, job, follow, target: frame };
  }

  // The pending playback has reached its position: it sounds from now on.
  switchOver() {
    const next = this.pending;
    this.pending = null;
    next.job.free();
    const old = this.current;
    this.current = { song: next.song, play: next.play };
    if (old) {
      old.play.free();
      this.release(old.song);
    }
    this.position = next.target;
    this.restartStretch();
    this.report();
  }

  // Moves to frame: at once for the start (a restart renders nothing),
  // else in slices. A new text under way goes to frame instead.
  seek(frame) {
    const p = this.pending;
    if (p && p.song !== this.current?.song) {
      p.follow = false;
      p.target = frame;
      p.job.retarget(frame);
      if (frame === 0 && p.job.run(1)) this.switchOver();
      return;
    }
    this.cancelPending();
    if (!this.current) return;
    if (frame === 0) {
      this.current.play.seek(0);
      this.position = 0;
      this.restartStretch();
      return;
    }
    this.bring(this.current.song, frame, false);
  }

  command(m) {
    switch (m.type) {
      case 'song': {
        // A new song, loaded by the page's worker (a copy of its record
        // here): it takes over at the playing position once there.
        const song = this.engine.loadRecord(new Uint8Array(m.record));
        this.endFrame = m.endFrame;
        this.fade = m.fade;
        const seeking = this.pending && !this.pending.follow;  // a seek under way keeps its target
        try {
          const frame = seeking ? this.pending.target : this.position;
          this.bring(song, Math.min(frame, m.endFrame), !seeking);
        } catch (err) {
          song.free();
          this.playing = false;
          this.report();
          throw new Error('the song has no tempo, so it cannot be played');
        }
        break;
      }
      case 'play': if (this.current || this.pending) { this.playing = true; this.restartStretch(); } break;
      case 'pause': this.playing = false; break;
      case 'seek': this.seek(m.frame); break;
      case 'mask':
        this.mask = m.mask >>> 0;
        if (this.current) this.current.play.setMixMask(this.mask);
        if (this.pending) this.pending.play.setMixMask(this.mask);
        this.restartStretch();
        break;
      case 'loop': this.loop = m.loop; break;
      case 'range': this.endFrame = m.endFrame; this.fade = m.fade; break;
      case 'measure': this.resetMeasures(); break;
    }
    this.report();
  }

  report() {
    const p = this.pending;
    this.port.postMessage({
      type: 'status', playing: this.playing, position: this.position, peak: this.peak,
      stretchStart: this.stretchStart, stretchFrames: this.stretchFrames, stretchHash: this.stretchHash >>> 0,
      pending: p ? { at: p.play.position(), target: p.target, follow: p.follow } : null,
      slice: this.slice, sliceMax: SLICE_MAX, longestCallFrames: this.longestCallFrames,
      longestCallMs: this.longestCallMs, longestMessageMs: this.longestMessageMs,
    });
    this.peak = 0;
    this.sinceReport = 0;
  }

  // One slice of the pending seek, sized to take about SLICE_MS.
  advancePending() {
    const p = this.pending;
    if (p.follow && p.target !== this.position) {
      p.target = this.position;
      p.job.retarget(this.position);
    }
    const started = Date.now();
    const done = p.job.run(this.slice);
    this.measureMs += Date.now() - started;
    this.measureFrames += p.job.rendered;
    if (this.measureMs >= MEASURE_MS) {
      const perFrame = this.measureMs / this.measureFrames;
      this.slice = Math.max(SLICE_MIN, Math.min(SLICE_MAX, Math.floor(SLICE_MS / perFrame)));
      this.measureMs = this.measureFrames = 0;
    }
    if (done) this.switchOver();
    else if (++this.calls % PROGRESS_CALLS === 0) this.report();
    return p.job ? p.job.rendered : 0;
  }

  process(inputs, outputs) {
    const started = Date.now();
    let rendered = 0;
    const out = outputs[0];
    if (this.playing && this.current && out.length > 0) rendered += this.play(out);
    if (this.pending) rendered += this.advancePending();
    this.longestCallFrames = Math.max(this.longestCallFrames, rendered);
    this.longestCallMs = Math.max(this.longestCallMs, Date.now() - started);
    return true;
  }

  // Plays one quantum into out; returns the frames rendered.
  play(out) {
    const left = out[0], right = out[1] || out[0];
    const n = left.length;
    const s = this.current.play.render(n, this.fade);
    let peak = this.peak;
    for (let i = 0; i < n; i++) {
      const l = s[2 * i], r = s[2 * i + 1];
      left[i] = l / 32768;
      right[i] = r / 32768;
      peak = Math.max(peak, Math.abs(l), Math.abs(r));
    }
    this.peak = peak;
    this.stretchHash = fnv1a(s, this.stretchHash);
    this.stretchFrames += n;
    this.position += n;
    this.sinceReport += n;
    if (this.position >= this.endFrame) {
      if (!this.loop) this.playing = false;
      this.seek(0);
      this.report();
    } else if (this.sinceReport >= REPORT_FRAMES) {
      this.report();
    }
    return n;
  }
}

registerProcessor('gp2xsynth', SynthProcessor);
