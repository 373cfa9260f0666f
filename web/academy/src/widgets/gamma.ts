// Pixel bytes as they look on a prop: through the prop's gamma to light, and back through 1/2.2 to
// the screen. One table per gamma, shared by the strip view and the thumbnails.
const tables = new Map<number, Uint8Array>();

/** A byte through gamma `gamma` and back through 1/2.2. */
export function displayLevel(byte: number, gamma = 2.2): number {
  return Math.round(255 * Math.pow(Math.pow(byte / 255, gamma), 1 / 2.2));
}

/** The 256 display levels of a gamma. */
export function displayTable(gamma = 2.2): Uint8Array {
  let t = tables.get(gamma);
  if (!t) {
    t = Uint8Array.from({ length: 256 }, (_, i) => displayLevel(i, gamma));
    tables.set(gamma, t);
  }
  return t;
}
