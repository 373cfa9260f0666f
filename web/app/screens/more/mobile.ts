// The mobile plugin's review, store, share and update commands as the help features use them:
// a failing call counts as "not available". On the desktop the plugin answers "not available"
// itself, apart from the update check, which is not asked at all.
import type { AppUpdateStatus } from '../../binding/api.gen';
import { useSession } from '../../session/sessionStore';

/** Whether this page runs in a phone build (the back end says so in its app info). */
export function phoneBuild(): boolean {
  const info = useSession.getState().info;
  return info?.mobile === true || info?.platform === 'android' || info?.platform === 'ios';
}

const api = () => useSession.getState().backend;

/** Asks the platform for its in-app review; true when one was shown. */
export async function requestReview(): Promise<boolean> {
  try {
    const b = api();
    if (!b) return false;
    return (await b.invoke('plugin:lf-mobile|request_review')).available === true;
  } catch {
    return false;
  }
}

export async function openStorePage(): Promise<void> {
  try {
    await api()?.invoke('plugin:lf-mobile|open_store_page');
  } catch {
    /* not available */
  }
}

export interface ShareText {
  text: string;
  subject: string | null;
  email: string | null;
  title: string | null;
}

/** Hands a text to the platform's share function; true when a handler took it. */
export async function shareText(req: ShareText): Promise<boolean> {
  try {
    const b = api();
    if (!b) return false;
    return (await b.invoke('plugin:lf-mobile|share', req)).shared === true;
  } catch {
    return false;
  }
}

/** The store's update state; outside phone builds "not supported" without a call. */
export async function checkAppUpdate(): Promise<AppUpdateStatus> {
  const unsupported: AppUpdateStatus = { supported: false, available: false };
  if (!phoneBuild()) return unsupported;
  try {
    const b = api();
    if (!b) return unsupported;
    return await b.invoke('plugin:lf-mobile|check_app_update');
  } catch {
    return unsupported;
  }
}
