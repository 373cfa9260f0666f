// The engine worker's message protocol: requests { id, op, … } answered with { id, ok, result } or
// { id, ok: false, error: { message, name, code } }; frames' buffers are transferred. The worker keeps
// its own engine and its own table of handles, numbered from 1.
import { LfsbOpenError, type EngineInputs, type EngineWasm, type ShowHandle } from './engineWasm';

export interface WorkerReply {
  id: number;
  ok: boolean;
  result?: unknown;
  error?: { message: string; name: string; code?: number };
}

type Request = {
  id: number;
  op: string;
  bytes?: ArrayBuffer;
  verifyCrc?: boolean;
  handle?: number;
  tUs?: number;
  inputs?: EngineInputs;
  t0Us?: number;
  dtUs?: number;
  count?: number;
  depth?: number;
};

/** Handles one message; null for a message that is not a request (it is ignored). */
export type WorkerHandler = (message: unknown) => Promise<{ reply: WorkerReply; transfer: Transferable[] } | null>;

export function createWorkerHandler(getEngine: () => Promise<EngineWasm>): WorkerHandler {
  const handles = new Map<number, ShowHandle>();
  let next = 1;
  const find = (n: number | undefined) => {
    const h = n === undefined ? undefined : handles.get(n);
    if (h === undefined) throw new Error(`engine-wasm worker: unknown show handle ${n}`);
    return h;
  };

  return async (message) => {
    if (typeof message !== 'object' || message === null) return null;
    const m = message as Request;
    if (typeof m.id !== 'number' || typeof m.op !== 'string') return null;
    try {
      const engine = await getEngine();
      let result: unknown;
      let transfer: Transferable[] = [];
      switch (m.op) {
        case 'version':
          result = engine.version;
          break;
        case 'open': {
          const h = engine.openShow(new Uint8Array(m.bytes ?? new ArrayBuffer(0)), { verifyCrc: m.verifyCrc ?? true });
          const handle = next++;
          handles.set(handle, h);
          const { pixelCount, durationMs, buildId, showId, fpsHint, minColumnRateHz, clipCount, maxColsPerRev } = h;
          result = {
            handle,
            info: { pixelCount, durationMs, buildId, showId, fpsHint, minColumnRateHz, clipCount, maxColsPerRev },
          };
          break;
        }
        case 'render8':
        case 'render16': {
          const h = find(m.handle);
          const frame =
            m.op === 'render8'
              ? h.render8(m.tUs ?? 0, undefined, m.inputs)
              : h.render16(m.tUs ?? 0, undefined, m.inputs);
          result = frame;
          transfer = [frame.buffer];
          break;
        }
        case 'frameCrc':
          result = find(m.handle).frameCrc(m.tUs ?? 0, m.inputs);
          break;
        case 'renderRange': {
          const frames = find(m.handle).renderRange(m.t0Us ?? 0, m.dtUs ?? 0, m.count ?? 0, {
            depth: m.depth === 16 ? 16 : 8,
          });
          result = frames;
          transfer = [frames.buffer];
          break;
        }
        case 'close':
          handles.get(m.handle ?? -1)?.close();
          handles.delete(m.handle ?? -1);
          result = true;
          break;
        default:
          throw new Error(`engine-wasm worker: unknown op ${m.op}`);
      }
      return { reply: { id: m.id, ok: true, result }, transfer };
    } catch (e) {
      const err = e instanceof Error ? e : new Error(String(e));
      const error: WorkerReply['error'] = { message: err.message, name: err.name };
      if (e instanceof LfsbOpenError) error.code = e.code;
      return { reply: { id: m.id, ok: false, error }, transfer: [] };
    }
  };
}
