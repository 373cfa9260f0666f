import { describe, expect, it } from 'vitest';
import {
  compileScript,
  renderScript,
  scriptControlValue,
  SNIPPETS,
  verifyScriptBlob,
} from '../../app/authoring/script';
import { rng } from '../support/nativeTools';
import { cases, ranges } from './compileCases';

const wrap = (body: string, head = '') => `${head}export function render(index, count, time) {\n${body}\n}\n`;
const errorsOf = (r: ReturnType<typeof compileScript>) => r.diagnostics.filter((d) => d.severity === 'error');
const errors = (src: string) => errorsOf(compileScript(src));
// The diagnostic of `code` (the first, in source order).
const diagnostic = (src: string, code: string) => {
  const d = compileScript(src).diagnostics.find((x) => x.code === code);
  return d && [d.severity, d.code, d.message];
};

// Renders a compiled script's first pixel value v as stored in a variable, via rgb(frac, high).
function valueOf(expr: string, head = ''): number {
  const r = compileScript(wrap(`  var v = ${expr}\n  rgb(frac(v), v * 0x1 + 0x8000, 0)`, head));
  expect(r.diagnostics.filter((d) => d.severity === 'error')).toEqual([]);
  const px = renderScript(r.bytecode!, 1);
  return (px[1]! - 32768) * 65536 + px[0]!;
}

describe('compileScript literals and the minus', () => {
  const literals: [string, number][] = [
    ['0.1', 6554],
    ['-32768', -2147483648],
    ['32767.99998', 2147483647],
    ['1e-3', 66],
    ['12.5e+2', 1250 * 65536],
    ['.5', 32768],
    ['5.', 5 * 65536],
    ['0xffffffff', -1],
    ['0x10', 16],
    ['true', 65536],
    ['false', 0],
    ['2*-3', -6 * 65536],
    ['(-1.5)', -98304],
  ];
  it.each(literals)('%s', (text, want) => {
    expect(valueOf(text)).toBe(want);
  });

  it('joins a minus to a literal only where an operand starts', () => {
    expect(valueOf('7', 'var a = 1\n')).toBe(7 * 65536);
    const sub = (e: string) => valueOf(e, 'var a = 5\n');
    expect(sub('a-1')).toBe(4 * 65536);
    expect(sub('a - 1')).toBe(4 * 65536);
    expect(sub('a -1')).toBe(4 * 65536);
    expect(sub('-a')).toBe(-5 * 65536);
    expect(sub('a - -1')).toBe(6 * 65536);
  });

  const bad: [string, string, string][] = [
    ['32768', 'number-range', 'number 32768 is out of range (-32768 .. 32767.99998)'],
    ['- 32768', 'number-range', 'number 32768 is out of range (-32768 .. 32767.99998)'],
    ['1e12345', 'number', "invalid number '1e12345'"],
    ['12abc', 'number', "invalid number '12abc'"],
    ['0x1ffffffff', 'number-range', "hex number '0x1ffffffff' does not fit in 32 bits"],
    ['0xfg', 'number', "invalid hex number '0xfg'"],
  ];
  it.each(bad)('refuses %s', (text, code, message) => {
    expect(errors(wrap(`  rgb(${text}, 0, 0)`)).map((d) => [d.code, d.message])).toEqual([[code, message]]);
  });
});

describe('compileScript diagnostics', () => {
  it.each(cases)('%s', (name, src, want) => {
    expect(diagnostic(src, want[1])).toEqual(want);
    const d = compileScript(src).diagnostics.find((x) => x.code === want[1])!;
    expect([d.line, d.col, src.slice(d.from, d.to)]).toEqual(ranges[name]);
  });

  it('names helper parameters that clash', () => {
    const helper = (params: string) =>
      `function f(${params}) {\n  var t = 0\n  return t\n}\n` + wrap('  rgb(f(1, 2), 0, 0)');
    expect(diagnostic(helper('a, a'), 'duplicate')).toEqual(['error', 'duplicate', "duplicate parameter 'a'"]);
    expect(diagnostic(helper('a, pos'), 'reserved-name')).toEqual([
      'error',
      'reserved-name',
      "'pos' is a built-in input and cannot be used as a parameter name",
    ]);
  });

  it('gives line, column and range', () => {
    const d = compileScript(wrap('  rgb(poss, 0, 0)')).diagnostics[0]!;
    expect([d.line, d.col, d.from, d.to]).toEqual([2, 7, 51, 55]);
    expect(wrap('  rgb(poss, 0, 0)').slice(d.from, d.to)).toBe('poss');
  });

  it('reports several errors in one pass', () => {
    const src = wrap('  var a = (1 +\n  var b = 3 & 4\n  rgb(nope, 0, 0)\n  c = 1') + 'function g( {\n}\n';
    const codes = errors(src).map((d) => `${d.line}:${d.code}`);
    expect(codes.length).toBeGreaterThanOrEqual(3);
    expect(codes).toContain('4:unknown-name');
    expect(codes).toContain('5:unknown-name');
  });

  it('suggests at each distance the name length allows', () => {
    const unknown = (name: string, head: string) => errors(head + wrap(`  rgb(${name}, 0, 0)`))[0]!.message;
    expect(unknown('Ab', 'var ab = 1\n')).toBe("unknown name 'Ab' — did you mean 'ab'?");
    expect(unknown('ac', 'var ab = 1\n')).toBe("unknown name 'ac'");
    expect(unknown('abd', 'var abc = 1\n')).toBe("unknown name 'abd' — did you mean 'abc'?");
    expect(unknown('axy', 'var abc = 1\n')).toBe("unknown name 'axy'");
    expect(unknown('spexx', 'var speed = 1\n')).toBe("unknown name 'spexx' — did you mean 'speed'?");
    expect(unknown('sxexxd', 'var speed = 1\n')).toBe("unknown name 'sxexxd'");
    expect(unknown('brihtnss', 'var brightness = 1\n')).toBe("unknown name 'brihtnss' — did you mean 'brightness'?");
  });
});

describe('compileScript loops and limits', () => {
  const loop = (head: string, body = 'hsv(pos, 1, 1)') => compileScript(wrap(`  for (${head}) {\n    ${body}\n  }`));
  it('takes 256 iterations, refuses 257 and a step of 0, warns on a body that never runs', () => {
    expect(loop('var k = 0; k < 256; k++', 'var x = k').diagnostics.filter((d) => d.code === 'loop-too-long')).toEqual(
      [],
    );
    expect(errors(wrap('  for (var k = 0; k <= 256; k++) {\n    hsv(pos, 1, 1)\n  }'))[0]!.message).toBe(
      'this loop runs more than 256 times; loops are limited to 256 iterations',
    );
    expect(errors(wrap('  for (var k = 0; k < 3; k += 0) {\n    hsv(pos, 1, 1)\n  }'))[0]!.message).toBe(
      'this loop runs more than 256 times (the step is 0); loops are limited to 256 iterations',
    );
    expect(diagnostic(wrap('  for (var k = 5; k < 0; k++) {\n    hsv(pos, 1, 1)\n  }'), 'constant-condition')).toEqual([
      'warning',
      'constant-condition',
      'this loop body never runs',
    ]);
  });

  it('counts cost: a loop renders the same pixels as written out', () => {
    const r = compileScript(
      wrap('  var s = 0\n  for (var k = 0; k < 4; k += 1) {\n    s += k * pos\n  }\n  hsv(s, 1, 1)'),
    );
    const flat = compileScript(wrap('  hsv(pos * 0 + pos * 1 + pos * 2 + pos * 3, 1, 1)'));
    expect(r.ok && flat.ok).toBe(true);
    expect(renderScript(r.bytecode!, 9)).toEqual(renderScript(flat.bytecode!, 9));
    expect(r.cost!.pixel).toBe(r.bytecode![10]! | (r.bytecode![11]! << 8));
  });

  it('allows each limit and refuses one past it', () => {
    // A loop costs 2 + n(4 + body + 5) + 4, each node and store 1, the final END 1.
    const pixel = (last: string) =>
      compileScript(
        wrap(
          `  for (var k = 0; k < 67; k++) {\n    hsv(pos + k, 1, 1)\n  }\n  hsv(pos, 1, 1)\n  hsv(pos, 1, 1)\n  ${last}`,
        ),
      );
    expect(pixel('hsv(pos, 1, 1)').cost).toEqual({ pixel: 1024, frame: 0, level: 'high' });
    expect(pixel('hsv(pos, 1, 1)').ok).toBe(true);
    expect(errorsOf(pixel('hsv(-pos, 1, 1)')).map((d) => d.message)).toEqual([
      'render() may run 1025 instructions per pixel (max 1024); reduce loop counts or bake it to a picture',
    ]);
    const frame = (tail: string) =>
      compileScript(
        `var g = 0\nexport function frame() {\n  for (var k = 0; k < 240; k++) {\n    g = g + k * 2 + k\n  }\n  ${tail}\n}\n` +
          wrap('  hsv(g, 1, 1)'),
      );
    expect(frame('g = -pos\n  g = -pos\n  g = -pos').cost!.frame).toBe(4096);
    expect(frame('g = -pos\n  g = -pos\n  g = -pos').ok).toBe(true);
    expect(errorsOf(frame('g = -pos\n  g = -pos\n  g = -(-pos)')).map((d) => d.message)).toEqual([
      'frame() may run 4097 instructions (max 4096)',
    ]);
    // The warning threshold: 120 is medium, 121 high.
    const level = (lines: string) => compileScript(wrap(`  var x = pos\n${lines}  hsv(x, 1, 1)`));
    const at120 = level('  x = pos\n' + '  x = -x\n'.repeat(37));
    const at121 = level('  x = -x\n'.repeat(38));
    expect([at120.cost!.pixel, at120.cost!.level, at121.cost!.pixel, at121.cost!.level]).toEqual([
      120,
      'medium',
      121,
      'high',
    ]);
    expect(at120.diagnostics.some((d) => d.code === 'high-cost')).toBe(false);
    expect(at121.diagnostics.some((d) => d.code === 'high-cost')).toBe(true);
    // Stack: 32 entries fit, 33 do not.
    const deep = (n: number) =>
      wrap(`  var v = ${Array.from({ length: n }, () => '(pos').join(' + ')}${')'.repeat(n)}\n  rgb(v, v, v)`);
    expect(compileScript(deep(32)).ok).toBe(true);
    expect(compileScript(deep(33)).ok).toBe(false);
    // Slots: 64 globals fit, 65 do not; 32 controls fit.
    const globals = (n: number) =>
      Array.from({ length: n }, (_, k) => `var g${k} = 0`).join('\n') +
      '\n' +
      wrap(`  rgb(${Array.from({ length: n }, (_, k) => `g${k}`).join(' + ')}, 0, 0)`);
    expect(errors(globals(64))).toEqual([]);
    expect(diagnostic(globals(65), 'too-many-variables')).toEqual([
      'error',
      'too-many-variables',
      'too many variables (max 64 slots)',
    ]);
    const params = (n: number) =>
      Array.from({ length: n }, (_, k) => `param p${k} = toggle(0)`).join('\n') +
      '\n' +
      wrap(`  rgb(${Array.from({ length: n }, (_, k) => `p${k}`).join(' + ')}, 0, 0)`);
    expect(compileScript(params(32)).ok).toBe(true);
    // Code: more than 4096 bytes is refused.
    const big = compileScript(wrap('  hsv(pos + 0.5, 0.3, 0.7)\n'.repeat(300)));
    expect(diagnostic(wrap('  hsv(pos + 0.5, 0.3, 0.7)\n'.repeat(300)), 'code-size')).toEqual([
      'error',
      'code-size',
      'the compiled code is 6001 bytes (max 4096)',
    ]);
    expect(big.bytecode).toBeNull();
  });

  it('lays out the frame entry: none for render alone, global initialisers otherwise', () => {
    const alone = compileScript(wrap('  rgb(1, 1, 1)')).bytecode!;
    expect(alone[8]! | (alone[9]! << 8)).toBe(0xffff);
    const g = compileScript('var two = 2\n' + wrap('  rgb(two, 0, 0)')).bytecode!;
    const frameEntry = g[8]! | (g[9]! << 8);
    expect(Array.from(g.subarray(16 + frameEntry))).toEqual([2, 2, 4, 0, 0]);
    expect(Array.from(renderScript(g, 1))).toEqual([2 * 65536 > 65535 ? 65535 : 0, 0, 0]);
  });

  it('substitutes a one-line helper called with a variable, stores a compound argument first', () => {
    const head = 'function sq(x) {\n  return x * x\n}\n';
    const simple = compileScript(head + wrap('  var a = pos\n  rgb(sq(a), 0, 0)'));
    const compound = compileScript(head + wrap('  rgb(sq(pos + 0.25), 0, 0)'));
    expect(simple.ok && compound.ok).toBe(true);
    const code = (r: ReturnType<typeof compileScript>) => Array.from(r.bytecode!.subarray(16));
    // Substituted: LOAD a twice, MUL; no store of an argument slot.
    expect(code(simple).filter((b) => b === 4).length).toBe(1);
    expect(code(compound).filter((b) => b === 4).length).toBeGreaterThan(1);
    const want = (p: number) => Math.min(65535, Math.floor(((p + 16384) * (p + 16384)) / 65536));
    const px = renderScript(compound.bytecode!, 4);
    expect([px[0], px[3], px[6], px[9]]).toEqual([0, 16384, 32768, 49152].map(want));
  });
});

describe('scriptControlValue and controls', () => {
  it('converts user values', () => {
    const cases: [Parameters<typeof scriptControlValue>[0]['kind'], number, number][] = [
      ['toggle', 0, 0],
      ['toggle', 0.3, 65536],
      ['color', 0x1ff6600, 0xff6600],
      ['color', 12.9, 12],
      ['slider', 0.1, 6554],
      ['slider', -0.1, -6554],
      ['slider', 1e9, 0x7fffffff],
      ['slider', -1e9, -0x80000000],
      ['slider', Number.NaN, 0],
      ['toggle', Number.POSITIVE_INFINITY, 0],
    ];
    for (const [kind, v, want] of cases) expect(scriptControlValue({ kind }, v)).toBe(want);
  });

  it('describes controls in user units and writes engine defaults', () => {
    const r = compileScript(
      'param s = slider(0.5, 0.1, 2, 0.25, "Speed")\nparam t = toggle(true)\nparam c = color(0xff6600)\n' +
        wrap('  hsv(s, t, 1)\n  paint(c, 1)'),
    );
    expect(r.ok).toBe(true);
    expect(r.controls).toEqual([
      { slot: 0, name: 's', kind: 'slider', label: 'Speed', default: 0.5, min: 6554 / 65536, max: 2, step: 0.25 },
      { slot: 1, name: 't', kind: 'toggle', label: 't', default: 1 },
      { slot: 2, name: 'c', kind: 'color', label: 'c', default: 0xff6600 },
    ]);
    const v = new DataView(r.bytecode!.buffer);
    expect([v.getInt32(16, true), v.getInt32(20, true), v.getInt32(24, true)]).toEqual([32768, 65536, 0xff6600]);
  });
});

describe('SNIPPETS', () => {
  it('has ten, each compiling without an error to a verified blob', () => {
    expect(SNIPPETS.length).toBe(10);
    for (const s of SNIPPETS) {
      const r = compileScript(s.source);
      expect([s.id, r.diagnostics.filter((d) => d.severity === 'error')]).toEqual([s.id, []]);
      expect(verifyScriptBlob(r.bytecode!)).toEqual({ ok: true });
    }
  });

  it('the text scroller lights the first column of H at time 0', () => {
    const r = compileScript(SNIPPETS.find((s) => s.id === 'text-scroller')!.source);
    expect(Array.from(renderScript(r.bytecode!, 5, { tUs: 0 }))).toEqual(
      Array.from({ length: 5 }, () => [0xff * 257, 0xaa * 257, 0]).flat(),
    );
  });
});

describe('compileScript on random text', () => {
  it('never throws and never reports an internal error', () => {
    const seed = 4711;
    const draw = rng(seed);
    const pieces = [
      ...SNIPPETS.map((s) => s.source),
      'export function render(index, count, time) {',
      '}',
      '{',
      '(',
      ')',
      'for (var k = 0; k < 3; k++)',
      'if (',
      'else',
      'var',
      'param p = slider(',
      'hsv(',
      'rgb(1, 2, 3)',
      '0x',
      '1e',
      '-',
      '"',
      "'",
      '/*',
      '*/',
      '\n',
      ';',
      ',',
      'return',
      'break',
      'function f(x) { return x }',
      'f(',
      'sin',
      'pos',
      '==',
      '&&',
      '&',
      '.',
      '[',
      '?',
      ':',
      '++',
      '\u00e9',
    ];
    for (let i = 0; i < 400; i++) {
      let src = '';
      const parts = 1 + draw(30);
      for (let j = 0; j < parts; j++) {
        const p = pieces[draw(pieces.length)]!;
        src += draw(3) === 0 ? p.slice(draw(p.length + 1)) : p;
        src += draw(2) === 0 ? ' ' : '';
      }
      const r = compileScript(src);
      const internal = r.diagnostics.filter((d) => d.code === 'internal');
      expect(internal, `seed ${seed} case ${i}: ${JSON.stringify(src)}`).toEqual([]);
      if (r.ok) expect(verifyScriptBlob(r.bytecode!).ok).toBe(true);
    }
  });
});
