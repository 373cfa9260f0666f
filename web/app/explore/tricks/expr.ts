// The expression language of trick definitions: a parser of its own and a tree walk. Trick texts
// arrive inside bundles and projects, so nothing here ever reaches eval or Function.
export type Value = number | string | boolean;

export class ExprError extends Error {
  constructor(
    readonly problem: string,
    readonly source: string,
  ) {
    super(`${problem} in "${source}"`);
    this.name = 'ExprError';
  }
}

type Node =
  | { k: 'const'; v: Value }
  | { k: 'id'; name: string }
  | { k: 'un'; op: string; a: Node }
  | { k: 'bin'; op: string; a: Node; b: Node }
  | { k: 'if'; c: Node; a: Node; b: Node }
  | { k: 'call'; fn: string; args: Node[] };

type Token =
  | { t: 'num'; v: number; pos: number }
  | { t: 'str'; v: string; pos: number }
  | { t: 'id'; v: string; pos: number }
  | { t: 'op'; v: string; pos: number }
  | { t: 'end'; pos: number };

const TWO_CHAR_OPS = ['==', '!=', '<=', '>=', '&&', '||'];
const ONE_CHAR_OPS = '+-*/%^()?:,<>!';
const isDigit = (c: string) => c >= '0' && c <= '9';
const isIdStart = (c: string) => (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c === '_';
const isIdPart = (c: string) => isIdStart(c) || isDigit(c);

function tokenize(src: string): Token[] {
  const out: Token[] = [];
  let i = 0;
  const fail = (problem: string): never => {
    throw new ExprError(problem, src);
  };
  while (i < src.length) {
    const c = src[i]!;
    if (c === ' ' || c === '\t' || c === '\n' || c === '\r') {
      i++;
      continue;
    }
    const start = i;
    if (isDigit(c) || (c === '.' && isDigit(src[i + 1] ?? ''))) {
      while (isDigit(src[i] ?? '')) i++;
      if (src[i] === '.') {
        i++;
        while (isDigit(src[i] ?? '')) i++;
      }
      if (src[i] === 'e' || src[i] === 'E') {
        i++;
        if (src[i] === '+' || src[i] === '-') i++;
        if (!isDigit(src[i] ?? '')) fail(`bad number at ${start}`);
        while (isDigit(src[i] ?? '')) i++;
      }
      const next = src[i] ?? '';
      if (next === '.' || isIdPart(next)) fail(`bad number at ${start}`);
      out.push({ t: 'num', v: Number(src.slice(start, i)), pos: start });
      continue;
    }
    if (c === '"' || c === "'") {
      const end = src.indexOf(c, i + 1);
      if (end < 0) fail('unterminated string');
      out.push({ t: 'str', v: src.slice(i + 1, end), pos: start });
      i = end + 1;
      continue;
    }
    if (c === '$' || isIdStart(c)) {
      if (c === '$') i++;
      if (!isIdStart(src[i] ?? '')) fail(`bad identifier at ${start}`);
      const from = i;
      while (isIdPart(src[i] ?? '')) i++;
      out.push({ t: 'id', v: src.slice(from, i), pos: start });
      continue;
    }
    const two = src.slice(i, i + 2);
    if (TWO_CHAR_OPS.includes(two)) {
      out.push({ t: 'op', v: two, pos: start });
      i += 2;
      continue;
    }
    if (ONE_CHAR_OPS.includes(c)) {
      out.push({ t: 'op', v: c, pos: start });
      i++;
      continue;
    }
    fail(`unexpected "${c}"`);
  }
  out.push({ t: 'end', pos: src.length });
  return out;
}

interface FnSpec {
  min: number;
  max: number;
  f: (a: number[]) => number;
}
const smooth = (x: number) => {
  const u = Math.min(1, Math.max(0, x));
  return u * u * (3 - 2 * u);
};
const FUNCTIONS: Record<string, FnSpec> = {
  sin: { min: 1, max: 1, f: (a) => Math.sin(a[0]!) },
  cos: { min: 1, max: 1, f: (a) => Math.cos(a[0]!) },
  tan: { min: 1, max: 1, f: (a) => Math.tan(a[0]!) },
  asin: { min: 1, max: 1, f: (a) => Math.asin(a[0]!) },
  acos: { min: 1, max: 1, f: (a) => Math.acos(a[0]!) },
  atan: { min: 1, max: 1, f: (a) => Math.atan(a[0]!) },
  atan2: { min: 2, max: 2, f: (a) => Math.atan2(a[0]!, a[1]!) },
  abs: { min: 1, max: 1, f: (a) => Math.abs(a[0]!) },
  min: { min: 1, max: 16, f: (a) => Math.min(...a) },
  max: { min: 1, max: 16, f: (a) => Math.max(...a) },
  floor: { min: 1, max: 1, f: (a) => Math.floor(a[0]!) },
  ceil: { min: 1, max: 1, f: (a) => Math.ceil(a[0]!) },
  round: { min: 1, max: 1, f: (a) => Math.round(a[0]!) },
  sign: { min: 1, max: 1, f: (a) => Math.sign(a[0]!) },
  sqrt: { min: 1, max: 1, f: (a) => Math.sqrt(a[0]!) },
  pow: { min: 2, max: 2, f: (a) => Math.pow(a[0]!, a[1]!) },
  exp: { min: 1, max: 1, f: (a) => Math.exp(a[0]!) },
  log: { min: 1, max: 1, f: (a) => Math.log(a[0]!) },
  clamp: { min: 3, max: 3, f: (a) => Math.min(a[2]!, Math.max(a[1]!, a[0]!)) },
  lerp: { min: 3, max: 3, f: (a) => a[0]! + (a[1]! - a[0]!) * a[2]! },
  // smoothstep(x), smoothstep(x, edge1) or smoothstep(x, edge0, edge1); edges default to 0 and 1.
  smoothstep: {
    min: 1,
    max: 3,
    f: (a) => {
      const e0 = a.length === 3 ? a[1]! : 0;
      const e1 = a.length === 3 ? a[2]! : a.length === 2 ? a[1]! : 1;
      return smooth(e1 === e0 ? (a[0]! >= e1 ? 1 : 0) : (a[0]! - e0) / (e1 - e0));
    },
  },
  mod: { min: 2, max: 2, f: (a) => a[0]! - a[1]! * Math.floor(a[0]! / a[1]!) },
  frac: { min: 1, max: 1, f: (a) => a[0]! - Math.floor(a[0]!) },
  deg: { min: 1, max: 1, f: (a) => (a[0]! * 180) / Math.PI },
  rad: { min: 1, max: 1, f: (a) => (a[0]! * Math.PI) / 180 },
};

/** A value as a number: true 1, false 0, numeric text its value, any other text NaN. */
export function toNumber(v: Value): number {
  if (typeof v === 'number') return v;
  if (typeof v === 'boolean') return v ? 1 : 0;
  return v.trim() === '' ? NaN : Number(v);
}

/** Truth of a value: a text is false when empty, "false" or "0"; a number when 0. */
export function truthy(v: Value): boolean {
  if (typeof v === 'boolean') return v;
  if (typeof v === 'number') return v !== 0;
  return !(v === '' || v === 'false' || v === '0');
}

const asText = (v: Value) => (typeof v === 'string' ? v : String(v));

function binary(op: string, a: Value, b: Value): Value {
  if (op === '==' || op === '!=') {
    const eq = typeof a === 'string' || typeof b === 'string' ? asText(a) === asText(b) : toNumber(a) === toNumber(b);
    return op === '==' ? eq : !eq;
  }
  const x = toNumber(a);
  const y = toNumber(b);
  switch (op) {
    case '+':
      return x + y;
    case '-':
      return x - y;
    case '*':
      return x * y;
    case '/':
      return x / y;
    case '%':
      return x % y;
    case '^':
      return Math.pow(x, y);
    case '<':
      return x < y;
    case '>':
      return x > y;
    case '<=':
      return x <= y;
    default:
      return x >= y;
  }
}

class Parser {
  private i = 0;
  constructor(
    private readonly src: string,
    private readonly toks: Token[],
  ) {}

  private fail(problem: string): never {
    throw new ExprError(problem, this.src);
  }
  private peek(): Token {
    return this.toks[this.i]!;
  }
  private isOp(v: string): boolean {
    const t = this.peek();
    return t.t === 'op' && t.v === v;
  }
  private expect(v: string) {
    if (!this.isOp(v)) this.fail(`expected "${v}"`);
    this.i++;
  }

  parse(): Node {
    const n = this.ternary();
    if (this.peek().t !== 'end') this.fail('unexpected trailing input');
    return n;
  }

  private ternary(): Node {
    const c = this.or();
    if (!this.isOp('?')) return c;
    this.i++;
    const a = this.ternary();
    this.expect(':');
    const b = this.ternary();
    return { k: 'if', c, a, b };
  }
  private left(next: () => Node, ops: string[]): Node {
    let a = next();
    for (;;) {
      const t = this.peek();
      if (t.t !== 'op' || !ops.includes(t.v)) return a;
      this.i++;
      a = { k: 'bin', op: t.v, a, b: next() };
    }
  }
  private or = (): Node => this.left(this.and, ['||']);
  private and = (): Node => this.left(this.cmp, ['&&']);
  private cmp = (): Node => this.left(this.sum, ['==', '!=', '<', '>', '<=', '>=']);
  private sum = (): Node => this.left(this.product, ['+', '-']);
  private product = (): Node => this.left(this.unary, ['*', '/', '%']);
  private unary = (): Node => {
    const t = this.peek();
    if (t.t === 'op' && (t.v === '-' || t.v === '+' || t.v === '!')) {
      this.i++;
      return { k: 'un', op: t.v, a: this.unary() };
    }
    return this.power();
  };
  private power(): Node {
    const base = this.primary();
    if (!this.isOp('^')) return base;
    this.i++;
    return { k: 'bin', op: '^', a: base, b: this.powerRight() };
  }
  private powerRight(): Node {
    const t = this.peek();
    if (t.t === 'op' && (t.v === '-' || t.v === '+')) {
      this.i++;
      return { k: 'un', op: t.v, a: this.powerRight() };
    }
    return this.power();
  }
  private primary(): Node {
    const t = this.peek();
    if (t.t === 'num' || t.t === 'str') {
      this.i++;
      return { k: 'const', v: t.v };
    }
    if (t.t === 'op' && t.v === '(') {
      this.i++;
      const n = this.ternary();
      this.expect(')');
      return n;
    }
    if (t.t !== 'id') this.fail('unexpected token');
    this.i++;
    if (this.isOp('(')) {
      this.i++;
      const fn = FUNCTIONS[t.v];
      if (!fn || !Object.hasOwn(FUNCTIONS, t.v)) this.fail(`unknown function ${t.v}`);
      const args: Node[] = [];
      if (!this.isOp(')')) {
        args.push(this.ternary());
        while (this.isOp(',')) {
          this.i++;
          args.push(this.ternary());
        }
      }
      this.expect(')');
      if (args.length < fn.min || args.length > fn.max) {
        this.fail(`${t.v}() takes ${fn.min}..${fn.max} arguments`);
      }
      return { k: 'call', fn: t.v, args };
    }
    switch (t.v) {
      case 'true':
        return { k: 'const', v: true };
      case 'false':
        return { k: 'const', v: false };
      case 'pi':
        return { k: 'const', v: Math.PI };
      case 'tau':
        return { k: 'const', v: 2 * Math.PI };
    }
    return { k: 'id', name: t.v };
  }
}

/** Names an expression reads: a map (own keys only) or a lookup returning undefined for unknown names. */
export type Scope = Readonly<Record<string, Value>>;

function walk(n: Node, scope: Scope, src: string): Value {
  switch (n.k) {
    case 'const':
      return n.v;
    case 'id': {
      const v = Object.hasOwn(scope, n.name) ? scope[n.name] : undefined;
      if (v === undefined) throw new ExprError(`unknown identifier ${n.name}`, src);
      return v;
    }
    case 'un': {
      const a = walk(n.a, scope, src);
      if (n.op === '!') return !truthy(a);
      return n.op === '-' ? -toNumber(a) : toNumber(a);
    }
    case 'bin':
      if (n.op === '&&') return truthy(walk(n.a, scope, src)) && truthy(walk(n.b, scope, src));
      if (n.op === '||') return truthy(walk(n.a, scope, src)) || truthy(walk(n.b, scope, src));
      return binary(n.op, walk(n.a, scope, src), walk(n.b, scope, src));
    case 'if':
      return truthy(walk(n.c, scope, src)) ? walk(n.a, scope, src) : walk(n.b, scope, src);
    case 'call':
      return FUNCTIONS[n.fn]!.f(n.args.map((a) => toNumber(walk(a, scope, src))));
  }
}

/** Replaces every sub-tree without identifiers by its value. */
function fold(n: Node, src: string): Node {
  switch (n.k) {
    case 'const':
    case 'id':
      return n;
    case 'un': {
      const a = fold(n.a, src);
      const out: Node = { ...n, a };
      return a.k === 'const' ? { k: 'const', v: walk(out, {}, src) } : out;
    }
    case 'bin': {
      const out: Node = { ...n, a: fold(n.a, src), b: fold(n.b, src) };
      return out.a.k === 'const' && out.b.k === 'const' ? { k: 'const', v: walk(out, {}, src) } : out;
    }
    case 'if': {
      const c = fold(n.c, src);
      const a = fold(n.a, src);
      const b = fold(n.b, src);
      if (c.k === 'const') return truthy(c.v) ? a : b;
      return { k: 'if', c, a, b };
    }
    case 'call': {
      const args = n.args.map((a) => fold(a, src));
      const out: Node = { k: 'call', fn: n.fn, args };
      return args.every((a) => a.k === 'const') ? { k: 'const', v: walk(out, {}, src) } : out;
    }
  }
}

function collectIds(n: Node, into: Set<string>) {
  switch (n.k) {
    case 'id':
      into.add(n.name);
      return;
    case 'un':
      collectIds(n.a, into);
      return;
    case 'bin':
      collectIds(n.a, into);
      collectIds(n.b, into);
      return;
    case 'if':
      collectIds(n.c, into);
      collectIds(n.a, into);
      collectIds(n.b, into);
      return;
    case 'call':
      n.args.forEach((a) => collectIds(a, into));
      return;
    case 'const':
      return;
  }
}

export class Expr {
  /** The identifiers the expression reads (after folding). */
  readonly identifiers: ReadonlySet<string>;
  /** The folded value when the expression reads no identifier. */
  readonly constant: Value | undefined;
  private constructor(
    readonly source: string,
    private readonly root: Node,
  ) {
    const ids = new Set<string>();
    collectIds(root, ids);
    this.identifiers = ids;
    this.constant = root.k === 'const' ? root.v : undefined;
  }
  /** @internal */
  static build(source: string): Expr {
    const root = fold(new Parser(source, tokenize(source)).parse(), source);
    return new Expr(source, root);
  }
  evaluate(scope: Scope = {}): Value {
    return this.root.k === 'const' ? this.root.v : walk(this.root, scope, this.source);
  }
  number(scope: Scope = {}): number {
    return toNumber(this.evaluate(scope));
  }
}

export const PARSE_CACHE_LIMIT = 4096;
const parseCache = new Map<string, Expr>();

/** Parses (and folds) an expression text; parsed texts are cached, the cache emptied past its limit. */
export function parseExpr(source: string): Expr {
  const hit = parseCache.get(source);
  if (hit) return hit;
  const e = Expr.build(source);
  if (parseCache.size >= PARSE_CACHE_LIMIT) parseCache.clear();
  parseCache.set(source, e);
  return e;
}

export const parseCacheSize = () => parseCache.size;

/** Evaluates a text once against a scope. */
export const evalExpr = (source: string, scope: Scope = {}): Value => parseExpr(source).evaluate(scope);
