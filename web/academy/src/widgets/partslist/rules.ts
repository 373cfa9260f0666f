// The parts list of the build page: the shared parts list of the tools, worded for the handbook.
import { physicalLedCount } from '../../../../app/authoring/props/profile';
import { bomFor, BOM_KIND_INFO, type Bom, type BomKind } from '../../../../app/explore/tools/calc';
import { fmtNumber } from '../../lang';
import { builtinProfile } from '../demoProject';

export interface BomRow {
  key: string;
  /** The line's text and, for the strip, its chip, density and LEDs per prop. */
  text: { cs: string; en: string };
  qty: { cs: string; en: string };
  tool: boolean;
}

export interface BomKindText {
  label: { cs: string; en: string };
  cell: { cs: string; en: string };
  diffuser: { cs: string; en: string };
}

export const KIND_TEXT: Readonly<Record<BomKind, BomKindText>> = {
  poi: {
    label: { cs: 'Poi (pár)', en: 'Poi (pair)' },
    cell: { cs: '14500 nebo LiPo, s ochranou', en: '14500 or LiPo, protected' },
    diffuser: { cs: 'matná nebo čirá trubka', en: 'frosted or clear tube' },
  },
  vpoi: {
    label: { cs: 'Vizuální poi (pár)', en: 'Visual poi (pair)' },
    cell: { cs: '18650, s ochranou, 10 A', en: '18650, protected, 10 A' },
    diffuser: { cs: 'čirá trubka', en: 'clear tube' },
  },
  staff: {
    label: { cs: 'Hůl (2 hlavy)', en: 'Staff (2 heads)' },
    cell: { cs: '18650, s ochranou, 10 A', en: '18650, protected, 10 A' },
    diffuser: { cs: 'matná trubka', en: 'frosted tube' },
  },
  fan: {
    label: { cs: 'Vějíře (pár)', en: 'Fans (pair)' },
    cell: { cs: '18650, s ochranou, 10 A', en: '18650, protected, 10 A' },
    diffuser: { cs: 'silikonový difuzor žeber', en: 'silicone rib diffuser' },
  },
  hoop: {
    label: { cs: 'Obruč', en: 'Hoop' },
    cell: { cs: '18650, s ochranou, 10 A', en: '18650, protected, 10 A' },
    diffuser: { cs: 'PE trubka na obruče', en: 'PE hoop tubing' },
  },
  chair: {
    label: { cs: 'Svítící židle', en: 'Light-up chair' },
    cell: { cs: 'dva 18650 paralelně, s ochranou', en: 'two 18650 in parallel, protected' },
    diffuser: { cs: 'hliníkový profil s opálovým krytem', en: 'aluminium channel with an opal cover' },
  },
};

const LINE: Readonly<Record<string, { cs: string; en: string }>> = {
  board: { cs: 'Deska Lumaforge v2 A02', en: 'Lumaforge board v2 A02' },
  'wire-data': { cs: 'Tenký silikonový kabel AWG 22–26 (DATA, CLK)', en: 'Thin silicone wire AWG 22–26 (DATA, CLK)' },
  'wire-power': { cs: 'Silný silikonový kabel AWG 18–20 (VCC, GND)', en: 'Thick silicone wire AWG 18–20 (VCC, GND)' },
  conn: { cs: 'Konektor baterie', en: 'Battery connector' },
  shrink: { cs: 'Smršťovací bužírka a lepidlo', en: 'Heat-shrink and glue' },
  caps: { cs: 'Koncovky a pěna', en: 'End caps and foam' },
  buffer: { cs: 'Budič 74AHC125 (jen pro paralelní žebra)', en: '74AHC125 buffer (only for parallel ribs)' },
  iron: {
    cs: 'Mikropájka 60 W s regulací teploty, tavidlo, cín',
    en: 'Temperature-controlled 60 W iron, flux and solder',
  },
  dmm: { cs: 'Multimetr', en: 'Multimeter' },
  psu: {
    cs: 'Zdroj s omezením proudu (3,7 V / 300 mA pro první zapnutí)',
    en: 'Current-limited supply (3.7 V / 300 mA for the first power-up)',
  },
  usb: { cs: 'Datový kabel USB-C', en: 'USB-C data cable' },
};

export interface BomList {
  bom: Bom;
  rows: BomRow[];
}

/** The list for `sets` sets of a prop kind. */
export function bomList(kind: BomKind, sets: number): BomList {
  const info = BOM_KIND_INFO[kind];
  const profile = builtinProfile(info.profile);
  const leds = physicalLedCount(profile);
  const bom = bomFor(kind, sets, leds);
  const t = KIND_TEXT[kind];
  const rows = bom.lines.map((line): BomRow => {
    let text = LINE[line.key] ?? { cs: line.key, en: line.key };
    if (line.key === 'strip')
      text = {
        cs: `LED pásek ${profile.ledChip.model}, ${info.density} LED/m, ${leds} LED na kus`,
        en: `LED strip ${profile.ledChip.model}, ${info.density} LEDs/m, ${leds} LEDs each`,
      };
    if (line.key === 'cell')
      text = { cs: `Článek ${info.cellMah} mAh (${t.cell.cs})`, en: `Cell ${info.cellMah} mAh (${t.cell.en})` };
    if (line.key === 'diffuser') text = { cs: `Difuzor: ${t.diffuser.cs}`, en: `Diffuser: ${t.diffuser.en}` };
    return { key: line.key, text, qty: qtyText(line.qty, line.unit), tool: line.tool };
  });
  return { bom, rows };
}

function qtyText(qty: number, unit: Bom['lines'][number]['unit']): { cs: string; en: string } {
  switch (unit) {
    case 'm':
      return { cs: `${fmtNumber('cs', qty, 1)} m`, en: `${fmtNumber('en', qty, 1)} m` };
    case 'wire':
      return { cs: `${qty} × 2 × 20 cm`, en: `${qty} × 2 × 20 cm` };
    case 'set':
      return { cs: '1 sada', en: '1 set' };
    default:
      return { cs: `${qty} ks`, en: `${qty} pcs` };
  }
}
