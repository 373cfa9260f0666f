// The song analysis worker: answers "analyze" requests one at a time off the page's thread.
import { handleAnalysisMessage } from './protocol';

const scope = self as unknown as {
  onmessage: ((e: MessageEvent) => void) | null;
  postMessage(message: unknown, transfer: Transferable[]): void;
};

scope.onmessage = (e) => handleAnalysisMessage(e.data, (m, transfer) => scope.postMessage(m, transfer ?? []));
