// SPDX-License-Identifier: MIT
// The song editor: a textarea with a line-number gutter, diagnostics
// marked on their lines (in the gutter and as a note at the line's right)
// and listed below. Everything from the song reaches the page as text.

export class Editor {
  constructor({ textarea, gutter, notes, list, onChange, lineHeight = 20 }) {
    this.textarea = textarea;
    this.gutter = gutter;
    this.notes = notes;
    this.list = list;
    this.lineHeight = lineHeight;
    this.lines = 0;
    this.diagnostics = [];
    textarea.addEventListener('input', () => { this.renumber(); onChange(this.text); });
    textarea.addEventListener('scroll', () => this.follow());
  }

  get text() { return this.textarea.value; }

  set text(value) {
    this.textarea.value = value;
    this.textarea.scrollTop = 0;
    this.renumber();
  }

  // One gutter row per line; rows are only added or removed at the end.
  renumber() {
    const lines = this.text.split('\n').length;
    while (this.lines < lines) {
      const row = document.createElement('div');
      row.textContent = String(++this.lines);
      this.gutter.append(row);
    }
    while (this.lines > lines) {
      this.gutter.lastChild.remove();
      this.lines--;
    }
    this.follow();
  }

  follow() {
    this.gutter.scrollTop = this.textarea.scrollTop;
    this.notes.scrollTop = this.textarea.scrollTop;
    this.placeNotes();
  }

  placeNotes() {
    const top = this.textarea.scrollTop;
    for (const note of this.notes.children) note.style.top = `${6 + (Number(note.dataset.line) - 1) * this.lineHeight - top}px`;
  }

  // Shows a loader's diagnostics: [{line, severity, message}].
  show(diagnostics) {
    this.diagnostics = diagnostics;
    for (const row of this.gutter.children) { row.className = ''; row.title = ''; }
    this.notes.replaceChildren();
    const byLine = new Map();
    for (const d of diagnostics) {
      if (d.line < 1) continue;
      const list = byLine.get(d.line) || [];
      list.push(d);
      byLine.set(d.line, list);
    }
    for (const [line, list] of byLine) {
      const worst = list.some((d) => d.severity === 'error') ? 'error' : 'warning';
      const row = this.gutter.children[line - 1];
      if (row) { row.className = worst; row.title = list.map((d) => `${d.severity}: ${d.message}`).join('\n'); }
      const note = document.createElement('div');
      note.className = worst;
      note.dataset.line = String(line);
      note.textContent = list.length > 1 ? `${list[0].message} (+${list.length - 1} more)` : list[0].message;
      this.notes.append(note);
    }
    this.placeNotes();

    const items = diagnostics.map((d) => {
      const li = document.createElement('li');
      li.className = d.severity;
      li.dataset.line = String(d.line);
      const where = document.createElement('span');
      where.textContent = d.line > 0 ? `${d.line}: ` : 'song: ';
      const sev = document.createElement('span');
      sev.className = 'sev';
      sev.textContent = `${d.severity}: `;
      const msg = document.createElement('span');
      msg.className = 'msg';
      msg.textContent = d.message;
      li.append(where, sev, msg);
      if (d.line > 0) li.addEventListener('click', () => this.goToLine(d.line));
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

  goToLine(line) {
    const lines = this.text.split('\n');
    let at = 0;
    for (let i = 0; i < line - 1 && i < lines.length; i++) at += lines[i].length + 1;
    this.textarea.focus();
    this.textarea.setSelectionRange(at, at + (lines[line - 1] || '').length);
    this.textarea.scrollTop = Math.max(0, (line - 3) * this.lineHeight);
    this.follow();
  }
}
