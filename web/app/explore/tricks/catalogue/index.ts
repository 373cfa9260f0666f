// The built-in trick catalogue: nine packs in their listed order, validated once on first use.
import { createTrickDef, type TrickDef } from '../trick';
import type { Rec } from './build';
import { CORE_PACK } from './core';
import { FANS_PACK } from './fans';
import { HOOP_PACK } from './hoop';
import { JUGGLING_PACK } from './juggling';
import { OTHER_PACK } from './other';
import { POI_PACK } from './poi';
import { ROPES_PACK } from './ropes';
import { STAFF_PACK } from './staff';
import { STICKS_PACK } from './sticks';

export const PACK_IDS = ['seed', 'poi', 'staff', 'hoop', 'fans', 'sticks', 'ropes', 'juggling', 'other'] as const;
export type PackId = (typeof PACK_IDS)[number];

export const PACK_NAMES: Record<PackId, string> = {
  seed: 'Core',
  poi: 'Poi',
  staff: 'Staff',
  hoop: 'Hoop',
  fans: 'Fans',
  sticks: 'Sticks, wands and gloves',
  ropes: 'Rope dart, meteor and whips',
  juggling: 'Clubs',
  other: 'Swords, visual poi, wings, umbrella',
};

/** The raw records of each pack. */
export const PACK_RECORDS: Record<PackId, Rec[]> = {
  seed: CORE_PACK,
  poi: POI_PACK,
  staff: STAFF_PACK,
  hoop: HOOP_PACK,
  fans: FANS_PACK,
  sticks: STICKS_PACK,
  ropes: ROPES_PACK,
  juggling: JUGGLING_PACK,
  other: OTHER_PACK,
};

let built: { list: TrickDef[]; byId: Map<string, TrickDef>; pack: Map<string, PackId> } | undefined;

function build() {
  if (built) return built;
  const list: TrickDef[] = [];
  const byId = new Map<string, TrickDef>();
  const pack = new Map<string, PackId>();
  for (const p of PACK_IDS) {
    for (const rec of PACK_RECORDS[p]) {
      const def = createTrickDef(rec);
      list.push(def);
      byId.set(def.id, def);
      pack.set(def.id, p);
    }
  }
  built = { list, byId, pack };
  return built;
}

/** Every built-in trick in catalogue order. */
export const catalogue = (): readonly TrickDef[] => build().list;
export const catalogueTrick = (id: string): TrickDef | undefined => build().byId.get(id);
export const packOf = (id: string): PackId | undefined => build().pack.get(id);
