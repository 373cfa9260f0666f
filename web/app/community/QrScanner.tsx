// The in-page QR scanner: the rear camera (video only), one detection per animation frame with
// the platform's barcode detector, else a canvas frame (at most 640 px wide) decoded by jsQR
// without inverted images. The first text found stops the camera and is handed on once.
import { useEffect, useRef, useState } from 'react';

export function cameraAvailable(nav: Navigator | undefined = globalThis.navigator): boolean {
  return !!nav?.mediaDevices && typeof nav.mediaDevices.getUserMedia === 'function';
}

interface Detector {
  detect(source: CanvasImageSource): Promise<{ rawValue: string }[]>;
}

type JsQr = (
  data: Uint8ClampedArray,
  w: number,
  h: number,
  o: { inversionAttempts: 'dontInvert' },
) => {
  data: string;
} | null;

function platformDetector(): Detector | null {
  const D = (globalThis as { BarcodeDetector?: new (o: { formats: string[] }) => Detector }).BarcodeDetector;
  if (!D) return null;
  try {
    return new D({ formats: ['qr_code'] });
  } catch {
    return null;
  }
}

export function QrScanner({ onResult, onError }: { onResult: (text: string) => void; onError: (e: unknown) => void }) {
  const video = useRef<HTMLVideoElement>(null);
  const [running, setRunning] = useState(false);
  const done = useRef(false);
  const result = useRef(onResult);
  const error = useRef(onError);
  result.current = onResult;
  error.current = onError;

  useEffect(() => {
    let stream: MediaStream | null = null;
    let frame = 0;
    let stopped = false;
    let detector: Detector | null = platformDetector();
    let jsqr: JsQr | null = null;
    const canvas = document.createElement('canvas');
    const stop = () => {
      stopped = true;
      cancelAnimationFrame(frame);
      for (const tr of stream?.getTracks() ?? []) tr.stop();
    };
    const found = (text: string) => {
      if (done.current) return;
      done.current = true;
      stop();
      result.current(text);
    };
    const viaCanvas = async (v: HTMLVideoElement): Promise<string | null> => {
      if (!jsqr) jsqr = ((await import('jsqr')).default as unknown as JsQr) ?? null;
      const scale = Math.min(1, 640 / (v.videoWidth || 640));
      const w = Math.max(1, Math.round((v.videoWidth || 640) * scale));
      const h = Math.max(1, Math.round((v.videoHeight || 480) * scale));
      canvas.width = w;
      canvas.height = h;
      const ctx = canvas.getContext('2d', { willReadFrequently: true });
      if (!ctx || !jsqr) return null;
      ctx.drawImage(v, 0, 0, w, h);
      const img = ctx.getImageData(0, 0, w, h);
      return jsqr(img.data, w, h, { inversionAttempts: 'dontInvert' })?.data ?? null;
    };
    const tick = async () => {
      const v = video.current;
      if (stopped || !v) return;
      if (v.readyState >= 2) {
        let text: string | null = null;
        if (detector) {
          try {
            text = (await detector.detect(v))[0]?.rawValue ?? null;
          } catch {
            detector = null;
          }
        } else {
          try {
            text = await viaCanvas(v);
          } catch {
            text = null;
          }
        }
        if (text) return found(text);
      }
      if (!stopped) frame = requestAnimationFrame(() => void tick());
    };
    (async () => {
      try {
        stream = await navigator.mediaDevices.getUserMedia({ video: { facingMode: 'environment' }, audio: false });
        if (stopped) return stop();
        const v = video.current;
        if (!v) return stop();
        v.srcObject = stream;
        await v.play();
        if (stopped) return;
        setRunning(true);
        frame = requestAnimationFrame(() => void tick());
      } catch (e) {
        stop();
        if (!done.current) error.current(e);
      }
    })();
    return stop;
  }, []);

  return (
    <div className="cm-scanner" data-testid="qr-scanner">
      <video ref={video} muted playsInline aria-hidden />
      {running && <div className="cm-frame" aria-hidden />}
    </div>
  );
}
