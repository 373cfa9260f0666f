/**
 * Answers that wait to be let go: an answer awaits `wait()`, and `held` lists the releases of the
 * answers still waiting, the newest last (`held.pop()!()` lets the newest go, as a back end that
 * runs its latest call first would).
 */
export function heldAnswers(): { held: (() => void)[]; wait: () => Promise<void> } {
  const held: (() => void)[] = [];
  return { held, wait: () => new Promise<void>((r) => held.push(r)) };
}
