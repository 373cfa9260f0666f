// The timecode converter: a timecode label, a time or a bar and beat in; the same moment out as
// timecode (drop frame at 29.97), time, frame number, bar, beat and seconds at a tempo.
import { useState, type CSSProperties } from 'react';
import { useLang } from '../../i18n/current';
import { fmtNumber } from '../../i18n/i18n';
import { useT } from '../../i18n/useT';
import { Segmented } from '../../ui/small';
import { Figure, SelectField, Warn } from './parts';
import {
  barsToMs,
  BEATS_PER_BAR,
  DEFAULT_TC_RATE,
  formatTime,
  formatTimecode,
  frameToMs,
  frameToTimecode,
  msToBars,
  msToFrame,
  parseTime,
  parseTimecode,
  TC_RATES,
  timecodeToFrame,
  type TcRate,
} from './timecode';

type Mode = 'tc' | 'time' | 'bars';
const MODES: readonly Mode[] = ['tc', 'time', 'bars'];

const MIN_BPM = 20;

const inputStyle: CSSProperties = {
  padding: '8px 10px',
  borderRadius: 'var(--r-control, 10px)',
  border: '1px solid var(--control-line)',
  background: 'var(--s2)',
  color: 'var(--text)',
  font: 'inherit',
  fontVariantNumeric: 'tabular-nums',
};

function TextField(props: {
  id: string;
  label: string;
  value: string;
  inputMode?: 'numeric' | 'decimal' | 'text';
  onChange: (v: string) => void;
}) {
  return (
    <label className="tool-field" data-testid={`field-${props.id}`}>
      <span className="tool-field-head">
        <span>{props.label}</span>
      </span>
      <input
        type="text"
        inputMode={props.inputMode ?? 'text'}
        autoComplete="off"
        spellCheck={false}
        value={props.value}
        onChange={(e) => props.onChange(e.target.value)}
        style={inputStyle}
        data-testid={`input-${props.id}`}
      />
    </label>
  );
}

/** A decimal from a field (a comma counts as the point); null when it is not one. */
function number(text: string): number | null {
  const t = text.trim().replace(',', '.');
  if (!/^\d+(\.\d+)?$|^\.\d+$/.test(t)) return null;
  return Number(t);
}

interface Moment {
  ms: number;
  frame: number;
}

export default function TimecodeTool() {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const [rate, setRate] = useState<TcRate>(DEFAULT_TC_RATE);
  const [mode, setMode] = useState<Mode>('tc');
  const [tc, setTc] = useState('00:01:30:12');
  const [time, setTime] = useState('1:30.480');
  const [bar, setBar] = useState('9');
  const [beat, setBeat] = useState('1');
  const [bpmText, setBpmText] = useState('120');
  const [offsetText, setOffsetText] = useState('0');

  const bpm = number(bpmText);
  const offset = number(offsetText);
  const tempoOk = bpm !== null && bpm >= MIN_BPM && offset !== null;

  const moment = ((): Moment | null => {
    if (mode === 'tc') {
      const label = parseTimecode(tc, rate);
      if (!label) return null;
      const frame = timecodeToFrame(label, rate);
      return { frame, ms: frameToMs(frame, rate) };
    }
    if (mode === 'time') {
      const ms = parseTime(time);
      return ms === null ? null : { ms, frame: msToFrame(ms, rate) };
    }
    const b = Number(bar);
    if (!tempoOk || !/^\d+$/.test(bar.trim()) || b < 1) return null;
    const ms = barsToMs(b, Number(beat), bpm, offset);
    return { ms, frame: msToFrame(ms, rate) };
  })();
  const bars = moment && tempoOk ? msToBars(moment.ms, bpm, offset) : null;

  return (
    <div className="tool-body" data-testid="tool-timecode">
      <div className="tool-inputs">
        <Segmented<TcRate>
          label={t('tools.tc.rate')}
          value={rate}
          options={TC_RATES.map((r) => ({ value: r, label: t(`tools.tc.rate.${r}`) }))}
          onChange={setRate}
        />
        <Segmented<Mode>
          label={t('tools.tc.mode')}
          value={mode}
          options={MODES.map((m) => ({ value: m, label: t(`tools.tc.mode.${m}`) }))}
          onChange={setMode}
        />
        {mode === 'tc' && <TextField id="tc" label={t('tools.tc.timecode')} value={tc} onChange={setTc} />}
        {mode === 'time' && <TextField id="time" label={t('tools.tc.time')} value={time} onChange={setTime} />}
        {mode === 'bars' && (
          <>
            <TextField id="bar" label={t('tools.tc.bar')} value={bar} inputMode="numeric" onChange={setBar} />
            <SelectField
              id="beat"
              label={t('tools.tc.beat')}
              value={beat}
              options={Array.from({ length: BEATS_PER_BAR }, (_, i) => ({
                value: String(i + 1),
                label: String(i + 1),
              }))}
              onChange={setBeat}
            />
          </>
        )}
        <TextField id="bpm" label={t('tools.tc.bpm')} value={bpmText} inputMode="decimal" onChange={setBpmText} />
        <TextField
          id="offset"
          label={t('tools.tc.offset')}
          value={offsetText}
          inputMode="decimal"
          onChange={setOffsetText}
        />
      </div>
      <div className="tool-results" aria-live="polite">
        {!moment ? (
          <Warn id="invalid">{t('tools.tc.invalid')}</Warn>
        ) : (
          <>
            <Figure
              id="timecode"
              label={t('tools.tc.timecode')}
              value={formatTimecode(frameToTimecode(moment.frame, rate), rate)}
              sub={`${formatTime(moment.ms)}${t('tools.tc.frame', { n: fmtNumber(moment.frame, lang) })}`}
            />
            {bars ? (
              <Figure
                id="bars"
                label={t('tools.tc.bars')}
                value={t('tools.tc.barBeat', { bar: bars.bar, beat: bars.beat })}
                sub={t('tools.tc.seconds', { n: fmtNumber(moment.ms / 1000, lang, 2) })}
              />
            ) : (
              <Warn id="tempo">{t('tools.tc.invalid')}</Warn>
            )}
          </>
        )}
      </div>
    </div>
  );
}
