// The Lumascript compiler: source text to a verified script blob, with coded diagnostics, the
// controls the script declares, its cost and what it uses. It never throws.
//
// Expressions are lowered to trees and folded with the machine's own arithmetic; helpers are
// inlined (substituted as expressions where that is safe, else run in place before the statement
// that calls them, where the stack is empty); loops have constant bounds and a compile-time count.
import { Fn, Input, Op, PALETTE_HEAT, PALETTE_RAINBOW, SCRIPT_MAX_STACK } from './bytecode';
import { didYouMean, suggest, type Diagnostic, type Severity } from './diagnostics';
import { lex } from './lexer';
import { parse, type Expr, type FunctionItem, type ParamItem, type Span, type Stmt } from './parser';
import { binaryOp, valueBuiltin } from './render';
import { verifyScriptBlob } from './verify';

export interface ScriptControl {
  slot: number;
  name: string;
  kind: 'slider' | 'toggle' | 'color';
  label: string;
  default: number;
  min?: number;
  max?: number;
  step?: number;
}

export interface ScriptCost {
  pixel: number;
  frame: number;
  level: 'low' | 'medium' | 'high';
}

export interface CompileResult {
  ok: boolean;
  diagnostics: Diagnostic[];
  bytecode: Uint8Array | null;
  controls: ScriptControl[];
  cost: ScriptCost | null;
  uses: { beat: boolean; angle: boolean; palette: boolean };
}

const MAX_SLOTS = 64;
const MAX_CONTROLS = 32;
const MAX_PIXEL = 1024;
const MAX_FRAME = 4096;
const HIGH_COST = 120;
const MAX_CODE = 4096;
const MAX_LOOP = 256;

const INPUT_NAMES = Object.keys(Input) as (keyof typeof Input)[];
const CONSTANTS: Record<string, number> = { HEAT: PALETTE_HEAT, RAINBOW: PALETTE_RAINBOW };

interface BuiltinSig {
  id: number;
  params: string[];
  defaults: (number | undefined)[]; // Q16, per parameter
  output: boolean;
}
const sig = (id: number, params: string, defaults: (number | undefined)[] = [], output = false): BuiltinSig => ({
  id,
  params: params.split(',').filter((x) => x !== ''),
  defaults,
  output,
});
const BUILTINS: Record<string, BuiltinSig> = {
  sin: sig(Fn.sin, 'x'),
  cos: sig(Fn.cos, 'x'),
  wave: sig(Fn.wave, 'x'),
  triangle: sig(Fn.triangle, 'x'),
  square: sig(Fn.square, 'x,duty', [undefined, 32768]),
  noise: sig(Fn.noise, 'x,y', [undefined, 0]),
  rand: sig(Fn.rand, 'x'),
  clamp: sig(Fn.clamp, 'x,lo,hi'),
  mix: sig(Fn.mix, 'a,b,f'),
  min: sig(Fn.min, 'a,b'),
  max: sig(Fn.max, 'a,b'),
  abs: sig(Fn.abs, 'x'),
  floor: sig(Fn.floor, 'x'),
  ceil: sig(Fn.ceil, 'x'),
  round: sig(Fn.round, 'x'),
  frac: sig(Fn.frac, 'x'),
  sqrt: sig(Fn.sqrt, 'x'),
  smooth: sig(Fn.smooth, 'x'),
  beat: sig(-1, ''),
  hsv: sig(Fn.hsv, 'h,s,v', [undefined, 65536, 65536], true),
  rgb: sig(Fn.rgb, 'r,g,b', [], true),
  palette: sig(Fn.palette, 'p,x', [], true),
  paint: sig(Fn.paint, 'c,v', [undefined, 65536], true),
};
const DEFAULT_TEXT: Record<number, string> = { 32768: '0.5', 0: '0', 65536: '1' };
function signature(name: string): string {
  const b = BUILTINS[name]!;
  const ps = b.params.map((p, i) => (b.defaults[i] === undefined ? p : `${p} = ${DEFAULT_TEXT[b.defaults[i]!]}`));
  return `${name}(${ps.join(', ')})`;
}

// ---- Lowered expressions ----
type Node =
  | { k: 'c'; v: number }
  | { k: 'load'; slot: number }
  | { k: 'in'; id: number }
  | { k: 'ctrl'; slot: number }
  | { k: 'op'; op: number; a: Node[] }
  | { k: 'fn'; id: number; a: Node[] };

// Stands for a value that is not known at compile time.
const NOT_CONSTANT: Node = { k: 'load', slot: -1 };
const isConst = (n: Node): n is { k: 'c'; v: number } => n.k === 'c';
const nodeSize = (n: Node): number => (n.k === 'op' || n.k === 'fn' ? 1 + n.a.reduce((s, x) => s + nodeSize(x), 0) : 1);
function depthOf(n: Node): number {
  if (n.k !== 'op' && n.k !== 'fn') return 1;
  let need = 1;
  n.a.forEach((x, i) => (need = Math.max(need, i + depthOf(x))));
  return need;
}
function fold(n: Node): Node {
  if ((n.k === 'op' || (n.k === 'fn' && n.id < Fn.hsv)) && n.a.every(isConst)) {
    const v = n.a.map((x) => (x as { v: number }).v);
    if (n.k === 'fn') return { k: 'c', v: valueBuiltin(n.id, v) };
    if (n.op === Op.NEG) return { k: 'c', v: v[0]! === -0x80000000 ? 0x7fffffff : -v[0]! | 0 };
    if (n.op === Op.NOT) return { k: 'c', v: v[0] === 0 ? 65536 : 0 };
    if (n.op === Op.SEL) return { k: 'c', v: v[0] !== 0 ? v[1]! : v[2]! };
    return { k: 'c', v: binaryOp(n.op, v[0]!, v[1]!) };
  }
  if (n.k === 'op' && n.op === Op.SEL && isConst(n.a[0]!)) return n.a[0].v !== 0 ? n.a[1]! : n.a[2]!;
  return n;
}

const BINARY: Record<string, number> = {
  '+': Op.ADD,
  '-': Op.SUB,
  '*': Op.MUL,
  '/': Op.DIV,
  '%': Op.MOD,
  '<': Op.LT,
  '<=': Op.LE,
  '>': Op.GT,
  '>=': Op.GE,
  '==': Op.EQ,
  '!=': Op.NE,
  '&&': Op.AND,
  '||': Op.OR,
};

// ---- Names ----
type Binding =
  | { k: 'global'; slot: number; name: string; span: Span; reads: number }
  | { k: 'local'; slot: number; name: string; span: Span; reads: number; loop?: boolean; param?: boolean }
  | { k: 'control'; slot: number; name: string; span: Span; reads: number }
  | { k: 'input'; id: number; name: string; alias?: string; span: Span; reads: number }
  | { k: 'subst'; node: Node; name: string; span: Span; reads: number };

class Emitter {
  bytes: number[] = [];
  private labels: (number | null)[] = [];
  private fixups: { at: number; label: number }[] = [];
  /** A point to return to: code checked but not kept is dropped with its jumps. */
  save(): { bytes: number; fixups: number } {
    return { bytes: this.bytes.length, fixups: this.fixups.length };
  }
  restore(at: { bytes: number; fixups: number }): void {
    this.bytes.length = at.bytes;
    this.fixups.length = at.fixups;
  }
  label(): number {
    this.labels.push(null);
    return this.labels.length - 1;
  }
  bind(l: number): void {
    this.labels[l] = this.bytes.length;
  }
  op(code: number, ...operand: number[]): void {
    this.bytes.push(code, ...operand);
  }
  jump(code: number, l: number): void {
    this.fixups.push({ at: this.bytes.length, label: l });
    this.bytes.push(code, 0, 0);
  }
  node(n: Node): void {
    switch (n.k) {
      case 'c':
        if (n.v % 65536 === 0 && n.v / 65536 >= -128 && n.v / 65536 <= 127) this.op(Op.PUSHS, (n.v / 65536) & 255);
        else this.op(Op.PUSH, n.v & 255, (n.v >> 8) & 255, (n.v >> 16) & 255, (n.v >>> 24) & 255);
        return;
      case 'load':
        return this.op(Op.LOAD, n.slot);
      case 'in':
        return this.op(Op.INPUT, n.id);
      case 'ctrl':
        return this.op(Op.CTRL, n.slot);
      case 'op':
        n.a.forEach((x) => this.node(x));
        return this.op(n.op);
      case 'fn':
        n.a.forEach((x) => this.node(x));
        return this.op(Op.CALL, n.id);
    }
  }
  /** The code with every jump resolved; null when a label was never bound. */
  finish(): Uint8Array | null {
    const out = Uint8Array.from(this.bytes);
    for (const f of this.fixups) {
      const target = this.labels[f.label];
      if (target === null || target === undefined) return null;
      const rel = target - (f.at + 3);
      out[f.at + 1] = rel & 255;
      out[f.at + 2] = (rel >> 8) & 255;
    }
    return out;
  }
}

class Abort extends Error {}

export function compileScript(source: string): CompileResult {
  const diagnostics: Diagnostic[] = [];
  const uses = { beat: false, angle: false, palette: false };
  const lines: number[] = [0];
  for (let i = 0; i < source.length; i++) if (source[i] === '\n') lines.push(i + 1);
  const add = (severity: Severity, code: string, message: string, from: number, to: number) => {
    let lo = 0;
    let hi = lines.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (lines[mid]! <= from) lo = mid;
      else hi = mid - 1;
    }
    const d = { severity, code, message, from, to, line: lo + 1, col: from - lines[lo]! + 1 };
    if (
      !diagnostics.some(
        (x) => x.severity === severity && x.code === code && x.from === from && x.to === to && x.message === message,
      )
    )
      diagnostics.push(d);
  };
  const controls: ScriptControl[] = [];
  let result: { bytecode: Uint8Array | null; cost: ScriptCost | null } = { bytecode: null, cost: null };
  try {
    result = compileProgram(source, add, () => diagnostics.some((d) => d.severity === 'error'), controls, uses);
  } catch (e) {
    diagnostics.length = 0;
    add('error', 'internal', `internal compiler error: ${e instanceof Error ? e.message : String(e)}`, 0, 0);
  }
  diagnostics.sort((a, b) => a.from - b.from || a.to - b.to);
  const ok = !diagnostics.some((d) => d.severity === 'error');
  return { ok, diagnostics, bytecode: ok ? result.bytecode : null, controls, cost: result.cost, uses };
}

type Add = (severity: Severity, code: string, message: string, from: number, to: number) => void;

function compileProgram(
  source: string,
  add: Add,
  failed: () => boolean,
  controls: ScriptControl[],
  uses: CompileResult['uses'],
): { bytecode: Uint8Array | null; cost: ScriptCost | null } {
  const err = (code: string, message: string, s: Span) => add('error', code, message, s.from, s.to);
  const warn = (code: string, message: string, s: Span) => add('warning', code, message, s.from, s.to);
  const tokens = lex(source, (d) => add(d.severity, d.code, d.message, d.from, d.to));
  const items = parse(tokens, (e) => add('error', e.code, e.message, e.from, e.to));

  const functions = new Map<string, FunctionItem>();
  const globals = new Map<string, Binding>();
  const globalInits: { slot: number; value: number }[] = [];
  const reservedWhy = (name: string) =>
    (INPUT_NAMES as string[]).includes(name)
      ? `'${name}' is a built-in input`
      : name in CONSTANTS
        ? `'${name}' is a built-in constant`
        : name in BUILTINS
          ? `'${name}' is a built-in function`
          : null;

  // Constant expressions at the top level: globals' initialisers and control arguments.
  const constant = (e: Expr, what: string, hint: string): number | null => {
    const n = lower(null, e);
    if (n === null) return null;
    if (!isConst(n)) {
      err('not-constant', `${what} must be a constant; ${hint}`, e);
      return null;
    }
    return n.v;
  };
  // ---- Code generation ----
  let slotCount = 0;
  let nGlobals = 0;
  const em = new Emitter();
  const called = new Set<string>();
  let localsNeeded = 0;
  let tooManyLocals = false;

  interface Ctx {
    entry: 'render' | 'frame';
    scopes: Map<string, Binding>[];
    next: number; // next free local slot
    dirty: Set<number>;
    loops: { exit: number; cont: number; loopVar: string }[];
    inLoop: number;
    helpers: string[];
    // An inlined helper: where its returns go.
    ret: { slot: number; end: number } | null;
    cost: number;
  }

  const lookup = (ctx: Ctx, name: string): Binding | undefined => {
    for (let i = ctx.scopes.length - 1; i >= 0; i--) {
      const b = ctx.scopes[i]!.get(name);
      if (b !== undefined) return b;
    }
    return globals.get(name);
  };
  const visibleNames = (ctx: Ctx) => {
    const names = new Set<string>([...globals.keys(), ...INPUT_NAMES, ...Object.keys(CONSTANTS)]);
    for (const s of ctx.scopes) for (const k of s.keys()) names.add(k);
    return names;
  };
  const allocate = (ctx: Ctx, span: Span): number => {
    const slot = ctx.next++;
    if (slot >= MAX_SLOTS) {
      if (!tooManyLocals)
        err('too-many-variables', `too many variables and temporaries (max ${MAX_SLOTS} slots)`, span);
      tooManyLocals = true;
      throw new Abort();
    }
    localsNeeded = Math.max(localsNeeded, ctx.next - nGlobals);
    return slot;
  };
  const declareLocal = (ctx: Ctx, name: string, span: Span, extra: Partial<Binding> = {}): Binding & { k: 'local' } => {
    const param = (extra as { param?: boolean }).param === true;
    const why = reservedWhy(name);
    if (why !== null)
      err('reserved-name', `${why} and cannot be ${param ? 'used as a parameter name' : 'redefined'}`, span);
    const scope = ctx.scopes[ctx.scopes.length - 1]!;
    if (scope.has(name))
      err('duplicate', param ? `duplicate parameter '${name}'` : `'${name}' is already declared in this block`, span);
    else if (lookup(ctx, name) !== undefined || functions.has(name))
      warn('shadow', `'${name}' hides an outer declaration with the same name`, span);
    const b = { k: 'local', slot: allocate(ctx, span), name, span, reads: 0, ...extra } as Binding & { k: 'local' };
    scope.set(name, b);
    return b;
  };
  const closeScope = (ctx: Ctx, scope: Map<string, Binding>, mark: number) => {
    for (const b of scope.values()) {
      if (b.reads === 0 && b.k === 'local')
        warn('unused', b.param ? `parameter '${b.name}' is never used` : `variable '${b.name}' is never read`, b.span);
    }
    ctx.next = mark;
  };

  const readName = (ctx: Ctx, e: Extract<Expr, { k: 'name' }>): Node | null => {
    const b = lookup(ctx, e.name);
    if (b !== undefined) {
      b.reads++;
      switch (b.k) {
        case 'global':
        case 'local':
          return { k: 'load', slot: b.slot };
        case 'control':
          return { k: 'ctrl', slot: b.slot };
        case 'input':
          return input(b.id);
        case 'subst':
          return b.node;
      }
    }
    const inputId = (INPUT_NAMES as string[]).indexOf(e.name);
    if (inputId >= 0) return input(inputId);
    if (e.name in CONSTANTS) return { k: 'c', v: CONSTANTS[e.name]! };
    if (functions.has(e.name) || e.name in BUILTINS) {
      err('type', `'${e.name}' is a function; call it with ${e.name}(...)`, e);
      return null;
    }
    err('unknown-name', `unknown name '${e.name}'${didYouMean(suggest(e.name, visibleNames(ctx)))}`, e);
    return null;
  };
  const input = (id: number): Node => {
    if (id === Input.beats || id === Input.bpm) uses.beat = true;
    if (id === Input.angle) uses.angle = true;
    return { k: 'in', id };
  };

  // Without a context only constants and value built-ins are known (top-level initialisers and
  // control arguments); any other name or call is a non-constant marker.
  const lower = (ctx: Ctx | null, e: Expr): Node | null => {
    switch (e.k) {
      case 'num':
        return { k: 'c', v: e.value };
      case 'str':
        err('type', 'strings can only be used as param labels', e);
        return null;
      case 'name':
        if (ctx === null) return e.name in CONSTANTS ? { k: 'c', v: CONSTANTS[e.name]! } : NOT_CONSTANT;
        return readName(ctx, e);
      case 'unary': {
        const x = lower(ctx, e.e);
        return x && fold({ k: 'op', op: e.op === '-' ? Op.NEG : Op.NOT, a: [x] });
      }
      case 'binary': {
        const a = lower(ctx, e.a);
        const b = lower(ctx, e.b);
        return a && b && fold({ k: 'op', op: BINARY[e.op]!, a: [a, b] });
      }
      case 'cond': {
        const c = lower(ctx, e.c);
        const a = lower(ctx, e.a);
        const b = lower(ctx, e.b);
        return c && a && b && fold({ k: 'op', op: Op.SEL, a: [c, a, b] });
      }
      case 'call':
        return ctx === null ? constantCall(e) : callExpr(ctx, e, false);
    }
  };
  const constantCall = (e: Extract<Expr, { k: 'call' }>): Node | null => {
    const b = BUILTINS[e.name];
    if (b === undefined || b.output || b.id < 0 || e.args.length > b.params.length) return NOT_CONSTANT;
    const args = e.args.map((a) => lower(null, a));
    if (args.some((x) => x === null)) return null;
    const full = b.params.map(
      (_, i) => args[i] ?? (b.defaults[i] === undefined ? null : ({ k: 'c', v: b.defaults[i]! } as Node)),
    );
    return full.some((x) => x === null) ? NOT_CONSTANT : fold({ k: 'fn', id: b.id, a: full as Node[] });
  };

  // A call; as a statement (`statement` true) an output built-in is emitted and null returned.
  const callExpr = (ctx: Ctx, e: Extract<Expr, { k: 'call' }>, statement: boolean): Node | null => {
    const b = BUILTINS[e.name];
    const shadowed = ctx.scopes.some((s) => s.has(e.name)) || globals.has(e.name);
    if (b !== undefined && !shadowed) {
      const most = b.params.length;
      const least = b.defaults.filter((d) => d === undefined).length;
      if (e.args.length < least || e.args.length > most) {
        const count = least === most ? `${most}` : `${least} to ${most}`;
        const noun = most === 1 && least === 1 ? 'argument' : 'arguments';
        err('arity', `${e.name}() expects ${count} ${noun}: ${signature(e.name)}, got ${e.args.length}`, e);
        return null;
      }
      if (b.output && !statement) {
        err(
          'output-in-expression',
          `${e.name}() sets the pixel colour and has no value; use it as a statement on its own line`,
          e,
        );
        return null;
      }
      const args = e.args.map((a) => lower(ctx, a));
      if (args.some((a) => a === null)) return null;
      const full = b.params.map((_, i) => args[i] ?? ({ k: 'c', v: b.defaults[i]! } as Node));
      if (e.name === 'beat') return fold({ k: 'fn', id: Fn.frac, a: [input(Input.beats)] });
      if (e.name === 'palette') uses.palette = true;
      const n = fold({ k: 'fn', id: b.id, a: full as Node[] });
      if (b.output) {
        if (ctx.entry === 'frame' && ctx.ret === null)
          warn('no-effect', `${e.name}() has no visible effect in frame(); set pixel colours in render()`, e);
        emitNode(ctx, n, e);
        return null;
      }
      return n;
    }
    const f = functions.get(e.name);
    if (f === undefined) {
      const local = lookup(ctx, e.name);
      if (local !== undefined) {
        err('type', `'${e.name}' is not a function`, e);
        return null;
      }
      const names = [...functions.keys(), ...Object.keys(BUILTINS)];
      err('unknown-function', `unknown function '${e.name}'${didYouMean(suggest(e.name, names))}`, e);
      return null;
    }
    if (f.name === 'render' || f.name === 'frame') {
      err('recursion', `${f.name}() is an entry point and cannot be called from the script`, e);
      return null;
    }
    if (ctx.helpers.includes(f.name)) {
      err('recursion', `recursive call to '${f.name}' — helper functions are inlined, so recursion is not allowed`, e);
      return null;
    }
    called.add(f.name);
    if (e.args.length !== f.params.length) {
      err(
        'arity',
        `${f.name}() expects ${f.params.length} ${f.params.length === 1 ? 'argument' : 'arguments'}, got ${e.args.length}`,
        e,
      );
      return null;
    }
    const args = e.args.map((a) => lower(ctx, a));
    if (args.some((a) => a === null)) return null;
    return inlineHelper(ctx, f, args as Node[], e);
  };

  const simpleNode = (n: Node) => n.k === 'c' || n.k === 'load' || n.k === 'in' || n.k === 'ctrl';
  const countUses = (body: Stmt[], name: string): number => {
    let count = 0;
    const walk = (e: Expr | null): void => {
      if (e === null) return;
      if (e.k === 'name' && e.name === name) count++;
      else if (e.k === 'unary') walk(e.e);
      else if (e.k === 'binary') (walk(e.a), walk(e.b));
      else if (e.k === 'cond') (walk(e.c), walk(e.a), walk(e.b));
      else if (e.k === 'call') e.args.forEach(walk);
    };
    for (const s of body) if (s.k === 'return') walk(s.value);
    return count;
  };

  const inlineHelper = (ctx: Ctx, f: FunctionItem, args: Node[], at: Span): Node | null => {
    const first = f.body[0];
    const single = f.body.length === 1 && first !== undefined && first.k === 'return' && first.value !== null;
    const inner: Ctx = { ...ctx, scopes: [new Map()], loops: [], helpers: [...ctx.helpers, f.name], ret: null };
    if (single && f.params.every((p, i) => simpleNode(args[i]!) || countUses(f.body, p.name) <= 1)) {
      const scope = inner.scopes[0]!;
      f.params.forEach((p, i) =>
        scope.set(p.name, { k: 'subst', node: args[i]!, name: p.name, span: p.span, reads: 0 }),
      );
      const n = lower(inner, (f.body[0] as { value: Expr }).value);
      ctx.cost = inner.cost;
      for (const b of scope.values()) if (b.reads === 0) warn('unused', `parameter '${b.name}' is never used`, b.span);
      return n;
    }
    // Run the body in place: arguments in fresh slots, the result in a slot of its own.
    const mark = ctx.next;
    const result = allocate(ctx, at);
    inner.next = ctx.next;
    const scope = inner.scopes[0]!;
    f.params.forEach((p, i) => {
      const b = declareLocal(inner, p.name, p.span, { param: true });
      emitNode(inner, args[i]!, at);
      emitStore(inner, b.slot);
      scope.set(p.name, b);
    });
    emitStore0(inner, result);
    const end = em.label();
    inner.ret = { slot: result, end };
    statements(inner, f.body);
    em.bind(end);
    closeScope(inner, scope, mark);
    ctx.cost = inner.cost;
    ctx.next = mark + 1; // the result slot stays taken until the statement ends
    localsNeeded = Math.max(localsNeeded, inner.next - nGlobals);
    return { k: 'load', slot: result };
  };

  const emitNode = (ctx: Ctx, n: Node, at: Span) => {
    const d = depthOf(n);
    if (d > SCRIPT_MAX_STACK) {
      err(
        'too-complex',
        `this expression is too deeply nested (needs ${d} stack entries, max ${SCRIPT_MAX_STACK}); split it into variables`,
        at,
      );
      return;
    }
    em.node(n);
    ctx.cost += nodeSize(n);
  };
  const emitStore = (ctx: Ctx, slot: number) => {
    em.op(Op.STORE, slot);
    ctx.cost += 1;
    ctx.dirty.add(slot);
  };
  const emitStore0 = (ctx: Ctx, slot: number) => {
    if (!ctx.dirty.has(slot) && ctx.inLoop === 0) return;
    emitNode(ctx, { k: 'c', v: 0 }, { from: 0, to: 0 });
    emitStore(ctx, slot);
  };

  const assignTarget = (ctx: Ctx, name: string, span: Span): (Binding & { k: 'global' | 'local' }) | null => {
    const b = lookup(ctx, name);
    if (b === undefined) {
      if ((INPUT_NAMES as string[]).includes(name))
        err('read-only', `'${name}' is a built-in input and is read-only`, span);
      else if (name in CONSTANTS) err('read-only', `'${name}' is a constant`, span);
      else if (functions.has(name) || name in BUILTINS)
        err('read-only', `'${name}' is a function and cannot be assigned`, span);
      else
        err(
          'unknown-name',
          `unknown variable '${name}'${didYouMean(suggest(name, visibleNames(ctx)))} (declare it with var)`,
          span,
        );
      return null;
    }
    if (b.k === 'control')
      return (err('read-only', `'${name}' is a param (read-only); copy it into a var to change it`, span), null);
    if (b.k === 'input')
      return (
        err(
          'read-only',
          `'${name}' is bound to the input '${b.alias ?? INPUT_NAMES[b.id]}' and is read-only; copy it into a var`,
          span,
        ),
        null
      );
    if (b.k === 'subst') return (err('read-only', `cannot assign to parameter '${name}' here`, span), null);
    if (b.k === 'local' && b.loop && ctx.loops.some((l) => l.loopVar === name))
      return (err('loop-var-assigned', `cannot assign to loop variable '${name}' inside the loop body`, span), null);
    return b as Binding & { k: 'global' | 'local' };
  };

  // Emits a list of statements; returns whether the end can be reached.
  const statements = (ctx: Ctx, list: Stmt[]): boolean => {
    let reachable = true;
    let warned = false;
    for (const s of list) {
      if (!reachable && !warned && s.k !== 'empty') {
        warn('unreachable', 'unreachable code', s);
        warned = true;
      }
      if (!reachable) {
        // Checked, not emitted.
        const saved = em.save();
        const cost = ctx.cost;
        statement(ctx, s);
        em.restore(saved);
        ctx.cost = cost;
        continue;
      }
      reachable = statement(ctx, s);
    }
    return reachable;
  };

  const statement = (ctx: Ctx, s: Stmt): boolean => {
    const mark = ctx.next;
    try {
      return statementInner(ctx, s);
    } catch (e) {
      if (!(e instanceof Abort)) throw e;
      return true;
    } finally {
      // Temporaries (helper results) live until their statement ends; declarations stay.
      if (s.k !== 'var') ctx.next = mark;
    }
  };

  const statementInner = (ctx: Ctx, s: Stmt): boolean => {
    switch (s.k) {
      case 'empty':
        return true;
      case 'block': {
        const scope = new Map<string, Binding>();
        const mark = ctx.next;
        ctx.scopes.push(scope);
        const r = statements(ctx, s.body);
        ctx.scopes.pop();
        closeScope(ctx, scope, mark);
        return r;
      }
      case 'var': {
        for (const v of s.items) {
          const n = v.init === null ? null : lower(ctx, v.init);
          const b = declareLocal(ctx, v.name, v.span);
          if (n !== null) {
            emitNode(ctx, n, v.init!);
            emitStore(ctx, b.slot);
          } else if (v.init === null) {
            emitStore0(ctx, b.slot);
          }
        }
        return true;
      }
      case 'assign': {
        const target = assignTarget(ctx, s.name, s);
        const value = lower(ctx, s.value);
        if (target === null || value === null) return true;
        let n = value;
        if (s.op !== '=') {
          n = fold({ k: 'op', op: BINARY[s.op[0]!]!, a: [{ k: 'load', slot: target.slot }, value] });
        }
        emitNode(ctx, n, s.value);
        emitStore(ctx, target.slot);
        return true;
      }
      case 'incr': {
        const target = assignTarget(ctx, s.name, s);
        if (target === null) return true;
        emitNode(
          ctx,
          {
            k: 'op',
            op: s.op === '++' ? Op.ADD : Op.SUB,
            a: [
              { k: 'load', slot: target.slot },
              { k: 'c', v: 65536 },
            ],
          },
          s,
        );
        emitStore(ctx, target.slot);
        return true;
      }
      case 'expr': {
        const e = s.e;
        if (e.k === 'call') {
          const b = BUILTINS[e.name];
          const n = callExpr(ctx, e, true);
          if (n !== null && b !== undefined && !b.output)
            warn('no-effect', `the result of ${e.name}() is not used; assign it to a variable`, e);
          return true;
        }
        lower(ctx, e);
        warn('no-effect', 'this expression has no effect', e);
        return true;
      }
      case 'if': {
        const test = lower(ctx, s.test);
        if (test === null) {
          statement(ctx, s.then);
          if (s.else) statement(ctx, s.else);
          return true;
        }
        if (isConst(test)) {
          warn('constant-condition', `the condition is always ${test.v !== 0 ? 'true' : 'false'}`, s.test);
          const taken = test.v !== 0 ? s.then : s.else;
          const skipped = test.v !== 0 ? s.else : s.then;
          if (skipped) {
            const saved = em.save();
            const cost = ctx.cost;
            statement(ctx, skipped);
            em.restore(saved);
            ctx.cost = cost;
          }
          return taken ? statement(ctx, taken) : true;
        }
        emitNode(ctx, test, s.test);
        const otherwise = em.label();
        em.jump(Op.JZ, otherwise);
        const base = ctx.cost + 1;
        ctx.cost = 0;
        const thenFalls = statement(ctx, s.then);
        let thenCost = ctx.cost;
        if (s.else === null) {
          em.bind(otherwise);
          ctx.cost = base + thenCost;
          return true;
        }
        const end = em.label();
        if (thenFalls) {
          em.jump(Op.JMP, end);
          thenCost += 1;
        }
        em.bind(otherwise);
        ctx.cost = 0;
        const elseFalls = statement(ctx, s.else);
        ctx.cost = base + Math.max(thenCost, ctx.cost);
        em.bind(end);
        return thenFalls || elseFalls;
      }
      case 'for':
        return forLoop(ctx, s);
      case 'break':
      case 'continue': {
        const loop = ctx.loops[ctx.loops.length - 1];
        if (loop === undefined) {
          err('syntax', `'${s.k}' outside of a loop`, s);
          return true;
        }
        em.jump(Op.JMP, s.k === 'break' ? loop.exit : loop.cont);
        ctx.cost += 1;
        return false;
      }
      case 'return': {
        if (ctx.ret !== null) {
          if (s.value !== null) {
            const n = lower(ctx, s.value);
            if (n !== null) {
              emitNode(ctx, n, s.value);
              emitStore(ctx, ctx.ret.slot);
            }
          }
          em.jump(Op.JMP, ctx.ret.end);
          ctx.cost += 1;
          return false;
        }
        if (s.value !== null) {
          err(
            'return',
            `${ctx.entry}() does not return a value; set the colour with hsv(), rgb(), palette() or paint() and use a plain 'return'`,
            s.value,
          );
        }
        em.op(Op.END);
        ctx.cost += 1;
        return false;
      }
    }
  };

  const forLoop = (ctx: Ctx, s: Extract<Stmt, { k: 'for' }>): boolean => {
    const form = 'for loops need the form for (var k = start; k < end; k++) with constant start, end and step';
    const init = s.init;
    if (
      init === null ||
      init.k !== 'var' ||
      init.items.length !== 1 ||
      init.items[0]!.init === null ||
      s.test === null ||
      s.step === null
    ) {
      err('loop-form', form, s);
      return true;
    }
    const k = init.items[0]!;
    const scope = new Map<string, Binding>();
    const mark = ctx.next;
    ctx.scopes.push(scope);
    try {
      const startNode = lower(ctx, k.init!);
      if (startNode !== null && !isConst(startNode))
        err('not-constant', 'the loop start must be a constant; loops need constant bounds', k.init!);
      const b = declareLocal(ctx, k.name, k.span, { loop: true });
      const t = s.test;
      if (t.k !== 'binary' || !['<', '<=', '>', '>='].includes(t.op) || t.a.k !== 'name' || t.a.name !== k.name) {
        err('loop-form', `the loop condition must compare the loop variable: ${k.name} < end (or <=, >, >=)`, t);
        return true;
      }
      const endNode = lower(ctx, t.b);
      if (endNode !== null && !isConst(endNode))
        err('not-constant', 'the loop end must be a constant; loops need constant bounds', t.b);
      const st = s.step;
      let step: Node | null = null;
      let stepOp: number = Op.ADD;
      if (st.k === 'incr' && st.name === k.name) {
        step = { k: 'c', v: 65536 };
        stepOp = st.op === '++' ? Op.ADD : Op.SUB;
      } else if (st.k === 'assign' && st.name === k.name && (st.op === '+=' || st.op === '-=')) {
        step = lower(ctx, st.value);
        stepOp = st.op === '+=' ? Op.ADD : Op.SUB;
        if (step !== null && !isConst(step)) {
          err('not-constant', 'the loop step must be a constant; loops need constant bounds', st.value);
          step = null;
        }
      } else {
        err('loop-form', `the loop step must be ${k.name}++, ${k.name}--, ${k.name} += step or ${k.name} -= step`, st);
        return true;
      }
      if (startNode === null || !isConst(startNode) || endNode === null || !isConst(endNode) || step === null)
        return true;
      b.reads++; // the loop reads its variable
      // The iteration count, with the machine's arithmetic.
      const cmp = BINARY[t.op]!;
      let v = startNode.v;
      let n = 0;
      while (binaryOp(cmp, v, endNode.v) !== 0 && n <= MAX_LOOP) {
        const next = binaryOp(stepOp, v, (step as { v: number }).v);
        n++;
        if (next === v) {
          n = MAX_LOOP + 1;
          break;
        }
        v = next;
      }
      if (n > MAX_LOOP) {
        const zero = (step as { v: number }).v === 0 ? ' (the step is 0)' : '';
        err(
          'loop-too-long',
          `this loop runs more than ${MAX_LOOP} times${zero}; loops are limited to ${MAX_LOOP} iterations`,
          s,
        );
        return true;
      }
      if (n === 0) warn('constant-condition', 'this loop body never runs', s);
      const before = ctx.cost;
      emitNode(ctx, startNode, k.init!);
      emitStore(ctx, b.slot);
      const top = em.label();
      const cont = em.label();
      const exit = em.label();
      em.bind(top);
      em.op(Op.LOAD, b.slot);
      em.node(endNode);
      em.op(cmp);
      em.jump(Op.JZ, exit);
      ctx.loops.push({ exit, cont, loopVar: k.name });
      ctx.inLoop++;
      ctx.cost = 0;
      statement(ctx, s.body);
      const body = ctx.cost;
      ctx.inLoop--;
      ctx.loops.pop();
      em.bind(cont);
      em.op(Op.LOAD, b.slot);
      em.node(step);
      em.op(stepOp);
      em.op(Op.STORE, b.slot);
      em.jump(Op.JMP, top);
      em.bind(exit);
      ctx.cost = before + 2 + n * (4 + body + 5) + 4;
      return true;
    } finally {
      ctx.scopes.pop();
      closeScope(ctx, scope, mark);
    }
  };

  const entry = (f: FunctionItem, which: 'render' | 'frame', prefix: () => number): number => {
    const scope = new Map<string, Binding>();
    const ids = which === 'render' ? [Input.index, Input.count, Input.time] : [Input.time];
    f.params.forEach((p, i) => {
      if (i >= ids.length) return;
      const why = reservedWhy(p.name);
      if (why !== null && p.name !== INPUT_NAMES[ids[i]!])
        err('reserved-name', `${why} and cannot be used as a parameter name`, p.span);
      if (scope.has(p.name)) err('duplicate', `duplicate parameter '${p.name}'`, p.span);
      scope.set(p.name, { k: 'input', id: ids[i]!, name: p.name, alias: INPUT_NAMES[ids[i]!], span: p.span, reads: 1 });
    });
    const ctx: Ctx = {
      entry: which,
      scopes: [scope],
      next: nGlobals,
      dirty: new Set(),
      loops: [],
      inLoop: 0,
      helpers: [],
      ret: null,
      cost: 0,
    };
    ctx.cost = prefix();
    const bodyScope = new Map<string, Binding>();
    ctx.scopes.push(bodyScope);
    const falls = statements(ctx, f.body);
    closeScope(ctx, bodyScope, nGlobals);
    if (falls) {
      em.op(Op.END);
      ctx.cost += 1;
    }
    return ctx.cost;
  };

  // ---- Declarations: controls, globals, functions ----
  const declareTop = (name: string, span: Span): boolean => {
    const why = reservedWhy(name);
    if (why !== null) {
      err('reserved-name', `${why} and cannot be redefined`, span);
      return false;
    }
    if (globals.has(name) || functions.has(name)) {
      err('duplicate', `'${name}' is already declared`, span);
      return false;
    }
    return true;
  };
  for (const item of items) {
    if (item.k === 'function') {
      if (declareTop(item.name, item.span)) functions.set(item.name, item);
    }
  }
  for (const item of items) {
    if (item.k === 'param') {
      const c = control(item);
      if (c === null || !declareTop(item.name, item.span)) continue;
      if (controls.length >= MAX_CONTROLS) {
        err('too-many-controls', `too many params (max ${MAX_CONTROLS})`, item.span);
        continue;
      }
      c.slot = controls.length;
      controls.push(c);
      globals.set(item.name, { k: 'control', slot: c.slot, name: item.name, span: item.span, reads: 0 });
    } else if (item.k === 'global') {
      for (const v of item.decl.items) {
        if (!declareTop(v.name, v.span)) continue;
        if (slotCount >= MAX_SLOTS) {
          err('too-many-variables', `too many variables (max ${MAX_SLOTS} slots)`, v.span);
          continue;
        }
        const slot = slotCount++;
        globals.set(v.name, { k: 'global', slot, name: v.name, span: v.span, reads: 0 });
        if (v.init !== null) {
          const value = constant(v.init, 'a global variable initialiser', 'assign it in frame() instead');
          if (value !== null && value !== 0) globalInits.push({ slot, value });
        }
      }
    }
  }
  nGlobals = slotCount;

  function control(item: ParamItem): ScriptControl | null {
    const kinds = ['slider', 'toggle', 'color'];
    if (!kinds.includes(item.kind)) {
      err(
        'param',
        `unknown param type '${item.kind}'${didYouMean(suggest(item.kind, kinds))} (use slider, toggle or color)`,
        item.kindSpan,
      );
      return null;
    }
    const kind = item.kind as ScriptControl['kind'];
    let args = item.args;
    let label = item.name;
    const strIndex = args.findIndex((a) => a.k === 'str');
    if (strIndex >= 0) {
      if (strIndex !== args.length - 1) {
        err('param', 'the label string must be the last argument', args[strIndex]!);
        return null;
      }
      label = (args[strIndex] as { value: string }).value;
      args = args.slice(0, -1);
    }
    const counts = { slider: [3, 4], toggle: [1, 1], color: [1, 1] }[kind];
    const sigText = {
      slider: 'slider(default, min, max, step?, "Label"?)',
      toggle: 'toggle(default, "Label"?)',
      color: 'color(0xRRGGBB, "Label"?)',
    }[kind];
    if (args.length < counts[0]! || args.length > counts[1]!) {
      err('param', `${kind} expects ${sigText}`, item.kindSpan);
      return null;
    }
    const values: number[] = [];
    for (const a of args) {
      const v = constant(a, `a ${kind} argument`, 'use a number');
      if (v === null) return null;
      values.push(v);
    }
    const user = (e: Expr, v: number) => {
      const lit = e.k === 'num' ? Number(source.slice(e.from, e.to)) : NaN;
      return Number.isFinite(lit) && Math.round(lit * 65536) === v && lit * 65536 === v ? lit : v / 65536;
    };
    if (kind === 'slider') {
      const [d, lo, hi, step] = values as [number, number, number, number | undefined];
      if (!(lo < hi)) return (err('param', 'slider min must be smaller than max', item.kindSpan), null);
      if (d < lo || d > hi) return (err('param', 'slider default must lie between min and max', item.kindSpan), null);
      if (step !== undefined && step <= 0)
        return (err('param', 'slider step must be greater than 0', item.kindSpan), null);
      const c: ScriptControl = {
        slot: 0,
        name: item.name,
        kind,
        label,
        default: user(args[0]!, d),
        min: user(args[1]!, lo),
        max: user(args[2]!, hi),
      };
      if (step !== undefined) c.step = user(args[3]!, step);
      engineDefaults.set(c, d);
      return c;
    }
    if (kind === 'toggle') {
      const d = values[0]!;
      if (d !== 0 && d !== 65536)
        return (err('param', 'toggle default must be 0 or 1 (or true / false)', args[0]!), null);
      const c: ScriptControl = { slot: 0, name: item.name, kind, label, default: d === 0 ? 0 : 1 };
      engineDefaults.set(c, d);
      return c;
    }
    if (args[0]!.k !== 'num' || !/^0[xX]/.test(source.slice(args[0]!.from, args[0]!.to)))
      return (err('param', 'color default must be a hex colour like 0xff6600', args[0]!), null);
    const d = values[0]!;
    if (d < 0 || d > 0xffffff) return (err('param', 'color default must be 0x000000 .. 0xffffff', args[0]!), null);
    const c: ScriptControl = { slot: 0, name: item.name, kind, label, default: d };
    engineDefaults.set(c, d);
    return c;
  }

  // ---- Entry points ----
  const render = functions.get('render');
  const frame = functions.get('frame');
  for (const f of functions.values()) {
    if ((f.name === 'render' || f.name === 'frame') && !f.exported)
      warn('export', `declare the entry point as 'export function ${f.name}(...)'`, f.span);
    if (f.exported && f.name !== 'render' && f.name !== 'frame')
      err('export', `only render and frame can be exported ('${f.name}' is a helper; remove 'export')`, f.span);
  }
  if (render === undefined) {
    add(
      'error',
      'missing-render',
      'the script needs an entry point: export function render(index, count, time) { ... }',
      0,
      0,
    );
  } else if (render.params.length > 3) {
    err('params', 'render() takes at most 3 parameters: render(index, count, time)', render.span);
  }
  if (frame !== undefined && frame.params.length > 1)
    err('params', 'frame() takes at most 1 parameter: frame(time)', frame.span);

  let renderCost = 0;
  let frameCost = 0;
  let frameEntry = 0xffff;
  if (render !== undefined) renderCost = entry(render, 'render', () => 0);
  if (frame !== undefined || globalInits.length > 0) {
    frameEntry = em.bytes.length;
    const inits = () => {
      for (const g of globalInits) {
        em.node({ k: 'c', v: g.value });
        em.op(Op.STORE, g.slot);
      }
      return 2 * globalInits.length;
    };
    if (frame !== undefined) {
      frameCost = entry(frame, 'frame', inits);
    } else {
      frameCost = inits() + 1;
      em.op(Op.END);
    }
  }
  // Helpers never called are still checked.
  for (const f of functions.values()) {
    if (f.name === 'render' || f.name === 'frame' || called.has(f.name)) continue;
    warn('unused', `function '${f.name}' is never called`, f.span);
    const saved = em.save();
    const ctx: Ctx = {
      entry: 'render',
      scopes: [new Map()],
      next: nGlobals,
      dirty: new Set(),
      loops: [],
      inLoop: 0,
      helpers: [f.name],
      ret: { slot: 0, end: em.label() },
      cost: 0,
    };
    const scope = ctx.scopes[0]!;
    try {
      for (const p of f.params) declareLocal(ctx, p.name, p.span, { param: true });
      statements(ctx, f.body);
    } catch (e) {
      if (!(e instanceof Abort)) throw e;
    }
    closeScope(ctx, scope, nGlobals);
    em.restore(saved);
  }
  for (const c of globals.values()) {
    if (c.k === 'control' && c.reads === 0) warn('unused', `param '${c.name}' is never used`, c.span);
    if (c.k === 'global' && c.reads === 0) warn('unused', `variable '${c.name}' is never read`, c.span);
  }

  if (render === undefined) return { bytecode: null, cost: null };
  const level = renderCost <= 40 ? 'low' : renderCost <= HIGH_COST ? 'medium' : 'high';
  const cost: ScriptCost = { pixel: renderCost, frame: frameCost, level };
  const span = render.span;
  if (renderCost > MAX_PIXEL)
    err(
      'cost',
      `render() may run ${renderCost} instructions per pixel (max ${MAX_PIXEL}); reduce loop counts or bake it to a picture`,
      span,
    );
  else if (renderCost > HIGH_COST)
    warn(
      'high-cost',
      `high cost: up to ${renderCost} instructions per pixel — consider fewer loop iterations or baking to a picture`,
      span,
    );
  if (frameCost > MAX_FRAME)
    err('cost', `frame() may run ${frameCost} instructions (max ${MAX_FRAME})`, frame?.span ?? span);
  if (nGlobals + localsNeeded > MAX_SLOTS && !tooManyLocals)
    err('too-many-variables', `the script needs ${nGlobals + localsNeeded} variable slots (max ${MAX_SLOTS})`, span);
  if (em.bytes.length > MAX_CODE)
    err('code-size', `the compiled code is ${em.bytes.length} bytes (max ${MAX_CODE})`, span);

  const code = em.finish();
  if (code === null) {
    add('error', 'internal', 'internal compiler error: unresolved jump label', 0, 0);
    return { bytecode: null, cost };
  }
  if (code.length === 0 || code.length > MAX_CODE) return { bytecode: null, cost };
  const blob = new Uint8Array(16 + 4 * controls.length + code.length);
  const view = new DataView(blob.buffer);
  view.setUint8(0, 1);
  view.setUint8(1, nGlobals);
  view.setUint8(2, Math.min(255, localsNeeded));
  view.setUint8(3, controls.length);
  view.setUint16(4, code.length, true);
  view.setUint16(6, 0, true);
  view.setUint16(8, frameEntry, true);
  view.setUint16(10, Math.min(MAX_PIXEL, Math.max(1, renderCost)), true);
  view.setUint16(12, Math.min(MAX_FRAME, Math.max(1, frameCost)), true);
  controls.forEach((c, k) => view.setInt32(16 + 4 * k, engineDefaults.get(c)!, true));
  blob.set(code, 16 + 4 * controls.length);
  const verdict = verifyScriptBlob(blob);
  if (!verdict.ok && !failed()) {
    add('error', 'internal', `internal compiler error: generated code failed verification (${verdict.error})`, 0, 0);
  }
  return { bytecode: verdict.ok ? blob : null, cost };
}

const engineDefaults = new WeakMap<ScriptControl, number>();

/** A control's user value as the engine value the show compiler writes (non-finite gives 0). */
export function scriptControlValue(control: Pick<ScriptControl, 'kind'>, value: number): number {
  if (!Number.isFinite(value)) return 0;
  switch (control.kind) {
    case 'toggle':
      return value === 0 ? 0 : 65536;
    case 'color':
      return Math.trunc(value) & 0xffffff;
    default: {
      const v = Math.sign(value) * Math.round(Math.abs(value) * 65536);
      return v > 0x7fffffff ? 0x7fffffff : v < -0x80000000 ? -0x80000000 : v;
    }
  }
}
