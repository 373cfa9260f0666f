// @vitest-environment node
// The .lfshow writer and reader: entry order and compression as unzip sees them, the manifest's keys
// in order, names of device files, the reader's error table, the comparisons it shares with the
// library's reader, and archives whose sizes lie, refused with memory bounded in a child process.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { strFromU8, strToU8, unzipSync } from 'fflate';
import { afterAll, describe, expect, it } from 'vitest';
import {
  BundleError,
  deviceFileName,
  deviceSlug,
  parseBuildId,
  readShowBundle,
  writeShowBundle,
} from '../../app/authoring/compiler/bundle';
import { readLfsbHeader } from '../../app/authoring/compiler/lfsb';
import { writeZip } from '../../app/authoring/compiler/zip';
import { sha256Hex } from '../../app/authoring/hash';
import { AUDIO, AUDIO_ID, blobsOf, bundleProject } from './bundleFixtures';
import { deflated, rawZip, zeroBomb, zeroBombSize } from './rawZip';

const dir = mkdtempSync(join(tmpdir(), 'lfshow-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));
const saved = (name: string, bytes: Uint8Array) => {
  const p = join(dir, name);
  writeFileSync(p, bytes);
  return p;
};

function written(): Uint8Array {
  const p = bundleProject();
  return writeShowBundle(p, blobsOf(p), { assets: new Map([[AUDIO_ID, AUDIO]]) });
}

/** The bundle's members, one changed by `edit`, written again in the same order. */
function rewritten(bytes: Uint8Array, edit: (files: Record<string, Uint8Array>) => void): Uint8Array {
  const files = unzipSync(bytes);
  edit(files);
  return writeZip(Object.entries(files).map(([name, data]) => ({ name, data })));
}
const withManifest = (bytes: Uint8Array, edit: (m: Record<string, any>) => void) =>
  rewritten(bytes, (f) => {
    const m = JSON.parse(strFromU8(f['manifest.json']!));
    edit(m);
    f['manifest.json'] = strToU8(JSON.stringify(m));
  });

describe('writeShowBundle', { timeout: 60_000 }, () => {
  it('writes entries in order, deflated but the audio, and passes unzip -t', () => {
    const path = saved('order.lfshow', written());
    expect(execFileSync('unzip', ['-t', path]).toString()).toMatch(/No errors detected/);
    const rows = execFileSync('zipinfo', [path])
      .toString()
      .split('\n')
      .filter((l) => /^-/.test(l))
      .map((l) => {
        const f = l.trim().split(/\s+/);
        return `${f[f.length - 1]} ${f[5]}`;
      });
    const audio = `audio/${sha256Hex(AUDIO).slice(0, 16)}.wav`;
    expect(rows).toEqual([
      'devices/00-poi-leva-1.lfsb defN',
      'profiles/lf.poi.apa102.20.json defN',
      'devices/01-poi-2.lfsb defN',
      'devices/02-staff.lfsb defN',
      'profiles/lf.staff.2x36.json defN',
      `${audio} stor`,
      'stage.json defN',
      'manifest.json defN',
    ]);
  });

  it('writes the manifest keys in order with the blobs’ own header values', () => {
    const p = bundleProject();
    const blobs = blobsOf(p);
    const files = unzipSync(writeShowBundle(p, blobs, { assets: new Map([[AUDIO_ID, AUDIO]]) }));
    const text = strFromU8(files['manifest.json']!);
    expect(text).toContain('\n "format": "lfshow",\n "version": 1,');
    const m = JSON.parse(text);
    expect(Object.keys(m)).toEqual([
      'format',
      'version',
      'showId',
      'projectId',
      'name',
      'durationMs',
      'audio',
      'devices',
      'tempo',
      'timecode',
      'dmx',
      'markers',
      'profiles',
      'createdWith',
      'stage',
    ]);
    expect(m.showId).toMatch(/^[0-9a-f]{8}$/);
    expect(m.durationMs).toBe(9500); // the audio's end
    expect(m.audio).toEqual({
      file: `audio/${sha256Hex(AUDIO).slice(0, 16)}.wav`,
      sha256: sha256Hex(AUDIO),
      durationMs: 9000,
      offsetMs: 500,
      gainDb: -3,
    });
    const blob0 = blobs.get('d0')!;
    expect(m.devices[0]).toEqual({
      slot: 0,
      deviceId: 'd0',
      name: 'Poi Levá 1',
      profileId: 'lf.poi.apa102.20',
      pixelCount: readLfsbHeader(blob0).pixelCount,
      file: 'devices/00-poi-leva-1.lfsb',
      buildId: readLfsbHeader(blob0).buildId.toString(16).padStart(8, '0'),
      sha256: sha256Hex(blob0),
      assignedMac: 'aa:bb:cc:dd:ee:01',
      hand: 'L',
      performer: null,
    });
    expect(m.devices[2].performer).toBe('Ann');
    expect(m.dmx.tracks.map((t: { id: string }) => t.id)).toEqual(['x1']);
    expect(m.markers).toEqual([
      { t: 1000, endT: 2000, label: 'A', color: '#ff0000' },
      { t: 4000, label: 'B', color: '#00ff00' },
    ]);
    expect(m.profiles).toEqual({
      'lf.poi.apa102.20': 'profiles/lf.poi.apa102.20.json',
      'lf.staff.2x36': 'profiles/lf.staff.2x36.json',
    });
    expect(m.createdWith).toBe('@lf/compiler 3.0.0');
    const stage = JSON.parse(strFromU8(files['stage.json']!));
    expect([stage.format, stage.version, stage.project.tracks, stage.project.choreo]).toEqual([
      'lf-stage',
      1,
      [],
      p.choreo,
    ]);
    expect(stage.project.profiles.map((x: { id: string }) => x.id)).toEqual(['lf.poi.apa102.20', 'lf.staff.2x36']);
  });

  it('leaves audio out when switched off or missing, and names files by slot and slug', () => {
    const p = bundleProject();
    for (const opts of [{ includeAudio: false, assets: new Map([[AUDIO_ID, AUDIO]]) }, {}]) {
      const f = unzipSync(writeShowBundle(p, blobsOf(p), opts));
      expect(Object.keys(f).some((n) => n.startsWith('audio/'))).toBe(false);
      expect(JSON.parse(strFromU8(f['manifest.json']!)).audio).toBeNull();
    }
    expect([deviceSlug('Poi Levá 1'), deviceSlug('ŽLUŤOUČKÝ kůň'), deviceSlug('***'), deviceSlug('')]).toEqual([
      'poi-leva-1',
      'zlutoucky-kun',
      'device',
      'device',
    ]);
    expect([deviceFileName(0, 'Poi Levá 1'), deviceFileName(12, 'x'), deviceFileName(123, 'x')]).toEqual([
      'devices/00-poi-leva-1.lfsb',
      'devices/12-x.lfsb',
      'devices/123-x.lfsb',
    ]);
  });
});

describe('readShowBundle', { timeout: 60_000 }, () => {
  it('reads back what was written', () => {
    const p = bundleProject();
    const blobs = blobsOf(p);
    const r = readShowBundle(writeShowBundle(p, blobs, { assets: new Map([[AUDIO_ID, AUDIO]]) }));
    expect([...r.devices.keys()]).toEqual([0, 1, 2]);
    expect(r.devices.get(2)).toEqual(blobs.get('d2'));
    expect(r.audio).toEqual(AUDIO);
    expect([...r.profiles.keys()]).toEqual(['lf.poi.apa102.20', 'lf.staff.2x36']);
    expect((r.stage as { format: string }).format).toBe('lf-stage');
    expect(r.manifest.projectId).toBe('proj-bundle');
  });

  it('refuses each fault with its text', () => {
    const good = written();
    const dev0 = 'devices/00-poi-leva-1.lfsb';
    const cases: [string, Uint8Array, string][] = [
      ['no manifest', rewritten(good, (f) => delete f['manifest.json']), 'Not a .lfshow: manifest.json missing'],
      ['format', withManifest(good, (m) => (m.format = 'lfshowx')), 'Unexpected format lfshowx'],
      ['version', withManifest(good, (m) => (m.version = 2)), 'Unsupported .lfshow version 2'],
      ['missing blob', rewritten(good, (f) => delete f[dev0]), `Missing ${dev0}`],
      ['sha256', withManifest(good, (m) => (m.devices[0].sha256 = '0'.repeat(64))), `sha256 mismatch for ${dev0}`],
      ['crc', rewritten(good, (f) => (f[dev0]![100] = f[dev0]![100]! ^ 1)), `sha256 mismatch for ${dev0}`],
      [
        'integrity',
        withManifest(
          rewritten(good, (f) => (f[dev0]![100] = f[dev0]![100]! ^ 1)),
          (m) => (m.devices[0].sha256 = ''),
        ),
        `LFSB integrity check failed for ${dev0}`,
      ],
      ['build id', withManifest(good, (m) => (m.devices[0].buildId = '00000001')), `build id mismatch for ${dev0}`],
      [
        'bad build id',
        withManifest(good, (m) => (m.devices[0].buildId = 'xyz')),
        'manifest.json: invalid buildId "xyz"',
      ],
      ['pixels', withManifest(good, (m) => (m.devices[0].pixelCount = 21)), `pixel count mismatch for ${dev0}`],
      ['slot', withManifest(good, (m) => (m.devices[1].slot = 0)), 'duplicate device slot 0'],
      [
        'missing audio',
        rewritten(good, (f) => {
          for (const n of Object.keys(f)) if (n.startsWith('audio/')) delete f[n];
        }),
        `Missing audio/${sha256Hex(AUDIO).slice(0, 16)}.wav`,
      ],
      ['audio sha', withManifest(good, (m) => (m.audio.sha256 = 'ab'.repeat(32))), 'audio sha256 mismatch'],
      ['not json', rewritten(good, (f) => (f['manifest.json'] = strToU8('{'))), 'manifest.json: '],
      ['not zip', new Uint8Array(10), 'zip: Not a zip archive'],
    ];
    for (const [what, bytes, text] of cases) {
      let err: unknown;
      try {
        readShowBundle(bytes);
      } catch (e) {
        err = e;
      }
      expect(err, what).toBeInstanceOf(BundleError);
      expect((err as Error).message.startsWith(text), `${what}: ${(err as Error).message}`).toBe(true);
    }
    // Without verification the same faults read.
    const unchecked = withManifest(good, (m) => (m.devices[0].sha256 = '0'.repeat(64)));
    expect(readShowBundle(unchecked, { verify: false }).devices.size).toBe(3);
  });

  it('accepts every hash and build id form the library accepts', () => {
    const good = written();
    const buildId = JSON.parse(strFromU8(unzipSync(good)['manifest.json']!)).devices[0].buildId as string;
    const n = parseInt(buildId, 16);
    const forms: unknown[] = [
      buildId.toUpperCase(),
      `0x${buildId}`,
      `0X${buildId.toUpperCase()}`,
      n,
      String(n),
      0,
      '00000000',
      null,
    ];
    for (const form of forms) {
      const b = withManifest(good, (m) => {
        m.devices[0].buildId = form;
        m.devices[0].sha256 = m.devices[0].sha256.toUpperCase();
        m.devices[1].sha256 = '';
        m.audio.sha256 = m.audio.sha256.toUpperCase();
      });
      expect(readShowBundle(b).devices.size, String(form)).toBe(3);
    }
    expect(() => parseBuildId(-1)).toThrow(BundleError);
    expect(() => parseBuildId('4294967296')).toThrow(BundleError);
    expect(parseBuildId('4294967295')).toBe(0xffffffff);
  });

  it('refuses members past their caps before or while inflating', () => {
    const manifest = (file: string) =>
      strToU8(JSON.stringify({ format: 'lfshow', version: 1, devices: [{ slot: 0, file, sha256: '', buildId: 0 }] }));
    const bomb = zeroBomb(64 * 1024 * 1024);
    const truth = zeroBombSize(64 * 1024 * 1024);
    const honest = rawZip([
      { name: 'b.lfsb', data: bomb, method: 8, size: truth, crc: 0 },
      deflated('manifest.json', manifest('b.lfsb')),
    ]);
    expect(() => readShowBundle(honest, { limits: { memberBytes: 1 << 20 } })).toThrow(/is larger than 1048576 bytes/);
    expect(() => readShowBundle(honest, { limits: { totalBytes: 1 << 20 } })).toThrow(/more than the \d+ bytes left/);
    const lying = rawZip([
      { name: 'b.lfsb', data: bomb, method: 8, size: 1000, crc: 0 },
      deflated('manifest.json', manifest('b.lfsb')),
    ]);
    expect(() => readShowBundle(lying)).toThrow(/inflates past the 1000 bytes its directory states/);
    const bigManifest = rawZip([deflated('manifest.json', new Uint8Array(2000).fill(32))]);
    expect(() => readShowBundle(bigManifest, { limits: { manifestBytes: 1000 } })).toThrow(/is larger than 1000 bytes/);
    const crcWrong = rawZip([{ ...deflated('manifest.json', manifest('x')), crc: 5 }]);
    expect(() => readShowBundle(crcWrong)).toThrow('zip: CRC-32 mismatch in manifest.json');
    const entries = withManifest(written(), () => {});
    expect(() => readShowBundle(entries, { limits: { deviceEntries: 2 } })).toThrow(
      'manifest.json: 3 device entries, at most 2',
    );
  });

  it('keeps memory bounded on a bomb, measured in a child process', async () => {
    const { build } = await import('rolldown');
    const child = join(dir, 'child.mjs');
    await build({
      input: join(__dirname, 'bundleBombChild.ts'),
      output: { file: child, format: 'esm' },
      logLevel: 'silent',
      platform: 'node',
    });
    const run = (file: string) => {
      const r = spawnSync(process.execPath, [child, file], { encoding: 'utf8' });
      if (r.status !== 0) throw new Error(r.stderr);
      return JSON.parse(r.stdout) as { error: string; maxRssKiB: number };
    };
    const manifest = strToU8(JSON.stringify({ format: 'lfshow', version: 1, devices: [{ slot: 0, file: 'b.lfsb' }] }));
    const gib = zeroBomb(1024 * 1024 * 1024); // 1 GiB of zeros in about 6.5 MB
    const lying = saved(
      'lying.lfshow',
      rawZip([{ name: 'b.lfsb', data: gib, method: 8, size: 4096, crc: 0 }, deflated('manifest.json', manifest)]),
    );
    const small = saved('small.lfshow', written());
    const base = run(small);
    const bombed = run(lying);
    expect(base.error).toBe('');
    expect(bombed.error).toMatch(/inflates past the 4096 bytes/);
    expect(bombed.maxRssKiB - base.maxRssKiB).toBeLessThan(96 * 1024);
  }, 60_000);
});
