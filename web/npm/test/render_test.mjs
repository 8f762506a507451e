// SPDX-License-Identifier: MIT
// Runs in a scratch project that installed the tarball `npm pack` made:
// imports the package by its name, as a user would, and renders songs in
// Node, which must give songtool render's bytes.
//   node render_test.mjs --songtool PATH SONG...
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { loadEngine, SAMPLE_RATE, BLOCK_FRAMES } from 'gp2xsynth';

const args = process.argv.slice(2);
const songtool = args[args.indexOf('--songtool') + 1];
const songs = args.filter((a, i) => a !== '--songtool' && args[i - 1] !== '--songtool');
const scratch = mkdtempSync(join(tmpdir(), 'gp2xsynth-npm-'));
let failed = 0;

function songtoolRaw(songArgs) {
  const out = join(scratch, 'out.raw');
  execFileSync(songtool, ['render', '-q', '--format', 'raw', '-o', out, ...songArgs]);
  return readFileSync(out);
}

// frames frames in blocks, with fade when given, as little-endian bytes.
function render(play, frames, fade = null) {
  const out = Buffer.alloc(frames * 4);
  for (let done = 0; done < frames;) {
    const n = Math.min(BLOCK_FRAMES, frames - done);
    const block = play.render(n, fade);
    for (let i = 0; i < block.length; i++) out.writeInt16LE(block[i], (done * 2 + i) * 2);
    done += n;
  }
  return out;
}

function expectSame(what, actual, expected) {
  if (Buffer.compare(actual, expected) === 0) {
    console.log(`${what}: identical to songtool, ${actual.length} bytes`);
  } else {
    failed++;
    console.error(`${what}: differs from songtool (${actual.length} bytes against ${expected.length})`);
  }
}

const engine = await loadEngine();
const version = execFileSync(songtool, ['--version'], { encoding: 'utf8' });
if (!version.includes(`libgp2xsynth ${engine.version()}`)) {
  failed++;
  console.error(`the package's engine is ${engine.version()}, songtool says: ${version.trim()}`);
}

const cases = [{ name: 'built-in song', text: engine.builtinSong(), songArgs: [] }]
  .concat(songs.map((path) => ({ name: path, text: readFileSync(path, 'utf8'), songArgs: [path] })));
for (const c of cases) {
  const song = engine.loadSong(c.text);
  try {
    const facts = song.facts(c.songArgs.length > 0);
    if (facts.errors !== 0) throw new Error(`${c.name}: ${facts.errors} errors`);
    let play = song.playback();
    expectSame(`${c.name}, first second`, render(play, SAMPLE_RATE), songtoolRaw(['--frames', '44100', ...c.songArgs]));
    play.seek(66150);
    expectSame(`${c.name}, half a second from 1.5 s`, render(play, 22050),
      songtoolRaw(['--start', '1.5', '--frames', '22050', ...c.songArgs]));
    play.free();
    if (facts.default_span) {  // a song file's whole default length, faded when it loops
      const span = facts.default_span;
      play = song.playback();
      const fade = { start: span.fade_start, frames: span.fade_frames };
      expectSame(`${c.name}, its default length (${span.kind}, ${span.end_frame} frames)`,
        render(play, span.end_frame, fade), songtoolRaw(c.songArgs));
      play.free();
    }
  } finally {
    song.free();
  }
}
rmSync(scratch, { recursive: true, force: true });
console.log(`${cases.length} songs rendered through the npm package`);
process.exit(failed ? 1 : 0);
