// Starts the pledge store with the back end: loads the plan, replans when the language changes,
// and refreshes the notification state and replans whenever the page is shown again.
import type { Backend } from '../binding/backend';
import { useLang } from '../i18n/current';
import { usePledge } from './pledgeStore';

let started = false;

export async function startPledge(api: Backend): Promise<void> {
  if (started) return;
  started = true;
  await usePledge.getState().load(api);
  useLang.subscribe((s, p) => {
    if (s.lang !== p.lang) void usePledge.getState().reschedule();
  });
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState !== 'visible') return;
    void usePledge
      .getState()
      .refreshNotify()
      .then(() => usePledge.getState().reschedule());
  });
}
