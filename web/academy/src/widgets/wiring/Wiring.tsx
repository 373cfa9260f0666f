// The wiring page's widgets: a strip wired to the board, the two wirings of a double-sided visual
// poi, and the parallel branches of fans and dragon staffs.
import { useMemo, useState } from 'react';
import { physicalLedCount } from '../../../../app/authoring/props/profile';
import { fmtNumber, useL, useLang } from '../../lang';
import { SegmentedChoice, Stat, Stats } from '../controls';
import { builtinProfile } from '../demoProject';
import { WidgetCard } from '../WidgetCard';
import {
  branchAngles,
  branchProp,
  BRANCH_PROFILES,
  poiFigures,
  poiPixel,
  POI_SIDE_LEDS,
  STRIP_WIRES,
  stripChip,
  type BranchProp,
  type PoiWiring,
  type StripChip,
} from './wiring';

const BG = '#07080c';
const LED_OFF = '#2a2f3c';
const ARROW = '#9aa3b5';

function Arrow({ x, y }: { x: number; y: number }) {
  return (
    <path d={`M ${x - 5} ${y - 4} L ${x + 3} ${y} L ${x - 5} ${y + 4}`} fill="none" stroke={ARROW} strokeWidth={1.5} />
  );
}

export function WiringDiagram(props: { chip?: unknown }) {
  const l = useL();
  const lang = useLang();
  const [chip, setChip] = useState<StripChip>(() => stripChip(props.chip));
  const [hover, setHover] = useState<string | null>(null);
  const wires = STRIP_WIRES[chip];
  const rowY = (i: number) => 50 + i * (150 / Math.max(1, wires.length - 1));
  const active = wires.find((w) => w.id === hover);
  return (
    <WidgetCard
      wide
      title={l('Zapojení pásku k desce', 'Wiring a strip to the board')}
      actions={
        <SegmentedChoice
          label={l('Čip', 'Chip')}
          value={chip}
          options={[
            { value: 'apa102', label: 'APA102 / SK9822' },
            { value: 'ws2812', label: 'WS2812 / SK6812' },
          ]}
          onChange={(c) => {
            setChip(c);
            setHover(null);
          }}
        />
      }
    >
      <svg viewBox="0 0 600 260" style={{ width: '100%', background: BG, borderRadius: 8 }} role="group">
        <rect x={10} y={25} width={150} height={200} rx={12} fill="#0f3d2a" stroke="#2f7a55" />
        <text x={20} y={45} fill="#7fc9a0" fontSize={12} fontWeight={700}>
          {l('Deska v2 A02', 'Board v2 A02')}
        </text>
        {wires.map((w, i) => {
          const y = rowY(i);
          const on = hover === w.id;
          return (
            <g
              key={w.id}
              data-wire={w.id}
              tabIndex={0}
              role="button"
              onMouseEnter={() => setHover(w.id)}
              onMouseLeave={() => setHover(null)}
              onFocus={() => setHover(w.id)}
              onBlur={() => setHover(null)}
              style={{ cursor: 'pointer', outline: 'none' }}
            >
              <rect x={100} y={y - 9} width={60} height={18} rx={3} fill="#c9a24a" />
              <text x={96} y={y + 4} fontSize={10} textAnchor="end" fill="#e8ecf5">
                {w.pad}
              </text>
              <path
                d={`M 160 ${y} C 220 ${y}, 230 ${y}, 290 ${y}`}
                fill="none"
                stroke={w.colour}
                strokeWidth={(w.thick ? 6 : 2.5) + (on ? 2 : 0)}
                opacity={hover === null || on ? 1 : 0.35}
                strokeLinecap="round"
              />
              <text x={296} y={y + 4} fontSize={10} fill="#e8ecf5">
                {w.input}
              </text>
            </g>
          );
        })}
        <rect x={340} y={100} width={250} height={50} rx={4} fill="#1a1e27" stroke="#3a4150" />
        {Array.from({ length: 8 }, (_, i) => (
          <g key={i}>
            <rect x={348 + i * 30} y={114} width={18} height={18} rx={3} fill={i === 0 ? '#f2f5ff' : LED_OFF} />
            {i < 7 && <Arrow x={374 + i * 30} y={123} />}
          </g>
        ))}
        <path d={`M 330 125 L 346 125`} stroke={ARROW} strokeWidth={1.5} />
        <text x={348} y={168} fontSize={10} fill="#c8cfdd">
          {l('pixel 0 = první LED u desky', 'pixel 0 = the first LED at the board')}
        </text>
        {chip === 'apa102' && (
          <text x={348} y={90} fontSize={10} fill="#c8cfdd">
            {l('na konci: CO/DO → další pásek (nebo nic)', 'at the end: CO/DO → next strip (or nothing)')}
          </text>
        )}
      </svg>
      <p className="wire-note" aria-live="polite">
        {active
          ? `${active.pad} → ${active.input}: ${active.note[lang]}`
          : l('Najeďte na vodič pro podrobnosti.', 'Hover a wire for details.')}
      </p>
      {chip === 'apa102' ? (
        <p className="demo-note">
          {l(
            'APA102 má výchozí pořadí barev BGR: při testu cyklu RGB se musí jako první rozsvítit červená.',
            'APA102 defaults to the BGR colour order, so red must light first in the RGB cycle test.',
          )}
        </p>
      ) : (
        <p className="demo-note" role="note">
          {'⚠ '}
          {l(
            'Od firmwaru 3.2 deska v2 A02 řídí WS2812/SK6812 přes RMT na CON4, CON5 zůstává nezapojená. Starší firmware přejde na APA102 a pásek zůstane tmavý.',
            'From firmware 3.2 board v2 A02 drives WS2812/SK6812 through RMT on CON4 with CON5 unconnected; older firmware falls back to APA102 and the strip stays dark.',
          )}
        </p>
      )}
    </WidgetCard>
  );
}

const DRAWN = 9;

export function DoubleSidedPoi() {
  const l = useL();
  const lang = useLang();
  const [mode, setMode] = useState<PoiWiring>('parallel');
  const f = poiFigures(mode);
  // Each drawn LED stands for a run of the real 72: its label is the real LED's pixel.
  const real = (j: number) => Math.round((j * (POI_SIDE_LEDS - 1)) / (DRAWN - 1));
  const ledY = (j: number) => 70 + j * 20;
  const side = (s: 'A' | 'B', x: number) => (
    <g key={s} data-side={s}>
      <text x={x} y={55} fontSize={11} textAnchor="middle" fill="#c8cfdd">
        {l('strana', 'side')} {s}
      </text>
      {Array.from({ length: DRAWN }, (_, j) => (
        <g key={j}>
          <rect
            x={x - 7}
            y={ledY(j) - 7}
            width={14}
            height={14}
            rx={3}
            fill={s === 'A' ? '#20e0ff' : '#ff4f7a'}
            opacity={0.35 + (0.65 * (DRAWN - j)) / DRAWN}
          />
          {(j === 0 || j === DRAWN - 1) && (
            <text
              x={s === 'A' ? x - 14 : x + 14}
              y={ledY(j) + 4}
              fontSize={10}
              textAnchor={s === 'A' ? 'end' : 'start'}
              fill="#e8ecf5"
              data-pixel={poiPixel(mode, s, real(j))}
            >
              {poiPixel(mode, s, real(j))}
            </text>
          )}
        </g>
      ))}
    </g>
  );
  return (
    <WidgetCard
      title={l('Oboustranné vizuální poi', 'Double-sided visual poi')}
      actions={
        <SegmentedChoice
          label={l('Zapojení', 'Wiring')}
          value={mode}
          options={[
            { value: 'parallel', label: l('Paralelně', 'Parallel') },
            { value: 'series', label: l('Za sebou', 'In series') },
          ]}
          onChange={setMode}
        />
      }
    >
      <svg
        viewBox="0 0 300 280"
        style={{ width: '100%', maxWidth: 360, background: BG, borderRadius: 8 }}
        role="img"
        aria-label={l('Dvě strany poi', 'The two sides of the poi')}
      >
        <rect x={110} y={8} width={80} height={26} rx={6} fill="#0f3d2a" stroke="#2f7a55" />
        <text x={150} y={25} fontSize={10} textAnchor="middle" fill="#7fc9a0">
          DATA · CLK
        </text>
        {mode === 'parallel' ? (
          <path
            d="M 150 34 L 150 45 M 150 45 Q 120 45 120 63 M 150 45 Q 180 45 180 63"
            fill="none"
            stroke="#20e0ff"
            strokeWidth={2}
          />
        ) : (
          <path
            d={`M 140 34 Q 120 40 120 63 M 120 ${ledY(DRAWN - 1) + 7} Q 150 ${ledY(DRAWN - 1) + 30} 180 ${ledY(DRAWN - 1) + 7}`}
            fill="none"
            stroke="#20e0ff"
            strokeWidth={2}
          />
        )}
        {side('A', 120)}
        {side('B', 180)}
        <text x={150} y={272} fontSize={10} textAnchor="middle" fill="#9aa3b5">
          {l('špička', 'tip')}
        </text>
      </svg>
      <Stats>
        <Stat label={l('pixelů v show', 'pixels in the show')} value={fmtNumber(lang, f.showPixels)} tone="accent" />
        <Stat label={l('LED s odběrem proudu', 'LEDs drawing current')} value={fmtNumber(lang, f.currentLeds)} />
      </Stats>
      <p className="demo-note">
        {mode === 'parallel'
          ? l(
              'DATA a CLK se rozdělí do obou stran: show drží 72 pixelů a obě strany ukazují totéž, proud ale teče do 144 LED.',
              'DATA and CLK split to both sides: the show holds 72 pixels and both sides show the same, but the current is that of 144 LEDs.',
            )
          : l(
              'Výstup strany A pokračuje na špičce do strany B: profil má 144 pixelů se stranou B obráceně. Každá strana může ukázat jiný obrázek, dat je ale dvakrát víc a nejvyšší rychlost sloupců je nižší.',
              'Side A’s output continues into side B at the tip: a profile of 144 pixels with side B reversed. Each side can show a different picture, but there is double the data and a lower maximum column rate.',
            )}
      </p>
    </WidgetCard>
  );
}

export function ParallelBranches(props: { prop?: unknown }) {
  const l = useL();
  const lang = useLang();
  const [prop, setProp] = useState<BranchProp>(() => branchProp(props.prop));
  const [buffer, setBuffer] = useState(true);
  const angles = branchAngles(prop);
  const n = angles.length;
  const profile = useMemo(() => builtinProfile(BRANCH_PROFILES[prop]), [prop]);
  const cx = 200;
  const cy = prop === 'fan' ? 200 : 120;
  const R = prop === 'fan' ? 150 : 70;
  // The fan's ribs start at its hub; the dragon's branches at the two heads of the staff.
  const origin = (a: number): [number, number] =>
    prop === 'fan' ? [cx, cy] : [cx + (Math.cos((a * Math.PI) / 180) < 0 ? -110 : 110), cy];
  const tip = (a: number): [number, number] => {
    const [ox, oy] = origin(a);
    return [ox + R * Math.cos((a * Math.PI) / 180), oy - R * Math.sin((a * Math.PI) / 180)];
  };
  return (
    <WidgetCard
      title={l('Paralelní větve: vějíř a drak', 'Parallel branches: fan and dragon')}
      actions={
        <>
          <SegmentedChoice
            label={l('Rekvizita', 'Prop')}
            value={prop}
            options={[
              { value: 'fan', label: l('Vějíř, 7 žeber', 'Fan, 7 ribs') },
              { value: 'dragon', label: l('Drak 2×3', 'Dragon 2×3') },
            ]}
            onChange={setProp}
          />
          <label className="ctl-choice">
            <span className="ctl-label">{l('Budič 74LVC245', '74LVC245 buffer')}</span>
            <input
              type="checkbox"
              role="switch"
              checked={buffer}
              onChange={(e) => setBuffer(e.target.checked)}
              aria-label={l('Budič 74LVC245', '74LVC245 buffer')}
            />
          </label>
        </>
      }
    >
      <svg
        viewBox="0 0 400 240"
        style={{ width: '100%', maxWidth: 480, background: BG, borderRadius: 8 }}
        role="img"
        aria-label={l('Větve', 'Branches')}
      >
        {prop === 'fan' && (
          <path
            d={`M ${tip(0)[0]} ${tip(0)[1]} A ${R} ${R} 0 0 0 ${tip(180)[0]} ${tip(180)[1]}`}
            fill="none"
            stroke="#ffd02a"
            strokeWidth={3}
            opacity={0.85}
            data-arc="series"
          />
        )}
        {prop === 'dragon' && (
          <line x1={cx - 110} y1={cy} x2={cx + 110} y2={cy} stroke="#5a6275" strokeWidth={6} strokeLinecap="round" />
        )}
        {angles.map((a, i) => {
          const [x, y] = tip(a);
          const [ox, oy] = origin(a);
          return (
            <line
              key={i}
              data-branch={i}
              x1={ox}
              y1={oy}
              x2={x}
              y2={y}
              stroke={i === 0 ? '#ffd02a' : '#20e0ff'}
              strokeWidth={i === 0 ? 5 : 3}
              opacity={i === 0 ? 1 : 0.6}
              strokeLinecap="round"
            />
          );
        })}
        <rect
          x={cx - 26}
          y={cy - 10}
          width={52}
          height={20}
          rx={4}
          fill={buffer ? '#a678ff' : '#0f3d2a'}
          stroke="#e8ecf5"
          strokeWidth={0.6}
        />
        <text x={cx} y={cy + 4} fontSize={9} textAnchor="middle" fill="#f2f5ff">
          {buffer ? '74LVC245' : 'GPIO11'}
        </text>
      </svg>
      <Stats>
        <Stat label={l('větví', 'branches')} value={fmtNumber(lang, n)} />
        <Stat
          label={l('LED s odběrem proudu', 'LEDs drawing current')}
          value={fmtNumber(lang, physicalLedCount(profile))}
        />
        <Stat
          label={l('pixelů v show', 'pixels in the show')}
          value={fmtNumber(lang, profile.pixels.count)}
          tone="accent"
        />
      </Stats>
      <p className="demo-note">
        {buffer
          ? l(
              `Budič žene CLK a DATA do ${n} vstupů; 16 MHz je v pořádku.`,
              `The buffer drives CLK and DATA into the ${n} inputs; 16 MHz is fine.`,
            )
          : l(
              `GPIO11 nese ${n}× větší zátěž: hodiny SPI snižte na 4–8 MHz a vodiče držte krátké.`,
              `GPIO11 carries ${n} times the load: drop the SPI clock to 4–8 MHz and keep the wires short.`,
            )}{' '}
        {l(
          'Proud počítá každou fyzickou LED, show ale drží každý pixel jen jednou.',
          'The current counts every physical LED, while the show holds each pixel once.',
        )}
      </p>
    </WidgetCard>
  );
}
