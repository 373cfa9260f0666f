// A clickable phone with this program on it: import a show, open it (the slots map themselves),
// prepare the props, count in, play, and slide to stop.
import { useEffect, useReducer, useRef, useState } from 'react';
import { useL } from '../../lang';
import { WidgetCard } from '../WidgetCard';
import { useFrame } from './anim';
import {
  COUNTDOWN_STEP_MS,
  minSec,
  MOCK_SHOW_MS,
  mockStep,
  mockStepIndex,
  PREPARE_STEP_MS,
  STOP_AT,
  type MockState,
} from './rules';
import './live.css';

type Tab = 'home' | 'props' | 'shows' | 'play' | 'more';

interface MockProp {
  slot: string;
  pixels: number;
  device: string;
  match: { cs: string; en: string };
}

const MOCK_PROPS: readonly MockProp[] = [
  { slot: 'Poi L', pixels: 20, device: 'Lumaforge-7A3C', match: { cs: 'podle názvu', en: 'by name' } },
  { slot: 'Poi R', pixels: 20, device: 'Lumaforge-19F0', match: { cs: 'podle názvu', en: 'by name' } },
  { slot: 'Staff', pixels: 72, device: 'Lumaforge-5B21', match: { cs: 'podle typu', en: 'by type' } },
  { slot: 'Hoop', pixels: 100, device: 'Lumaforge-C0DE', match: { cs: 'MAC z Atelieru', en: 'MAC from Atelier' } },
];
const SHOW_FILE = 'Fire & Ice.lfshow';

export function StagehandMockup() {
  const l = useL();
  const [state, dispatch] = useReducer(mockStep, { kind: 'empty' } as MockState);
  const [tab, setTab] = useState<Tab>('home');
  const [slide, setSlide] = useState(0);
  const playStart = useRef(0);
  const [playMs, setPlayMs] = useState(0);

  // The timers of preparing (a slot every 550 ms) and of the count-in (a step every 700 ms).
  useEffect(() => {
    if (state.kind !== 'preparing' && state.kind !== 'countdown') return;
    const id = setTimeout(() => dispatch('tick'), state.kind === 'preparing' ? PREPARE_STEP_MS : COUNTDOWN_STEP_MS);
    return () => clearTimeout(id);
  }, [state]);
  useEffect(() => {
    if (state.kind === 'ready') setTab('play');
    if (state.kind === 'playing') {
      playStart.current = performance.now();
      setPlayMs(0);
      setSlide(0);
    }
  }, [state.kind]);
  useFrame((now) => {
    const t = now - playStart.current;
    if (t >= MOCK_SHOW_MS) dispatch('stop');
    else setPlayMs(t);
  }, state.kind === 'playing');

  const act = (a: 'import' | 'open' | 'prepare' | 'play') => {
    dispatch(a);
    if (a === 'import') setTab('shows');
  };
  const onSlide = (v: number) => {
    if (v / 100 > STOP_AT) {
      dispatch('stop');
      setSlide(0);
    } else setSlide(v);
  };

  const readySlots =
    state.kind === 'preparing'
      ? state.ready
      : state.kind === 'opened' || state.kind === 'imported' || state.kind === 'empty'
        ? 0
        : 4;
  const opened = state.kind !== 'empty' && state.kind !== 'imported';
  const prepping = state.kind === 'opened' || state.kind === 'preparing';

  const tabs: { id: Tab; label: string; disabled?: boolean }[] = [
    { id: 'home', label: l('Domů', 'Home') },
    { id: 'props', label: l('Rekvizity', 'Props'), disabled: true },
    { id: 'shows', label: l('Show', 'Shows') },
    { id: 'play', label: l('Hrát', 'Play') },
    { id: 'more', label: l('Další', 'More') },
  ];
  const steps = [
    l('Importujte soubor .lfshow', 'Import the .lfshow file'),
    l('Otevřete show – sloty se přiřadí samy', 'Open the show – the slots map themselves'),
    l('Připravte rekvizity', 'Prepare the props'),
    l('Stiskněte PLAY', 'Press PLAY'),
    l('Zastavte tažením', 'Slide to stop'),
  ];
  const hints: Record<MockState['kind'], string> = {
    empty: l('V záložce Show klepněte na „Importovat soubor“.', 'In Shows, tap “Import file”.'),
    imported: l('Show je v knihovně. Klepněte na „Otevřít“.', 'The show is in the library. Tap “Open”.'),
    opened: l('Sloty jsou přiřazené. Klepněte na „Připravit“.', 'The slots are mapped. Tap “Prepare”.'),
    preparing: l('Rekvizity si stahují show…', 'The props are loading the show…'),
    ready: l('Všechny rekvizity jsou připravené. Stiskněte PLAY.', 'Every prop is ready. Press PLAY.'),
    countdown: l('Odpočet – rekvizity startují společně.', 'Count-in – the props start together.'),
    playing: l('Show hraje. Zastavíte ji tažením jezdce doprava.', 'The show plays. Drag the knob right to stop it.'),
  };
  const current = mockStepIndex(state);

  let screen;
  if (tab === 'home') {
    screen = (
      <>
        <strong>{l('Rekvizity v síti', 'Props on the network')}</strong>
        {MOCK_PROPS.map((p) => (
          <div key={p.device} className="lv-slot">
            <span>{p.device}</span>
            <span className="lv-ok">●</span>
          </div>
        ))}
      </>
    );
  } else if (tab === 'shows') {
    screen =
      state.kind === 'empty' ? (
        <>
          <p className="lv-note">{l('Zatím žádné show.', 'No shows yet.')}</p>
          <button type="button" className="demo-btn lv-btn lv-btn-primary" onClick={() => act('import')}>
            {l('Importovat soubor', 'Import file')}
          </button>
        </>
      ) : (
        <>
          <strong>{SHOW_FILE}</strong>
          {!opened && (
            <button type="button" className="demo-btn lv-btn lv-btn-primary" onClick={() => act('open')}>
              {l('Otevřít', 'Open')}
            </button>
          )}
          {opened &&
            MOCK_PROPS.map((p, i) => (
              <div key={p.slot} className="lv-slot">
                <span>
                  {p.slot} · {p.pixels} px
                  <br />
                  <small className="lv-note">
                    {p.device} ({l(p.match.cs, p.match.en)})
                  </small>
                </span>
                <span className={i < readySlots ? 'lv-ok' : 'lv-note'}>{i < readySlots ? '✓' : '…'}</span>
              </div>
            ))}
          {state.kind === 'opened' && (
            <button type="button" className="demo-btn lv-btn lv-btn-primary" onClick={() => act('prepare')}>
              {l('Připravit', 'Prepare')}
            </button>
          )}
        </>
      );
  } else if (tab === 'play') {
    if (state.kind === 'ready')
      screen = (
        <button type="button" className="lv-play" onClick={() => act('play')}>
          PLAY
        </button>
      );
    else if (state.kind === 'countdown')
      screen = (
        <div className="lv-count" role="status">
          {state.n}
        </div>
      );
    else if (state.kind === 'playing')
      screen = (
        <>
          <strong>{SHOW_FILE}</strong>
          <div className="lv-tc" role="timer">
            {minSec(playMs)} / 3:12
          </div>
          <label className="lv-note">
            {l('Táhněte pro STOP →', 'Slide to STOP →')}
            <input
              className="lv-slide"
              type="range"
              min={0}
              max={100}
              value={slide}
              onChange={(e) => onSlide(Number(e.target.value))}
              onPointerUp={() => setSlide(0)}
              onKeyUp={() => setSlide(0)}
            />
          </label>
        </>
      );
    else
      screen = (
        <p className="lv-note">
          {prepping
            ? l('Nejdřív připravte rekvizity.', 'Prepare the props first.')
            : l('Nejdřív otevřete show.', 'Open a show first.')}
        </p>
      );
  } else {
    screen = (
      <>
        <strong>{l('Set list', 'Set list')}</strong>
        {['Fire & Ice', 'Neon Rain', 'Finale'].map((name, i) => (
          <div key={name} className="lv-slot">
            <span>
              {i + 1}. {name}
            </span>
            <span className="lv-note">{['3:12', '4:05', '2:48'][i]}</span>
          </div>
        ))}
      </>
    );
  }

  return (
    <WidgetCard title={l('Stagehand na telefonu – průvodce', 'The Stagehand on a phone – walkthrough')} wide>
      <div className="lv-mock">
        <div className="lv-phone" role="group" aria-label="Lumaforge Stagehand">
          <div className="lv-phone-top">
            <span>Lumaforge Stagehand</span>
            <span className="lv-badge">DEMO</span>
          </div>
          <div className="lv-screen">{screen}</div>
          <div className="lv-dock" role="tablist" aria-label={l('Dok', 'Dock')}>
            {tabs.map((x) => (
              <button
                key={x.id}
                type="button"
                role="tab"
                aria-selected={x.id === tab}
                disabled={x.disabled}
                onClick={() => setTab(x.id)}
              >
                {x.label}
              </button>
            ))}
          </div>
        </div>
        <div style={{ flex: 1, minWidth: 220, display: 'flex', flexDirection: 'column', gap: 10 }}>
          <ol className="lv-steps">
            {steps.map((s, i) => (
              <li
                key={i}
                aria-current={i === current ? 'step' : undefined}
                className={i < current ? 'lv-done' : undefined}
              >
                {s}
              </li>
            ))}
          </ol>
          <p className="lv-note" role="status">
            {hints[state.kind]}
          </p>
          <div>
            <button
              type="button"
              className="demo-btn lv-btn"
              onClick={() => {
                dispatch('reset');
                setTab('home');
              }}
            >
              {l('↺ Začít znovu', '↺ Start over')}
            </button>
          </div>
        </div>
      </div>
    </WidgetCard>
  );
}
