// The language in force: follows the settings (the session store writes it) and is read by the
// translator hook and by code outside components (toasts, safe mode).
import { create } from 'zustand';
import { translate, type Lang, type Values } from './i18n';

export const useLang = create<{ lang: Lang }>(() => ({ lang: 'cs' }));

export function currentLang(): Lang {
  return useLang.getState().lang;
}

export function setCurrentLang(lang: Lang): void {
  if (useLang.getState().lang !== lang) useLang.setState({ lang });
  if (typeof document !== 'undefined') document.documentElement.lang = lang;
}

export function tNow(key: string, values?: Values): string {
  return translate(currentLang(), key, values);
}
