// Lumascript's parser: tokens to a syntax tree, with recovery so that one pass reports several
// errors. A minus joins a following decimal literal only where an operand starts (the start of an
// expression, after an operator, '(', ',', '=', '?' or ':'), so `a-1` stays a subtraction while
// -32768 is a valid literal.
import type { Token } from './lexer';
import { q16Of } from './lexer';

export interface Span {
  from: number;
  to: number;
}

export type Expr =
  | ({ k: 'num'; value: number } & Span)
  | ({ k: 'name'; name: string } & Span)
  | ({ k: 'str'; value: string } & Span)
  | ({ k: 'call'; name: string; args: Expr[] } & Span)
  | ({ k: 'unary'; op: string; e: Expr } & Span)
  | ({ k: 'binary'; op: string; a: Expr; b: Expr } & Span)
  | ({ k: 'cond'; c: Expr; a: Expr; b: Expr } & Span);

export interface VarItem {
  name: string;
  init: Expr | null;
  span: Span;
}

export type Stmt =
  | ({ k: 'block'; body: Stmt[] } & Span)
  | ({ k: 'empty' } & Span)
  | ({ k: 'var'; items: VarItem[] } & Span)
  | ({ k: 'if'; test: Expr; then: Stmt; else: Stmt | null } & Span)
  | ({ k: 'for'; init: Stmt | null; test: Expr | null; step: Stmt | null; body: Stmt } & Span)
  | ({ k: 'break' | 'continue' } & Span)
  | ({ k: 'return'; value: Expr | null } & Span)
  | ({ k: 'incr'; name: string; op: '++' | '--' } & Span)
  | ({ k: 'assign'; name: string; op: string; value: Expr } & Span)
  | ({ k: 'expr'; e: Expr } & Span);

export interface FunctionItem {
  k: 'function';
  name: string;
  params: { name: string; span: Span }[];
  body: Stmt[];
  exported: boolean;
  span: Span; // the name
  end: number;
}

export interface ParamItem {
  k: 'param';
  name: string;
  kind: string;
  kindSpan: Span;
  args: Expr[];
  span: Span;
}

export interface GlobalItem {
  k: 'global';
  decl: Extract<Stmt, { k: 'var' }>;
}

export type Item = FunctionItem | ParamItem | GlobalItem;

export interface ParseError {
  code: string;
  message: string;
  from: number;
  to: number;
}

const Q16_MAX = 2147483647n;
const Q16_MIN = -2147483648n;

class Fail extends Error {}

export function parse(tokens: Token[], report: (e: ParseError) => void): Item[] {
  let p = 0;
  let parenDepth = 0;
  const peek = (o = 0) => tokens[Math.min(p + o, tokens.length - 1)]!;
  const isOp = (t: Token, text: string) => t.kind === 'op' && t.text === text;
  const isKw = (t: Token, text: string) => t.kind === 'kw' && t.text === text;
  const describe = (t: Token) =>
    t.kind === 'eof' ? 'end of file' : t.kind === 'str' ? 'a string' : t.kind === 'nl' ? 'a new line' : `'${t.text}'`;
  const skipNl = () => {
    while (peek().kind === 'nl') p++;
  };
  // Reports at `t` unless it (or the current token) is a token the lexer already reported.
  const error = (code: string, message: string, t: Token = peek()): never => {
    if (t.kind !== 'bad' && peek().kind !== 'bad') report({ code, message, from: t.from, to: t.to });
    throw new Fail();
  };
  const expectOp = (text: string, context: string) => {
    if (parenDepth > 0) skipNl();
    const t = peek();
    if (!isOp(t, text)) error('syntax', `expected '${text}' ${context}, found ${describe(t)}`);
    p++;
    return t;
  };
  const expectName = (context: string) => {
    const t = peek();
    if (t.kind === 'kw') error('syntax', `'${t.text}' is a reserved word and cannot be used ${context}`);
    if (t.kind !== 'name') error('syntax', `expected a name ${context}, found ${describe(t)}`);
    p++;
    return t;
  };

  // ---- Expressions ----
  const expression = (): Expr => {
    skipNl();
    return conditional();
  };
  const conditional = (): Expr => {
    const c = binary(0);
    if (parenDepth > 0) skipNl();
    if (!isOp(peek(), '?')) return c;
    p++;
    skipNl();
    const a = conditional();
    skipNl();
    expectOp(':', 'in the conditional expression (c ? a : b)');
    skipNl();
    const b = conditional();
    return { k: 'cond', c, a, b, from: c.from, to: b.to };
  };
  const LEVELS = [['||'], ['&&'], ['==', '!='], ['<', '<=', '>', '>='], ['+', '-'], ['*', '/', '%']];
  const binary = (level: number): Expr => {
    if (level === LEVELS.length) return unary();
    let a = binary(level + 1);
    for (;;) {
      if (parenDepth > 0) skipNl();
      const t = peek();
      if (t.kind === 'op' && (t.text === '&' || t.text === '|' || t.text === '^')) {
        error(
          'syntax',
          t.text === '&'
            ? "bitwise '&' is not supported (use && for logic)"
            : t.text === '|'
              ? "bitwise '|' is not supported (use || for logic)"
              : "'^' is not supported (use a * a for powers)",
        );
      }
      if (t.kind !== 'op' || !LEVELS[level]!.includes(t.text)) return a;
      p++;
      skipNl();
      const b = binary(level + 1);
      a = { k: 'binary', op: t.text, a, b, from: a.from, to: b.to };
    }
  };
  const unary = (): Expr => {
    const t = peek();
    if (isOp(t, '-') && peek(1).kind === 'num' && peek(1).from === t.to) {
      p += 2;
      return literal(peek(-1), true, t.from);
    }
    if (isOp(t, '-') || isOp(t, '!') || isOp(t, '+')) {
      p++;
      skipNl();
      const e = unary();
      return t.text === '+' ? e : { k: 'unary', op: t.text, e, from: t.from, to: e.to };
    }
    if (isOp(t, '~')) error('syntax', "bitwise '~' is not supported");
    if (isOp(t, '++') || isOp(t, '--'))
      error('syntax', `'${t.text}' can only be used as a statement (e.g. k${t.text}), not inside an expression`);
    return postfix(primary());
  };
  const postfix = (e: Expr): Expr => {
    const t = peek();
    if (isOp(t, '.')) error('syntax', "objects and properties are not supported (no '.' access)");
    if (isOp(t, '[')) error('syntax', 'arrays are not supported');
    if (isOp(t, '++') || isOp(t, '--'))
      error('syntax', `'${t.text}' can only be used as a statement (e.g. k${t.text}), not inside an expression`);
    if (isOp(t, '(')) error('syntax', 'only named functions can be called');
    return e;
  };
  const literal = (t: Token, negative: boolean, from: number): Expr => {
    const text = negative ? `-${t.text}` : t.text;
    const v = q16Of(negative ? -t.num! : t.num!, t.den!);
    if (v > Q16_MAX || v < Q16_MIN) {
      report({
        code: 'number-range',
        message: `number ${text} is out of range (-32768 .. 32767.99998)`,
        from,
        to: t.to,
      });
      return { k: 'num', value: 0, from, to: t.to };
    }
    return { k: 'num', value: Number(v), from, to: t.to };
  };
  // Comma-separated expressions up to (not including) the closing ')'.
  const argumentList = (): Expr[] => {
    const args: Expr[] = [];
    skipNl();
    if (isOp(peek(), ')')) return args;
    for (;;) {
      args.push(expression());
      skipNl();
      if (!isOp(peek(), ',')) return args;
      p++;
    }
  };
  const primary = (): Expr => {
    const t = peek();
    if (t.kind === 'num') {
      p++;
      return literal(t, false, t.from);
    }
    if (t.kind === 'hex') {
      p++;
      return { k: 'num', value: t.value!, from: t.from, to: t.to };
    }
    if (t.kind === 'str') {
      p++;
      return { k: 'str', value: t.str!, from: t.from, to: t.to };
    }
    if (isKw(t, 'true') || isKw(t, 'false')) {
      p++;
      return { k: 'num', value: t.text === 'true' ? 65536 : 0, from: t.from, to: t.to };
    }
    if (t.kind === 'name') {
      p++;
      if (!isOp(peek(), '(')) return { k: 'name', name: t.text, from: t.from, to: t.to };
      p++;
      parenDepth++;
      const args = argumentList();
      const close = expectOp(')', `to close the call of '${t.text}'`);
      parenDepth--;
      return { k: 'call', name: t.text, args, from: t.from, to: close.to };
    }
    if (isOp(t, '(')) {
      p++;
      parenDepth++;
      const e = expression();
      expectOp(')', "to close '('");
      parenDepth--;
      return e;
    }
    if (isOp(t, '[')) error('syntax', 'arrays are not supported');
    if (isOp(t, '{')) error('syntax', "objects and properties are not supported (no '.' access)");
    if (t.kind === 'kw' && t.text === 'function')
      error('syntax', 'functions must be declared at the top level, not inside another function');
    if (t.kind === 'op' && !['(', ')', '{', '}', ',', ';'].includes(t.text))
      error('syntax', `unexpected '${t.text}' in an expression`);
    return error('syntax', `expected an expression, found ${describe(t)}`);
  };

  // ---- Statements ----
  const endStatement = () => {
    const t = peek();
    if (isOp(t, ';') || t.kind === 'nl') {
      p++;
      return;
    }
    if (isOp(t, '}') || t.kind === 'eof') return;
    error('syntax', `expected ';' or a new line, found ${describe(t)}`);
  };
  const varDecl = (kw: Token): Extract<Stmt, { k: 'var' }> => {
    const items: VarItem[] = [];
    for (;;) {
      const name = expectName(`after '${kw.text}'`);
      let init: Expr | null = null;
      const t = peek();
      if (isOp(t, '=')) {
        p++;
        init = expression();
      } else if (t.kind === 'op' && !isOp(t, ',') && !isOp(t, ';') && !isOp(t, '}')) {
        error('syntax', `unexpected '${t.text}' in a declaration (use '=')`);
      }
      items.push({ name: name.text, init, span: { from: name.from, to: name.to } });
      if (!isOp(peek(), ',')) break;
      p++;
    }
    return { k: 'var', items, from: kw.from, to: peek(-1).to };
  };
  // A simple statement (no trailing separator): declarations, assignments, ++/--, expressions.
  const simple = (): Stmt => {
    const t = peek();
    if (isKw(t, 'var') || isKw(t, 'let') || isKw(t, 'const')) {
      p++;
      return varDecl(t);
    }
    if ((isOp(t, '++') || isOp(t, '--')) && peek(1).kind === 'name') {
      p += 2;
      return { k: 'incr', name: peek(-1).text, op: t.text as '++' | '--', from: t.from, to: peek(-1).to };
    }
    if (t.kind === 'name') {
      const n = peek(1);
      if (isOp(n, '++') || isOp(n, '--')) {
        p += 2;
        return { k: 'incr', name: t.text, op: n.text as '++' | '--', from: t.from, to: n.to };
      }
      if (n.kind === 'op' && ['=', '+=', '-=', '*=', '/=', '%='].includes(n.text)) {
        p += 2;
        const value = expression();
        return { k: 'assign', name: t.text, op: n.text, value, from: t.from, to: value.to };
      }
    }
    const e = expression();
    const after = peek();
    if (after.kind === 'op' && ['=', '+=', '-=', '*=', '/=', '%='].includes(after.text)) {
      error('syntax', 'cannot assign to this expression; only a variable name can be assigned to', after);
    }
    return { k: 'expr', e, from: e.from, to: e.to };
  };
  const block = (context: string): Extract<Stmt, { k: 'block' }> => {
    skipNl();
    const open = expectOp('{', context);
    const body: Stmt[] = [];
    for (;;) {
      skipNl();
      const t = peek();
      if (isOp(t, '}')) {
        p++;
        return { k: 'block', body, from: open.from, to: t.to };
      }
      if (t.kind === 'eof') {
        report({ code: 'syntax', message: "missing '}' to close this block", from: open.from, to: open.to });
        return { k: 'block', body, from: open.from, to: t.to };
      }
      try {
        body.push(statement());
      } catch (e) {
        if (!(e instanceof Fail)) throw e;
        recoverInBlock();
      }
    }
  };
  // Skips to the end of the statement: a newline or ';' outside brackets, or the block's '}'.
  const recoverInBlock = () => {
    parenDepth = 0;
    let depth = 0;
    for (;;) {
      const t = peek();
      if (t.kind === 'eof') return;
      if (depth === 0 && (t.kind === 'nl' || isOp(t, ';'))) {
        p++;
        return;
      }
      if (depth === 0 && isOp(t, '}')) return;
      if (isOp(t, '{')) depth++;
      if (isOp(t, '}')) depth--;
      p++;
    }
  };
  const statement = (): Stmt => {
    const t = peek();
    if (isOp(t, '{')) return block('to start a block');
    if (isOp(t, ';')) {
      p++;
      return { k: 'empty', from: t.from, to: t.to };
    }
    if (isKw(t, 'if')) {
      p++;
      expectOp('(', "after 'if'");
      parenDepth++;
      const test = expression();
      expectOp(')', 'to close the if condition');
      parenDepth--;
      skipNl();
      const then = statement();
      const save = p;
      skipNl();
      let otherwise: Stmt | null = null;
      if (isKw(peek(), 'else')) {
        p++;
        skipNl();
        otherwise = statement();
      } else {
        p = save;
      }
      return { k: 'if', test, then, else: otherwise, from: t.from, to: (otherwise ?? then).to };
    }
    if (isKw(t, 'else')) error('syntax', "'else' without a matching 'if'");
    if (isKw(t, 'for')) {
      p++;
      expectOp('(', "after 'for'");
      parenDepth++;
      skipNl();
      let init: Stmt | null = null;
      if (!isOp(peek(), ';')) {
        init = simple();
        const w = peek();
        if (w.kind === 'name' && (w.text === 'of' || w.text === 'in'))
          error('syntax', `'for (... ${w.text} ...)' loops are not supported; use for (var k = 0; k < N; k++)`);
        if (isKw(w, 'in'))
          error('syntax', "'for (... in ...)' loops are not supported; use for (var k = 0; k < N; k++)");
      }
      expectOp(';', 'after the loop initialiser (for (var k = 0; k < N; k++))');
      const test = isOp(peek(), ';') ? null : expression();
      expectOp(';', 'after the loop condition');
      skipNl();
      const step = isOp(peek(), ')') ? null : simple();
      expectOp(')', 'to close the for header');
      parenDepth--;
      skipNl();
      const body = statement();
      return { k: 'for', init, test, step, body, from: t.from, to: body.to };
    }
    if (isKw(t, 'while')) {
      p++;
      expectOp('(', "after 'while'");
      parenDepth++;
      expression();
      expectOp(')', 'to close the while condition');
      parenDepth--;
      skipNl();
      statement();
      report({
        code: 'unsupported',
        message: 'while loops are not supported; use for (var k = 0; k < N; k++) with constant bounds',
        from: t.from,
        to: t.to,
      });
      return { k: 'empty', from: t.from, to: t.to };
    }
    if (isKw(t, 'do')) error('syntax', "'do ... while' loops are not supported; use a for loop with constant bounds");
    if (isKw(t, 'break') || isKw(t, 'continue')) {
      p++;
      endStatement();
      return { k: t.text as 'break' | 'continue', from: t.from, to: t.to };
    }
    if (isKw(t, 'return')) {
      p++;
      const n = peek();
      const value = n.kind === 'nl' || n.kind === 'eof' || isOp(n, ';') || isOp(n, '}') ? null : expression();
      endStatement();
      return { k: 'return', value, from: t.from, to: value?.to ?? t.to };
    }
    if (isKw(t, 'function') || isKw(t, 'export'))
      error('syntax', 'functions must be declared at the top level, not inside another function');
    if (isKw(t, 'param')) error('syntax', "'param' declarations must be at the top level of the script");
    const s = simple();
    endStatement();
    return s;
  };

  // ---- Top level ----
  const fn = (exported: boolean): FunctionItem => {
    p++; // 'function'
    const name = expectName('as a function name');
    expectOp('(', `after function name '${name.text}'`);
    parenDepth++;
    const params: { name: string; span: Span }[] = [];
    skipNl();
    if (!isOp(peek(), ')')) {
      for (;;) {
        const n = expectName('as a parameter name');
        params.push({ name: n.text, span: { from: n.from, to: n.to } });
        skipNl();
        if (!isOp(peek(), ',')) break;
        p++;
        skipNl();
      }
    }
    expectOp(')', 'to close the parameter list');
    parenDepth--;
    skipNl();
    if (!isOp(peek(), '{'))
      error('syntax', `expected '{' to start the body of function '${name.text}', found ${describe(peek())}`);
    const body = block('to start a block');
    return {
      k: 'function',
      name: name.text,
      params,
      body: body.body,
      exported,
      span: { from: name.from, to: name.to },
      end: body.to,
    };
  };
  const param = (): ParamItem => {
    p++; // 'param'
    const name = expectName('as a param name (param name = slider(...))');
    expectOp('=', `after param name '${name.text}' (param ${name.text} = slider(default, min, max))`);
    const kind = expectName("after '=' (slider, toggle or color)");
    expectOp('(', `after '${kind.text}'`);
    parenDepth++;
    const args = argumentList();
    expectOp(')', 'to close the param arguments');
    parenDepth--;
    endStatement();
    return {
      k: 'param',
      name: name.text,
      kind: kind.text,
      kindSpan: { from: kind.from, to: kind.to },
      args,
      span: { from: name.from, to: name.to },
    };
  };
  const recoverTop = () => {
    parenDepth = 0;
    p++;
    for (;;) {
      const t = peek();
      if (t.kind === 'eof') return;
      const lineStart = p === 0 || peek(-1).kind === 'nl';
      if (lineStart && t.kind === 'kw' && ['function', 'export', 'param', 'var'].includes(t.text)) return;
      p++;
    }
  };

  const items: Item[] = [];
  for (;;) {
    skipNl();
    const t = peek();
    if (t.kind === 'eof') return items;
    try {
      if (isOp(t, ';')) {
        p++;
      } else if (isKw(t, 'export')) {
        p++;
        if (!isKw(peek(), 'function')) error('syntax', `expected 'function' after 'export', found ${describe(peek())}`);
        items.push(fn(true));
      } else if (isKw(t, 'function')) {
        items.push(fn(false));
      } else if (isKw(t, 'param')) {
        items.push(param());
      } else if (isKw(t, 'var') || isKw(t, 'let') || isKw(t, 'const')) {
        p++;
        const decl = varDecl(t);
        endStatement();
        items.push({ k: 'global', decl });
      } else {
        const from = t.from;
        let s: Stmt | null = null;
        try {
          s = statement();
        } catch (e) {
          if (!(e instanceof Fail)) throw e;
        }
        report({
          code: 'top-level-statement',
          message:
            'statements must be inside a function; put per-pixel code in export function render(index, count, time) { ... }',
          from,
          to: s?.to ?? t.to,
        });
        if (s === null) recoverTop();
      }
    } catch (e) {
      if (!(e instanceof Fail)) throw e;
      recoverTop();
    }
  }
}
