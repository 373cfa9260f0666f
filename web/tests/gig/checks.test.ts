// The pre-show checklist as tables over its one function: batteries with and without chargers,
// sync, no show, key reports, the phone group on a desktop and on a phone, and media volume.
import { describe, expect, it } from 'vitest';
import type { DeviceRow, ShowSummary } from '../../app/binding/api.gen';
import { buildChecks, type Check, type CheckInputs } from '../../app/gig/checks';
import { translate } from '../../app/i18n/i18n';

const MACS = ['aa:00:00:00:00:01', 'aa:00:00:00:00:02'];

function device(i: number, p: Partial<DeviceRow> = {}): DeviceRow {
  return {
    mac: MACS[i] as string,
    name: `Prop ${i + 1}`,
    online: true,
    fw: '3.2.0',
    batteryPct: 80,
    charging: 'no',
    syncErrUs: 100,
    ...p,
  } as DeviceRow;
}

function show(p: { loaded?: boolean; audio?: Partial<ShowSummary['audio']> } = {}) {
  return {
    slots: MACS.map((mac, slot) => ({ slot, mac, loaded: p.loaded ?? true })),
    audio: { hasAudio: false, silent: false, device: null, outputLatencyMs: 0, error: null, ...p.audio },
  } as unknown as ShowSummary;
}

function inputs(p: Partial<CheckInputs> & { devices?: DeviceRow[] } = {}): CheckInputs {
  const devices = p.devices ?? [device(0), device(1)];
  return {
    session: show(),
    devicesByMac: Object.fromEntries(devices.map((d) => [d.mac, d])),
    net: null,
    keyReports: null,
    platform: null,
    mobile: false,
    firmwareVersion: '3.2.0',
    keepScreenOn: true,
    run: null,
    lang: 'en',
    ...p,
  };
}

const find = (checks: Check[], id: string) => checks.find((c) => c.id === id);
const text = (c: Check | undefined) => (c ? translate('en', c.key, c.params) : undefined);

describe('prop battery', () => {
  it.each<[string, DeviceRow[], Check['level'], string]>([
    [
      '10 % charging and 40 % not: ok naming the 40 % prop',
      [device(0, { batteryPct: 10, charging: 'charging' }), device(1, { batteryPct: 40 })],
      'ok',
      'Batteries OK (lowest Prop 2 40%)',
    ],
    [
      'every prop charging, lowest 5 %: ok',
      [device(0, { batteryPct: 5, charging: 'charging' }), device(1, { batteryPct: 50, charging: 'full' })],
      'ok',
      'Batteries OK (lowest Prop 1 5%)',
    ],
    ['15 %: fail', [device(0, { batteryPct: 15 }), device(1)], 'fail', 'Low battery: Prop 1 15%'],
    ['16 %: warn', [device(0, { batteryPct: 16 }), device(1)], 'warn', 'Low battery: Prop 1 16%'],
    ['35 %: warn', [device(0, { batteryPct: 35 }), device(1)], 'warn', 'Low battery: Prop 1 35%'],
    ['36 %: ok', [device(0, { batteryPct: 36 }), device(1)], 'ok', 'Batteries OK (lowest Prop 1 36%)'],
    [
      'no prop reports: warn',
      [device(0, { batteryPct: null }), device(1, { batteryPct: null })],
      'warn',
      'Prop battery unknown',
    ],
  ])('%s', (_n, devices, level, want) => {
    const c = find(buildChecks(inputs({ devices })).checks, 'battery');
    expect(c?.level).toBe(level);
    expect(text(c)).toBe(want);
  });
});

describe('sync and online', () => {
  it('−6 000 and +100 µs: fail with the worst as 6.0 ms', () => {
    const c = find(
      buildChecks(inputs({ devices: [device(0, { syncErrUs: -6000 }), device(1, { syncErrUs: 100 })] })).checks,
      'sync',
    );
    expect(c?.level).toBe('fail');
    expect(text(c)).toBe('Sync: worst 6.0\u00a0ms');
  });

  it('a prop without a sync value fails as not synced', () => {
    const c = find(buildChecks(inputs({ devices: [device(0, { syncErrUs: null }), device(1)] })).checks, 'sync');
    expect([c?.level, text(c)]).toEqual(['fail', '1 props not synced']);
  });

  it('an offline prop: n missing of the slots, with the Devices action', () => {
    const c = find(buildChecks(inputs({ devices: [device(0), device(1, { online: false })] })).checks, 'online');
    expect([c?.level, text(c), c?.action]).toEqual(['fail', '1 of 2 props missing (offline or unassigned)', 'devices']);
  });

  it('no prop online: no battery, sync or firmware rows', () => {
    const s = buildChecks(inputs({ devices: [] }));
    expect(s.checks.map((c) => c.id)).toEqual(['online', 'uploaded', 'audio', 'screen']);
  });
});

describe('no show open', () => {
  it('the first check fails with the Shows action; no audio or prop details', () => {
    const s = buildChecks(inputs({ session: null }));
    expect(s.checks[0]).toMatchObject({ id: 'show', level: 'fail', action: 'openShow' });
    const ids = s.checks.map((c) => c.id);
    for (const id of ['online', 'uploaded', 'battery', 'sync', 'firmware', 'audio', 'volume'])
      expect(ids).not.toContain(id);
    expect(s.ready).toBe(false);
  });
});

describe('network key', () => {
  const net = { portConflict: null, key: { keySet: true, fingerprint: 'ab12' } } as unknown as CheckInputs['net'];
  it.each<[string, CheckInputs['keyReports'], Check['level'], string]>([
    [
      'a mismatch: fail',
      [
        { mac: MACS[0] as string, status: 'mismatch' },
        { mac: MACS[1] as string, status: 'unprotected' },
      ],
      'fail',
      '1 props have another network key',
    ],
    [
      'unprotected only: warn',
      [
        { mac: MACS[0] as string, status: 'unprotected' },
        { mac: MACS[1] as string, status: 'match' },
      ],
      'warn',
      '1 props are not protected with the key',
    ],
    [
      'all match: ok with the fingerprint',
      [
        { mac: MACS[0] as string, status: 'match' },
        { mac: MACS[1] as string, status: 'match' },
      ],
      'ok',
      'Network key OK (ab12)',
    ],
    [
      'a prop outside the show does not count',
      [{ mac: 'ff:ff:ff:ff:ff:ff', status: 'locked' }],
      'ok',
      'Network key OK (ab12)',
    ],
  ])('%s', (_n, keyReports, level, want) => {
    const c = find(buildChecks(inputs({ net, keyReports })).checks, 'key');
    expect([c?.level, text(c)]).toEqual([level, want]);
    expect(c?.action).toBe(level === 'ok' ? undefined : 'protect');
  });

  it('without a key: warn with the Key action; a port conflict fails first', () => {
    const s = buildChecks(
      inputs({ net: { portConflict: { port: 5568 }, key: { keySet: false, fingerprint: null } } as never }),
    );
    expect(s.checks.filter((c) => c.group === 'network').map((c) => [c.level, text(c)])).toEqual([
      ['fail', 'UDP port 5568 is used by another program'],
      ['warn', 'No network key — anyone on the network can control the props'],
    ]);
  });
});

describe('phone group', () => {
  const phoneGroup = (i: CheckInputs) => buildChecks(i).checks.filter((c) => c.group === 'phone');

  it('a desktop without platform data: only the screen check', () => {
    expect(phoneGroup(inputs()).map((c) => c.id)).toEqual(['screen']);
    expect(phoneGroup(inputs({ keepScreenOn: false }))[0]).toMatchObject({ level: 'info', action: 'settings' });
  });

  it.each<[number, boolean, Check['level']]>([
    [14, false, 'fail'],
    [15, false, 'warn'],
    [29, false, 'warn'],
    [30, false, 'ok'],
    [5, true, 'ok'],
  ])('phone battery at %i, charging %s: %s', (pct, charging, level) => {
    const rows = phoneGroup(
      inputs({
        mobile: true,
        platform: { batteryExempt: true, phoneBatteryPct: pct, phoneCharging: charging, dnd: 'priority' },
      }),
    );
    expect(rows.find((c) => c.id === 'phoneBattery')?.level).toBe(level);
    expect(rows.map((c) => c.id)).toEqual(['exempt', 'phoneBattery', 'screen', 'dnd']);
  });

  it('do not disturb off warns, unknown is a note, a lock that is not secure is a note', () => {
    const rows = phoneGroup(
      inputs({ mobile: true, platform: { batteryExempt: false, dnd: 'off', screenLockSecure: false } }),
    );
    expect(rows.map((c) => [c.id, c.level, c.action])).toEqual([
      ['exempt', 'fail', 'battery'],
      ['screen', 'ok', undefined],
      ['lock', 'info', 'security'],
      ['dnd', 'warn', 'dnd'],
    ]);
    expect(phoneGroup(inputs({ mobile: true, platform: { batteryExempt: true, dnd: null } })).at(-1)?.key).toBe(
      'pre.dndManual',
    );
  });
});

describe('audio', () => {
  const music = show({ audio: { hasAudio: true, device: 'Speakers', outputLatencyMs: 12.6 } });
  it.each<[number, Check['level'] | null]>([
    [0, 'fail'],
    [49, 'warn'],
    [50, null],
  ])('media volume at %i: %s', (vol, level) => {
    const c = find(buildChecks(inputs({ session: music, platform: { mediaVolumePct: vol } })).checks, 'volume');
    expect(c?.level ?? null).toBe(level);
    if (level) expect(c?.action).toBe('sound');
  });

  it('volume is not checked when the show plays no music or is silent', () => {
    for (const session of [show(), show({ audio: { hasAudio: true, silent: true } })])
      expect(find(buildChecks(inputs({ session, platform: { mediaVolumePct: 0 } })).checks, 'volume')).toBeUndefined();
  });

  it.each<[string, ShowSummary, Check['level'], string]>([
    ['music', music, 'ok', 'Audio: Speakers (13 ms latency)'],
    ['silent', show({ audio: { hasAudio: true, silent: true } }), 'warn', 'Silent mode — the music will not play'],
    ['no music', show(), 'info', 'The show has no music'],
    ['an error', show({ audio: { hasAudio: true, error: 'no device' } }), 'fail', 'Audio cannot be played: no device'],
  ])('%s', (_n, session, level, want) => {
    const c = find(buildChecks(inputs({ session })).checks, 'audio');
    expect([c?.level, text(c)]).toEqual([level, want]);
  });

  it('a Bluetooth route warns about the LED delay', () => {
    const c = find(buildChecks(inputs({ platform: { audioRoute: 'bluetooth' } })).checks, 'route');
    expect([c?.level, text(c)]).toEqual(['warn', 'Audio goes over bluetooth — set the LED delay']);
  });
});

describe('firmware and set list', () => {
  it.each<[string[], string, Check['level'], string]>([
    [['3.2.0', '3.2.0'], '3.2.0', 'ok', 'Firmware 3.2.0'],
    [['3.1.0', '3.2.0'], '3.2.0', 'warn', 'Older firmware on 1 props (3.1.0, 3.2.0)'],
    [['2.9.0', '3.2.0'], '3.2.0', 'fail', 'Incompatible firmware on 1 props (2.9.0, 3.2.0)'],
  ])('%j against %s: %s', (fws, program, level, want) => {
    const devices = fws.map((fw, i) => device(i, { fw }));
    const c = find(buildChecks(inputs({ devices, firmwareVersion: program })).checks, 'firmware');
    expect([c?.level, text(c)]).toEqual([level, want]);
  });

  it('a running set with a missing show fails; else names the set', () => {
    const items = [{ missing: false }, { missing: true }] as never;
    expect(text(find(buildChecks(inputs({ run: { name: 'Fri', count: 2, items } })).checks, 'setlist'))).toBe(
      '1 shows of the set list are missing',
    );
    expect(
      text(
        find(
          buildChecks(inputs({ run: { name: 'Fri', count: 2, items: [{ missing: false }] as never } })).checks,
          'setlist',
        ),
      ),
    ).toBe('Set list “Fri”: 2 shows');
  });

  it('summary: ready while nothing fails; counts per level', () => {
    const s = buildChecks(inputs());
    expect(s.ready).toBe(true);
    expect(s.fail).toBe(0);
    expect(s.ok).toBe(s.checks.filter((c) => c.level === 'ok').length);
    const bad = buildChecks(inputs({ session: show({ loaded: false }) }));
    expect([bad.ready, bad.fail]).toEqual([false, 1]);
  });
});
