// The page's language for the components and widgets: the current language, a chooser between a
// Czech and an English text, and number formatting in the language's conventions.
import { createContext, useContext } from 'react';
import type { Lang } from './toc';

export const LangContext = createContext<Lang>('cs');

export function useLang(): Lang {
  return useContext(LangContext);
}

/** Returns the text of the current language. */
export function useL(): (cs: string, en: string) => string {
  const lang = useLang();
  return (cs, en) => (lang === 'cs' ? cs : en);
}

export function fmtNumber(lang: Lang, value: number, decimals = 0): string {
  return new Intl.NumberFormat(lang === 'cs' ? 'cs-CZ' : 'en-GB', {
    minimumFractionDigits: decimals,
    maximumFractionDigits: decimals,
  }).format(value);
}
