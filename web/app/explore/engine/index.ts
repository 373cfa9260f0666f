// The render engine in the page: loader, engine, show handles, the simulator's player and the
// engine worker.
export {
  clampShowTimeUs,
  EngineWasm,
  LfsbOpenError,
  loadEngine,
  loadSharedEngine,
  ShowHandle,
  type EngineExports,
  type EngineInputs,
  type EngineModule,
  type LoadEngineOptions,
} from './engineWasm';
export { SimPlayer, type PlayerShow } from './simPlayer';
export { createWorkerHandler, type WorkerHandler, type WorkerReply } from './workerProtocol';

/** Starts the engine worker (a module worker of the same build). */
export function startEngineWorker(): Worker {
  return new Worker(new URL('./worker.ts', import.meta.url), { type: 'module' });
}
