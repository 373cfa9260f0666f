// The drag rules of a sheet's handle, as pure functions of the drag.
export const CLOSE_DISTANCE_PX = 110;
export const FLICK_DISTANCE_PX = 30;
export const FLICK_SPEED_PX_PER_MS = 0.6;

/** Whether releasing a drag of `dy` px (down positive) after `dtMs` since the press closes. */
export function shouldCloseSheet(dy: number, dtMs: number): boolean {
  if (dy > CLOSE_DISTANCE_PX) return true;
  if (dy > FLICK_DISTANCE_PX) return dy / Math.max(dtMs, 1) > FLICK_SPEED_PX_PER_MS;
  return false;
}

/** How far the sheet moves for a drag: with the pointer down, resisting upward drags. */
export function sheetOffset(dy: number): number {
  return dy >= 0 ? dy : -2 * Math.sqrt(-dy);
}

export function backdropOpacity(dy: number): number {
  return Math.max(0.2, 1 - Math.max(0, dy) / 500);
}
