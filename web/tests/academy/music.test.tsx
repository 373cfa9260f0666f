// The music, automatic-show and choreography widgets: one song analysis per page, the song player,
// the automatic show's seeds, the trick lab's devices and tempo, the mini choreography's cues, the
// pair angles, the drawing numbers, and every widget mounted in both languages.
import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { analyzeSong } from '../../app/authoring/analysis/analyze';
import { ChoreoEvaluator } from '../../app/explore/choreo/evaluator';
import type { StageViewProps } from '../../app/explore/stage/StageView';
import { getTrick } from '../../app/explore/tricks/lookup';
import { SongPlayer, type SongAudioContext } from '../../academy/src/widgets/music/audio';
import {
  AutoShowDemo,
  BeatAnalysis,
  CurveBaker,
  EaseCurves,
  HeroShow,
  MiniChoreo,
  TrickLab,
  VtgPairs,
} from '../../academy/src/widgets/music/MusicWidgets';
import {
  autoShowRig,
  buildAutoShow,
  countAt,
  cueSheet,
  drawSeed,
  easeAnimation,
  labPropType,
  loopSection,
  loopTime,
  miniChoreoProject,
  nextCue,
  sideText,
  timelineHeight,
  vtgLeft,
  wingText,
} from '../../academy/src/widgets/music/rules';
import {
  barHalfHeight,
  columnPeaks,
  curveY,
  demoSong,
  isDownbeat,
  songDurationMs,
  type DemoSong,
} from '../../academy/src/widgets/music/song';
import type { Lang } from '../../academy/src/toc';
import { inLang, quietDemoLogs, stubCanvas } from './widgetHarness';

vi.mock('../../app/authoring/analysis/analyze', async (importOriginal) => {
  const m = await importOriginal<typeof import('../../app/authoring/analysis/analyze')>();
  return { ...m, analyzeSong: vi.fn(m.analyzeSong) };
});

const stageProps: StageViewProps[] = [];
vi.mock('../../app/explore/stage/StageView', () => ({
  StageView: (p: StageViewProps) => {
    stageProps.push(p);
    return <div data-testid={p.testId} />;
  },
}));

quietDemoLogs();
beforeEach(() => {
  stageProps.length = 0;
  stubCanvas();
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const lastStage = (testId: string) => stageProps.filter((p) => p.testId === testId).at(-1)!;

describe('the demo song', () => {
  it('the music page analyses its song once for all its widgets', async () => {
    inLang(
      'en',
      <>
        <BeatAnalysis />
        <AutoShowDemo />
        <CurveBaker />
      </>,
    );
    expect(screen.getAllByRole('button', { name: 'Analysing…' })).toHaveLength(3);
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Analysing…' })).toBeNull(), { timeout: 30000 });
    expect(screen.getByRole('button', { name: '▶ Play & analyse' })).toBeTruthy();
    expect(screen.getByRole('button', { name: '▶ Play the show' })).toBeTruthy();
    expect(screen.getByRole('button', { name: '▶ Listen' })).toBeTruthy();
    inLang('cs', <BeatAnalysis />);
    await waitFor(() => expect(screen.getByRole('button', { name: '▶ Přehrát a analyzovat' })).toBeTruthy());
    expect(vi.mocked(analyzeSong)).toHaveBeenCalledTimes(1);
    expect(await demoSong()).toBe(await demoSong());
  }, 60000);

  it('the analysis finds the tempo, the metre and the sections the song was made of', async () => {
    const { analysis } = await demoSong();
    expect(analysis.bpm).toBeCloseTo(124, 0);
    expect(analysis.beatsPerBar).toBe(4);
    expect(analysis.sections.length).toBeGreaterThanOrEqual(3);
  }, 60000);
});

describe('the waveform', () => {
  it.each([
    [0, 150, 1],
    [0.001, 150, 1],
    [0.5, 150, 42],
    [1, 130, 70],
  ])('a peak of %s on a %s px canvas is %s px high from the middle', (peak, h, want) => {
    expect(barHalfHeight(peak, h)).toBeCloseTo(want, 9);
  });

  it.each([
    [0, 150, 146],
    [1, 150, 26],
    [0.5, 130, 76],
  ])('a curve value of %s on a %s px canvas is drawn at y %s', (v, h, want) => {
    expect(curveY(v, h)).toBeCloseTo(want, 9);
  });

  it('a column peaks at the largest of every 8th sample in it', () => {
    const pcm = new Float32Array(32);
    pcm[8] = -0.7;
    pcm[9] = 0.9; // not an 8th sample
    pcm[24] = 0.3;
    expect(Array.from(columnPeaks(pcm, 2))).toEqual([Math.fround(0.7), Math.fround(0.3)]);
  });

  it('a beat is a downbeat when its rounded time is one', () => {
    const a = { downbeats: [0, 1935.484] };
    expect([0, 483.871, 1935.2, 1936].map((t) => isDownbeat(a, t))).toEqual([true, false, true, false]);
  });
});

/** An audio context whose clock the test moves and whose sources it ends. */
function fakeAudio() {
  const sources: { offset: number; stopped: boolean; onended: (() => void) | null }[] = [];
  const ctx = {
    currentTime: 0,
    destination: {} as AudioNode,
    resume: vi.fn(async () => {}),
    close: vi.fn(async () => {}),
    createBuffer: (_c: number, n: number) => ({ getChannelData: () => new Float32Array(n) }) as unknown as AudioBuffer,
    createBufferSource: () => {
      const s = {
        buffer: null,
        offset: -1,
        stopped: false,
        onended: null as (() => void) | null,
        connect() {},
        disconnect() {},
        start(_when: number, offset: number) {
          s.offset = offset;
        },
        stop() {
          s.stopped = true;
        },
      };
      sources.push(s);
      return s as unknown as AudioBufferSourceNode;
    },
  };
  return { ctx: ctx as unknown as SongAudioContext & { currentTime: number }, sources, made: vi.fn(() => ctx) };
}

describe('the song player', () => {
  const song: DemoSong = {
    pcm: new Float32Array(10000),
    sampleRate: 1000,
    analysis: {} as DemoSong['analysis'],
  };

  it('plays to the end, goes back to 0 and plays again from the start', () => {
    const { ctx, sources, made } = fakeAudio();
    const p = new SongPlayer(() => song, made as () => SongAudioContext);
    p.play();
    expect(made).toHaveBeenCalledTimes(1);
    expect(p.playing).toBe(true);
    ctx.currentTime = 9.99;
    expect(p.nowMs()).toBeCloseTo(9990, 6);
    sources[0]!.onended!();
    expect(p.playing).toBe(false);
    expect(p.nowMs()).toBe(0);
    p.play();
    expect(sources[1]!.offset).toBe(0);
    expect(made).toHaveBeenCalledTimes(1);
    expect(ctx.resume).toHaveBeenCalledTimes(2);
  });

  it('stop keeps the place, play goes on from it, and near the end starts over', () => {
    const { ctx, sources, made } = fakeAudio();
    const p = new SongPlayer(() => song, made as () => SongAudioContext);
    p.play(2000);
    ctx.currentTime = 1.5;
    p.stop();
    expect(sources[0]!.stopped).toBe(true);
    expect(p.nowMs()).toBeCloseTo(3500, 6);
    ctx.currentTime = 10;
    expect(p.nowMs()).toBeCloseTo(3500, 6);
    p.play();
    expect(sources[1]!.offset).toBeCloseTo(3.5, 6);
    p.stop();
    p.seek(9950);
    expect(p.nowMs()).toBe(9950);
    p.play();
    expect(sources[2]!.offset).toBe(0);
  });

  it('a seek while playing restarts there; a stopped source does not reset the place', () => {
    const { ctx, sources, made } = fakeAudio();
    const p = new SongPlayer(() => song, made as () => SongAudioContext);
    p.play(1000);
    p.seek(6000);
    expect(sources[0]!.stopped).toBe(true);
    expect(sources[0]!.onended).toBeNull();
    expect(sources[1]!.offset).toBe(6);
    ctx.currentTime = 0.25;
    expect(p.nowMs()).toBeCloseTo(6250, 6);
    p.dispose();
    expect(p.playing).toBe(false);
    expect(ctx.close).toHaveBeenCalled();
  });

  it('without an audio context or a song, play does nothing', () => {
    const none = new SongPlayer(
      () => song,
      () => null,
    );
    none.play();
    expect(none.playing).toBe(false);
    const { made } = fakeAudio();
    const early = new SongPlayer(() => null, made as () => SongAudioContext);
    early.play();
    expect(made).not.toHaveBeenCalled();
  });
});

describe('the automatic show', () => {
  it('the rig: six props of four performers, as long as the song', () => {
    const rig = autoShowRig(55354.3);
    expect(rig.durationMs).toBe(55355);
    expect(rig.tempo).toEqual({ bpm: 124, offsetMs: 0, beatsPerBar: 4 });
    expect(rig.devices.map((d) => `${d.id}:${d.profileId}:${d.stage.performerId}:${d.hand ?? '-'}`)).toEqual([
      'poiL:lf.poi.apa102.20:p1:L',
      'poiR:lf.poi.apa102.20:p1:R',
      'staff:lf.staff.2x36:p2:-',
      'fanL:lf.fan.7rib:p3:L',
      'fanR:lf.fan.7rib:p3:R',
      'hoop:lf.hoop.100:p4:-',
    ]);
    const params = Object.fromEntries(rig.devices.map((d) => [d.id, d.stage.motionParams]));
    // The poi in split time, same direction; the fans in together time, opposite directions.
    expect(params.poiL).toEqual({ f: 1.5, direction: 1, phase_deg: 180 });
    expect(params.fanL).toEqual({ f: 0.7, direction: -1, phase_deg: 180 });
    expect(params.fanR).toEqual({ f: 0.7, direction: 1, phase_deg: 0 });
  });

  it('the same style and seed give the same show, another seed another one', async () => {
    const s = await demoSong();
    const ms = songDurationMs(s);
    const a = buildAutoShow(s.analysis, ms, 'energetic', 7);
    const b = buildAutoShow(s.analysis, ms, 'energetic', 7);
    // The plan's command carries its own function; what it does is the project it made.
    const plain = (x: typeof a) => ({ project: x.project, plan: { ...x.plan, command: x.plan.command.label } });
    expect(plain(b)).toEqual(plain(a));
    expect(a.project.tracks.length).toBeGreaterThan(0);
    const c = buildAutoShow(s.analysis, ms, 'energetic', 8);
    expect(c.project.tracks).not.toEqual(a.project.tracks);
  }, 60000);

  it('the silent preview loops the first section of the highest tier', async () => {
    const s = await demoSong();
    const { plan } = buildAutoShow(s.analysis, songDurationMs(s), 'energetic', 7);
    const top = Math.max(...plan.summary.sections.map((x) => x.tier));
    const first = plan.summary.sections.find((x) => x.tier === top)!;
    expect(loopSection(plan)).toEqual({ start: first.start, end: first.end });
  }, 60000);

  it.each([
    [{ start: 1000, end: 5000 }, 0, 1000],
    [{ start: 1000, end: 5000 }, 4500, 1500],
    [{ start: 1000, end: 1400 }, 1500, 1500],
    [{ start: 16000, end: 36000 }, 20000, 16000],
  ])('the loop %o at %s ms plays %s ms', (section, now, want) => {
    expect(loopTime(section, now)).toBe(want);
  });

  it.each([
    [0, 0],
    [0.5, 4999],
    [0.9999999, 9998],
  ])('a random %s draws seed %s', (r, want) => {
    expect(drawSeed(() => r)).toBe(want);
  });

  it.each([
    [0, 40],
    [3, 118],
    [8, 248],
    [9, 260],
  ])('%s tracks make a timeline %s px high', (n, want) => {
    expect(timelineHeight(n)).toBe(want);
  });
});

describe('the trick lab', () => {
  it.each([
    [['poi', 'visual_poi'], 'poi'],
    [['contact_staff', 'staff'], 'staff'],
    [['dragon_staff'], 'dragon_staff'],
    [['clubs'], 'poi'],
  ])('tricks for %o show on %s', (types, want) => {
    expect(labPropType({ propTypes: types })).toBe(want);
  });

  it.each([
    ['staff.figure8', 'C:hands_mid'],
    ['poi.weave.3beat', 'L:hand_l R:hand_r'],
  ])('%s binds %s', (trick, devices) => {
    inLang('en', <TrickLab trick={trick} />);
    expect(screen.getByTestId('trick-lab-stage').getAttribute('data-devices')).toBe(devices);
  });

  it('a tempo change keeps the trick at the same beat', () => {
    let now = 1000;
    vi.spyOn(performance, 'now').mockImplementation(() => now);
    inLang('en', <TrickLab />);
    now = 4000;
    const before = lastStage('trick-lab-view').time.getShowTimeUs();
    const beats = (us: number, bpm: number) => (us / 60e6) * bpm;
    expect(beats(before, 100)).toBeCloseTo(5, 9);
    fireEvent.change(screen.getByRole('slider', { name: 'Tempo' }), { target: { value: '150' } });
    expect(lastStage('trick-lab-view').bpm).toBe(150);
    expect(beats(lastStage('trick-lab-view').time.getShowTimeUs(), 150)).toBeCloseTo(5, 9);
    now = 6000;
    expect(beats(lastStage('trick-lab-view').time.getShowTimeUs(), 150)).toBeCloseTo(10, 9);
  });

  it('shows the pair words, the approximate pill and the LED note of a trick', () => {
    const weave = getTrick('poi.weave.3beat')!;
    inLang('en', <TrickLab trick="poi.weave.3beat" />);
    expect(screen.getByText('split time, same direction')).toBeTruthy();
    expect(weave.led?.note).toBeTruthy();
    expect(screen.getByText(`With LEDs: ${weave.led!.note!}`)).toBeTruthy();
    cleanup();
    inLang('cs', <TrickLab trick="staff.figure8" />);
    expect(screen.getByText('jedna rekvizita')).toBeTruthy();
  });
});

describe('the mini choreography', () => {
  const project = miniChoreoProject();
  const ev = new ChoreoEvaluator(project);

  it.each<[Lang]>([['en'], ['cs']])('the cue sheets in %s', (lang) => {
    const sheets = ['ada', 'bruno', 'cleo'].map((id) =>
      cueSheet(project, ev, id, lang).map((r) => `${r.count} ${r.text}`),
    );
    expect(sheets).toMatchSnapshot();
  });

  it('the third performer enters, moves, does a trick and leaves, and has no more cues after 22 s', () => {
    const rows = cueSheet(project, ev, 'cleo', 'en');
    expect(rows.map((r) => r.text.split(' ')[0])).toEqual(['Enter', 'Move', 'Figure', 'Move', 'Exit']);
    expect(nextCue(rows, project.tempo, 22000)).toBeNull();
    expect(nextCue(rows, project.tempo, 3000)).toMatchObject({ index: 1, inCounts: 4 });
    expect(nextCue(rows, project.tempo, 3100)).toMatchObject({ index: 1, inCounts: 4 });
    expect(nextCue(rows, project.tempo, 3600)).toMatchObject({ index: 1, inCounts: 3 });
  });

  it('the widget follows the chosen performer and ends their list after 22 s', () => {
    let now = 0;
    vi.spyOn(performance, 'now').mockImplementation(() => now);
    inLang('en', <MiniChoreo />);
    expect(screen.getByTestId('mini-choreo-next').textContent).toBe(
      'Next: Enter from the left wing (SL1) · 6 counts in 4 counts',
    );
    expect(within(screen.getByRole('table')).getAllByRole('row')).toHaveLength(6);
    fireEvent.change(screen.getByRole('slider', { name: 'Time' }), { target: { value: '22500' } });
    expect(screen.getByTestId('mini-choreo-next').textContent).toBe('No more cues.');
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'ada' } });
    expect(screen.getByTestId('mini-choreo-next').textContent).toMatch(/^Next: Move to “Pair” \(SL 1\.1 m\)/);
  });

  it.each<[number, string]>([
    [0, '1.1'],
    [499, '1.1'],
    [500, '1.2'],
    [2000, '2.1'],
    [17999, '9.4'],
  ])('at %s ms the count is %s', (ms, want) => {
    expect(countAt(project.tempo, ms)).toBe(want);
  });

  it.each<[string, Lang, string]>([
    ['SL1', 'en', 'the left wing (SL1)'],
    ['SR2', 'en', 'the right wing (SR2)'],
    ['US', 'en', 'upstage (US)'],
    ['SL1', 'cs', 'levá kulisa (SL1)'],
    ['US', 'cs', 'zadní strana (US)'],
  ])('wing %s in %s reads %s', (id, lang, want) => {
    expect(wingText(id, lang)).toBe(want);
  });

  it.each<[number, Lang, string]>([
    [2.4, 'en', 'SL 2.4 m'],
    [-1.1, 'en', 'SR 1.1 m'],
    [0.05, 'en', 'C 0.1 m'],
    [-0.04, 'cs', 'C 0,0 m'],
    [-2.4, 'cs', 'VP 2,4 m'],
  ])('a stage X of %s in %s is %s', (x, lang, want) => {
    expect(sideText(x, lang)).toBe(want);
  });
});

describe('pair angles', () => {
  const theta = 0.7;
  it.each([
    ['together', 'same', theta],
    ['split', 'same', theta + Math.PI],
    ['together', 'opposite', Math.PI - theta],
    ['split', 'opposite', -theta],
  ] as const)('%s time, %s direction', (timing, direction, want) => {
    expect(vtgLeft(theta, timing, direction)).toBeCloseTo(want, 12);
  });
});

describe('easing figures', () => {
  it.each([
    [0, 0],
    [1200, 0.5 / 1.2],
    [2880, 1],
    [3300, 1],
    [3360, 0],
    [3360 + 1440, 0.5],
  ])('at %s ms a run is at %s', (ms, want) => {
    expect(easeAnimation(ms)).toBeCloseTo(want, 9);
  });
});

describe('every widget mounts in both languages', () => {
  const widgets = [
    ['HeroShow', HeroShow, 'Your first show plays itself', 'Vaše první show hraje sama'],
    ['BeatAnalysis', BeatAnalysis, 'Beat analysis, live', 'Analýza rytmu naživo'],
    ['CurveBaker', CurveBaker, 'Curves from audio', 'Křivky ze zvuku'],
    ['AutoShowDemo', AutoShowDemo, 'Auto-show in your browser', 'Auto-show v prohlížeči'],
    ['TrickLab', TrickLab, 'Trick lab', 'Laboratoř triků'],
    ['MiniChoreo', MiniChoreo, 'A mini choreography', 'Malá choreografie'],
    ['VtgPairs', VtgPairs, 'Pair timing and direction (VTG)', 'Časování a směr dvojice (VTG)'],
    ['EaseCurves', EaseCurves, 'Easing of a move', 'Zrychlení a zpomalení přesunu'],
  ] as const;
  it.each(widgets.flatMap(([n, C, en, cs]) => [[n, 'en', C, en] as const, [n, 'cs', C, cs] as const]))(
    '%s in %s',
    (_n, lang, C, title) => {
      inLang(lang, <C />);
      expect(screen.getByRole('heading', { name: title })).toBeTruthy();
    },
  );
});
