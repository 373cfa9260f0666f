// The sync widget: six simulated props run the props' show-clock filter over a network with the
// chosen jitter and loss, at three times real time. Each shows a chase driven by its own estimate
// of the show time and its error; killing the router stops all traffic and solves the widget.
import { useRef, useState } from 'react';
import { fmtNumber, fmtPercent } from '../../../i18n/i18n';
import { usePair } from '../../../i18n/useT';
import { Button } from '../../../ui/Button';
import { SliderField } from '../../tools/parts';
import { fitCanvas, useFrames, useSolvedOnce } from './frames';
import type { PropView, SyncModel } from '../../tools/syncModel';
import { ERROR_SCALE_MS, errorBand, JITTER_RANGE, LOSS_RANGE, lessonSim, SIM_PROPS, SIM_SPEEDUP } from './syncSim';
import type { WidgetProps } from './types';

const LEDS = 30;
/** The chase runs at this many LEDs per millisecond of show time, so a few ms of error show. */
const CHASE_PER_MS = 0.06;
const VIEW_EVERY_MS = 200;
const BAND_COLOUR = { good: '#37d67a', fair: '#ffc53d', bad: '#ff5263' } as const;

export default function SyncWidget({ color, onSolved }: WidgetProps) {
  const p = usePair();
  const sim = useRef<SyncModel | null>(null);
  sim.current ??= lessonSim();
  const rebootTurn = useRef(0);
  const [jitter, setJitter] = useState<number>(JITTER_RANGE.initial);
  const [loss, setLoss] = useState<number>(LOSS_RANGE.initial);
  const [routerOn, setRouterOn] = useState(true);
  const [views, setViews] = useState<PropView[]>(() => sim.current!.views());
  const canvas = useRef<HTMLCanvasElement>(null);
  const sinceView = useRef(0);
  const [killed, setKilled] = useState(false);
  useSolvedOnce(killed, onSolved);

  useFrames((dt) => {
    const s = sim.current!;
    s.step(dt * 1000 * SIM_SPEEDUP);
    sinceView.current += dt;
    const v = s.views();
    if (sinceView.current >= VIEW_EVERY_MS) {
      sinceView.current = 0;
      setViews(v);
    }
    const ctx = fitCanvas(canvas.current);
    if (!ctx || !canvas.current) return;
    const { width: w, height: h } = canvas.current;
    ctx.fillStyle = '#07070c';
    ctx.fillRect(0, 0, w, h);
    const rowH = h / v.length;
    const pitch = w / LEDS;
    v.forEach((prop, row) => {
      const head = ((((prop.estimateUs / 1000) * CHASE_PER_MS) % LEDS) + LEDS) % LEDS;
      for (let i = 0; i < LEDS; i++) {
        const behind = (((head - i) % LEDS) + LEDS) % LEDS;
        const lvl = behind < 4 ? 1 - behind / 4 : 0;
        ctx.globalAlpha = lvl > 0 ? lvl : 0.1;
        ctx.fillStyle = lvl > 0 ? (prop.synced ? color : '#8a8a99') : '#555';
        ctx.beginPath();
        ctx.arc((i + 0.5) * pitch, (row + 0.5) * rowH, Math.min(pitch, rowH) * 0.3, 0, Math.PI * 2);
        ctx.fill();
      }
    });
    ctx.globalAlpha = 1;
  });

  const s = sim.current;
  const ms = (v: number) => `${fmtNumber(v, p.lang, 1)}\u00a0ms`;
  const { synced, worstMs } = s.stats();
  return (
    <div className="learn-widget" data-testid="widget-sync" data-solved={killed ? '1' : '0'}>
      <canvas
        ref={canvas}
        className="learn-sync-canvas"
        width={LEDS * 12}
        height={6 * 18}
        role="img"
        aria-label={p('Šest rekvizit s běžícím světlem', 'Six props running a chase')}
      />
      <ul className="learn-sync-props" data-testid="sync-props">
        {views.map((v, i) => {
          const band = v.errorMs === null ? null : errorBand(v.errorMs);
          const pos = v.errorMs === null ? 0 : Math.max(-1, Math.min(1, v.errorMs / ERROR_SCALE_MS));
          return (
            <li key={i} data-band={band ?? 'none'}>
              <span className="learn-sync-name">{p(`Rekvizita ${i + 1}`, `Prop ${i + 1}`)}</span>
              <span className="learn-sync-scale" aria-hidden="true">
                {band && (
                  <span
                    className="learn-sync-mark"
                    style={{ left: `${50 + pos * 50}%`, background: BAND_COLOUR[band] }}
                  />
                )}
              </span>
              <span className="learn-sync-err" style={band ? { color: BAND_COLOUR[band] } : undefined}>
                {v.errorMs === null ? p('nesynchronizováno', 'not synced') : ms(v.errorMs)}
              </span>
            </li>
          );
        })}
      </ul>
      <p className="learn-verdict" role="status" data-testid="sync-status">
        {p(`Synchronizováno ${synced}/6`, `Synced ${synced}/6`)}
        {synced > 0 && ` · ${p('největší chyba', 'largest error')} ${ms(worstMs)}`}
      </p>
      <SliderField
        id="sync-jitter"
        label={p('Kolísání zpoždění sítě', 'Network jitter')}
        valueText={`${fmtNumber(jitter, p.lang)}\u00a0ms`}
        value={jitter}
        min={JITTER_RANGE.min}
        max={JITTER_RANGE.max}
        step={JITTER_RANGE.step}
        onChange={(v) => {
          setJitter(v);
          s.settings = { ...s.settings, jitterMs: v };
        }}
      />
      <SliderField
        id="sync-loss"
        label={p('Ztráta paketů', 'Packet loss')}
        valueText={fmtPercent(loss, p.lang)}
        value={loss}
        min={LOSS_RANGE.min}
        max={LOSS_RANGE.max}
        step={LOSS_RANGE.step}
        onChange={(v) => {
          setLoss(v);
          s.settings = { ...s.settings, loss: v / 100 };
        }}
      />
      <div className="learn-buttons">
        <Button
          variant={routerOn ? 'danger' : 'secondary'}
          onClick={() => {
            s.routerOn = !routerOn;
            setRouterOn(!routerOn);
            if (routerOn) setKilled(true);
          }}
          data-testid="sync-router"
        >
          {routerOn ? p('Vypnout router', 'Kill the router') : p('Zapnout router', 'Router back on')}
        </Button>
        <Button
          onClick={() => {
            s.reboot(rebootTurn.current++ % SIM_PROPS);
            setViews(s.views());
          }}
          data-testid="sync-reboot"
        >
          {p('Restartovat rekvizitu', 'Reboot a prop')}
        </Button>
      </div>
    </div>
  );
}
