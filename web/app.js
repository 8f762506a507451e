// SPDX-License-Identifier: MIT
// The playground page: wires the editor, the worker (loading, diagnostics,
// export), the AudioWorklet (playing) and the arrangement together, and
// keeps the reader's text: a draft in this browser as they type, a
// question before another song replaces edits, files to open and save,
// and share links that follow the text once shared.
import { Editor } from './editor.js';
import { Arrangement, formatTime } from './arrangement.js';
import { songLink, songFromFragment, MAX_LINK_CHARS } from './share.js';
import { SAMPLE_RATE, PLAY_FRAMES, ALL_CHANNELS } from './engine.js';
import { Drafts } from './drafts.js';
import { instrumentLines, instrumentAt, noteOfKey, noteName, NOTE_KEYS, auditionText, isFormat2 } from './hear.js';
import { showHelp } from './help.js';

const $ = (id) => document.getElementById(id);
const MAX_EXPORT_FRAMES = 30 * 60 * SAMPLE_RATE;
const LONG_VIEW_FRAMES = 10 * 60 * SAMPLE_RATE;
const MAX_SONG_BYTES = 4 * 1024 * 1024;  // as for a song file: the library's limit
const PROGRESS_AFTER_MS = 300;            // a seek shows its progress once it takes this long
const DRAFT_DELAY_MS = 300;
const CLAMP_HOLD_MS = 1500;               // a side's clamp mark stays this long after the last clamp

const state = {
  module: null,      // the compiled gp2xsynth.wasm
  builtin: '',
  facts: null,       // the library's facts of the text last analysed (no default span)
  factsText: '',     // the text (as loaded: engineText) they are of
  record: null,      // its playable record (gp2xsynth_song_record), for the worklet
  span: null,        // the default span last found; null when the song cannot be played
  spanKnown: false,  // a span has been found for this song (perhaps for an earlier text of it)
  spanText: null,    // the text the span was found for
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
  clampedAt: { left: 0, right: 0 },  // when a side last reached the mix's clamp (Date.now())
  auditionSerial: 0,
  levelsTimer: 0,
  playingText: null, // the text the worklet plays (or is bringing to its position)
  pendingSince: 0,   // when the worklet's seek under way began (0: none)
  // Where the text came from: {kind: 'builtin' | 'example' | 'file' | 'link',
  // name, raw, value}, raw as read (carriage returns kept). The text is
  // unsaved when it differs from raw as the editor shows it.
  source: null,
  shared: false,     // the address follows the text
  statusText: '',
  linesOf: null,     // the text patternLines was made from
  patternLines: null,// pattern number -> the line that defines it
};

function setStatus(text, bad = false) {
  const s = $('status');
  s.textContent = text;
  s.classList.toggle('bad', bad);
  state.statusText = text;
}

// A textarea keeps no lone carriage return (nor CR LF): the text as the
// editor shows it.
const shown = (raw) => raw.replace(/\r\n?/g, '\n');

// The text to load: the source's own bytes while the editor shows them
// unchanged (so carriage returns mean what they mean to songtool), else
// the editor's text.
function engineText() {
  const text = editor.text;
  return state.source && shown(state.source.raw) === text ? state.source.raw : text;
}

const unsaved = () => !state.source || shown(state.source.raw) !== editor.text;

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
  textarea: $('song'), gutter: $('gutter'), highlight: $('highlight'), list: $('diagnostics'),
  onChange: () => { scheduleAnalysis(); scheduleDraft(); showSource(); },
});

const arrangement = new Arrangement({
  container: $('arrangement'), ruler: $('ruler'), rows: $('rows'), playhead: $('playhead'),
  onSeek: (frame) => seek(frame),
  onMix: (mask) => send({ type: 'mask', mask }),
});

const drafts = new Drafts(window.localStorage, window.sessionStorage);

// --- analysis, debounced while typing ---------------------------------

let analysisTimer = 0;
let analysisSerial = 0;
function scheduleAnalysis() {
  clearTimeout(analysisTimer);
  analysisTimer = setTimeout(analyse, 250);
}

// The limit's message for a text over 4 MiB, or null.
function tooLong(text) {
  if (text.length * 3 <= MAX_SONG_BYTES) return null;
  const bytes = new TextEncoder().encode(text).length;
  if (bytes <= MAX_SONG_BYTES) return null;
  return `the text is ${(bytes / 1048576).toFixed(2)} MiB (${bytes} bytes); a song is at most 4 MiB ` +
    `(${MAX_SONG_BYTES} bytes), as for a song file: make it shorter`;
}

async function analyse() {
  clearTimeout(analysisTimer);
  const text = engineText();
  const serial = ++analysisSerial;
  const limit = tooLong(text);
  if (limit !== null) {
    state.facts = null;
    state.factsText = text;
    editor.show([{ line: 0, severity: 'error', message: limit }]);
    $('facts').replaceChildren();
    setStatus(`Not loaded: ${limit}.`, true);
    document.body.dataset.analysed = String(serial);
    return;
  }
  let reply;
  try {
    reply = await ask({ type: 'analyze', text, playing: state.playingText });
  } catch (err) {
    if (serial === analysisSerial) setStatus(`Could not load the song: ${err.message}`, true);
    return;
  }
  if (serial !== analysisSerial) return;  // a newer text is on its way
  if ($('status').classList.contains('bad') && state.statusText.startsWith('Not loaded:')) setStatus('Loaded.');
  state.facts = reply.facts;
  state.factsText = text;
  editor.show(reply.facts.diagnostics);
  updateRanges();
  showFacts();
  showInstruments();
  document.body.dataset.analysed = String(serial);
  if (reply.record) state.record = reply.record;  // when the same, the record before plays as this one
  if (state.node && playable() && !(reply.same && state.playingText !== null)) playText(text);
  if (state.shared) followLink();
  state.spanFound = findSpan(text);
  spanArrives(serial, state.spanFound);
}

// Hands the worklet a new song, as the record the worker loaded: it plays
// on the old one until the new one has reached the playing position.
function playText(text) {
  state.playingText = text;
  // A copy of its own is handed over, not cloned on the audio thread.
  const record = state.record.slice(0);
  if (state.node) state.node.port.postMessage({ type: 'song', record, endFrame: state.range, fade: state.fade }, [record]);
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
  state.spanText = state.factsText;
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
  // A span found for an earlier text may be far too short for this one:
  // until this one's is found, play runs at least to where its tracks end.
  if (choice === 'song' && state.spanText !== state.factsText && f && f.tempo.samples_per_step > 0) {
    const until = Math.max(state.range, f.length.ends ? f.length.end_frame : PLAY_FRAMES);
    if (until > state.range) {
      state.range = until;
      state.fade = null;
    }
  }
  $('export-seconds').placeholder = (state.range / SAMPLE_RATE).toFixed(2);
  if (f) arrangement.show(f, state.range);
  arrangement.setPosition(state.position);
  send({ type: 'range', endFrame: state.range, fade: state.fade });
  sendLoop();
  updateClock();
}

// What Loop repeats: the song's own loop, from where its lowest looping
// track first plays the entry it goes back to until it goes back; else
// the range from the start.
function songLoop(f) {
  if (!f || f.length.ends || f.tempo.samples_per_step <= 0) return null;
  const t = f.tracks[f.length.loop_track - 1];
  const b = t && t.blocks.find((x) => x.entry >= f.length.loop_entry);
  if (!b || b.first_frame === undefined || b.first_frame >= f.length.loop_frame) return null;
  return { start: b.first_frame, end: f.length.loop_frame };
}

// The region typed in Loop's field, FROM-TO in seconds or m:ss (such as
// 0:10-0:20), as frames; null when empty; false when unreadable.
function chosenRegion() {
  const field = $('loop-region');
  const text = field.value.trim();
  field.removeAttribute('aria-invalid');
  if (text === '') return null;
  const parts = text.split('-');
  const [start, end] = parts.length === 2 ? parts.map(parseSeconds) : [null, null];
  if (start === null || end === null || end <= start) {
    field.setAttribute('aria-invalid', 'true');
    return false;
  }
  return { start, end };
}

function sendLoop() {
  const chosen = chosenRegion();
  if (chosen === false) setStatus('Loop region: write FROM-TO, such as 0:10-0:20 or 2.5-4; the loop plays the song\'s loop meanwhile.', true);
  const region = chosen || songLoop(state.facts);
  const box = $('loop');
  const what = chosen ? 'the chosen region' : 'the song\'s loop';
  box.parentElement.title = region
    ? `Play ${what} again and again: ${formatTime(region.start)} to ${formatTime(region.end)}, with no gap`
    : 'Start again at the end of the range, with no gap';
  box.dataset.start = region ? String(region.start) : '0';
  box.dataset.end = region ? String(region.end) : String(state.range);
  send({ type: 'loop', loop: box.checked, region });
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
  sendLoop();
  send({ type: 'mask', mask: arrangement.mask() });
  if (state.record && playable()) playText(state.factsText);  // an instrument may be heard before the song can play
  send({ type: 'seek', frame: state.position });
}

function workletMessage(m) {
  if (m.type === 'error') {
    setStatus(`Playing stopped: ${m.message}`, true);
    return;
  }
  if (m.type === 'audition') {
    if (m.serial !== state.auditionSerial) return;
    const h = $('hear');
    h.dataset.heardFrames = String(m.frames);
    h.dataset.heardHash = String(m.hash);
    h.dataset.heard = String(m.serial);
    return;
  }
  showLevels(m);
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
  t.dataset.longestCallFrames = String(m.longestCallFrames);
  t.dataset.longestCallMs = String(m.longestCallMs);
  t.dataset.longestMessageMs = String(m.longestMessageMs);
  t.dataset.sliceMax = String(m.sliceMax);
  t.dataset.pending = m.pending ? '1' : '0';
  $('play').textContent = m.playing ? 'Pause' : 'Play';
  showProgress(m.pending);
  editor.showPlayed(m.position > 0 ? playedLine(m.position) : 0);
  arrangement.setPosition(m.position);
  updateClock();
}

// Each side's peak since the last report, and the clamp, held a moment.
function showLevels(m) {
  const now = Date.now();
  for (const [side, peak, clamped] of [['left', m.peakLeft, m.clampLeft], ['right', m.peakRight, m.clampRight]]) {
    $(`meter-${side}`).value = peak;
    if (clamped) {
      state.clampedAt[side] = now;
      $('transport').dataset[`clamped${side === 'left' ? 'Left' : 'Right'}`] = '1';
    }
    const mark = $(`clamp-${side}`);
    const on = now - state.clampedAt[side] < CLAMP_HOLD_MS;
    mark.classList.toggle('on', on);
    mark.textContent = on ? `${side === 'left' ? 'L' : 'R'} clamps` : '';
  }
  if (!m.playing && !m.auditioning) {
    clearTimeout(state.levelsTimer);
    state.levelsTimer = setTimeout(() => showLevels({ peakLeft: 0, peakRight: 0 }), CLAMP_HOLD_MS);
  }
}

// --- hearing one instrument ---------------------------------------------

// The instruments of the text in the Instrument list, the chosen one kept.
function showInstruments() {
  const select = $('hear-instrument');
  const was = select.value;
  const lines = instrumentLines(editor.text);
  select.replaceChildren(...lines.map((i) => {
    const o = document.createElement('option');
    o.value = String(i.channel);
    o.textContent = `i${i.channel}: ${i.text.replace(/^\s*i\s*\d+\s*:\s*/, '')}`;
    return o;
  }));
  if (lines.some((i) => String(i.channel) === was)) select.value = was;
  $('hear-play').disabled = lines.length === 0;
}

function chosenInstrument() {
  const n = Number($('hear-instrument').value);
  return instrumentLines(editor.text).find((i) => i.channel === n) || null;
}

// Plays note on the instrument alone, through the engine: a song of
// its own (hear.js), loaded by the worker, played on top by the worklet.
async function hear(instrument, note) {
  if (!state.module || !instrument || !note) return;
  const serial = ++state.auditionSerial;
  const text = auditionText(instrument, note, isFormat2(editor.text));
  const h = $('hear');
  h.dataset.text = text;
  h.dataset.note = note;
  try {
    await ensureAudio();
    await state.context.resume();
  } catch (err) {
    setStatus(`No sound: ${err.message}`, true);
    return;
  }
  let reply;
  try {
    reply = await ask({ type: 'audition', text });
  } catch (err) {
    setStatus(`Could not play instrument ${instrument.channel}: ${err.message}`, true);
    return;
  }
  if (serial !== state.auditionSerial) return;  // a newer note came meanwhile
  if (reply.problem) {
    setStatus(`Instrument ${instrument.channel} cannot be played: ${reply.problem}`, true);
    return;
  }
  h.dataset.frames = String(reply.frames);
  state.node.port.postMessage({ type: 'audition', record: reply.record, frames: reply.frames, serial }, [reply.record]);
  $('hear-now').textContent = `${note} on instrument ${instrument.channel}`;
}

const chosenNote = () => noteName(Number($('hear-octave').value), Number($('hear-note').value));

// A click in the editor on an instrument line plays it (not a drag that
// selects); Alt+Enter plays the line the caret is on.
function hearLineAtCaret() {
  const t = $('song');
  if (t.selectionStart !== t.selectionEnd) return;
  const line = t.value.slice(0, t.selectionStart).split('\n').length;
  const instrument = instrumentAt(t.value, line);
  if (!instrument) return;
  showInstruments();
  $('hear-instrument').value = String(instrument.channel);
  hear(instrument, chosenNote());
}

// The note keys, while Keys play notes is on and no text field has focus.
function noteKey(e) {
  if (!$('keys-mode').checked || e.ctrlKey || e.metaKey || e.altKey || e.repeat) return false;
  const t = e.target;
  if (t === $('song') || (t instanceof HTMLInputElement && t.type === 'text') || t instanceof HTMLSelectElement) return false;
  const note = noteOfKey(e.key.toLowerCase(), Number($('hear-octave').value));
  if (!note) return false;
  e.preventDefault();
  hear(chosenInstrument(), note);
  return true;
}

// The key map beside Keys play notes: which key plays which note.
function showKeys() {
  const octave = Number($('hear-octave').value);
  const rows = NOTE_KEYS.map((keys, row) => keys.map((k, i) => `${k.toUpperCase()} ${noteName(octave, 12 * row + i) || '-'}`).join('  '));
  $('keys-map').textContent = `${rows[1]}\n${rows[0]}`;
}

// The line of the pattern the lowest track that plays is in at frame
// (0: none), for the editor to mark.
function playedLine(frame) {
  const f = state.facts;
  if (!f || f.tempo.samples_per_step <= 0 || frame < f.tempo.first_step_frame) return 0;
  const step = Math.floor((frame - f.tempo.first_step_frame) / f.tempo.step_frames);
  for (const t of f.tracks) {
    // Blocks carry their frames (tempo changes included); older facts only steps.
    const b = t.blocks.find((x) => x.first_frame !== undefined
      ? x.first_frame <= frame && frame < x.end_frame
      : x.first_step <= step && step < x.first_step + x.steps);
    if (b) return patternLine(b.pattern);
  }
  return 0;
}

// The line that defines pattern n in the editor's text, or 0.
function patternLine(n) {
  if (state.linesOf !== editor.text) {
    state.linesOf = editor.text;
    state.patternLines = new Map();
    editor.text.split('\n').forEach((line, i) => {
      const m = /^\s*p(\d+)\s*:/.exec(line);
      if (m && !state.patternLines.has(Number(m[1]))) state.patternLines.set(Number(m[1]), i + 1);
    });
  }
  return state.patternLines.get(n) || 0;
}

// A seek or an edit that takes more than a moment says how far it is.
function showProgress(pending) {
  const p = $('progress');
  if (!pending) {
    state.pendingSince = 0;
    p.textContent = '';
    return;
  }
  if (!state.pendingSince) state.pendingSince = Date.now();
  if (Date.now() - state.pendingSince < PROGRESS_AFTER_MS) return;
  const pct = pending.target > 0 ? Math.floor((100 * pending.at) / pending.target) : 100;
  p.textContent = pending.follow
    ? `Bringing the edited song to ${formatTime(pending.target)}: ${pct} %; the version before plays on meanwhile.`
    : `Moving to ${formatTime(pending.target)}: ${pct} %; Stop or another click cancels.`;
}

function updateClock() {
  $('clock').textContent = `${formatTime(state.position)} / ${formatTime(state.range)}`;
}

async function playPause() {
  if (!state.module) return;
  // A text typed or pasted since the last analysis is loaded first: what
  // is said of it is said of this text.
  if (state.factsText !== engineText()) await analyse();
  if (!playable()) {
    setStatus(state.facts ? 'The song has no tempo line, so it cannot be played.' : state.statusText, true);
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
    state.peak = 0;
    delete $('transport').dataset.clampedLeft;
    delete $('transport').dataset.clampedRight;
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

// Seconds as songtool reads them: whole and fraction in integers, halves
// up; also m:ss and h:mm:ss, each part below 60 after the first.
function parseSeconds(text) {
  const parts = text.trim().split(':');
  if (parts.length > 3) return null;
  const m = /^(\d*)(?:\.(\d{1,9}))?$/.exec(parts.pop());
  if (!m || (m[1] === '' && m[2] === undefined)) return null;
  let whole = Number(m[1] || '0');
  let scale = 1;
  for (let i = parts.length - 1; i >= 0; i--) {
    if (!/^\d+$/.test(parts[i])) return null;
    if (scale === 1 && whole >= 60) return null;
    scale *= 60;
    whole += Number(parts[i]) * scale;
  }
  if (parts.length > 0 && m[1].length !== 2) return null;
  const fraction = m[2] || '';
  const fscale = 10 ** fraction.length;
  return whole * SAMPLE_RATE + Math.floor((Number(fraction || '0') * SAMPLE_RATE + Math.floor(fscale / 2)) / fscale);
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

// The song's name for files: its file's or example's name, else "song".
function songName() {
  return state.source && state.source.name ? state.source.name : 'song';
}

function download(blob, name) {
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60000);
}

async function exportWav() {
  const text = engineText();
  let length;
  try {
    length = await exportLength($('export-seconds').value, text);
  } catch (err) {
    setStatus(`Export refused: ${err.message}`, true);
    return;
  }
  const { frames, fade } = length;
  if (frames === null || frames > MAX_EXPORT_FRAMES) {
    setStatus(`WAV length: seconds such as 10 or 2.5, or m:ss such as 1:30, at most 30:00; empty for the range, ${$('range').selectedOptions[0].textContent}.`, true);
    return;
  }
  const mask = arrangement.mask();
  setStatus(`Rendering ${frames} frames\u2026`);
  $('export').disabled = true;
  try {
    const reply = await ask({ type: 'render', text, frames, mask, fade });
    download(new Blob([reply.wav], { type: 'audio/wav' }), `${songName()}.wav`);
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

// --- songs: built-in, examples, files, share links, drafts -------------

// Asks before another song replaces unsaved edits (the answer: true to go
// on). The editor's undo brings the text back afterwards.
function confirmReplace(what) {
  if (!unsaved() || editor.text === '') return Promise.resolve(true);
  const dialog = $('replace-dialog');
  $('replace-what').textContent = what;
  return new Promise((resolve) => {
    const done = (answer) => {
      dialog.removeEventListener('close', onClose);
      $('replace-yes').onclick = $('replace-no').onclick = null;
      if (dialog.open) dialog.close();
      resolve(answer);
    };
    const onClose = () => done(false);
    dialog.addEventListener('close', onClose);
    $('replace-yes').onclick = () => done(true);
    $('replace-no').onclick = () => done(false);
    dialog.showModal();
    $('replace-no').focus();
  });
}

// Shows a song from a source ({kind, name, raw, value}) in place of the
// text, as one undoable edit.
function setSong(source, undoable = true) {
  state.source = source;
  state.shared = false;
  if (undoable) editor.replace(shown(source.raw)); else editor.text = shown(source.raw);
  state.rangeChoice = null;
  state.autoChoice = 'play';
  state.span = null;
  state.spanKnown = false;
  state.position = 0;
  send({ type: 'pause' });
  send({ type: 'seek', frame: 0 });
  showSource();
  saveDraft();
  analyse();
}

// The Song list shows what is loaded; "unsaved" marks edits.
function showSource() {
  const select = $('examples');
  let mine = select.querySelector('option[value="current"]');
  const s = state.source;
  const listed = s && (s.kind === 'builtin' || s.kind === 'example');
  if (listed) {
    if (mine) mine.remove();
    select.value = s.value;
  } else {
    if (!mine) {
      mine = document.createElement('option');
      mine.value = 'current';
      select.prepend(mine);
    }
    mine.textContent = !s ? 'Your text' : s.kind === 'file' ? `File: ${s.name}.txt` : 'Shared link';
    select.value = 'current';
  }
  const edited = unsaved();
  $('unsaved').hidden = !edited;
  document.title = `${edited ? '\u2022 ' : ''}gp2xsynth playground`;
}

const exampleName = (value) => value.replace(/^.*\//, '').replace(/\.txt$/, '');

async function chooseSong(value) {
  if (value === 'current') return;
  const label = $('examples').selectedOptions[0].textContent;
  if (!(await confirmReplace(label))) {
    showSource();
    return;
  }
  if (value === 'builtin') {
    setSong({ kind: 'builtin', name: 'builtin', raw: state.builtin, value });
    return;
  }
  try {
    const r = await fetch(value);
    if (!r.ok) throw new Error(`${r.status} ${r.statusText}`);
    setSong({ kind: 'example', name: exampleName(value), raw: await r.text(), value });
  } catch (err) {
    setStatus(`Could not load ${value}: ${err.message}`, true);
    showSource();
  }
}

// Reads a dropped or picked file as its bytes say (UTF-8, carriage
// returns kept).
async function openFile(file) {
  if (!file) return;
  if (!(await confirmReplace(file.name))) return;
  if (file.size > MAX_SONG_BYTES) {
    setStatus(`Not opened: ${file.name} is ${file.size} bytes; a song is at most 4 MiB (${MAX_SONG_BYTES} bytes).`, true);
    return;
  }
  const raw = new TextDecoder('utf-8').decode(await file.arrayBuffer());
  setSong({ kind: 'file', name: file.name.replace(/\.txt$/i, '') || 'song', raw });
  setStatus(`Opened ${file.name}. Ctrl+Z in the editor brings back the text before.`);
}

function saveFile() {
  const raw = engineText();
  download(new Blob([raw], { type: 'text/plain;charset=utf-8' }), `${songName()}.txt`);
  state.source = { kind: 'file', name: songName(), raw };
  showSource();
  saveDraft();
  setStatus(`Saved as ${songName()}.txt in your downloads.`);
}

// The address's song: null when it carries none.
async function songFromLocation() {
  if (!location.hash) return null;
  return songFromFragment(location.hash);
}

const linkProblem = (read) => `The link carries no song that can be read (${read.error})`;

async function openLink(read, atStart) {
  if (read.error) {
    setStatus(`${linkProblem(read)}; ${atStart ? 'showing' : 'the editor keeps'} ${atStart ? 'the built-in song' : 'its text'}.`, true);
    return false;
  }
  if (!atStart && read.text === engineText()) return true;
  if (!atStart && !(await confirmReplace('the song of the link'))) return false;
  setSong({ kind: 'link', name: 'shared', raw: read.text }, !atStart);
  state.shared = true;
  if (!read.checked) setStatus('Opened an older link, which carries no checksum: if it was cut short, so is its song.');
  return true;
}

// A link of the text, if a browser opens one that long; else null with
// the status saying so and offering the file instead.
async function linkOrFile() {
  const link = await songLink(engineText(), location.href);
  if (link.length <= MAX_LINK_CHARS) return link;
  setStatus(`The link would be ${link.length} characters, more than a browser opens (${MAX_LINK_CHARS}): ` +
    'use Save and share the file instead.', true);
  $('save').focus();
  return null;
}

async function share() {
  const link = await linkOrFile();
  const field = $('share-link');
  if (link === null) {
    field.value = '';
    return;
  }
  history.replaceState(null, '', link);
  state.shared = true;
  state.source = { kind: 'link', name: songName() === 'song' ? 'shared' : songName(), raw: engineText() };
  showSource();
  field.value = link;
  field.select();
  setStatus(`Link made: ${link.length} characters, the whole song; the address follows your edits from now on.`);
  if (navigator.clipboard) navigator.clipboard.writeText(link).then(() => setStatus(`Link copied: ${link.length} characters, the whole song; the address follows your edits from now on.`), () => {});
}

// Once shared, the address carries the text as it is now.
async function followLink() {
  const text = engineText();
  const link = await songLink(text, location.href);
  if (text !== engineText() || !state.shared) return;
  if (link.length > MAX_LINK_CHARS) {
    history.replaceState(null, '', location.href.split('#')[0]);
    state.shared = false;
    setStatus(`The song has grown past what a link can carry (${MAX_LINK_CHARS} characters): the address no longer follows it; use Save.`, true);
    return;
  }
  history.replaceState(null, '', link);
  $('share-link').value = link;
  state.source = { ...state.source, kind: 'link', raw: text };
  showSource();
}

let draftTimer = 0;
function scheduleDraft() {
  clearTimeout(draftTimer);
  draftTimer = setTimeout(saveDraft, DRAFT_DELAY_MS);
}

function saveDraft() {
  clearTimeout(draftTimer);
  if (!drafts.save(editor.text, state.source)) setStatus('This browser keeps no more of your text: save it as a file.', true);
}

// --- start --------------------------------------------------------------

function dropFile(e) {
  e.preventDefault();
  const file = e.dataTransfer && e.dataTransfer.files[0];
  if (file) openFile(file);
}

function wire() {
  $('play').addEventListener('click', playPause);
  $('stop').addEventListener('click', stop);
  $('loop').addEventListener('change', sendLoop);
  $('loop-region').addEventListener('change', sendLoop);
  $('range').addEventListener('change', (e) => {
    state.rangeChoice = e.target.value;
    updateRanges();
  });
  $('examples').addEventListener('change', (e) => chooseSong(e.target.value));
  $('share').addEventListener('click', share);
  $('save').addEventListener('click', saveFile);
  $('open').addEventListener('click', () => $('open-file').click());
  $('open-file').addEventListener('change', (e) => { openFile(e.target.files[0]); e.target.value = ''; });
  $('editor').addEventListener('dragover', (e) => e.preventDefault());
  $('editor').addEventListener('drop', dropFile);
  $('export').addEventListener('click', exportWav);
  $('hear-play').addEventListener('click', () => hear(chosenInstrument(), chosenNote()));
  $('song').addEventListener('click', hearLineAtCaret);
  $('song').addEventListener('keydown', (e) => {
    if (e.altKey && e.key === 'Enter') { e.preventDefault(); hearLineAtCaret(); }
  });
  $('hear-octave').addEventListener('change', showKeys);
  $('keys-mode').addEventListener('change', (e) => { $('keys-map').hidden = !e.target.checked; showKeys(); });
  $('help').addEventListener('toggle', () => { if ($('help').open) showHelp($('help-body')); });
  window.addEventListener('hashchange', async () => {
    const read = await songFromLocation();
    if (read !== null) openLink(read, false);
  });
  window.addEventListener('beforeunload', (e) => {
    saveDraft();
    if (unsaved() && editor.text !== '') { e.preventDefault(); e.returnValue = ''; }
  });
  window.addEventListener('resize', () => arrangement.setPosition(state.position));
  // The tests' measure of the worklet: its longest calls from now on.
  document.addEventListener('gp2xsynth-measure', () => send({ type: 'measure' }));
  document.addEventListener('keydown', (e) => {
    if ($('replace-dialog').open) return;
    if (noteKey(e)) return;
    const inEditor = e.target === $('song') || e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement;
    if ((e.ctrlKey || e.metaKey) && e.key === 'Enter') { e.preventDefault(); playPause(); }
    else if (e.key === 'Escape') { e.preventDefault(); stop(); }
    else if (e.key === ' ' && !inEditor && !(e.target instanceof HTMLButtonElement) && e.target.getAttribute('role') !== 'slider' &&
             !(e.target instanceof HTMLLIElement)) { e.preventDefault(); playPause(); }
  });
}

// The text to start with: this tab's draft (a reload), else the link's
// song, else the most recent draft of any tab, else the built-in song.
async function firstSong() {
  const builtin = { kind: 'builtin', name: 'builtin', raw: state.builtin, value: 'builtin' };
  const own = drafts.own();
  const read = await songFromLocation();
  const edited = (d) => !d.source || shown(d.source.raw) !== d.text;
  if (own) return { text: own.text, source: own.source, note: edited(own) ? 'Your text is back as you left it.' : null };
  if (read !== null) {
    if (read.error) return { text: state.builtin, source: builtin, bad: `${linkProblem(read)}; showing the built-in song.` };
    return {
      text: shown(read.text), source: { kind: 'link', name: 'shared', raw: read.text }, shared: true,
      note: read.checked ? null : 'Opened an older link, which carries no checksum: if it was cut short, so is its song.',
    };
  }
  const recent = drafts.recent();
  if (recent) return { text: recent.text, source: recent.source, note: edited(recent) ? 'Your most recent text is back.' : null };
  return { text: state.builtin, source: builtin };
}

// Works offline once loaded: a service worker keeps what the page fetched.
function keepForOffline() {
  if ('serviceWorker' in navigator) navigator.serviceWorker.register('offline.js').catch(() => {});
}

async function start() {
  wire();
  keepForOffline();
  try {
    const response = await fetch('dist/gp2xsynth.wasm');
    if (!response.ok) throw new Error(`dist/gp2xsynth.wasm: ${response.status} (build it with the wasm preset)`);
    state.module = await WebAssembly.compile(await response.arrayBuffer());
    const reply = await ask({ type: 'init', module: state.module });
    state.builtin = reply.builtin;
    const first = await firstSong();
    state.source = first.source;
    state.shared = Boolean(first.shared);
    editor.text = first.text;
    showSource();
    await analyse();
    if (first.bad) setStatus(first.bad, true);
    else if (!$('status').classList.contains('bad')) {
      const ready = `Engine ${reply.version} ready: the same frames as the handheld. Ctrl+Enter plays.`;
      setStatus(first.note ? `${first.note} ${ready}` : ready);
    }
    document.body.dataset.ready = '1';
  } catch (err) {
    setStatus(`The engine could not start: ${err.message}`, true);
  }
}

start();
