// Decoding and analysing one song at a time: a newer song stops the running analysis (its worker
// is terminated) and the stopped one reports nothing.
import { SongAnalyzer, type AnalyzerPort, type Phase, type SongAnalysis } from '../analysis';
import { SONG_RATE } from './autoshow';

/** The page's audio decoder: the file resampled to the analysis rate and mixed down to mono. */
export async function decodeToMono(bytes: Uint8Array, rate = SONG_RATE): Promise<Float32Array> {
  const probe = new OfflineAudioContext(1, 1, rate);
  const decoded = await probe.decodeAudioData(bytes.slice().buffer);
  const ctx = new OfflineAudioContext(1, Math.max(1, decoded.length), rate);
  const src = ctx.createBufferSource();
  src.buffer = decoded;
  src.connect(ctx.destination);
  src.start();
  const out = await ctx.startRendering();
  return out.getChannelData(0).slice();
}

export type JobEvent =
  | { kind: 'progress'; phase: Phase | 'decoding'; fraction: number }
  | { kind: 'decoded'; pcm: Float32Array; durationMs: number }
  | { kind: 'done'; analysis: SongAnalysis }
  | { kind: 'failed'; message: string };

export interface SongJobs {
  /** Starts a song; a running one is stopped without a report. */
  start(source: { pcm: Float32Array } | { bytes: Uint8Array }, report: (e: JobEvent) => void): void;
  /** Stops the running one without a report. */
  stop(): void;
}

export function songJobs(
  makePort?: () => AnalyzerPort,
  decode: (bytes: Uint8Array) => Promise<Float32Array> = (b) => decodeToMono(b),
): SongJobs {
  let current: { analyzer: SongAnalyzer | null; live: boolean } | null = null;
  const stop = () => {
    if (!current) return;
    current.live = false;
    current.analyzer?.dispose();
    current = null;
  };
  return {
    stop,
    start(source, report) {
      stop();
      const job: { analyzer: SongAnalyzer | null; live: boolean } = { analyzer: null, live: true };
      current = job;
      const say = (e: JobEvent) => job.live && report(e);
      void (async () => {
        try {
          let pcm: Float32Array;
          if ('pcm' in source) pcm = source.pcm;
          else {
            say({ kind: 'progress', phase: 'decoding', fraction: 0.02 });
            pcm = await decode(source.bytes);
          }
          if (!job.live) return;
          say({ kind: 'decoded', pcm, durationMs: (pcm.length / SONG_RATE) * 1000 });
          job.analyzer = new SongAnalyzer(makePort);
          const analysis = await job.analyzer.analyze(pcm.slice(), SONG_RATE, {}, (phase, overall) =>
            say({ kind: 'progress', phase, fraction: overall }),
          );
          say({ kind: 'done', analysis });
          job.analyzer.dispose();
        } catch (e) {
          say({ kind: 'failed', message: e instanceof Error ? e.message : String(e) });
        }
      })();
    },
  };
}
