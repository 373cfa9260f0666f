// Every device of a widget as one row of its pixels, in logical order, as they look on the prop:
// re-drawn every display frame at the clock's show time. A click on a row picks its device.
import { useEffect, useRef } from 'react';
import type { PropProfile } from '../../../app/authoring/props/profile';
import { propGeometry } from '../../../app/explore/geometry/propGeometry';
import type { GetColors } from '../../../app/explore/stage/stageFrame';
import { displayTable } from './gamma';
import type { ShowClock } from './PropStage';
import { useParentWidth } from './parentWidth';

export interface StripDevice {
  id: string;
  label?: string;
  profile?: PropProfile | null;
}

export interface StripViewProps {
  devices: readonly StripDevice[];
  getColors: GetColors;
  clock: ShowClock;
  rowHeight?: number;
  labelWidth?: number;
  selected?: string | null;
  onSelect?: (deviceId: string) => void;
  className?: string;
}

export const STRIP_BACKGROUND = '#07080c';

/** A row's cells: equal widths across the width right of the labels (at least 10 px), and the gap. */
export function stripCells(width: number, labelWidth: number, pixels: number): { cell: number; gap: number } {
  const cell = Math.max(10, width - labelWidth) / Math.max(1, pixels);
  return { cell, gap: cell > 4 ? 1 : 0 };
}

export const stripLabel = (d: StripDevice): string => d.label || d.profile?.name || d.id;

/** The row under a y offset, or −1. */
export function stripRowAt(y: number, rowHeight: number, rows: number): number {
  const r = Math.floor(y / rowHeight);
  return r >= 0 && r < rows ? r : -1;
}

export function StripView(props: StripViewProps) {
  const rowH = props.rowHeight ?? 22;
  const labelW = props.labelWidth ?? 150;
  const canvas = useRef<HTMLCanvasElement>(null);
  const width = useParentWidth(canvas, 600);
  const live = useRef(props);
  live.current = props;
  const buffers = useRef(new Map<string, Uint8Array>());

  const height = Math.max(1, props.devices.length) * rowH;
  useEffect(() => {
    const c = canvas.current;
    const g = c?.getContext('2d');
    if (!c || !g) return;
    const dpr = window.devicePixelRatio || 1;
    c.width = Math.round(width * dpr);
    c.height = Math.round(height * dpr);
    let raf = 0;
    const draw = () => {
      const p = live.current;
      const t = p.clock.getShowTimeUs();
      g.setTransform(dpr, 0, 0, dpr, 0, 0);
      g.fillStyle = STRIP_BACKGROUND;
      g.fillRect(0, 0, width, height);
      g.font = '12px "Inter Variable", Inter, system-ui, sans-serif';
      g.textBaseline = 'middle';
      const seen = new Set<string>();
      p.devices.forEach((d, row) => {
        const y = row * rowH;
        g.fillStyle = '#b4bac4';
        g.fillText(stripLabel(d), 8, y + rowH / 2, labelW - 16);
        if (d.profile) {
          const geom = propGeometry(d.profile);
          const n = geom.pixelCount;
          let buf = buffers.current.get(d.id);
          if (!buf || buf.length !== n * 3) {
            buf = new Uint8Array(n * 3);
            buffers.current.set(d.id, buf);
          }
          seen.add(d.id);
          p.getColors(d.id, t, buf);
          const lut = displayTable(geom.gamma);
          const { cell, gap } = stripCells(width, labelW, n);
          for (let i = 0; i < n; i++) {
            g.fillStyle = `rgb(${lut[buf[i * 3]!]},${lut[buf[i * 3 + 1]!]},${lut[buf[i * 3 + 2]!]})`;
            g.fillRect(labelW + i * cell, y + 3, Math.max(1, cell - gap), rowH - 6);
          }
        }
        if (d.id === p.selected) {
          g.strokeStyle = '#ff8f2e';
          g.lineWidth = 1.5;
          g.strokeRect(0.75, y + 0.75, width - 1.5, rowH - 1.5);
        }
      });
      for (const id of buffers.current.keys()) if (!seen.has(id)) buffers.current.delete(id);
      raf = requestAnimationFrame(draw);
    };
    raf = requestAnimationFrame(draw);
    return () => cancelAnimationFrame(raf);
  }, [width, height, rowH, labelW]);

  return (
    <canvas
      ref={canvas}
      className={props.className ?? 'strip-view'}
      style={{ width: '100%', height, display: 'block', cursor: props.onSelect ? 'pointer' : undefined }}
      role="img"
      aria-label={props.devices.map(stripLabel).join(', ')}
      onClick={(e) => {
        const p = live.current;
        const row = stripRowAt(e.clientY - e.currentTarget.getBoundingClientRect().top, rowH, p.devices.length);
        if (row >= 0 && p.onSelect) p.onSelect(p.devices[row]!.id);
      }}
    />
  );
}
