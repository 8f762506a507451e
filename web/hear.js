// SPDX-License-Identifier: MIT
// Hearing one instrument while writing: a tiny song text made from an
// instrument line of the song (that channel alone, one note), which the
// engine plays as it plays any song, and the computer keyboard's notes.

// A step of the tiny song lasts 330 frames (7.5 ms), so that a note starts
// at once; an instrument's sound does not depend on the tempo.
const AUDITION_BPM = 2000;
const NOTE_NAMES = ['c', 'C', 'd', 'D', 'e', 'f', 'F', 'g', 'G', 'a', 'A', 'b'];  // capitals are sharps
export const LOWEST_OCTAVE = 1;
export const HIGHEST_OCTAVE = 6;

// A tracker's layout: the lower row plays an octave from c, the upper row
// the octave above; the rows above them are the sharps.
export const NOTE_KEYS = [
  ['z', 's', 'x', 'd', 'c', 'v', 'g', 'b', 'h', 'n', 'j', 'm'],
  ['q', '2', 'w', '3', 'e', 'r', '5', 't', '6', 'y', '7', 'u'],
];

// The instrument lines of a text, the last for each channel (a later line
// replaces an earlier one): [{channel, line (1-based), text}], by channel.
export function instrumentLines(text) {
  const byChannel = new Map();
  text.split('\n').forEach((line, i) => {
    const m = /^\s*i\s*(\d+)\s*:/.exec(line);
    if (m) byChannel.set(Number(m[1]), { channel: Number(m[1]), line: i + 1, text: line.trim() });
  });
  return [...byChannel.values()].sort((a, b) => a.channel - b.channel);
}

// Whether the text is in format 2: a "format:2" line.
export const isFormat2 = (text) => /^\s*format\s*:\s*2\s*$/m.test(text);

// The instrument line at a 1-based line of the text, or null.
export function instrumentAt(text, line) {
  const row = text.split('\n')[line - 1];
  if (row === undefined) return null;
  const m = /^\s*i\s*(\d+)\s*:/.exec(row);
  return m ? { channel: Number(m[1]), line, text: row.trim() } : null;
}

// The note name of semitone n of octave octave ("c4", "F3"), or null
// outside c1..b6.
export function noteName(octave, semitone) {
  const o = octave + Math.floor(semitone / 12);
  if (o < LOWEST_OCTAVE || o > HIGHEST_OCTAVE) return null;
  return `${NOTE_NAMES[((semitone % 12) + 12) % 12]}${o}`;
}

// The note a key plays from base octave octave, or null.
export function noteOfKey(key, octave) {
  for (let row = 0; row < NOTE_KEYS.length; row++) {
    const i = NOTE_KEYS[row].indexOf(key);
    if (i >= 0) return noteName(octave, 12 * row + i);
  }
  return null;
}

// The song that plays channel instrument.channel's instrument alone, one
// note: the other channels below it get a silent instrument and a rest,
// so the channel keeps its own pan. The instrument line is as written,
// in the song's format (format2: the song has a "format:2" line).
export function auditionText(instrument, note, format2 = false) {
  const n = instrument.channel;
  const lines = [`bpm:${AUDITION_BPM}`];
  if (format2) lines.push('format:2');
  for (let c = 1; c < n; c++) lines.push(`i${c}:sini,1,0,0,0,0`);
  lines.push(instrument.text.replace(/^\s*i\s*\d+\s*:/, `i${n}:`));
  lines.push(`p1:${note}`, 'p2:0');
  for (let c = 1; c < n; c++) lines.push(`t${c}:p2`);
  lines.push(`t${n}:p1`);
  return lines.join('\n') + '\n';
}
