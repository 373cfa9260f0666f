// The script runner behind the playground and each gallery thumbnail: a compiled script with its
// control values and automation, run on the page's render engine when that has the script
// feature, else on the reference interpreter in integer arithmetic.
import { renderScript, scriptControlValue, type CompileResult } from '../../../../app/authoring/script';
import { pageEngine, type DemoShowHandle } from '../DemoPlayer';
import { automationCurve, buildScriptShow, curveValueAt, type ScriptCurvePoint } from './scriptShow';

/** The engine's feature bit of the script effect (lf_engine.h). */
export const LF_FEATURE_SCRIPT = 1;

/** What the runner needs of the page's engine. */
export interface ScriptEngine {
  readonly features: number;
  openShow(bytes: Uint8Array, options?: { verifyCrc?: boolean }): DemoShowHandle;
}

/** The page's shared engine, as the runner sees it. */
export const pageScriptEngine = (): Promise<ScriptEngine> => pageEngine() as unknown as Promise<ScriptEngine>;

export type Backend = 'wasm' | 'vm';

export interface RunnerSetup {
  result: CompileResult;
  /** User values by control name; a control without one takes its default. */
  values?: Readonly<Record<string, number>>;
  /** Names of the sliders automated by the audio-energy curve. */
  automated?: ReadonlySet<string> | readonly string[];
  pixelCount: number;
  durationMs: number;
  bpm: number;
}

export const NOTE_NO_FEATURE = 'engine.wasm without LF_FEATURE_SCRIPT';
export const NOTE_NOT_LOADED = 'engine.wasm not loaded';

/** The engine value of every control at its slot (slots without a control are 0). */
export function rawControlValues(setup: Pick<RunnerSetup, 'result' | 'values'>): number[] {
  const cs = setup.result.controls;
  const out: number[] = new Array(cs.reduce((m, c) => Math.max(m, c.slot + 1), 0)).fill(0);
  for (const c of cs) out[c.slot] = scriptControlValue(c, setup.values?.[c.name] ?? c.default);
  return out;
}

/** The automation curve of every automated slider, by slot. */
export function automationCurves(
  setup: Pick<RunnerSetup, 'result' | 'automated' | 'bpm' | 'durationMs'>,
): (ScriptCurvePoint[] | undefined)[] {
  const names = new Set(setup.automated ?? []);
  const out: (ScriptCurvePoint[] | undefined)[] = [];
  for (const c of setup.result.controls) {
    if (c.kind === 'slider' && names.has(c.name)) out[c.slot] = automationCurve(c, setup.bpm, setup.durationMs);
  }
  return out;
}

export class ScriptRunner {
  engine: ScriptEngine | null;
  backend: Backend = 'vm';
  note = '';
  show: Uint8Array | null = null;
  handle: DemoShowHandle | null = null;
  setup: RunnerSetup | null = null;
  raw: number[] = [];
  curves: (ScriptCurvePoint[] | undefined)[] = [];
  frame16: Uint16Array = new Uint16Array(0);
  private frame8: Uint8Array = new Uint8Array(0);

  constructor(engine: ScriptEngine | null = null) {
    this.engine = engine;
  }

  /** Loads a compile result with its values; throws "script does not compile" or a show-building error. */
  load(setup: RunnerSetup): void {
    const r = setup.result;
    if (!r.ok || !r.bytecode) throw new Error('script does not compile');
    const raw = rawControlValues(setup);
    const curves = automationCurves(setup);
    const show = buildScriptShow({
      pixelCount: setup.pixelCount,
      durationMs: setup.durationMs,
      script: r.bytecode,
      controls: raw,
      curves,
      bpm: setup.bpm,
    });
    this.closeHandle();
    this.setup = setup;
    this.raw = raw;
    this.curves = curves;
    this.show = show;
    this.note = '';
    const e = this.engine;
    if (e && (e.features & LF_FEATURE_SCRIPT) !== 0) {
      try {
        this.handle = e.openShow(show, { verifyCrc: true });
      } catch (err) {
        this.note = err instanceof Error ? err.message : String(err);
      }
    } else {
      this.note = e ? NOTE_NO_FEATURE : NOTE_NOT_LOADED;
    }
    this.backend = this.handle ? 'wasm' : 'vm';
    const n = setup.pixelCount * 3;
    if (this.frame8.length !== n) {
      this.frame8 = new Uint8Array(n);
      this.frame16 = new Uint16Array(n);
    }
  }

  /** The show time actually rendered for `tUs`: within 0 .. duration − 1 µs. */
  clampTime(tUs: number): number {
    const last = (this.setup?.durationMs ?? 0) * 1000 - 1;
    return Math.min(Math.max(Math.floor(Number.isFinite(tUs) ? tUs : 0), 0), Math.max(0, last));
  }

  /** The 8-bit frame at `tUs` (all zeros before a successful load); the array is reused. */
  render(tUs: number): Uint8Array {
    const s = this.setup;
    if (!s || !s.result.bytecode) {
      this.frame8.fill(0);
      return this.frame8;
    }
    const t = this.clampTime(tUs);
    if (this.handle && !this.handle.closed) return this.handle.render8(t, this.frame8);
    const controls = this.raw.slice();
    this.curves.forEach((c, slot) => {
      if (c) controls[slot] = curveValueAt(c, Math.floor(t / 1000));
    });
    const frame = renderScript(s.result.bytecode, s.pixelCount, {
      tUs: t,
      TUs: s.durationMs * 1000,
      showTUs: t,
      bpmQ16: Math.round(s.bpm * 65536),
      controls,
    });
    this.frame16.set(frame);
    for (let i = 0; i < frame.length; i++) this.frame8[i] = Math.floor((frame[i]! + 128) / 257);
    return this.frame8;
  }

  private closeHandle(): void {
    this.handle?.close();
    this.handle = null;
  }

  dispose(): void {
    this.closeHandle();
    this.setup = null;
  }
}
