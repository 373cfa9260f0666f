// The user socket: live notifications over a WebSocket opened with a one-time ticket, a
// heartbeat, retries with back-off, and polling of the notifications while the socket is down.
// Never fails its caller. Timers are the page's (tests use fake timers); the random factor is
// injectable.
import { CloudError, type CloudClient, type CloudNotification } from './cloud';

export type SocketState = 'stopped' | 'connecting' | 'live' | 'polling';
export interface SocketMessage {
  type: string;
  [k: string]: unknown;
}

type WsCtor = new (url: string) => WebSocket;

export interface UserSocketOptions {
  api: CloudClient;
  WebSocket?: WsCtor | null;
  backoffMinMs?: number;
  backoffMaxMs?: number;
  ackTimeoutMs?: number;
  pingMs?: number;
  pollAfterFailures?: number;
  pollMs?: number;
  random?: () => number;
}

const ERROR_STATUS: Record<string, number> = {
  rate_limited: 429,
  forbidden: 403,
  muted: 403,
  email_unverified: 403,
  not_found: 404,
  unauthorized: 401,
  too_large: 413,
  conflict: 409,
  internal: 500,
};

interface Waiting {
  resolve: (v: SocketMessage) => void;
  reject: (e: unknown) => void;
  timer: ReturnType<typeof setTimeout>;
}

export class UserSocket {
  private readonly api: CloudClient;
  private readonly Ws: WsCtor | null;
  private readonly min: number;
  private readonly max: number;
  private readonly ackMs: number;
  private readonly pingMs: number;
  private readonly pollAfter: number;
  private readonly pollMs: number;
  private readonly random: () => number;

  private running = false;
  private current: WebSocket | null = null;
  private opened = false;
  private failures = 0;
  private attempt = 0;
  private noEndpoint = false;
  private lastRx = 0;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private pingTimer: ReturnType<typeof setInterval> | null = null;
  private pollTimer: ReturnType<typeof setInterval> | null = null;
  private polling = false;
  private polledOnce = false;
  private seen = new Set<string>();
  private unread: number | null = null;
  private waiting = new Map<string, Waiting>();
  private nonce = 0;
  private st: SocketState = 'stopped';
  private stateListeners = new Set<(s: SocketState) => void>();
  private listeners = new Map<string, Set<(m: SocketMessage) => void>>();

  constructor(o: UserSocketOptions) {
    this.api = o.api;
    this.Ws = o.WebSocket === undefined ? ((globalThis.WebSocket as WsCtor | undefined) ?? null) : o.WebSocket;
    this.min = o.backoffMinMs ?? 1000;
    this.max = o.backoffMaxMs ?? 30000;
    this.ackMs = o.ackTimeoutMs ?? 10000;
    this.pingMs = o.pingMs ?? 25000;
    this.pollAfter = o.pollAfterFailures ?? 2;
    this.pollMs = o.pollMs ?? 8000;
    this.random = o.random ?? Math.random;
  }

  get state(): SocketState {
    return this.st;
  }

  onState(fn: (s: SocketState) => void): () => void {
    this.stateListeners.add(fn);
    return () => this.stateListeners.delete(fn);
  }

  on(type: string, fn: (m: SocketMessage) => void): () => void {
    let set = this.listeners.get(type);
    if (!set) this.listeners.set(type, (set = new Set()));
    set.add(fn);
    return () => set.delete(fn);
  }

  start(): void {
    this.running = true;
    this.failures = 0;
    this.attempt = 0;
    void this.connect();
  }

  stop(): void {
    this.running = false;
    this.clearRetry();
    this.clearPing();
    this.stopPolling();
    const ws = this.current;
    this.current = null;
    if (ws) {
      ws.onopen = ws.onmessage = ws.onclose = ws.onerror = null;
      try {
        ws.close(1000, 'bye');
      } catch {
        /* already closed */
      }
    }
    this.failWaiting('user socket stopped');
    this.setState('stopped');
  }

  reconnect(): void {
    if (!this.running || (this.current && this.opened)) return;
    this.clearRetry();
    this.attempt = 0;
    void this.connect();
  }

  setUnread(n: number): void {
    this.unread = n;
    this.emit({ type: 'unread', unread: n });
  }

  /** Sends a message and waits for its acknowledgement. */
  send(msg: SocketMessage): Promise<SocketMessage> {
    const ws = this.current;
    if (!ws || !this.opened) return Promise.reject(new CloudError(0, 'offline', 'user socket not open'));
    const nonce = String(++this.nonce);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.waiting.delete(nonce);
        reject(new CloudError(0, 'timeout', 'no acknowledgement'));
      }, this.ackMs);
      this.waiting.set(nonce, { resolve, reject, timer });
      ws.send(JSON.stringify({ ...msg, nonce }));
    });
  }

  private setState(s: SocketState): void {
    if (this.st === s) return;
    this.st = s;
    for (const fn of [...this.stateListeners]) {
      try {
        fn(s);
      } catch (e) {
        console.error('socket state listener failed', e);
      }
    }
  }

  private emit(m: SocketMessage): void {
    for (const key of [m.type, '*']) {
      for (const fn of [...(this.listeners.get(key) ?? [])]) {
        try {
          fn(m);
        } catch (e) {
          console.error('socket listener failed', e);
        }
      }
    }
  }

  private async connect(): Promise<void> {
    if (!this.running) return;
    if (!this.polling) this.setState('connecting');
    if (!this.Ws) return this.fail(true);
    let ticket: string;
    try {
      const t = await this.api.wsTicket();
      if (!t || typeof t.ticket !== 'string') throw new CloudError(200, 'bad_ticket', 'no ticket');
      ticket = t.ticket;
    } catch (e) {
      if (!this.running) return;
      if (e instanceof CloudError && e.status === 401) return this.stop();
      if (e instanceof CloudError && (e.status === 404 || e.status === 405)) this.noEndpoint = true;
      return this.fail(true);
    }
    if (!this.running) return;
    let ws: WebSocket;
    try {
      ws = new this.Ws(this.api.wsUrl(`/api/ws?ticket=${encodeURIComponent(ticket)}`));
    } catch {
      return this.fail(true);
    }
    this.current = ws;
    this.opened = false;
    ws.onopen = () => {
      if (this.current !== ws) return;
      this.opened = true;
      this.failures = 0;
      this.attempt = 0;
      this.noEndpoint = false;
      this.lastRx = Date.now();
      this.stopPolling();
      this.setState('live');
      this.clearPing();
      this.pingTimer = setInterval(() => this.heartbeat(ws), this.pingMs);
    };
    ws.onmessage = (ev: MessageEvent) => {
      if (this.current !== ws) return;
      this.lastRx = Date.now();
      this.handle(ev.data);
    };
    ws.onclose = () => {
      if (this.current === ws) this.closed(ws);
    };
  }

  private heartbeat(ws: WebSocket): void {
    if (this.current !== ws) return;
    if (Date.now() - this.lastRx > 2.5 * this.pingMs) {
      ws.onopen = ws.onmessage = ws.onclose = ws.onerror = null;
      try {
        ws.close(4000, 'timeout');
      } catch {
        /* already closed */
      }
      this.closed(ws);
      return;
    }
    try {
      ws.send(JSON.stringify({ type: 'ping' }));
    } catch {
      /* the close handler follows */
    }
  }

  private closed(ws: WebSocket): void {
    const hadOpened = this.opened;
    this.current = null;
    this.opened = false;
    ws.onopen = ws.onmessage = ws.onclose = ws.onerror = null;
    this.clearPing();
    this.failWaiting('user socket closed');
    if (this.running) this.fail(!hadOpened);
  }

  private handle(data: unknown): void {
    if (typeof data !== 'string') return;
    let m: SocketMessage;
    try {
      const v: unknown = JSON.parse(data);
      if (!v || typeof v !== 'object' || typeof (v as SocketMessage).type !== 'string') return;
      m = v as SocketMessage;
    } catch {
      return;
    }
    if (m.type === 'hello' || m.type === 'notification') {
      if (typeof m.unread === 'number') this.unread = m.unread;
      const n = m.notification as CloudNotification | undefined;
      if (m.type === 'notification' && n && typeof n.id === 'string') this.seen.add(n.id);
    } else if ((m.type === 'ack' || m.type === 'error') && typeof m.nonce === 'string') {
      const w = this.waiting.get(m.nonce);
      if (w) {
        this.waiting.delete(m.nonce);
        clearTimeout(w.timer);
        if (m.type === 'ack') w.resolve(m);
        else {
          const code = typeof m.code === 'string' ? m.code : 'error';
          const text = typeof m.message === 'string' ? m.message : code;
          w.reject(new CloudError(ERROR_STATUS[code] ?? 400, code, text));
        }
      }
    }
    this.emit(m);
  }

  private fail(count: boolean): void {
    if (!this.running) return;
    if (count) this.failures++;
    if (this.failures >= this.pollAfter || this.noEndpoint || !this.Ws) this.startPolling();
    else if (!this.polling) this.setState('connecting');
    if (!this.Ws) return;
    const base = this.noEndpoint ? 4 * this.max : Math.min(this.max, this.min * 2 ** this.attempt);
    const delay = base * (0.8 + 0.4 * this.random());
    this.attempt++;
    this.clearRetry();
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null;
      void this.connect();
    }, delay);
  }

  private startPolling(): void {
    if (this.polling) return;
    this.polling = true;
    this.setState('polling');
    void this.poll();
    this.pollTimer = setInterval(() => void this.poll(), this.pollMs);
  }

  private stopPolling(): void {
    this.polling = false;
    if (this.pollTimer !== null) clearInterval(this.pollTimer);
    this.pollTimer = null;
  }

  private async poll(): Promise<void> {
    let page;
    try {
      page = await this.api.notifications({ limit: 20 });
    } catch {
      return;
    }
    if (!this.polling || !page || !Array.isArray(page.items)) return;
    const items = [...page.items].sort((a, b) => a.created_at - b.created_at);
    if (!this.polledOnce) {
      this.polledOnce = true;
      for (const n of items) this.seen.add(n.id);
    } else {
      for (const n of items) {
        if (this.seen.has(n.id)) continue;
        this.seen.add(n.id);
        if (n.read_at === null) this.emit({ type: 'notification', notification: n, unread: page.unread });
      }
    }
    if (typeof page.unread === 'number' && page.unread !== this.unread) {
      this.unread = page.unread;
      this.emit({ type: 'unread', unread: page.unread });
    }
  }

  private failWaiting(text: string): void {
    for (const w of this.waiting.values()) {
      clearTimeout(w.timer);
      w.reject(new CloudError(0, 'offline', text));
    }
    this.waiting.clear();
  }

  private clearRetry(): void {
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = null;
  }

  private clearPing(): void {
    if (this.pingTimer !== null) clearInterval(this.pingTimer);
    this.pingTimer = null;
  }
}
