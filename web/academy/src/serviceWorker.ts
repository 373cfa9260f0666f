// Registration of the offline worker. Inside the program (its window or its loopback mode, where
// the program's bridge is injected into this page or the page around it, or the program's own
// origin) the files come from the program itself and no worker is registered; nor from file:.
export const PROGRAM_ORIGIN = 'stagehand://app';

export interface SwEnv {
  win: Pick<Window, 'parent'> & { __LF_SHELL__?: unknown; __TAURI_INTERNALS__?: unknown };
  location: Pick<Location, 'protocol' | 'origin' | 'href'>;
  hasServiceWorker: boolean;
}

function hasShell(w: unknown): boolean {
  try {
    const x = w as { __LF_SHELL__?: unknown; __TAURI_INTERNALS__?: unknown } | null;
    return !!x && (x.__LF_SHELL__ !== undefined || x.__TAURI_INTERNALS__ !== undefined);
  } catch {
    // A parent of another origin cannot be read; it is not the program's window either.
    return false;
  }
}

export function mayRegister(env: SwEnv): boolean {
  if (!env.hasServiceWorker) return false;
  if (env.location.protocol === 'file:') return false;
  if (env.location.origin === PROGRAM_ORIGIN || env.location.href.startsWith(PROGRAM_ORIGIN + '/')) return false;
  if (env.location.protocol === 'stagehand:') return false;
  if (hasShell(env.win)) return false;
  let parent: unknown = null;
  try {
    parent = env.win.parent;
  } catch {
    parent = null;
  }
  if (parent && parent !== env.win && hasShell(parent)) return false;
  return true;
}

/** After the load event, registers ./sw.js where the rule allows it. */
export function registerServiceWorker(): void {
  const env: SwEnv = {
    win: window as unknown as SwEnv['win'],
    location: window.location,
    hasServiceWorker: 'serviceWorker' in navigator,
  };
  if (!mayRegister(env)) return;
  const go = () => {
    navigator.serviceWorker.register('./sw.js').catch((e: unknown) => {
      console.warn('[academy] service worker', e);
    });
  };
  if (document.readyState === 'complete') go();
  else window.addEventListener('load', go, { once: true });
}
