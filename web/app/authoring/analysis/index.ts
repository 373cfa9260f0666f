// Song analysis for automatic shows. `SongAnalyzer` runs it in a worker off the page's thread;
// `analyzeSong` is the same analysis in the caller's thread (tests, tools).
import type { AnalysisReply, AnalyzeRequest } from './protocol';
import type { AnalysisOptions, Phase, SongAnalysis } from './types';

export { analyzeSong } from './analyze';
export * from './types';

export interface AnalyzerPort {
  postMessage(message: AnalyzeRequest, transfer: Transferable[]): void;
  addEventListener(type: 'message', listener: (e: MessageEvent<AnalysisReply>) => void): void;
  terminate(): void;
}

const defaultPort = (): AnalyzerPort =>
  new Worker(new URL('./worker.ts', import.meta.url), { type: 'module' }) as unknown as AnalyzerPort;

interface Pending {
  resolve: (a: SongAnalysis) => void;
  reject: (e: Error) => void;
  onProgress?: (phase: Phase, overall: number) => void;
}

/** One analysis worker, started on first use; requests are answered in the order sent. */
export class SongAnalyzer {
  private port: AnalyzerPort | null = null;
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();

  constructor(private readonly makePort: () => AnalyzerPort = defaultPort) {}

  /** Analyses mono PCM; the samples' buffer is handed to the worker and no longer usable here. */
  analyze(
    pcm: Float32Array,
    sampleRate: number,
    options: AnalysisOptions = {},
    onProgress?: (phase: Phase, overall: number) => void,
  ): Promise<SongAnalysis> {
    const port = this.ensurePort();
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, ...(onProgress ? { onProgress } : {}) });
      port.postMessage({ type: 'analyze', id, pcm, sampleRate, options }, [pcm.buffer as ArrayBuffer]);
    });
  }

  /** Stops the worker; open requests fail. */
  dispose(): void {
    this.port?.terminate();
    this.port = null;
    for (const p of this.pending.values()) p.reject(new Error('The analysis was stopped'));
    this.pending.clear();
  }

  private ensurePort(): AnalyzerPort {
    if (this.port) return this.port;
    const port = this.makePort();
    port.addEventListener('message', (e) => {
      const m = e.data;
      const p = this.pending.get(Number(m.id));
      if (!p) return;
      if (m.type === 'progress') p.onProgress?.(m.phase, m.overall);
      else {
        this.pending.delete(Number(m.id));
        if (m.type === 'result') p.resolve(m.analysis);
        else p.reject(new Error(m.message));
      }
    });
    this.port = port;
    return port;
  }
}
