// What a camera sees during a scan: the identification pattern of the fan, symbol by symbol, on a
// still drawing of the prop.
import { useEffect, useMemo, useRef, useState } from 'react';
import { fmtNumber, useL, useLang } from '../../lang';
import { RangeControl, Stat, Stats } from '../controls';
import { builtinProfile } from '../demoProject';
import { drawThumbnail } from '../thumbnail';
import { WidgetCard } from '../WidgetCard';
import { dataShown, fanPattern, ledColour, SCAN_PROFILE } from './pattern';

const MIN_STEP_MS = 60;
const W = 360;
const H = 240;

export function ScanExplainer() {
  const l = useL();
  const lang = useLang();
  const profile = useMemo(() => builtinProfile(SCAN_PROFILE), []);
  const pattern = useMemo(fanPattern, []);
  const total = pattern.symbols.length;
  const [index, setIndex] = useState(0);
  const [playing, setPlaying] = useState(true);
  const canvas = useRef<HTMLCanvasElement>(null);

  // Read by the timer: a tick already queued when the reader takes the slider must not step past
  // the symbol chosen (the pause reaches the timer only with the next render).
  const running = useRef(true);
  running.current = playing;
  useEffect(() => {
    if (!playing) return;
    const id = setInterval(
      () => {
        if (running.current) setIndex((i) => (i + 1) % total);
      },
      Math.max(MIN_STEP_MS, pattern.symbolMs),
    );
    return () => clearInterval(id);
  }, [playing, total, pattern.symbolMs]);

  useEffect(() => {
    const g = canvas.current?.getContext('2d');
    if (!g) return;
    const scale = 255 / pattern.level;
    drawThumbnail(g, profile, W, H, {
      colors: (px) => ledColour(pattern, index, px).map((c) => Math.round(c * scale)) as [number, number, number],
    });
  }, [index, pattern, profile]);

  const s = pattern.symbols[index]!;
  const kind =
    s.kind === 'data'
      ? l(
          `Data ${s.data! + 1} / ${pattern.dataSymbols}` + (s.half === undefined ? '' : `, ${s.half + 1}. polovina`),
          `Data ${s.data! + 1} / ${pattern.dataSymbols}` + (s.half === undefined ? '' : `, half ${s.half + 1}`),
        )
      : s.kind === 'sync'
        ? l('Synchronizace Barker-7', 'Barker-7 sync')
        : l('Kalibrace a klid', 'Calibration and rest');
  const explain =
    s.kind === 'data'
      ? l(
          'Každá LED ukazuje tři bity svého kódového slova: jeden na červené, jeden na zelené a jeden na modré. Jednička svítí v první polovině symbolu, nula ve druhé, takže kamera vždy vidí jednu změnu.',
          'Every LED shows three bits of its codeword: one on red, one on green and one on blue. A 1 lights in the first half of the symbol and a 0 in the second, so the camera always sees one change.',
        )
      : s.kind === 'sync'
        ? l(
            'Bílá, bílá, bílá, tma, tma, bílá, tma: tuhle řadu kamera najde i v zašuměném záznamu a podle ní ví, kde vzor začíná.',
            'White, white, white, dark, dark, white, dark: the camera finds this run even in a noisy recording and knows from it where the pattern starts.',
          )
        : l(
            'Červená, zelená a modrá ukážou kameře každou barvu zvlášť a tmavé symboly ukážou tmu místnosti; podle nich se čtou datové symboly.',
            'Red, green and blue show the camera each colour on its own and the dark symbols show the room’s darkness; the data symbols are read against them.',
          );

  return (
    <WidgetCard
      title={l('Co vidí kamera při skenování', 'What the camera sees during a scan')}
      hint={l(
        'Vějíř bliká svůj identifikační vzor. Posuvníkem vzor zastavíte a projdete symbol po symbolu.',
        'The fan blinks its identification pattern. The slider pauses it and steps through symbol by symbol.',
      )}
      actions={
        <button type="button" className="pill" onClick={() => setPlaying((p) => !p)} aria-pressed={playing}>
          {playing ? l('Pozastavit', 'Pause') : l('Přehrát', 'Play')}
        </button>
      }
    >
      <canvas ref={canvas} width={W} height={H} style={{ width: '100%', maxWidth: W, background: '#07080c' }} />
      <RangeControl
        label={l('Symbol', 'Symbol')}
        value={index + 1}
        min={1}
        max={total}
        format={(v) => `${v} / ${total}`}
        onChange={(v) => {
          running.current = false;
          setPlaying(false);
          setIndex(Math.min(total, Math.max(1, v)) - 1);
        }}
      />
      <p>
        <strong className="scan-kind">{kind}</strong> — {explain}
      </p>
      <Stats>
        <Stat label={l('LED k nalezení', 'LEDs to find')} value={fmtNumber(lang, pattern.ledCount)} />
        <Stat
          label={l('datové symboly', 'data symbols')}
          value={`${dataShown(pattern, index)} / ${pattern.dataSymbols * pattern.repeats}`}
        />
        <Stat
          label={l('délka vzoru', 'pattern length')}
          value={`${fmtNumber(lang, pattern.durationMs / 1000, 1)} s`}
          tone="accent"
        />
      </Stats>
    </WidgetCard>
  );
}
