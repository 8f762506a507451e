// SPDX-License-Identifier: MIT
// The arrangement: one row per track with its pattern entries as blocks
// along time, where a looping track goes back, mute and solo buttons, a
// time ruler and the playhead. Clicking or tapping a lane or the ruler
// seeks; so do the arrow keys on the ruler, a slider. The mute and solo
// buttons are one stop of the Tab order, the arrow keys move among them.
import { SAMPLE_RATE } from './engine.js';

// m:ss.cc, or h:mm:ss.cc from an hour on.
export function formatTime(frames) {
  const cs = Math.round((frames / SAMPLE_RATE) * 100);  // as songtool rounds
  const h = Math.floor(cs / 360000);
  const m = Math.floor((cs % 360000) / 6000);
  const s = Math.floor((cs % 6000) / 100);
  const tail = `${String(s).padStart(2, '0')}.${String(cs % 100).padStart(2, '0')}`;
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${tail}` : `${m}:${tail}`;
}

// Keyboard steps of the ruler: arrows 5 s (with Shift 1 s), pages 30 s.
const STEP_FRAMES = 5 * SAMPLE_RATE;
const FINE_FRAMES = SAMPLE_RATE;
const PAGE_FRAMES = 30 * SAMPLE_RATE;

export class Arrangement {
  constructor({ container, ruler, rows, playhead, onSeek, onMix }) {
    Object.assign(this, { container, ruler, rows, playhead, onSeek, onMix });
    this.muted = new Set();
    this.soloed = new Set();
    this.extent = 1;
    this.channels = 0;
    this.position = 0;
    ruler.tabIndex = 0;
    ruler.setAttribute('role', 'slider');
    ruler.setAttribute('aria-label', 'Play position');
    ruler.setAttribute('aria-valuemin', '0');
    ruler.addEventListener('click', (e) => this.seekAt(e, ruler));
    ruler.addEventListener('keydown', (e) => this.rulerKey(e));
    rows.addEventListener('keydown', (e) => this.mixKey(e));
  }

  rulerKey(e) {
    const step = e.shiftKey ? FINE_FRAMES : STEP_FRAMES;
    const moves = {
      ArrowRight: step, ArrowUp: step, ArrowLeft: -step, ArrowDown: -step,
      PageUp: PAGE_FRAMES, PageDown: -PAGE_FRAMES, Home: -Infinity, End: Infinity,
    };
    if (!(e.key in moves)) return;
    e.preventDefault();
    e.stopPropagation();
    const frame = Math.max(0, Math.min(this.extent, this.position + moves[e.key]));
    this.onSeek(Math.round(frame));
  }

  // Arrows among the mute and solo buttons: left and right in a row, up
  // and down the tracks.
  mixKey(e) {
    const buttons = [...this.rows.querySelectorAll('.label button')];
    const at = buttons.indexOf(document.activeElement);
    if (at < 0) return;
    const moves = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -2, ArrowDown: 2 };
    let next = at + (moves[e.key] || 0);
    if (e.key === 'Home') next = 0;
    if (e.key === 'End') next = buttons.length - 1;
    if (next === at || next < 0 || next >= buttons.length) return;
    e.preventDefault();
    buttons[at].tabIndex = -1;
    buttons[next].tabIndex = 0;
    buttons[next].focus();
  }

  seekAt(event, lane) {
    const box = lane.getBoundingClientRect();
    const frac = Math.min(1, Math.max(0, (event.clientX - box.left) / box.width));
    this.onSeek(Math.round(frac * this.extent));
  }

  // The mix mask: the soloed channels, or all but the muted ones.
  mask() {
    let mask = 0;
    if (this.soloed.size > 0) {
      for (const j of this.soloed) mask |= 1 << j;
    } else {
      mask = 0xffffffff;
      for (const j of this.muted) mask &= ~(1 << j);
    }
    return mask >>> 0;
  }

  // facts: the library's facts of the song (gp2xsynth_song_facts_json);
  // extent: frames the view spans.
  show(facts, extent) {
    this.extent = Math.max(1, extent);
    this.channels = facts.channels;
    for (const set of [this.muted, this.soloed]) for (const j of [...set]) if (j > facts.channels) set.delete(j);
    const { tempo } = facts;
    const frameOf = (step) => tempo.first_step_frame + step * tempo.step_frames;
    const pct = (frame) => `${(Math.min(frame, this.extent) / this.extent) * 100}%`;

    const ticks = [];
    const seconds = this.extent / SAMPLE_RATE;
    const every = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1200].find((s) => seconds / s <= 12) || 3600;
    for (let s = 0; s * SAMPLE_RATE < this.extent; s += every) {
      const tick = document.createElement('span');
      tick.style.left = pct(s * SAMPLE_RATE);
      tick.textContent = formatTime(s * SAMPLE_RATE).replace(/\.00$/, '');
      ticks.push(tick);
    }
    this.ruler.replaceChildren(...ticks);

    const rows = facts.tracks.map((t) => {
      const row = document.createElement('div');
      row.className = 'row';
      row.dataset.track = String(t.track);
      const label = document.createElement('div');
      label.className = 'label';
      const num = document.createElement('span');
      num.className = 'num';
      num.textContent = String(t.track);
      const mute = this.toggle('M', `Mute track ${t.track}`, this.muted, t.track);
      const solo = this.toggle('S', `Solo track ${t.track}`, this.soloed, t.track);
      mute.tabIndex = t.track === 1 ? 0 : -1;
      solo.tabIndex = -1;
      mute.classList.add('mute');
      solo.classList.add('solo');
      const end = document.createElement('span');
      end.className = 'end';
      end.textContent = t.ends ? `ends ${formatTime(t.end_frame)}` : `loops ${formatTime(t.loop_frame)}`;
      const course = t.ends ? end.textContent : `goes back to entry ${t.loop_entry + 1} at ${formatTime(t.loop_frame)}`;
      end.title = `${course}, ${t.entries} entries, ${t.steps} steps`;
      label.append(num, mute, solo, end);

      const lane = document.createElement('div');
      lane.className = 'lane';
      lane.addEventListener('click', (e) => this.seekAt(e, lane));
      let alt = false, last = -1;
      for (const b of t.blocks) {
        // The library places each block (tempo changes included); frameOf
        // is the one-tempo rule, for facts without those frames.
        const start = b.first_frame ?? frameOf(b.first_step);
        if (start >= this.extent) break;
        const block = document.createElement('div');
        if (b.pattern !== last) alt = !alt;
        last = b.pattern;
        block.className = alt ? 'block' : 'block alt';
        block.style.left = pct(start);
        block.style.width = `calc(${pct(b.end_frame ?? frameOf(b.first_step + b.steps))} - ${pct(start)})`;
        block.textContent = `p${b.pattern}`;
        block.title = `entry ${b.entry + 1}: pattern ${b.pattern}, ${b.steps} steps from ${formatTime(start)}`;
        lane.append(block);
      }
      if (t.loops && t.loop_frame < this.extent) {
        const rep = document.createElement('div');
        rep.className = 'repeat';
        rep.style.left = pct(t.loop_frame);
        rep.style.right = '0';
        const mark = document.createElement('div');
        mark.className = 'loopmark';
        mark.style.left = pct(t.loop_frame);
        mark.textContent = `\u21bb ${t.loop_entry + 1}`;
        mark.title = `goes back to entry ${t.loop_entry + 1}, for ever`;
        lane.append(rep, mark);
      }
      row.append(label, lane);
      return row;
    });
    this.rows.replaceChildren(...rows);
    this.refreshRows();
  }

  toggle(text, title, set, j) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = text;
    b.title = title;
    b.setAttribute('aria-label', title);
    b.setAttribute('aria-pressed', String(set.has(j)));
    b.addEventListener('click', (e) => {
      e.stopPropagation();
      if (set.has(j)) set.delete(j); else set.add(j);
      b.setAttribute('aria-pressed', String(set.has(j)));
      this.refreshRows();
      this.onMix(this.mask());
    });
    return b;
  }

  refreshRows() {
    const mask = this.mask();
    for (const row of this.rows.children) row.classList.toggle('silent', !(mask & (1 << Number(row.dataset.track))));
  }

  // Moves the playhead to frame (clamped to the view).
  setPosition(frame) {
    this.position = frame;
    this.ruler.setAttribute('aria-valuemax', String(this.extent));
    this.ruler.setAttribute('aria-valuenow', String(Math.min(frame, this.extent)));
    this.ruler.setAttribute('aria-valuetext', `${formatTime(frame)} of ${formatTime(this.extent)}`);
    const label = this.rows.firstChild ? this.rows.firstChild.firstChild.offsetWidth : 190;
    const lane = this.container.clientWidth - label;
    this.playhead.style.left = `${label + (Math.min(frame, this.extent) / this.extent) * lane}px`;
    this.playhead.style.height = `${this.container.scrollHeight}px`;
    this.playhead.dataset.frame = String(frame);
  }
}
