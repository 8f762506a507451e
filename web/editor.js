// SPDX-License-Identifier: MIT
// The song editor: a textarea over a layer that colours its words (from
// the one table of words.js), a line-number gutter that marks the lines
// with diagnostics (the messages on hover, and in the list below, sorted
// by line, which jumps to a line on click or Enter) and the line being
// played. Nothing covers the text. Everything from the song reaches the
// page as text.
import { colourLine } from './words.js';

const PAD_TOP = 6;          // the textarea's top padding, px
const COLOUR_MARGIN = 40;   // lines coloured above and below the visible ones

export class Editor {
  constructor({ textarea, gutter, highlight, list, onChange, lineHeight = 20 }) {
    this.textarea = textarea;
    this.gutter = gutter;
    this.rowsBox = document.createElement('div');
    gutter.append(this.rowsBox);
    this.highlight = highlight;
    this.list = list;
    this.lineHeight = lineHeight;
    this.lines = 0;
    this.playedLine = 0;
    this.diagnostics = [];
    this.colourFrame = 0;
    textarea.addEventListener('input', () => { this.renumber(); this.colourSoon(); onChange(this.text); });
    textarea.addEventListener('scroll', () => { this.follow(); this.colourSoon(); });
    list.addEventListener('keydown', (e) => this.listKey(e));
    new ResizeObserver(() => { this.follow(); this.colourSoon(); }).observe(textarea);
  }

  get text() { return this.textarea.value; }

  set text(value) {
    this.textarea.value = value;
    this.textarea.scrollTop = 0;
    this.renumber();
    this.colourSoon();
  }

  // Replaces the whole text as an edit of its own, so that the editor's
  // undo (Ctrl+Z) brings back what was there.
  replace(value) {
    const t = this.textarea;
    t.focus();
    t.select();
    const done = value === '' ? document.execCommand('delete') : document.execCommand('insertText', false, value);
    if (!done || t.value !== value.replace(/\r\n?/g, '\n')) t.value = value;
    t.setSelectionRange(0, 0);
    t.scrollTop = 0;
    this.renumber();
    this.colourSoon();
  }

  // One gutter row per line; rows are only added or removed at the end.
  renumber() {
    const lines = this.text.split('\n').length;
    while (this.lines < lines) {
      const row = document.createElement('div');
      row.textContent = String(++this.lines);
      this.rowsBox.append(row);
    }
    while (this.lines > lines) {
      this.rowsBox.lastChild.remove();
      this.lines--;
    }
    this.follow();
  }

  // The gutter's rows and the colours move with the text: translated by
  // the textarea's own scroll offsets, so they stay aligned whatever the
  // scroll bars take.
  follow() {
    const t = this.textarea;
    this.rowsBox.style.transform = `translateY(${-t.scrollTop}px)`;
    this.highlight.style.transform = `translate(${-t.scrollLeft}px, ${-t.scrollTop}px)`;
  }

  colourSoon() {
    if (this.colourFrame) return;
    this.colourFrame = requestAnimationFrame(() => { this.colourFrame = 0; this.colour(); });
  }

  // Colours the lines in view (and a margin), so a long text costs no more
  // than a short one.
  colour() {
    const t = this.textarea;
    const lines = this.text.split('\n');
    const first = Math.max(0, Math.floor((t.scrollTop - PAD_TOP) / this.lineHeight) - COLOUR_MARGIN);
    const last = Math.min(lines.length, first + Math.ceil(t.clientHeight / this.lineHeight) + 2 * COLOUR_MARGIN);
    const box = document.createElement('div');
    box.style.paddingTop = `${first * this.lineHeight}px`;
    box.style.height = `${lines.length * this.lineHeight}px`;
    for (let i = first; i < last; i++) {
      const row = document.createElement('div');
      row.className = 'code-line';
      row.append(...colourLine(lines[i]));
      if (lines[i] === '') row.textContent = '\u200b';
      box.append(row);
    }
    this.highlight.replaceChildren(box);
  }

  // Marks the line being played (0: none).
  showPlayed(line) {
    if (line === this.playedLine) return;
    const rows = this.rowsBox.children;
    if (this.playedLine > 0 && rows[this.playedLine - 1]) rows[this.playedLine - 1].classList.remove('played');
    this.playedLine = line;
    if (line > 0 && rows[line - 1]) rows[line - 1].classList.add('played');
  }

  // Shows a loader's diagnostics: [{line, severity, message}].
  show(diagnostics) {
    this.diagnostics = diagnostics;
    for (const row of this.rowsBox.children) {
      row.classList.remove('warning', 'error');
      row.removeAttribute('title');
    }
    const byLine = new Map();
    for (const d of diagnostics) {
      if (d.line < 1) continue;
      const list = byLine.get(d.line) || [];
      list.push(d);
      byLine.set(d.line, list);
    }
    for (const [line, list] of byLine) {
      const worst = list.some((d) => d.severity === 'error') ? 'error' : 'warning';
      const row = this.rowsBox.children[line - 1];
      if (row) {
        row.classList.add(worst);
        row.title = list.map((d) => `${d.severity}: ${d.message}`).join('\n');
      }
    }
    const sorted = diagnostics.map((d, i) => ({ d, i })).sort((a, b) => a.d.line - b.d.line || a.i - b.i);
    const items = sorted.map(({ d }, k) => {
      const li = document.createElement('li');
      li.className = d.severity;
      li.dataset.line = String(d.line);
      li.tabIndex = k === 0 ? 0 : -1;
      const where = document.createElement('span');
      where.textContent = d.line > 0 ? `${d.line}: ` : 'song: ';
      const sev = document.createElement('span');
      sev.className = 'sev';
      sev.textContent = `${d.severity}: `;
      const msg = document.createElement('span');
      msg.className = 'msg';
      msg.textContent = d.message;
      li.append(where, sev, msg);
      if (d.line > 0) {
        li.title = `Go to line ${d.line}`;
        li.addEventListener('click', () => this.goToLine(d.line));
      }
      return li;
    });
    if (items.length === 0) {
      const li = document.createElement('li');
      li.className = 'clean';
      li.textContent = 'No errors or warnings.';
      items.push(li);
    }
    this.list.replaceChildren(...items);
  }

  // The list is one stop of the Tab order: arrows move in it, Enter jumps.
  listKey(e) {
    const items = [...this.list.querySelectorAll('li:not(.clean)')];
    const at = items.indexOf(document.activeElement);
    if (at < 0) return;
    let next = -1;
    if (e.key === 'ArrowDown') next = Math.min(items.length - 1, at + 1);
    else if (e.key === 'ArrowUp') next = Math.max(0, at - 1);
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = items.length - 1;
    else if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      const line = Number(items[at].dataset.line);
      if (line > 0) this.goToLine(line);
      return;
    }
    if (next < 0) return;
    e.preventDefault();
    items[at].tabIndex = -1;
    items[next].tabIndex = 0;
    items[next].focus();
  }

  goToLine(line) {
    const lines = this.text.split('\n');
    let at = 0;
    for (let i = 0; i < line - 1 && i < lines.length; i++) at += lines[i].length + 1;
    this.textarea.focus();
    this.textarea.setSelectionRange(at, at + (lines[line - 1] || '').length);
    this.textarea.scrollTop = Math.max(0, (line - 3) * this.lineHeight);
    this.follow();
    this.colourSoon();
  }
}
