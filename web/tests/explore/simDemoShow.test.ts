// The demo show bundle as committed: rebuilt from its project it gives the same bytes, it passes
// the verifying reader, its manifest keeps the promised slots, tempo and markers, and the
// simulator stages it and makes it a song.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { readShowBundle, showIdOf } from '../../app/authoring/compiler/bundle';
import { readLfsbHeader } from '../../app/authoring/compiler/lfsb';
import { showFromBundle } from '../../app/explore/sim/simShow';
import { buildDemoBundle } from '../../demo/buildDemo';

const committed = new Uint8Array(readFileSync(resolve(__dirname, '../../demo/demo.lfshow')));

describe('demo show bundle', () => {
  it('is what the committed project compiles to, byte for byte', () => {
    const { bundle } = buildDemoBundle();
    expect(bundle.length).toBe(committed.length);
    expect(Buffer.from(bundle).equals(Buffer.from(committed))).toBe(true);
  });

  it('passes the verifying reader and reads the same slots without verification', () => {
    const checked = readShowBundle(committed);
    const loose = readShowBundle(committed, { verify: false });
    expect([...checked.devices.keys()]).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
    expect([...loose.devices.keys()]).toEqual([...checked.devices.keys()]);
    expect(checked.audio).toBeNull();
    expect(checked.stage).toBeNull();
  });

  it('keeps the manifest promises: slots, profiles, hands, performers, tempo and markers', () => {
    const { manifest: m, devices } = readShowBundle(committed);
    expect(Object.keys(m)).toEqual(
      expect.arrayContaining(['format', 'version', 'showId', 'projectId', 'name', 'durationMs', 'audio', 'devices']),
    );
    expect(m).toMatchObject({
      format: 'lfshow',
      version: 1,
      name: 'Lumaforge demo',
      durationMs: 60000,
      audio: null,
      tempo: { bpm: 128, offsetMs: 0, beatsPerBar: 4 },
      createdWith: '@lf/compiler 3.0.0',
    });
    expect(m.projectId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(m.showId).toBe(showIdOf(m.projectId as string));
    const rows = (m.devices as Record<string, unknown>[]).map((d) => [
      d.slot,
      d.name,
      d.profileId,
      d.pixelCount,
      d.hand,
    ]);
    expect(rows).toEqual([
      [0, 'Poi L', 'lf.poi.apa102.20', 20, 'L'],
      [1, 'Poi R', 'lf.poi.apa102.20', 20, 'R'],
      [2, 'Visual poi', 'lf.visualpoi.apa102.72', 72, 'R'],
      [3, 'Staff', 'lf.staff.2x36', 72, null],
      [4, 'Dragon', 'lf.dragon.2x3x15', 90, null],
      [5, 'Fan', 'lf.fan.7rib', 124, 'R'],
      [6, 'Hoop', 'lf.hoop.100', 100, null],
      [7, 'Cube', 'lf.cube.12x20', 240, null],
    ]);
    const performers = (m.devices as Record<string, unknown>[]).map((d) => d.performer as string);
    expect(new Set(performers).size).toBe(4);
    for (let k = 0; k < 8; k += 2) expect(performers[k]).toBe(performers[k + 1]);
    for (const d of m.devices as Record<string, unknown>[]) {
      expect(d.deviceId).toMatch(/^[A-Za-z0-9]{10}$/);
      expect(d.assignedMac).toBeNull();
      expect(d.sha256).toMatch(/^[0-9a-f]{64}$/);
      expect(Object.keys(m.profiles as object)).toContain(d.profileId);
      const h = readLfsbHeader(devices.get(d.slot as number)!);
      expect(h.showId.toString(16).padStart(8, '0')).toBe(m.showId);
      expect([h.durationMs, h.fpsHint, h.deviceSlot]).toEqual([60000, 100, d.slot]);
      expect(h.flags).toBe(d.slot === 2 ? 1 : 0);
      expect(d.buildId).toBe(h.buildId.toString(16).padStart(8, '0'));
    }
    expect(Object.keys(m.profiles as object)).toHaveLength(7);
    expect(m.markers).toEqual([
      { t: 0, endT: 7500, label: 'Intro', color: '#4363d8' },
      { t: 12000, endT: 29000, label: 'Verse', color: '#3cb44b' },
      { t: 30000, label: 'Drop', color: '#e6194b' },
      { t: 48000, endT: 60000, label: 'Outro', color: '#911eb4' },
    ]);
  });

  it('is staged by its performers and given a song at its tempo in the simulator', () => {
    const show = showFromBundle(committed, 'demo', 'demo');
    expect(show.devices.map((d) => d.id)).toEqual([
      'slot0',
      'slot1',
      'slot2',
      'slot3',
      'slot4',
      'slot5',
      'slot6',
      'slot7',
    ]);
    expect(show.stage.performers).toHaveLength(4);
    expect(show.bpm).toBe(128);
    expect(show.audio?.kind).toBe('pcm');
    const pcm = show.audio as { pcm: Float32Array; sampleRate: number };
    expect(pcm.sampleRate).toBe(22050);
    // 32 bars of 1.875 s and the synthesiser's tail second
    expect(pcm.pcm.length / pcm.sampleRate).toBeGreaterThan(55);
    expect(show.markers.map((m) => m.label)).toEqual(['Intro', 'Verse', 'Drop', 'Outro']);
  });
});
