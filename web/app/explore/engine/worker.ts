// The engine's module worker entry: the binding's operations over messages (workerProtocol.ts), on
// the worker's own shared engine, loaded on the first request.
import { loadEngine } from './engineWasm';
import { createWorkerHandler } from './workerProtocol';

interface WorkerScope {
  onmessage: ((ev: MessageEvent) => void) | null;
  postMessage(message: unknown, transfer: Transferable[]): void;
}

const scope = self as unknown as WorkerScope;
const handle = createWorkerHandler(() => loadEngine());
scope.onmessage = (ev) => {
  void handle(ev.data).then((answer) => {
    if (answer !== null) scope.postMessage(answer.reply, answer.transfer);
  });
};
