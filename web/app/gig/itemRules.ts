// The item editor's steppers: one step from the shown value, landing inside the editor's range.
// A stored value outside the range stays as it is until the user presses a button.

/** The value after one step, clamped into [min, max]. */
export function stepWithin(value: number, delta: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value + delta));
}
