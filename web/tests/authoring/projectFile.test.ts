// @vitest-environment node
// The .lfproj project file: entry order and compression as the system's unzip sees them, the
// contents read back, and the ids that could name a path outside their folder refused.
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { strFromU8, unzipSync } from 'fflate';
import { afterAll, describe, expect, it } from 'vitest';
import { createProject } from '../../app/authoring/model/factories';
import { isStoredAsset, ProjectFileError, writeProjectFile } from '../../app/authoring/projectFile';
import { pinnedEnv } from './fixtures';

const hasUnzip = spawnSync('unzip', ['-v'], { stdio: 'ignore' }).status === 0;
const dir = mkdtempSync(join(tmpdir(), 'lfproj-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

const project = () => createProject({ id: 'proj-file', name: 'Project file' }, pinnedEnv());
// Repetitive bytes, so that a deflated entry is visibly smaller than a stored one.
const bytes = (n: number, k: number) => Uint8Array.from({ length: n }, (_, i) => (i % 7) * k);
const PNG = 'aa11.png';
const MP3 = 'bb22.mp3';
const WAV = 'cc33.wav';
const PEAKS = { rate: 100, max: [0, 0.5, 1, 0.25] };

function written(): Uint8Array {
  return writeProjectFile({
    project: project(),
    assets: new Map([
      [PNG, bytes(4000, 3)],
      [MP3, bytes(3000, 5)],
      [WAV, bytes(5000, 11)],
    ]),
    peaks: new Map([[WAV, PEAKS]]),
  });
}

describe('writeProjectFile', () => {
  it.skipIf(!hasUnzip && !process.env.CI)(
    'writes its entries in order, stored or deflated by kind, and unzip -t passes',
    () => {
      const path = join(dir, 'show.lfproj');
      writeFileSync(path, written());
      expect(execFileSync('unzip', ['-t', path]).toString()).toMatch(/No errors detected/);
      const rows = execFileSync('unzip', ['-v', path])
        .toString()
        .split('\n')
        .map((l) => l.trim().split(/\s+/))
        .filter((f) => f.length >= 8 && /^\d+$/.test(f[0]!) && /^(Stored|Defl:\w)$/.test(f[1]!))
        .map((f) => `${f[f.length - 1]} ${f[1]}`);
      expect(rows).toEqual([
        'project.json Defl:N',
        `assets/${PNG} Stored`,
        `assets/${MP3} Stored`,
        `assets/${WAV} Defl:N`,
        `peaks/${WAV}.json Defl:N`,
      ]);
    },
  );

  it('holds the project indented by one space, the asset bytes and the peaks as compact JSON', () => {
    const files = unzipSync(written());
    const p = project();
    expect(strFromU8(files['project.json']!)).toBe(JSON.stringify(p, null, 1));
    expect(files[`assets/${WAV}`]).toEqual(bytes(5000, 11));
    expect(strFromU8(files[`peaks/${WAV}.json`]!)).toBe(JSON.stringify(PEAKS));
  });

  it('without assets or peaks it holds project.json alone', () => {
    expect(Object.keys(unzipSync(writeProjectFile({ project: project() })))).toEqual(['project.json']);
  });

  it.each([
    ['x.jpg', true],
    ['x.png', true],
    ['x.gif', true],
    ['x.webp', true],
    ['x.mp3', true],
    ['x.ogg', true],
    ['x.flac', true],
    ['x.m4a', true],
    ['x.wav', false],
    ['x.bin', false],
    ['png', false],
    ['x.png.json', false],
  ])('asset %s is stored: %s', (id, stored) => {
    expect(isStoredAsset(id)).toBe(stored);
  });

  it.each(['a/b', '.', '..', '../x', 'a\\b', 'é.png', 'a b.png', ''])('refuses the asset id %j', (id) => {
    const write = () => writeProjectFile({ project: project(), assets: new Map([[id, bytes(4, 1)]]) });
    expect(write).toThrow(ProjectFileError);
    expect(write).toThrow(`Invalid asset id: ${id}`);
  });

  it.each(['a_b-c.1.png', '..png', 'x..y'])('takes the asset id %j', (id) => {
    const files = unzipSync(writeProjectFile({ project: project(), assets: new Map([[id, bytes(4, 1)]]) }));
    expect(Object.keys(files)).toEqual(['project.json', `assets/${id}`]);
  });

  it('refuses a peak table id that leaves its folder', () => {
    expect(() => writeProjectFile({ project: project(), peaks: new Map([['../x', PEAKS]]) })).toThrow(
      'Invalid peak table id: ../x',
    );
  });
});
