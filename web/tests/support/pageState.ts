// Puts the page's own stores back to a fresh start for a test: storage, preferences, screenshot
// mode, session, toasts, language and navigation (on `slot`).
import { clearToastsForTests } from '../../app/errors/toasts';
import { setCurrentLang } from '../../app/i18n/current';
import { nav } from '../../app/nav/navStore';
import type { Slot } from '../../app/nav/routes';
import { prefs } from '../../app/onboarding/prefs';
import { screenshot } from '../../app/onboarding/screenshot';
import { session } from '../../app/session/sessionStore';

export function freshPage(slot: Slot = 'home'): void {
  localStorage.clear();
  prefs.reload();
  screenshot.set(false);
  session.resetForTests();
  clearToastsForTests();
  setCurrentLang('en');
  nav.reset(slot);
}
