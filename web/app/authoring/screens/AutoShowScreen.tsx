// The quick auto-show: pick a song (or the demo song), choose a virtual rig or the props that are
// online, choose a style, and create; then play it in the simulator, save it, or play it on the props.
import { useEffect, useMemo, useRef, useState } from 'react';
import { pushToast } from '../../errors/toasts';
import { addCustomSimShow, simulator } from '../../explore/sim';
import { RIG_PRESETS, rigKey, rosterFromCounts, type RigCounts, DEFAULT_RIG } from '../../explore/sim/virtualRig';
import { useLang } from '../../i18n/current';
import { useT } from '../../i18n/useT';
import { nav } from '../../nav/navStore';
import type { ScreenProps } from '../../nav/routes';
import { transportCommand } from '../../screens/play/Transport';
import { useSession } from '../../session/sessionStore';
import { Button } from '../../ui/Button';
import { haptics } from '../../ui/haptics';
import type { SongAnalysis } from '../analysis/types';
import type { AutoShowStyle } from '../autoshow';
import type { RosterEntry } from '../starter/rig';
import {
  audioExtension,
  buildAutoShow,
  DEFAULT_SEED,
  demoSong,
  keyLabel,
  sectionColor,
  SONG_ACCEPT,
  STYLES,
  variationNumber,
  type AutoShowBuild,
} from './autoshow';
import { ScreenHeader } from './ScreenHeader';
import { songJobs, type JobEvent, type SongJobs } from './songJob';
import './screens.css';

interface Song {
  name: string;
  bytes: Uint8Array;
  ext: string;
  durationMs: number;
  pcm: Float32Array | null;
  analysis: SongAnalysis | null;
}

let jobsFactory: () => SongJobs = () => songJobs();
/** Replaces how songs are decoded and analysed (tests). */
export function setSongJobsForTests(f: (() => SongJobs) | null): void {
  jobsFactory = f ?? (() => songJobs());
}

function Waveform({ pcm, analysis }: { pcm: Float32Array; analysis: SongAnalysis }) {
  const ref = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const c = ref.current;
    const ctx = c?.getContext('2d');
    if (!c || !ctx) return;
    const w = (c.width = Math.max(1, c.clientWidth || 320));
    const h = (c.height = 64);
    ctx.clearRect(0, 0, w, h);
    const per = pcm.length / w;
    for (let x = 0; x < w; x++) {
      let peak = 0;
      for (let i = Math.floor(x * per); i < Math.floor((x + 1) * per); i += 16)
        peak = Math.max(peak, Math.abs(pcm[i] ?? 0));
      const ms = ((x + 0.5) / w) * analysis.durationMs;
      const s = analysis.sections.find((q) => ms >= q.startMs && ms < q.endMs);
      ctx.fillStyle = sectionColor(s?.name ?? '');
      const bar = Math.max(1, peak * h);
      ctx.fillRect(x, (h - bar) / 2, 1, bar);
    }
  }, [pcm, analysis]);
  return <canvas ref={ref} className="au-wave" aria-hidden data-testid="au-wave" />;
}

export default function AutoShowScreen(_props: ScreenProps) {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const devices = useSession((s) => s.devices);
  const importBytes = useSession((s) => s.importBytes);
  const jobs = useMemo(() => jobsFactory(), []);
  useEffect(() => () => jobs.stop(), [jobs]);
  const [song, setSong] = useState<Song | null>(null);
  const [progress, setProgress] = useState<{ label: string; fraction: number } | null>(null);
  const [target, setTarget] = useState<'virtual' | 'real'>('virtual');
  const [rig, setRig] = useState<RigCounts>({ ...DEFAULT_RIG });
  const online = devices.filter((d) => d.online && d.profileId);
  const [picked, setPicked] = useState<string[] | null>(null);
  const selected = picked ?? online.map((d) => d.mac);
  const [style, setStyle] = useState<AutoShowStyle>('energetic');
  const [seed, setSeed] = useState(DEFAULT_SEED);
  const [built, setBuilt] = useState<{ build: AutoShowBuild; from: readonly unknown[] } | null>(null);
  const [running, setRunning] = useState<'sim' | 'save' | 'props' | null>(null);
  const file = useRef<HTMLInputElement>(null);

  const roster: RosterEntry[] = useMemo(
    () =>
      target === 'virtual'
        ? rosterFromCounts(rig, (k, n) => `${k.name[lang]} ${n}`)
        : online
            .filter((d) => selected.includes(d.mac))
            .map((d) => ({ name: d.name, profileId: d.profileId!, mac: d.mac })),
    [target, rig, lang, online, selected],
  );
  // A result holds only for the song, target, rig, selection, style and seed it was made from. It
  // keeps what it was made from and is compared on every render: an effect that cleared it after a
  // change could run after a click on Create that came first, and discard the fresh result.
  const rosterKey = target === 'virtual' ? rigKey(rig) : selected.join(',');
  const inputs = [song, target, rosterKey, style, seed] as const;
  const result = built && built.from.every((v, i) => Object.is(v, inputs[i])) ? built.build : null;

  const phaseLabel = (phase: string) => t(`au.ph.${phase}`);
  const startSong = (
    s: Omit<Song, 'analysis' | 'durationMs' | 'pcm'>,
    source: { pcm: Float32Array } | { bytes: Uint8Array },
  ) => {
    setSong({ ...s, durationMs: 0, pcm: null, analysis: null });
    setProgress({ label: phaseLabel('decoding'), fraction: 0.02 });
    jobs.start(source, (e: JobEvent) => {
      if (e.kind === 'progress') setProgress({ label: phaseLabel(e.phase), fraction: e.fraction });
      else if (e.kind === 'decoded') setSong((o) => o && { ...o, pcm: e.pcm, durationMs: e.durationMs });
      else if (e.kind === 'done') {
        setSong((o) => o && { ...o, analysis: e.analysis });
        setProgress({ label: phaseLabel('done'), fraction: 1 });
      } else {
        setProgress(null);
        pushToast('error', t('au.as.readFailed') + e.message);
      }
    });
  };
  const pickFile = async (f: File) => {
    const bytes = new Uint8Array(await f.arrayBuffer());
    startSong({ name: f.name, bytes, ext: audioExtension(f.name, f.type) }, { bytes });
  };
  const useDemo = () => {
    const d = demoSong();
    startSong({ name: t('au.as.demoName'), bytes: d.wav, ext: 'wav' }, { pcm: d.pcm });
  };

  const createLabel = !song
    ? t('au.as.pickFirst')
    : !song.analysis
      ? t('au.as.analysing')
      : roster.length === 0
        ? t('au.as.pickProps')
        : t('au.as.create');
  const canCreate = !!song?.analysis && roster.length > 0;
  const create = () => {
    if (!song?.analysis) return;
    try {
      haptics.trigger('medium');
      setBuilt({ build: buildAutoShow(song, song.analysis, roster, style, seed, lang), from: inputs });
    } catch (e) {
      pushToast('error', e instanceof Error ? e.message : String(e));
    }
  };

  const save = async () => {
    if (!result) return undefined;
    const { buildShowBundle } = await import('../compiler/compile');
    const { bundle } = buildShowBundle(result.project, { assets: result.assets });
    const entry = await importBytes(bundle, `${result.project.name}.lfshow`);
    return entry;
  };
  const act = async (kind: 'sim' | 'save' | 'props') => {
    if (!result) return;
    setRunning(kind);
    try {
      if (kind === 'sim') {
        const key = `auto:${result.project.id}`;
        await addCustomSimShow(result.project, result.assets, key);
        const sim = simulator();
        sim.setSimSource({ kind: 'custom', key });
        void sim.loadSimShow(lang, true);
        nav.push('explore.simulator', { play: '1' });
      } else if (kind === 'save') {
        if (await save()) pushToast('success', t('au.as.saved'));
      } else {
        const entry = await save();
        if (!entry) return;
        const s = useSession.getState();
        if (!(await s.openShow(entry.id))) return;
        const r = await useSession.getState().prepare();
        if (r && r.failed > 0) pushToast('error', t('au.as.uploadFailed', { n: r.failed }));
        else if (r) await transportCommand((b) => b.play(0));
        nav.tab('play');
      }
    } catch (e) {
      pushToast('error', e instanceof Error ? e.message : String(e));
    } finally {
      setRunning(null);
    }
  };

  const a = song?.analysis ?? null;
  return (
    <section className="au-screen" data-testid="screen-explore.autoshow">
      <ScreenHeader kicker={t('au.as.kicker')} title={t('au.as.title')}>
        <p className="au-line">{t('au.as.line')}</p>
      </ScreenHeader>

      <section className="au-section">
        <h2 className="au-h2">{t('au.as.step1')}</h2>
        <input
          ref={file}
          type="file"
          accept={SONG_ACCEPT}
          hidden
          data-testid="au-song-file"
          onChange={(e) => {
            const f = e.target.files?.[0];
            if (f) void pickFile(f);
            e.target.value = '';
          }}
        />
        {song ? (
          <div className="au-row" data-testid="au-song">
            <div className="au-row-text">
              <span className="au-tile-name">{song.name}</span>
              {a && (
                <span className="au-tile-line" data-testid="au-song-figures">
                  <span data-testid="au-bpm">{Math.round(a.bpm)}</span> {t('au.as.bpm')} · {a.sections.length}{' '}
                  {t('au.as.sections')} · {keyLabel(a.key)} {t('au.as.key')}
                </span>
              )}
            </div>
            <Button variant="ghost" size="sm" onClick={() => file.current?.click()}>
              {t('au.as.change')}
            </Button>
          </div>
        ) : (
          <div className="au-row-actions">
            <Button variant="primary" onClick={() => file.current?.click()}>
              {t('au.as.pick')}
            </Button>
            <span className="au-line">{t('au.as.formats')}</span>
            <Button variant="secondary" onClick={useDemo} data-testid="au-demo">
              {t('au.as.demo')}
            </Button>
          </div>
        )}
        {progress && progress.fraction < 1 && (
          <div data-testid="au-progress">
            <span className="au-line">
              {progress.label} {Math.round(progress.fraction * 100)} %
            </span>
            <div className="au-progress">
              <span style={{ width: `${Math.round(progress.fraction * 100)}%` }} />
            </div>
          </div>
        )}
        {song?.pcm && a && <Waveform pcm={song.pcm} analysis={a} />}
      </section>

      <section className="au-section">
        <h2 className="au-h2">{t('au.as.step2')}</h2>
        <div className="au-chips" role="group" aria-label={t('au.as.step2')}>
          <button
            type="button"
            className={`au-chip ${target === 'virtual' ? 'on' : ''}`}
            aria-pressed={target === 'virtual'}
            onClick={() => setTarget('virtual')}
          >
            {t('au.as.virtual')}
          </button>
          <button
            type="button"
            className={`au-chip ${target === 'real' ? 'on' : ''}`}
            aria-pressed={target === 'real'}
            onClick={() => setTarget('real')}
            data-testid="au-target-real"
          >
            {t('au.as.mine', { n: online.length })}
          </button>
        </div>
        {target === 'virtual' ? (
          <div className="au-chips" role="group" aria-label={t('au.as.virtual')}>
            {RIG_PRESETS.map((p) => {
              const on = rigKey(p.rig) === rigKey(rig);
              return (
                <button
                  key={p.id}
                  type="button"
                  className={`au-chip ${on ? 'on' : ''}`}
                  aria-pressed={on}
                  onClick={() => setRig({ ...p.rig })}
                >
                  {p.name[lang]}
                </button>
              );
            })}
          </div>
        ) : online.length === 0 ? (
          <p className="au-line">{t('au.as.noneOnline')}</p>
        ) : (
          <div className="au-chips" role="group" aria-label={t('au.as.step2')}>
            {online.map((d) => {
              const on = selected.includes(d.mac);
              return (
                <button
                  key={d.mac}
                  type="button"
                  className={`au-chip ${on ? 'on' : ''}`}
                  aria-pressed={on}
                  onClick={() => setPicked(on ? selected.filter((m) => m !== d.mac) : [...selected, d.mac])}
                >
                  {d.name} · {d.profileId} · {d.pixelCount ?? 0} px
                </button>
              );
            })}
          </div>
        )}
      </section>

      <section className="au-section">
        <h2 className="au-h2">{t('au.as.step3')}</h2>
        <div className="au-grid">
          {STYLES.map((s) => (
            <button
              key={s.id}
              type="button"
              className={`au-tile ${style === s.id ? 'on' : ''}`}
              aria-pressed={style === s.id}
              onClick={() => setStyle(s.id)}
            >
              <span className="au-tile-name">
                <span
                  className="au-chip-swatch"
                  style={{ background: s.color, display: 'inline-block', marginRight: 6 }}
                />
                {t(`au.as.style.${s.id}`)}
              </span>
              <span className="au-tile-line">{t(`au.as.style.${s.id}.line`)}</span>
            </button>
          ))}
        </div>
        <Button variant="ghost" size="sm" onClick={() => setSeed((x) => x + 1)} data-testid="au-variation">
          {t('au.as.variation', { n: variationNumber(seed) })}
        </Button>
      </section>

      <Button variant="primary" size="lg" disabled={!canCreate} onClick={create} data-testid="au-create">
        {createLabel}
      </Button>

      {result && (
        <section className="au-section" data-testid="au-result">
          <h2 className="au-h2">{result.project.name}</h2>
          <p className="au-line">
            {t('au.as.counts', {
              clips: result.project.tracks.reduce((n, tr) => n + tr.clips.length, 0),
              sections: result.plan.summary.sections.length,
              props: result.project.devices.length,
            })}
          </p>
          <div className="au-sections" aria-hidden>
            {result.plan.summary.sections.map((s) => (
              <span
                key={s.index}
                style={{
                  flex: Math.max(1, s.end - s.start),
                  background: sectionColor(s.name),
                  opacity: 0.35 + (0.65 * s.tier) / 3,
                }}
              />
            ))}
          </div>
          <div className="au-row-actions">
            <Button variant="secondary" disabled={running !== null} onClick={() => void act('sim')}>
              {t('au.as.play')}
            </Button>
            <Button
              variant="secondary"
              disabled={running !== null}
              onClick={() => void act('save')}
              data-testid="au-save"
            >
              {t('au.as.save')}
            </Button>
            {target === 'real' && (
              <Button
                variant="primary"
                disabled={running !== null}
                onClick={() => void act('props')}
                data-testid="au-upload"
              >
                {t('au.as.upload')}
              </Button>
            )}
          </div>
        </section>
      )}
    </section>
  );
}
