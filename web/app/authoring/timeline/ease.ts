// The easing of moves on the stage (formations, paths): progress x in 0..1 to eased progress.
import { bezierEase } from './curve';

export type Ease =
  | 'hold'
  | 'linear'
  | 'smooth'
  | 'easeIn'
  | 'easeOut'
  | 'easeInOutSine'
  | 'hit'
  | { bezier: [number, number, number, number] }
  | { steps: number }
  | { hit: number };

const hitEase = (h: number, x: number) => {
  const hh = Math.min(1, Math.max(0.000001, h));
  return x >= hh ? 1 : 1 - (1 - x / hh) ** 3;
};

export function easeProgress(ease: Ease | undefined | null, x: number): number {
  const u = Math.min(1, Math.max(0, x));
  if (ease === undefined || ease === null) return u * u * (3 - 2 * u);
  if (typeof ease === 'object') {
    if ('bezier' in ease) {
      const [x1, y1, x2, y2] = ease.bezier;
      return bezierEase({ x1, y1, x2, y2 }, u);
    }
    if ('steps' in ease) {
      const k = Math.max(1, Math.round(ease.steps));
      return u >= 1 ? 1 : Math.floor(k * u) / k;
    }
    return hitEase(ease.hit, u);
  }
  switch (ease) {
    case 'hold':
      return u >= 1 ? 1 : 0;
    case 'linear':
      return u;
    case 'smooth':
      return u * u * (3 - 2 * u);
    case 'easeIn':
      return u ** 3;
    case 'easeOut':
      return 1 - (1 - u) ** 3;
    case 'easeInOutSine':
      return 0.5 - 0.5 * Math.cos(Math.PI * u);
    case 'hit':
      return hitEase(0.25, u);
  }
}
