// The timing of the hold-to-confirm button, kept apart from its look: the fill is only a picture,
// the commit follows these timers so that instant animations (reduced motion) change nothing.
import { haptics } from './haptics';

export const DEFAULT_HOLD_MS = 1400;
export const FILL_RESET_MS = 350;

export interface HoldEvents {
  onCommit: () => void;
  onProgress?: (holding: boolean) => void;
}

export class HoldController {
  private timers: ReturnType<typeof setTimeout>[] = [];
  private holding = false;
  constructor(
    private readonly holdMs: number,
    private readonly ev: HoldEvents,
  ) {}

  get isHolding(): boolean {
    return this.holding;
  }

  press(): void {
    if (this.holding) return;
    this.clear();
    this.holding = true;
    this.ev.onProgress?.(true);
    haptics.trigger('light');
    for (const k of [1, 2]) this.timers.push(setTimeout(() => haptics.trigger('selection'), (this.holdMs * k) / 3));
    this.timers.push(
      setTimeout(() => {
        this.holding = false;
        haptics.trigger('success');
        this.ev.onCommit();
        this.timers.push(setTimeout(() => this.ev.onProgress?.(false), FILL_RESET_MS));
      }, this.holdMs),
    );
  }

  release(): void {
    if (!this.holding) return;
    this.holding = false;
    this.clear();
    this.ev.onProgress?.(false);
  }

  dispose(): void {
    this.holding = false;
    this.clear();
  }

  private clear() {
    for (const t of this.timers) clearTimeout(t);
    this.timers = [];
  }
}
