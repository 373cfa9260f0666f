// A stand-in for the browser's IntersectionObserver: every observer made is recorded with its
// callback, its targets and whether it was disconnected, so that a test can say when an element
// comes near the viewport or leaves it.
import { vi } from 'vitest';

export type IntersectionEntry = { isIntersecting: boolean; target: Element };
export interface FakeObserver {
  cb: (entries: IntersectionEntry[]) => void;
  targets: Element[];
  disconnected: boolean;
}

/** Stubs the global for the current test (undone by `vi.unstubAllGlobals`); returns the list of observers made. */
export function stubIntersectionObserver(): FakeObserver[] {
  const observers: FakeObserver[] = [];
  vi.stubGlobal(
    'IntersectionObserver',
    class {
      o: FakeObserver;
      constructor(cb: (entries: IntersectionEntry[]) => void) {
        this.o = { cb, targets: [], disconnected: false };
        observers.push(this.o);
      }
      observe(el: Element) {
        this.o.targets.push(el);
      }
      unobserve() {}
      disconnect() {
        this.o.disconnected = true;
      }
      takeRecords() {
        return [];
      }
    },
  );
  return observers;
}
