// A small community server for the tests: Node http on 127.0.0.1 with a route table the test
// fills, CORS answers the page needs, and a log of the requests it saw. Nothing else is contacted.
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import type { AddressInfo } from 'node:net';

export interface Seen {
  method: string;
  path: string;
  headers: IncomingMessage['headers'];
  body: Buffer;
}

export type Handler = (req: Seen, res: ServerResponse) => void | Promise<void>;

export interface TestServer {
  url: string;
  port: number;
  seen: Seen[];
  route(method: string, path: string | RegExp, h: Handler): void;
  close(): Promise<void>;
}

export function json(res: ServerResponse, status: number, body: unknown, headers: Record<string, string> = {}) {
  res.writeHead(status, { 'content-type': 'application/json', ...headers });
  res.end(JSON.stringify(body));
}

export async function startServer(): Promise<TestServer> {
  const routes: { method: string; path: string | RegExp; h: Handler }[] = [];
  const seen: Seen[] = [];
  const server = createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => {
      res.setHeader('access-control-allow-origin', '*');
      res.setHeader('access-control-allow-headers', 'authorization, content-type, x-share-password');
      res.setHeader('access-control-expose-headers', 'x-content-sha256, content-disposition, content-length');
      if (req.method === 'OPTIONS') {
        res.writeHead(204);
        res.end();
        return;
      }
      const path = req.url ?? '/';
      const s: Seen = { method: req.method ?? 'GET', path, headers: req.headers, body: Buffer.concat(chunks) };
      seen.push(s);
      const bare = path.split('?')[0] as string;
      const r = [...routes]
        .reverse()
        .find((x) => x.method === s.method && (typeof x.path === 'string' ? x.path === bare : x.path.test(path)));
      if (!r) return json(res, 404, { error: 'not_found' });
      void Promise.resolve(r.h(s, res)).catch(() => res.destroy());
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = (server.address() as AddressInfo).port;
  return {
    url: `http://127.0.0.1:${port}`,
    port,
    seen,
    route: (method, path, h) => routes.push({ method, path, h }),
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

/** An address on 127.0.0.1 where nothing listens: a server started and closed again. */
export async function deadAddress(): Promise<string> {
  const s = await startServer();
  await s.close();
  return s.url;
}

export function healthy(s: TestServer): void {
  s.route('GET', '/api/health', (_q, res) => json(res, 200, { ok: true, version: '1.4.2' }));
}
