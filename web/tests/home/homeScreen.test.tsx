// The Home screen on the session store with a recording back end: the first-start variant with
// its demo sheet and general explore entries, the dashboard's readiness card, the next show's
// Play, the attention list and the checklist's Hide.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { DeviceRow, ShowEntry } from '../../app/binding/api.gen';
import { createNativeBackend } from '../../app/binding/backend';
import { fromTauri } from '../../app/binding/bridge';
import { nav } from '../../app/nav/navStore';
import { buildRegistry, EXPLORE_ROUTES, MAIN_ROUTES } from '../../app/nav/routes';
import { prefs } from '../../app/onboarding/prefs';
import { useIntro } from '../../app/onboarding/intro';
import HomeScreen from '../../app/screens/home/HomeScreen';
import { resetDemoShow } from '../../app/screens/home/demoShow';
import { session } from '../../app/session/sessionStore';
import { FakeBridge } from '../fakeBridge';
import { freshPage } from '../support/pageState';

const LIB = [{ id: 'e1', name: 'Fire', showId: 's1', durationMs: 65000, importedAt: 1, lastOpenedAt: 2 }];
const DEVICES = [
  { mac: 'aa:00:00:00:00:01', name: 'Poi L', online: true, fw: '3.2.0', batteryPct: 30, syncErrUs: -3000 },
  { mac: 'aa:00:00:00:00:02', name: 'Poi R', online: true, fw: '3.2.0', batteryPct: 80, syncErrUs: 500 },
  { mac: 'aa:00:00:00:00:03', name: 'Staff', online: true, fw: '3.2.0', batteryPct: 20, charging: 'charging' },
];

async function started(library: Partial<ShowEntry>[], devices: Partial<DeviceRow>[]) {
  const fb = new FakeBridge();
  fb.answers.set('app_info', () => ({ firmwareVersion: '3.2.0' }));
  fb.answers.set('settings_get', () => ({ language: 'en' }));
  fb.answers.set('library_list', () => library as never);
  fb.answers.set('session_get', () => null as never);
  fb.answers.set('devices_list', () => devices as never);
  fb.answers.set('transport_get', () => ({ state: 'stop' }));
  fb.answers.set(
    'show_open',
    () => ({ entry: LIB[0], showId: 's1', name: 'Fire', durationMs: 65000, slots: [] }) as never,
  );
  await session.init(createNativeBackend(fromTauri(fb), 'desktop'));
  render(<HomeScreen params={{}} routeId="home" />);
  return fb;
}

beforeEach(() => {
  freshPage('home');
  resetDemoShow();
  globalThis.fetch = (async () => ({ ok: false, arrayBuffer: async () => new ArrayBuffer(0) })) as never;
});
afterEach(() => {
  cleanup();
  buildRegistry();
});

describe('home screen', () => {
  it('opens the simulator from the first start once it is a screen of its own', async () => {
    buildRegistry();
    await started([], []);
    fireEvent.click(screen.getByTestId('hero-sim'));
    expect(nav.current().id).toBe('explore.simulator');
  });

  it('shows the first start with neither show nor prop, its demo sheet and only general explore entries', async () => {
    // Without the simulator the hero plays the demo in a sheet.
    buildRegistry(
      MAIN_ROUTES,
      EXPLORE_ROUTES.filter((r) => r.id !== 'explore.simulator'),
    );
    await started([], []);
    expect(screen.getByTestId('home-first')).toBeTruthy();
    expect(screen.queryByTestId('home-dashboard')).toBeNull();
    expect(screen.getByText('Light up your first show')).toBeTruthy();
    const explore = within(screen.getByTestId('home-explore'))
      .getAllByRole('button')
      .map((b) => b.getAttribute('data-route'));
    expect(explore).toContain('explore.tricks');
    expect(explore).not.toContain('explore.autoshow');
    fireEvent.click(screen.getByTestId('hero-demo'));
    expect(await screen.findByTestId('demo-sheet')).toBeTruthy();
    expect(screen.getByTestId('demo-time').textContent).toBe('0:00 / 0:00');
    // The computer card asks the Shows screen for the scanner.
    fireEvent.click(screen.getByTestId('home-card-laptop'));
    expect(useIntro.getState().importRequest).toBe('scan');
    expect(nav.slot()).toBe('shows');
  });

  it('sums the fleet on the dashboard and leaves the charging prop out', async () => {
    await started(LIB, DEVICES);
    expect(screen.getByTestId('home-dashboard')).toBeTruthy();
    expect(screen.getByTestId('home-online').textContent).toContain('3 / 3');
    expect(screen.getByTestId('home-status').textContent).toBe('Charge your props (low battery: 1)');
    expect(screen.getByTestId('fig-battery').textContent).toMatch(/43\s%.*lowest 20\s%/);
    expect(screen.getByTestId('fig-battery').className).toBe('warn');
    expect(screen.getByTestId('fig-sync').textContent).toMatch(/3\.0\sms/);
    expect(screen.getByTestId('fig-sync').className).toBe('warn');
    const rows = screen.getAllByTestId('attention-row');
    expect(rows.map((r) => r.textContent)).toEqual(['Poi LBattery 30 %: charge it before the show']);
    expect(within(screen.getByTestId('home-explore')).getAllByRole('button').length).toBeGreaterThan(7);
  });

  it('opens the next show with Play and switches to the Play tab', async () => {
    const fb = await started(LIB, DEVICES);
    expect(screen.getByTestId('next-name').textContent).toBe('Fire');
    await act(async () => {
      fireEvent.click(screen.getByTestId('next-play'));
    });
    expect(fb.calls.filter((c) => c.cmd === 'show_open').map((c) => c.args)).toEqual([{ id: 'e1' }]);
    expect(nav.slot()).toBe('play');
  });

  it('hides the setup checklist for good with Hide', async () => {
    await started(LIB, DEVICES);
    expect(screen.getByTestId('setup-count').textContent).toBe('4/5');
    fireEvent.click(screen.getByTestId('setup-hide'));
    expect(screen.queryByTestId('setup-count')).toBeNull();
    prefs.reload();
    expect(prefs.get().heroDismissed).toBe(true);
  });
});
