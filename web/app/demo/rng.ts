// The demo's pseudo-random generator: a 31-bit linear congruential sequence. The product of the
// state and the multiplier exceeds a double's exact range, so the step runs on big integers.
const MUL = 1103515245n;
const INC = 12345n;
const MASK = 2147483647n;

export interface DemoRandom {
  /** The next value in [0, 1]. */
  draw(): number;
  /** The current state, for tests. */
  readonly state: number;
}

export function createDemoRandom(seed = 7): DemoRandom {
  let a = BigInt(Math.trunc(seed)) & MASK;
  return {
    draw() {
      a = (a * MUL + INC) & MASK;
      return Number(a) / 2147483647;
    },
    get state() {
      return Number(a);
    },
  };
}
