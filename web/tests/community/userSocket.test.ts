// @vitest-environment node
// The user socket: ticket failures, back-off, polling and its first silent poll, on fake timers
// with a scripted socket; and once end to end against a local ws server on 127.0.0.1.
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterEach, describe, expect, it, vi } from 'vitest';
import WebSocket, { WebSocketServer } from 'ws';
import { CloudClient, CloudError, memoryTokens, type CloudNotification } from '../../app/community/cloud';
import { UserSocket, type SocketMessage } from '../../app/community/userSocket';

/** A scripted socket: the test opens, closes and feeds it. */
class FakeWs {
  static made: FakeWs[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((e: { data: string }) => void) | null = null;
  onclose: (() => void) | null = null;
  onerror: (() => void) | null = null;
  sent: string[] = [];
  closedWith: [number, string] | null = null;
  constructor(readonly url: string) {
    FakeWs.made.push(this);
  }
  send(s: string) {
    this.sent.push(s);
  }
  close(code: number, reason: string) {
    this.closedWith = [code, reason];
  }
  open() {
    this.onopen?.();
  }
  drop() {
    this.onclose?.();
  }
  feed(m: unknown) {
    this.onmessage?.({ data: typeof m === 'string' ? m : JSON.stringify(m) });
  }
}

function note(id: string, at: number, read: number | null = null): CloudNotification {
  return { id, kind: 'reply', actor: null, title: id, excerpt: null, created_at: at, read_at: read };
}

/** A client stand-in with the three calls the socket makes. */
function fakeApi(o: {
  ticket?: () => Promise<{ ticket: string }>;
  pages?: () => { items: CloudNotification[]; unread: number };
}) {
  const api = {
    wsTicket: vi.fn(o.ticket ?? (async () => ({ ticket: 't/1' }))),
    wsUrl: (p: string) => `ws://127.0.0.1:1${p}`,
    notifications: vi.fn(async () => (o.pages ? o.pages() : { items: [], unread: 0 })),
  };
  return api as unknown as CloudClient & typeof api;
}

async function settle() {
  for (let i = 0; i < 5; i++) await Promise.resolve();
}

afterEach(() => {
  vi.useRealTimers();
  FakeWs.made = [];
});

describe('user socket on fake timers', () => {
  it('a ticket answered 404 polls and retries the socket only every 120 s ± 20 %', async () => {
    vi.useFakeTimers();
    const api = fakeApi({ ticket: async () => Promise.reject(new CloudError(404, 'not_found', 'no')) });
    for (const r of [0, 1]) {
      const sock = new UserSocket({ api, WebSocket: FakeWs as never, random: () => r });
      sock.start();
      await settle();
      expect(sock.state).toBe('polling');
      const before = api.wsTicket.mock.calls.length;
      const retry = 4 * 30000 * (0.8 + 0.4 * r);
      await vi.advanceTimersByTimeAsync(retry - 1);
      expect(api.wsTicket.mock.calls.length).toBe(before);
      await vi.advanceTimersByTimeAsync(1);
      expect(api.wsTicket.mock.calls.length).toBe(before + 1);
      sock.stop();
    }
  });

  it('a ticket answered 401 stops the socket', async () => {
    const api = fakeApi({ ticket: async () => Promise.reject(new CloudError(401, 'unauthorized', 'no')) });
    const sock = new UserSocket({ api, WebSocket: FakeWs as never });
    const states: string[] = [];
    sock.onState((s) => states.push(s));
    sock.start();
    await settle();
    expect(states).toEqual(['connecting', 'stopped']);
  });

  it('an opened then closed socket retries without a failure; two failed opens poll', async () => {
    vi.useFakeTimers();
    const api = fakeApi({});
    const sock = new UserSocket({ api, WebSocket: FakeWs as never, random: () => 0.5 });
    sock.start();
    await settle();
    FakeWs.made[0]!.open();
    expect(sock.state).toBe('live');
    FakeWs.made[0]!.drop();
    expect(sock.state).toBe('connecting');
    await vi.advanceTimersByTimeAsync(1000);
    // Closed again without opening: the first failure, still connecting.
    FakeWs.made[1]!.drop();
    expect(sock.state).toBe('connecting');
    await vi.advanceTimersByTimeAsync(2000);
    FakeWs.made[2]!.drop();
    expect(sock.state).toBe('polling');
    expect(api.notifications).toHaveBeenCalledWith({ limit: 20 });
    // The socket opening again ends the polling.
    await vi.advanceTimersByTimeAsync(4000);
    FakeWs.made[3]!.open();
    expect(sock.state).toBe('live');
    const polls = api.notifications.mock.calls.length;
    await vi.advanceTimersByTimeAsync(8000 * 3);
    expect(api.notifications.mock.calls.length).toBe(polls);
    sock.stop();
    expect(FakeWs.made[3]!.closedWith).toEqual([1000, 'bye']);
  });

  it('the back-off doubles up to its maximum', async () => {
    vi.useFakeTimers();
    const api = fakeApi({});
    const sock = new UserSocket({ api, WebSocket: FakeWs as never, random: () => 0.5, pollAfterFailures: 99 });
    sock.start();
    const gaps: number[] = [];
    for (let i = 0; i < 7; i++) {
      await settle();
      FakeWs.made[i]!.drop();
      let waited = 0;
      while (FakeWs.made.length === i + 1) {
        await vi.advanceTimersByTimeAsync(500);
        waited += 500;
      }
      gaps.push(waited);
    }
    expect(gaps).toEqual([1000, 2000, 4000, 8000, 16000, 30000, 30000]);
    sock.stop();
  });

  it('the first poll is silent; a new unread item gives one notification', async () => {
    vi.useFakeTimers();
    let page = { items: [note('a', 1), note('b', 2, 5)], unread: 1 };
    const api = fakeApi({ ticket: async () => Promise.reject(new CloudError(405, 'x', 'x')), pages: () => page });
    const sock = new UserSocket({ api, WebSocket: FakeWs as never });
    const got: SocketMessage[] = [];
    sock.on('*', (m) => got.push(m));
    sock.start();
    await settle();
    expect(got.filter((m) => m.type === 'notification')).toEqual([]);
    page = { items: [note('c', 4), note('d', 3, 9), note('a', 1), note('b', 2, 5)], unread: 2 };
    await vi.advanceTimersByTimeAsync(8000);
    expect(got.filter((m) => m.type === 'notification').map((m) => (m.notification as CloudNotification).id)).toEqual([
      'c',
    ]);
    expect(got.filter((m) => m.type === 'unread').map((m) => m.unread)).toEqual([1, 2]);
    await vi.advanceTimersByTimeAsync(8000);
    expect(got.filter((m) => m.type === 'notification')).toHaveLength(1);
    sock.stop();
  });

  it('the heartbeat closes a silent socket with 4000 "timeout"; messages reach listeners; a throwing listener is contained', async () => {
    vi.useFakeTimers();
    const api = fakeApi({});
    const sock = new UserSocket({ api, WebSocket: FakeWs as never, pingMs: 1000 });
    const seen: string[] = [];
    const err = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    sock.on('hello', () => {
      throw new Error('listener bug');
    });
    sock.on('hello', (m) => seen.push(`hello ${m.unread}`));
    sock.start();
    await settle();
    const ws = FakeWs.made[0]!;
    ws.open();
    ws.feed('not json');
    ws.feed({ type: 'hello', unread: 4 });
    expect(seen).toEqual(['hello 4']);
    await vi.advanceTimersByTimeAsync(1000);
    expect(ws.sent).toEqual(['{"type":"ping"}']);
    await vi.advanceTimersByTimeAsync(2000);
    expect(ws.closedWith).toEqual([4000, 'timeout']);
    expect(sock.state).toBe('connecting');
    sock.stop();
    err.mockRestore();
  });

  it('acknowledgements and errors settle sent messages; stop fails the rest', async () => {
    const api = fakeApi({});
    const sock = new UserSocket({ api, WebSocket: FakeWs as never });
    sock.start();
    await settle();
    const ws = FakeWs.made[0]!;
    ws.open();
    const a = sock.send({ type: 'typing' });
    const b = sock.send({ type: 'typing' });
    const c = sock.send({ type: 'typing' });
    ws.feed({ type: 'ack', nonce: '1' });
    ws.feed({ type: 'error', nonce: '2', code: 'muted', message: 'muted' });
    await expect(a).resolves.toMatchObject({ type: 'ack' });
    await expect(b).rejects.toMatchObject({ status: 403, code: 'muted' });
    sock.stop();
    await expect(c).rejects.toMatchObject({ status: 0, message: 'user socket stopped' });
  });

  it('without a WebSocket facility it polls and never retries', async () => {
    vi.useFakeTimers();
    const api = fakeApi({});
    const sock = new UserSocket({ api, WebSocket: null });
    sock.start();
    await settle();
    expect(sock.state).toBe('polling');
    await vi.advanceTimersByTimeAsync(600_000);
    expect(api.wsTicket).not.toHaveBeenCalled();
    sock.stop();
  });
});

describe('user socket against a local ws server', () => {
  it('asks a ticket, opens with it and receives a notification', async () => {
    const http = createServer((req, res) => {
      if (req.method === 'POST' && req.url === '/api/ws-ticket') {
        expect(req.headers.authorization).toBe('Bearer acc');
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ ticket: 'tick et/1' }));
      } else {
        res.writeHead(404);
        res.end();
      }
    });
    const wss = new WebSocketServer({ server: http });
    const tickets: string[] = [];
    wss.on('connection', (ws, req) => {
      tickets.push(new URL(req.url ?? '', 'http://x').searchParams.get('ticket') ?? '');
      ws.send(JSON.stringify({ type: 'hello', unread: 1 }));
      ws.send(JSON.stringify({ type: 'notification', notification: note('n1', 5), unread: 2 }));
    });
    await new Promise<void>((r) => http.listen(0, '127.0.0.1', r));
    const url = `http://127.0.0.1:${(http.address() as AddressInfo).port}`;
    const now = Date.now();
    const api = new CloudClient({
      baseUrl: url,
      tokens: memoryTokens({
        access_token: 'acc',
        access_expires_at: now + 600_000,
        refresh_token: 'ref',
        refresh_expires_at: now + 600_000,
        user: { id: 'u', username: 'u', display_name: null, avatar_url: null, email: null, email_verified: false },
      }),
    });
    const sock = new UserSocket({ api, WebSocket: WebSocket as never });
    const got = new Promise<SocketMessage>((resolve) => sock.on('notification', resolve));
    sock.start();
    const m = await got;
    expect(sock.state).toBe('live');
    expect(m).toMatchObject({ unread: 2, notification: { id: 'n1' } });
    expect(tickets).toEqual(['tick et/1']);
    sock.stop();
    wss.close();
    http.closeAllConnections();
    await new Promise<void>((r) => http.close(() => r()));
  });
});
