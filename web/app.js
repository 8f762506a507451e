// SPDX-License-Identifier: MIT
// The playground page: wires the editor, the worker (loading, diagnostics,
// export), the AudioWorklet (playing) and the arrangement together.
import { Editor } from './editor.js';
import { Arrangement, formatTime } from './arrangement.js';
import { songLink, songFromFragment } from './share.js';
import { SAMPLE_RATE, PLAY_FRAMES, ALL_CHANNELS } from './engine.js';

const $ = (id) => document.getElementById(id);
const MAX_EXPORT_FRAMES = 30 * 60 * SAMPLE_RATE;
const LONG_VIEW_FRAMES = 10 * 60 * SAMPLE_RATE;

const state = {
  module: null,      // the compiled gp2xsynth.wasm
  builtin: '',
  facts: null,       // the library's facts of the text last analysed (no default span)
  factsText: '',
  span: null,        // the default span last found; null when the song cannot be played
  spanKnown: false,  // a span has been found for this song (perhaps for an earlier text of it)
  spanFound: null,   // a promise of the span of the text last analysed
  range: 0,          // frames the view spans and play runs to
  fade: null,        // the range's fade, {start, frames}, or null
  rangeChoice: null, // 'song' or 'play' once the reader picks one
  autoChoice: 'play',// otherwise: the song's span when it is known and not too long
  context: null,
  node: null,
  playing: false,
  position: 0,
  peak: 0,
};

function setStatus(text, bad = false) {
  const s = $('status');
  s.textContent = text;
  s.classList.toggle('bad', bad);
}

// A worker: each request carries an id, which its answer repeats. Ended,
// it turns down what it still owes with SUPERSEDED.
const SUPERSEDED = 'superseded by a newer text';
function startWorker() {
  const worker = new Worker('worker.js', { type: 'module' });
  const pending = new Map();
  let nextId = 1;
  worker.onmessage = (e) => {
    const p = pending.get(e.data.id);
    if (!p) return;
    pending.delete(e.data.id);
    if (e.data.error !== undefined) p.reject(new Error(e.data.error)); else p.resolve(e.data);
  };
  worker.onerror = (e) => setStatus(`The worker failed: ${e.message}`, true);
  return {
    busy: () => pending.size > 0,
    ask(message, transfer = []) {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        worker.postMessage({ id, ...message }, transfer);
      });
    },
    end() {
      worker.terminate();
      for (const p of pending.values()) p.reject(new Error(SUPERSEDED));
      pending.clear();
    },
  };
}

// One worker loads texts for their facts and exports; another finds
// default spans, which can take seconds (a song that ends is played up
// to where its sound settles), and is ended when a newer text comes.
const worker = startWorker();
const ask = (message, transfer) => worker.ask(message, transfer);
let spanWorker = null;

async function findSpan(text) {
  if (spanWorker && spanWorker.busy()) {
    spanWorker.end();
    spanWorker = null;
  }
  let w = spanWorker;  // this search's worker, whatever a newer one starts
  if (!w) {
    w = spanWorker = startWorker();
    await w.ask({ type: 'init', module: state.module });
  }
  return (await w.ask({ type: 'span', text })).span;
}

const editor = new Editor({
  textarea: $('song'), gutter: $('gutter'), notes: $('notes'), list: $('diagnostics'),
  onChange: () => scheduleAnalysis(),
});

const arrangement = new Arrangement({
  container: $('arrangement'), ruler: $('ruler'), rows: $('rows'), playhead: $('playhead'),
  onSeek: (frame) => seek(frame),
  onMix: (mask) => send({ type: 'mask', mask }),
});

// --- analysis, debounced while typing ---------------------------------

let analysisTimer = 0;
let analysisSerial = 0;
function scheduleAnalysis() {
  clearTimeout(analysisTimer);
  analysisTimer = setTimeout(analyse, 250);
}

async function analyse() {
  const text = editor.text;
  const serial = ++analysisSerial;
  let reply;
  try {
    reply = await ask({ type: 'analyze', text });
  } catch (err) {
    if (serial === analysisSerial) setStatus(`Could not load the song: ${err.message}`, true);
    return;
  }
  if (serial !== analysisSerial) return;  // a newer text is on its way
  state.facts = reply.facts;
  state.factsText = text;
  editor.show(reply.facts.diagnostics);
  updateRanges();
  showFacts();
  document.body.dataset.analysed = String(serial);
  if (state.node && playable()) send({ type: 'song', text, endFrame: state.range, fade: state.fade });
  state.spanFound = findSpan(text);
  spanArrives(serial, state.spanFound);
}

// The default span of the text analysed as serial, once found: the range
// follows it unless a newer text has come.
async function spanArrives(serial, found) {
  let value;
  try {
    value = await found;
  } catch (err) {
    if (err.message !== SUPERSEDED && serial === analysisSerial) setStatus(`Could not find the song's length: ${err.message}`, true);
    return;
  }
  if (serial !== analysisSerial) return;
  state.span = value;
  state.spanKnown = true;
  state.autoChoice = value && value.end_frame <= LONG_VIEW_FRAMES ? 'song' : 'play';
  updateRanges();
  if (value && value.capped) setStatus(ceilingNotice(value));
  document.body.dataset.spanned = String(serial);
}

// What songtool render warns of a song whose loops and fade outlast the
// default length's ceiling: the range stops there.
function ceilingNotice(span) {
  const passes = span.loops === 1 ? 'pass' : 'passes';
  return `The song would play ${formatTime(span.full_end_frame)} (${span.loops} ${passes} of its loop and the fade); ` +
    `its range stops after the ceiling of ${formatTime(span.end_frame)}.`;
}

function playable() { return state.facts && state.facts.tempo.samples_per_step > 0; }

// What the song's range says of its default span: as songtool render plays
// a song file, to where its sound settles or its loops and their fade.
function spanLabel(span) {
  if (!span) return 'no default length: the song cannot be played';
  const until = formatTime(span.end_frame);
  if (span.kind === 'ends') return `to where the sound settles (${until})`;
  if (span.kind === 'gave_up') return `an hour: the sound does not settle (${until})`;
  if (span.capped) return `an hour: the loops and fade would take ${formatTime(span.full_end_frame)} (${until})`;
  const times = span.loops === 2 ? 'twice' : `${span.loops} times`;
  return `loops ${times}, then fades out over ${span.fade_frames / SAMPLE_RATE} s (${until})`;
}

// The view's and play's range: the song's default span, or the handheld's
// play time, which the player gives every song. Until the span of a new
// song is found the range stays on the play time; while a song is being
// edited it keeps the span last found.
function updateRanges() {
  const f = state.facts;
  const select = $('range');
  const span = state.span;
  const options = [
    ['song', state.spanKnown ? spanLabel(span) : 'finding the default length\u2026', !span],
    ['play', `handheld's play time (${formatTime(PLAY_FRAMES)})`, false],
  ];
  select.replaceChildren(...options.map(([value, label, disabled]) => {
    const o = document.createElement('option');
    o.value = value;
    o.textContent = label;
    o.disabled = disabled;
    return o;
  }));
  const choice = span ? state.rangeChoice || state.autoChoice : 'play';
  select.value = choice;
  state.range = choice === 'song' ? span.end_frame : PLAY_FRAMES;
  state.fade = choice === 'song' ? spanFade(span) : null;
  $('export-seconds').placeholder = (state.range / SAMPLE_RATE).toFixed(2);
  arrangement.show(f, state.range);
  arrangement.setPosition(state.position);
  send({ type: 'range', endFrame: state.range, fade: state.fade });
  updateClock();
}

function addFact(list, term, value) {
  const dt = document.createElement('dt');
  dt.textContent = term;
  const dd = document.createElement('dd');
  dd.textContent = value;
  list.push(dt, dd);
}

function showFacts() {
  const f = state.facts;
  const items = [];
  const errors = f.diagnostics.filter((d) => d.severity === 'error').length;
  const warnings = f.diagnostics.length - errors;
  if (f.tempo.samples_per_step > 0) {
    addFact(items, 'Tempo', `${f.tempo.bpm} bpm, ${f.tempo.samples_per_step} samples per step, steps ${(f.tempo.step_frames / SAMPLE_RATE * 1000).toFixed(2)} ms apart`);
  } else {
    addFact(items, 'Tempo', 'none: the song cannot be played');
  }
  let length;
  if (f.channels === 0) length = 'no channels';
  else if (f.length.ends) {
    const last = f.tracks.reduce((a, t) => (t.end_frame > a.end_frame ? t : a), f.tracks[0]);
    length = `${formatTime(f.length.end_frame)}: track ${last.track} ends last`;
  } else {
    const n = f.length.loop_tracks;
    length = `loops for ever (${n} track${n === 1 ? '' : 's'}); track ${f.length.loop_track} goes back to entry ${f.length.loop_entry + 1} at ${formatTime(f.length.loop_frame)}`;
  }
  addFact(items, 'Length', length);
  addFact(items, 'Channels', `${f.channels}; ${errors} error${errors === 1 ? '' : 's'}, ${warnings} warning${warnings === 1 ? '' : 's'}`);
  $('facts').replaceChildren(...items);
}

// --- playing ------------------------------------------------------------

function send(message) {
  if (state.node) state.node.port.postMessage(message);
}

async function ensureAudio() {
  if (state.node) return;
  const context = new AudioContext({ sampleRate: SAMPLE_RATE, latencyHint: 'playback' });
  await context.audioWorklet.addModule('worklet.js');
  const node = new AudioWorkletNode(context, 'gp2xsynth', {
    numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2],
    processorOptions: { module: state.module },
  });
  node.connect(context.destination);
  node.port.onmessage = (e) => workletMessage(e.data);
  state.context = context;
  state.node = node;
  send({ type: 'loop', loop: $('loop').checked });
  send({ type: 'mask', mask: arrangement.mask() });
  send({ type: 'song', text: state.factsText, endFrame: state.range, fade: state.fade });
  send({ type: 'seek', frame: state.position });
}

function workletMessage(m) {
  if (m.type === 'error') {
    setStatus(`Playing stopped: ${m.message}`, true);
    return;
  }
  state.playing = m.playing;
  state.position = m.position;
  state.peak = Math.max(state.peak, m.peak);
  const t = $('transport');
  t.dataset.playing = m.playing ? '1' : '0';
  t.dataset.position = String(m.position);
  t.dataset.peak = String(state.peak);
  t.dataset.stretchStart = String(m.stretchStart);
  t.dataset.stretchFrames = String(m.stretchFrames);
  t.dataset.stretchHash = String(m.stretchHash);
  $('play').textContent = m.playing ? 'Pause' : 'Play';
  arrangement.setPosition(m.position);
  updateClock();
}

function updateClock() {
  $('clock').textContent = `${formatTime(state.position)} / ${formatTime(state.range)}`;
}

async function playPause() {
  if (!state.module || !playable()) {
    setStatus('The song has no tempo line, so it cannot be played.', true);
    return;
  }
  try {
    await ensureAudio();
    await state.context.resume();
  } catch (err) {
    setStatus(`No sound: ${err.message}`, true);
    return;
  }
  if (state.playing) {
    send({ type: 'pause' });
  } else {
    if (state.factsText !== editor.text) await analyse();
    state.peak = 0;
    send({ type: 'play' });
  }
}

function stop() {
  send({ type: 'pause' });
  seek(0);
}

function seek(frame) {
  state.position = frame;
  send({ type: 'seek', frame });
  arrangement.setPosition(frame);
  updateClock();
}

// --- export -------------------------------------------------------------

// Seconds as songtool reads them: whole and fraction in integers, halves up.
function parseSeconds(text) {
  const m = /^(\d*)(?:\.(\d{1,9}))?$/.exec(text.trim());
  if (!m || (m[1] === '' && m[2] === undefined)) return null;
  const whole = Number(m[1] || '0');
  const fraction = m[2] || '';
  const scale = 10 ** fraction.length;
  return whole * SAMPLE_RATE + Math.floor((Number(fraction || '0') * SAMPLE_RATE + Math.floor(scale / 2)) / scale);
}

// An empty length exports the range: the song's default span, faded as
// songtool render fades it, or the handheld's play time; a length in
// seconds exports that, never faded, as songtool render --seconds.
async function exportLength(field, text) {
  if (field.trim() !== '') return { frames: parseSeconds(field), fade: null };
  if ($('range').value !== 'song') return { frames: PLAY_FRAMES, fade: null };
  if (state.factsText !== text) await analyse();
  const span = await state.spanFound;
  if (!span) return { frames: null, fade: null };
  return { frames: span.end_frame, fade: spanFade(span) };
}

// The fade of a default span ({start, frames}, in song frames), or null.
function spanFade(span) {
  return span.fade_frames > 0 ? { start: span.fade_start, frames: span.fade_frames } : null;
}

async function exportWav() {
  const text = editor.text;
  let length;
  try {
    length = await exportLength($('export-seconds').value, text);
  } catch (err) {
    setStatus(`Export refused: ${err.message}`, true);
    return;
  }
  const { frames, fade } = length;
  if (frames === null || frames > MAX_EXPORT_FRAMES) {
    setStatus(`WAV length: a number of seconds such as 10 or 2.5, at most 1800; empty for the range, ${$('range').selectedOptions[0].textContent}.`, true);
    return;
  }
  const mask = arrangement.mask();
  setStatus(`Rendering ${frames} frames\u2026`);
  $('export').disabled = true;
  try {
    const reply = await ask({ type: 'render', text, frames, mask, fade });
    const blob = new Blob([reply.wav], { type: 'audio/wav' });
    const url = URL.createObjectURL(blob);
    const a = document.createElement('a');
    a.href = url;
    a.download = text === state.builtin ? 'builtin.wav' : 'song.wav';
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
    const seconds = frames / SAMPLE_RATE;
    const speed = reply.ms > 0 ? `, ${Math.round((seconds * 1000) / reply.ms)} times real time` : '';
    const mixed = mask === ALL_CHANNELS ? '' : ' (with the mute and solo settings)';
    const faded = fade ? `, faded out over the last ${(fade.frames / SAMPLE_RATE).toFixed(2)} s` : '';
    setStatus(`Exported ${seconds.toFixed(2)} s, ${frames} frames${mixed}${faded}: rendered in ${reply.ms.toFixed(0)} ms${speed}.`);
    $('export').dataset.ms = String(reply.ms);
    $('export').dataset.frames = String(frames);
  } catch (err) {
    setStatus(`Export refused: ${err.message}`, true);
  } finally {
    $('export').disabled = false;
  }
}

// --- songs: built-in, examples, share links ---------------------------

function setSong(text) {
  editor.text = text;
  state.rangeChoice = null;
  state.autoChoice = 'play';
  state.span = null;
  state.spanKnown = false;
  state.position = 0;
  send({ type: 'pause' });
  send({ type: 'seek', frame: 0 });
  analyse();
}

async function chooseSong(value) {
  if (value === 'builtin') {
    setSong(state.builtin);
    return;
  }
  try {
    const r = await fetch(value);
    if (!r.ok) throw new Error(`${r.status} ${r.statusText}`);
    setSong(await r.text());
  } catch (err) {
    setStatus(`Could not load ${value}: ${err.message}`, true);
  }
}

function songFromLocation() {
  if (!location.hash) return null;
  const text = songFromFragment(location.hash);
  if (text === null) setStatus('The link carries no song that can be read; showing the built-in song.', true);
  return text;
}

function share() {
  const link = songLink(editor.text, location.href);
  history.replaceState(null, '', link);
  const field = $('share-link');
  field.value = link;
  field.select();
  if (navigator.clipboard) navigator.clipboard.writeText(link).then(() => setStatus('Link copied: it carries the whole song.'), () => {});
}

// --- start --------------------------------------------------------------

function wire() {
  $('play').addEventListener('click', playPause);
  $('stop').addEventListener('click', stop);
  $('loop').addEventListener('change', (e) => send({ type: 'loop', loop: e.target.checked }));
  $('range').addEventListener('change', (e) => {
    state.rangeChoice = e.target.value;
    updateRanges();
  });
  $('examples').addEventListener('change', (e) => chooseSong(e.target.value));
  $('share').addEventListener('click', share);
  $('export').addEventListener('click', exportWav);
  window.addEventListener('hashchange', () => {
    const text = songFromLocation();
    if (text !== null && text !== editor.text) setSong(text);
  });
  window.addEventListener('resize', () => arrangement.setPosition(state.position));
  document.addEventListener('keydown', (e) => {
    const inEditor = e.target === $('song') || e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement;
    if ((e.ctrlKey || e.metaKey) && e.key === 'Enter') { e.preventDefault(); playPause(); }
    else if (e.key === 'Escape') { e.preventDefault(); stop(); }
    else if (e.key === ' ' && !inEditor && !(e.target instanceof HTMLButtonElement)) { e.preventDefault(); playPause(); }
  });
}

async function start() {
  wire();
  try {
    const response = await fetch('dist/gp2xsynth.wasm');
    if (!response.ok) throw new Error(`dist/gp2xsynth.wasm: ${response.status} (build it with the wasm preset)`);
    state.module = await WebAssembly.compile(await response.arrayBuffer());
    const reply = await ask({ type: 'init', module: state.module });
    state.builtin = reply.builtin;
    const shared = songFromLocation();
    editor.text = shared !== null ? shared : state.builtin;
    await analyse();
    if (!$('status').classList.contains('bad')) setStatus(`Engine ${reply.version} ready: the same frames as the handheld. Ctrl+Enter plays.`);
    document.body.dataset.ready = '1';
  } catch (err) {
    setStatus(`The engine could not start: ${err.message}`, true);
  }
}

start();
