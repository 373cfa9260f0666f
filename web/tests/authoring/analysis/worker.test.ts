import { describe, expect, it } from 'vitest';
import { handleAnalysisMessage, type AnalysisReply } from '../../../app/authoring/analysis/protocol';
import { PHASE_WEIGHTS } from '../../../app/authoring/analysis/types';
import { addClick } from './signals';

function run(...messages: unknown[]) {
  const out: Array<{ m: AnalysisReply; transfer: Transferable[] }> = [];
  for (const msg of messages) handleAnalysisMessage(msg, (m, transfer = []) => out.push({ m, transfer }));
  return out;
}

const R = 22050;
const song = () => {
  const pcm = new Float32Array(R * 12);
  for (let t = 0; t < 12; t += 0.5) addClick(pcm, R, t);
  return pcm;
};

describe('analysis worker', () => {
  it('reports progress in phase order, in steps of at least 1 %, ending with done', () => {
    const replies = run({ type: 'analyze', id: 7, pcm: song(), sampleRate: R, options: {} });
    const progress = replies.map((r) => r.m).filter((m) => m.type === 'progress');
    const order = [...PHASE_WEIGHTS.map(([p]) => p), 'done'];
    let last = -1;
    for (let i = 0; i < progress.length; i++) {
      const p = progress[i]!;
      expect(p.id).toBe(7);
      expect(order.indexOf(p.phase)).toBeGreaterThanOrEqual(last);
      last = order.indexOf(p.phase);
      if (i > 0 && p.phase !== 'done')
        expect(p.overall - progress[i - 1]!.overall).toBeGreaterThanOrEqual(0.01 - 1e-12);
    }
    expect(progress.at(-1)).toMatchObject({ phase: 'done', overall: 1 });
    const spectrum = progress.filter((p) => p.phase === 'spectrum');
    expect(spectrum.length).toBeGreaterThanOrEqual(45);
    expect(spectrum.length).toBeLessThanOrEqual(52);
    const before = PHASE_WEIGHTS.slice(0, 3).reduce((s, [, w]) => s + w, 0);
    const beats = progress.find((p) => p.phase === 'beats')!;
    expect(beats.overall).toBeCloseTo(before + 0.1 * beats.fraction, 12);
  });

  it('answers with the analysis, handing the envelope buffers over', () => {
    const replies = run({ type: 'analyze', id: 'a', pcm: song(), sampleRate: R });
    const last = replies.at(-1)!;
    expect(last.m.type).toBe('result');
    if (last.m.type !== 'result') return;
    expect(last.m.elapsedMs).toBeGreaterThanOrEqual(0);
    const e = last.m.analysis.envelopes;
    const buffers = [e.rms, e.loudness, e.onset, e.brightness, e.onsetBands.low, ...e.bands.map((b) => b.values)].map(
      (s) => (s as Float32Array).buffer,
    );
    for (const b of buffers) expect(last.transfer).toContain(b);
    expect(new Set(last.transfer).size).toBe(last.transfer.length);
  });

  it('answers a failure with its text and stays ready; other messages are ignored', () => {
    const replies = run(
      { type: 'analyze', id: 1, pcm: null, sampleRate: R },
      { type: 'status', id: 2 },
      'hello',
      null,
      { type: 'analyze', id: 3, pcm: new Float32Array(R), sampleRate: R },
    );
    const first = replies[0]!.m;
    expect(first.type).toBe('error');
    if (first.type === 'error') expect(first.message.length).toBeGreaterThan(0);
    expect(replies.filter((r) => r.m.type === 'error')).toHaveLength(1);
    expect(replies.every((r) => r.m.id === 1 || r.m.id === 3)).toBe(true);
    expect(replies.at(-1)!.m).toMatchObject({ type: 'result', id: 3 });
  });
});

describe('SongAnalyzer', () => {
  it('passes requests to its worker and settles each by its id', async () => {
    const { SongAnalyzer } = await import('../../../app/authoring/analysis');
    let listener: ((e: MessageEvent<AnalysisReply>) => void) | null = null;
    const sent: unknown[] = [];
    const port = {
      postMessage: (m: unknown, transfer: Transferable[]) => sent.push({ m, transfer }),
      addEventListener: (_: 'message', l: (e: MessageEvent<AnalysisReply>) => void) => (listener = l),
      terminate: () => {},
    };
    const analyzer = new SongAnalyzer(() => port);
    const seen: number[] = [];
    const a = analyzer.analyze(new Float32Array(R), R, {}, (_, overall) => seen.push(overall));
    const b = analyzer.analyze(new Float32Array(R), R);
    handleAnalysisMessage((sent[1] as { m: unknown }).m, (m) => listener!({ data: m } as MessageEvent<AnalysisReply>));
    listener!({ data: { type: 'error', id: 1, message: 'broken' } } as MessageEvent<AnalysisReply>);
    await expect(a).rejects.toThrow('broken');
    expect((await b).beats).toEqual([]);
    expect(seen).toEqual([]);
  });
});
