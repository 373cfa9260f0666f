// Strobe safety: the calculator judges a flash rate (from a tempo and flashes per beat, or
// directly in Hz, with or without saturated red), and the whole-show scan renders a starter
// template built for the simulator's rig frame by frame and reports the flashes per second of
// every device with its risky moments.
import { useEffect, useRef, useState } from 'react';
import { STARTER_TEMPLATES } from '../../authoring/starter/templates';
import { useLang } from '../../i18n/current';
import { fmtNumber, plural } from '../../i18n/i18n';
import { useT } from '../../i18n/useT';
import { Button } from '../../ui/Button';
import { Segmented, Switch } from '../../ui/small';
import { simulator } from '../sim';
import { Figure, SelectField, SliderField, Warn } from './parts';
import { assessStrobe, flashRate, inPeakBand, type StrobeLevel } from './strobe';
import { formatMinSec, scanTemplate, type ShowScan } from './strobeScan';

type Mode = 'tempo' | 'hz';

const DEFAULT_TEMPLATE = 'club';

/** The headline's explanation of a rate and its level. */
export function rateNoteKey(hz: number, level: StrobeLevel): string {
  if (inPeakBand(hz)) return 'tools.strobe.peak';
  if (level === 'ok' || hz <= 3) return 'tools.strobe.below';
  return 'tools.strobe.above';
}

type ScanState =
  | { kind: 'idle' }
  | { kind: 'running'; fraction: number }
  | { kind: 'done'; result: ShowScan }
  | { kind: 'error'; message: string };

export default function StrobeTool() {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const [mode, setMode] = useState<Mode>('tempo');
  const [bpm, setBpm] = useState(128);
  const [perBeat, setPerBeat] = useState(2);
  const [directHz, setDirectHz] = useState(5);
  const [red, setRed] = useState(false);
  const [template, setTemplate] = useState(DEFAULT_TEMPLATE);
  const [scan, setScan] = useState<ScanState>({ kind: 'idle' });
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const hz = mode === 'tempo' ? flashRate(bpm, perBeat) : directHz;
  const level = assessStrobe(hz, { red });
  const n = (v: number, d = 0) => fmtNumber(v, lang, d);

  const run = () => {
    setScan({ kind: 'running', fraction: 0 });
    const rig = simulator().store.getState().rig;
    scanTemplate(template, rig, lang, (fraction) => live.current && setScan({ kind: 'running', fraction })).then(
      (result) => live.current && setScan({ kind: 'done', result }),
      (e: unknown) => live.current && setScan({ kind: 'error', message: e instanceof Error ? e.message : String(e) }),
    );
  };

  return (
    <div className="tool-body" data-testid="tool-strobe">
      <div className="tool-inputs">
        <Segmented<Mode>
          label={t('tools.strobe.mode')}
          value={mode}
          options={[
            { value: 'tempo', label: t('tools.strobe.mode.tempo') },
            { value: 'hz', label: t('tools.strobe.mode.hz') },
          ]}
          onChange={setMode}
        />
        {mode === 'tempo' ? (
          <>
            <SliderField
              id="bpm"
              label={t('tools.strobe.bpm')}
              valueText={`${n(bpm)} BPM`}
              value={bpm}
              min={60}
              max={200}
              onChange={setBpm}
            />
            <SliderField
              id="per-beat"
              label={t('tools.strobe.perBeat')}
              valueText={n(perBeat, 2)}
              value={perBeat}
              min={0.25}
              max={8}
              step={0.25}
              onChange={(v) => setPerBeat(Math.round(v * 4) / 4)}
            />
          </>
        ) : (
          <SliderField
            id="hz"
            label={t('tools.strobe.hz')}
            valueText={`${n(directHz, 1)} Hz`}
            value={directHz}
            min={0.5}
            max={30}
            step={0.5}
            onChange={(v) => setDirectHz(Math.round(v * 2) / 2)}
          />
        )}
        <div className="tool-field-head" style={{ alignItems: 'center' }}>
          <span>{t('tools.strobe.red')}</span>
          <Switch label={t('tools.strobe.red')} checked={red} onChange={setRed} />
        </div>
      </div>
      <div className="tool-results">
        <Figure
          id="rate"
          label={t(`tools.strobe.level.${level}`)}
          value={t('tools.strobe.perSec', { n: n(hz, 2) })}
          sub={t(rateNoteKey(hz, level))}
          warn={level !== 'ok'}
        />
        <span hidden data-testid="strobe-level">
          {level}
        </span>
        {level !== 'ok' && <Warn id="advice">{t('tools.strobe.advice')}</Warn>}

        <h3 style={{ margin: '8px 0 0' }}>{t('tools.strobe.scan.title')}</h3>
        <SelectField
          id="template"
          label={t('tools.strobe.scan.template')}
          value={template}
          options={STARTER_TEMPLATES.map((s) => ({ value: s.id, label: s.name[lang] }))}
          onChange={setTemplate}
        />
        <Button variant="primary" onClick={run} disabled={scan.kind === 'running'} data-testid="strobe-scan">
          {t('tools.strobe.scan.run')}
        </Button>
        {scan.kind === 'running' && (
          <progress
            max={100}
            value={Math.round(scan.fraction * 100)}
            aria-label={t('tools.strobe.scan.progress')}
            data-testid="strobe-progress"
          />
        )}
        {scan.kind === 'error' && <Warn id="scan-error">{scan.message}</Warn>}
        {scan.kind === 'done' && <ScanResult result={scan.result} />}
      </div>
    </div>
  );
}

/** The scan's verdict: the show, then every device with its risky moments. */
export function ScanResult({ result }: { result: ShowScan }) {
  const t = useT();
  const lang = useLang((s) => s.lang);
  return (
    <div data-testid="strobe-result" data-level={result.level}>
      <Figure
        id="scan"
        label={result.name}
        value={
          result.level === 'ok'
            ? t('tools.strobe.scan.safe')
            : t('tools.strobe.scan.upTo', {
                n: String(result.maxPerSecond),
                flashes: t(`tools.strobe.flash.${plural(lang, result.maxPerSecond, 'one', 'few', 'many')}`),
              })
        }
        warn={result.level !== 'ok'}
      />
      <ul data-testid="strobe-devices" style={{ listStyle: 'none', padding: 0, margin: '8px 0 0' }}>
        {result.devices.map((d) => (
          <li key={d.id} data-level={d.level}>
            <strong>{d.name}</strong>
            {': '}
            {t('tools.strobe.scan.device', { n: String(d.maxPerSecond) })}
            {d.red && t('tools.strobe.scan.red')}
            {d.risky.length > 0 &&
              ` · ${t('tools.strobe.scan.at', {
                times: d.risky
                  .slice(0, 2)
                  .map((w) => formatMinSec(w.startMs))
                  .join(', '),
              })}`}
          </li>
        ))}
      </ul>
    </div>
  );
}
