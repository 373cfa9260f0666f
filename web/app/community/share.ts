// Sharing files the front end makes (the phone's share, the platform share sheet, the desktop
// save dialog, a plain download) and drawing share cards.
import { detectPlatform } from '../binding/backend';
import { findBridge, type ShellBridge } from '../binding/bridge';

export type ShareOutcome = 'shared' | 'cancelled' | 'saved' | 'downloaded' | 'failed';

export interface ShareEnv {
  bridge: ShellBridge | null;
  userAgent: string;
  navigator: Navigator | null;
  document: Document | null;
}

function pageEnv(): ShareEnv {
  return {
    bridge: typeof window !== 'undefined' ? findBridge(window) : null,
    userAgent: typeof navigator !== 'undefined' ? navigator.userAgent : '',
    navigator: typeof navigator !== 'undefined' ? navigator : null,
    document: typeof document !== 'undefined' ? document : null,
  };
}

const isCancel = (e: unknown) => !!e && typeof e === 'object' && (e as { name?: unknown }).name === 'AbortError';

export async function shareFile(
  data: Blob,
  name: string,
  title?: string,
  env: ShareEnv = pageEnv(),
): Promise<ShareOutcome> {
  const bridge = env.bridge;
  if (bridge && detectPlatform(env.userAgent) === 'android') {
    try {
      const bytes = new Uint8Array(await data.arrayBuffer());
      const ok = await bridge.invoke('share_file', bytes, {
        headers: {
          'x-lf-name': encodeURIComponent(name),
          'x-lf-mime': data.type || 'application/octet-stream',
          'x-lf-title': encodeURIComponent(title || name),
        },
      });
      if (ok === true) return 'shared';
    } catch (e) {
      console.warn('share_file failed', e);
    }
  }
  const nav = env.navigator;
  if (nav && typeof nav.share === 'function' && typeof File !== 'undefined') {
    const file = new File([data], name, { type: data.type || 'application/octet-stream' });
    let can = false;
    try {
      can = typeof nav.canShare === 'function' && nav.canShare({ files: [file] });
    } catch {
      can = false;
    }
    if (can) {
      try {
        await nav.share({ files: [file], title: title || name });
        return 'shared';
      } catch (e) {
        if (isCancel(e)) return 'cancelled';
      }
    }
  }
  if (bridge) {
    try {
      const dot = name.lastIndexOf('.');
      const ext = dot > 0 ? name.slice(dot + 1) : '';
      const options: Record<string, unknown> = { defaultPath: name };
      if (ext) options.filters = [{ name: ext.toUpperCase(), extensions: [ext] }];
      const path = await bridge.invoke('plugin:dialog|save', { options });
      if (typeof path !== 'string' || !path) return 'cancelled';
      await bridge.invoke('plugin:fs|write_file', new Uint8Array(await data.arrayBuffer()), { headers: { path } });
      return 'saved';
    } catch (e) {
      console.error('saving the file failed', e);
      return 'failed';
    }
  }
  const doc = env.document;
  if (!doc) return 'failed';
  try {
    const url = URL.createObjectURL(data);
    const a = doc.createElement('a');
    a.href = url;
    a.download = name;
    a.rel = 'noopener';
    doc.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 4000);
    return 'downloaded';
  } catch (e) {
    console.error('download failed', e);
    return 'failed';
  }
}

export async function fetchBlob(address: string, f: typeof fetch = fetch): Promise<Blob> {
  const res = await f(address);
  if (!res.ok) throw new Error(`HTTP ${res.status}`);
  return res.blob();
}

// --- share card -------------------------------------------------------------------------------

export const CARD_W = 1080;
export const CARD_H = 1350;
const FONT = "'Inter Variable', system-ui, -apple-system, 'Segoe UI', Roboto, sans-serif";

function loadImage(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error(`image ${src.slice(0, 40)}`));
    img.src = src;
  });
}

/** `text` cut from its end (trailing blanks trimmed) with "…" until it fits `max` pixels. */
export function fitText(measure: (s: string) => number, text: string, max: number): string {
  if (measure(text) <= max) return text;
  let s = text;
  while (s.length > 0) {
    s = s.slice(0, -1).trimEnd();
    if (measure(s + '…') <= max) return s + '…';
  }
  return '…';
}

function logoMark(ctx: CanvasRenderingContext2D, x: number, y: number, size: number): void {
  const c = size / 2;
  const g = ctx.createLinearGradient(x, y, x + size, y + size);
  g.addColorStop(0, '#ff8f2e');
  g.addColorStop(1, '#ff4fd8');
  ctx.save();
  ctx.translate(x + c, y + c);
  ctx.strokeStyle = g;
  ctx.lineWidth = size * 0.06;
  ctx.beginPath();
  ctx.arc(0, 0, c * 0.82, 0, Math.PI * 2);
  ctx.stroke();
  ctx.fillStyle = g;
  for (let i = 0; i < 5; i++) {
    ctx.rotate((Math.PI * 2) / 5);
    ctx.beginPath();
    ctx.ellipse(0, -c * 0.32, c * 0.12, c * 0.3, 0, 0, Math.PI * 2);
    ctx.fill();
  }
  ctx.fillStyle = '#fff';
  ctx.beginPath();
  ctx.arc(0, 0, c * 0.1, 0, Math.PI * 2);
  ctx.fill();
  ctx.restore();
}

export async function renderShareCard(image: string, text: { title: string; subtitle: string }): Promise<Blob> {
  const img = await loadImage(image);
  const canvas = document.createElement('canvas');
  canvas.width = CARD_W;
  canvas.height = CARD_H;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('no 2D canvas');
  ctx.fillStyle = '#050508';
  ctx.fillRect(0, 0, CARD_W, CARD_H);
  const scale = Math.max(CARD_W / img.naturalWidth, CARD_W / img.naturalHeight);
  const w = img.naturalWidth * scale;
  const h = img.naturalHeight * scale;
  ctx.save();
  ctx.beginPath();
  ctx.rect(0, 0, CARD_W, CARD_W);
  ctx.clip();
  ctx.filter = 'brightness(1.35) saturate(1.2)';
  ctx.drawImage(img, (CARD_W - w) / 2, (CARD_W - h) / 2, w, h);
  ctx.restore();
  const grad = ctx.createLinearGradient(0, 860, 0, 1090);
  grad.addColorStop(0, 'rgba(5,5,8,0)');
  grad.addColorStop(1, '#050508');
  ctx.fillStyle = grad;
  ctx.fillRect(0, 860, CARD_W, 230);
  try {
    await document.fonts?.ready;
  } catch {
    /* system faces */
  }
  ctx.textBaseline = 'alphabetic';
  ctx.textAlign = 'left';
  ctx.font = `700 64px ${FONT}`;
  ctx.fillStyle = '#e9ebee';
  ctx.fillText(
    fitText((s) => ctx.measureText(s).width, text.title, 784),
    72,
    1196,
  );
  ctx.font = `500 34px ${FONT}`;
  ctx.fillStyle = '#8b929d';
  ctx.fillText(
    fitText((s) => ctx.measureText(s).width, text.subtitle, 784),
    72,
    1256,
  );
  logoMark(ctx, 864, 1094, 168);
  ctx.font = `700 28px ${FONT}`;
  ctx.fillStyle = '#ff8f2e';
  ctx.textAlign = 'center';
  // Hung from its top so the name sits under the mark rather than across it.
  ctx.textBaseline = 'top';
  ctx.fillText('Lumaforge', 948, 1258);
  return new Promise((resolve, reject) =>
    canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('PNG encoding failed'))), 'image/png'),
  );
}
