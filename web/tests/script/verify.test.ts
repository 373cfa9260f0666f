import { describe, expect, it } from 'vitest';
import { Op, verifyScriptBlob } from '../../app/authoring/script';
import { Asm, blob } from './asm';

const good = () => new Asm().pushs(1).pushs(0).pushs(0).call('rgb').end();

describe('verifyScriptBlob', () => {
  it('accepts a plain script, trailing bytes and a frame entry', () => {
    expect(verifyScriptBlob(blob(good()))).toEqual({ ok: true });
    const padded = new Uint8Array(blob(good()).length + 3);
    padded.set(blob(good()));
    expect(verifyScriptBlob(padded)).toEqual({ ok: true });
    const withFrame = new Asm().pushs(2).store(0).end().label('render').load(0).pushs(0).pushs(0).call('rgb').end();
    expect(verifyScriptBlob(blob(withFrame, { globals: 1, renderEntry: 5 })).ok).toBe(true);
    expect(verifyScriptBlob(blob(withFrame, { globals: 1, renderEntry: 5, frameEntry: 0 })).ok).toBe(true);
  });

  // Each header fault with its text; where several hold at once, the first in header order is named.
  const header: [string, Uint8Array, string][] = [
    ['short', new Uint8Array(15), 'blob too short (15 < 16 bytes)'],
    ['empty', new Uint8Array(0), 'blob too short (0 < 16 bytes)'],
    ['declared length', blob(good(), { codeLen: 40 }), 'blob too short: header declares 56 bytes, blob has 25'],
    ['controls past the end', blob(good(), { nControls: 3 }), 'blob too short: header declares 37 bytes, blob has 25'],
    ['version', blob(good(), { version: 2, reserved: 1 }), 'unsupported script version 2'],
    ['slots', blob(good(), { globals: 40, locals: 25 }), 'too many variable slots (40 + 25 > 64)'],
    ['controls', blob(good(), { controls: new Array(33).fill(0) }), 'too many controls (33 > 32)'],
    ['code_len 0', blob(good(), { codeLen: 0 }), 'code_len 0 out of range 1..4096'],
    ['render_entry', blob(good(), { renderEntry: 10 }), 'render_entry 10 outside the code'],
    ['frame_entry', blob(good(), { frameEntry: 10 }), 'frame_entry 10 outside the code'],
    ['pixel_budget 0', blob(good(), { pixelBudget: 0 }), 'pixel_budget 0 out of range 1..1024'],
    ['pixel_budget 1025', blob(good(), { pixelBudget: 1025 }), 'pixel_budget 1025 out of range 1..1024'],
    ['frame_budget 0', blob(good(), { frameBudget: 0 }), 'frame_budget 0 out of range 1..4096'],
    ['frame_budget 4097', blob(good(), { frameBudget: 4097 }), 'frame_budget 4097 out of range 1..4096'],
    ['reserved', blob(good(), { reserved: 7 }), 'reserved header field must be 0 (is 7)'],
  ];
  it.each(header)('refuses the header: %s', (_name, b, error) => {
    expect(verifyScriptBlob(b)).toEqual({ ok: false, error });
  });

  it('takes 4096 bytes of code and refuses 4097', () => {
    const code = (n: number) => Uint8Array.from({ length: n }, () => Op.END);
    expect(verifyScriptBlob(blob(code(4096))).ok).toBe(true);
    expect(verifyScriptBlob(blob(code(4097)))).toEqual({ ok: false, error: 'code_len 4097 out of range 1..4096' });
  });

  const code: [string, Asm | Uint8Array, Parameters<typeof blob>[1], string][] = [
    ['unknown opcode', new Asm().pushs(1).op(9).end(), {}, '@0002: unknown opcode 0x09'],
    ['opcode above CALL', new Asm().op(0xc8), {}, '@0000: unknown opcode 0xC8'],
    [
      'operand past the end',
      new Asm().end().op(Op.PUSH).op(1).op(2),
      {},
      '@0001: operand of 01 runs past the end of the code',
    ],
    [
      'jump operand past the end',
      new Asm().end().op(Op.JMP).op(0),
      {},
      '@0001: operand of 20 runs past the end of the code',
    ],
    ['slot', new Asm().load(3).op(Op.POP).end(), { globals: 1, locals: 2 }, '@0000: slot 3 >= 3'],
    ['store slot', new Asm().pushs(1).store(0).end(), {}, '@0002: slot 0 >= 0'],
    ['input', new Asm().op(Op.INPUT).op(11).op(Op.POP).end(), {}, '@0000: unknown input 11'],
    ['control', new Asm().ctrl(2).op(Op.POP).end(), { controls: [0, 0] }, '@0000: control 2 >= 2'],
    ['builtin', new Asm().pushs(1).op(Op.CALL).op(18).end(), {}, '@0002: unknown builtin 18'],
    ['builtin above the outputs', new Asm().pushs(1).op(Op.CALL).op(36).end(), {}, '@0002: unknown builtin 36'],
    ['underflow', new Asm().pushs(1).op(Op.ADD).end(), {}, '@0002: stack underflow (ADD)'],
    ['builtin underflow', new Asm().pushs(1).pushs(1).call('hsv').end(), {}, '@0004: stack underflow (CALL hsv)'],
    ['pop on empty', new Asm().op(Op.POP).end(), {}, '@0000: stack underflow (POP)'],
    [
      'overflow',
      (() => {
        const a = new Asm();
        for (let i = 0; i < 33; i++) a.pushs(i);
        return a.end();
      })(),
      {},
      '@0040: stack overflow (depth 33 > 32)',
    ],
    ['END with a value', new Asm().pushs(1).end(), {}, '@0002: END with non-empty stack (depth 1)'],
    ['JMP with a value', new Asm().pushs(1).jumpBy(Op.JMP, -5), {}, '@0002: JMP with non-empty stack (depth 1)'],
    [
      'JZ with two values',
      new Asm().pushs(1).pushs(1).jumpBy(Op.JZ, 0).end(),
      {},
      '@0004: JZ with non-empty stack (depth 1)',
    ],
    [
      'falls off the end',
      new Asm().pushs(1).op(Op.POP),
      {},
      'code does not end with END or JMP (execution could fall off the end)',
    ],
    ['jump before the code', new Asm().jumpBy(Op.JMP, -4), {}, '@0000: jump target -1 outside the code'],
    ['jump past the code', new Asm().jumpBy(Op.JMP, 1).end(), {}, '@0000: jump target 4 outside the code'],
    [
      'jump into a PUSH operand',
      new Asm().pushs(0).jumpBy(Op.JZ, 2).push(7).op(Op.POP).end(),
      {},
      '@0002: jump target 0007 is not an instruction boundary',
    ],
    [
      'jump to a non-empty stack',
      new Asm().pushs(0).jumpBy(Op.JZ, 2).pushs(1).pushs(2).op(Op.ADD).op(Op.POP).end(),
      {},
      '@0002: jump target 0007 has a non-empty stack',
    ],
    ['render entry in an operand', good(), { renderEntry: 1 }, 'render_entry 1 is not a depth-0 instruction boundary'],
    ['render entry at depth 1', good(), { renderEntry: 2 }, 'render_entry 2 is not a depth-0 instruction boundary'],
    ['frame entry at depth 2', good(), { frameEntry: 4 }, 'frame_entry 4 is not a depth-0 instruction boundary'],
  ];
  it.each(code)('refuses the code: %s', (_name, c, fields, error) => {
    expect(verifyScriptBlob(blob(c, fields))).toEqual({ ok: false, error });
  });

  it('takes a stack of exactly 32 and a JZ after one value', () => {
    const a = new Asm();
    for (let i = 0; i < 32; i++) a.pushs(i);
    for (let i = 0; i < 32; i++) a.op(Op.POP);
    expect(verifyScriptBlob(blob(a.end())).ok).toBe(true);
    expect(verifyScriptBlob(blob(new Asm().pushs(0).jumpBy(Op.JZ, 0).end())).ok).toBe(true);
  });
});
