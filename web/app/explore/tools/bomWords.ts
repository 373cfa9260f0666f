// The parts list's words in a language: the kind names, line texts and quantities.
import { getTemplate } from '../../authoring/props/templates';
import { physicalLedCount } from '../../authoring/props/profile';
import { fmtNumber, translate, type Lang } from '../../i18n/i18n';
import { BOM_KIND_INFO, type BomKind, type BomLine, type BomWords } from './calc';

export function bomQtyText(l: BomLine, lang: Lang): string {
  const n = fmtNumber(l.qty, lang, l.unit === 'm' ? 1 : 0);
  if (l.unit === 'm') return `${n} m`;
  if (l.unit === 'wire') return `${n} × 2 × 20 cm`;
  if (l.unit === 'set') return translate(lang, 'tools.bom.oneSet');
  return translate(lang, 'tools.bom.pcs', { n });
}

export function bomWords(kind: BomKind, lang: Lang): BomWords {
  return {
    kindName: translate(lang, `tools.bom.kind.${kind}`),
    lineText: (key) => translate(lang, `tools.bom.line.${key}`),
    qtyText: (l) => bomQtyText(l, lang),
    toolMark: translate(lang, 'tools.bom.toolMark'),
  };
}

/** The LEDs of one unit of a kind: the physical LED count of its profile. */
export function kindLeds(kind: BomKind): number {
  const p = getTemplate(BOM_KIND_INFO[kind].profile);
  return p ? physicalLedCount(p) : 0;
}
