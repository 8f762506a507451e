// SPDX-License-Identifier: MIT
// The playground in a real browser: Debian's Chromium, headless, driven by
// puppeteer-core. Checks against the native songtool: the page's
// diagnostics, its exported WAV files byte for byte, and that what the
// AudioWorklet plays is the engine's frames, also with tracks muted; and
// that a shared song with markup in it runs nothing; and that the Song
// list offers the example songs, each as its file, with songtool render's
// default length as its range and its export. Then writing songs: edits
// and seeks while playing never render more than a quantum and a slice in
// one worklet call and switch to the new song's own frames; nothing typed
// is lost (drafts, a question before replacing, undo, files, links that
// follow the text); the messages; an editor whose marks never cover the
// text; every screen from 360 px; and access, with an axe-core audit.
//
//   node browser_test.mjs --url http://127.0.0.1:PORT/ --songtool build/bin/songtool \
//        --builtin lib/text/builtin_song.txt --examples examples/songs [--screenshot docs/playground.png]
//        [--only REGEX]   (only the checks whose names match)
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import puppeteer from 'puppeteer-core';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, a, i, all) => (a.startsWith('--') ? [...pairs, [a.slice(2), all[i + 1]]] : pairs), []));
for (const need of ['url', 'songtool', 'builtin', 'examples']) {
  if (!args[need]) { console.error(`browser_test: --${need} is missing`); process.exit(2); }
}
const SONGTOOL = path.resolve(args.songtool);
const BUILTIN = fs.readFileSync(args.builtin, 'utf8');
const EXAMPLES = path.resolve(args.examples);
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'gp2xsynth-web-'));
const downloads = path.join(tmp, 'downloads');
fs.mkdirSync(downloads);

// Seconds as m:ss.cc, the way the page writes times.
const fmt = (seconds) => {
  const cs = Math.round(seconds * 100);
  return `${Math.floor(cs / 6000)}:${String(Math.floor((cs % 6000) / 100)).padStart(2, '0')}.${String(cs % 100).padStart(2, '0')}`;
};
const sha256 = (buf) => createHash('sha256').update(buf).digest('hex');
const WAV_HEADER = 44;

// FNV-1a over a stretch of 16-bit frames, as the worklet hashes them.
function fnv1a(bytes) {
  let h = 0x811c9dc5;
  for (let i = 0; i < bytes.length; i++) h = Math.imul(h ^ bytes[i], 16777619);
  return h >>> 0;
}

function songtool(argv) {
  const r = spawnSync(SONGTOOL, argv, { encoding: 'utf8' });
  if (r.error) throw r.error;
  return r;
}

// songtool check's lines as {line, severity, message}.
function songtoolCheck(text) {
  const file = path.join(tmp, 'check.txt');
  fs.writeFileSync(file, text);
  const r = songtool(['check', file]);
  const out = [];
  for (const l of r.stderr.split('\n')) {
    const m = /^.*?check\.txt:(\d+): (error|warning): (.*)$/.exec(l);
    if (m) out.push({ line: Number(m[1]), severity: m[2], message: m[3] });
  }
  return out;
}

let passed = 0, failed = 0;
async function check(name, body) {
  if (args.only && !new RegExp(args.only).test(name)) return;  // --only REGEX: the checks it matches, for working on them
  try {
    await body();
    passed++;
    console.log(`ok   ${name}`);
  } catch (err) {
    failed++;
    console.log(`FAIL ${name}\n     ${String(err && err.stack ? err.stack : err).split('\n').join('\n     ')}`);
  }
}
function expect(cond, what) { if (!cond) throw new Error(what); }

const launchArgs = [
  '--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
  '--disable-sync', '--no-first-run', '--autoplay-policy=no-user-gesture-required',
  `--user-data-dir=${path.join(tmp, 'profile')}`,
];
if (process.getuid && process.getuid() === 0) launchArgs.push('--no-sandbox');
const browser = await puppeteer.launch({
  executablePath: args.chromium || '/usr/bin/chromium', headless: true, args: launchArgs,
  ignoreDefaultArgs: ['--hide-scrollbars'],  // scroll bars as a desktop shows them
  defaultViewport: { width: 1440, height: 900 },
});

// A page with every console error, page error, CSP violation and dialog recorded.
async function openPage(url) {
  const page = await browser.newPage();
  const problems = [];
  page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  const asked = [];  // leaving with unsaved edits asks; the tests say yes
  page.on('dialog', async (d) => {
    if (d.type() === 'beforeunload') { asked.push(d.type()); await d.accept(); return; }
    problems.push(`dialog: ${d.message()}`);
    await d.dismiss();
  });
  await page.evaluateOnNewDocument(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      document.documentElement.dataset.cspViolations = `${document.documentElement.dataset.cspViolations || ''}${e.violatedDirective} ${e.blockedURI};`;
    });
  });
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForSelector('body[data-ready="1"]', { timeout: 30000 });
  await page.bringToFront();  // keys go to the tab in front
  return { page, problems, asked };
}

// The diagnostics list as the page shows it.
const pageDiagnostics = (page) => page.$$eval('#diagnostics li:not(.clean)', (items) => items.map((li) => ({
  line: Number(li.dataset.line), severity: li.className, message: li.querySelector('.msg').textContent,
})));

// Diagnostics in the order the page lists them: by line, else as found.
const byLine = (list) => list.map((d, i) => ({ d, i })).sort((a, b) => a.d.line - b.d.line || a.i - b.i).map((x) => x.d);

// Chooses an entry of the Song list, saying yes when the page asks
// whether it may replace edits.
async function chooseSong(page, value) {
  await page.select('#examples', value);
  await new Promise((r) => setTimeout(r, 50));
  if (await page.evaluate(() => Boolean(document.querySelector('#replace-dialog[open]')))) await page.click('#replace-yes');
}

// Waits for the analysis of the editor's current text to be shown.
async function analysed(page, before) {
  await page.waitForFunction((b) => document.body.dataset.analysed !== b, { timeout: 20000, polling: 50 }, before);
}

// Waits for the default span of the text last analysed to be shown.
async function spanned(page) {
  await page.waitForFunction(() => document.body.dataset.spanned === document.body.dataset.analysed, { timeout: 60000, polling: 50 });
}

async function setText(page, text) {
  const before = await page.$eval('body', (b) => b.dataset.analysed);
  await page.$eval('#song', (t, value) => { t.value = value; t.dispatchEvent(new Event('input')); }, text);
  await analysed(page, before);
}

// Clicks Export with a length and returns the downloaded file's bytes.
async function exportWav(page, seconds, name) {
  const file = path.join(downloads, name);
  fs.rmSync(file, { force: true });
  await page.$eval('#export-seconds', (i, v) => { i.value = v; }, seconds);
  await page.click('#export');
  for (let i = 0; i < 600 && !fs.existsSync(file); i++) await new Promise((r) => setTimeout(r, 100));
  expect(fs.existsSync(file), `no ${name} was downloaded; status: ${await page.$eval('#status', (s) => s.textContent)}`);
  return fs.readFileSync(file);
}

async function transport(page) {
  return page.$eval('#transport', (t) => ({
    playing: t.dataset.playing === '1', position: Number(t.dataset.position), peak: Number(t.dataset.peak),
    start: Number(t.dataset.stretchStart), frames: Number(t.dataset.stretchFrames), hash: Number(t.dataset.stretchHash),
  }));
}

// Plays until the worklet has rendered at least frames frames since play began, then pauses.
async function playFor(page, frames) {
  await page.click('#play');
  await page.waitForFunction((n) => Number(document.getElementById('transport').dataset.stretchFrames) >= n &&
    document.getElementById('transport').dataset.playing === '1', { timeout: 60000 }, frames);
  await page.click('#play');
  await page.waitForFunction(() => document.getElementById('transport').dataset.playing === '0', { timeout: 10000 });
  return transport(page);
}

const { page, problems } = await openPage(args.url);
const native10 = path.join(tmp, 'native10.wav');
const nativeFull = path.join(tmp, 'nativefull.wav');

await check('the page loads with the built-in song, its facts and its arrangement', async () => {
  const info = JSON.parse(songtool(['info', '--json']).stdout);
  expect(await page.$eval('#song', (t) => t.value) === BUILTIN, 'the editor does not hold the built-in song');
  expect(!(await page.$eval('#status', (s) => s.classList.contains('bad'))), 'the status line shows a problem');
  const rows = await page.$$eval('#rows .row', (r) => r.map((x) => ({ track: Number(x.dataset.track), end: x.querySelector('.end').textContent })));
  expect(rows.length === info.tracks.length, `${rows.length} track rows, songtool info lists ${info.tracks.length} tracks`);
  for (const t of info.tracks) {
    const row = rows.find((r) => r.track === t.track);
    expect(row && row.end === `ends ${fmt(t.end_seconds)}`, `track ${t.track}: "${row && row.end}", songtool: ${t.end_seconds} s`);
  }
  const blocks = await page.$$eval('#rows .row[data-track="1"] .block', (b) => b.map((x) => x.textContent));
  expect(blocks.length > 0 && blocks.every((t) => /^p\d+$/.test(t)), `track 1's blocks: ${blocks.slice(0, 5)}`);
  const facts = await page.$eval('#facts', (f) => f.textContent);
  expect(facts.includes(`${info.tempo} bpm`) && facts.includes(`${info.samples_per_step} samples per step`), `facts: ${facts}`);
  expect(facts.includes(`${fmt(info.length.end_seconds)}: track ${info.length.last_track} ends last`), `facts: ${facts}`);
  const gutter = await page.$$eval('#gutter > div > div', (g) => g.length);
  expect(gutter === BUILTIN.split('\n').length, `gutter has ${gutter} rows`);
});

await check('a typed error shows on its line, with the messages of songtool check', async () => {
  const text = 'bpm:120\ni1:saha,50,20,2000,3000,0,0,40\np1:c2,0,vol\n\np1200:c4\nt1:p1,p1\n';
  await setText(page, text);
  // Typing at the end of line 4 (the blank one) as a user would.
  const before = await page.$eval('body', (b) => b.dataset.analysed);
  await page.$eval('#song', (t) => { t.focus(); const at = t.value.indexOf('\n\n') + 1; t.setSelectionRange(at, at); });
  await page.keyboard.type('i2:sini,x');
  await analysed(page, before);
  const typed = await page.$eval('#song', (t) => t.value);
  expect(typed.split('\n')[3] === 'i2:sini,x', `line 4 is ${JSON.stringify(typed.split('\n')[3])}`);
  const expected = byLine(songtoolCheck(typed));
  const shown = await pageDiagnostics(page);
  expect(expected.some((d) => d.line === 4 && d.severity === 'error'), `songtool check finds no error on line 4: ${JSON.stringify(expected)}`);
  expect(JSON.stringify(shown) === JSON.stringify(expected),
    `page: ${JSON.stringify(shown)}\nsongtool check, by line: ${JSON.stringify(expected)}`);
  const gutter = await page.$$eval('#gutter > div > div', (g) => g.map((d) => ({ cls: d.className, title: d.title })));
  for (const d of expected) expect(gutter[d.line - 1].cls.includes('error') || (d.severity === 'warning' && gutter[d.line - 1].cls !== ''),
    `gutter row ${d.line} is "${gutter[d.line - 1].cls}"`);
  expect(gutter[0].cls === '' && gutter[1].cls === '', 'clean lines are marked');
  const message = expected.find((d) => d.line === 4).message;
  expect(gutter[3].title.includes(message), `line 4's mark says "${gutter[3].title}"`);
});

await check('the exported WAV of the built-in song equals songtool render, 441000 frames', async () => {
  await chooseSong(page, 'builtin');
  await page.waitForFunction((n) => document.getElementById('song').value.length === n && document.querySelectorAll('#rows .row').length === 25,
    { timeout: 20000 }, BUILTIN.length);
  const r = songtool(['render', '-q', '--frames', '441000', '-o', native10]);
  expect(r.status === 0, `songtool render: ${r.stderr}`);
  const wav = await exportWav(page, '10', 'builtin.wav');
  expect(wav.length === WAV_HEADER + 441000 * 4, `${wav.length} bytes`);
  expect(sha256(wav) === sha256(fs.readFileSync(native10)), 'the page\'s WAV differs from songtool\'s');
});

let speed = '';
const lengths = [];  // each example's default length, as songtool and the page give it
await check('the whole play time exports byte-identical to songtool render (and how fast)', async () => {
  const started = process.hrtime.bigint();
  const r = songtool(['render', '-q', '-o', nativeFull]);
  const nativeMs = Number(process.hrtime.bigint() - started) / 1e6;
  expect(r.status === 0, `songtool render: ${r.stderr}`);
  const wav = await exportWav(page, '', 'builtin.wav');
  expect(sha256(wav) === sha256(fs.readFileSync(nativeFull)), 'the page\'s WAV differs from songtool\'s');
  const pageMs = Number(await page.$eval('#export', (b) => b.dataset.ms));
  speed = `speed: 8159232 frames (185.02 s) of the built-in song: worker ${pageMs.toFixed(0)} ms ` +
    `(${(185.02 / (pageMs / 1000)).toFixed(0)}x real time), native songtool render ${nativeMs.toFixed(0)} ms ` +
    `(whole process, writing the file), ratio ${(pageMs / nativeMs).toFixed(2)}`;
});

await check('playing advances the playhead and the worklet plays the engine\'s frames', async () => {
  const left0 = await page.$eval('#playhead', (p) => p.getBoundingClientRect().left);
  const t = await playFor(page, 2 * 44100);
  expect(t.position >= 2 * 44100, `position ${t.position}`);
  expect(t.peak > 1000, `peak ${t.peak}: the worklet played silence`);
  const left1 = await page.$eval('#playhead', (p) => p.getBoundingClientRect().left);
  expect(left1 > left0, `the playhead stayed at ${left0}px`);
  const played = await page.$$eval('#gutter .played', (r) => r.map((x) => Number(x.textContent)));
  expect(played.length === 1 && /^\s*p\d+:/.test(BUILTIN.split('\n')[played[0] - 1]), `the line marked as played: ${played}`);
  expect(t.start + t.frames <= 441000, `stretch ${t.start}+${t.frames} beyond the 10 s render`);
  const native = fs.readFileSync(native10).subarray(WAV_HEADER + t.start * 4, WAV_HEADER + (t.start + t.frames) * 4);
  expect(fnv1a(native) === t.hash, `the worklet's frames ${t.start}..${t.start + t.frames} differ from songtool's`);
});

await check('muting tracks changes what the worklet plays, to songtool render --mute', async () => {
  // Every track muted: the mix leaves them all out, every channel still plays.
  const tracks = await page.$$eval('#rows .row', (r) => r.map((x) => Number(x.dataset.track)));
  for (const j of tracks) await page.click(`#rows .row[data-track="${j}"] button.mute`);
  const pressed = await page.$$eval('#rows button.mute[aria-pressed="true"]', (b) => b.length);
  expect(pressed === tracks.length, `${pressed} mute buttons pressed`);
  const list = `1-${tracks.length}`;
  const t = await playFor(page, 44100);
  const end = t.start + t.frames;
  const muted = path.join(tmp, 'muted.wav');
  const r = songtool(['render', '-q', '--frames', String(end), '--mute', list, '-o', muted]);
  expect(r.status === 0, `songtool render --mute: ${r.stderr}`);
  const slice = (file) => fs.readFileSync(file).subarray(WAV_HEADER + t.start * 4, WAV_HEADER + end * 4);
  expect(fnv1a(slice(muted)) === t.hash, `the worklet's muted frames ${t.start}..${end} differ from songtool --mute ${list}`);
  const full = slice(nativeFull);
  let peak = 0;
  for (let i = 0; i < full.length; i += 2) peak = Math.max(peak, Math.abs(full.readInt16LE(i)));
  expect(peak > 1000, `the unmuted mix is near silence in frames ${t.start}..${end}: no test of muting`);
  expect(fnv1a(full) !== t.hash, 'muting changed nothing');
  const wav = await exportWav(page, (end / 44100).toFixed(6).replace(/0+$/, ''), 'builtin.wav');
  const frames = Number(await page.$eval('#export', (b) => b.dataset.frames));
  const r2 = songtool(['render', '-q', '--frames', String(frames), '--mute', list, '-o', muted]);
  expect(r2.status === 0 && sha256(wav) === sha256(fs.readFileSync(muted)), 'the muted export differs from songtool --mute');
});

await check('the Song list offers each song of examples/songs/, loaded as its file, clean, with its range, its sound and songtool\'s default length', async () => {
  const files = fs.readdirSync(EXAMPLES).filter((f) => f.endsWith('.txt')).sort();
  const offered = await page.$$eval('#examples option', (o) => o.map((x) => x.value).filter((v) => v !== 'builtin'));
  expect(files.length > 0, `no songs in ${EXAMPLES}`);
  expect(JSON.stringify([...offered].sort()) === JSON.stringify(files.map((f) => `dist/examples/${f}`)),
    `the page offers ${JSON.stringify(offered)}; ${EXAMPLES} holds ${JSON.stringify(files)}`);
  for (const value of offered) {
    const file = path.join(EXAMPLES, path.basename(value));
    const text = fs.readFileSync(file, 'utf8');
    const before = await page.$eval('body', (b) => b.dataset.analysed);
    await chooseSong(page, value);
    await analysed(page, before);
    expect(await page.$eval('#song', (t) => t.value) === text, `${value}: the editor's text differs from ${file}`);
    expect(!(await page.$eval('#status', (s) => s.classList.contains('bad'))),
      `${value}: ${await page.$eval('#status', (s) => s.textContent)}`);
    const clean = songtool(['check', '--werror', file]);
    expect(clean.status === 0, `songtool check --werror ${file}: ${clean.stderr}`);
    const shown = await pageDiagnostics(page);
    expect(shown.length === 0, `${value}: the page shows ${JSON.stringify(shown)}`);
    // The range the page offers: the song's default length, the frames
    // songtool render writes of the file.
    await spanned(page);
    const info = JSON.parse(songtool(['info', '--json', file]).stdout);
    const whole = path.join(tmp, `${path.basename(value)}.default.wav`);
    const rendered = songtool(['render', '-q', '-o', whole, file]);
    expect(rendered.status === 0, `songtool render ${file}: ${rendered.stderr}`);
    const frames = (fs.statSync(whole).size - WAV_HEADER) / 4;
    const until = fmt(frames / 44100);
    const want = info.length.ends ? `to where the sound settles (${until})` : `loops twice, then fades out over 5 s (${until})`;
    const range = await page.$eval('#range', (r) => ({ value: r.value, label: r.selectedOptions[0].textContent }));
    expect(range.value === 'song' && range.label === want, `${value}: range ${JSON.stringify(range)}, expected "${want}"`);
    const clock = await page.$eval('#clock', (c) => c.textContent);
    expect(clock === `0:00.00 / ${until}`, `${value}: clock "${clock}"`);
    // Its first 5 s as the page plays them, filter and echo included
    // (the browser build has loops of its own for them): songtool's bytes.
    // (The muting check before this one left its tracks muted.)
    for (const b of await page.$$('#rows button.mute[aria-pressed="true"]')) await b.click();
    const native = path.join(tmp, `${path.basename(value)}.wav`);
    const r = songtool(['render', '-q', '--frames', '220500', '-o', native, file]);
    expect(r.status === 0, `songtool render ${file}: ${r.stderr}`);
    const named = `${path.basename(value, '.txt')}.wav`;  // the file is named after the song
    const wav = await exportWav(page, '5', named);
    const status = await page.$eval('#status', (e) => e.textContent);
    expect(!status.includes('mute'), `${value}: exported with tracks muted: ${status}`);
    expect(sha256(wav) === sha256(fs.readFileSync(native)), `${value}: the page's WAV differs from songtool's`);
    // And with no length, the range: songtool render's default length and
    // its file, a looping song's fade included.
    const all = await exportWav(page, '', named);
    expect((all.length - WAV_HEADER) / 4 === frames, `${value}: the page exports ${(all.length - WAV_HEADER) / 4} frames, songtool render ${frames}`);
    expect(sha256(all) === sha256(fs.readFileSync(whole)), `${value}: the page's default WAV differs from songtool render's`);
    lengths.push(`${path.basename(value)} ${frames}`);
  }
});

await check('a loop of thousands of hours: the range stops at the hour, and the status says what the song would need', async () => {
  const text = `bpm:3\ni1:sini,100,10,100,100,0\np999:c4\nt1:${'p0,'.repeat(98)}loop\n`;
  await setText(page, text);
  await spanned(page);
  const range = await page.$eval('#range', (r) => r.options[0].textContent);
  expect(range.includes('(1:00:00.00)'), `the range says "${range}"`);
  const status = await page.$eval('#status', (e) => e.textContent);
  expect(status.includes('would play 32634:27:11.00 (2 passes of its loop and the fade)') &&
    status.includes('the ceiling of 1:00:00.00'), `the status says "${status}"`);
});

await check('the page ran without errors or policy violations', async () => {
  const csp = await page.$eval('html', (h) => h.dataset.cspViolations || '');
  expect(problems.length === 0 && csp === '', `${problems.join('\n')}${csp}`);
});

await check('a share link whose song holds markup and script runs nothing', async () => {
  const payload = [
    'bpm:120',
    "# <script>document.documentElement.dataset.pwned='comment'</script>",
    "i1:<img src=x onerror=\"document.documentElement.dataset.pwned='img'\">,1,1,1,1,0",
    "p1:<script>document.documentElement.dataset.pwned='cell'</script>,c4,0",
    "t1:p1,javascript:document.documentElement.dataset.pwned='js'",
    '<svg onload=alert(1)>:x',
    "javascript:alert(document.domain)",
    '<iframe src="javascript:alert(2)"></iframe>',
  ].join('\n');
  const link = `${args.url.split('#')[0]}#song=${Buffer.from(payload, 'utf8').toString('base64url')}`;
  const { page: p2, problems: p2problems } = await openPage(link);
  expect(await p2.$eval('#song', (t) => t.value) === payload, 'the editor does not hold the shared text');
  const expected = byLine(songtoolCheck(payload));
  const shown = await pageDiagnostics(p2);
  expect(JSON.stringify(shown) === JSON.stringify(expected), `page: ${JSON.stringify(shown)}\nsongtool: ${JSON.stringify(expected)}`);
  expect(shown.some((d) => d.message.includes('<img')), 'no message quotes the markup');
  // Play it, share it again and follow the new link: more ways for text to reach the page.
  await p2.click('#play');
  await p2.click('#share');
  await p2.waitForFunction(() => document.getElementById('share-link').value !== '', { timeout: 10000 });
  const again = await p2.$eval('#share-link', (i) => i.value);
  expect(again.includes('#z='), `the new link is no checked link: ${again}`);
  await p2.click('#stop');
  await new Promise((r) => setTimeout(r, 500));
  const found = await p2.evaluate(() => ({
    pwned: document.documentElement.dataset.pwned || '',
    elements: document.querySelectorAll('img, svg, iframe, object, embed').length,
    scripts: [...document.scripts].map((s) => s.getAttribute('src')),
    csp: document.documentElement.dataset.cspViolations || '',
  }));
  expect(found.pwned === '', `script ran: ${found.pwned}`);
  expect(found.elements === 0, `${found.elements} elements came from the song`);
  expect(JSON.stringify(found.scripts) === '["app.js"]', `scripts: ${found.scripts}`);
  expect(found.csp === '' && p2problems.length === 0, `${p2problems.join('\n')} ${found.csp}`);
  await p2.close();
  const { page: p3 } = await openPage(again);
  expect(await p3.$eval('#song', (t) => t.value) === payload, 'the new link does not carry the shared text');
  await p3.close();
});

// ---- writing songs in the page ------------------------------------------

// A song that keeps 29 channels sounding with echo and filters for about
// `seconds`: heavy to render, so a seek into it takes seconds.
function heavySong(seconds) {
  const waves = ['saha', 'kantti', 'sini', 'kohina'];
  const notes = ['c3', 'e3', 'g3', 'a3', 'C4', 'd4', 'f3', 'b2'];
  const lines = ['bpm:150'];
  for (let j = 1; j <= 29; j++) lines.push(`i${j}:${waves[j % 4]},${10 + j},${200 + 7 * j},${300 + 11 * j},${1500 + 13 * j},0,0,${40 + j},${20 + j}`);
  for (let j = 1; j <= 29; j++) {
    const cells = ['echo1'];
    for (let c = 1; c < 64; c++) cells.push(c % 2 ? notes[(j + c) % notes.length] : '0');
    lines.push(`p${j}:${cells.join(',')}`);
  }
  const entries = Math.min(98, Math.ceil(seconds / 6.4));  // 64 steps of 0.1 s
  for (let j = 1; j <= 29; j++) lines.push(`t${j}:${Array(entries).fill(`p${j}`).join(',')}`);
  return `${lines.join('\n')}\n`;
}

async function worklet(page) {
  return page.$eval('#transport', (t) => ({
    playing: t.dataset.playing === '1', position: Number(t.dataset.position), pending: t.dataset.pending === '1',
    longestFrames: Number(t.dataset.longestCallFrames), longestMs: Number(t.dataset.longestCallMs),
    messageMs: Number(t.dataset.longestMessageMs), sliceMax: Number(t.dataset.sliceMax),
    start: Number(t.dataset.stretchStart), frames: Number(t.dataset.stretchFrames), hash: Number(t.dataset.stretchHash),
  }));
}

const measureFrom = (page) => page.evaluate(() => document.dispatchEvent(new Event('gp2xsynth-measure')));
const settled = (page, ms = 120000) => page.waitForFunction(() => document.getElementById('transport').dataset.pending === '0',
  { timeout: ms, polling: 20 });

// Clicks the ruler at a fraction of the range.
async function clickRuler(page, fraction) {
  const box = await (await page.$('#ruler')).boundingBox();
  await page.mouse.click(box.x + fraction * box.width, box.y + box.height / 2);
}

// Starts playing and waits until the worklet reports it.
async function startPlaying(page) {
  if (!(await worklet(page)).playing) await page.click('#play');
  await page.waitForFunction(() => document.getElementById('transport').dataset.playing === '1', { timeout: 20000 });
}

// songtool's frames from..to of a text, hashed as the worklet hashes them.
function nativeHash(text, from, to, name) {
  const song = path.join(tmp, `${name}.txt`), wav = path.join(tmp, `${name}.wav`);
  fs.writeFileSync(song, text);
  const r = songtool(['render', '-q', '--frames', String(to), '-o', wav, song]);
  expect(r.status === 0, `songtool render: ${r.stderr}`);
  return fnv1a(fs.readFileSync(wav).subarray(WAV_HEADER + from * 4, WAV_HEADER + to * 4));
}

const stalls = [];  // the longest worklet calls, for the record

// An edit while playing at a point of a song: the sound goes on, the
// worklet never renders more than a quantum and a slice in a call, and
// once the new song is at the playing position what sounds is its frames.
async function editWhilePlaying(page, text, edited, seconds, label) {
  await seekAndWait(page, seconds);
  await measureFrom(page);
  await new Promise((r) => setTimeout(r, 30));
  const before = await worklet(page);
  await setText(page, edited);
  await page.waitForFunction(() => document.getElementById('transport').dataset.pending === '1', { timeout: 10000, polling: 5 })
    .catch(() => {});
  const during = await worklet(page);
  await settled(page);
  await new Promise((r) => setTimeout(r, 400));
  const after = await worklet(page);
  expect(after.playing, `${label}: playing stopped`);
  expect(during.position >= before.position, `${label}: the old sound did not play on (${before.position} -> ${during.position})`);
  expect(after.longestFrames <= 128 + after.sliceMax,
    `${label}: a worklet call rendered ${after.longestFrames} frames, more than a quantum and a slice (${128 + after.sliceMax})`);
  expect(after.frames > 0, `${label}: nothing played after the switch`);
  const native = nativeHash(edited, after.start, after.start + after.frames, 'edited');
  expect(native === after.hash, `${label}: frames ${after.start}..${after.start + after.frames} after the switch differ from songtool's of the edited song`);
  stalls.push(`edit at ${label}: longest call ${after.longestMs} ms, ${after.longestFrames} frames; longest message ${after.messageMs} ms`);
  await setText(page, text);
  await settled(page);
}

// Seeks to a whole number of 5 s steps with the ruler's keys (Home, then
// the arrows) and waits until the worklet is there.
async function seekAndWait(page, seconds) {
  const steps = Math.floor(seconds / 5);
  await page.evaluate((n) => {
    const ruler = document.getElementById('ruler');
    ruler.focus();
    ruler.dispatchEvent(new KeyboardEvent('keydown', { key: 'Home', bubbles: true }));
    for (let i = 0; i < n; i++) ruler.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
  }, steps);
  await settled(page);
  await page.waitForFunction((f) => Number(document.getElementById('transport').dataset.position) >= f,
    { timeout: 30000 }, steps * 5 * 44100);
}

await check('edits while playing never stall the sound: the old song plays on, a worklet call renders at most a quantum and a slice', async () => {
  const { page: p } = await openPage(args.url);
  await setText(p, BUILTIN);
  await startPlaying(p);
  const edited = BUILTIN.replace(/^(p2:0,0,)c5/m, '$1d5');
  expect(edited !== BUILTIN, 'the edit changed nothing');
  for (const [s, label] of [[5, '0:05'], [60, '1:00'], [175, '2:55']]) await editWhilePlaying(p, BUILTIN, edited, s, `${label} of the built-in song`);
  // A comment changes nothing for the sound: no new song, the same stretch.
  await measureFrom(p);
  const before = await worklet(p);
  await setText(p, `# a comment\n${BUILTIN}`);
  await new Promise((r) => setTimeout(r, 300));
  const after = await worklet(p);
  expect(after.start === before.start && !after.pending && after.frames > before.frames,
    `a comment restarted the sound: ${JSON.stringify(before)} -> ${JSON.stringify(after)}`);
  // The end of a long song of 29 channels.
  const heavy = heavySong(100);
  await setText(p, heavy);
  await p.click('#stop');
  await spanned(p);
  await startPlaying(p);
  const heavyEdited = heavy.replace('p1:echo1,', 'p1:echo0,');
  await editWhilePlaying(p, heavy, heavyEdited, 95, 'the end of a long 29-channel song');
  await p.click('#stop');
  await p.close();
});

await check('a seek into a heavy song plays on, shows its progress and is cancelled by Stop or another click', async () => {
  const { page: p } = await openPage(args.url);
  const heavy = heavySong(100);
  await setText(p, heavy);
  await spanned(p);
  await startPlaying(p);
  await new Promise((r) => setTimeout(r, 300));
  await measureFrom(p);
  await clickRuler(p, 0.99);
  await p.waitForFunction(() => document.getElementById('progress').textContent.includes('Moving to'), { timeout: 5000 });
  const moving = await worklet(p);
  expect(moving.pending && moving.playing, `no seek under way: ${JSON.stringify(moving)}`);
  await p.click('#stop');
  await p.waitForFunction(() => document.getElementById('transport').dataset.pending === '0' &&
    Number(document.getElementById('transport').dataset.position) === 0, { timeout: 2000 });
  // Another click drops the seek under way: the later one wins.
  await startPlaying(p);
  await clickRuler(p, 0.9);
  await new Promise((r) => setTimeout(r, 200));
  await clickRuler(p, 0.1);
  await settled(p);
  const at = await worklet(p);
  const span = await p.$eval('#playhead', (h) => Number(h.dataset.frame));
  expect(at.position < 0.5 * 100 * 44100, `the first click's seek won: at ${at.position} (${span})`);
  // The seek to 99 %, measured to its end.
  await measureFrom(p);
  const started = Date.now();
  await clickRuler(p, 0.99);
  await settled(p);
  const done = await worklet(p);
  expect(done.longestFrames <= 128 + done.sliceMax, `a call rendered ${done.longestFrames} frames`);
  stalls.push(`seek to 99 % of a 29-channel song of about 1:40: ${Date.now() - started} ms to get there; longest call ` +
    `${done.longestMs} ms, ${done.longestFrames} frames; longest message ${done.messageMs} ms`);
  await p.click('#stop');
  await p.close();
});


// ---- nothing lost ---------------------------------------------------------

const editorText = (page) => page.$eval('#song', (t) => t.value);
const statusOf = (page) => page.$eval('#status', (s) => ({ text: s.textContent, bad: s.classList.contains('bad') }));
const draftSaved = () => new Promise((r) => setTimeout(r, 500));  // drafts are kept 300 ms after typing stops

await check('replacing edited text by a song of the list asks first, and the editor\'s undo brings the text back', async () => {
  const { page: p } = await openPage(args.url);
  await chooseSong(p, 'builtin');
  const mine = `${BUILTIN}# my edit\n`;
  await setText(p, mine);
  // One ArrowDown on the closed list is enough to choose another song.
  await p.focus('#examples');
  await p.keyboard.press('ArrowDown');
  await p.waitForFunction(() => document.getElementById('replace-dialog').open, { timeout: 5000 });
  await p.click('#replace-no');
  expect(await editorText(p) === mine, 'the text was replaced although the reader kept it');
  await p.focus('#examples');
  await p.keyboard.press('ArrowDown');
  await p.waitForFunction(() => document.getElementById('replace-dialog').open, { timeout: 5000 });
  await p.click('#replace-yes');
  await p.waitForFunction((m) => document.getElementById('song').value !== m, { timeout: 10000 }, mine);
  await p.focus('#song');
  await p.keyboard.down('Control');
  await p.keyboard.press('z');
  await p.keyboard.up('Control');
  expect(await editorText(p) === mine, 'Ctrl+Z did not bring the edited text back');
  await p.close();
});

await check('the text is kept as it is typed: a reload restores it, each tab keeps its own, and leaving with edits asks', async () => {
  const { page: a, asked } = await openPage(args.url);
  const { page: b } = await openPage(args.url);
  const textA = `${BUILTIN}# tab A\n`, textB = 'bpm:120\n# tab B\n';
  await setText(a, textA);
  await setText(b, textB);
  await a.bringToFront();
  await a.click('#song');  // a reader's gesture, after which leaving may ask
  await draftSaved();
  expect(await a.$eval('#unsaved', (u) => !u.hidden), 'the edited text is not marked unsaved');
  await a.bringToFront();
  await a.reload({ waitUntil: 'load' });
  await a.waitForSelector('body[data-ready="1"]', { timeout: 30000 });
  expect(await editorText(a) === textA, 'a reload lost tab A\'s text');
  expect(await a.$eval('#unsaved', (u) => !u.hidden), 'after the reload the text is not marked unsaved');
  expect(asked.length > 0, 'leaving with unsaved edits did not ask');
  await b.bringToFront();
  await b.reload({ waitUntil: 'load' });
  await b.waitForSelector('body[data-ready="1"]', { timeout: 30000 });
  expect(await editorText(b) === textB, 'a reload lost tab B\'s text');
  await a.close();
  await b.close();
});

await check('a shared link follows later edits, so a reload brings them back', async () => {
  const { page: p } = await openPage(args.url);
  await setText(p, 'bpm:120\ni1:sini,10,60,400,2500,0\np1:c4,0\nt1:p1\n');
  await p.click('#share');
  await p.waitForFunction(() => location.hash.startsWith('#z='), { timeout: 10000 });
  const shared = await p.evaluate(() => location.href);
  const later = 'bpm:120\ni1:sini,10,60,400,2500,0\np1:c4,0,e4,0\nt1:p1\n';
  await setText(p, later);
  await p.waitForFunction((s) => location.href !== s, { timeout: 10000 }, shared);
  await draftSaved();
  await p.reload({ waitUntil: 'load' });
  await p.waitForSelector('body[data-ready="1"]', { timeout: 30000 });
  expect(await editorText(p) === later, 'the reload brought back the shared version, not the later edits');
  const { page: q } = await openPage(await p.evaluate(() => location.href));
  expect(await editorText(q) === later, 'the address does not carry the later edits');
  await q.close();
  await p.close();
});

await check('songs open from files (picker and drop) as their bytes, a lone carriage return as songtool reads it, and save as they are', async () => {
  const { page: p } = await openPage(args.url);
  const raw = 'bpm:120\ri1:sini,10,60,400,2500,0\np1:c4,0\nt1:p1\n';
  const file = path.join(tmp, 'lonecr.txt');
  fs.writeFileSync(file, raw);
  await setText(p, '');  // nothing to lose: no question
  const [chooser] = await Promise.all([p.waitForFileChooser(), p.click('#open')]);
  const before = await p.$eval('body', (b) => b.dataset.analysed);
  await chooser.accept([file]);
  await analysed(p, before);
  const expected = byLine(songtoolCheck(raw));
  expect(expected.some((d) => d.message.includes('carriage return')), `songtool check says nothing of the carriage return: ${JSON.stringify(expected)}`);
  const shown = await pageDiagnostics(p);
  expect(JSON.stringify(shown) === JSON.stringify(expected), `page: ${JSON.stringify(shown)}\nsongtool check: ${JSON.stringify(expected)}`);
  expect((await p.$eval('#examples', (s) => s.selectedOptions[0].textContent)) === 'File: lonecr.txt', 'the Song list does not show the file');
  // Saved: the file's own bytes, carriage return and all, under its name.
  const saved = path.join(downloads, 'lonecr.txt');
  fs.rmSync(saved, { force: true });
  await p.click('#save');
  for (let i = 0; i < 100 && !fs.existsSync(saved); i++) await new Promise((r) => setTimeout(r, 50));
  expect(fs.existsSync(saved) && fs.readFileSync(saved, 'utf8') === raw, 'the saved file differs from the opened one');
  // Dropped on the editor.
  const before2 = await p.$eval('body', (b) => b.dataset.analysed);
  await p.evaluate(() => {
    const data = new DataTransfer();
    data.items.add(new File(['bpm:120\n# dropped\n'], 'dropped.txt', { type: 'text/plain' }));
    document.getElementById('editor').dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  });
  await analysed(p, before2);
  expect(await editorText(p) === 'bpm:120\n# dropped\n', 'the dropped file was not opened');
  await p.close();
});

// ---- messages -------------------------------------------------------------

await check('the page\'s messages: a pasted song plays at once, bad or cut links, the 4 MiB limit, too long a link, UTF-8', async () => {
  const { page: p } = await openPage(args.url);
  // Emptied, pasted and played at once: the pasted song plays.
  await p.$eval('#song', (t) => { t.value = ''; t.dispatchEvent(new Event('input')); });
  await p.$eval('#song', (t, v) => { t.value = v; t.dispatchEvent(new Event('input')); }, BUILTIN);
  await p.focus('#song');
  await p.keyboard.down('Control');
  await p.keyboard.press('Enter');
  await p.keyboard.up('Control');
  await p.waitForFunction(() => document.getElementById('transport').dataset.playing === '1', { timeout: 20000 })
    .catch(() => {});
  const pasted = await statusOf(p);
  expect(!pasted.text.includes('no tempo'), `the pasted song was refused: "${pasted.text}"`);
  expect((await worklet(p)).playing, `the pasted song does not play: "${pasted.text}"`);
  await p.click('#stop');
  // A bad #song= link later: the editor keeps its text, and the status says so.
  const kept = await editorText(p);
  await p.evaluate(() => { location.hash = '#song=@@@'; });
  await p.waitForFunction(() => document.getElementById('status').classList.contains('bad'), { timeout: 5000 });
  const bad = await statusOf(p);
  expect(bad.text.includes('keeps its text') && !bad.text.includes('built-in'), `status: "${bad.text}"`);
  expect(await editorText(p) === kept, 'the editor changed');
  // Over 4 MiB: the limit, and no diagnostics of the song before.
  const huge = `bpm:120\n#${'x'.repeat(4 * 1024 * 1024)}\n`;
  await setText(p, huge);
  const limit = await statusOf(p);
  expect(limit.bad && limit.text.includes('4 MiB') && limit.text.includes('4194304'), `status: "${limit.text}"`);
  const listed = await pageDiagnostics(p);
  expect(listed.length === 1 && listed[0].message.includes('4 MiB'), `diagnostics: ${JSON.stringify(listed).slice(0, 300)}`);
  // A link longer than a browser opens: said, and the file offered.
  let seed = 12345;
  const random = () => { seed = (Math.imul(seed, 1103515245) + 12345) >>> 0; return seed >>> 8; };
  const noise = Array.from({ length: 300 }, () => `# ${Array.from({ length: 7800 }, () => String.fromCharCode(33 + (random() % 94))).join('')}`);
  await setText(p, `bpm:120\n${noise.join('\n')}\n`);
  await p.click('#share');
  await p.waitForFunction(() => document.getElementById('status').textContent.includes('browser opens'), { timeout: 20000 });
  const tooLong = await statusOf(p);
  expect(tooLong.text.includes('Save'), `status: "${tooLong.text}"`);
  expect(await p.$eval('#share-link', (i) => i.value) === '', 'the too long link was offered');
  // UTF-8 in messages, as songtool check shows it.
  const umlaut = 'bpm:120\ni1:sini,10,60,400,2500,0\np1:c4,0,\u00e4\nt1:p1\n';
  await setText(p, umlaut);
  const shown = await pageDiagnostics(p);
  expect(shown.some((d) => d.message.includes('"\u00e4"')), `messages: ${JSON.stringify(shown)}`);
  expect(JSON.stringify(shown) === JSON.stringify(byLine(songtoolCheck(umlaut))), 'the page\'s messages differ from songtool check\'s');
  await p.close();
  // A checked link cut short is refused rather than loaded as ready; an
  // old link cut inside a character too.
  const song = 'bpm:120\ni1:sini,10,60,400,2500,0\np1:c4,0,e4,0,g4,0\nt1:p1,p1\n'.repeat(3);
  const bytes = Buffer.from(song, 'utf8');
  const head = Buffer.alloc(8);
  head.writeUInt32BE(bytes.length, 0);
  head.writeUInt32BE(zlib.crc32(bytes), 4);
  const whole = `${args.url.split('#')[0]}#z=${Buffer.concat([head, zlib.deflateRawSync(bytes)]).toString('base64url')}`;
  const { page: ok } = await openPage(whole);
  expect(await editorText(ok) === song, 'a whole checked link did not open');
  await ok.close();
  const cut = whole.slice(0, whole.length - 12);
  const oldCut = `${args.url.split('#')[0]}#song=${Buffer.from('bpm:120\n# \u00e4\u00e4\u00e4', 'utf8').toString('base64url').slice(0, 15)}`;
  for (const [link, what] of [[cut, 'a checked link cut short'], [oldCut, 'an old link cut inside a character']]) {
    const { page: c } = await openPage(link);
    const s = await statusOf(c);
    expect(s.bad && s.text.includes('cut'), `${what}: status "${s.text}"`);
    expect(await editorText(c) === BUILTIN, `${what}: the editor holds ${JSON.stringify((await editorText(c)).slice(0, 40))}`);
    await c.close();
  }
});


// ---- the editor, every screen, and access ------------------------------

await check('nothing covers the text, and the gutter and colours stay aligned with it at any scroll, scroll bars and all', async () => {
  const { page: p } = await openPage(args.url);
  await p.setViewport({ width: 1366, height: 800 });
  await chooseSong(p, 'builtin');
  await analysed(p, '');
  // Nothing but the text itself (and its colours, which show the same
  // characters under it) lies over the lines: no note hides a word.
  const covering = await p.evaluate(() => {
    const area = document.getElementById('song').getBoundingClientRect();
    const out = [];
    for (const el of document.querySelectorAll('.text-wrap *')) {
      if (el.id === 'song' || el.closest('#highlight')) continue;
      const r = el.getBoundingClientRect();
      if (r.width > 0 && r.height > 0 && r.left < area.right && r.right > area.left && r.top < area.bottom && r.bottom > area.top)
        out.push(el.className || el.tagName);
    }
    return out;
  });
  expect(covering.length === 0, `elements over the text: ${covering.join(', ')}`);
  // A long song with a line wider than the editor: both scroll bars show.
  const long = `${BUILTIN}# ${'wide '.repeat(80)}\n${Array.from({ length: 300 }, (_, i) => `# line ${i}`).join('\n')}\n`;
  await setText(p, long);
  const rows = long.split('\n').length;
  for (const where of ['bottom', 'middle']) {
    const drift = await p.evaluate((w, n) => {
      const t = document.getElementById('song');
      t.scrollTop = w === 'bottom' ? t.scrollHeight : t.scrollHeight / 2;
      t.dispatchEvent(new Event('scroll'));
      const line = Math.min(n, Math.floor((t.scrollTop + t.clientHeight) / 20) - 1);
      const top = t.getBoundingClientRect().top + 6 + (line - 1) * 20 - t.scrollTop;
      const row = document.querySelectorAll('#gutter > div > div')[line - 1].getBoundingClientRect().top;
      return { line, drift: row - top, bars: t.offsetHeight - t.clientHeight };
    }, where, rows);
    expect(drift.bars > 0, 'no horizontal scroll bar: no test of the drift');
    expect(Math.abs(drift.drift) <= 1, `at the ${where}, line ${drift.line}'s number is ${drift.drift} px from its text`);
  }
  await new Promise((r) => setTimeout(r, 100));
  const colours = await p.evaluate(() => {
    const t = document.getElementById('song');
    const first = document.querySelector('#highlight .code-line');
    const box = first.parentElement;
    const line = Math.round(parseFloat(box.style.paddingTop) / 20) + 1;
    const top = t.getBoundingClientRect().top + 6 + (line - 1) * 20 - t.scrollTop;
    return { drift: first.getBoundingClientRect().top - top, text: first.textContent, line };
  });
  expect(Math.abs(colours.drift) <= 1, `the coloured line ${colours.line} is ${colours.drift} px from its text`);
  expect(colours.text.replace('\u200b', '') === long.split('\n')[colours.line - 1], `coloured line ${colours.line} shows "${colours.text}"`);
  // The words' colours come from one table.
  await setText(p, 'bpm:120\ni1:sini,10,60,400,2500,0\np1:c4,0,vol,50\nt1:p1,loop\n# a comment\n');
  await p.evaluate(() => { document.getElementById('song').scrollTop = 0; document.getElementById('song').dispatchEvent(new Event('scroll')); });
  await new Promise((r) => setTimeout(r, 100));
  const classes = await p.$$eval('#highlight span[class]', (s) => s.map((x) => `${x.className}:${x.textContent}`));
  for (const want of ['w-head:bpm:', 'w-wave:sini', 'w-note:c4', 'w-command:vol', 'w-pattern:p1', 'w-command:loop', 'w-comment:# a comment'])
    expect(classes.includes(want), `no ${want} among ${classes.join(' ')}`);
  await p.close();
});

const SCREENS = [[360, 740], [390, 844], [1366, 800]];
await check('every screen from 360 px: no sideways overflow, lanes to tap, every control on screen, mute and solo at least 24 px', async () => {
  const { page: p } = await openPage(args.url);
  await chooseSong(p, 'builtin');
  await analysed(p, '');
  for (const [width, height] of SCREENS) {
    await p.setViewport({ width, height });
    await new Promise((r) => setTimeout(r, 150));
    const g = await p.evaluate(() => {
      const vw = window.innerWidth;
      const controls = [...document.querySelectorAll('button, select, input:not([type=file]), textarea, #ruler')]
        .filter((e) => !e.closest('dialog') && e.getClientRects().length > 0)
        .map((e) => ({ id: e.id || e.className || e.tagName, r: e.getBoundingClientRect() }));
      const lanes = [...document.querySelectorAll('#rows .lane')].map((l) => l.getBoundingClientRect().width);
      const mix = [...document.querySelectorAll('#rows .label button')].map((b) => b.getBoundingClientRect());
      return {
        overflow: document.documentElement.scrollWidth - vw,
        off: controls.filter((c) => c.r.left < -0.5 || c.r.right > vw + 0.5 || c.r.width === 0).map((c) => `${c.id} ${c.r.left}..${c.r.right}`),
        lanes: Math.min(...lanes),
        small: mix.filter((r) => r.width < 24 || r.height < 24).length,
      };
    });
    expect(g.overflow <= 0, `${width} px: the page is ${g.overflow} px wider than the screen`);
    expect(g.off.length === 0, `${width} px: controls off screen: ${g.off.join('; ')}`);
    expect(g.lanes > 40, `${width} px: lanes ${g.lanes} px wide`);
    expect(g.small === 0, `${width} px: ${g.small} mute or solo buttons smaller than 24 x 24`);
    // A tap on a lane seeks there.
    const lane = await p.$('#rows .row[data-track="1"] .lane');
    await lane.scrollIntoView();
    const box = await lane.boundingBox();
    const before = await p.$eval('#playhead', (h) => Number(h.dataset.frame));
    await p.mouse.click(box.x + box.width * 0.5, box.y + box.height / 2);
    const after = await p.$eval('#playhead', (h) => Number(h.dataset.frame));
    expect(after !== before && after > 0, `${width} px: tapping the lane did not seek (${before} -> ${after})`);
    await p.click('#stop');
    if (args.screenshot && (width === 390 || width === 1366)) {
      await p.evaluate(() => window.scrollTo(0, 0));
      await p.screenshot({ path: width === 1366 ? args.screenshot : args.screenshot.replace(/\.png$/, '-390.png') });
    }
  }
  await p.close();
});

await check('access: named controls, visible focus, keyboard seeking and diagnostics, a short Tab round, and axe-core finds nothing serious', async () => {
  const { page: p } = await openPage(args.url);
  await p.setViewport({ width: 1366, height: 800 });
  await chooseSong(p, 'builtin');
  await analysed(p, '');
  const names = await p.$$eval('#rows .label button', (b) => b.map((x) => x.getAttribute('aria-label')));
  expect(names.includes('Mute track 3') && names.includes('Solo track 3') && names.every((n) => /^(Mute|Solo) track \d+$/.test(n)),
    `mute and solo are named ${names.slice(0, 4)}`);
  // A full Tab round, from the page's start back to it.
  await p.click('h1');
  const stops = [];
  for (let i = 0; i < 60; i++) {
    await p.keyboard.press('Tab');
    const at = await p.evaluate(() => {
      const e = document.activeElement;
      const style = getComputedStyle(e);
      const editor = document.getElementById('editor');
      return {
        id: e.id || (e.getAttribute('aria-label') || e.className || e.tagName),
        focused: e === document.body ? true : style.outlineStyle !== 'none' || (e.id === 'song' && getComputedStyle(editor).boxShadow !== 'none'),
      };
    });
    if (at.id === 'BODY' || (stops.length > 0 && at.id === stops[0].id)) break;
    stops.push(at);
  }
  const ids = stops.map((s) => s.id);
  expect(stops.length <= 24, `a Tab round takes ${stops.length} stops: ${ids.join(', ')}`);
  for (const want of ['play', 'song', 'ruler', 'Mute track 1']) expect(ids.includes(want), `${want} is not in the Tab round: ${ids.join(', ')}`);
  expect(ids.indexOf('play') < ids.indexOf('song') && ids.indexOf('song') < ids.indexOf('ruler'), `Tab order: ${ids.join(', ')}`);
  const unseen = stops.filter((s) => !s.focused).map((s) => s.id);
  expect(unseen.length === 0, `no visible focus on ${unseen.join(', ')}`);
  // Keyboard seeking on the ruler.
  await p.focus('#ruler');
  await p.keyboard.press('ArrowRight');
  await p.keyboard.press('ArrowRight');
  expect(await p.$eval('#playhead', (h) => Number(h.dataset.frame)) === 2 * 5 * 44100, 'two arrows did not seek 10 s');
  await p.keyboard.press('Home');
  // Diagnostics by keyboard: the list is one stop, arrows move, Enter goes to the line.
  await p.focus('#diagnostics li');
  await p.keyboard.press('ArrowDown');
  const line = await p.evaluate(() => Number(document.activeElement.dataset.line));
  await p.keyboard.press('Enter');
  const selected = await p.$eval('#song', (t) => t.value.slice(0, t.selectionStart).split('\n').length);
  expect(selected === line, `Enter on line ${line}'s diagnostic selected line ${selected}`);
  // axe-core, in the page as it is.
  await p.evaluate(fs.readFileSync(path.join(path.dirname(new URL(import.meta.url).pathname), 'node_modules/axe-core/axe.min.js'), 'utf8'));
  const result = await p.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join('; ')}`);
  });
  expect(result.length === 0, `axe-core: ${result.join('\n')}`);
  await p.close();
});


// axe-core's serious and critical findings in the page as it is.
async function axeSerious(p) {
  await p.evaluate(fs.readFileSync(path.join(path.dirname(new URL(import.meta.url).pathname), 'node_modules/axe-core/axe.min.js'), 'utf8'));
  return p.evaluate(async () => {
    const r = await window.axe.run(document, { resultTypes: ['violations'] });
    return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join('; ')}`);
  });
}

// songtool render's frames of a text (its default length, or frames), as bytes without the header.
function nativeFrames(text, name, frames = null) {
  const song = path.join(tmp, `${name}.txt`), wav = path.join(tmp, `${name}.wav`);
  fs.writeFileSync(song, text);
  const r = songtool(['render', '-q', ...(frames === null ? [] : ['--frames', String(frames)]), '-o', wav, song]);
  expect(r.status === 0, `songtool render: ${r.stderr}`);
  return fs.readFileSync(wav).subarray(WAV_HEADER);
}

// Waits for the worklet to finish the note asked for after serial `after`, and checks it against songtool's.
async function heardAsSongtool(p, after, what) {
  await p.waitForFunction((a) => Number(document.getElementById('hear').dataset.heard || 0) > a, { timeout: 20000, polling: 20 }, after);
  const h = await p.$eval('#hear', (e) => ({ ...e.dataset }));
  const native = nativeFrames(h.text, 'heard');
  expect(Number(h.heardFrames) === native.length / 4 && Number(h.heardHash) === fnv1a(native),
    `${what}: the worklet played ${h.heardFrames} frames (hash ${h.heardHash}), songtool renders ${native.length / 4} (${fnv1a(native)}) of\n${h.text}`);
  return h;
}

await check('hear while you write: an instrument line, or the keys, play that instrument alone as songtool renders it; levels with the clamp; the quick reference', async () => {
  const { page: p, problems } = await openPage(args.url);
  await setText(p, BUILTIN);
  const instruments = await p.$$eval('#hear-instrument option', (o) => o.map((x) => x.value));
  const lines = [...new Set(BUILTIN.split('\n').map((l) => /^i(\d+):/.exec(l)).filter(Boolean).map((m) => m[1]))];
  expect(instruments.join(',') === lines.join(','), `the Instrument list offers ${instruments}, the song has ${lines}`);
  // A click on line 3, i2's line, plays i2 alone at the chosen note (c4).
  await p.evaluate(() => {
    const t = document.getElementById('song');
    const at = t.value.split('\n').slice(0, 2).join('\n').length + 3;
    t.focus();
    t.setSelectionRange(at, at);
    t.dispatchEvent(new MouseEvent('click', { bubbles: true }));
  });
  let h = await heardAsSongtool(p, 0, 'a click on i2\'s line');
  expect(h.note === 'c4' && h.text.includes(BUILTIN.split('\n')[2].replace(/^i2:/, 'i2:')) &&
    (await p.$eval('#hear-instrument', (s) => s.value)) === '2', `the click played ${h.note} of ${h.text}`);
  // The keys, with Keys play notes on and the editor without focus: E is e5, an octave above the lower row.
  await p.click('#keys-mode');
  expect(!(await p.$eval('#keys-map', (m) => m.hidden)) && (await p.$eval('#keys-map', (m) => m.textContent)).includes('E e5'),
    'the key map is not shown');
  await p.select('#hear-instrument', '5');
  await p.click('h1');
  await p.keyboard.press('e');
  h = await heardAsSongtool(p, Number(h.heard), 'the key E');
  expect(h.note === 'e5' && /^i5:saha/m.test(h.text), `the key E played ${h.note} of ${h.text}`);
  // In the editor a key types, it plays nothing.
  await p.focus('#song');
  await p.keyboard.press('z');
  await new Promise((r) => setTimeout(r, 100));
  expect((await p.$eval('#hear', (e) => e.dataset.note)) === 'e5', 'a key typed in the editor played a note');
  // Levels: a song that reaches the mix's clamp on both sides shows it; a quiet one does not.
  for (const [text, want] of [
    ['bpm:120\ni1:sini,20,5,3000,2000,0\np1:c4\nt1:p1\n', false],
    [`bpm:120\n${[1, 2, 3, 4].map((j) => `i${j}:kantti,20,0,3000,2000,0`).join('\n')}\np1:c3,vol,300,0,0,0\n${[1, 2, 3, 4].map((j) => `t${j}:p1`).join('\n')}\n`, true],
  ]) {
    await setText(p, text);
    await p.click('#stop');
    const native = new Int16Array(new Uint8Array(nativeFrames(text, 'levels', 44100)).buffer);
    const clamps = [0, 1].map((side) => native.some((v, i) => i % 2 === side && (v >= 16383 || v <= -16384)));
    expect(clamps[0] === want && clamps[1] === want, `songtool's frames clamp ${clamps}, the fixture wants ${want}`);
    await p.click('#play');
    await p.waitForFunction(() => Number(document.getElementById('meter-left').value) > 0, { timeout: 10000, polling: 10 });
    await p.waitForFunction(() => document.getElementById('transport').dataset.playing === '0', { timeout: 20000 });  // the range's end
    const shown = await p.$eval('#transport', (t) => [t.dataset.clampedLeft === '1', t.dataset.clampedRight === '1']);
    expect(shown[0] === want && shown[1] === want, `the page shows the clamp ${shown}, songtool's frames ${clamps}`);
  }
  // Help: the quick reference as docs/quick-reference.md has it, one copy, and the README's section.
  const served = await p.evaluate(async () => (await fetch('dist/docs/quick-reference.md')).text());
  expect(served === fs.readFileSync(path.join(path.dirname(args.builtin), '../../docs/quick-reference.md'), 'utf8'),
    'the page serves another quick reference than docs/quick-reference.md');
  await p.click('#help summary');
  await p.waitForSelector('#help-body table', { timeout: 5000 });
  const help = await p.$eval('#help-body', (b) => b.textContent);
  expect(help.includes('The hold rule') && help.includes('Sharps are capitals'), `the help shows ${help.slice(0, 200)}`);
  await p.click('#help-more');
  await p.waitForSelector('#help-format h3', { timeout: 5000 });
  const section = await p.$eval('#help-format h3', (e) => e.textContent);
  expect(section === 'The song format', `the README's section begins "${section}"`);
  const found = await axeSerious(p);
  expect(found.length === 0, `axe-core with the help and the key map shown: ${found.join('\n')}`);
  expect(problems.length === 0, problems.join('\n'));
  await p.close();
});

await check('Loop plays the song\'s own loop, or the range of a song that ends, again and again with no seam: songtool\'s frames', async () => {
  const { page: p } = await openPage(args.url);
  await p.click('#loop');
  const looping = 'bpm:600\nformat:2\ni1:saha,20,5,300,200,0\ni2:kantti,20,5,300,200,0,0,60\np1:c4,e4,g4,c5\np2:e3,0,g3,0\nt1:p1,p2,loop2\nt2:p2,p2,p2\n';
  const ending = 'bpm:600\ni1:sini,20,5,300,200,0\np1:c4,e4,0,g4\nt1:p1\n';
  for (const [text, label, region] of [[looping, 'the song\'s loop', ''], [ending, 'the range of a song that ends', ''],
    [looping, 'a chosen region', '0.1-0:00.3']]) {
    await setText(p, text);
    await spanned(p);
    await p.$eval('#loop-region', (f, v) => { f.value = v; f.dispatchEvent(new Event('change')); }, region);
    await p.click('#stop');
    const box = await p.$eval('#loop', (b) => ({ start: Number(b.dataset.start), end: Number(b.dataset.end) }));
    await p.click('#play');
    await p.waitForFunction((n) => Number(document.getElementById('transport').dataset.stretchFrames) >= n,
      { timeout: 30000 }, box.end + 2 * (box.end - box.start) + 4096);
    await p.click('#play');
    const w = await worklet(p);
    const native = nativeFrames(text, 'loop', box.end);
    const want = [native.subarray(w.start * 4)];
    for (let n = box.end - w.start; n < w.frames; n += box.end - box.start) want.push(native.subarray(box.start * 4));
    const heard = Buffer.concat(want).subarray(0, w.frames * 4);
    expect(w.frames > box.end + box.end - box.start && fnv1a(heard) === w.hash,
      `${label} (${box.start}..${box.end}): ${w.frames} frames from ${w.start} differ from songtool's, looped`);
    if (region) expect(box.start === 4410 && box.end === 13230, `the chosen region ${region} is ${box.start}..${box.end}`);
    else if (text === looping) expect(box.start > 0 && box.end < (await p.evaluate(() => Number(document.getElementById('export-seconds').placeholder))) * 44100,
      `the song's loop is ${box.start}..${box.end}`);
  }
  await p.close();
});

await check('works offline once loaded: a web app manifest, and a service worker that keeps the page and the engine', async () => {
  const { page: p } = await openPage(args.url);
  const manifest = await p.$eval('link[rel="manifest"]', (l) => l.href);
  const m = JSON.parse(fs.readFileSync(path.join(path.dirname(new URL(import.meta.url).pathname), '..', 'manifest.webmanifest'), 'utf8'));
  expect(manifest.endsWith('manifest.webmanifest') && m.start_url && m.icons.length > 0, `manifest: ${manifest}`);
  await p.evaluate(() => navigator.serviceWorker.ready);
  const kept = await p.evaluate(async () => (await (await caches.open('gp2xsynth-playground')).keys()).map((r) => new URL(r.url).pathname));
  for (const want of ['/index.html', '/app.js', '/worklet.js', '/worker.js', '/dist/gp2xsynth.wasm'])
    expect(kept.includes(want), `the cache lacks ${want}: ${kept.join(', ')}`);
  await p.setOfflineMode(true);
  await p.reload({ waitUntil: 'load' });
  await p.waitForSelector('body[data-ready="1"]', { timeout: 30000 });
  const s = await statusOf(p);
  expect(!s.bad, `offline: ${s.text}`);
  await p.setOfflineMode(false);
  await p.close();
});

await browser.close();
fs.rmSync(tmp, { recursive: true, force: true });
if (speed) console.log(speed);
for (const line of stalls) console.log(`worklet: ${line}`);
if (lengths.length > 0) console.log(`default lengths in frames, songtool render = the page's export: ${lengths.join(', ')}`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
