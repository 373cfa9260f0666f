// Pictures for the effect and POV widgets: a text banner, a test card, and a canvas stored as a
// PNG asset of the project with its picture record.
import { encodePng } from '../../../app/authoring/compiler/pictures';
import { assetName } from '../../../app/authoring/hash';
import type { Picture } from '../../../app/authoring/model/schema';

export const TEXT_COLOURS: readonly string[] = ['#20e0ff', '#7a5cff', '#ff4f7a', '#ffd02a'];
const HEAVY_FONT = `"Inter Variable", Inter, "Arial Black", "Helvetica Neue", Arial, sans-serif`;

function canvas2d(width: number, height: number): [HTMLCanvasElement, CanvasRenderingContext2D] {
  const c = document.createElement('canvas');
  c.width = width;
  c.height = height;
  const g = c.getContext('2d');
  if (!g) throw new Error('no 2D canvas');
  return [c, g];
}

/** The width of a text picture h pixels tall whose text measures `textWidth` pixels. */
export function textPictureWidth(textWidth: number, h: number): number {
  return Math.min(600, Math.max(24, Math.ceil(textWidth + 0.5 * h)));
}

/** The text in heavy letters across a gradient of the colours, on black, h pixels tall. */
export function textPicture(text: string, h: number, colours: readonly string[] = TEXT_COLOURS): HTMLCanvasElement {
  const font = `900 ${Math.round(0.78 * h)}px ${HEAVY_FONT}`;
  const [c, g] = canvas2d(1, h);
  g.font = font;
  c.width = textPictureWidth(g.measureText(text).width, h);
  // Resizing resets the context.
  g.font = font;
  g.fillStyle = '#000';
  g.fillRect(0, 0, c.width, h);
  const grad = g.createLinearGradient(0, 0, c.width, 0);
  colours.forEach((col, i) => grad.addColorStop(colours.length > 1 ? i / (colours.length - 1) : 0, col));
  g.fillStyle = grad;
  g.textBaseline = 'middle';
  g.fillText(text, 0.25 * h, 0.55 * h);
  return c;
}

/** A wave of coloured dots and the "LF" mark on black. */
export function testCard(width: number, height: number): HTMLCanvasElement {
  const [c, g] = canvas2d(width, height);
  g.fillStyle = '#000';
  g.fillRect(0, 0, width, height);
  for (let x = 0; x < width; x += 12) {
    g.fillStyle = `hsl(${(x / width) * 360}, 95%, 55%)`;
    g.beginPath();
    g.arc(x + 6, height / 2 + Math.sin(x / 9) * 0.3 * height, 0.12 * height, 0, 2 * Math.PI);
    g.fill();
  }
  g.fillStyle = '#fff';
  g.font = `900 ${0.42 * height}px ${HEAVY_FONT}`;
  g.textBaseline = 'middle';
  g.fillText('LF', 0.4 * width, height / 2);
  return c;
}

/** The canvas as a PNG in `assets` under its content-derived id, and the picture record for it. */
export function pictureAsset(
  canvas: HTMLCanvasElement,
  id: string,
  name: string,
  assets: Map<string, Uint8Array>,
): Picture {
  const { width, height } = canvas;
  const g = canvas.getContext('2d');
  if (!g) throw new Error('no 2D canvas');
  const rgba = g.getImageData(0, 0, width, height).data;
  const png = encodePng({
    width,
    height,
    data: new Uint8Array(rgba.buffer, rgba.byteOffset, rgba.byteLength),
    channels: 4,
  });
  const assetId = assetName(png, 'png');
  assets.set(assetId, png);
  return { id, name, assetId, width, height, fit: 'stretch', flipVertical: false, blackThreshold: 12 };
}
