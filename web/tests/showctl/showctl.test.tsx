// Show control: the timecode text, the feedback list, the freewheel choices, the strip's chips,
// and the Settings section saving a choice with unsaved text, refusing a bad timecode, keeping the
// newer of two quick changes, and showing the stored settings again after a rejected save.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { GigStatusView, ShowCtlSettings } from '../../app/binding/api.gen';
import { createNativeBackend } from '../../app/binding/backend';
import { fromTauri } from '../../app/binding/bridge';
import { useToasts } from '../../app/errors/toasts';
import { useGig } from '../../app/gig/gigStore';
import { session } from '../../app/session/sessionStore';
import { ShowCtlSection } from '../../app/showctl/ShowCtlSection';
import { StatusStrip } from '../../app/showctl/StatusStrip';
import {
  draftOf,
  formatTimecode,
  freewheelChoices,
  mergeDraft,
  parseTimecode,
  recordToSave,
  splitFeedback,
  stripChips,
} from '../../app/showctl/model';
import { FakeBridge } from '../fakeBridge';
import { heldWrites } from '../support/held';
import { freshPage } from '../support/pageState';

const SETTINGS: ShowCtlSettings = {
  timecodeOut: 'bundle',
  timecodeTarget: '',
  timecodeFps: null,
  timecodeOffsetMs: null,
  chase: 'off',
  chasePort: 6454,
  chaseFreewheelMs: 8000,
  chaseOnLoss: 'continue',
  osc: { enabled: false, port: 9000, feedback: [] },
  dmx: 'bundle',
  dmxHost: null,
};
const view = (settings: ShowCtlSettings = SETTINGS, status: Partial<GigStatusView['status']> = {}): GigStatusView =>
  ({
    settings,
    status: {
      timecodeRunning: false,
      timecodeNow: null,
      dmxAvailable: false,
      dmxRunning: false,
      dmxArmed: false,
      dmxSafeLatched: false,
      dmxError: null,
      oscRunning: false,
      oscPort: null,
      oscSubscribers: [],
      oscError: null,
      ...status,
    },
    chase: { active: false, clockInstalled: false, status: null, error: null, lastEvent: null, timecodeLost: false },
    bundleTimecode: null,
    bundleDmx: null,
  }) as unknown as GigStatusView;

describe('timecode text', () => {
  it.each([
    ['01:02:03.12', 3_723_000],
    ['01:02:03:12', 3_723_000],
    ['01:02:03;5', 3_723_000],
    ['1:2:3', 3_723_000],
    ['23:59:59', 86_399_000],
    ['', null],
    ['   ', null],
    ['24:00:00', undefined],
    ['00:60:00', undefined],
    ['00:00:60', undefined],
    ['00:00', undefined],
    ['001:00:00', undefined],
    ['01:02:03.123', undefined],
    ['aa:bb:cc', undefined],
  ])('%j reads as %j', (text, ms) => {
    expect(parseTimecode(text)).toBe(ms);
  });

  it('milliseconds show back as two-digit whole seconds', () => {
    expect([formatTimecode(3_723_999), formatTimecode(0)]).toEqual(['01:02:03', '00:00:00']);
  });

  it.each([
    ['10.0.0.1:9001; 10.0.0.2:9001,,10.0.0.3:9001', ['10.0.0.1:9001', '10.0.0.2:9001', '10.0.0.3:9001']],
    ['', []],
    [' , ;', []],
  ])('feedback %j', (text, list) => {
    expect(splitFeedback(text)).toEqual(list);
  });

  it.each([
    [10_000, [2, 5, 8, 10, 15, 30]],
    [8_000, [2, 5, 8, 15, 30]],
    [45_000, [2, 5, 8, 15, 30, 45]],
  ])('a stored freewheel of %i ms gives %j', (ms, list) => {
    expect(freewheelChoices(ms)).toEqual(list);
  });

  it('a re-read keeps a text being edited and follows the stored value in the others', () => {
    const base = draftOf(SETTINGS);
    const next = draftOf({ ...SETTINGS, timecodeTarget: '10.0.0.255', osc: { ...SETTINGS.osc, port: 9100 } });
    const cur = { ...base, feedbackText: '10.0.0.1:9001' };
    const merged = mergeDraft(cur, base, next);
    expect([merged.feedbackText, merged.targetText, merged.portText]).toEqual(['10.0.0.1:9001', '10.0.0.255', '9100']);
  });

  it('a save record reads the texts and keeps the changed field', () => {
    const d = {
      ...draftOf(SETTINGS),
      offsetText: '01:02:03.12',
      feedbackText: 'a:1; b:2,,c:3',
      targetText: ' 2.0.0.255 ',
    };
    const r = recordToSave(d, { timecodeFps: 25 })!;
    expect([r.timecodeOffsetMs, r.osc.feedback, r.timecodeTarget, r.timecodeFps]).toEqual([
      3_723_000,
      ['a:1', 'b:2', 'c:3'],
      '2.0.0.255',
      25,
    ]);
    expect(recordToSave({ ...d, offsetText: '24:00:00' })).toBeNull();
  });
});

describe('the strip', () => {
  it.each([
    ['nothing applies', view(), []],
    ['timecode out without a time', view(SETTINGS, { timecodeRunning: true }), [{ kind: 'tc', tc: null }]],
    ['OSC', view(SETTINGS, { oscRunning: true, oscPort: 9000 }), [{ kind: 'osc', port: 9000 }]],
    ['DMX armed', view(SETTINGS, { dmxAvailable: true, dmxArmed: true }), [{ kind: 'dmx', armed: true }]],
    [
      'DMX armed but latched safe',
      view(SETTINGS, { dmxAvailable: true, dmxArmed: true, dmxSafeLatched: true }),
      [{ kind: 'dmx', armed: false }],
    ],
  ])('%s', (_n, v, chips) => {
    expect(stripChips(v, v.chase)).toEqual(chips);
  });

  it('no view, no strip', () => {
    expect(stripChips(null, null)).toEqual([]);
  });
});

async function started() {
  const fb = new FakeBridge();
  fb.answers.set('settings_get', () => ({ language: 'en' }) as never);
  fb.answers.set('transport_get', () => ({ state: 'stop' }) as never);
  await session.init(createNativeBackend(fromTauri(fb), 'desktop'));
  return fb;
}
const saved = (fb: FakeBridge) =>
  fb.calls.filter((c) => c.cmd === 'showctl_set').map((c) => (c.args as { settings: ShowCtlSettings }).settings);

describe('the Settings section', () => {
  beforeEach(() => {
    freshPage('more');
    useGig.setState({ showctl: view(), chase: null });
  });
  afterEach(() => cleanup());

  it('a frame-rate change saves the unsaved target text with it', async () => {
    const fb = await started();
    fb.answers.set('showctl_set', ({ settings }) => view(settings) as never);
    render(<ShowCtlSection />);
    fireEvent.change(screen.getByTestId('sc-target'), { target: { value: '2.255.255.255' } });
    fireEvent.click(screen.getByRole('radio', { name: '25' }));
    await act(async () => {});
    expect(saved(fb).map((s) => [s.timecodeFps, s.timecodeTarget])).toEqual([[25, '2.255.255.255']]);
  });

  it('switching OSC on saves the typed port and feedback with it', async () => {
    const fb = await started();
    fb.answers.set('showctl_set', ({ settings }) => view(settings) as never);
    render(<ShowCtlSection />);
    fireEvent.change(screen.getByTestId('sc-osc-port'), { target: { value: '9100' } });
    fireEvent.change(screen.getByTestId('sc-feedback'), { target: { value: '10.0.0.1:9001' } });
    fireEvent.click(screen.getByRole('switch', { name: 'OSC control' }));
    await act(async () => {});
    expect(saved(fb).map((s) => s.osc)).toEqual([{ enabled: true, port: 9100, feedback: ['10.0.0.1:9001'] }]);
  });

  it.each(['24:00:00', '00:60:00'])('an offset of %s is refused with the toast and nothing is saved', async (text) => {
    const fb = await started();
    render(<ShowCtlSection />);
    fireEvent.change(screen.getByTestId('sc-offset'), { target: { value: text } });
    fireEvent.click(screen.getByTestId('sc-apply'));
    await act(async () => {});
    expect(saved(fb)).toEqual([]);
    expect(useToasts.getState().toasts.map((t) => t.text)).toEqual(['Enter the timecode as hh:mm:ss']);
  });

  it('Apply saves the offset, the feedback list and an empty offset as null, and confirms', async () => {
    const fb = await started();
    fb.answers.set('showctl_set', ({ settings }) => view(settings) as never);
    render(<ShowCtlSection />);
    fireEvent.change(screen.getByTestId('sc-offset'), { target: { value: '01:02:03.12' } });
    fireEvent.change(screen.getByTestId('sc-feedback'), { target: { value: 'a:1; b:2,,c:3' } });
    fireEvent.click(screen.getByTestId('sc-apply'));
    await act(async () => {});
    fireEvent.change(screen.getByTestId('sc-offset'), { target: { value: '' } });
    fireEvent.click(screen.getByTestId('sc-apply'));
    await act(async () => {});
    expect(saved(fb).map((s) => [s.timecodeOffsetMs, s.osc.feedback.length])).toEqual([
      [3_723_000, 3],
      [null, 3],
    ]);
    expect(useToasts.getState().toasts.map((t) => t.text)).toContain('Show control saved');
  });

  it('two quick changes: the newer is the one stored and is never shown undone', async () => {
    const fb = await started();
    // A back end that keeps whichever record it is given last; each answer waits for its release.
    const { held, last, keep } = heldWrites<ShowCtlSettings>();
    fb.answers.set('showctl_set', async ({ settings }) => view(await keep(settings as ShowCtlSettings)) as never);
    render(<ShowCtlSection />);
    const chaseOn = () =>
      within(screen.getByRole('radiogroup', { name: 'Chase incoming timecode' })).getByRole('radio', { name: 'On' });
    const shown = () => [
      screen.getByRole('switch', { name: 'OSC control' }).getAttribute('aria-checked'),
      chaseOn().getAttribute('aria-checked'),
    ];
    fireEvent.click(screen.getByRole('switch', { name: 'OSC control' }));
    fireEvent.click(chaseOn());
    // The newest call the back end holds runs first.
    for (let i = 0; i < 2; i++) {
      await act(async () => {});
      expect(held.length).toBeGreaterThan(0);
      await act(async () => held.pop()!());
      await act(async () => {});
      expect(shown()).toEqual(['true', 'true']);
    }
    expect(held).toEqual([]);
    expect(last()).toMatchObject({ chase: 'on', osc: { enabled: true } });
  });

  it('a rejected save shows the stored settings again', async () => {
    const fb = await started();
    fb.answers.set('showctl_set', () => {
      throw new Error('refused');
    });
    fb.answers.set('showctl_get', () => view({ ...SETTINGS, timecodeTarget: '10.0.0.9' }) as never);
    render(<ShowCtlSection />);
    fireEvent.change(screen.getByTestId('sc-target'), { target: { value: '1.2.3.4' } });
    fireEvent.click(screen.getByTestId('sc-apply'));
    await act(async () => {});
    await act(async () => {});
    expect((screen.getByTestId('sc-target') as HTMLInputElement).value).toBe('10.0.0.9');
    expect(useToasts.getState().toasts.map((t) => t.kind)).toEqual(['error']);
  });

  it('the strip toggles DMX arming from its chip', async () => {
    const fb = await started();
    fb.answers.set('showctl_dmx_arm', ({ on }) => view(SETTINGS, { dmxAvailable: true, dmxArmed: on }) as never);
    useGig.setState({ showctl: view(SETTINGS, { dmxAvailable: true, dmxArmed: false }) });
    render(<StatusStrip />);
    expect(screen.getByTestId('strip-dmx').textContent).toBe('DMX safe');
    fireEvent.click(screen.getByTestId('strip-dmx'));
    await act(async () => {});
    expect(screen.getByTestId('strip-dmx').textContent).toBe('DMX armed');
    expect(fb.calls.filter((c) => c.cmd === 'showctl_dmx_arm').map((c) => c.args)).toEqual([{ on: true }]);
  });
});
