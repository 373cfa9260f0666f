// The performer cues on the Play screen: counts left rounded up in both languages, the stage read
// once per library entry (a failed read kept, not retried), no section without stage data, the
// chosen performer kept per show, and the panel's now, next and rows at a show time.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ShowSummary } from '../../app/binding/api.gen';
import { createNativeBackend } from '../../app/binding/backend';
import { fromTauri } from '../../app/binding/bridge';
import { CuesSection } from '../../app/screens/play/cues/CuesSection';
import {
  choosePerformer,
  chosenPerformer,
  countdownText,
  cuePanel,
  resetStageCache,
  stageModel,
} from '../../app/screens/play/cues/stage';
import { nav } from '../../app/nav/navStore';
import { session, useSession } from '../../app/session/sessionStore';
import { FakeBridge } from '../fakeBridge';
import { freshPage } from '../support/pageState';
import { cueBundle } from './cuesFixture';

const WITH_STAGE = cueBundle();
const WITHOUT_STAGE = cueBundle('Plain', false);

beforeEach(() => {
  freshPage('play');
  resetStageCache();
});
afterEach(cleanup);

describe('counts left', () => {
  it.each([
    ['en', 0.25, 'in 1 count'],
    ['en', 1, 'in 1 count'],
    ['en', 1.01, 'in 2 counts'],
    ['en', 3, 'in 3 counts'],
    ['en', 0, 'in 0 counts'],
    ['cs', 1, 'za 1 dobu'],
    ['cs', 2.5, 'za 3 doby'],
    ['cs', 5, 'za 5 dob'],
  ] as const)('%s %s beats reads "%s"', (lang, beats, text) => {
    expect(countdownText(lang, beats)).toBe(text);
  });
});

describe('stage of a library entry', () => {
  it('reads the bundle once per entry and evaluates its cue sheets', async () => {
    const libraryBytes = vi.fn(async () => WITH_STAGE);
    const a = await stageModel({ libraryBytes }, 'e1');
    expect(a?.sheets.map((s) => s.name)).toEqual(['Lead', 'Second', 'Cyril']);
    expect(await stageModel({ libraryBytes }, 'e1')).toBe(a);
    expect(libraryBytes).toHaveBeenCalledTimes(1);
  });

  it('gives none for a bundle without stage data', async () => {
    expect(await stageModel({ libraryBytes: async () => WITHOUT_STAGE }, 'e2')).toBeNull();
  });

  it('keeps a failed read and does not ask again', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const failing = vi.fn(async (): Promise<Uint8Array> => {
      throw new Error('gone');
    });
    expect(await stageModel({ libraryBytes: failing }, 'e3')).toBeNull();
    expect(await stageModel({ libraryBytes: failing }, 'e3')).toBeNull();
    expect(await stageModel({ libraryBytes: async () => Uint8Array.of(1, 2, 3) }, 'e4')).toBeNull();
    expect(failing).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledTimes(2);
  });
});

describe('chosen performer', () => {
  it('is kept per show on this device', () => {
    choosePerformer('s1', 'p2');
    choosePerformer('s2', 'p1');
    expect([chosenPerformer('s1'), chosenPerformer('s2'), chosenPerformer('s3')]).toEqual(['p2', 'p1', null]);
    expect(localStorage.getItem('lf.stagehand.explore.cues.me.s1')).toBe('"p2"');
  });
});

describe('cue panel', () => {
  it('tells now, next and each row at a show time', async () => {
    const m = (await stageModel({ libraryBytes: async () => WITH_STAGE }, 'e1'))!;
    const cues = m.sheets[0]!.cues;
    const before = cuePanel(cues, 0, m.project.tempo);
    expect(before.now).toEqual([]);
    expect(before.next).toBe(cues[0]);
    expect(before.nextIn).toBeCloseTo(2);
    expect(before.rows.map((r) => r.state)).toEqual(['next', ...Array(cues.length - 1).fill('later')]);
    const entering = cuePanel(cues, 1000, m.project.tempo);
    expect(entering.now).toEqual([cues[0]]);
    expect(entering.rows[0]!.state).toBe('now');
    expect(entering.focus).toBe(0);
    const after = cuePanel(cues, 19999, m.project.tempo);
    expect(after.next).toBeUndefined();
    expect(after.rows.every((r) => r.state === 'past' || r.state === 'now')).toBe(true);
  });
});

const show = (entryId: string, showId: string) =>
  ({
    entry: { id: entryId, name: 'Cue show' },
    showId,
    name: 'Cue show',
    durationMs: 20000,
    slots: [],
  }) as unknown as ShowSummary;

async function started() {
  const fb = new FakeBridge();
  fb.answers.set('app_info', () => ({ firmwareVersion: '3.2.0' }));
  fb.answers.set('settings_get', () => ({ language: 'en' }));
  fb.answers.set('library_list', () => []);
  fb.answers.set('session_get', () => null as never);
  fb.answers.set('devices_list', () => []);
  fb.answers.set('transport_get', () => ({ state: 'stop' }));
  fb.answers.set('library_bytes', ({ id }) => (id === 'plain' ? WITHOUT_STAGE : WITH_STAGE) as never);
  await session.init(createNativeBackend(fromTauri(fb), 'desktop'));
  return fb;
}

describe('performer cues section', () => {
  it('shows the strip and, once chosen, the performer cues; keeps the choice for the show', async () => {
    await started();
    const { unmount } = render(<CuesSection show={show('e1', 's1')} />);
    expect(await screen.findByTestId('cues-strip')).toBeTruthy();
    expect(screen.getByTestId('cues-next-move').textContent).toBe('Lead enters from mark A in 2 counts');
    expect(screen.queryByTestId('cues-panel')).toBeNull();
    fireEvent.click(screen.getByTestId('cues-me-p1'));
    expect(screen.getByTestId('cues-me-p1').getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByTestId('cues-now').textContent).toBe('Offstage');
    expect(screen.getByTestId('cues-countdown').textContent).toBe('in 2 counts');
    // At the entrance the cue is now.
    act(() => useSession.setState({ cueMs: 1000 }));
    expect(screen.getByTestId('cues-now').textContent).not.toBe('Offstage');
    expect(screen.getByTestId('cues-list').querySelector('[data-state="now"]')).toBeTruthy();
    unmount();
    render(<CuesSection show={show('e1', 's1')} />);
    expect((await screen.findByTestId('cues-me-p1')).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(screen.getByTestId('cues-rehearse'));
    expect(nav.current()).toMatchObject({
      id: 'explore.simulator',
      params: { show: 'lib:e1', tab: 'cues', play: '0' },
    });
  });

  it('shows nothing for a show without stage data', async () => {
    const fb = await started();
    const { container } = render(<CuesSection show={show('plain', 's2')} />);
    await act(async () => {
      await stageModel(useSession.getState().backend!, 'plain');
    });
    expect(container.innerHTML).toBe('');
    expect(fb.calls.filter((c) => c.cmd === 'library_bytes')).toHaveLength(1);
  });
});
