// The show-day tool pages in the DOM: tap tempo and its metronome, and the timecode converter, in
// both languages. Taps are timed by a stand-in for performance.now and the metronome runs on a
// stand-in audio clock, so nothing here waits on the real clock.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setCurrentLang } from '../../../app/i18n/current';
import { freshPage } from '../../support/pageState';

const { default: ToolScreen } = await import('../../../app/explore/tools/ToolScreen');
const { TOOL_MODULES } = await import('../../../app/explore/tools/catalogue');
const { sineClick } = await import('../../../app/explore/tools/TempoTool');
// Load the two modules up front, so a page's on-demand import settles straight away.
await Promise.all(['tempo', 'timecode'].map((id) => TOOL_MODULES[id]!()));

beforeEach(() => freshPage('home'));
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const open = async (tool: string) => {
  render(<ToolScreen params={{ tool }} routeId="explore.tool" />);
  await screen.findByTestId(`tool-${tool}`);
};
const text = (id: string) => screen.getByTestId(id).textContent;

describe('show tool pages in both languages', () => {
  it.each([
    ['tempo', 'en', 'Tap tempo & metronome', 'Tap'],
    ['tempo', 'cs', 'Ťukání tempa a metronom', 'Ťukněte'],
    ['timecode', 'en', 'Timecode converter', 'From TC'],
    ['timecode', 'cs', 'Převodník timecodu', 'Z TC'],
  ])('%s in %s', async (tool, lang, title, word) => {
    setCurrentLang(lang as 'en' | 'cs');
    await open(tool);
    expect(screen.queryByTestId('tool-later')).toBeNull();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe(title);
    expect(screen.getByText(word)).toBeTruthy();
  });
});

describe('tap tempo screen', () => {
  const tapAt = (ms: number) => {
    vi.spyOn(performance, 'now').mockReturnValue(ms);
    fireEvent.click(screen.getByTestId('tempo-tap'));
  };

  it('sets the tempo from the median interval from the third tap, and restarts after a pause', async () => {
    setCurrentLang('en');
    await open('tempo');
    expect(text('tempo-bpm')).toBe('120 BPM');
    expect(text('tempo-lengths')).toBe('Beat = 500 ms · bar = 2,000 ms');
    tapAt(1000);
    tapAt(1400);
    expect(text('tempo-taps')).toBe('At least 3 taps');
    expect(text('tempo-bpm')).toBe('120 BPM');
    tapAt(1800);
    expect(text('tempo-bpm')).toBe('150 BPM');
    expect(text('tempo-taps')).toBe('3 taps · steadiness 100 %');
    // Intervals 400, 400, 700: the median says 150 where the mean would say 120.
    tapAt(2500);
    expect(text('tempo-bpm')).toBe('150 BPM');
    expect(text('tempo-taps')).toBe('4 taps · steadiness 0 %');
    // More than 2 s later a new series starts; the tempo stays until it has three taps.
    tapAt(4501);
    expect(text('tempo-taps')).toBe('At least 3 taps');
    tapAt(4751);
    tapAt(5001);
    expect(text('tempo-bpm')).toBe('120 BPM'); // 240 folded
  });

  it('keeps the tempo under tool.tempo.bpm across a remount, read back within 30..300', async () => {
    setCurrentLang('en');
    await open('tempo');
    fireEvent.click(screen.getByTestId('tempo-plus'));
    fireEvent.click(screen.getByTestId('tempo-plus'));
    fireEvent.click(screen.getByTestId('tempo-minus'));
    expect(localStorage.getItem('lf.stagehand.explore.tool.tempo.bpm')).toBe('121');
    cleanup();
    setCurrentLang('cs');
    await open('tempo');
    expect(text('tempo-bpm')).toBe('121 BPM');
    expect(text('tempo-lengths')).toBe('Doba = 496 ms · takt = 1\u00a0983 ms');
    cleanup();
    localStorage.setItem('lf.stagehand.explore.tool.tempo.bpm', '9999');
    await open('tempo');
    expect(text('tempo-bpm')).toBe('300 BPM');
  });

  it('clicks a sine on the audio clock 80 ms ahead and lights the beat dots', async () => {
    const osc: { freq: number; start: number }[] = [];
    const ctx = {
      currentTime: 10,
      destination: {},
      createOscillator: () => {
        const o = {
          type: '',
          frequency: { value: 0 },
          connect: (n: unknown) => n,
          start: (w: number) => osc.push({ freq: o.frequency.value, start: w }),
          stop: () => {},
        };
        return o;
      },
      createGain: () => ({
        gain: { setValueAtTime() {}, exponentialRampToValueAtTime() {} },
        connect: (n: unknown) => n,
      }),
      close: vi.fn(() => Promise.resolve()),
    };
    vi.stubGlobal(
      'AudioContext',
      class {
        constructor() {
          return ctx;
        }
      },
    );
    setCurrentLang('en');
    await open('tempo');
    fireEvent.click(screen.getByRole('radio', { name: '3/4' }));
    vi.useFakeTimers();
    fireEvent.click(screen.getByTestId('tempo-run'));
    expect(osc).toEqual([{ freq: 1760, start: expect.closeTo(10.08, 9) }]);
    const dots = () => [...screen.getByTestId('tempo-dots').children].map((d) => d.getAttribute('data-on')).join('');
    expect(dots()).toBe('000');
    await act(async () => vi.advanceTimersByTime(80));
    expect(dots()).toBe('100');
    ctx.currentTime = 10.5;
    await act(async () => vi.advanceTimersByTime(25));
    expect(osc.at(-1)).toEqual({ freq: 1175, start: expect.closeTo(10.58, 9) });
    await act(async () => vi.advanceTimersByTime(80));
    expect(dots()).toBe('010');
    // With the sound off the beats still light, but nothing more is played.
    fireEvent.click(screen.getByRole('switch', { name: 'Sound' }));
    ctx.currentTime = 11;
    await act(async () => vi.advanceTimersByTime(25));
    expect(osc).toHaveLength(2);
    await act(async () => vi.advanceTimersByTime(80));
    expect(dots()).toBe('001');
    fireEvent.click(screen.getByTestId('tempo-run'));
    expect(ctx.close).toHaveBeenCalled();
    expect(dots()).toBe('000');
  });

  it("the click's envelope rises in 2 ms and dies away by 50 ms", () => {
    const calls: string[] = [];
    const gain = {
      setValueAtTime: (v: number, at: number) => calls.push(`set ${v} @${at}`),
      exponentialRampToValueAtTime: (v: number, at: number) => calls.push(`exp ${v} @${at}`),
    };
    const o = { type: '', frequency: { value: 0 }, connect: (n: unknown) => n, start: vi.fn(), stop: vi.fn() };
    const ctx = {
      destination: {},
      createOscillator: () => o,
      createGain: () => ({ gain, connect: (n: unknown) => n }),
    } as unknown as BaseAudioContext;
    sineClick(ctx).click(2, false);
    expect([o.type, o.frequency.value]).toEqual(['sine', 1175]);
    expect(calls).toEqual(['set 0.0001 @2', 'exp 0.3 @2.002', 'exp 0.0001 @2.05']);
    expect(o.start).toHaveBeenCalledWith(2);
    expect(o.stop).toHaveBeenCalledWith(2.06);
  });
});

describe('timecode converter screen', () => {
  const pick = (name: string) => fireEvent.click(screen.getByRole('radio', { name }));
  const type = (id: string, value: string) =>
    fireEvent.change(screen.getByTestId(`input-${id}`), { target: { value } });

  it('starts at 25 fps from 00:01:30:12', async () => {
    setCurrentLang('en');
    await open('timecode');
    expect(within(screen.getByTestId('fig-timecode')).getByText('00:01:30:12')).toBeTruthy();
    expect(text('fig-timecode')).toContain('1:30.480 · frame 2,262');
    expect(text('fig-bars')).toContain('Bar 46 · beat 1');
  });

  it.each([
    ['From TC', 'tc', '00:10:00;00', '00:10:00;00', '9:59.999 · frame 17,982'],
    ['From TC', 'tc', '00:01:00;02', '00:01:00;02', '1:00.060 · frame 1,800'],
    ['From TC', 'tc', '00:01:00;00', null, null],
    ['From TC', 'tc', '00:00:60;00', null, null],
    ['From time', 'time', '10:00', '00:10:00;00', '10:00.000 · frame 17,982'],
    ['From time', 'time', '60067ms', '00:01:00;02', '1:00.067 · frame 1,800'],
    ['From time', 'time', '60', '00:00:59;28', '1:00.000 · frame 1,798'],
    ['From time', 'time', '1:75', null, null],
  ])('29.97 DF %s %s', async (mode, id, input, tc, sub) => {
    setCurrentLang('en');
    await open('timecode');
    pick('29.97 DF');
    pick(mode);
    type(id, input);
    if (tc === null) {
      expect(text('warn-invalid')).toBe('Invalid input');
      expect(screen.queryByTestId('fig-timecode')).toBeNull();
    } else {
      expect(screen.queryByTestId('warn-invalid')).toBeNull();
      expect(within(screen.getByTestId('fig-timecode')).getByText(tc)).toBeTruthy();
      expect(text('fig-timecode')).toContain(sub);
    }
  });

  it('converts bars at a tempo and offset, in Czech, and refuses a tempo below 20', async () => {
    setCurrentLang('cs');
    await open('timecode');
    pick('29,97 DF');
    pick('Z taktů');
    expect(text('fig-bars')).toBe('TaktyTakt 9 · doba 116,00 s');
    expect(within(screen.getByTestId('fig-timecode')).getByText('00:00:15;29')).toBeTruthy();
    fireEvent.change(screen.getByTestId('select-beat'), { target: { value: '3' } });
    type('offset', '250');
    expect(text('fig-bars')).toContain('Takt 9 · doba 3');
    expect(text('fig-bars')).toContain('17,25 s');
    type('bpm', '19.9');
    expect(text('warn-invalid')).toBe('Neplatný vstup');
  });
});
