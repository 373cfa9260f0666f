// Art-Net timecode: show time plus an offset as SMPTE, and the ArtTimeCode packet a desk receives.
import { useRef, useState } from 'react';
import { useL } from '../../lang';
import { ControlGrid, RangeControl, SegmentedChoice } from '../controls';
import { WidgetCard } from '../WidgetCard';
import { useFrame } from './anim';
import { artTimeCode, toSmpte, type SmpteFps } from './timecode';
import './live.css';

const RATES: { value: string; fps: SmpteFps; label: string }[] = [
  { value: '24', fps: 24, label: '24' },
  { value: '25', fps: 25, label: '25' },
  { value: '29.97', fps: 29.97, label: '29.97 DF' },
  { value: '30', fps: 30, label: '30' },
];
const SHOW_S = 600;

/** "hh:mm:00" of an offset in seconds. */
export function offsetText(s: number): string {
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return `${String(h).padStart(2, '0')}:${String(m).padStart(2, '0')}:00`;
}

/** The packet's bytes with their field names; the time fields are marked. */
export const PACKET_FIELDS: { name: string; from: number; to: number; time?: boolean }[] = [
  { name: 'ID', from: 0, to: 8 },
  { name: 'OpCode', from: 8, to: 10 },
  { name: 'ProtVer', from: 10, to: 12 },
  { name: 'Filler', from: 12, to: 14 },
  { name: 'Frames', from: 14, to: 15, time: true },
  { name: 'Seconds', from: 15, to: 16, time: true },
  { name: 'Minutes', from: 16, to: 17, time: true },
  { name: 'Hours', from: 17, to: 18, time: true },
  { name: 'Type', from: 18, to: 19 },
];

export function TimecodeVisualiser() {
  const l = useL();
  const [rate, setRate] = useState('25');
  const [offset, setOffset] = useState(3600);
  const [showMs, setShowMs] = useState(0);
  const [playing, setPlaying] = useState(true);
  const live = useRef(showMs);
  live.current = showMs;
  useFrame((_now, dt) => setShowMs((live.current + Math.min(dt, 100)) % (SHOW_S * 1000)), playing);
  const fps = RATES.find((r) => r.value === rate)!.fps;
  const ms = showMs + offset * 1000;
  const bytes = artTimeCode(ms, fps);
  return (
    <WidgetCard
      title={l('Art-Net timecode: od času show k SMPTE', 'Art-Net timecode: from show time to SMPTE')}
      actions={
        <button type="button" className="demo-btn lv-btn" onClick={() => setPlaying(!playing)}>
          {playing ? l('❚❚ Pozastavit', '❚❚ Pause') : l('▶ Přehrát', '▶ Play')}
        </button>
      }
    >
      <ControlGrid>
        <SegmentedChoice
          label={l('Snímková frekvence', 'Frame rate')}
          value={rate}
          options={RATES.map((r) => ({ value: r.value, label: r.label }))}
          onChange={setRate}
        />
        <RangeControl
          label={l('Počáteční posun', 'Start offset')}
          value={offset}
          min={0}
          max={36000}
          step={60}
          format={offsetText}
          defaultValue={3600}
          onChange={setOffset}
        />
        <RangeControl
          label={l('Čas show', 'Show time')}
          value={Math.floor(showMs / 1000)}
          min={0}
          max={SHOW_S - 1}
          unit="s"
          onChange={(s) => setShowMs(s * 1000)}
        />
      </ControlGrid>
      <div className="lv-tc" aria-live="off">
        {toSmpte(ms, fps)}
      </div>
      <p className="lv-note">
        {l(
          'Paket ArtTimeCode (UDP 6454), bajty v šestnáctkové soustavě:',
          'ArtTimeCode packet (UDP 6454), bytes in hex:',
        )}
      </p>
      <div className="lv-bytes">
        {PACKET_FIELDS.flatMap((f) =>
          Array.from({ length: f.to - f.from }, (_, k) => (
            <span key={f.from + k} className={f.time ? 'lv-byte lv-byte-hot' : 'lv-byte'}>
              <b>{bytes[f.from + k]!.toString(16).padStart(2, '0')}</b>
              <small>{k === 0 ? f.name : '·'}</small>
            </span>
          )),
        )}
      </div>
    </WidgetCard>
  );
}
