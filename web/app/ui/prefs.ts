// The document switches of the accessibility preferences, kept in local storage on this device.
export interface DocPrefs {
  stageMode: boolean;
  reduceMotion: boolean;
  reduceTransparency: boolean;
  haptics: boolean;
}
const KEY = 'lf.stagehand.prefs';
const DEFAULTS: DocPrefs = { stageMode: false, reduceMotion: false, reduceTransparency: false, haptics: true };

export function loadPrefs(): DocPrefs {
  try {
    return { ...DEFAULTS, ...(JSON.parse(localStorage.getItem(KEY) ?? '{}') as Partial<DocPrefs>) };
  } catch {
    return { ...DEFAULTS };
  }
}

export function applyPrefs(p: DocPrefs = loadPrefs(), root: HTMLElement = document.documentElement): void {
  root.classList.toggle('stage-mode', p.stageMode);
  root.classList.toggle('reduce-motion', p.reduceMotion);
  root.classList.toggle('reduce-transparency', p.reduceTransparency);
}

export function reducedMotion(): boolean {
  if (typeof document === 'undefined') return false;
  const root = document.documentElement;
  if (root.classList.contains('reduce-motion') || root.classList.contains('stage-mode')) return true;
  return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
}
