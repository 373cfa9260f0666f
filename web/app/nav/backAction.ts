// The platform back action (and the native hook `__lfBack`): overlay, pop, exit, confirm, home
// or ask, decided in that order.
import type { Slot } from './routes';

export type BackOutcome = 'overlay' | 'pop' | 'exit' | 'confirm' | 'home' | 'ask';
export const BACK_AGAIN_MS = 2000;

export interface BackDeps {
  runOverlayBack(): boolean;
  popStack(): boolean;
  slot(): Slot;
  transportStopped(): boolean;
  goHome(): void;
  exitApp(): void;
  toastBackAgain(): void;
  askExitGuard(): void;
  now(): number;
}

export function createBackAction(deps: BackDeps): () => BackOutcome {
  let firstAt: number | null = null;
  return () => {
    if (deps.runOverlayBack()) return 'overlay';
    if (deps.popStack()) return 'pop';
    if (!deps.transportStopped()) {
      deps.askExitGuard();
      return 'ask';
    }
    if (deps.slot() !== 'home') {
      deps.goHome();
      return 'home';
    }
    const t = deps.now();
    if (firstAt !== null && t - firstAt <= BACK_AGAIN_MS) {
      firstAt = null;
      deps.exitApp();
      return 'exit';
    }
    firstAt = t;
    deps.toastBackAgain();
    return 'confirm';
  };
}
