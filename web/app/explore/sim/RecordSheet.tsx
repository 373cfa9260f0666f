// The simulator's record sheet: an MP4 rendered off screen with the music, a live recording of the
// stage canvas and the music, or a long-exposure photo made into a share card.
import { errorMessage } from '../../errors/classify';
import { useEffect, useRef, useState, type RefObject } from 'react';
import { useStore } from 'zustand';
import { renderShareCard, shareFile } from '../../community/share';
import { useT } from '../../i18n/useT';
import { Button } from '../../ui/Button';
import { Segmented } from '../../ui/small';
import { Sheet } from '../../ui/Sheet';
import { loadSharedEngine } from '../engine/engineWasm';
import type { StageViewHandle } from '../stage/StageView';
import { isCancel } from '../video/exportMath';
import { renderStageVideo, webCodecsAvailable } from '../video/stageVideo';
import { simulator } from '.';
import { clipRange, liveType, recordAbility } from './simScreenModel';
import { clipFileName } from './staging';

type Kind = 'mp4' | 'live' | 'photo';
type Result = { blob: Blob; url: string; ext: string; image: boolean };

const LENGTHS = ['5', '8', '15'] as const;
const EXPOSURE_MS = 700;

const canLive = () =>
  typeof MediaRecorder !== 'undefined' &&
  typeof HTMLCanvasElement !== 'undefined' &&
  typeof HTMLCanvasElement.prototype.captureStream === 'function';

const extOf = (mime: string) => (mime.includes('mp4') ? 'mp4' : 'webm');
const nextFrame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
const wait = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export function RecordSheet(props: {
  open: boolean;
  onClose: () => void;
  stage: RefObject<StageViewHandle | null>;
  setExposure: (ms: number | null) => void;
}) {
  const t = useT();
  const sim = simulator();
  const show = useStore(sim.store, (s) => s.show);
  const ability = recordAbility(show, webCodecsAvailable(), canLive());
  const [length, setLength] = useState<(typeof LENGTHS)[number]>('8');
  const [kind, setKind] = useState<Kind>(ability.mp4 ? 'mp4' : ability.live ? 'live' : 'photo');
  const [progress, setProgress] = useState<number | null>(null);
  const [result, setResult] = useState<Result | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [shareText, setShareText] = useState<string | null>(null);
  const abort = useRef<AbortController | null>(null);

  useEffect(() => () => abort.current?.abort(), []);
  useEffect(() => {
    if (result) return () => URL.revokeObjectURL(result.url);
  }, [result]);

  const finish = (blob: Blob, ext: string, image: boolean) =>
    setResult({ blob, url: URL.createObjectURL(blob), ext, image });

  async function recordMp4(signal: AbortSignal) {
    const s = show!;
    const { fromMs, toMs } = clipRange(sim.clock.nowMs(), Number(length) * 1000, s.durationMs);
    const r = await renderStageVideo({
      project: s.project!,
      assets: s.assets!,
      engine: await loadSharedEngine(),
      resolution: { width: 720, height: 1280 },
      fps: 30,
      fromMs,
      toMs,
      camera: { kind: 'orbit', turns: 0.15, height: 1.6, distanceScale: 1.15 },
      quality: 'medium',
      trails: 'eye',
      audio: sim.clock.audioBuffer(),
      caption: true,
      signal,
      onProgress: (p) => setProgress(p.progress),
    });
    finish(new Blob([r.bytes as Uint8Array<ArrayBuffer>], { type: r.mimeType }), 'mp4', false);
  }

  async function recordLive(signal: AbortSignal) {
    const canvas = document.querySelector<HTMLCanvasElement>('[data-testid="sim-stage"] canvas');
    if (!canvas) throw new Error('stage not ready');
    const type = liveType((m) => MediaRecorder.isTypeSupported(m));
    const stream = canvas.captureStream(30);
    for (const tr of sim.clock.audioStream()?.getAudioTracks() ?? []) stream.addTrack(tr);
    const rec = new MediaRecorder(stream, { ...(type ? { mimeType: type } : {}), videoBitsPerSecond: 6_000_000 });
    const chunks: Blob[] = [];
    rec.ondataavailable = (e) => e.data.size > 0 && chunks.push(e.data);
    const stopped = new Promise<void>((r) => (rec.onstop = () => r()));
    if (!sim.clock.playing) sim.clock.play();
    const ms = Number(length) * 1000;
    const started = performance.now();
    rec.start(250);
    const tick = setInterval(() => setProgress(Math.min(1, (performance.now() - started) / ms)), 100);
    const cancelled = new Promise<'cancel'>((r) => signal.addEventListener('abort', () => r('cancel')));
    const outcome = await Promise.race([wait(ms).then(() => 'done' as const), cancelled]);
    clearInterval(tick);
    rec.stop();
    await stopped;
    for (const tr of stream.getVideoTracks()) tr.stop();
    if (outcome === 'cancel') throw new DOMException('Video export cancelled', 'AbortError');
    const mime = rec.mimeType || type || 'video/webm';
    finish(new Blob(chunks, { type: mime }), extOf(mime), false);
  }

  async function recordPhoto() {
    if (!sim.clock.playing) sim.clock.play();
    props.setExposure(EXPOSURE_MS);
    try {
      await wait(EXPOSURE_MS);
      await nextFrame();
      const url = await props.stage.current!.screenshot();
      let blob: Blob;
      try {
        blob = await renderShareCard(url, { title: show?.name ?? '', subtitle: t('sim.rec.subtitle') });
      } catch {
        blob = await (await fetch(url)).blob();
      }
      finish(blob, blob.type.includes('jpeg') ? 'jpg' : 'png', true);
    } finally {
      props.setExposure(null);
    }
  }

  const start = async () => {
    setError(null);
    setResult(null);
    setShareText(null);
    setProgress(0);
    const ctl = new AbortController();
    abort.current = ctl;
    try {
      if (kind === 'mp4') await recordMp4(ctl.signal);
      else if (kind === 'live') await recordLive(ctl.signal);
      else await recordPhoto();
    } catch (e) {
      if (!isCancel(e)) setError(t('sim.rec.failed', { message: errorMessage(e) }));
    } finally {
      abort.current = null;
      setProgress(null);
    }
  };

  const share = async () => {
    if (!result) return;
    const name = clipFileName(show?.name ?? '', new Date(), result.ext);
    const outcome = await shareFile(result.blob, name, show?.name);
    if (outcome === 'cancelled') return;
    setShareText(outcome === 'failed' ? t('sim.rec.shareFailed') : t('sim.rec.saved'));
  };

  const choice = (k: Kind, label: string, ok: boolean, hint?: string | null) => (
    <label className={`sim-choice ${ok ? '' : 'off'}`}>
      <input type="radio" name="sim-rec" checked={kind === k} disabled={!ok} onChange={() => setKind(k)} />
      <span>
        <strong>{label}</strong>
        {hint && <small>{hint}</small>}
      </span>
    </label>
  );

  return (
    <Sheet
      open={props.open}
      onClose={() => {
        abort.current?.abort();
        props.onClose();
      }}
      title={t('sim.rec.title')}
      testId="sim-record"
    >
      {result ? (
        <div className="sim-result" data-testid="sim-result">
          {result.image ? (
            <img src={result.url} alt={show?.name ?? ''} />
          ) : (
            <video src={result.url} autoPlay loop muted playsInline />
          )}
          {shareText && <p role="status">{shareText}</p>}
          <div className="sim-actions">
            <Button onClick={() => void share()}>{t('sim.rec.share')}</Button>
            <Button variant="secondary" onClick={() => setResult(null)}>
              {t('sim.rec.again')}
            </Button>
          </div>
        </div>
      ) : progress !== null ? (
        <div className="sim-recording" data-testid="sim-recording">
          <progress max={1} value={progress} aria-label={t('sim.rec.title')} />
          <span>{t('sim.rec.progress', { pct: Math.round(progress * 100) })}</span>
          {kind !== 'photo' && (
            <Button variant="secondary" onClick={() => abort.current?.abort()} data-testid="sim-rec-cancel">
              {t('sim.rec.cancel')}
            </Button>
          )}
        </div>
      ) : (
        <div className="sim-rec-choices" data-testid="sim-rec-choices">
          <Segmented
            label={t('sim.rec.length')}
            value={length}
            options={LENGTHS.map((l) => ({ value: l, label: t('sim.rec.seconds', { n: l }) }))}
            onChange={setLength}
          />
          {choice('mp4', t('sim.rec.mp4'), ability.mp4, ability.mp4Hint ? t(ability.mp4Hint) : null)}
          {choice('live', t('sim.rec.live'), ability.live)}
          {choice('photo', t('sim.rec.photo'), true)}
          {!ability.mp4 && !ability.live && <p className="muted">{t('sim.rec.noVideo')}</p>}
          {error && (
            <p className="sim-rec-error" role="alert">
              {error}
            </p>
          )}
          <Button onClick={() => void start()} data-testid="sim-rec-start">
            {t('sim.rec.start')}
          </Button>
        </div>
      )}
    </Sheet>
  );
}
