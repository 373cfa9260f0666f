// Screenshot mode: the page runs on the demo back end in a fixed language for store screenshots,
// with the introduction, prompts, demo strip and post-show sheet hidden. Kept in local storage;
// the page's `screenshot` query switches it at load.
import { create } from 'zustand';
import type { Lang } from '../i18n/i18n';
import { readJson, removeKey, writeJson } from './storage';

export const SCREENSHOT_KEY = 'lf.stagehand.screenshotMode';

export interface ScreenshotRecord {
  on: boolean;
  lang?: Lang;
}

/** cs or en from a language tag's first two letters, any case; else undefined. */
export function screenshotLang(tag: string | null | undefined): Lang | undefined {
  const l = (tag ?? '').slice(0, 2).toLowerCase();
  return l === 'cs' || l === 'en' ? l : undefined;
}

function stored(): ScreenshotRecord {
  const rec = readJson<unknown>(SCREENSHOT_KEY, null);
  if (typeof rec !== 'object' || rec === null || (rec as ScreenshotRecord).on !== true) return { on: false };
  const lang = screenshotLang((rec as { lang?: string }).lang);
  return lang ? { on: true, lang } : { on: true };
}

function applyAttr(on: boolean) {
  if (typeof document === 'undefined') return;
  if (on) document.documentElement.setAttribute('data-screenshot', 'true');
  else document.documentElement.removeAttribute('data-screenshot');
}

export const useScreenshot = create<ScreenshotRecord>(() => ({ on: false }));

export const screenshot = {
  isOn: (): boolean => useScreenshot.getState().on,
  /** The language screenshot mode asks for, only while on. */
  lang: (): Lang | undefined => (useScreenshot.getState().on ? useScreenshot.getState().lang : undefined),
  set(on: boolean, lang?: string | null): void {
    const l = on ? screenshotLang(lang) : undefined;
    const rec: ScreenshotRecord = on ? (l ? { on: true, lang: l } : { on: true }) : { on: false };
    if (on) writeJson(SCREENSHOT_KEY, rec);
    else removeKey(SCREENSHOT_KEY);
    useScreenshot.setState(rec, true);
    applyAttr(on);
  },
  /** Off for this start only; the stored record stays (a real show is running). */
  suspend(): void {
    useScreenshot.setState({ on: false }, true);
    applyAttr(false);
  },
  /** Reads the stored record, then lets the query's `screenshot` ("1"/"0") and `lang` override it. */
  init(search: string = typeof location === 'undefined' ? '' : location.search): void {
    const rec = stored();
    useScreenshot.setState(rec, true);
    applyAttr(rec.on);
    const q = new URLSearchParams(search);
    const asked = q.get('screenshot');
    if (asked === '1') screenshot.set(true, q.get('lang'));
    else if (asked === '0') screenshot.set(false);
  },
};

screenshot.init();
