// SPDX-License-Identifier: MIT
// Drafts: the editor's text kept in this browser as it is typed, with the
// source it came from. Each tab keeps its own (its id lives in the tab's
// sessionStorage, which a reload keeps and a new tab does not share); a
// reload restores the tab's own, a new tab the most recent of any.
const PREFIX = 'gp2xsynth-draft:';
const TAB_KEY = 'gp2xsynth-tab';
const KEEP = 8;  // drafts kept, the most recent; older ones are dropped

const shown = (raw) => raw.replace(/\r\n?/g, '\n');  // as a textarea shows a text

export class Drafts {
  constructor(local, session) {
    this.local = local;
    this.session = session;
    this.tab = session.getItem(TAB_KEY);
    this.restored = this.tab !== null;
    if (!this.tab) {
      this.tab = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
      session.setItem(TAB_KEY, this.tab);
    }
  }

  // A draft that is its source unchanged keeps only the source's text.
  read(key) {
    try {
      const d = JSON.parse(this.local.getItem(key));
      if (!d || typeof d.time !== 'number') return null;
      if (d.text === null && d.source && typeof d.source.raw === 'string') d.text = shown(d.source.raw);
      return typeof d.text === 'string' ? d : null;
    } catch {
      return null;
    }
  }

  all() {
    const out = [];
    for (let i = 0; i < this.local.length; i++) {
      const key = this.local.key(i);
      if (!key || !key.startsWith(PREFIX)) continue;
      const d = this.read(key);
      if (d) out.push({ key, ...d });
    }
    return out.sort((a, b) => b.time - a.time);
  }

  // This tab's draft after a reload, or null.
  own() { return this.restored ? this.read(PREFIX + this.tab) : null; }

  // The most recent draft of any tab, or null.
  recent() { return this.all()[0] || null; }

  // Keeps text and its source; false when the browser refuses (storage full).
  save(text, source) {
    const same = source && typeof source.raw === 'string' && shown(source.raw) === text;
    const value = JSON.stringify({ text: same ? null : text, source, time: Date.now() });
    for (let attempt = 0; attempt < 2; attempt++) {
      try {
        this.local.setItem(PREFIX + this.tab, value);
        for (const old of this.all().slice(KEEP)) this.local.removeItem(old.key);
        return true;
      } catch {
        // Make room: drop every other tab's draft, then try once more.
        for (const old of this.all()) if (old.key !== PREFIX + this.tab) this.local.removeItem(old.key);
      }
    }
    return false;
  }
}
