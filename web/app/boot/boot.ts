// The boot steps after the tree is mounted: choose the back end, start the session store,
// settle the language, start the safety store, install the page hooks and open pending links.
// Any failure leaves the page up with a long error toast; a failed start-up read leaves the boot
// screen with a Retry.
import { create } from 'zustand';
import { chooseBackend, type Backend } from '../binding/backend';
import { findBridge } from '../binding/bridge';
import { showError } from '../errors/classify';
import { pushToast } from '../errors/toasts';
import { currentLang, setCurrentLang, tNow } from '../i18n/current';
import { asLang, detectLanguage } from '../i18n/i18n';
import { createBackAction, type BackOutcome } from '../nav/backAction';
import { openLink, linkQueue, type LinkDeps, type ScreenshotRequest } from '../nav/links';
import { nav } from '../nav/navStore';
import { getRoute } from '../nav/routes';
import { gig } from '../gig/gigStore';
import { startPledge } from '../pledge/boot';
import { startRecorder } from '../showlog/recorder';
import { safety, useSafety } from '../safety/safetyStore';
import { session, useSession } from '../session/sessionStore';
import { introAtStart, intro } from '../onboarding/intro';
import { prefs } from '../onboarding/prefs';
import { screenshot } from '../onboarding/screenshot';
import { overlays } from '../ui/overlay';
import { BACK_RUNNING_EVENT, DEMO_CLOSE_EVENT, exitGuard } from './exitGuard';

export type BootPhase = 'booting' | 'failed' | 'outside' | 'ready';
export const useBoot = create<{ phase: BootPhase }>(() => ({ phase: 'booting' }));

declare global {
  interface Window {
    __lfBack?: () => BackOutcome;
    __lfOpenUrl?: (url: string) => Promise<void>;
    __lfDemo?: Backend;
  }
}

export function pageQuery(search: string = location.search): URLSearchParams {
  return new URLSearchParams(search);
}

/** The language at start: screenshot's wins; else detection unless the user chose one. */
export async function settleLanguage(requested: string | null, preferred: readonly string[]): Promise<void> {
  const stored = useSession.getState().settings?.language;
  let lang: string | undefined = stored;
  if (requested === 'cs' || requested === 'en') lang = requested;
  else if (!prefs.get().langChosen) lang = detectLanguage(preferred);
  if (!lang || lang === stored) return;
  // The page speaks the settled language even when saving it fails; the failure is a toast.
  setCurrentLang(asLang(lang));
  await session.saveSettings({ language: lang });
}

export function linkDeps(): LinkDeps {
  return {
    navigate: (id, params) => nav.push(id, params),
    closeSheets: () => overlays.closeAll(),
    toast: (kind, key) => void pushToast(kind, tNow(key)),
    screenshot: (req) => applyScreenshotLink(req),
    importUrl: (url) => void session.importUrl(url),
    // The link sheet on the Shows screen takes the link; nothing is imported before the user asks.
    shareLink: (link) => intro.requestLink(link),
    openShow: (id) => {
      const hit = useSession.getState().library.find((e) => e.id === id || e.showId === id);
      if (!hit?.id) return false;
      void session.openShow(hit.id);
      return true;
    },
  };
}

/** Whether a screenshot link means "switch off". */
function turnsOff(mode: string): boolean {
  return /^(disable|off|0|false|exit)$/i.test(mode);
}

/**
 * A screenshot link: switches the mode and its language. Refused with a warning while the real
 * program's transport runs, since the demo would otherwise take over a live show's controls.
 */
export function applyScreenshotLink(req: ScreenshotRequest): void {
  const on = !turnsOff(req.mode);
  if (on && useSession.getState().backend?.kind === 'native' && !session.transportStopped()) {
    void pushToast('warning', tNow('shot.refusedPlaying'));
    return;
  }
  const was = screenshot.isOn();
  screenshot.set(on, req.lang);
  const lang = screenshot.lang();
  let saved: Promise<unknown> = Promise.resolve();
  if (lang) {
    prefs.set({ langChosen: true });
    if (lang !== currentLang()) saved = session.saveSettings({ language: lang }).catch(() => undefined);
  }
  // Inside the shell the back end is chosen at start: a change of mode takes a reload.
  if (was !== screenshot.isOn() && findBridge(window)) void saved.then(() => window.location.reload());
}

/**
 * Whether this start runs in screenshot mode (and so on the demo back end). A stored mode stays
 * off for this start while the real program's show runs, so the demo never takes over its controls.
 */
export async function screenshotAtStart(w: Window = window): Promise<boolean> {
  if (!screenshot.isOn()) return false;
  const bridge = findBridge(w);
  if (!bridge) return true;
  const view = (await bridge.invoke('transport_get', {}).catch(() => null)) as { state?: unknown } | null;
  if (view && typeof view.state === 'string' && view.state !== 'stop') {
    screenshot.suspend();
    return false;
  }
  return true;
}

export const openUrl = linkQueue((url) => void openLink(url, linkDeps()));

export function installBackAction(api: Backend): () => BackOutcome {
  const back = createBackAction({
    runOverlayBack: () => overlays.runBack(),
    popStack: () => nav.back(),
    slot: () => nav.slot(),
    transportStopped: () => session.transportStopped(),
    goHome: () => nav.tab('home'),
    exitApp: () => void api.appExit('keep').catch(() => undefined),
    toastBackAgain: () => void pushToast('info', tNow('shell.backAgain'), 2000),
    askExitGuard: () => void window.dispatchEvent(new Event(BACK_RUNNING_EVENT)),
    now: () => performance.now(),
  });
  window.__lfBack = back;
  return back;
}

/**
 * With the demo back end there is no window to refuse closing: a close request arrives as a page
 * event, and leaving the page is held back while a show runs, as the shell holds its window.
 */
export function installDemoHooks(api: Backend): void {
  window.__lfDemo = api;
  window.addEventListener(DEMO_CLOSE_EVENT, () => {
    if (!session.transportStopped()) exitGuard.open('close');
  });
  window.addEventListener('beforeunload', (e) => {
    if (session.transportStopped()) return;
    e.preventDefault();
    e.returnValue = '';
  });
}

async function startLinks(api: Backend, q: URLSearchParams): Promise<void> {
  window.__lfOpenUrl = openUrl;
  const first = q.get('link') ?? (q.get('route') !== null ? `lumaforge://${q.get('route')}` : null);
  if (first) await openUrl(first);
  if (api.kind !== 'native') return;
  const current = (await api.invoke('plugin:deep-link|get_current').catch(() => null)) as unknown;
  if (Array.isArray(current)) for (const u of current) if (typeof u === 'string') await openUrl(u);
  api
    .listen('deep-link://new-url', (urls) => {
      for (const u of Array.isArray(urls) ? urls : [urls]) if (typeof u === 'string') void openUrl(u);
    })
    .catch(() => undefined);
}

export async function boot(q: URLSearchParams = pageQuery()): Promise<void> {
  // The home screen's module is fetched while the boot screen shows, so the first tab opens at once.
  void getRoute('home')
    ?.load()
    .catch(() => undefined);
  try {
    const choice = await chooseBackend(window, await screenshotAtStart());
    if (!choice.backend) {
      useBoot.setState({ phase: 'outside' });
      return;
    }
    const api = choice.backend;
    if (api.kind === 'demo') installDemoHooks(api);
    try {
      await session.init(api);
    } catch (e) {
      // The start-up reads failed: the boot screen stays, with a Retry that runs this again.
      useBoot.setState({ phase: 'failed' });
      throw e;
    }
    useBoot.setState({ phase: 'ready' });
    if (introAtStart(q.toString())) intro.openIntro();
    await settleLanguage(screenshot.lang() ?? q.get('lang'), navigator.languages ?? []);
    await safety.init(api);
    await gig.init(api);
    void startRecorder();
    void startPledge(api);
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'hidden' && session.transportStopped())
        void useSafety
          .getState()
          .api?.dmxSafeNow()
          .catch(() => undefined);
    });
    installBackAction(api);
    await startLinks(api, q);
  } catch (e) {
    console.error('backend init failed', e);
    showError(e, 30000);
  }
}
