// Translator hooks: components re-render when the language changes.
import { useMemo } from 'react';
import { pairTranslator, translator, type PairTranslator, type Translator } from './i18n';
import { useLang } from './current';

export function useT(): Translator {
  const lang = useLang((s) => s.lang);
  return useMemo(() => translator(lang), [lang]);
}

export function usePair(): PairTranslator {
  const lang = useLang((s) => s.lang);
  return useMemo(() => pairTranslator(lang), [lang]);
}
