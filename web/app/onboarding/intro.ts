// The first-start introduction's state: whether it is open and the import it hands to the Shows
// screen. Not persisted apart from the closed flag and the preferences' `onboarded`.
import { create } from 'zustand';
import { prefs } from './prefs';
import { screenshot } from './screenshot';
import { readText, writeText } from './storage';

export const INTRO_KEY = 'lf.stagehand.intro.v1';

/** "scan" and "link" or another import kind the Shows screen understands. */
export type ImportKind = 'scan' | 'link' | (string & {});

export interface IntroState {
  introOpen: boolean;
  importRequest: ImportKind | null;
  pendingLink: string | null;
}

export const useIntro = create<IntroState>(() => ({ introOpen: false, importRequest: null, pendingLink: null }));

export const intro = {
  openIntro: () => useIntro.setState({ introOpen: true }),
  closeIntro() {
    writeText(INTRO_KEY, '1');
    prefs.set({ onboarded: true });
    useIntro.setState({ introOpen: false });
  },
  requestImport: (kind: ImportKind) => useIntro.setState({ importRequest: kind }),
  /** The pending import kind, once: it is cleared as it is returned. */
  takeImportRequest(): ImportKind | null {
    const kind = useIntro.getState().importRequest;
    if (kind !== null) useIntro.setState({ importRequest: null });
    return kind;
  },
  requestLink: (link: string) => useIntro.setState({ pendingLink: link, importRequest: 'link' }),
  /** The link handed over with the "link" import, once. */
  takePendingLink(): string | null {
    const link = useIntro.getState().pendingLink;
    if (link !== null) useIntro.setState({ pendingLink: null });
    return link;
  },
};

/** Whether the introduction opens at start for this page query. */
export function introAtStart(search: string): boolean {
  if (screenshot.isOn()) return false;
  const asked = new URLSearchParams(search).get('intro');
  if (asked === '0') return false;
  if (asked === '1') return true;
  return !prefs.get().onboarded && readText(INTRO_KEY) !== '1';
}
