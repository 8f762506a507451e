// SPDX-License-Identifier: MIT
// The help panel: the format's quick reference (docs/quick-reference.md,
// which the build copies to dist/docs/) and, on request, the README's
// whole section on the song format, read as they are and shown as HTML
// made of elements and text only (no markup from the files is parsed).

const QUICK = 'dist/docs/quick-reference.md';
const README = 'dist/docs/README.md';
const README_SECTION = '## The song format';

async function fetchText(url) {
  const r = await fetch(url);
  if (!r.ok) throw new Error(`${url}: ${r.status}`);
  return r.text();
}

// Shows the quick reference in box once, with a button for the README's section.
export async function showHelp(box) {
  if (box.dataset.shown) return;
  box.dataset.shown = '1';
  try {
    box.replaceChildren(...markdown(await fetchText(QUICK)));
  } catch (err) {
    box.textContent = `The quick reference could not be read: ${err.message}`;
    delete box.dataset.shown;
    return;
  }
  const more = document.createElement('button');
  more.type = 'button';
  more.id = 'help-more';
  more.textContent = 'Show the README\'s whole section on the song format';
  more.addEventListener('click', async () => {
    try {
      const section = readmeSection(await fetchText(README));
      const part = document.createElement('div');
      part.id = 'help-format';
      part.replaceChildren(...markdown(section));
      more.replaceWith(part);
    } catch (err) {
      more.textContent = `The README could not be read: ${err.message}`;
    }
  });
  box.append(more);
}

// The README's part from its song-format heading to the next heading of that level.
function readmeSection(text) {
  const lines = text.split('\n');
  const first = lines.findIndex((l) => l.trim() === README_SECTION);
  if (first < 0) return text;
  let end = lines.findIndex((l, i) => i > first && /^## /.test(l));
  if (end < 0) end = lines.length;
  return lines.slice(first, end).join('\n');
}

function el(tag, ...children) {
  const e = document.createElement(tag);
  e.append(...children);
  return e;
}

// Markdown's few forms the two files use: headings, fenced code, tables,
// lists and paragraphs, with `code`, **bold** and [links](to) inline.
function markdown(text) {
  const out = [];
  const lines = text.split('\n');
  let shift = null;
  for (let i = 0; i < lines.length;) {
    const line = lines[i];
    if (line.startsWith('```')) {
      const code = [];
      for (i++; i < lines.length && !lines[i].startsWith('```'); i++) code.push(lines[i]);
      i++;
      out.push(el('pre', el('code', code.join('\n'))));
    } else if (/^#{1,4} /.test(line)) {
      const depth = line.indexOf(' ');
      if (shift === null) shift = 3 - depth;  // the first heading is an h3, under the page's and the panel's
      const level = Math.max(3, Math.min(6, depth + shift));
      out.push(el(`h${level}`, ...inline(line.slice(line.indexOf(' ') + 1))));
      i++;
    } else if (line.startsWith('|')) {
      const rows = [];
      for (; i < lines.length && lines[i].startsWith('|'); i++) rows.push(cells(lines[i]));
      out.push(table(rows));
    } else if (/^\s*[-*] /.test(line)) {
      const items = [];
      for (; i < lines.length && /^\s*[-*] /.test(lines[i]); i++) items.push(el('li', ...inline(lines[i].replace(/^\s*[-*] /, ''))));
      out.push(el('ul', ...items));
    } else if (line.trim() === '') {
      i++;
    } else {
      const para = [];
      for (; i < lines.length && lines[i].trim() !== '' && !/^(```|#|\||\s*[-*] )/.test(lines[i]); i++) para.push(lines[i]);
      out.push(el('p', ...inline(para.join(' '))));
    }
  }
  return out;
}

function cells(row) {
  return row.trim().replace(/^\||\|$/g, '').split('|').map((c) => c.trim());
}

function table(rows) {
  const head = rows[0];
  const body = rows.slice(rows.length > 1 && /^[-: ]+$/.test(rows[1].join('')) ? 2 : 1);
  return el('table',
    el('thead', el('tr', ...head.map((c) => el('th', ...inline(c))))),
    el('tbody', ...body.map((r) => el('tr', ...r.map((c) => el('td', ...inline(c)))))));
}

// Inline forms as nodes; a link to another file of the repository shows
// its text only, one to the README's format section stays in the panel.
function inline(text) {
  const nodes = [];
  const re = /`([^`]+)`|\*\*([^*]+)\*\*|\[([^\]]+)\]\(([^)]+)\)/g;
  let at = 0;
  for (let m; (m = re.exec(text)) !== null;) {
    if (m.index > at) nodes.push(text.slice(at, m.index));
    if (m[1] !== undefined) nodes.push(el('code', m[1]));
    else if (m[2] !== undefined) nodes.push(el('strong', ...inline(m[2])));
    else if (/^https?:/.test(m[4])) {
      const a = el('a', ...inline(m[3]));
      a.href = m[4];
      nodes.push(a);
    } else nodes.push(...inline(m[3]));
    at = re.lastIndex;
  }
  if (at < text.length) nodes.push(text.slice(at));
  return nodes;
}
