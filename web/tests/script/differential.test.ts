// The page's script interpreter against the native engine: the same 16-bit pixels for a shared
// corpus over a grid of inputs, the same verdicts and pixels for random and mutated bytecode, and
// the same HSV conversion.
import { readFileSync } from 'node:fs';
import { beforeAll, expect, it } from 'vitest';
import { LfsbOpenError, loadEngine, type EngineWasm, type ShowHandle } from '../../app/explore/engine';
import { compileScript, renderScript, SNIPPETS, verifyScriptBlob } from '../../app/authoring/script';
import { hsvToRgb } from '../../app/authoring/color/hsv';
import {
  describeWithTools,
  ENGINE_WASM,
  fromB64,
  rng,
  runScriptTool,
  SCRIPT_TOOL,
  words,
} from '../support/nativeTools';
import { optionsAt, padded, settings, showCommand, writtenScripts, type CorpusScript } from './corpus';

let engine: EngineWasm;

// Renders every script in every setting natively, in the page's interpreter and in the page's engine
// binding; returns the first differences.
function compare(scripts: CorpusScript[]): { frames: number; verdicts: number; accepted: number; diffs: string[] } {
  const commands: string[] = [];
  const jobs: { script: CorpusScript; setting: (typeof settings)[number] }[] = [];
  for (const script of scripts) {
    for (const setting of settings) {
      commands.push(showCommand(script.blob, setting));
      jobs.push({ script, setting });
    }
  }
  const answers = runScriptTool(commands);
  const diffs: string[] = [];
  let frames = 0;
  let verdicts = 0;
  let accepted = 0;
  answers.forEach((line, j) => {
    const { script, setting } = jobs[j]!;
    const [rc, showB64, framesText] = line.split(' ');
    const verdict = verifyScriptBlob(script.blob);
    verdicts++;
    if (verdict.ok !== (rc === '0')) {
      diffs.push(`${script.name}: engine opens with ${rc}, page says ${JSON.stringify(verdict)}`);
      return;
    }
    let handle: ShowHandle | undefined;
    try {
      handle = engine.openShow(fromB64(showB64!));
    } catch (e) {
      if (!(e instanceof LfsbOpenError) || String(e.code) !== rc)
        diffs.push(`${script.name}: binding open ${e}, native ${rc}`);
    }
    if (!verdict.ok || handle === undefined) return;
    accepted++;
    framesText!.split(',').forEach((pair, k) => {
      const t = setting.times[k]!;
      const [plain, ex] = pair.split(';');
      for (const [b64, withAngle] of [
        [plain!, false],
        [ex!, setting.angle !== null],
      ] as const) {
        const want = words(b64);
        const got = renderScript(script.blob, setting.pixels, optionsAt(setting, t, withAngle));
        const inputs = withAngle ? { angleQ16: setting.angle!, angleValid: 1 } : undefined;
        const bound = handle.render16(BigInt(t), undefined, inputs);
        frames++;
        const at = `${script.name} at ${t}${withAngle ? ' with angle' : ''}`;
        const i = want.findIndex((v, n) => v !== got[n]);
        if (i >= 0 && diffs.length < 10) diffs.push(`${at}: value ${i} engine ${want[i]} page ${got[i]}`);
        const b = want.findIndex((v, n) => v !== bound[n]);
        if (b >= 0 && diffs.length < 10) diffs.push(`${at}: value ${b} engine ${want[b]} binding ${bound[b]}`);
      }
    });
    handle.close();
  });
  return { frames, verdicts, accepted, diffs };
}

// The native tool runs in the sanitised debug build: generous bounds, never a timing assertion.
const SLOW = 180_000;

describeWithTools(
  'script interpreter against the engine',
  { STAGEHAND_SCRIPT_TOOL: SCRIPT_TOOL, STAGEHAND_ENGINE_WASM: ENGINE_WASM },
  () => {
    beforeAll(async () => {
      engine = await loadEngine({ wasmBinary: readFileSync(ENGINE_WASM) });
    });

    it(
      'renders the written corpus as the engine does',
      () => {
        const r = compare(writtenScripts());
        expect(r.diffs).toEqual([]);
        expect(r.frames).toBeGreaterThan(1000);
      },
      SLOW,
    );

    it(
      'renders random valid scripts as the engine does',
      () => {
        const [line] = runScriptTool(['random 4242 80']);
        const scripts = line!.split(',').map((b, i) => ({ name: `random ${i}`, blob: padded(fromB64(b)) }));
        const r = compare(scripts);
        expect(r.diffs).toEqual([]);
      },
      SLOW,
    );

    it(
      'agrees with the engine on mutated scripts, verdicts and pixels',
      () => {
        const seed = 20261216;
        const draw = rng(seed);
        const [line] = runScriptTool(['random 99 60']);
        const scripts: CorpusScript[] = [];
        line!.split(',').forEach((b, i) => {
          const base = padded(fromB64(b));
          for (let m = 0; m < 4; m++) {
            const copy = base.slice();
            const flips = 1 + draw(3);
            for (let f = 0; f < flips; f++) {
              const at = draw(4) === 0 ? draw(16) : draw(copy.length);
              copy[at] = draw(4) === 0 ? copy[at]! ^ (1 << draw(8)) : draw(256);
            }
            scripts.push({ name: `mutated ${i}.${m} (seed ${seed})`, blob: copy });
          }
        });
        const r = compare(scripts);
        expect(r.diffs).toEqual([]);
        expect(r.verdicts).toBe(scripts.length * settings.length);
        // Both verdicts occur, so the agreement means something.
        expect(r.accepted).toBeGreaterThan(r.verdicts / 10);
        expect(r.accepted).toBeLessThan(r.verdicts * 0.9);
      },
      SLOW,
    );

    it(
      'renders every snippet and random compiled sources as the engine does',
      () => {
        const seed = 777;
        const draw = rng(seed);
        const names = ['pos', 'index', 'count', 'time', 'beats', 'angle', 'seed', 'progress', 'a', 'b'];
        const fns = [
          'sin',
          'cos',
          'wave',
          'triangle',
          'frac',
          'abs',
          'floor',
          'ceil',
          'round',
          'sqrt',
          'smooth',
          'rand',
        ];
        const two = ['min', 'max', 'noise', 'square'];
        const ops = ['+', '-', '*', '/', '%', '<', '>=', '==', '&&', '||'];
        const expr = (d: number): string => {
          const r = draw(d > 3 ? 3 : 8);
          if (r === 0) return names[draw(names.length)]!;
          if (r === 1) return String([0.5, 3, -2.25, 1000, 0.001, 32767][draw(6)]);
          if (r === 2) return `${fns[draw(fns.length)]}(${expr(d + 1)})`;
          if (r === 3) return `${two[draw(two.length)]}(${expr(d + 1)}, ${expr(d + 1)})`;
          if (r === 4) return `(${expr(d + 1)} ? ${expr(d + 1)} : ${expr(d + 1)})`;
          if (r === 5) return `-${expr(d + 1)}`;
          return `(${expr(d + 1)} ${ops[draw(ops.length)]} ${expr(d + 1)})`;
        };
        const sources: CorpusScript[] = [];
        for (let i = 0; i < 60; i++) {
          const src = `var g = ${draw(5)}
function h(x) {
  return x * ${expr(2).replace(/\ba\b|\bb\b/g, 'pos')} + 0.25
}
export function frame() {
  g = g + 1
}
export function render(index, count, time) {
  var a = ${expr(1).replace(/\ba\b|\bb\b/g, 'pos')}
  var b = h(a)
  for (var k = 0; k < ${1 + draw(4)}; k++) {
    b = b + ${expr(2)} * k
  }
  if (${expr(2)}) {
    hsv(${expr(1)}, ${expr(1)}, ${expr(1)})
  } else {
    rgb(${expr(1)}, ${expr(1)} * 0xffff, b)
  }
}
`;
          const r = compileScript(src);
          if (r.ok) sources.push({ name: `compiled ${i} (seed ${seed})`, blob: r.bytecode! });
        }
        expect(sources.length).toBeGreaterThan(30);
        for (const s of SNIPPETS) sources.push({ name: s.id, blob: compileScript(s.source).bytecode! });
        const r = compare(sources);
        expect(r.diffs).toEqual([]);
      },
      SLOW,
    );

    it('converts HSV as the engine does for every hue over a grid of saturations and values', () => {
      const grid = [0, 1, 2, 3, 7, 15, 16, 31, 32, 63, 64, 100, 127, 128, 129, 191, 200, 254, 255];
      const [line] = runScriptTool([`hsv ${grid.join(',')} ${grid.join(',')}`]);
      const want = fromB64(line!);
      const got: number[] = [];
      for (const s of grid) for (const v of grid) for (let h = 0; h < 256; h++) got.push(...hsvToRgb(h, s, v));
      expect(got.length).toBe(want.length);
      expect(Buffer.from(Uint8Array.from(got)).equals(Buffer.from(want))).toBe(true);
    });
  },
);
