// Debounced rebuilding of a preview: a change schedules a build `delayMs` later, a newer change
// cancels the pending one, and a result that arrives after a newer build has started is dropped.

export interface Rebuilder<I> {
  /** Schedules a build of `input`; cancels the pending one. */
  change(input: I): void;
  /** Cancels everything; later results are dropped. */
  dispose(): void;
}

export function createRebuilder<I, R>(
  delayMs: number,
  build: (input: I) => Promise<R>,
  onResult: (result: R | null, error?: unknown) => void,
): Rebuilder<I> {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let generation = 0;
  let disposed = false;
  return {
    change(input) {
      if (disposed) return;
      if (timer !== null) clearTimeout(timer);
      const mine = ++generation;
      timer = setTimeout(() => {
        timer = null;
        build(input).then(
          (r) => {
            if (!disposed && mine === generation) onResult(r);
          },
          (e: unknown) => {
            if (!disposed && mine === generation) onResult(null, e);
          },
        );
      }, delayMs);
    },
    dispose() {
      disposed = true;
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
}

/** The rebuild delay of every preview. */
export const PREVIEW_DELAY_MS = 60;
