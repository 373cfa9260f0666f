// Lumascript's lexer: tokens with their character ranges. A bad token is reported once here and
// kept as a `bad` token, so that the parser does not report it again.
import type { Diagnostic } from './diagnostics';

export type TokenKind = 'num' | 'hex' | 'name' | 'kw' | 'str' | 'op' | 'nl' | 'eof' | 'bad';

export interface Token {
  kind: TokenKind;
  text: string;
  from: number;
  to: number;
  /** Decimal literals: the exact value as a fraction num / den (den a power of ten). */
  num?: bigint;
  den?: bigint;
  /** Hex literals: the raw 32-bit value; strings: the decoded text. */
  value?: number;
  str?: string;
}

export const KEYWORDS = new Set([
  'var',
  'let',
  'const',
  'param',
  'function',
  'export',
  'if',
  'else',
  'for',
  'while',
  'do',
  'break',
  'continue',
  'return',
  'true',
  'false',
]);

const OPERATORS = [
  '===',
  '!==',
  '==',
  '!=',
  '<=',
  '>=',
  '&&',
  '||',
  '++',
  '--',
  '+=',
  '-=',
  '*=',
  '/=',
  '%=',
  '+',
  '-',
  '*',
  '/',
  '%',
  '<',
  '>',
  '=',
  '!',
  '?',
  ':',
  '(',
  ')',
  '{',
  '}',
  ',',
  ';',
  '&',
  '|',
  '^',
  '~',
  '.',
  '[',
  ']',
];

const isSpace = (c: string) => c === ' ' || c === '\t' || c === '\r' || c === '\ufeff' || c === '\u00a0';
const isNameStart = (c: string) => /[A-Za-z_$]/.test(c);
const isNamePart = (c: string) => /[A-Za-z0-9_$]/.test(c);
const isDigit = (c: string) => c >= '0' && c <= '9';

export function lex(src: string, report: (d: Omit<Diagnostic, 'line' | 'col'>) => void): Token[] {
  const out: Token[] = [];
  const err = (code: string, message: string, from: number, to: number) =>
    report({ severity: 'error', code, message, from, to });
  let i = 0;
  const n = src.length;
  while (i < n) {
    const c = src[i]!;
    if (isSpace(c)) {
      i++;
      continue;
    }
    if (c === '\n') {
      out.push({ kind: 'nl', text: '\n', from: i, to: i + 1 });
      i++;
      continue;
    }
    if (c === '/' && src[i + 1] === '/') {
      while (i < n && src[i] !== '\n') i++;
      continue;
    }
    if (c === '/' && src[i + 1] === '*') {
      const end = src.indexOf('*/', i + 2);
      const stop = end < 0 ? n : end + 2;
      if (end < 0) err('syntax', 'unterminated comment: missing */', i, n);
      if (src.slice(i, stop).includes('\n')) out.push({ kind: 'nl', text: '\n', from: i, to: stop });
      i = stop;
      continue;
    }
    const start = i;
    if (isNameStart(c)) {
      while (i < n && isNamePart(src[i]!)) i++;
      const text = src.slice(start, i);
      out.push({ kind: KEYWORDS.has(text) ? 'kw' : 'name', text, from: start, to: i });
      continue;
    }
    if (c === '0' && (src[i + 1] === 'x' || src[i + 1] === 'X')) {
      i += 2;
      while (i < n && isNamePart(src[i]!)) i++;
      const text = src.slice(start, i);
      const digits = text.slice(2);
      if (digits === '' || !/^[0-9a-fA-F]+$/.test(digits)) {
        err('number', `invalid hex number '${text}'`, start, i);
        out.push({ kind: 'bad', text, from: start, to: i });
      } else if (digits.replace(/^0+/, '').length > 8) {
        err('number-range', `hex number '${text}' does not fit in 32 bits`, start, i);
        out.push({ kind: 'bad', text, from: start, to: i });
      } else {
        out.push({ kind: 'hex', text, from: start, to: i, value: parseInt(digits, 16) | 0 });
      }
      continue;
    }
    if (isDigit(c) || (c === '.' && isDigit(src[i + 1] ?? ''))) {
      while (i < n && isDigit(src[i]!)) i++;
      if (src[i] === '.') {
        i++;
        while (i < n && isDigit(src[i]!)) i++;
      }
      let bad = false;
      let exp = 0;
      const mantissaEnd = i;
      if (src[i] === 'e' || src[i] === 'E') {
        i++;
        let sign = 1;
        if (src[i] === '+' || src[i] === '-') sign = src[i++] === '-' ? -1 : 1;
        const ds = i;
        while (i < n && isDigit(src[i]!)) i++;
        const digits = src.slice(ds, i);
        if (digits.length < 1 || digits.length > 4) bad = true;
        else exp = sign * Number(digits);
      }
      while (i < n && isNamePart(src[i]!)) {
        bad = true;
        i++;
      }
      const text = src.slice(start, i);
      if (bad) {
        err('number', `invalid number '${text}'`, start, i);
        out.push({ kind: 'bad', text, from: start, to: i });
        continue;
      }
      const m = src.slice(start, mantissaEnd);
      const [whole = '', frac = ''] = m.split('.');
      let num = BigInt((whole || '0') + frac);
      let den = 10n ** BigInt(frac.length);
      if (exp > 0) num *= 10n ** BigInt(exp);
      else if (exp < 0) den *= 10n ** BigInt(-exp);
      out.push({ kind: 'num', text, from: start, to: i, num, den });
      continue;
    }
    if (c === '"' || c === "'") {
      i++;
      let s = '';
      let closed = false;
      while (i < n && src[i] !== '\n') {
        const d = src[i]!;
        if (d === c) {
          closed = true;
          i++;
          break;
        }
        if (d === '\\' && i + 1 < n && src[i + 1] !== '\n') {
          const e = src[i + 1]!;
          s += e === 'n' ? '\n' : e === 't' ? '\t' : e;
          i += 2;
          continue;
        }
        s += d;
        i++;
      }
      const text = src.slice(start, i);
      if (!closed) {
        err('syntax', 'unterminated string', start, i);
        out.push({ kind: 'bad', text, from: start, to: i });
      } else {
        out.push({ kind: 'str', text, from: start, to: i, str: s });
      }
      continue;
    }
    const op = OPERATORS.find((o) => src.startsWith(o, i));
    if (op !== undefined) {
      const text = op === '===' ? '==' : op === '!==' ? '!=' : op;
      out.push({ kind: 'op', text, from: i, to: i + op.length });
      i += op.length;
      continue;
    }
    const ch = String.fromCodePoint(src.codePointAt(i)!);
    err('syntax', `unexpected character '${ch}'`, i, i + ch.length);
    out.push({ kind: 'bad', text: ch, from: i, to: i + ch.length });
    i += ch.length;
  }
  out.push({ kind: 'eof', text: '', from: n, to: n });
  return out;
}

/** The exact value num / den in Q16, halves rounded up (towards +∞). */
export function q16Of(num: bigint, den: bigint): bigint {
  const twice = 2n * num * 65536n + den;
  const d = 2n * den;
  const q = twice / d;
  return twice % d !== 0n && twice < 0n ? q - 1n : q;
}
