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
//
// Loop plays a region again without a gap: a second playback waits at the
// region's start (brought there in slices while no other seek runs), and
// at the region's end the sound goes on from it within the quantum; then
// another is brought there for the next pass.
//
// An instrument heard alone (an audition: a tiny song of its own) plays on
// top of the song, the two summed and clamped as the engine's mix clamps.
import { Engine, ALL_CHANNELS, fnv1a } from './engine.js';

const REPORT_FRAMES = 2048;
const SLICE_MAX = 8192;   // the most frames a slice renders, besides the quantum played
const SLICE_MIN = 256;
const SLICE_FIRST = 1024;
const SLICE_MS = 1.0;     // of the 2.9 ms a quantum lasts
const MEASURE_MS = 40;    // wall time over which a slice's cost is measured (Date.now() has whole ms)
const PROGRESS_CALLS = 32;
const MIX_MAX = 16383;    // the engine's mix clamps its sums to -16384..16383
const MIX_MIN = -16384;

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
    this.peakLeft = 0;
    this.peakRight = 0;
    this.clampLeft = false;   // a left sample reached the clamp since the last report
    this.clampRight = false;
    this.sinceReport = 0;
    this.loopRegion = null;  // {start, end}: what Loop repeats; null: the range from 0
    this.loopCopy = null;    // {song, play, job, start, ready}: a playback waiting at the region's start
    this.audition = null;    // {song, play, frames, done, hash}
    this.mixed = new Int16Array(256);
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
    if (song && song !== this.current?.song && song !== this.pending?.song && song !== this.loopCopy?.song &&
        song !== this.audition?.song) song.free();
  }

  dropLoopCopy() {
    const c = this.loopCopy;
    if (!c) return;
    this.loopCopy = null;
    c.job.free();
    c.play.free();
    this.release(c.song);
  }

  // The region Loop repeats: the chosen or the song's own, else the range.
  // A region that begins past the range's end is not used.
  region() { return this.loopRegion && this.loopRegion.start < this.endFrame ? this.loopRegion : null; }
  loopStart() { return this.region() ? this.region().start : 0; }
  loopEnd() { return this.region() ? Math.min(this.region().end, this.endFrame) : this.endFrame; }

  // Starts a playback of the playing song towards the loop's start when
  // none waits there; a few frames of it run each quantum no seek runs.
  keepLoopCopy() {
    if (!this.loop || !this.current) return 0;
    const start = this.loopStart();
    const c = this.loopCopy;
    if (c && c.song === this.current.song && c.start === start) {
      if (c.ready || this.pending) return 0;
      c.ready = c.job.run(this.slice);
      return c.job.rendered;
    }
    this.dropLoopCopy();
    const play = this.current.song.playback();
    play.setMixMask(this.mask);
    this.loopCopy = { song: this.current.song, play, job: play.seekInSlices(start), start, ready: false };
    return 0;
  }

  // The loop's end is reached: the waiting copy sounds from here on (or,
  // when none is ready yet, the start is sought as a seek is).
  loopBack() {
    const c = this.loopCopy;
    if (!c || !c.ready || c.song !== this.current?.song) {
      this.seek(this.loopStart());
      return false;
    }
    this.loopCopy = null;
    c.job.free();
    this.current.play.free();
    this.current = { song: c.song, play: c.play };
    this.position = c.start;  // the stretch goes on: the sound has no seam
    return true;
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
        if (this.loopCopy) this.loopCopy.play.setMixMask(this.mask);
        this.restartStretch();
        break;
      case 'loop':
        this.loop = m.loop;
        this.loopRegion = m.region && m.region.end > m.region.start ? m.region : null;
        if (!this.loop) this.dropLoopCopy();
        break;
      case 'audition': this.startAudition(m); break;
      case 'audition-stop': this.stopAudition(); break;
      case 'range': this.endFrame = m.endFrame; this.fade = m.fade; break;
      case 'measure': this.resetMeasures(); break;
    }
    this.report();
  }

  // One instrument's note from its record, on top of what plays; it
  // replaces the one before, as a channel's note cuts the one before.
  startAudition(m) {
    const song = this.engine.loadRecord(new Uint8Array(m.record));
    let play;
    try {
      play = song.playback();
    } catch (err) {
      song.free();
      throw err;
    }
    this.stopAudition();
    this.audition = { song, play, frames: m.frames, done: 0, hash: 0x811c9dc5, serial: m.serial };
  }

  stopAudition() {
    const a = this.audition;
    if (!a) return;
    this.audition = null;
    a.play.free();
    this.release(a.song);
    this.port.postMessage({ type: 'audition', serial: a.serial, frames: a.done, hash: a.hash >>> 0 });
  }

  report() {
    const p = this.pending;
    this.port.postMessage({
      type: 'status', playing: this.playing, position: this.position, peak: this.peak,
      peakLeft: this.peakLeft, peakRight: this.peakRight, clampLeft: this.clampLeft, clampRight: this.clampRight,
      auditioning: this.audition !== null,
      stretchStart: this.stretchStart, stretchFrames: this.stretchFrames, stretchHash: this.stretchHash >>> 0,
      pending: p ? { at: p.play.position(), target: p.target, follow: p.follow } : null,
      slice: this.slice, sliceMax: SLICE_MAX, longestCallFrames: this.longestCallFrames,
      longestCallMs: this.longestCallMs, longestMessageMs: this.longestMessageMs,
    });
    this.peak = this.peakLeft = this.peakRight = 0;
    this.clampLeft = this.clampRight = false;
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
    if (out.length > 0) {
      const n = out[0].length;
      const song = this.playing && this.current ? this.playSong(n) : 0;
      const heard = this.audition ? this.playAudition(n, song > 0) : 0;
      if (song > 0 || heard > 0) this.output(out, n);
      rendered += song + heard;
    }
    if (this.pending) rendered += this.advancePending();
    rendered += this.keepLoopCopy();
    this.longestCallFrames = Math.max(this.longestCallFrames, rendered);
    this.longestCallMs = Math.max(this.longestCallMs, Date.now() - started);
    return true;
  }

  // Renders n frames of the song into this.mixed (a region's end within
  // them goes on from the loop's start); returns the frames rendered.
  playSong(n) {
    let done = 0;
    while (done < n && this.playing) {
      // Past the end with a seek back under way, it plays on until that is there.
      let loopEnd = this.loop ? this.loopEnd() : this.endFrame;
      if (this.position >= loopEnd && this.pending) loopEnd = Infinity;
      const k = Math.min(n - done, Math.max(1, loopEnd - this.position));
      const s = this.current.play.render(k, this.fade);
      this.mixed.set(s, 2 * done);
      this.stretchHash = fnv1a(s, this.stretchHash);
      this.stretchFrames += k;
      this.position += k;
      this.sinceReport += k;
      done += k;
      if (this.position >= loopEnd) this.reachEnd();
    }
    this.mixed.fill(0, 2 * done, 2 * n);
    if (this.sinceReport >= REPORT_FRAMES) this.report();
    return done;
  }

  // The end of the range, or of the loop's region with Loop on.
  reachEnd() {
    if (this.loop && this.loopBack()) return;
    if (!this.loop) this.playing = false;
    this.seek(this.loop ? this.loopStart() : 0);
    this.report();
  }

  // Adds n frames of the audition to this.mixed (onto the song's, or in
  // place of silence), clamped as the mix clamps.
  playAudition(n, onSong) {
    const a = this.audition;
    const k = Math.min(n, a.frames - a.done);
    const s = k > 0 ? a.play.render(k) : new Int16Array(0);
    a.hash = fnv1a(s, a.hash);
    a.done += k;
    if (!onSong) this.mixed.fill(0);
    for (let i = 0; i < 2 * k; i++) this.mixed[i] = Math.max(MIX_MIN, Math.min(MIX_MAX, this.mixed[i] + s[i]));
    if (a.done >= a.frames) { this.stopAudition(); this.report(); }
    else if (!this.playing && (this.sinceReport += k) >= REPORT_FRAMES) this.report();
    return k;
  }

  // this.mixed to the output as floats, with each side's peak and clamp.
  output(out, n) {
    const left = out[0], right = out[1] || out[0], s = this.mixed;
    let pl = this.peakLeft, pr = this.peakRight, cl = this.clampLeft, cr = this.clampRight;
    for (let i = 0; i < n; i++) {
      const l = s[2 * i], r = s[2 * i + 1];
      left[i] = l / 32768;
      right[i] = r / 32768;
      pl = Math.max(pl, Math.abs(l));
      pr = Math.max(pr, Math.abs(r));
      cl = cl || l >= MIX_MAX || l <= MIX_MIN;
      cr = cr || r >= MIX_MAX || r <= MIX_MIN;
    }
    this.peakLeft = pl;
    this.peakRight = pr;
    this.clampLeft = cl;
    this.clampRight = cr;
    this.peak = Math.max(this.peak, pl, pr);
  }
}

registerProcessor('gp2xsynth', SynthProcessor);
