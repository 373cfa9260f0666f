import { describe, expect, it } from 'vitest';
import { createNativeBackend, toBase64 } from '../app/binding/backend';
import { findBridge, fromTauri, type LfShell } from '../app/binding/bridge';
import { FakeBridge } from './fakeBridge';

describe('argument forms', () => {
  const cases: [string, (b: ReturnType<typeof createNativeBackend>) => Promise<unknown>, string, unknown][] = [
    ['no arguments', (b) => b.appInfo(), 'app_info', {}],
    [
      'remoteConnect with an empty record',
      (b) => b.remoteConnect({}),
      'remote_connect',
      { host: null, port: null, code: null, id: null },
    ],
    [
      'remoteConnect with some keys',
      (b) => b.remoteConnect({ host: 'h', port: 7 }),
      'remote_connect',
      { host: 'h', port: 7, code: null, id: null },
    ],
    ['preflightRun defaults', (b) => b.preflightRun(), 'preflight_run', { force: false, slots: null }],
    [
      'otaUpdate with only the MACs',
      (b) => b.otaUpdate(['aa']),
      'ota_update',
      { macs: ['aa'], imagePath: null, force: false, sigPath: null },
    ],
    ['play with nothing', (b) => b.play(), 'transport_play', { fromMs: null, countdownS: null }],
    ['setLoop clears with nulls', (b) => b.setLoop(null, null), 'transport_loop', { startMs: null, endMs: null }],
    ['mappingSet auto', (b) => b.mappingSet(2, 'auto'), 'mapping_set', { slot: 2, mac: 'auto' }],
    ['netKeyStatuses for every prop', (b) => b.netKeyStatuses(), 'net_key_statuses', { macs: null }],
    [
      'netRemoveProtection',
      (b) => b.netRemoveProtection(['m'], true),
      'net_remove_protection',
      { macs: ['m'], forgetKey: true },
    ],
    ['plugin command', (b) => b.requestPermissions(), 'plugin:lf-mobile|request_permissions', { permissions: null }],
    ['uiStoreSet null removes', (b) => b.uiStoreSet('k', null), 'ui_store_set', { key: 'k', value: null }],
    ['appExit', (b) => b.appExit('keep'), 'app_exit', { mode: 'keep' }],
  ];
  it.each(cases)('%s', async (_n, call, cmd, args) => {
    const fb = new FakeBridge();
    await call(createNativeBackend(fromTauri(fb), 'desktop'));
    expect(fb.calls).toEqual([{ cmd, args, options: undefined }]);
  });
});

describe('byte transfer', () => {
  const name = 'Moje show č. 1 – žluť.lfshow';
  const big = Uint8Array.from({ length: 100 * 1024 }, (_, i) => (i * 7919) & 0xff);

  it('desktop sends the raw bytes with the percent-encoded name', async () => {
    const fb = new FakeBridge();
    await createNativeBackend(fromTauri(fb), 'desktop').libraryImportBytes(big, name);
    const call = fb.calls[0]!;
    expect(call.cmd).toBe('library_import_bytes');
    expect(call.args).toBe(big);
    expect(decodeURIComponent(call.options!.headers!['x-lf-name']!)).toBe(name);
    expect(call.options!.headers!['x-lf-name']).not.toMatch(/[ čž–]/);
  });

  it('android sends one b64 object that decodes to exactly the bytes', async () => {
    const fb = new FakeBridge();
    await createNativeBackend(fromTauri(fb), 'android').libraryImportBytes(big, name);
    const args = fb.calls[0]!.args as Record<string, string>;
    expect(Object.keys(args)).toEqual(['b64']);
    const back = Uint8Array.from(atob(args.b64!), (ch) => ch.charCodeAt(0));
    expect(back.length).toBe(big.length);
    expect(back.every((v, i) => v === big[i])).toBe(true);
    expect(toBase64(new Uint8Array(0))).toBe('');
  });

  it.each([
    ['empty body is no frame', new ArrayBuffer(0), null],
    ['three bytes per LED', Uint8Array.from([1, 2, 3, 4, 5, 6]).buffer, Uint8Array.from([1, 2, 3, 4, 5, 6])],
  ])('vdevFrame: %s', async (_n, answer, want) => {
    const fb = new FakeBridge();
    fb.answers.set('vdev_frame', () => answer);
    expect(await createNativeBackend(fromTauri(fb), 'desktop').vdevFrame(40)).toEqual(want);
    expect(fb.argsOf('vdev_frame')).toEqual({ aheadMs: 40 });
  });

  it('libraryBytes wraps the body as a byte array', async () => {
    const fb = new FakeBridge();
    fb.answers.set('library_bytes', () => [9, 8, 7]);
    expect(await createNativeBackend(fromTauri(fb), 'desktop').libraryBytes('e1')).toEqual(Uint8Array.from([9, 8, 7]));
  });
});

describe('pickers', () => {
  it.each([
    ['a path', '/tmp/a.lfshow', '/tmp/a.lfshow'],
    ['cancel', null, null],
    ['several paths', ['/a', '/b'], null],
  ])('pickShowFile with %s', async (_n, answer, want) => {
    const fb = new FakeBridge();
    fb.answers.set('plugin:dialog|open', () => answer);
    expect(await createNativeBackend(fromTauri(fb), 'desktop').pickShowFile()).toBe(want);
    expect(fb.argsOf('plugin:dialog|open')).toEqual({
      options: {
        multiple: false,
        directory: false,
        filters: [{ name: 'Lumaforge show', extensions: ['lfshow', 'zip'] }],
      },
    });
  });
});

describe('subscribe', () => {
  it('maps handler names to events and passes payloads', async () => {
    const fb = new FakeBridge();
    const got: [string, unknown][] = [];
    const unsub = createNativeBackend(fromTauri(fb), 'desktop').subscribe({
      session: (p) => got.push(['session', p]),
      devices: (p) => got.push(['devices', p]),
      setPreflight: (p) => got.push(['setPreflight', p]),
      openFile: (p) => got.push(['openFile', p]),
    });
    await new Promise((r) => setTimeout(r, 0));
    const events = fb.calls
      .filter((c) => c.cmd === 'plugin:event|listen')
      .map((c) => (c.args as { event: string }).event);
    // Registration order: the table's order, session last; no plugin listener on the desktop.
    expect(events).toEqual(['lf://devices', 'lf-mobile://open-file', 'lf://setlist-preflight', 'lf://session']);
    expect(fb.calls.some((c) => c.cmd.includes('register_listener'))).toBe(false);
    fb.emit('lf://devices', [{ mac: 'a' }]);
    fb.emit('lf://setlist-preflight', { done: 1 });
    fb.emit('lf-mobile://open-file', '/x.lfshow');
    expect(got).toEqual([
      ['devices', [{ mac: 'a' }]],
      ['setPreflight', { done: 1 }],
      ['openFile', '/x.lfshow'],
    ]);
    await unsub();
    expect(fb.listeners.size).toBe(0);
  });

  it('unsubscribe waits for registrations still pending', async () => {
    const fb = new FakeBridge();
    let release!: () => void;
    fb.holdListen = new Promise((r) => (release = r));
    const unsub = createNativeBackend(fromTauri(fb), 'desktop').subscribe({ transport: () => {}, net: () => {} });
    const done = unsub();
    let finished = false;
    void done.then(() => (finished = true));
    await new Promise((r) => setTimeout(r, 0));
    expect(finished).toBe(false);
    release();
    await done;
    expect(fb.listeners.size).toBe(0);
    expect(fb.calls.filter((c) => c.cmd === 'plugin:event|unlisten')).toHaveLength(2);
  });

  it('phones also take the plugin openFile event, passing its path', async () => {
    const fb = new FakeBridge();
    const got: unknown[] = [];
    createNativeBackend(fromTauri(fb), 'android').subscribe({ openFile: (p) => got.push(p) });
    await new Promise((r) => setTimeout(r, 0));
    const reg = fb.calls.find((c) => c.cmd === 'plugin:lf-mobile|register_listener')!;
    const channel = JSON.parse(JSON.stringify((reg.args as { handler: unknown }).handler)) as string;
    fb.sendToCallback(Number(channel.split(':')[1]), { path: '/sdcard/a.lfshow' });
    expect(got).toEqual(['/sdcard/a.lfshow']);
  });

  it('a failed registration stays silent', async () => {
    const fb = new FakeBridge();
    fb.holdListen = Promise.reject(new Error('denied'));
    const unsub = createNativeBackend(fromTauri(fb), 'desktop').subscribe({ log: () => {} });
    await expect(unsub()).resolves.toBeUndefined();
  });
});

describe("the program's bridge", () => {
  function lfShell() {
    const handlers = new Map<string, Set<(m: { event: string; payload: unknown }) => void>>();
    const calls: [string, unknown, unknown][] = [];
    const shell: LfShell = {
      kind: 'loopback',
      invoke: async (cmd, args, options) => {
        calls.push([cmd, args, options]);
        if (cmd === 'transport_stop') throw { code: 'stop_first', params: {}, message: 'x' };
        return { ok: cmd };
      },
      listen: async (event, h) => {
        if (!handlers.has(event)) handlers.set(event, new Set());
        handlers.get(event)!.add(h);
        return () => void handlers.get(event)!.delete(h);
      },
    };
    const emit = (event: string, payload: unknown) => handlers.get(event)?.forEach((h) => h({ event, payload }));
    return { shell, calls, emit, handlers };
  }

  it('is preferred, passes rejections unchanged and unwraps event payloads', async () => {
    const f = lfShell();
    const w = { __LF_SHELL__: f.shell, __TAURI_INTERNALS__: new FakeBridge() } as unknown as Window;
    const b = createNativeBackend(findBridge(w)!, 'desktop');
    expect(await b.seek(1200)).toEqual({ ok: 'transport_seek' });
    expect(f.calls[0]).toEqual(['transport_seek', { ms: 1200 }, undefined]);
    await expect(b.stop()).rejects.toEqual({ code: 'stop_first', params: {}, message: 'x' });
    const got: unknown[] = [];
    const unsub = b.subscribe({ transport: (p) => got.push(p) });
    await new Promise((r) => setTimeout(r, 0));
    f.emit('lf://transport', { state: 'play' });
    await unsub();
    f.emit('lf://transport', { state: 'stop' });
    expect(got).toEqual([{ state: 'play' }]);
  });

  it('no bridge at all is outside the program', () => {
    expect(findBridge({} as Window)).toBeNull();
  });
});
