// Light painting: the phone shows one column of a picture at a time, by where it points (gyro) or
// by the time since the touch (timed), for a long-exposure photo of the sweep.
import { useEffect, useMemo, useRef, useState } from 'react';
import { paintStrip } from '../../explore/lightstick/stripPainter';
import { useT } from '../../i18n/useT';
import { nav } from '../../nav/navStore';
import type { ScreenProps } from '../../nav/routes';
import { Button } from '../../ui/Button';
import { haptics } from '../../ui/haptics';
import { Sheet } from '../../ui/Sheet';
import { Range, Segmented, Switch } from '../../ui/small';
import { renderHeart, renderRainbowWave, renderStar } from '../starter/pictures';
import { columnForAngle, columnForTime, columnPixels, type Picture } from './column';
import {
  PICTURE_HEIGHT,
  photoPicture,
  requestMotionPermission,
  textPicture,
  watchHeading,
  type HeadingState,
} from './lightpaint';
import './screens.css';

type Kind = 'text' | 'heart' | 'star' | 'rainbow' | 'photo';
const KINDS: readonly Kind[] = ['text', 'heart', 'star', 'rainbow', 'photo'];
const MAX_TEXT = 24;

function PicturePreview({ picture }: { picture: Picture }) {
  const ref = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const c = ref.current;
    const ctx = c?.getContext('2d');
    if (!c || !ctx) return;
    c.width = picture.width;
    c.height = picture.height;
    const img = ctx.createImageData(picture.width, picture.height);
    img.data.set(picture.data.subarray(0, img.data.length));
    ctx.putImageData(img, 0, 0);
  }, [picture]);
  return (
    <canvas
      ref={ref}
      className="au-lp-preview"
      data-testid="lp-preview"
      data-size={`${picture.width}x${picture.height}`}
      aria-hidden
    />
  );
}

export default function LightPaintScreen(_props: ScreenProps) {
  const t = useT();
  const [kind, setKind] = useState<Kind>('text');
  const [text, setText] = useState('LUMAFORGE');
  const [rainbow, setRainbow] = useState(true);
  const [photo, setPhoto] = useState<Picture | null>(null);
  const [mode, setMode] = useState<'gyro' | 'timed'>('gyro');
  const [arc, setArc] = useState(70);
  const [rate, setRate] = useState(240);
  const [rightToLeft, setRightToLeft] = useState(false);
  const [sheet, setSheet] = useState(true);
  const [painting, setPainting] = useState(false);
  const [gyro, setGyro] = useState<HeadingState>({ heading: null, gyroAvailable: null });
  const canvas = useRef<HTMLCanvasElement>(null);
  const start = useRef({ heading: 0, time: 0, column: -1 });
  const watcher = useRef<ReturnType<typeof watchHeading> | null>(null);
  const headingRef = useRef<number | null>(null);
  headingRef.current = gyro.heading;

  useEffect(() => {
    const w = watchHeading(window, setGyro);
    watcher.current = w;
    return () => w.stop();
  }, []);

  const picture: Picture | null = useMemo(() => {
    if (kind === 'text') return textPicture(text.trim() || ' ', PICTURE_HEIGHT, 20, rainbow);
    if (kind === 'heart') return renderHeart(PICTURE_HEIGHT);
    if (kind === 'star') return renderStar(PICTURE_HEIGHT);
    if (kind === 'rainbow') return renderRainbowWave(Math.round(PICTURE_HEIGHT * 1.4), PICTURE_HEIGHT);
    return photo;
  }, [kind, text, rainbow, photo]);

  // The drawing loop: one column per animation frame, black while not painting.
  useEffect(() => {
    const c = canvas.current;
    if (!c || !picture) return;
    let raf = 0;
    let buf: Uint8Array = new Uint8Array(picture.height * 3);
    const black = new Uint8Array(picture.height * 3);
    const frame = () => {
      raf = requestAnimationFrame(frame);
      const dpr = Math.min(2, window.devicePixelRatio || 1);
      const w = Math.max(1, Math.round(c.clientWidth * dpr));
      const h = Math.max(1, Math.round(c.clientHeight * dpr));
      if (c.width !== w) c.width = w;
      if (c.height !== h) c.height = h;
      const ctx = c.getContext('2d');
      if (!ctx) return;
      let col = -1;
      if (painting) {
        const heading = headingRef.current;
        col =
          mode === 'gyro' && heading !== null
            ? columnForAngle(heading, start.current.heading, arc, picture.width, !rightToLeft)
            : columnForTime(
                performance.now() - start.current.time,
                rate,
                picture.width,
                Math.round(0.4 * picture.width),
              );
      }
      start.current.column = col;
      c.dataset.column = String(col);
      const rgb = col < 0 ? black : (buf = columnPixels(picture, col, buf));
      let level = 0;
      for (let i = 0; i < rgb.length; i++) level += rgb[i]!;
      c.dataset.level = String(level);
      paintStrip(ctx, rgb, picture.height, { width: w, height: h, style: 'dots', gain: 1, topFirst: true });
    };
    raf = requestAnimationFrame(frame);
    return () => cancelAnimationFrame(raf);
  }, [picture, painting, mode, arc, rate, rightToLeft]);

  const begin = () => {
    if (sheet || painting) return;
    haptics.trigger('medium');
    start.current = { heading: headingRef.current ?? 0, time: performance.now(), column: -1 };
    setPainting(true);
  };
  const askMotion = async () => {
    const granted = await requestMotionPermission();
    if (granted !== null) watcher.current?.setAvailable(granted);
  };
  const startPainting = async () => {
    await askMotion();
    setSheet(false);
    try {
      await document.documentElement.requestFullscreen?.();
    } catch {
      /* a refused full screen is ignored */
    }
  };

  return (
    <section
      className="au-lp"
      data-testid="screen-explore.lightpaint"
      data-painting={painting ? '1' : '0'}
      data-gyro={String(gyro.gyroAvailable)}
    >
      <canvas
        ref={canvas}
        data-testid="lp-canvas"
        onPointerDown={begin}
        onPointerUp={() => mode === 'timed' && setPainting(false)}
        onPointerCancel={() => setPainting(false)}
      />
      {painting
        ? mode === 'gyro' && (
            <div className="au-lp-done">
              <Button
                variant="glass"
                onClick={() => {
                  haptics.trigger('light');
                  setPainting(false);
                }}
                data-testid="lp-done"
              >
                {t('au.lp.done')}
              </Button>
            </div>
          )
        : !sheet && (
            <div className="au-lp-overlay">
              {picture && <PicturePreview picture={picture} />}
              <strong>{mode === 'gyro' ? t('au.lp.faceCamera') : t('au.lp.hold')}</strong>
              <span>{mode === 'gyro' ? t('au.lp.sweepArc', { arc }) : t('au.lp.evenPace')}</span>
              <div className="au-row-actions">
                <Button variant="glass" onClick={() => nav.back()}>
                  {t('au.lp.back')}
                </Button>
                <Button variant="glass" onClick={() => setSheet(true)} data-testid="lp-edit">
                  {t('au.lp.edit')}
                </Button>
              </div>
            </div>
          )}
      <Sheet
        open={sheet}
        onClose={() => setSheet(false)}
        kicker={t('au.lp.kicker')}
        title={t('au.lp.title')}
        testId="lp-sheet"
      >
        <div className="au-sheet">
          <p className="au-line">{t('au.lp.intro')}</p>
          <div className="au-chips" role="group" aria-label={t('au.lp.title')}>
            {KINDS.map((k) => (
              <button
                key={k}
                type="button"
                className={`au-chip ${kind === k ? 'on' : ''}`}
                aria-pressed={kind === k}
                onClick={() => setKind(k)}
                data-testid={`lp-kind-${k}`}
              >
                {t(`au.lp.kind.${k}`)}
              </button>
            ))}
          </div>
          {kind === 'text' && (
            <>
              <input
                className="au-input"
                maxLength={MAX_TEXT}
                value={text}
                aria-label={t('au.lp.text')}
                onChange={(e) => setText(e.target.value.slice(0, MAX_TEXT))}
                data-testid="lp-text"
              />
              <div className="au-param-head">
                <span>{t('au.lp.rainbowColours')}</span>
                <Switch checked={rainbow} onChange={setRainbow} label={t('au.lp.rainbowColours')} />
              </div>
            </>
          )}
          {kind === 'photo' && (
            <label className="au-chip" style={{ justifySelf: 'start' }}>
              {photo ? t('au.lp.chooseAnother') : t('au.lp.choose')}
              <input
                type="file"
                accept="image/*"
                hidden
                data-testid="lp-photo"
                onChange={(e) => {
                  const f = e.target.files?.[0];
                  e.target.value = '';
                  if (f) photoPicture(f, PICTURE_HEIGHT).then(setPhoto, () => undefined);
                }}
              />
            </label>
          )}
          {picture && <PicturePreview picture={picture} />}
          <Segmented
            value={mode}
            options={[
              { value: 'gyro', label: t('au.lp.gyro') },
              { value: 'timed', label: t('au.lp.timed') },
            ]}
            onChange={setMode}
            label={t('au.lp.mode')}
          />
          {mode === 'gyro' ? (
            <>
              {gyro.gyroAvailable === false && (
                <div className="au-warning" data-testid="lp-nogyro">
                  {t('au.lp.noGyro')}{' '}
                  <Button variant="ghost" size="sm" onClick={() => void askMotion()}>
                    {t('au.lp.allow')}
                  </Button>
                </div>
              )}
              <div className="au-param">
                <div className="au-param-head">
                  <span>{t('au.lp.arc')}</span>
                  <span>{arc}°</span>
                </div>
                <Range value={arc} min={20} max={160} onChange={setArc} label={t('au.lp.arc')} />
              </div>
              <div className="au-param-head">
                <span>{t('au.lp.rtl')}</span>
                <Switch checked={rightToLeft} onChange={setRightToLeft} label={t('au.lp.rtl')} />
              </div>
            </>
          ) : (
            <div className="au-param">
              <div className="au-param-head">
                <span>{t('au.lp.rate')}</span>
                <span>
                  {rate}
                  {t('au.lp.colPerSec')}
                </span>
              </div>
              <Range value={rate} min={40} max={600} step={10} onChange={setRate} label={t('au.lp.rate')} />
            </div>
          )}
          <Button variant="primary" disabled={!picture} onClick={() => void startPainting()} data-testid="lp-start">
            {t('au.lp.start')}
          </Button>
        </div>
      </Sheet>
    </section>
  );
}
