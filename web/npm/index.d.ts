// SPDX-License-Identifier: MIT
// Types of the npm package's entry, index.js.
import { Engine } from './engine.js';

export * from './engine.js';

/** An engine over gp2xsynth.wasm: by default the package's own, found beside
 * index.js (read from disk in Node, fetched in a browser); or the module at
 * a URL or path, its bytes, or a compiled module. */
export function loadEngine(source?: string | URL | BufferSource | WebAssembly.Module): Promise<Engine>;
