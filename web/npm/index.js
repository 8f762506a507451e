// SPDX-License-Identifier: MIT
// The npm package's entry: the engine of engine.js (the playground's own)
// and loadEngine, which finds gp2xsynth.wasm beside this file, in Node as
// in a browser, without a bundler.
import { Engine } from './engine.js';

export * from './engine.js';

const WASM_URL = new URL('./gp2xsynth.wasm', import.meta.url);

// source: a URL or path of the module (default: the package's own), its
// bytes, or a compiled WebAssembly.Module.
export async function loadEngine(source = WASM_URL) {
  if (source instanceof WebAssembly.Module) return new Engine(source);
  let bytes = source;
  if (typeof source === 'string' || source instanceof URL) {
    const url = new URL(source, import.meta.url);
    if (url.protocol === 'file:') {
      const { readFile } = await import('node:fs/promises');
      bytes = await readFile(url);
    } else {
      const response = await fetch(url);
      if (!response.ok) throw new Error(`cannot load ${url}: ${response.status} ${response.statusText}`);
      bytes = await response.arrayBuffer();
    }
  }
  return new Engine(await WebAssembly.compile(bytes));
}
