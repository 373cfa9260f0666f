// The link sheet on a fake bridge and a fetch fake: passwords, the local share's own texts, a
// community link shown before it is imported, the import itself; and shareFile's outcomes.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createHash } from 'node:crypto';
import { createNativeBackend } from '../../app/binding/backend';
import { fromTauri, type ShellBridge } from '../../app/binding/bridge';
import { ImportLinkSheet } from '../../app/community/ImportLinkSheet';
import { shareFile, fitText } from '../../app/community/share';
import type { FetchFn } from '../../app/community/cloud';
import { session } from '../../app/session/sessionStore';
import { useToasts } from '../../app/errors/toasts';
import { FakeBridge } from '../fakeBridge';
import { freshPage } from '../support/pageState';

const bundle = new TextEncoder().encode('PK a bundle');
const sha = createHash('sha256').update(bundle).digest('hex');

type Route = (init: RequestInit | undefined) => Response;
const ok = (v: unknown, status = 200) =>
  new Response(JSON.stringify(v), { status, headers: { 'content-type': 'application/json' } });

function fakeFetch(routes: Record<string, Route>): FetchFn & { seen: { url: string; init?: RequestInit }[] } {
  const seen: { url: string; init?: RequestInit }[] = [];
  const f = (async (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input);
    seen.push(init ? { url, init } : { url });
    const u = new URL(url);
    const r = routes[u.origin + u.pathname];
    if (!r) return ok({}, 404);
    return r(init);
  }) as FetchFn & { seen: { url: string; init?: RequestInit }[] };
  f.seen = seen;
  return f;
}

let fb: FakeBridge;
beforeEach(async () => {
  freshPage('shows');
  fb = new FakeBridge();
  fb.answers.set('settings_get', () => ({ language: 'en' }));
  fb.answers.set('library_list', () => []);
  fb.answers.set('transport_get', () => ({ state: 'stop' }));
  await session.init(createNativeBackend(fromTauri(fb), 'desktop'));
});
afterEach(() => {
  cleanup();
  session.resetForTests();
});

async function openWith(text: string, f: FetchFn) {
  render(<ImportLinkSheet open onClose={() => undefined} initialText={text} fetchFn={f} />);
  await act(async () => undefined);
}

describe('link sheet', () => {
  it('information asking a password shows the field; a 401 with a password says "Wrong password."', async () => {
    const f = fakeFetch({
      'https://s.example/s/abc/info': () =>
        ok({ file_name: 'a.lfshow', size: 11, sha256: sha, password_required: true }),
      'https://s.example/s/abc': () => ok({ error: 'password_required' }, 401),
    });
    await openWith('https://s.example/s/abc', f);
    await vi.waitFor(() => screen.getByTestId('link-password'));
    expect((screen.getByTestId('link-download') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(screen.getByTestId('link-password'), { target: { value: 'nope' } });
    await act(async () => fireEvent.click(screen.getByTestId('link-download')));
    await vi.waitFor(() => expect(screen.getByTestId('link-error').textContent).toBe('Wrong password.'));
    const get = f.seen.find((s) => s.url === 'https://s.example/s/abc');
    expect((get?.init?.headers as Record<string, string>)['x-share-password']).toBe('nope');
  });

  it('a 401 without a password asks for one', async () => {
    const f = fakeFetch({ 'https://s.example/s/abc': () => ok({}, 401) });
    await openWith('https://s.example/s/abc', f);
    await vi.waitFor(() => screen.getByTestId('link-download'));
    expect(screen.getByTestId('link-unverified').textContent).toBe(
      'Plain link without a checksum – integrity is checked by the bundle only.',
    );
    await act(async () => fireEvent.click(screen.getByTestId('link-download')));
    await vi.waitFor(() =>
      expect(screen.getByTestId('link-error').textContent).toBe('This link is protected by a password.'),
    );
    screen.getByTestId('link-password');
  });

  it('a local share answered 410 has its own text', async () => {
    const f = fakeFetch({
      'http://192.168.1.5:8080/s/tok12345/info': () => ok({}, 410),
    });
    await openWith('lumaforge://pair?h=192.168.1.5:8080&t=tok12345', f);
    await vi.waitFor(() =>
      expect(screen.getByTestId('link-error').textContent).toBe(
        'This QR was already used or expired – press Send to phone in Atelier again.',
      ),
    );
  });

  it('a show link with a 63-digit sha is no link', async () => {
    await openWith(`lumaforge://show?u=https://s.example/s/abc&sha=${'a'.repeat(63)}`, fakeFetch({}));
    await vi.waitFor(() =>
      expect(screen.getByTestId('link-error').textContent).toBe('This is not a Lumaforge show link.'),
    );
  });

  it('a community link is shown first and imported only on "Download and import"', async () => {
    const id = '123e4567-e89b-12d3-a456-426614174000';
    const srv = 'https://c.example';
    fb.answers.set('library_import_bytes', () => ({ id: 'e9', name: 'Fire poi' }) as never);
    const f = fakeFetch({
      [`${srv}/api/community/items/${id}/download`]: () =>
        ok({ kind: 'show', name: 'Fire poi', size: 11, data: { lfshow: sha } }),
      [`${srv}/api/community/blobs/${sha}`]: () => new Response(bundle),
    });
    await openWith(`lumaforge://community?s=${srv}&i=${id}`, f);
    await vi.waitFor(() => screen.getByTestId('link-download'));
    expect(screen.getByTestId('link-info').textContent).toContain('Community show on https://c.example');
    expect(fb.calls.some((c) => c.cmd === 'library_import_bytes')).toBe(false);
    expect(f.seen.some((s) => s.url.includes('/blobs/'))).toBe(false);
    await act(async () => fireEvent.click(screen.getByTestId('link-download')));
    await vi.waitFor(() => expect(fb.calls.some((c) => c.cmd === 'library_import_bytes')).toBe(true));
    const imp = fb.calls.find((c) => c.cmd === 'library_import_bytes')!;
    expect(imp.options?.headers?.['x-lf-name']).toBe('Fire%20poi.lfshow');
    await vi.waitFor(() =>
      expect(useToasts.getState().toasts.map((t) => t.text)).toContain('Imported Fire poi · SHA-256 verified'),
    );
    expect(fb.calls.some((c) => c.cmd === 'show_open')).toBe(true);
  });

  it('a community item without a bundle says so', async () => {
    const id = '123e4567-e89b-12d3-a456-426614174000';
    const f = fakeFetch({
      [`https://c.example/api/community/items/${id}/download`]: () => ok({ kind: 'show', name: 'x', data: {} }),
    });
    await openWith(`lumaforge://community?s=https://c.example&i=${id}`, f);
    await vi.waitFor(() =>
      expect(screen.getByTestId('link-error').textContent).toBe(
        'This show has no phone bundle yet (the author did not attach a .lfshow).',
      ),
    );
  });
});

describe('shareFile', () => {
  const blob = new Blob([new Uint8Array([1, 2, 3])], { type: 'application/zip' });

  it('a plain browser without a share sheet downloads the file', async () => {
    const clicks: string[] = [];
    const doc = document;
    const orig = HTMLAnchorElement.prototype.click;
    HTMLAnchorElement.prototype.click = function (this: HTMLAnchorElement) {
      clicks.push(this.download);
    };
    const out = await shareFile(blob, 'show.zip', 'Show', {
      bridge: null,
      userAgent: 'Mozilla/5.0 (X11; Linux x86_64)',
      navigator: {} as Navigator,
      document: doc,
    });
    HTMLAnchorElement.prototype.click = orig;
    expect(out).toBe('downloaded');
    expect(clicks).toEqual(['show.zip']);
  });

  it.each([
    ['/home/a/show.zip', 'saved'],
    [null, 'cancelled'],
  ])('in the program with the save dialog answered %s', async (path, outcome) => {
    const calls: { cmd: string; args: unknown; headers?: Record<string, string> }[] = [];
    const bridge: ShellBridge = {
      invoke: async (cmd: string, args?: unknown, options?: { headers?: Record<string, string> }) => {
        calls.push(options?.headers ? { cmd, args, headers: options.headers } : { cmd, args });
        return cmd === 'plugin:dialog|save' ? path : null;
      },
      listen: async () => async () => undefined,
      pluginListen: async () => async () => undefined,
    } as unknown as ShellBridge;
    const out = await shareFile(blob, 'show.zip', 'Show', {
      bridge,
      userAgent: 'Mozilla/5.0 (X11; Linux x86_64)',
      navigator: {} as Navigator,
      document,
    });
    expect(out).toBe(outcome);
    expect(calls[0]).toEqual({
      cmd: 'plugin:dialog|save',
      args: { options: { defaultPath: 'show.zip', filters: [{ name: 'ZIP', extensions: ['zip'] }] } },
    });
    if (path) {
      expect(calls[1]).toMatchObject({ cmd: 'plugin:fs|write_file', headers: { path } });
      expect(Array.from(calls[1]!.args as Uint8Array)).toEqual([1, 2, 3]);
    } else expect(calls).toHaveLength(1);
  });

  it('a cancelled share sheet is "cancelled"', async () => {
    const nav = {
      canShare: () => true,
      share: async () => Promise.reject(Object.assign(new Error('x'), { name: 'AbortError' })),
    } as unknown as Navigator;
    expect(await shareFile(blob, 'a.zip', undefined, { bridge: null, userAgent: '', navigator: nav, document })).toBe(
      'cancelled',
    );
  });

  it('share card texts are cut with an ellipsis to fit', () => {
    const measure = (s: string) => s.length * 10;
    expect(fitText(measure, 'short', 784)).toBe('short');
    const cut = fitText(measure, 'A very long show title '.repeat(8), 784);
    expect(cut.endsWith('…')).toBe(true);
    expect(measure(cut)).toBeLessThanOrEqual(784);
    expect(cut).not.toMatch(/ …$/);
  });
});
