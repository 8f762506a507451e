// SPDX-License-Identifier: MIT
// The service worker: the page, its modules, the engine and the example
// songs are kept in a cache as they are fetched, so that the page opens
// and plays offline once it has been loaded. Every request goes to the
// network first (a fresh build is always seen); only when that fails does
// the cached copy answer.
const CACHE = 'gp2xsynth-playground';
const SHELL = [
  './', 'index.html', 'style.css', 'favicon.svg', 'manifest.webmanifest', 'app.js', 'arrangement.js', 'drafts.js',
  'editor.js', 'engine.js', 'hear.js', 'help.js', 'share.js', 'wav.js', 'words.js', 'worker.js', 'worklet.js',
  'dist/gp2xsynth.wasm', 'dist/docs/quick-reference.md', 'dist/docs/README.md',
];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(SHELL)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => event.waitUntil(self.clients.claim()));

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith((async () => {
    const cache = await caches.open(CACHE);
    try {
      const response = await fetch(request);
      if (response.ok) cache.put(request, response.clone());
      return response;
    } catch (err) {
      const cached = await cache.match(request, { ignoreSearch: true });
      if (cached) return cached;
      throw err;
    }
  })());
});
