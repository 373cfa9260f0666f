// Which feedback sheet is open, and the send action the sheet and the screen share: it builds the
// diagnostics and payload from the stores and delivers them (endpoint, else share or clipboard).
import { create } from 'zustand';
import { pushToast } from '../../errors/toasts';
import { currentLang, tNow } from '../../i18n/current';
import { screenshot } from '../../onboarding/screenshot';
import { useSession } from '../../session/sessionStore';
import { platformName } from '../settings/settingsModel';
import {
  buildDiagnostics,
  buildPayload,
  feedbackEndpoint,
  flushQueue,
  postJson,
  sendPayload,
  textReport,
  type FeedbackType,
  type Post,
} from './feedback';
import { shareText } from './mobile';
import { visitedScreens } from './visited';

export const FALLBACK_VERSION = '3.5.0';

export const useFeedbackSheet = create<{ open: boolean; type: FeedbackType }>(() => ({
  open: false,
  type: 'feedback',
}));

export const feedbackSheet = {
  open: (type: FeedbackType) => useFeedbackSheet.setState({ open: true, type }),
  close: () => useFeedbackSheet.setState({ open: false }),
};

let post: Post = postJson;
export function setFeedbackPostForTests(p: Post | null): void {
  post = p ?? postJson;
}

function diagnosticsNow() {
  const s = useSession.getState();
  return buildDiagnostics({
    appVersion: s.info?.version || FALLBACK_VERSION,
    platform: s.info?.platform ?? '',
    locale: currentLang(),
    devices: s.devices,
    net: s.net,
    logs: s.logs,
    screens: visitedScreens(),
    screenshotMode: screenshot.isOn(),
  });
}

async function copy(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    /* a failing clipboard is ignored */
  }
}

/** Sends a checked form: to the endpoint (queued when that fails), else as text to share or copy. */
export async function submitFeedback(form: {
  type: FeedbackType;
  message: string;
  email: string;
  attach: boolean;
}): Promise<void> {
  const info = useSession.getState().info;
  const diagnostics = form.attach ? diagnosticsNow() : null;
  const payload = buildPayload({
    ...form,
    appVersion: info?.version || FALLBACK_VERSION,
    platform: info?.platform ?? '',
    locale: currentLang(),
    now: new Date(),
    diagnostics,
  });
  const url = feedbackEndpoint();
  if (url) {
    const outcome = await sendPayload(url, payload, post);
    if (outcome === 'sent') pushToast('success', tNow('fb.sent'));
    else pushToast('warning', tNow('fb.queued'));
    return;
  }
  const label = tNow(`fb.type.${form.type}`);
  const text = textReport(
    payload,
    { type: label, diagnostics: tNow('fb.diagnostics') },
    platformName(info?.platform),
    diagnostics,
  );
  const shared = await shareText({
    text,
    subject: `Lumaforge Stagehand \u00b7 ${label}`,
    email: null,
    title: tNow('fb.title'),
  });
  if (shared) {
    pushToast('success', tNow('fb.handedOver'));
    return;
  }
  await copy(text);
  pushToast('info', tNow('fb.copied'));
}

/** Sends the queue when an endpoint is set; reports how many went. */
export async function flushFeedback(): Promise<number> {
  const url = feedbackEndpoint();
  if (!url) return 0;
  const n = await flushQueue(url, post);
  if (n > 0) pushToast('success', tNow('fb.flushed', { n }));
  return n;
}
