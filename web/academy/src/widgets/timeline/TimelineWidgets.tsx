// The timeline page's widgets: a five-step tutorial on a small two-prop project with undo, and a
// master brightness curve edited on a pinned lane. Both draw with the authoring timeline's view and
// change their own copy of a project only through the show model's commands and an undo history.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import type { Command } from '../../../../app/authoring/commands/apply';
import { UndoHistory } from '../../../../app/authoring/commands/undo';
import { getEffect } from '../../../../app/authoring/model/effects';
import type { EffectType, Project } from '../../../../app/authoring/model/schema';
import { useL, useLang } from '../../lang';
import { DemoClock } from '../DemoClock';
import { useDemoPlayer } from '../DemoPlayer';
import { builtinProfile } from '../demoProject';
import { StripView, type StripDevice } from '../StripView';
import { WidgetCard } from '../WidgetCard';
import {
  brightnessCommand,
  brightnessLane,
  currentStep,
  deleteCommand,
  duplicateCommand,
  envelopeProject,
  MINI_DURATION_MS,
  miniTimelineProject,
  NEW_CLIP_EFFECTS,
  newClipCommand,
  placementCommand,
  timelineTracks,
  tutorialSteps,
} from './miniProject';
import { TimelineView, type ClipPlacement, type ClipsChangeKind, type TimelineCommand } from './TimelineView';
import './timeline.css';

const PLAYHEAD_REFRESH_MS = 120;
const TEMPO = { bpm: 120, offsetMs: 0, beatsPerBar: 4 };

/** A project owned by the widget, changed only through its undo history. */
function useEditedProject(make: () => Project) {
  const [project, setProject] = useState(make);
  const ref = useRef(project);
  const [, setTick] = useState(0);
  const history = useMemo(
    () =>
      new UndoHistory({
        get: () => ref.current,
        set: (p) => {
          ref.current = p;
          setProject(p);
        },
      }),
    [],
  );
  useEffect(() => history.subscribe(() => setTick((n) => n + 1)), [history]);
  const run = (command: Command) => {
    try {
      history.dispatch(command);
    } catch (e) {
      // A refused edit (a locked track, a clip too short) leaves the project as it was.
      console.warn('[academy demo]', e);
    }
  };
  return { project, history, run };
}

/** The show time of a demo clock, read every `everyMs`. */
function usePlayhead(clock: DemoClock, everyMs: number) {
  const [t, setT] = useState(() => clock.nowMs());
  useEffect(() => {
    const id = setInterval(() => setT(clock.nowMs()), everyMs);
    return () => clearInterval(id);
  }, [clock, everyMs]);
  return [t, setT] as const;
}

const stripDevices = (project: Project): StripDevice[] =>
  project.devices.map((d) => ({ id: d.id, label: d.name, profile: builtinProfile(d.profileId) }));

const isUndoKey = (e: KeyboardEvent) => (e.ctrlKey || e.metaKey) && !e.shiftKey && e.key.toLowerCase() === 'z';

export function MiniTimeline() {
  const l = useL();
  const lang = useLang();
  const { project, history, run } = useEditedProject(miniTimelineProject);
  const clock = useMemo(() => new DemoClock(0, false, MINI_DURATION_MS), []);
  const [playhead, setPlayhead] = usePlayhead(clock, PLAYHEAD_REFRESH_MS);
  const [playing, setPlaying] = useState(false);
  const [played, setPlayed] = useState(false);
  const [undone, setUndone] = useState(false);
  const [selected, setSelected] = useState<string[]>([]);
  const [effect, setEffect] = useState<EffectType>('strobe');
  const state = useDemoPlayer(project);
  const tracks = useMemo(() => timelineTracks(project, lang), [project, lang]);
  const devices = useMemo(() => stripDevices(project), [project]);

  const togglePlay = () => {
    const next = !clock.playing;
    clock.setPlaying(next);
    setPlaying(next);
    if (next) setPlayed(true);
    setPlayhead(clock.nowMs());
  };
  const undo = () => {
    if (history.undo()) setUndone(true);
  };
  const onClipsChange = (changes: ClipPlacement[], kind: ClipsChangeKind) => {
    if (kind === 'duplicate') run(duplicateCommand(project, changes));
    else run(placementCommand(project, changes, kind === 'move' ? 'Move clips' : 'Resize clip'));
  };
  const onCommand = (c: TimelineCommand) => {
    if (c === 'delete' && selected.length) {
      run(deleteCommand(selected));
      setSelected([]);
    } else if (c === 'deselect') setSelected([]);
    else if (c === 'selectAll') setSelected(project.tracks.flatMap((t) => t.clips.map((x) => x.id)));
  };
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (isUndoKey(e)) {
      e.preventDefault();
      undo();
    } else if (e.key === ' ' && (e.target as HTMLElement).tagName !== 'BUTTON') {
      e.preventDefault();
      togglePlay();
    }
  };

  const done = tutorialSteps(project, { played, undone });
  const current = currentStep(done);
  const steps = [
    l(
      'Přesuňte modrou honičku tak, aby začínala na 2. taktu (2 s).',
      'Move the blue chase so that it starts at bar 2 (2 s).',
    ),
    l('Roztáhněte fialovou duhu až na konec.', 'Stretch the purple rainbow to the end.'),
    l('Dvojklikem přidejte klip na stopu Poi.', 'Add a clip on the Poi track by double-click.'),
    l('Stiskněte Přehrát.', 'Press Play.'),
    l('Něco pokazte a vraťte to zpět.', 'Break something and undo it.'),
  ];

  return (
    <WidgetCard
      title={l('Časová osa v pěti krocích', 'The timeline in five steps')}
      hint={l(
        'Táhněte klipy a jejich okraje, dvojklikem přidejte klip; Ctrl+Z vrací, mezerník spouští přehrávání.',
        'Drag clips and their edges, double-click to add a clip; Ctrl+Z undoes, Space plays.',
      )}
      wide
      className="tl-demo"
      actions={
        <>
          <button type="button" className="demo-btn" onClick={togglePlay} data-action="play">
            {playing ? l('❚❚ Pauza', '❚❚ Pause') : l('▶ Přehrát', '▶ Play')}
          </button>
          <button type="button" className="demo-btn" onClick={undo} disabled={!history.canUndo} data-action="undo">
            {l('↶ Zpět', '↶ Undo')}
          </button>
        </>
      }
    >
      <div className="tl-wrap" onKeyDown={onKeyDown}>
        <ol className="tl-steps" aria-label={l('Kroky', 'Steps')}>
          {steps.map((text, i) => {
            const status = done[i] ? 'done' : i === current ? 'current' : 'pending';
            return (
              <li key={i} className={`tl-step tl-step-${status}`} data-status={status}>
                <span className="tl-step-mark" aria-hidden="true">
                  {done[i] ? '✓' : i + 1}
                </span>
                {text}
              </li>
            );
          })}
        </ol>
        {current < 0 && (
          <p className="tl-done" role="status">
            {l('Hotovo! To je celý trik časové osy.', 'Done! That is the whole trick of the timeline.')}
          </p>
        )}
        <div className="tl-chips" role="group" aria-label={l('Efekt pro nový klip:', 'Effect for a new clip:')}>
          <span className="tl-chips-label">{l('Efekt pro nový klip:', 'Effect for a new clip:')}</span>
          {NEW_CLIP_EFFECTS.map((e) => (
            <button
              key={e}
              type="button"
              className="demo-chip demo-chip-small"
              aria-pressed={e === effect}
              onClick={() => setEffect(e)}
            >
              {getEffect(e).label[lang]}
            </button>
          ))}
        </div>
        <TimelineView
          tracks={tracks}
          durationMs={MINI_DURATION_MS}
          tempo={TEMPO}
          snap="beat"
          initialView={{ startMs: 0, pxPerMs: 0.05 }}
          headerWidth={110}
          showMinimap={false}
          playheadMs={playhead}
          selectedClipIds={selected}
          ariaLabel={l('Časová osa', 'Timeline')}
          onSelectClips={setSelected}
          onSeek={(t) => {
            clock.seek(t);
            setPlayhead(t);
          }}
          onClipsChange={onClipsChange}
          onEmptyDoubleClick={(track, t) => {
            const c = newClipCommand(track.id, t, effect);
            if (c) run(c);
          }}
          onCommand={onCommand}
        />
        <StripView devices={devices} getColors={state.player.getColors} clock={clock} rowHeight={20} labelWidth={110} />
        {state.error && <p className="tl-error">{state.error}</p>}
      </div>
    </WidgetCard>
  );
}

export function EnvelopeDemo() {
  const l = useL();
  const lang = useLang();
  const { project, history, run } = useEditedProject(envelopeProject);
  const clock = useMemo(() => new DemoClock(0, true, MINI_DURATION_MS), []);
  const state = useDemoPlayer(project);
  const tracks = useMemo(() => timelineTracks(project, lang), [project, lang]);
  const lane = useMemo(() => brightnessLane(project, lang), [project, lang]);
  const devices = useMemo(() => stripDevices(project), [project]);
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (isUndoKey(e)) {
      e.preventDefault();
      history.undo();
    }
  };
  return (
    <WidgetCard
      title={l('Obálka hlavního jasu', 'A master brightness envelope')}
      hint={l(
        'Táhněte body křivky, klikem na čáru přidáte bod, dvojklikem na bod ho smažete; Ctrl+Z vrací.',
        'Drag the curve’s points, click the line to add a point, double-click a point to delete it; Ctrl+Z undoes.',
      )}
      wide
      className="tl-demo"
    >
      <div className="tl-wrap" onKeyDown={onKeyDown}>
        <StripView devices={devices} getColors={state.player.getColors} clock={clock} rowHeight={22} labelWidth={110} />
        <TimelineView
          tracks={tracks}
          pinnedLanes={[lane]}
          durationMs={MINI_DURATION_MS}
          tempo={TEMPO}
          snap="off"
          headerWidth={110}
          showMinimap={false}
          playing
          getLiveTime={() => clock.nowMs()}
          followPlayhead={false}
          ariaLabel={l('Časová osa s křivkou jasu', 'Timeline with the brightness curve')}
          onSeek={(t) => clock.seek(t)}
          onLaneChange={(_lane, points) => run(brightnessCommand(points))}
        />
        {state.error && <p className="tl-error">{state.error}</p>}
      </div>
    </WidgetCard>
  );
}
