// The analysis worker's messages and the handler that answers them. The handler is a plain
// function over a `post` callback so it runs the same in the worker and in tests.
import { analyzeSong } from './analyze';
import type { AnalysisOptions, Phase, SongAnalysis } from './types';

export interface AnalyzeRequest {
  type: 'analyze';
  id: number | string;
  pcm: Float32Array;
  sampleRate: number;
  options?: AnalysisOptions;
}

export type AnalysisReply =
  | { type: 'progress'; id: AnalyzeRequest['id']; phase: Phase; fraction: number; overall: number }
  | { type: 'result'; id: AnalyzeRequest['id']; analysis: SongAnalysis; elapsedMs: number }
  | { type: 'error'; id: AnalyzeRequest['id']; message: string };

export type Post = (message: AnalysisReply, transfer?: Transferable[]) => void;

/** The buffers of the analysis's envelope arrays, handed over instead of copied. */
export function envelopeBuffers(a: SongAnalysis): ArrayBuffer[] {
  const e = a.envelopes;
  const series = [
    e.rms,
    e.loudness,
    e.onset,
    e.onsetBands.low,
    e.onsetBands.mid,
    e.onsetBands.high,
    e.brightness,
    ...e.bands.map((b) => b.values),
  ];
  const seen = new Set<ArrayBuffer>();
  for (const s of series) if (s instanceof Float32Array && s.buffer instanceof ArrayBuffer) seen.add(s.buffer);
  return [...seen];
}

/** Answers one message; anything but an "analyze" request is ignored. Never throws. */
export function handleAnalysisMessage(data: unknown, post: Post, now: () => number = () => performance.now()): void {
  if (!data || typeof data !== 'object' || (data as { type?: unknown }).type !== 'analyze') return;
  const req = data as AnalyzeRequest;
  const started = now();
  try {
    const analysis = analyzeSong(req.pcm, req.sampleRate, req.options ?? {}, (phase, fraction, overall) =>
      post({ type: 'progress', id: req.id, phase, fraction, overall }),
    );
    post({ type: 'result', id: req.id, analysis, elapsedMs: now() - started }, envelopeBuffers(analysis));
  } catch (e) {
    post({ type: 'error', id: req.id, message: e instanceof Error ? e.message : String(e) });
  }
}
