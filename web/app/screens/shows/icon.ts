// The generated show icon: an FNV-1a hash of the name picks two palette colours and 3 to 6 petals.
export const ICON_PALETTE = ['#ff8f2e', '#ff4fd8', '#37d67a', '#4fc3ff', '#ffd23f', '#a47bff', '#ff5d5d', '#2ee6c9'];

export function fnv1a(text: string): number {
  let h = 0x811c9dc5;
  for (const byte of new TextEncoder().encode(text)) {
    h ^= byte;
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h >>> 0;
}

export interface IconLook {
  a: string;
  b: string;
  petals: number;
}

export function iconLook(name: string): IconLook {
  const h = fnv1a(name);
  const n = ICON_PALETTE.length;
  const ia = h % n;
  let ib = (h >>> 8) % n;
  if (ib === ia) ib = (ib + 1) % n;
  return { a: ICON_PALETTE[ia] as string, b: ICON_PALETTE[ib] as string, petals: 3 + ((h >>> 16) % 4) };
}
