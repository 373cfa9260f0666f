// @vitest-environment node
// The engine binding under node, on the module the engine's build made: golden CRCs against the
// native engine, open failures, handle life, outputs, memory growth, the loader, the player and the
// worker protocol.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { beforeAll, expect, it, vi } from 'vitest';
import {
  clampShowTimeUs,
  createWorkerHandler,
  LfsbOpenError,
  loadEngine,
  SimPlayer,
  type EngineWasm,
} from '../../app/explore/engine';
import { describeWithTools, ENGINE_WASM, FRAME_CRCS, fromB64 } from '../support/nativeTools';

interface GoldenBlob {
  name: string;
  b64: string;
  flags: number;
  open: number;
  info: number[];
  frames: [string, number, number, number][];
}

describeWithTools(
  'engine binding in node',
  { STAGEHAND_ENGINE_WASM: ENGINE_WASM, STAGEHAND_FRAME_CRCS: FRAME_CRCS },
  () => {
    let engine: EngineWasm;
    let golden: GoldenBlob[];
    let good: Uint8Array; // a blob of a few dozen pixels that opens
    beforeAll(async () => {
      engine = await loadEngine({ wasmBinary: readFileSync(ENGINE_WASM) });
      golden = JSON.parse(execFileSync(FRAME_CRCS, { maxBuffer: 1 << 30 }).toString('utf8')).blobs;
      good = fromB64(golden.find((b) => b.open === 0 && b.info[0]! > 20 && b.info[0]! < 100)!.b64);
    }, 120_000);

    it('gives the native CRC of every golden blob and time, with and without an angle', () => {
      let frames = 0;
      const diffs: string[] = [];
      for (const b of golden) {
        let h;
        try {
          h = engine.openShow(fromB64(b.b64), { verifyCrc: (b.flags & 1) !== 0 });
        } catch (e) {
          expect(e, b.name).toBeInstanceOf(LfsbOpenError);
          expect((e as LfsbOpenError).code, b.name).toBe(b.open);
          continue;
        }
        expect(b.open, b.name).toBe(0);
        expect([
          h.pixelCount,
          h.durationMs,
          h.buildId,
          h.showId,
          h.fpsHint,
          h.minColumnRateHz,
          h.clipCount,
          h.maxColsPerRev,
        ]).toEqual(b.info);
        for (const [t, c16, c8, cex] of b.frames) {
          const tb = BigInt(t);
          const angle = { angleQ16: Number((tb / 7n) & 0xffffn), angleValid: 1 };
          const got = [h.frameCrc(tb), engine.crc32(h.render8(tb)), h.frameCrc(tb, angle)];
          if (got[0] !== c16 || got[1] !== c8 || got[2] !== cex)
            diffs.push(`${b.name} t=${t}: ${got} native ${[c16, c8, cex]}`);
          frames++;
        }
        h.close();
      }
      expect(diffs.slice(0, 10)).toEqual([]);
      expect(frames).toBeGreaterThan(5000);
    }, 120_000);

    it('names every open failure', () => {
      const texts: [number, string][] = [
        [-1, 'null argument'],
        [-2, 'blob smaller than header / total_size'],
        [-3, 'bad magic (not a LFSB file)'],
        [-4, 'unsupported LFSB version'],
        [-5, 'invalid header field'],
        [-6, 'section table or section out of bounds'],
        [-7, 'required section missing'],
        [-8, 'CRC-32 mismatch'],
        [-9, 'invalid section content'],
        [-10, 'unknown error'],
      ];
      for (const [code, text] of texts) {
        const e = new LfsbOpenError(code);
        expect([e.code, e.name, e.message]).toEqual([code, 'LfsbOpenError', `LFSB open failed (${code}): ${text}`]);
      }
      const opened = (bytes: Uint8Array) => {
        try {
          engine.openShow(bytes).close();
          return 0;
        } catch (e) {
          return (e as LfsbOpenError).code;
        }
      };
      expect(opened(new Uint8Array(0))).toBe(-2);
      expect(opened(Uint8Array.from({ length: 64 }, () => 7))).toBe(-3);
      // Every code the golden list produces from bytes comes back with its text.
      const codes = new Set(golden.map((b) => b.open).filter((c) => c !== 0));
      expect([...codes].sort()).toEqual(expect.arrayContaining([-2, -3, -4, -5, -6, -7, -8, -9]));
    });

    it('opens a blob with a bad CRC only without verifyCrc', () => {
      const bad = good.slice();
      bad[bad.length - 1]! ^= 0x55;
      expect(() => engine.openShow(bad)).toThrow('LFSB open failed (-8): CRC-32 mismatch');
      const h = engine.openShow(bad, { verifyCrc: false });
      expect(h.pixelCount).toBeGreaterThan(0);
      h.close();
    });

    it('reports its version and features', () => {
      expect(engine.version).toBe('3.5.0');
      expect(engine.features).toBe(1);
      expect([engine.hasFeature(0), engine.hasFeature(1), engine.hasFeature(2), engine.hasFeature(3)]).toEqual([
        false,
        true,
        false,
        false,
      ]);
      expect(engine.crc32(new TextEncoder().encode('123456789'))).toBe(0xcbf43926);
      expect(engine.crc32(new Uint8Array(0), 77)).toBe(77);
    });

    it('closes twice harmlessly and refuses to render after close', () => {
      const h = engine.openShow(good);
      h.close();
      h.close();
      expect(h.closed).toBe(true);
      for (const call of [() => h.render8(0), () => h.render16(0), () => h.frameCrc(0), () => h.renderRange(0, 1, 1)]) {
        expect(call).toThrow('engine-wasm: show handle is closed');
      }
    });

    it('checks its outputs and counts', () => {
      const h = engine.openShow(good);
      const n = h.pixelCount * 3;
      expect(() => h.render8(0, new Uint8Array(n - 1))).toThrow(new RangeError(`render8: output needs ${n} bytes`));
      expect(() => h.render16(0, new Uint16Array(n - 1))).toThrow(
        new RangeError(`render16: output needs ${n} elements`),
      );
      for (const bad of [-1, 1.5, Number.NaN]) {
        expect(() => h.renderRange(0, 1000, bad)).toThrow(
          new RangeError('renderRange: count must be a non-negative integer'),
        );
      }
      expect(h.renderRange(0, 1000, 0).length).toBe(0);
      // A longer output keeps its tail; frames back to back equal single renders.
      const long = new Uint8Array(n + 5).fill(9);
      expect(h.render8(123_456, long)).toBe(long);
      expect(Array.from(long.subarray(n))).toEqual([9, 9, 9, 9, 9]);
      const range8 = h.renderRange(1000, 250_000, 3);
      const range16 = h.renderRange(1000, 250_000, 3, { depth: 16 });
      for (let i = 0; i < 3; i++) {
        expect(range8.subarray(i * n, (i + 1) * n)).toEqual(h.render8(1000 + i * 250_000));
        expect(range16.subarray(i * n, (i + 1) * n)).toEqual(h.render16(1000 + i * 250_000));
      }
      // 8-bit channels are the 16-bit ones rounded.
      const f16 = h.render16(777_777);
      expect(h.render8(777_777)).toEqual(Uint8Array.from(f16, (v) => Math.floor((v + 128) / 257)));
      // A fractional time is truncated.
      expect(h.frameCrc(5_000.9)).toBe(h.frameCrc(5_000));
      h.close();
    });

    it('renders handles opened before the memory grows past 64 MiB unchanged', () => {
      const h = engine.openShow(good);
      // Every way a frame leaves the module, each used once before the growth.
      const frames = () => [
        h.frameCrc(1_234_567),
        Array.from(h.render8(2_000_000)),
        Array.from(h.render16(2_000_000)),
        Array.from(h.renderRange(0, 250_000, 2)),
        Array.from(h.renderRange(0, 250_000, 2, { depth: 16 })),
      ];
      const before = frames();
      const size = engine.module.exports.memory.buffer.byteLength;
      const big = engine.module.exports.malloc(80 << 20);
      expect(big).not.toBe(0);
      expect(engine.module.exports.memory.buffer.byteLength).toBeGreaterThan(Math.max(size, 64 << 20));
      expect(engine.module.HEAPU8.byteLength).toBe(engine.module.exports.memory.buffer.byteLength);
      expect(frames()).toEqual(before);
      const after = engine.openShow(good);
      expect(after.frameCrc(1_234_567)).toBe(before[0]);
      engine.module.exports.free(big);
      after.close();
      h.close();
    });

    it('clamps show times to the last frame', () => {
      const cases: [number, number, number][] = [
        [-5, 1000, 0],
        [0.4, 1000, 0],
        [1.6, 1000, 2],
        [999_000, 1000, 999_000],
        [5e9, 1000, 999_000],
        [Number.POSITIVE_INFINITY, 1000, 999_000],
        [Number.NaN, 1000, 0],
        [12, 0, 0],
      ];
      for (const [t, d, want] of cases) expect(clampShowTimeUs(t, d)).toBe(want);
    });

    it('plays every device: clamped, fitted outputs, brightness, blackout, a device that fails', () => {
      const player = new SimPlayer(engine);
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
      const junk = Uint8Array.from({ length: 64 }, () => 1);
      player.load({
        devices: [
          { id: 'a', lfsb: good },
          { id: 'bad', lfsb: junk },
          { id: 'b', lfsb: good },
        ],
      });
      expect(player.ids).toEqual(['a', 'b']);
      expect(warn).toHaveBeenCalledWith('simulator: cannot open', 'bad', expect.any(LfsbOpenError));
      const h = player.handle('a')!;
      const n = h.pixelCount * 3;
      const end = (h.durationMs - 1) * 1000;
      // Past the end: the frame at duration - 1 ms, not black.
      expect(player.frame('a', 1e12)).toEqual(h.render8(end));
      expect(player.frame('missing', 0)).toBeUndefined();

      const t = 1_500_000;
      const full = h.render8(t);
      const exact = new Uint8Array(n);
      player.getColors('a', t, exact);
      expect(exact).toEqual(full);
      const longer = new Uint8Array(n + 6).fill(3);
      player.getColors('a', t, longer);
      expect(longer.subarray(0, n)).toEqual(full);
      expect(Array.from(longer.subarray(n))).toEqual([0, 0, 0, 0, 0, 0]);
      const shorter = new Uint8Array(n - 4);
      player.getColors('a', t, shorter);
      expect(shorter).toEqual(full.subarray(0, n - 4));

      player.brightness = 0.5;
      player.getColors('a', t, exact);
      expect(exact).toEqual(Uint8Array.from(full, (v) => Math.trunc(v * 0.5)));
      expect(Math.trunc(255 * 0.5)).toBe(127);
      player.blackout = true;
      player.getColors('a', t, exact.fill(5));
      expect(exact.every((v) => v === 0)).toBe(true);
      player.getColors('missing', t, longer);
      expect(longer.every((v) => v === 0)).toBe(true);

      player.closeAll();
      expect([h.closed, player.ids, player.current]).toEqual([true, [], null]);
    });

    it('loads from bytes, by streaming, by the whole-file fallback, and retries a failed load', async () => {
      const bytes = readFileSync(ENGINE_WASM);
      const served = (type: string) => () =>
        Promise.resolve(new Response(bytes, { headers: { 'content-type': type } }));
      const fetchMock = vi.fn(served('application/wasm'));
      vi.stubGlobal('fetch', fetchMock);
      expect((await loadEngine({ wasmUrl: '/assets/lf_engine.wasm' })).version).toBe('3.5.0');
      expect(fetchMock).toHaveBeenCalledTimes(1);
      fetchMock.mockImplementation(served('application/octet-stream'));
      expect((await loadEngine({ wasmUrl: '/assets/lf_engine.wasm' })).version).toBe('3.5.0');
      expect(fetchMock).toHaveBeenCalledTimes(3);
      fetchMock.mockImplementation(() => Promise.resolve(new Response('gone', { status: 404 })));
      await expect(loadEngine({ wasmUrl: '/x.wasm' })).rejects.toThrow('engine-wasm: cannot fetch /x.wasm (404)');
      // The shared engine: this test build carries no module, so each call fails and the next tries again.
      const first = loadEngine();
      await expect(first).rejects.toThrow('engine-wasm: this build carries no engine module');
      const second = loadEngine();
      expect(second).not.toBe(first);
      await expect(second).rejects.toThrow('engine-wasm: this build carries no engine module');
      // Two instances with options are separate.
      const a = await loadEngine({ wasmBinary: bytes });
      const b = await loadEngine({ wasmBinary: bytes });
      expect(a.module.exports.memory).not.toBe(b.module.exports.memory);
      vi.unstubAllGlobals();
    });

    it('serves the worker protocol: replies by id, transferred frames, error texts and open codes', async () => {
      const handle = createWorkerHandler(() => Promise.resolve(engine));
      const ask = async (m: unknown) => (await handle(m))!;
      expect(await handle('hello')).toBeNull();
      expect(await handle({ op: 'version' })).toBeNull();
      expect((await ask({ id: 7, op: 'version' })).reply).toEqual({ id: 7, ok: true, result: '3.5.0' });

      const opened = (await ask({ id: 8, op: 'open', bytes: good.slice().buffer })).reply;
      const { handle: id, info } = opened.result as { handle: number; info: { pixelCount: number } };
      expect([opened.id, opened.ok, id]).toEqual([8, true, 1]);
      const direct = engine.openShow(good);
      expect(info.pixelCount).toBe(direct.pixelCount);

      const r8 = await ask({ id: 9, op: 'render8', handle: id, tUs: 250_000 });
      expect(r8.reply.result).toEqual(direct.render8(250_000));
      expect(r8.transfer).toEqual([(r8.reply.result as Uint8Array).buffer]);
      const r16 = await ask({
        id: 10,
        op: 'render16',
        handle: id,
        tUs: 250_000,
        inputs: { angleQ16: 5, angleValid: true },
      });
      expect(r16.reply.result).toEqual(direct.render16(250_000, undefined, { angleQ16: 5, angleValid: true }));
      const range = await ask({ id: 11, op: 'renderRange', handle: id, t0Us: 0, dtUs: 1000, count: 2, depth: 16 });
      expect(range.reply.result).toBeInstanceOf(Uint16Array);
      expect(range.transfer.length).toBe(1);
      expect((await ask({ id: 12, op: 'frameCrc', handle: id, tUs: 3 })).reply.result).toBe(direct.frameCrc(3));
      expect((await ask({ id: 13, op: 'close', handle: id })).reply).toEqual({ id: 13, ok: true, result: true });
      expect((await ask({ id: 14, op: 'close', handle: 99 })).reply).toEqual({ id: 14, ok: true, result: true });

      const errors: [unknown, WorkerError][] = [
        [
          { id: 15, op: 'render8', handle: id, tUs: 0 },
          { message: `engine-wasm worker: unknown show handle ${id}`, name: 'Error' },
        ],
        [
          { id: 16, op: 'explode' },
          { message: 'engine-wasm worker: unknown op explode', name: 'Error' },
        ],
        [
          { id: 17, op: 'open', bytes: new Uint8Array(64).fill(1).buffer },
          { message: 'LFSB open failed (-3): bad magic (not a LFSB file)', name: 'LfsbOpenError', code: -3 },
        ],
        [
          { id: 18, op: 'renderRange', handle: 2, count: -1 },
          { message: 'engine-wasm worker: unknown show handle 2', name: 'Error' },
        ],
      ];
      for (const [request, error] of errors) {
        const { reply } = await ask(request);
        expect(reply).toEqual({ id: (request as { id: number }).id, ok: false, error });
      }
      direct.close();
    });
  },
);

type WorkerError = { message: string; name: string; code?: number };
