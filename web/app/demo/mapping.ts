// Slot mapping of the demo: which simulated prop plays which slot of the open show, by the same
// rules as the program's session (overrides, manifest pins, the previous pass, then name, profile
// and profile compatibility).
import type { SlotRow } from '../binding/api.gen';

export type Reason = SlotRow['reason'];
export interface Assignment {
  mac: string | null;
  reason: Reason;
}

export interface MapSlot {
  slot: number;
  name: string;
  profileId: string;
  pixelCount: number;
  assignedMac: string | null;
  /** The bundle profile's `type`, when it names one. */
  profileType: string | null;
}

export interface MapProp {
  mac: string;
  name: string;
  online: boolean;
  profileId: string | null;
  pixelCount: number | null;
}

/** "aa-bb-cc-dd-ee-ff" and the like → "AA:BB:CC:DD:EE:FF"; anything not 12 hex digits → null. */
export function normalizeMac(v: unknown): string | null {
  if (typeof v !== 'string') return null;
  const hex = v.trim().replace(/[:-]/g, '');
  if (!/^[0-9a-fA-F]{12}$/.test(hex)) return null;
  return hex.toUpperCase().match(/../g)!.join(':');
}

const TYPE_ALIASES: Record<string, string> = {
  visualpoi: 'visual_poi',
  dragonstaff: 'dragon_staff',
  dragon: 'dragon_staff',
  polygonframe: 'polygon_frame',
  staticobject: 'static_object',
};

export function normalizeType(t: string | null | undefined): string | null {
  if (t === null || t === undefined) return null;
  const n = t.trim().toLowerCase().replace(/[-\s]/g, '_');
  if (n === '') return null;
  return TYPE_ALIASES[n.replace(/_/g, '')] ?? n;
}

const secondPart = (profileId: string | null | undefined) => (profileId ?? '').split('.')[1] ?? null;

export function slotType(s: MapSlot): string | null {
  const own = s.profileType?.trim() ? s.profileType : secondPart(s.profileId);
  return normalizeType(own);
}

/** "L", "R" or null: the hand a name says, none when it says both. */
export function handOf(name: string): 'L' | 'R' | null {
  const words = name
    .toLowerCase()
    .split(/[^\p{L}\p{N}]+/u)
    .filter((w) => w !== '');
  const left = words.some((w) => w === 'l' || w === 'left' || w === 'lh' || w.startsWith('lev'));
  const right = words.some((w) => w === 'r' || w === 'right' || w === 'rh' || w.startsWith('prav'));
  if (left === right) return null;
  return left ? 'L' : 'R';
}

export function compatible(s: MapSlot, p: MapProp): boolean {
  const a = slotType(s);
  const b = normalizeType(secondPart(p.profileId));
  if (!a || !b || a !== b || a === 'custom') return false;
  if (s.pixelCount === 0 || s.pixelCount !== p.pixelCount) return false;
  const h1 = handOf(s.name);
  const h2 = handOf(p.name);
  return !(h1 && h2 && h1 !== h2);
}

const canon = (s: string) => s.trim().toLowerCase();

/**
 * One mapping pass. `overrides` maps a slot to a MAC ("" pins it unassigned); `previous` is the
 * last pass's result. Props are taken in MAC order.
 */
export function mapSlots(
  slots: readonly MapSlot[],
  propsIn: readonly MapProp[],
  overrides: ReadonlyMap<number, string>,
  previous: ReadonlyMap<number, Assignment>,
): Map<number, Assignment> {
  const props = [...propsIn]
    .map((p) => ({ ...p, mac: normalizeMac(p.mac) ?? p.mac }))
    .sort((x, y) => (x.mac < y.mac ? -1 : x.mac > y.mac ? 1 : 0));
  const known = new Set(props.map((p) => p.mac));
  const taken = new Set<string>();
  const out = new Map<number, Assignment>();

  for (const s of slots) {
    if (!overrides.has(s.slot)) continue;
    const raw = overrides.get(s.slot)!;
    const mac = raw === '' ? null : normalizeMac(raw);
    if (mac === null) {
      out.set(s.slot, { mac: null, reason: 'unassigned' });
      continue;
    }
    if (taken.has(mac)) continue;
    out.set(s.slot, { mac, reason: 'manual' });
    taken.add(mac);
  }
  for (const s of slots) {
    if (out.has(s.slot)) continue;
    const mac = normalizeMac(s.assignedMac);
    if (mac && !taken.has(mac)) {
      out.set(s.slot, { mac, reason: 'assignedMac' });
      taken.add(mac);
    }
  }
  for (const s of slots) {
    const prev = previous.get(s.slot);
    if (out.has(s.slot) || !prev?.mac) continue;
    if (prev.reason !== 'name' && prev.reason !== 'profile' && prev.reason !== 'previous') continue;
    if (!known.has(prev.mac) || taken.has(prev.mac)) continue;
    out.set(s.slot, { mac: prev.mac, reason: prev.reason });
    taken.add(prev.mac);
  }
  const rules: [Reason, (s: MapSlot, p: MapProp) => boolean][] = [
    ['name', (s, p) => canon(s.name) !== '' && canon(s.name) === canon(p.name)],
    ['profile', (s, p) => s.profileId !== '' && s.profileId === p.profileId],
    ['profile', compatible],
  ];
  for (const [reason, match] of rules) {
    for (const s of slots) {
      if (out.has(s.slot)) continue;
      const hit = props.find((p) => p.online && !taken.has(p.mac) && match(s, p));
      if (hit) {
        out.set(s.slot, { mac: hit.mac, reason });
        taken.add(hit.mac);
      }
    }
  }
  for (const s of slots) if (!out.has(s.slot)) out.set(s.slot, { mac: null, reason: 'unassigned' });
  return out;
}
