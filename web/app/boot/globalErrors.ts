// Last-resort reporting: an unhandled rejection or uncaught error becomes a toast instead of a
// silent console line; the platform's own report is suppressed.
import { errorMessage } from '../errors/classify';
import { pushToast } from '../errors/toasts';
import { tNow } from '../i18n/current';

let installed = false;

export function installGlobalErrors(w: Window = window): void {
  if (installed) return;
  installed = true;
  w.addEventListener('unhandledrejection', (e: PromiseRejectionEvent) => {
    e.preventDefault();
    console.error('unhandled rejection', e.reason);
    pushToast('error', tNow('safety.unhandled', { msg: errorMessage(e.reason) }));
  });
  w.addEventListener('error', (e: ErrorEvent) => {
    e.preventDefault();
    const err = e.error ?? e.message;
    console.error('uncaught error', err);
    pushToast('error', tNow('safety.unhandled', { msg: errorMessage(err) }));
  });
}
