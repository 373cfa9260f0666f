// The same fragments with the keys the back end writes: they compile.
import { useSession } from '../app/session/sessionStore';
import { FakeBridge } from '../tests/fakeBridge';

export const shownMs = (): number => useSession.getState().transport.showTimeMs ?? 0;
new FakeBridge().answers.set('net_status', () => ({ portConflict: { port: 45455, fallbackPort: 45456 } }));
