// SPDX-License-Identifier: MIT
// The editor's colours: one table of the song's words, each with the class
// it is shown in (style.css gives each class its colour). A word is a run
// between commas and spaces; the first table row whose pattern matches it
// whole, and whose kinds include the kind of line it is on, decides.
// Words of a new format join the table as rows of their own.
export const WORD_TABLE = [
  // class       kinds of line   pattern
  ['note',      ['pattern'],     /^[cCdDefFgGaAb][1-6]$/],
  ['command',   ['pattern'],     /^(?:echo1|echo0|stop|vol|sld)$/],
  ['rest',      ['pattern'],     /^0$/],
  ['wave',      ['instrument'],  /^(?:kantti|sini|saha|kohina)$/],
  ['pattern',   ['track'],       /^p\d+$/],
  ['command',   ['track'],       /^(?:loop|end)$/],
  // format 2: note-off, a cell with modifiers ("c4.vol40", ".vol0/16"),
  // loop points ("loop2") and the format line's value
  ['command',   ['pattern'],     /^off$/],
  ['modified',  ['pattern'],     /^(?:[cCdDefFgGaAb][1-6]|off|0)?(?:\.(?:vol|sld|echo|stop|bpm|glide|leg|vib|arp|flt)(?:[+-]?\d+(?:\/[+-]?\d+)*)?)+$/],
  ['command',   ['instrument'],  /^(?:(?:duty|vol|declick)\d+|smooth)$/],
  ['command',   ['track'],       /^loop\d+$/],
  ['number',    ['pattern', 'instrument', 'tempo', 'format', 'other'], /^[+-]?(?:\d+\.?\d*|\.\d+)$/],
];

// The kinds of line, by their head (the text before the first colon).
const HEADS = [
  ['tempo', /^bpm$/],
  ['format', /^format$/],
  ['instrument', /^i\d+$/],
  ['pattern', /^p\d+$/],
  ['track', /^t\d+$/],
];

function span(cls, text) {
  const s = document.createElement('span');
  if (cls) s.className = `w-${cls}`;
  s.textContent = text;
  return s;
}

function kindOf(head) {
  const h = head.trim();
  const found = HEADS.find(([, re]) => re.test(h));
  return found ? found[0] : 'other';
}

export function wordClass(word, kind) {
  const row = WORD_TABLE.find(([, kinds, re]) => kinds.includes(kind) && re.test(word));
  return row ? row[0] : '';
}

// A line as coloured nodes: comments whole, the head, then each word.
export function colourLine(line) {
  if (/^\s*#/.test(line)) return [span('comment', line)];
  const colon = line.indexOf(':');
  if (colon < 0) return [span('', line)];
  const head = line.slice(0, colon);
  const kind = kindOf(head);
  const out = [span(kind === 'other' ? '' : 'head', head + ':')];
  for (const part of line.slice(colon + 1).split(/([,\s]+)/)) {
    if (part === '') continue;
    out.push(span(/^[,\s]+$/.test(part) ? '' : wordClass(part, kind), part));
  }
  return out;
}
