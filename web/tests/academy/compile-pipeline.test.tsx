// The compile pipeline: its demo project, the sizes and the blob line as they read, one real run
// through compiler, project file and bundle, and the widget's steps in both languages.
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { LangContext } from '../../academy/src/lang';
import { CompilePipeline } from '../../academy/src/widgets/pipeline/CompilePipeline';
import {
  blobLine,
  pipelineProject,
  runPipeline,
  sizeText,
  strobeSpan,
  type BlobInfo,
} from '../../academy/src/widgets/pipeline/pipelineRules';

afterEach(cleanup);

describe('pipeline project', () => {
  it.each([
    [0, [3500, 4000]],
    [1, [7500, 8000]],
    [15, [63500, 64000]],
  ])('accent strobe %i spans %j ms', (k, span) => {
    expect(strobeSpan(k)).toEqual(span);
  });

  it('four props, the accents on top with add, the main track below', () => {
    const p = pipelineProject();
    expect([p.name, p.durationMs]).toEqual(['Pipeline demo', 60000]);
    expect(p.devices.map((d) => [d.id, d.name, d.profileId])).toEqual([
      ['poiL', 'Poi L', 'lf.poi.apa102.20'],
      ['poiR', 'Poi R', 'lf.poi.apa102.20'],
      ['staff', 'Staff', 'lf.staff.2x36'],
      ['fan', 'Fan', 'lf.fan.7rib'],
    ]);
    const [acc, main] = p.tracks;
    expect([acc!.id, acc!.name, acc!.blend, main!.id, main!.name, main!.blend]).toEqual([
      'acc',
      'Accents',
      'add',
      'main',
      'All',
      'normal',
    ]);
    expect(acc!.clips.map((c) => [c.effect, c.start, c.end, c.params.color])).toEqual(
      Array.from({ length: 16 }, (_, k) => ['strobe', ...strobeSpan(k), '#ffffff']),
    );
    expect(main!.clips.map((c) => [c.effect, c.start, c.end, c.fadeOut])).toEqual([
      ['wipe', 0, 8000, 500],
      ['chase', 8000, 24000, 0],
      ['rainbow', 24000, 44000, 0],
      ['fire', 44000, 60000, 2000],
    ]);
    expect(main!.clips[0]!.params.pattern).toBe('lib.pat.gradient.ocean');
    expect([main!.clips[1]!.params.color, main!.clips[1]!.params.count]).toEqual(['#ff4f7a', 3]);
    expect(pipelineProject()).toEqual(p);
  });
});

describe('texts', () => {
  it.each([
    ['en', 0, '0 B'],
    ['en', 1023, '1023 B'],
    ['en', 1024, '1.0 kB'],
    ['en', 1536, '1.5 kB'],
    ['cs', 1536, '1,5 kB'],
    ['en', 20 * 1024 * 1024, '20,480.0 kB'],
  ] as const)('%s: %i bytes read %j', (lang, bytes, want) => {
    expect(sizeText(lang, bytes).replace(/\u00a0/g, ' ')).toBe(want);
  });

  const blob = (crcOk: boolean): BlobInfo => ({
    deviceId: 'staff',
    name: 'Staff',
    size: 1856,
    sections: [],
    clips: 20,
    params: 64,
    curves: 0,
    pixels: 72,
    crcOk,
    buildId: '5c585277',
  });
  it.each([
    ['en', true, '20 clips, 64 params, 0 curves, 72 pixels · CRC OK · build 5c585277'],
    ['en', false, '20 clips, 64 params, 0 curves, 72 pixels · CRC ✗ · build 5c585277'],
    ['cs', true, 'klipy 20, parametry 64, křivky 0, pixely 72 · CRC OK · build 5c585277'],
  ] as const)('the blob line in %s with CRC %s', (lang, ok, want) => {
    expect(blobLine(lang, blob(ok))).toBe(want);
  });
});

describe('a run', () => {
  it('compiles every device once, timed by the clock given, with sound blobs', () => {
    const ticks = [100, 142.5];
    const r = runPipeline(pipelineProject(), () => ticks.shift()!);
    expect(r.compileMs).toBe(42.5);
    expect(r.blobs.map((b) => [b.deviceId, b.pixels, b.clips, b.crcOk])).toEqual([
      ['poiL', 20, 20, true],
      ['poiR', 20, 20, true],
      ['staff', 72, 20, true],
      ['fan', 124, 20, true],
    ]);
    for (const b of r.blobs) {
      expect(b.sections.map((s) => s.name)).toEqual(expect.arrayContaining(['LAYERS', 'CLIPS', 'PARAMS', 'MASTER']));
      expect(b.size).toBeGreaterThanOrEqual(64 + b.sections.reduce((n, s) => n + s.length, 0));
    }
  });
});

describe('widget', () => {
  it.each([
    ['en', 'From project to props – real sizes', 'Props', '72 pixels · CRC OK', '124 pixels · CRC OK'],
    ['cs', 'Od projektu k rekvizitám – skutečné velikosti', 'Rekvizity', 'pixely 72 · CRC OK', 'pixely 124 · CRC OK'],
  ] as const)('in %s: five steps; from the third, the blobs of the props', async (lang, title, props, staff, fan) => {
    render(
      <LangContext.Provider value={lang}>
        <CompilePipeline />
      </LangContext.Provider>,
    );
    const card = await screen.findByRole('region', { name: title });
    const steps = await within(card).findAllByRole('button');
    expect(steps).toHaveLength(5);
    expect(steps[2]!.textContent).toContain('4×');
    expect(steps[4]!.textContent).toContain('▶');
    expect(card.querySelector('.cp-line')).toBeNull();
    fireEvent.click(steps[2]!);
    const chips = within(within(card).getByRole('group', { name: props })).getAllByRole('button');
    expect(chips.map((c) => c.getAttribute('aria-pressed'))).toEqual(['false', 'false', 'true', 'false']);
    expect(card.querySelector('.cp-line')!.textContent).toContain(staff);
    expect(
      [...card.querySelectorAll('.cp-sections tbody tr')].map((r) => r.querySelector('code')!.textContent),
    ).toContain('CLIPS');
    fireEvent.click(chips[3]!);
    expect(card.querySelector('.cp-line')!.textContent).toContain(fan);
    fireEvent.click(steps[1]!);
    expect(card.querySelector('.cp-line')).toBeNull();
  });
});
