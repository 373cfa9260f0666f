// The parts list: a prop kind and a number of sets in, every part and tool to buy out, each
// line ticked off as it is bought. Kind, sets and each kind's ticks are kept on this device.
import { useEffect, useMemo, useState } from 'react';
import { Share2 } from 'lucide-react';
import { shareFile } from '../../community/share';
import { useLang } from '../../i18n/current';
import { fmtNumber } from '../../i18n/i18n';
import { useT } from '../../i18n/useT';
import { exploreStore } from '../../onboarding/explore';
import { Button } from '../../ui/Button';
import { Segmented } from '../../ui/small';
import { BOM_KINDS, bomFor, bomShareText, bomTotals, type BomKind } from './calc';
import { bomQtyText, bomWords, kindLeds } from './bomWords';
import { SliderField } from './parts';
import { BOM_KIND_KEY, BOM_SETS_KEY, bomHaveKey, readBomHave, readBomKind, readBomSets } from './stored';

const eur = (v: number, lang: 'cs' | 'en') => `${fmtNumber(v, lang, 0, 2)} €`;

export default function BomTool() {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const [kind, setKind] = useState<BomKind>(readBomKind);
  const [sets, setSets] = useState<number>(readBomSets);
  const [have, setHave] = useState<Set<string>>(() => readBomHave(readBomKind()));
  useEffect(() => exploreStore.write(BOM_KIND_KEY, kind), [kind]);
  useEffect(() => exploreStore.write(BOM_SETS_KEY, sets), [sets]);
  const bom = useMemo(() => bomFor(kind, sets, kindLeds(kind)), [kind, sets]);
  const totals = bomTotals(bom, have);
  const pickKind = (k: BomKind) => {
    setKind(k);
    setHave(readBomHave(k));
  };
  const toggle = (key: string) => {
    const next = new Set(have);
    if (next.has(key)) next.delete(key);
    else next.add(key);
    setHave(next);
    exploreStore.write(bomHaveKey(kind), [...next]);
  };
  const share = () => {
    const text = bomShareText(bom, have, bomWords(kind, lang));
    void shareFile(new Blob([text], { type: 'text/plain' }), 'lumaforge-bom.txt', 'Lumaforge parts list');
  };
  return (
    <div className="tool-body" data-testid="tool-bom">
      <div className="tool-inputs">
        <Segmented<BomKind>
          label={t('tools.bom.kind')}
          value={kind}
          options={BOM_KINDS.map((k) => ({ value: k, label: t(`tools.bom.kind.${k}`) }))}
          onChange={pickKind}
        />
        <SliderField
          id="sets"
          label={t('tools.bom.sets')}
          valueText={fmtNumber(sets, lang)}
          value={sets}
          min={1}
          max={10}
          onChange={setSets}
        />
      </div>
      <div className="tool-results">
        <div className="tool-figure" data-testid="fig-tobuy">
          <span className="tool-figure-label">{t('tools.bom.toBuy')}</span>
          <span className="tool-figure-value">≈ {eur(totals.toBuy, lang)}</span>
          <span className="tool-figure-sub">
            {t('tools.bom.summary', {
              units: bom.units,
              leds: bom.ledsPerUnit,
              m: fmtNumber(bom.metres, lang, 1),
              tools: eur(totals.tools, lang),
            })}
          </span>
        </div>
        <ul className="bom-lines" data-testid="bom-lines">
          {bom.lines.map((l) => (
            <li key={l.key} className={`bom-line ${have.has(l.key) ? 'done' : ''}`}>
              <label>
                <input
                  type="checkbox"
                  checked={have.has(l.key)}
                  onChange={() => toggle(l.key)}
                  data-testid={`bom-tick-${l.key}`}
                />
                <span className="bom-text">
                  {t(`tools.bom.line.${l.key}`)}
                  {l.tool && <span className="bom-tool">{t('tools.bom.toolMark')}</span>}
                </span>
                <span className="bom-qty">{bomQtyText(l, lang)}</span>
                <span className="bom-price">{eur(l.price, lang)}</span>
              </label>
            </li>
          ))}
        </ul>
        <Button variant="secondary" onClick={share} data-testid="bom-share">
          <Share2 size={16} aria-hidden="true" /> {t('tools.bom.share')}
        </Button>
      </div>
    </div>
  );
}
