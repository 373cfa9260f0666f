// One case per diagnostic code: the source, then the diagnostic's severity, code and text.
const wrap = (body: string, head = '') => `${head}export function render(index, count, time) {\n${body}\n}\n`;

export const cases: [string, string, [string, string, string]][] = [
  ['syntax', wrap('  var a = (1 + 2\n  rgb(a, a, a)'), ['error', 'syntax', "expected ')' to close '(', found 'rgb'"]],
  ['number', wrap('  rgb(0xzz, 0, 0)'), ['error', 'number', "invalid hex number '0xzz'"]],
  [
    'top-level-statement',
    'rgb(1, 1, 1)\n' + wrap('  rgb(1, 1, 1)'),
    [
      'error',
      'top-level-statement',
      'statements must be inside a function; put per-pixel code in export function render(index, count, time) { ... }',
    ],
  ],
  [
    'missing-render',
    'function frame() {\n}\n',
    ['error', 'missing-render', 'the script needs an entry point: export function render(index, count, time) { ... }'],
  ],
  [
    'export warning',
    'function render() {\n  rgb(1, 1, 1)\n}\n',
    ['warning', 'export', "declare the entry point as 'export function render(...)'"],
  ],
  [
    'export error',
    'export function helper() {\n  return 1\n}\n' + wrap('  rgb(helper(), 0, 0)'),
    ['error', 'export', "only render and frame can be exported ('helper' is a helper; remove 'export')"],
  ],
  [
    'params',
    'export function render(a, b, c, d) {\n  rgb(1, 1, 1)\n}\n',
    ['error', 'params', 'render() takes at most 3 parameters: render(index, count, time)'],
  ],
  ['duplicate', 'var a = 1\nvar a = 2\n' + wrap('  rgb(a, a, a)'), ['error', 'duplicate', "'a' is already declared"]],
  [
    'reserved-name',
    'var time = 1\n' + wrap('  rgb(1, 1, 1)'),
    ['error', 'reserved-name', "'time' is a built-in input and cannot be redefined"],
  ],
  [
    'too-many-controls',
    Array.from({ length: 33 }, (_, k) => `param p${k} = toggle(0)`).join('\n') +
      '\n' +
      wrap(`  rgb(${Array.from({ length: 33 }, (_, k) => `p${k}`).join(' + ')}, 0, 0)`),
    ['error', 'too-many-controls', 'too many params (max 32)'],
  ],
  [
    'param',
    'param s = slidr(1, 0, 2)\n' + wrap('  rgb(1, 1, 1)'),
    ['error', 'param', "unknown param type 'slidr' — did you mean 'slider'? (use slider, toggle or color)"],
  ],
  [
    'not-constant',
    'var g = sin(0.1) + pos\n' + wrap('  rgb(g, g, g)'),
    ['error', 'not-constant', 'a global variable initialiser must be a constant; assign it in frame() instead'],
  ],
  [
    'shadow',
    'var a = 1\n' + wrap('  var a = 2\n  rgb(a, a, a)'),
    ['warning', 'shadow', "'a' hides an outer declaration with the same name"],
  ],
  ['unreachable', wrap('  rgb(1, 1, 1)\n  return\n  rgb(0, 0, 0)'), ['warning', 'unreachable', 'unreachable code']],
  [
    'unsupported',
    wrap('  while (pos < 1) {\n    rgb(1, 1, 1)\n  }'),
    ['error', 'unsupported', 'while loops are not supported; use for (var k = 0; k < N; k++) with constant bounds'],
  ],
  ['unknown-name', wrap('  rgb(poss, 0, 0)'), ['error', 'unknown-name', "unknown name 'poss' — did you mean 'pos'?"]],
  [
    'loop-var-assigned',
    wrap('  for (var k = 0; k < 3; k++) {\n    k = 2\n  }\n  rgb(1, 1, 1)'),
    ['error', 'loop-var-assigned', "cannot assign to loop variable 'k' inside the loop body"],
  ],
  [
    'read-only',
    'param s = slider(1, 0, 2)\n' + wrap('  s = 2\n  rgb(s, s, s)'),
    ['error', 'read-only', "'s' is a param (read-only); copy it into a var to change it"],
  ],
  ['no-effect', wrap('  pos + 1\n  rgb(1, 1, 1)'), ['warning', 'no-effect', 'this expression has no effect']],
  [
    'constant-condition',
    wrap('  if (1 < 2) {\n    rgb(1, 1, 1)\n  }'),
    ['warning', 'constant-condition', 'the condition is always true'],
  ],
  [
    'loop-form',
    wrap('  for (var k = 0; pos < 3; k++) {\n    rgb(1, 1, 1)\n  }'),
    ['error', 'loop-form', 'the loop condition must compare the loop variable: k < end (or <=, >, >=)'],
  ],
  [
    'loop-too-long',
    wrap('  for (var k = 0; k < 300; k++) {\n    rgb(1, 1, 1)\n  }'),
    ['error', 'loop-too-long', 'this loop runs more than 256 times; loops are limited to 256 iterations'],
  ],
  [
    'return',
    wrap('  return 1'),
    [
      'error',
      'return',
      "render() does not return a value; set the colour with hsv(), rgb(), palette() or paint() and use a plain 'return'",
    ],
  ],
  [
    'too-complex',
    wrap(
      `  var v = ${'sin('.repeat(0)}${Array.from({ length: 33 }, () => '(pos').join(' + ')}${')'.repeat(33)}\n  rgb(v, v, v)`,
    ),
    [
      'error',
      'too-complex',
      'this expression is too deeply nested (needs 33 stack entries, max 32); split it into variables',
    ],
  ],
  [
    'output-in-expression',
    wrap('  var v = hsv(1)\n  rgb(v, v, v)'),
    [
      'error',
      'output-in-expression',
      'hsv() sets the pixel colour and has no value; use it as a statement on its own line',
    ],
  ],
  ['arity', wrap('  hsv()'), ['error', 'arity', 'hsv() expects 1 to 3 arguments: hsv(h, s = 1, v = 1), got 0']],
  ['type', wrap('  rgb("red", 0, 0)'), ['error', 'type', 'strings can only be used as param labels']],
  [
    'unknown-function',
    wrap('  rgb(sinn(pos), 0, 0)'),
    ['error', 'unknown-function', "unknown function 'sinn' — did you mean 'sin'?"],
  ],
  [
    'recursion',
    'function f(x) {\n  return f(x)\n}\n' + wrap('  rgb(f(pos), 0, 0)'),
    ['error', 'recursion', "recursive call to 'f' — helper functions are inlined, so recursion is not allowed"],
  ],
  [
    'cost',
    wrap('  for (var k = 0; k < 256; k++) {\n    hsv(pos + k, 1, 1)\n  }'),
    [
      'error',
      'cost',
      'render() may run 3847 instructions per pixel (max 1024); reduce loop counts or bake it to a picture',
    ],
  ],
  [
    'high-cost',
    wrap('  for (var k = 0; k < 12; k++) {\n    hsv(pos + k, 1, 1)\n  }'),
    [
      'warning',
      'high-cost',
      'high cost: up to 187 instructions per pixel — consider fewer loop iterations or baking to a picture',
    ],
  ],
  [
    'unused',
    'function h() {\n  return 1\n}\n' + wrap('  rgb(1, 1, 1)'),
    ['warning', 'unused', "function 'h' is never called"],
  ],
];

// The line, column and text of each case's range.
export const ranges: Record<string, [number, number, string]> = {
  syntax: [3, 3, 'rgb'],
  number: [2, 7, '0xzz'],
  'top-level-statement': [1, 1, 'rgb(1, 1, 1)'],
  'missing-render': [1, 1, ''],
  'export warning': [1, 10, 'render'],
  'export error': [1, 17, 'helper'],
  params: [1, 17, 'render'],
  duplicate: [2, 5, 'a'],
  'reserved-name': [1, 5, 'time'],
  'too-many-controls': [33, 7, 'p32'],
  param: [1, 11, 'slidr'],
  'not-constant': [1, 9, 'sin(0.1) + pos'],
  shadow: [3, 7, 'a'],
  unreachable: [4, 3, 'rgb(0, 0, 0)'],
  unsupported: [2, 3, 'while'],
  'unknown-name': [2, 7, 'poss'],
  'loop-var-assigned': [3, 5, 'k = 2'],
  'read-only': [3, 3, 's = 2'],
  'no-effect': [2, 3, 'pos + 1'],
  'constant-condition': [2, 7, '1 < 2'],
  'loop-form': [2, 19, 'pos < 3'],
  'loop-too-long': [2, 3, 'for (var k = 0; k < 300; k++) {\n    rgb(1, 1, 1)\n  }'],
  return: [2, 10, '1'],
  'too-complex': [
    2,
    12,
    'pos + (pos + (pos + (pos + (pos + (pos + (pos + (pos + (pos + (pos + (pos + (pos + (pos + (pos + (pos + (pos + (pos + (pos + (pos + (pos + (pos + (pos + (pos + (pos + (pos + (pos + (pos + (pos + (pos + (pos + (pos + (pos + (pos',
  ],
  'output-in-expression': [2, 11, 'hsv(1)'],
  arity: [2, 3, 'hsv()'],
  type: [2, 7, '"red"'],
  'unknown-function': [2, 7, 'sinn(pos)'],
  recursion: [2, 10, 'f(x)'],
  cost: [1, 17, 'render'],
  'high-cost': [1, 17, 'render'],
  unused: [1, 10, 'h'],
};
