// The engine reachable from a test driving the built page: loaded only when the address asks for
// it (?lf-engine-probe), never by a screen. It puts the binding, the simulator's player and the worker starter on window.
import { LfsbOpenError, loadEngine, loadSharedEngine, SimPlayer, startEngineWorker } from './index';

export interface EngineProbe {
  loadEngine: typeof loadEngine;
  loadSharedEngine: typeof loadSharedEngine;
  startEngineWorker: typeof startEngineWorker;
  LfsbOpenError: typeof LfsbOpenError;
  SimPlayer: typeof SimPlayer;
}

declare global {
  interface Window {
    __lfEngineProbe?: EngineProbe;
  }
}

window.__lfEngineProbe = { loadEngine, loadSharedEngine, startEngineWorker, LfsbOpenError, SimPlayer };
