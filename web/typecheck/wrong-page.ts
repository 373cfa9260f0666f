// A page fragment that reads an answer key the back end does not write (the Play button's old
// key): it must not compile.
import { useSession } from '../app/session/sessionStore';

export const shownMs = (): number => useSession.getState().transport.positionMs ?? 0;
