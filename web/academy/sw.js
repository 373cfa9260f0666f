// The handbook's offline worker. The build fills in the cache name and the precache list: every
// file of the handbook but this worker and toc.json, as paths relative to the worker's scope.
const CACHE = '__LF_CACHE_NAME__';
const PRECACHE = __LF_PRECACHE__;
const PREFIX = 'lf-academy-';

self.addEventListener('install', (event) => {
  event.waitUntil(
    (async () => {
      const cache = await caches.open(CACHE);
      await cache.addAll(PRECACHE.map((p) => new Request(new URL(p, self.registration.scope), { cache: 'reload' })));
      await self.skipWaiting();
    })(),
  );
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    (async () => {
      const names = await caches.keys();
      await Promise.all(names.filter((n) => n.startsWith(PREFIX) && n !== CACHE).map((n) => caches.delete(n)));
      await self.clients.claim();
    })(),
  );
});

self.addEventListener('fetch', (event) => {
  const req = event.request;
  if (req.method !== 'GET') return;
  const url = new URL(req.url);
  if (url.origin !== self.location.origin) return;
  if (req.mode === 'navigate') {
    event.respondWith(
      (async () => {
        try {
          const res = await fetch(req);
          if (res.ok) return res;
        } catch {
          // Offline: the cached shell below.
        }
        const cache = await caches.open(CACHE);
        const shell = await cache.match(new URL('index.html', self.registration.scope).href, { ignoreVary: true });
        return shell ?? Response.error();
      })(),
    );
    return;
  }
  event.respondWith(
    (async () => {
      const cache = await caches.open(CACHE);
      const hit = await cache.match(req, { ignoreVary: true, ignoreSearch: url.pathname.endsWith('.html') });
      if (hit) return hit;
      const res = await fetch(req);
      if (res.ok && res.type === 'basic') await cache.put(req, res.clone());
      return res;
    })(),
  );
});
