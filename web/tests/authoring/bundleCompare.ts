// One comparison of a page-written bundle with the library's reader and both engines: the native
// tool's header fields and SHA-256 against `inspectLfsb`, its frame CRCs against the page binding's
// `frameCrc` over a grid of times and angles, and its curve values against `evalLfsbCurve`.
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { expect } from 'vitest';
import { readShowBundle } from '../../app/authoring/compiler/bundle';
import { evalLfsbCurve, inspectLfsb } from '../../app/authoring/compiler/lfsb';
import { sha256Hex } from '../../app/authoring/hash';
import type { EngineWasm } from '../../app/explore/engine';
import { runBundleTool } from '../support/nativeTools';

/** Show times (µs) worth comparing: clip edges and fade points of every clip, and a regular grid. */
export function timesFor(blob: Uint8Array, grid = 24): bigint[] {
  const r = inspectLfsb(blob);
  const t = new Set<bigint>([-1n, 0n, 1n]);
  for (const c of r.clips.slice(0, 40)) {
    for (const ms of [c.startMs, c.endMs, c.startMs + c.fadeInMs, c.endMs - c.fadeOutMs, (c.startMs + c.endMs) / 2]) {
      const us = BigInt(Math.round(ms * 1000));
      t.add(us - 1n)
        .add(us)
        .add(us + 1n);
    }
  }
  const span = (r.header.durationMs + 200) * 1000;
  for (let k = 0; k <= grid; k++) t.add(BigInt(Math.round((span * k) / grid)));
  return [...t].filter((x) => x >= -1n);
}

const ANGLES = [0, 16384, 40000, 65535];

/** Checks every slot of `bytes`; returns the number of frames compared. */
export function compareWithNative(bytes: Uint8Array, file: string, dir: string, engine: EngineWasm): number {
  const path = join(dir, file);
  writeFileSync(path, bytes);
  const page = readShowBundle(bytes);
  const commands: string[] = [];
  const expected: string[] = [];
  const { report } = runBundleTool(path);
  expect(report.ok, `${file}: ${report.error}`).toBe(true);
  expect(report.devices.map((d: { slot: number }) => d.slot)).toEqual([...page.devices.keys()]);
  let frames = 0;
  for (const d of report.devices) {
    const blob = page.devices.get(d.slot)!;
    const r = inspectLfsb(blob);
    const h = r.header;
    expect(d.open, `${file} slot ${d.slot} open`).toBe(0);
    expect([d.sha256, d.totalSize, d.crc32, d.showId, d.buildId, d.durationMs, d.pixelCount, d.layerCount]).toEqual([
      sha256Hex(blob),
      h.totalSize,
      h.crc32,
      h.showId,
      h.buildId,
      h.durationMs,
      h.pixelCount,
      h.layerCount,
    ]);
    expect([d.clipCount, d.sectionCount, d.flags, d.fpsHint, d.deviceSlot, d.maxClipLenMs, d.minColumnRateHz]).toEqual([
      h.clipCount,
      h.sectionCount,
      h.flags,
      h.fpsHint,
      h.deviceSlot,
      h.maxClipLenMs,
      h.minColumnRateHz,
    ]);
    const handle = engine.openShow(blob, { verifyCrc: true });
    try {
      expect(handle.maxColsPerRev).toBe(d.maxColsPerRev);
      for (const t of timesFor(blob)) {
        commands.push(`frame ${d.slot} ${t}`);
        expected.push(`${handle.frameCrc(t)}`);
        const angle = ANGLES[Number(t % 4n < 0n ? 0n : t % 4n)]!;
        commands.push(`frame ${d.slot} ${t} ${angle}`);
        expected.push(`${handle.frameCrc(t, { angleQ16: angle, angleValid: 1 })}`);
        frames += 2;
      }
    } finally {
      handle.close();
    }
    r.curves.forEach((c, i) => {
      const last = c.points[c.points.length - 1]!.tMs;
      for (const ms of [-1, 0, 1, last / 3, last / 2, last - 0.001, last, last + 1]) {
        const us = BigInt(Math.round(ms * 1000));
        commands.push(`curve ${d.slot} ${i} ${us}`);
        expected.push(`${evalLfsbCurve(c, us)}`);
      }
    });
  }
  const { answers } = runBundleTool(path, commands);
  const diffs = commands.map((c, i) => [c, answers[i], expected[i]]).filter(([, a, e]) => a !== e);
  expect(diffs.slice(0, 10), file).toEqual([]);
  return frames;
}
