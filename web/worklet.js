// SPDX-License-Identifier: MIT
// The AudioWorklet that plays: its own instance of the engine renders 128
// frames per quantum at 44100 Hz, so what sounds is the engine's frames
// (faded out at the end of a range that fades), scaled to floats. It
// reports its position, the peak since the last report and a hash of the
// frames since the last play, seek or mix change (a stretch the page's
// export can be compared with).
import { Engine, ALL_CHANNELS, fnv1a } from './engine.js';

const REPORT_FRAMES = 2048;

class SynthProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.engine = new Engine(options.processorOptions.module);
    this.song = null;
    this.play = null;
    this.playing = false;
    this.mask = ALL_CHANNELS;
    this.loop = false;
    this.endFrame = Infinity;
    this.fade = null;  // the range's fade, {start, frames}, as songtool render fades
    this.position = 0;
    this.peak = 0;
    this.sinceReport = 0;
    this.restartStretch();
    this.port.onmessage = (event) => {
      try {
        this.command(event.data);
      } catch (err) {
        this.playing = false;
        this.port.postMessage({ type: 'error', message: String(err && err.message ? err.message : err) });
      }
    };
  }

  restartStretch() {
    this.stretchStart = this.position;
    this.stretchFrames = 0;
    this.stretchHash = 0x811c9dc5;
  }

  // Moves the playback (a seek plays every channel, whatever the mask).
  seek(frame) {
    if (!this.play) return;
    this.play.seek(frame);
    this.position = frame;
    this.restartStretch();
  }

  command(m) {
    switch (m.type) {
      case 'song': {
        // A new text: same place, same mix, new sound.
        if (this.play) this.play.free();
        if (this.song) this.song.free();
        this.play = null;
        this.song = this.engine.loadSong(m.text);
        try {
          this.play = this.song.playback();
        } catch (err) {
          this.playing = false;
          this.report();
          throw new Error('the song has no tempo, so it cannot be played');
        }
        this.endFrame = m.endFrame;
        this.fade = m.fade;
        this.seek(Math.min(this.position, m.endFrame));
        this.play.setMixMask(this.mask);
        break;
      }
      case 'play': if (this.play) { this.playing = true; this.restartStretch(); } break;
      case 'pause': this.playing = false; break;
      case 'seek': this.seek(m.frame); break;
      case 'mask':
        this.mask = m.mask >>> 0;
        if (this.play) this.play.setMixMask(this.mask);
        this.restartStretch();
        break;
      case 'loop': this.loop = m.loop; break;
      case 'range': this.endFrame = m.endFrame; this.fade = m.fade; break;
    }
    this.report();
  }

  report() {
    this.port.postMessage({
      type: 'status', playing: this.playing, position: this.position, peak: this.peak,
      stretchStart: this.stretchStart, stretchFrames: this.stretchFrames, stretchHash: this.stretchHash >>> 0,
    });
    this.peak = 0;
    this.sinceReport = 0;
  }

  process(inputs, outputs) {
    const out = outputs[0];
    if (!this.playing || !this.play || out.length === 0) return true;
    const left = out[0], right = out[1] || out[0];
    const n = left.length;
    const s = this.play.render(n, this.fade);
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
      if (this.loop) {
        this.seek(0);
      } else {
        this.playing = false;
        this.seek(0);
      }
      this.report();
    } else if (this.sinceReport >= REPORT_FRAMES) {
      this.report();
    }
    return true;
  }
}

registerProcessor('gp2xsynth', SynthProcessor);
