// The exit guard's state: why it is open and which action runs. Opened by the shell's refused
// close (a show runs on the props) or by the back action while a show plays.
import { create } from 'zustand';

export type ExitReason = 'close' | 'back';
export type ExitAction = 'keep' | 'stop' | 'background';
export const BACK_RUNNING_EVENT = 'lf-back-running';
/** The demo back end's stand-in for the shell's refused window close. */
export const DEMO_CLOSE_EVENT = 'lf-demo-close-request';

export const useExitGuard = create<{ reason: ExitReason | null; running: ExitAction | null }>(() => ({
  reason: null,
  running: null,
}));

export const exitGuard = {
  open(reason: ExitReason) {
    useExitGuard.setState({ reason });
  },
  close() {
    useExitGuard.setState({ reason: null, running: null });
  },
  /** The transport went to stop: the guard closes unless an action is on its way. */
  onTransport(state: string | undefined) {
    const s = useExitGuard.getState();
    if (s.reason && !s.running && (state === undefined || state === 'stop')) exitGuard.close();
  },
};
