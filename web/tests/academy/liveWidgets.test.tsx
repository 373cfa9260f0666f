// The show-day widgets: the sync simulation's model, the latency game's verdict and LED, the status
// animations, the network advice, the troubleshooting walk, the jam log, the phone mock-up's steps,
// the OSC console's show and the show-day card's printing; and every widget mounts in both languages.
import { act, cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { applyCommand, loopBack, type ConsoleState } from '../../academy/src/widgets/live/OscConsole';
import { printCard } from '../../academy/src/widgets/live/RunbookCard';
import {
  barBeat,
  chooseNetwork,
  errorLabel,
  jamLogLine,
  latencyVerdict,
  ledLevel,
  mockStep,
  speakerDelayMs,
  statusLevel,
  treeOf,
  walkTree,
  type MockAction,
  type MockState,
  type NetworkAdvice,
  type NetworkAnswers,
} from '../../academy/src/widgets/live/rules';
import type { OscCommand } from '../../academy/src/widgets/live/osc';
import { TREES } from '../../academy/src/widgets/live/statuses';
import * as live from '../../academy/src/widgets/live';
import { inLang, quietDemoLogs, stubCanvas } from './widgetHarness';

beforeAll(() => quietDemoLogs());
beforeEach(() => stubCanvas());
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

// ---- SyncSim --------------------------------------------------------------------------------------

// The model itself is tested in tests/explore/tools/syncModel.test.ts.
describe('sync simulation', () => {
  it.each([
    [{ synced: false, samples: 2, errorMs: null, estimateUs: 0 }, 'sync 2/3'],
    [{ synced: true, samples: 5, errorMs: 0, estimateUs: 0 }, '+0.0 ms'],
    [{ synced: true, samples: 5, errorMs: 1.26, estimateUs: 0 }, '+1.3 ms'],
    [{ synced: true, samples: 5, errorMs: -12.04, estimateUs: 0 }, '-12.0 ms'],
  ])('labels a row %j as %s', (view, text) => {
    expect(errorLabel(view, (x) => x.toFixed(1))).toBe(text);
  });
});

// ---- LatencyCalibration ---------------------------------------------------------------------------

describe('latency calibration', () => {
  it.each([
    [200, 219, 19, true],
    [200, 220, 20, true],
    [200, 221, 21, false],
    [200, 180, -20, true],
    [200, 179, -21, false],
  ])('speaker %d ms, reader %d ms: off by %d, great %s', (speaker, user, off, great) => {
    expect(latencyVerdict(speaker, user)).toEqual({ offMs: off, great });
  });

  it.each([
    [0, 140],
    [0.5, 200],
    [0.9999, 260],
  ])('a random %d hides a speaker delay of %d ms', (r, ms) => {
    expect(speakerDelayMs(() => r)).toBe(ms);
  });

  it.each([
    // audio time, start, delay → level
    [1.0, 1.0, 0, 0],
    [0.9, 1.0, 0, 0],
    [1.045, 1.0, 0, 0.5],
    [1.09, 1.0, 0, 0],
    [1.645, 1.0, 0, 0.5],
    [1.245, 1.0, 0.2, 0.5],
    [1.1, 1.0, 0.2, 0],
  ])('the LED at %d s (start %d, delay %d) is at %d', (now, start, delay, level) => {
    expect(ledLevel(now, start, delay)).toBeCloseTo(level, 6);
  });
});

// ---- StatusDecoder --------------------------------------------------------------------------------

describe('status animations', () => {
  it.each([
    [0, 1],
    [149, 1],
    [150, 0],
    [299, 0],
    [300, 1],
    [449, 1],
    [450, 0],
    [3000, 1],
  ])('double blink at %d ms: %d', (t, level) => {
    expect(statusLevel('double', 0, t)).toBe(level);
  });

  it.each([
    [89, 1],
    [90, 0],
    [2089, 1],
    [2090, 0],
  ])('battery flash at %d ms: %d', (t, level) => {
    expect(statusLevel('flash', 0, t)).toBe(level);
  });

  it.each([
    [0, 0, 1],
    [2, 0, 0.2],
    [3, 0, 0],
    [15, 0, 0],
    [5, 300, 1],
    [6, 300, 0.6],
    [0, 960, 1],
  ])('the identify wave at cell %d, %d ms: %d', (n, t, level) => {
    expect(statusLevel('wave', n, t)).toBeCloseTo(level, 9);
  });

  it('breathes between 0.25 and 1 on the first cell only; solid lights the first cell', () => {
    expect(statusLevel('breathe', 0, 0)).toBeCloseTo(0.25, 9);
    expect(statusLevel('breathe', 0, 1000)).toBeCloseTo(1, 9);
    expect(statusLevel('breathe', 1, 1000)).toBe(0);
    expect(statusLevel('solid', 0, 123)).toBe(1);
    expect(statusLevel('solid', 3, 123)).toBe(0);
    expect(statusLevel('double', 1, 0)).toBe(0);
  });
});

// ---- NetworkChooser -------------------------------------------------------------------------------

describe('network advice', () => {
  it.each<[NetworkAnswers, NetworkAdvice]>([
    [{}, { kind: 'unanswered' }],
    [{ props: 'few', networks: 'few', desk: false }, { kind: 'unanswered' }],
    [{ props: 'many', networks: 'many', desk: true, migrating: true }, { kind: 'migration' }],
    [{ props: 'few', networks: 'few', desk: false, migrating: false }, { kind: 'hotspot' }],
    [
      { props: 'many', networks: 'few', desk: false, migrating: false },
      { kind: 'router', desk: false, manyNetworks: false },
    ],
    [
      { props: 'few', networks: 'many', desk: false, migrating: false },
      { kind: 'router', desk: false, manyNetworks: true },
    ],
    [
      { props: 'few', networks: 'few', desk: true, migrating: false },
      { kind: 'router', desk: true, manyNetworks: false },
    ],
  ])('%j → %j', (answers, advice) => {
    expect(chooseNetwork(answers)).toEqual(advice);
  });

  it('asks for every answer, then names the router with a desk', () => {
    inLang('en', <live.NetworkChooser />);
    expect(screen.getByText('Answer all questions.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'more than 8' }));
    fireEvent.click(screen.getByRole('button', { name: 'few' }));
    const yes = screen.getAllByRole('button', { name: 'Yes' });
    const no = screen.getAllByRole('button', { name: 'No' });
    fireEvent.click(yes[0]!);
    fireEvent.click(no[1]!);
    expect(screen.getByText('Dedicated router + laptop on Ethernet')).toBeTruthy();
    expect(screen.getByText('DTIM 1')).toBeTruthy();
  });
});

// ---- TroubleshootTree -----------------------------------------------------------------------------

describe('troubleshooting walk', () => {
  it('walks answers to a leaf and ignores answers that lead nowhere', () => {
    const tree = TREES.dark;
    expect(walkTree(tree, []).at).toBe('start');
    expect(walkTree(tree, [0, 1]).at).toBe('batt');
    expect(walkTree(tree, [1, 1]).at).toBe('dead');
    expect(walkTree(tree, [1, 1, 0]).path).toHaveLength(2);
    expect(walkTree(tree, [7]).at).toBe('start');
  });

  it.each(['dark', 'discovery', 'colors', 'sync'] as const)('%s: every answer leads to a node', (name) => {
    for (const node of Object.values(TREES[name].nodes))
      if (node.kind === 'question') for (const a of node.answers) expect(TREES[name].nodes[a.next]).toBeDefined();
  });

  it.each([undefined, 'nope', 'toString'])('the unknown tree %s shows the dark-prop tree', (name) => {
    expect(treeOf(name)).toBe(TREES.dark);
  });

  it('goes down to a leaf with its page and back up through the answers given', () => {
    inLang('en', <live.TroubleshootTree tree="dark" />);
    expect(screen.getByText('Is the first pixel lit?')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Yes' }));
    fireEvent.click(screen.getByRole('button', { name: 'Red flash every 2 s' }));
    expect(screen.getByText('Low battery')).toBeTruthy();
    expect(screen.getByRole('link', { name: 'More in the guide →' }).getAttribute('href')).toBe('#/en/power');
    // The first answer given returns to the first question.
    fireEvent.click(screen.getByRole('button', { name: 'Yes' }));
    expect(screen.getByText('Is the first pixel lit?')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'No' }));
    const usb = screen.getByRole('group', { name: 'Does the board react to USB?' });
    fireEvent.click(within(usb).getByRole('button', { name: 'No' }));
    expect(screen.getByText('The board has no power')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: '↺ Start over' }));
    expect(screen.getByText('Is the first pixel lit?')).toBeTruthy();
  });

  it('shows the dark-prop tree for an unknown name', () => {
    inLang('cs', <live.TroubleshootTree tree="nope" />);
    expect(screen.getByRole('heading', { name: 'Rekvizita zůstává tmavá' })).toBeTruthy();
  });
});

// ---- JamStagehandDemo -----------------------------------------------------------------------------

describe('jam log', () => {
  const en = { stop: 'STOP', all: 'all', bar: 'bar', in: 'in' };
  it.each([
    ['Drop', 'Left poi', { bar: 3, beat: 1 }, 420.4, 'Drop → Left poi: bar 3.1 (in 420 ms)'],
    [null, null, { bar: 12, beat: 4 }, 0, 'STOP → all: bar 12.4 (in 0 ms)'],
  ] as const)('%s on %s', (scene, lane, at, inMs, text) => {
    expect(jamLogLine(scene, lane, at, inMs, en)).toBe(text);
  });

  it.each([
    [0, { bar: 1, beat: 1 }],
    [500, { bar: 1, beat: 2 }],
    [2000, { bar: 2, beat: 1 }],
    [3500, { bar: 2, beat: 4 }],
  ])('at 120 BPM, %d ms is %j', (ms, at) => {
    expect(barBeat(1000 + ms, 1000, 120)).toEqual(at);
  });
});

// ---- StagehandMockup ------------------------------------------------------------------------------

describe('phone mock-up', () => {
  it('follows its steps, ignoring presses out of turn', () => {
    const run = (actions: MockAction[]) => actions.reduce<MockState>(mockStep, { kind: 'empty' });
    expect(run(['open', 'prepare', 'play'])).toEqual({ kind: 'empty' });
    expect(run(['import', 'open', 'prepare', 'tick', 'tick', 'tick'])).toEqual({ kind: 'preparing', ready: 3 });
    expect(run(['import', 'open', 'prepare', 'tick', 'tick', 'tick', 'tick'])).toEqual({ kind: 'ready' });
    const ready: MockAction[] = ['import', 'open', 'prepare', 'tick', 'tick', 'tick', 'tick'];
    expect(run([...ready, 'play', 'tick', 'tick'])).toEqual({ kind: 'countdown', n: 1 });
    expect(run([...ready, 'play', 'tick', 'tick', 'tick'])).toEqual({ kind: 'playing' });
    expect(run([...ready, 'play', 'tick', 'tick', 'tick', 'stop'])).toEqual({ kind: 'ready' });
    expect(run([...ready, 'reset'])).toEqual({ kind: 'empty' });
  });

  it('imports, opens, prepares on its timer, plays after the count-in and stops past 92 % of the slide', () => {
    vi.useFakeTimers();
    const { container } = inLang('en', <live.StagehandMockup />);
    fireEvent.click(screen.getByRole('tab', { name: 'Shows' }));
    fireEvent.click(screen.getByRole('button', { name: 'Import file' }));
    fireEvent.click(screen.getByRole('button', { name: 'Open' }));
    expect(screen.getByText(/Lumaforge-C0DE \(MAC from Atelier\)/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Prepare' }));
    expect(screen.getByText('The props are loading the show…')).toBeTruthy();
    // One slot every 550 ms: each step's timer is set once the step before has rendered.
    for (let i = 0; i < 3; i++) act(() => vi.advanceTimersByTime(550));
    expect(screen.queryByRole('button', { name: 'PLAY' })).toBeNull();
    act(() => vi.advanceTimersByTime(550));
    fireEvent.click(screen.getByRole('button', { name: 'PLAY' }));
    expect(container.querySelector('.lv-count')!.textContent).toBe('3');
    for (const n of ['2', '1']) {
      act(() => vi.advanceTimersByTime(700));
      expect(container.querySelector('.lv-count')!.textContent).toBe(n);
    }
    act(() => vi.advanceTimersByTime(700));
    expect(screen.getByRole('timer').textContent).toMatch(/^0:0\d \/ 3:12$/);
    const slide = screen.getByRole('slider', { name: /Slide to STOP/ });
    fireEvent.change(slide, { target: { value: '92' } });
    expect(screen.getByRole('timer')).toBeTruthy();
    fireEvent.change(slide, { target: { value: '93' } });
    expect(screen.queryByRole('timer')).toBeNull();
    expect(screen.getByRole('button', { name: 'PLAY' })).toBeTruthy();
  });
});

// ---- OscConsole -----------------------------------------------------------------------------------

describe('OSC console show', () => {
  const base: ConsoleState = { state: 'stopped', master: 1, blackout: false, loop: null };
  it.each<[string, ConsoleState, OscCommand, Partial<ConsoleState>, number | null]>([
    ['play when stopped starts from 0', base, { kind: 'play', fromMs: null }, { state: 'playing' }, 0],
    [
      'play when paused continues',
      { ...base, state: 'paused' },
      { kind: 'play', fromMs: null },
      { state: 'playing' },
      null,
    ],
    ['play from a position past the end', base, { kind: 'play', fromMs: 25000 }, { state: 'playing' }, 19999],
    ['seek is capped', base, { kind: 'seek', ms: 20000 }, {}, 19999],
    ['stop rewinds', { ...base, state: 'playing' }, { kind: 'stop' }, { state: 'stopped' }, 0],
    [
      'a loop is capped at the end of the show',
      base,
      { kind: 'loop', loop: { startMs: 19000, endMs: 30000 } },
      { loop: { startMs: 19000, endMs: 20000 } },
      null,
    ],
    [
      'a loop starting past the end clears it',
      { ...base, loop: { startMs: 4000, endMs: 8000 } },
      { kind: 'loop', loop: { startMs: 21000, endMs: 30000 } },
      { loop: null },
      null,
    ],
    ['blackout', base, { kind: 'blackout', on: true }, { blackout: true }, null],
  ])('%s', (_name, state, cmd, changed, seek) => {
    const r = applyCommand(state, cmd);
    expect(r.next).toEqual({ ...state, ...changed });
    expect(r.seek).toBe(seek);
  });

  it('answers a ping with /lf/pong', () => {
    expect(applyCommand(base, { kind: 'ping' }).replies).toEqual(['/lf/pong']);
  });

  it.each([
    [3000, 3000],
    [7999, 7999],
    [8000, 4000],
    [12500, 4500],
  ])('the loop 4000–8000 holds %d ms at %d', (ms, back) => {
    expect(loopBack(ms, { startMs: 4000, endMs: 8000 })).toBe(back);
  });

  it('logs a line that is not a message, an ignored address and the pong', () => {
    inLang('en', <live.OscConsole />);
    const input = screen.getByRole('textbox', { name: 'OSC message' });
    for (const line of ['play', '/lf/seek', '/lf/ping']) {
      fireEvent.change(input, { target: { value: line } });
      fireEvent.click(screen.getByRole('button', { name: 'Send' }));
    }
    const log = screen.getByLabelText('Log').textContent!;
    expect(log.split('\n')).toEqual([
      '✗ "play" is not an OSC message (must start with /)',
      '→ /lf/seek',
      '✗ unknown address or missing argument – ignored',
      '→ /lf/ping',
      '← /lf/pong',
    ]);
    expect(screen.getByText('2f 6c 66 2f 70 69 6e 67 00 00 00 00 2c 00 00 00')).toBeTruthy();
  });
});

// ---- RunbookCard ----------------------------------------------------------------------------------

describe('show-day card', () => {
  it('prints with the body class set and removes it afterwards', () => {
    const seen: boolean[] = [];
    vi.stubGlobal('print', () => seen.push(document.body.classList.contains('print-card')));
    inLang('en', <live.RunbookCard />);
    fireEvent.click(screen.getByRole('button', { name: 'Print' }));
    expect(seen).toEqual([true]);
    expect(document.body.classList.contains('print-card')).toBe(false);
  });

  it('removes the class even when printing fails', () => {
    vi.stubGlobal('print', () => {
      throw new Error('no printer');
    });
    expect(() => printCard()).toThrow('no printer');
    expect(document.body.classList.contains('print-card')).toBe(false);
  });

  it('ticks items and clears them all', () => {
    inLang('en', <live.RunbookCard />);
    const boxes = screen.getAllByRole('checkbox') as HTMLInputElement[];
    expect(boxes).toHaveLength(11);
    fireEvent.click(boxes[0]!);
    fireEvent.click(boxes[4]!);
    expect(boxes.filter((b) => b.checked)).toHaveLength(2);
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    expect(boxes.filter((b) => b.checked)).toHaveLength(0);
    expect(screen.getAllByRole('row')).toHaveLength(7);
  });
});

// ---- Every widget ---------------------------------------------------------------------------------

describe('every widget mounts', () => {
  const widgets: [keyof typeof live, Record<string, string>, string, string][] = [
    ['SyncDiagram', {}, 'Jak funguje synchronizace', 'How sync works'],
    ['SyncSim', {}, 'Simulace: 8 rekvizit na zarušené WiFi', 'Simulation: 8 props on a noisy WiFi'],
    ['LatencyCalibration', {}, 'Kalibrace zpoždění LED proti zvuku', 'Calibrating LED delay vs audio'],
    ['NetworkChooser', {}, 'Jakou síť na show?', 'Which network for the show?'],
    ['TroubleshootTree', { tree: 'sync' }, 'Rekvizity nejsou synchronní', 'Props are out of sync'],
    ['StagehandMockup', {}, 'Stagehand na telefonu – průvodce', 'The Stagehand on a phone – walkthrough'],
    ['TimecodeVisualiser', {}, 'Art-Net timecode: od času show k SMPTE', 'Art-Net timecode: from show time to SMPTE'],
    ['JamStagehandDemo', {}, 'Jam: spouštění scén na dobu', 'Jam: launching scenes on the beat'],
    ['OscConsole', {}, 'Konzole OSC', 'OSC console'],
    ['StatusDecoder', {}, 'Co říká první pixel', 'What the first pixel says'],
    ['RunbookCard', {}, 'Kartička na den vystoupení', 'Show-day card'],
  ];
  it.each(
    widgets.flatMap(([name, props, cs, en]) => [[name, props, 'cs', cs] as const, [name, props, 'en', en] as const]),
  )('%s %j in %s', (name, props, lang, title) => {
    const W = live[name] as React.ComponentType<Record<string, string>>;
    inLang(lang, <W {...props} />);
    expect(screen.getByRole('heading', { name: title })).toBeTruthy();
  });
});
