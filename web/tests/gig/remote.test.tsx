// Remote control: the pairing dialog's code and port rules, the mirror's controls by right, the
// error texts, the data age, the pairing code's minutes, and the connect to a primary that is not
// visible — on the rendered remote tab and Settings section with a recording back end.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { RemoteClientStatus, RemotePermissions } from '../../app/binding/api.gen';
import { createNativeBackend } from '../../app/binding/backend';
import { fromTauri } from '../../app/binding/bridge';
import { clearToastsForTests, useToasts } from '../../app/errors/toasts';
import { gig, useGig } from '../../app/gig/gigStore';
import { agoText, pairingMinutes, remoteErrorKey, spacedCode, staleSeconds } from '../../app/gig/remoteModel';
import { setCurrentLang } from '../../app/i18n/current';
import { translate } from '../../app/i18n/i18n';
import { RemoteHostSection } from '../../app/screens/gig/RemoteHostSection';
import { RemoteTab } from '../../app/screens/gig/RemoteTab';
import { session, setSessionClocks } from '../../app/session/sessionStore';
import { FakeBridge } from '../fakeBridge';
import { HOST_VIEW } from './fixtures';

const NONE: RemotePermissions = { transport: false, setlist: false, blackout: false, brightness: false };

async function started(remote: Partial<RemoteClientStatus> | null = { status: 'idle' }) {
  const fb = new FakeBridge();
  fb.answers.set('settings_get', () => ({ language: 'en' }));
  fb.answers.set('transport_get', () => ({ state: 'stop' }));
  fb.answers.set('remote_host_get', () => HOST_VIEW);
  fb.answers.set('remote_get', () => remote as never);
  fb.answers.set('remote_discover', () => [
    { id: 'p1', name: 'Stage laptop', host: '10.0.0.5', port: 45470, paired: true, online: false, keyed: false },
    {
      id: 'p2',
      name: 'Booth',
      host: '10.0.0.6',
      port: 45471,
      paired: false,
      online: true,
      keyed: true,
      keyFingerprint: 'ab12',
    },
  ]);
  const backend = createNativeBackend(fromTauri(fb), 'desktop');
  await session.init(backend);
  await gig.init(backend);
  return fb;
}

function mirrored(permissions: RemotePermissions, state: 'play' | 'stop' = 'stop'): RemoteClientStatus {
  return {
    status: 'connected',
    primary: { id: 'p1', name: 'Stage laptop', host: '10.0.0.5', port: 45470 },
    permissions,
    error: null,
    errorCode: null,
    rttMs: 12,
    stateAtMs: Date.now(),
    state: {
      atUnixMs: Date.now(),
      transport: { state, showTimeMs: 0, durationMs: 60000, blackout: false, startsInMs: 0 },
      show: { name: 'Fire', durationMs: 60000 },
      setlist: null,
      devices: [],
      chase: null,
    },
  };
}

beforeEach(() => {
  session.resetForTests();
  gig.resetForTests();
  clearToastsForTests();
  setCurrentLang('en');
  setSessionClocks({ monotonic: () => 1000 });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  gig.resetForTests();
});

describe('remote model', () => {
  it.each([
    ['bad_code', 'Wrong pairing code.'],
    ['key_mismatch', 'The network keys differ — set the same key on both devices.'],
    ['pairing_closed', 'Pairing is not open on the primary.'],
    ['unknown_client', 'This device is not paired — enter a pairing code.'],
    ['revoked', 'The primary removed this remote.'],
    ['bad_proof', 'Authentication failed.'],
  ])('error %s reads "%s"', (code, want) => {
    expect(translate('en', remoteErrorKey(code) as string)).toBe(want);
  });

  it('an unknown code shows the status text as sent', () => {
    expect(remoteErrorKey('timeout')).toBeNull();
    expect(remoteErrorKey(null)).toBeNull();
  });

  it.each<[number, number | null]>([
    [0, null],
    [3000, null],
    [3001, 3],
    [7400, 7],
  ])('data %i ms old shows %s s', (age, want) => {
    expect(staleSeconds(100000 - age, 100000)).toBe(want);
  });

  it.each<[number, number]>([
    [30000, 1],
    [60000, 1],
    [60001, 2],
    [299000, 5],
    [0, 1],
  ])('a code with %i ms left shows %i min', (ms, m) => {
    expect(pairingMinutes(ms)).toBe(m);
  });

  it('the code shows as three digits, a space and the rest; ages in s, min, h', () => {
    expect(spacedCode('123456')).toBe('123 456');
    expect([agoText(59999), agoText(90000), agoText(3600000 * 2.4)]).toEqual(['59 s', '2 min', '2 h']);
  });
});

describe('remote tab, not connected', () => {
  it('discovers on showing and contacts a paired primary that is not visible without a host', async () => {
    const fb = await started();
    render(<RemoteTab />);
    await act(async () => undefined);
    expect(fb.calls.filter((c) => c.cmd === 'remote_discover')).toHaveLength(1);
    expect(screen.getAllByTestId('primary-row')[0]?.textContent).toContain('10.0.0.5:45470 · paired · not visible');
    fb.answers.set('remote_connect', () => mirrored(NONE));
    await act(async () => fireEvent.click(screen.getByTestId('primary-connect')));
    expect(fb.argsOf('remote_connect')).toEqual({ host: null, port: null, code: null, id: 'p1' });
  });

  it('the pairing code: "123 456" enables Pair, five digits keep it disabled; an empty port sends 45470', async () => {
    const fb = await started();
    fb.answers.set('remote_connect', () => mirrored(NONE));
    render(<RemoteTab />);
    await act(async () => undefined);
    fireEvent.click(screen.getByTestId('remote-enter'));
    fireEvent.change(screen.getByTestId('pair-host'), { target: { value: ' 127.0.0.1 ' } });
    fireEvent.change(screen.getByTestId('pair-port'), { target: { value: '' } });
    const submit = screen.getByTestId('pair-submit') as HTMLButtonElement;
    fireEvent.change(screen.getByTestId('pair-code'), { target: { value: '12345' } });
    expect(submit.disabled).toBe(true);
    fireEvent.change(screen.getByTestId('pair-code'), { target: { value: '123 456' } });
    expect((screen.getByTestId('pair-code') as HTMLInputElement).value).toBe('123 456');
    expect(submit.disabled).toBe(false);
    await act(async () => fireEvent.click(submit));
    expect(fb.argsOf('remote_connect')).toEqual({ host: '127.0.0.1', port: 45470, code: '123456', id: null });
  });

  it('a state push that overtakes the connect answer stays: the mirror shows the show and GO is live', async () => {
    const fb = await started();
    const pushed = mirrored({ ...NONE, transport: true });
    fb.answers.set('remote_connect', () => {
      fb.emit('lf://remote', pushed);
      return { ...pushed, state: null, stateAtMs: null };
    });
    render(<RemoteTab />);
    await act(async () => undefined);
    fireEvent.click(screen.getByTestId('remote-enter'));
    fireEvent.change(screen.getByTestId('pair-host'), { target: { value: '127.0.0.1' } });
    fireEvent.change(screen.getByTestId('pair-code'), { target: { value: '123456' } });
    await act(async () => fireEvent.click(screen.getByTestId('pair-submit')));
    expect(useGig.getState().remote?.state).toEqual(pushed.state);
    expect(screen.getByTestId('mirror-card').textContent).toContain('Fire');
    expect((screen.getByTestId('mirror-go') as HTMLButtonElement).disabled).toBe(false);
  });

  it('a refused pairing shows its text in the dialog, never as a toast', async () => {
    const fb = await started();
    fb.answers.set('remote_connect', () => {
      throw 'bad_code';
    });
    fb.answers.set('remote_get', () => ({ status: 'error' as const, errorCode: 'bad_code', error: 'x' }));
    render(<RemoteTab />);
    await act(async () => undefined);
    fireEvent.click(screen.getAllByTestId('primary-pair')[0] as HTMLElement);
    fireEvent.change(screen.getByTestId('pair-code'), { target: { value: '999999' } });
    await act(async () => fireEvent.click(screen.getByTestId('pair-submit')));
    expect(fb.argsOf('remote_connect')).toEqual({ host: '10.0.0.6', port: 45471, code: '999999', id: null });
    expect(screen.getByTestId('pair-error').textContent).toBe('Wrong pairing code.');
    expect(useToasts.getState().toasts).toHaveLength(0);
  });
});

describe('the mirror', () => {
  const rights = (p: Partial<RemotePermissions>) => ({ ...NONE, ...p });
  it.each<[string, RemotePermissions, { go: boolean; blackout: boolean; viewOnly: boolean }]>([
    ['blackout only', rights({ blackout: true }), { go: false, blackout: true, viewOnly: false }],
    ['no rights', NONE, { go: false, blackout: false, viewOnly: true }],
    ['transport', rights({ transport: true }), { go: true, blackout: false, viewOnly: false }],
  ])('%s', async (_n, perms, want) => {
    await started(mirrored(perms));
    render(<RemoteTab />);
    await act(async () => undefined);
    expect(screen.queryByTestId('mirror-go') !== null).toBe(want.go);
    expect(screen.queryByTestId('mirror-blackout') !== null).toBe(want.blackout);
    expect(screen.queryByText('View only — the primary does not allow control.') !== null).toBe(want.viewOnly);
  });

  it('GO sends the go command; the blackout toggle sends the inverted state', async () => {
    const fb = await started(mirrored(rights({ transport: true, blackout: true })));
    fb.answers.set('remote_command', () => null);
    render(<RemoteTab />);
    await act(async () => undefined);
    await act(async () => fireEvent.click(screen.getByTestId('mirror-go')));
    await act(async () => fireEvent.click(screen.getByTestId('mirror-blackout')));
    expect(fb.calls.filter((c) => c.cmd === 'remote_command').map((c) => c.args)).toEqual([
      { command: { cmd: 'go' } },
      { command: { cmd: 'blackout', on: true } },
    ]);
  });

  it('"data 3 s old" only once the last state is more than 3 000 ms old', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    vi.setSystemTime(50000);
    await started(mirrored(NONE));
    render(<RemoteTab />);
    await act(async () => undefined);
    act(() => vi.advanceTimersByTime(3000));
    expect(screen.queryByTestId('remote-stale')).toBeNull();
    act(() => vi.advanceTimersByTime(100));
    expect(screen.getByTestId('remote-stale').textContent).toBe('data 3 s old');
  });
});

describe('remote-control section of Settings', () => {
  it('shows the pairing code spaced with its minutes; 30 s left reads 1 min', async () => {
    const fb = await started();
    fb.answers.set('remote_host_get', () => ({
      ...HOST_VIEW,
      status: { ...HOST_VIEW.status, pairing: { code: '482913', expiresInMs: 30000, failures: 0 } },
    }));
    render(<RemoteHostSection />);
    await act(async () => undefined);
    expect(screen.getByTestId('rh-code').textContent).toBe('482 913');
    expect(screen.getByTestId('rh-pairing').textContent).toContain('Valid for 1 min, single use.');
    expect(screen.getByTestId('rh-address').textContent).toBe('10.0.0.5:45470');
  });

  it('a permission chip saves the whole new set for the client', async () => {
    const fb = await started();
    const client = {
      id: 'c1',
      name: 'Phone',
      permissions: { transport: true, setlist: false, blackout: false, brightness: false },
      pairedAt: Date.now() - 120000,
      lastSeenAt: 0,
      connected: false,
      addr: null,
    };
    fb.answers.set('remote_host_get', () => ({ ...HOST_VIEW, status: { ...HOST_VIEW.status, clients: [client] } }));
    fb.answers.set('remote_client_permissions', () => HOST_VIEW);
    render(<RemoteHostSection />);
    await act(async () => undefined);
    expect(screen.getByTestId('rh-client').textContent).toContain('last seen 2 min ago');
    await act(async () => fireEvent.click(screen.getAllByText('Blackout')[0] as HTMLElement));
    expect(fb.argsOf('remote_client_permissions')).toEqual({
      id: 'c1',
      permissions: { transport: true, setlist: false, blackout: true, brightness: false },
    });
  });
});

void useGig;
