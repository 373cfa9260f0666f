// The sync page's widgets: how the controller's beacons and the props' two-way sync keep a troupe
// together, drawn in four steps, and a simulation of eight props on a noisy Wi-Fi.
import { useRef, useState } from 'react';
import { fmtNumber, useL, useLang } from '../../lang';
import { ControlGrid, RangeControl, Stat, Stats } from '../controls';
import { WidgetCard } from '../WidgetCard';
import { useElapsed, useFrame } from './anim';
import { SYNC_HISTORY, SYNC_NETWORK, type SyncModel } from '../../../../app/explore/tools/syncModel';
import { errorLabel, errorTone, handbookSim, SIM_PROPS } from './rules';
import './live.css';
import { useParentWidth } from '../parentWidth';

const CYCLE_MS = 6000;
const TONE_COLOUR = { ok: '#37d67a', warn: '#ffc53d', bad: '#ff5263' } as const;

// ---- SyncDiagram ----------------------------------------------------------------------------------

type DiagramTab = 'beacons' | 'twoway' | 'freewheel' | 'late';
const PROP_Y = [40, 90, 140, 190];

function Box({ x, y, label, w = 110 }: { x: number; y: number; label: string; w?: number }) {
  return (
    <g>
      <rect x={x - w / 2} y={y - 16} width={w} height={32} rx={8} fill="#171920" stroke="#2e323b" />
      <text x={x} y={y + 5} textAnchor="middle" fontSize={13} fill="#e9ebee">
        {label}
      </text>
    </g>
  );
}

/** A little strip of cells running a chase at the given time. */
function MiniStrip({ x, y, t, lit = true }: { x: number; y: number; t: number; lit?: boolean }) {
  const head = Math.floor(t / 120) % 8;
  return (
    <g>
      {Array.from({ length: 8 }, (_, i) => (
        <rect
          key={i}
          x={x + i * 11}
          y={y - 5}
          width={9}
          height={10}
          rx={2}
          fill={lit && (i === head || i === (head + 7) % 8) ? '#ff8f2e' : '#22252c'}
          opacity={lit && i === (head + 7) % 8 ? 0.5 : 1}
        />
      ))}
    </g>
  );
}

function Beacons({ t, stopAt, props: count = 4 }: { t: number; stopAt?: number; props?: number }) {
  // Slowed down for the eye: one wave of beacons every 600 ms of the drawing.
  const waves = [];
  for (let k = Math.floor(t / 600) - 1; k <= Math.floor(t / 600); k++) {
    const start = k * 600;
    if (k < 0 || (stopAt !== undefined && start >= stopAt)) continue;
    const f = (t - start) / 600;
    if (f < 0 || f > 1) continue;
    for (const y of PROP_Y.slice(0, count)) {
      waves.push(<circle key={`${k}-${y}`} cx={140 + f * 300} cy={110 + f * (y - 110)} r={5} fill="#5cc8ff" />);
    }
  }
  return <g>{waves}</g>;
}

function DiagramBeacons({ t }: { t: number }) {
  const l = useL();
  return (
    <>
      <Box x={80} y={110} label={l('Ovladač', 'Controller')} />
      {PROP_Y.map((y, i) => (
        <g key={y}>
          <Box x={500} y={y} label={`${l('Rekvizita', 'Prop')} ${i + 1}`} w={100} />
          <MiniStrip x={560} y={y} t={t} />
        </g>
      ))}
      <Beacons t={t} />
      <text x={290} y={210} textAnchor="middle" fontSize={12} fill="#5cc8ff" fontFamily="monospace">
        BEACON · 10 Hz
      </text>
    </>
  );
}

function DiagramTwoWay({ t }: { t: number }) {
  const l = useL();
  // Request 0.5–2 s, turnaround to 2.4 s, response to 3.9 s; labels stay until the cycle ends.
  const X1 = 160;
  const X2 = 290;
  const X3 = 330;
  const X4 = 460;
  const req = Math.min(1, Math.max(0, (t - 500) / 1500));
  const resp = Math.min(1, Math.max(0, (t - 2400) / 1500));
  const mark = (x: number, y: number, label: string, shown: boolean) =>
    shown && (
      <g>
        <line x1={x} y1={y - 8} x2={x} y2={y + 8} stroke="#ffd02a" strokeWidth={2} />
        <text x={x} y={y < 110 ? y - 14 : y + 24} textAnchor="middle" fontSize={13} fill="#ffd02a">
          {label}
        </text>
      </g>
    );
  return (
    <>
      <text x={20} y={64} fontSize={13} fill="#b4bac4">
        {l('Rekvizita', 'Prop')}
      </text>
      <line x1={100} y1={60} x2={620} y2={60} stroke="#2e323b" strokeWidth={2} />
      <text x={20} y={164} fontSize={13} fill="#b4bac4">
        {l('Ovladač', 'Controller')}
      </text>
      <line x1={100} y1={160} x2={620} y2={160} stroke="#2e323b" strokeWidth={2} />
      {req > 0 && (
        <line x1={X1} y1={60} x2={X1 + (X2 - X1) * req} y2={60 + 100 * req} stroke="#5cc8ff" strokeWidth={2} />
      )}
      {req > 0.3 && (
        <text x={X1 + 10} y={118} fontSize={11} fill="#5cc8ff" fontFamily="monospace">
          SYNC_REQ
        </text>
      )}
      {resp > 0 && (
        <line x1={X3} y1={160} x2={X3 + (X4 - X3) * resp} y2={160 - 100 * resp} stroke="#ff8f2e" strokeWidth={2} />
      )}
      {resp > 0.3 && (
        <text x={X3 + 60} y={118} fontSize={11} fill="#ff8f2e" fontFamily="monospace">
          SYNC_RESP
        </text>
      )}
      {mark(X1, 60, 't1', t >= 500)}
      {mark(X2, 160, 't2', req >= 1)}
      {mark(X3, 160, 't3', t >= 2400)}
      {mark(X4, 60, 't4', resp >= 1)}
    </>
  );
}

function DiagramFreewheel({ t }: { t: number }) {
  const l = useL();
  const down = t >= 2000;
  const freeS = down ? Math.min(600, ((t - 2000) / 4000) * 600) : 0;
  const counter = `${Math.floor(freeS / 60)}:${String(Math.floor(freeS % 60)).padStart(2, '0')}`;
  return (
    <>
      <Box x={80} y={110} label={l('Ovladač', 'Controller')} />
      {down && (
        <text x={80} y={160} textAnchor="middle" fontSize={28} fill="#ff5263">
          ✕
        </text>
      )}
      {PROP_Y.map((y, i) => (
        <g key={y}>
          <Box x={500} y={y} label={`${l('Rekvizita', 'Prop')} ${i + 1}`} w={100} />
          <MiniStrip x={560} y={y} t={t} />
        </g>
      ))}
      <Beacons t={t} stopAt={2000} />
      <text
        x={290}
        y={210}
        textAnchor="middle"
        fontSize={12}
        fill={down ? '#ffc53d' : '#5cc8ff'}
        fontFamily="monospace"
      >
        {down ? `FREEWHEEL ${counter} / 10:00` : 'BEACON · 10 Hz'}
      </text>
    </>
  );
}

function DiagramLate({ t }: { t: number }) {
  const l = useL();
  const joined = t >= 1000;
  const samples = Math.max(0, Math.min(3, Math.floor((t - 1000) / 1000)));
  const playing = t >= 4500;
  return (
    <>
      <Box x={80} y={110} label={l('Ovladač', 'Controller')} />
      {PROP_Y.map((y, i) => {
        const late = i === 3;
        if (late && !joined) return null;
        return (
          <g key={y}>
            <Box x={500} y={y} label={`${l('Rekvizita', 'Prop')} ${i + 1}`} w={100} />
            <MiniStrip x={560} y={y} t={t} lit={!late || playing} />
            {late && (
              <text x={390} y={y + 5} textAnchor="end" fontSize={12} fill={playing ? '#37d67a' : '#ffc53d'}>
                {playing ? l('hraje ✓', 'playing ✓') : `${l('vzorky ', 'samples ')}${samples}/3`}
              </text>
            )}
          </g>
        );
      })}
      <Beacons t={t} props={3} />
    </>
  );
}

export function SyncDiagram() {
  const l = useL();
  const [tab, setTab] = useState<DiagramTab>('beacons');
  const elapsed = useElapsed();
  const t = elapsed % CYCLE_MS;
  const tabs: { id: DiagramTab; label: string }[] = [
    { id: 'beacons', label: l('1. Beacony', '1. Beacons') },
    { id: 'twoway', label: l('2. Obousměrná synchronizace', '2. Two-way sync') },
    { id: 'freewheel', label: l('3. Freewheel', '3. Freewheel') },
    { id: 'late', label: l('4. Pozdní připojení', '4. Late join') },
  ];
  const text: Record<DiagramTab, string> = {
    beacons: l(
      'Ovladač posílá desetkrát za sekundu beacon: stav show, časovou kotvu a jas. Rekvizity z něj vědí, co a odkud hrát.',
      'The controller sends a beacon ten times a second: the show state, a time anchor and the brightness. From it the props know what to play and from where.',
    ),
    twoway: l(
      'Rekvizita se ptá na čas (t1), ovladač otázku přijme (t2) a odpoví (t3), odpověď dorazí zpět (t4). Z těchto čtyř časů vyjde zpoždění sítě i posun hodin.',
      'The prop asks for the time (t1), the controller receives the question (t2) and answers (t3), the answer comes back (t4). The four times give the network delay and the clock offset.',
    ),
    freewheel: l(
      'Po dvou sekundách síť vypadne. Rekvizity hrají dál na svých synchronizovaných hodinách – až 10 minut.',
      'After two seconds the network fails. The props keep playing on their synchronised clocks – for up to 10 minutes.',
    ),
    late: l(
      'Pozdě zapnutá rekvizita nejdřív sbírá vzorky času; po třetím se připojí na správném místě show.',
      'A prop switched on late first collects time samples; after the third it joins at the right place in the show.',
    ),
  };
  return (
    <WidgetCard title={l('Jak funguje synchronizace', 'How sync works')} wide>
      <div className="lv-row" role="tablist" aria-label={l('Kroky', 'Steps')}>
        {tabs.map((x) => (
          <button
            key={x.id}
            type="button"
            role="tab"
            className="demo-btn lv-tab"
            aria-selected={x.id === tab}
            onClick={() => setTab(x.id)}
          >
            {x.label}
          </button>
        ))}
      </div>
      <svg className="lv-svg" viewBox="0 0 660 230" role="img" aria-label={tabs.find((x) => x.id === tab)!.label}>
        {tab === 'beacons' && <DiagramBeacons t={t} />}
        {tab === 'twoway' && <DiagramTwoWay t={t} />}
        {tab === 'freewheel' && <DiagramFreewheel t={t} />}
        {tab === 'late' && <DiagramLate t={t} />}
      </svg>
      {tab === 'twoway' && (
        <div className="lv-formula">rtt = (t4 − t1) − (t3 − t2) · offset = ((t2 − t1) + (t3 − t4)) / 2</div>
      )}
      <p className="lv-note">{text[tab]}</p>
    </WidgetCard>
  );
}

// ---- SyncSim --------------------------------------------------------------------------------------

const ROW_H = 24;
const LABEL_W = 58;
const CELLS = 40;
const CHASE_CELLS_PER_S = 24;
const BAR_SCALE_MS = 20;
const HISTORY_H = 60;

function drawSim(c: HTMLCanvasElement, model: SyncModel, width: number, fmt: (x: number) => string, prop: string) {
  const g = c.getContext('2d');
  if (!g) return;
  const dpr = window.devicePixelRatio || 1;
  const height = SIM_PROPS * ROW_H + HISTORY_H + 16;
  if (c.width !== Math.round(width * dpr) || c.height !== Math.round(height * dpr)) {
    c.width = Math.round(width * dpr);
    c.height = Math.round(height * dpr);
  }
  g.setTransform(dpr, 0, 0, dpr, 0, 0);
  g.fillStyle = '#07080c';
  g.fillRect(0, 0, width, height);
  g.font = '12px "Inter Variable", Inter, system-ui, sans-serif';
  g.textBaseline = 'middle';
  const textW = 78;
  const rest = Math.max(120, width - LABEL_W - textW - 16);
  const cellsW = rest * 0.55;
  const barX = LABEL_W + cellsW + 10;
  const barW = rest * 0.45 - 10;
  const cell = cellsW / CELLS;
  model.props.forEach((p, i) => {
    const y = i * ROW_H;
    const v = model.view(p);
    g.fillStyle = '#b4bac4';
    g.fillText(`${prop} ${i + 1}`, 6, y + ROW_H / 2);
    const head = Math.floor((v.estimateUs / 1e6) * CHASE_CELLS_PER_S);
    for (let k = 0; k < CELLS; k++) {
      const back = (((head - k) % CELLS) + CELLS) % CELLS;
      const level = v.synced ? (back === 0 ? 1 : back < 4 ? 0.5 - back * 0.12 : 0) : 0;
      g.fillStyle = level > 0 ? `rgba(255,143,46,${level})` : '#1a1c22';
      g.fillRect(LABEL_W + k * cell, y + 5, Math.max(1, cell - 1), ROW_H - 10);
    }
    g.fillStyle = '#1a1c22';
    g.fillRect(barX, y + 7, barW, ROW_H - 14);
    g.fillStyle = '#7d8591';
    g.fillRect(barX + barW / 2, y + 4, 1, ROW_H - 8);
    if (v.errorMs !== null) {
      const e = Math.max(-BAR_SCALE_MS, Math.min(BAR_SCALE_MS, v.errorMs));
      const w = (e / BAR_SCALE_MS) * (barW / 2);
      g.fillStyle = TONE_COLOUR[errorTone(v.errorMs)];
      g.fillRect(barX + barW / 2 + Math.min(0, w), y + 7, Math.abs(w), ROW_H - 14);
    }
    g.fillStyle = v.errorMs === null ? '#ffc53d' : '#e9ebee';
    g.fillText(errorLabel(v, fmt), barX + barW + 8, y + ROW_H / 2);
  });
  // The worst error over the history, 0..20 ms.
  const top = SIM_PROPS * ROW_H + 10;
  g.fillStyle = '#12131a';
  g.fillRect(LABEL_W, top, width - LABEL_W - 6, HISTORY_H);
  const hw = (width - LABEL_W - 6) / SYNC_HISTORY;
  model.history.forEach((us, k) => {
    const ms = us / 1000;
    const h = (Math.min(BAR_SCALE_MS, ms) / BAR_SCALE_MS) * HISTORY_H;
    g.fillStyle = TONE_COLOUR[errorTone(ms)];
    g.fillRect(LABEL_W + k * hw, top + HISTORY_H - h, Math.max(1, hw), h);
  });
  g.fillStyle = '#b4bac4';
  g.fillText('20 ms', 6, top + 8);
  g.fillText('0', 6, top + HISTORY_H - 6);
}

export function SyncSim() {
  const l = useL();
  const lang = useLang();
  const model = useRef<SyncModel | null>(null);
  model.current ??= handbookSim();
  const [jitter, setJitter] = useState(SYNC_NETWORK.jitterMs);
  const [loss, setLoss] = useState(SYNC_NETWORK.loss * 100);
  const [spread, setSpread] = useState(SYNC_NETWORK.spreadPpm);
  const [speed, setSpeed] = useState(4);
  const [router, setRouter] = useState(true);
  const [stats, setStats] = useState(() => ({ time: 0, ...model.current!.stats() }));
  const canvas = useRef<HTMLCanvasElement>(null);
  const width = useParentWidth(canvas, 640);
  const lastStats = useRef(0);

  const fmt = (x: number) => fmtNumber(lang, x, 1);
  const prop = l('Rekv.', 'Prop');
  useFrame((now, dt) => {
    const m = model.current!;
    m.step(Math.min(100, dt) * speed * 1000);
    if (canvas.current) drawSim(canvas.current, m, width, fmt, prop);
    if (now - lastStats.current > 250) {
      lastStats.current = now;
      setStats({ time: m.time, ...m.stats() });
    }
  });

  const m = model.current;
  const worstTone = errorTone(stats.worstMs);
  return (
    <WidgetCard
      title={l('Simulace: 8 rekvizit na zarušené WiFi', 'Simulation: 8 props on a noisy WiFi')}
      wide
      actions={
        <>
          <button
            type="button"
            className="demo-btn lv-btn"
            onClick={() => {
              m.routerOn = !router;
              setRouter(!router);
            }}
          >
            {router ? l('✂ Vypnout router', '✂ Kill the router') : l('↺ Zapnout router', '↺ Router back on')}
          </button>
          <button type="button" className="demo-btn lv-btn" onClick={() => m.rebootRandom()}>
            {l('⏻ Restartovat náhodnou rekvizitu', '⏻ Reboot a random prop')}
          </button>
        </>
      }
    >
      <ControlGrid>
        <RangeControl
          label={l('Jitter sítě', 'Network jitter')}
          value={jitter}
          min={0}
          max={40}
          unit="ms"
          defaultValue={SYNC_NETWORK.jitterMs}
          onChange={(v) => {
            setJitter(v);
            m.settings = { ...m.settings, jitterMs: v };
          }}
        />
        <RangeControl
          label={l('Ztráta paketů', 'Packet loss')}
          value={loss}
          min={0}
          max={60}
          unit="%"
          defaultValue={SYNC_NETWORK.loss * 100}
          onChange={(v) => {
            setLoss(v);
            m.settings = { ...m.settings, loss: v / 100 };
          }}
        />
        <RangeControl
          label={l('Rozptyl krystalů', 'Crystal spread')}
          value={spread}
          min={0}
          max={150}
          unit="ppm"
          defaultValue={SYNC_NETWORK.spreadPpm}
          onChange={(v) => {
            setSpread(v);
            m.setSpread(v);
          }}
        />
        <RangeControl
          label={l('Rychlost', 'Speed')}
          value={speed}
          min={1}
          max={20}
          unit="×"
          defaultValue={4}
          onChange={setSpeed}
        />
      </ControlGrid>
      <div>
        <canvas
          ref={canvas}
          className="lv-canvas"
          style={{ height: SIM_PROPS * ROW_H + HISTORY_H + 16 }}
          role="img"
          aria-label={l(
            'Osm rekvizit: běžící světlo podle odhadnutého času a chyba synchronizace; dole nejhorší chyba v čase.',
            'Eight props: a chase on the estimated time and the sync error; below, the worst error over time.',
          )}
        />
      </div>
      <Stats>
        <Stat label={l('Čas show', 'Show time')} value={`${fmtNumber(lang, stats.time / 1e6, 1)} s`} />
        <Stat
          label={l('Synchronizováno', 'Synced')}
          value={`${stats.synced}/8`}
          tone={stats.synced === 8 ? 'ok' : 'warn'}
        />
        <Stat label={l('Nejhorší chyba', 'Worst error')} value={`${fmt(stats.worstMs)} ms`} tone={worstTone} />
        <Stat label={l('Rozptyl mezi rekvizitami', 'Spread between props')} value={`${fmt(stats.spreadMs)} ms`} />
      </Stats>
      <p className="lv-note">
        {router
          ? l(
              'Router běží: každá rekvizita se ptá na čas a filtr vybírá nejrychlejší odpovědi, takže i přes jitter zůstává chyba kolem milisekundy.',
              'The router runs: every prop asks for the time and the filter keeps the quickest answers, so the error stays around a millisecond despite the jitter.',
            )
          : l(
              'Router je vypnutý: rekvizity jedou na vlastních hodinách (freewheel). Chyba roste o drift, který se filtr nestihl naučit – zkuste za vypnutého routeru změnit rozptyl krystalů.',
              'The router is off: the props run on their own clocks (freewheel). The error grows by the drift the filter has not learnt – try changing the crystal spread while the router is off.',
            )}
      </p>
    </WidgetCard>
  );
}
