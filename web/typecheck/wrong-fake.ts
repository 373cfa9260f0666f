// A fake answer with a key the back end does not write (the port banner's old key): it must not
// compile.
import { FakeBridge } from '../tests/fakeBridge';

new FakeBridge().answers.set('net_status', () => ({ portConflict: { port: 45455, fallback: 45456 } }));
