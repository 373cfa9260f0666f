// Key notation of the shortcut tables: a written combination ("ctrl+shift+z", "?", "Mod++") is
// brought to one canonical form (modifiers Mod, Ctrl, Alt, Shift in that order, then the key), and
// the canonical form is shown as on a PC keyboard (Mod as Ctrl, arrows as arrows).

export type Modifier = 'Mod' | 'Ctrl' | 'Alt' | 'Shift';

export const MODIFIER_ORDER: readonly Modifier[] = ['Mod', 'Ctrl', 'Alt', 'Shift'];

/** Modifier names as written, lower-cased. Ctrl stands for Mod except on a Mac. */
const MODIFIERS: Record<string, Modifier | 'control'> = {
  mod: 'Mod',
  cmd: 'Mod',
  command: 'Mod',
  meta: 'Mod',
  ctrl: 'control',
  control: 'control',
  alt: 'Alt',
  option: 'Alt',
  opt: 'Alt',
  shift: 'Shift',
};

/** Symbols typed with Shift on a US keyboard, and the key that carries them. */
const SHIFTED: Record<string, string> = {
  '~': '`',
  '!': '1',
  '@': '2',
  '#': '3',
  $: '4',
  '%': '5',
  '^': '6',
  '&': '7',
  '*': '8',
  '(': '9',
  ')': '0',
  _: '-',
  '{': '[',
  '}': ']',
  '|': '\\',
  ':': ';',
  '"': "'",
  '<': ',',
  '>': '.',
  '?': '/',
};

/** Named keys, lower-cased without blanks, dashes or underscores. */
const NAMES: Record<string, string> = {
  space: 'Space',
  spacebar: 'Space',
  esc: 'Escape',
  escape: 'Escape',
  del: 'Delete',
  delete: 'Delete',
  backspace: 'Backspace',
  left: 'ArrowLeft',
  arrowleft: 'ArrowLeft',
  right: 'ArrowRight',
  arrowright: 'ArrowRight',
  up: 'ArrowUp',
  arrowup: 'ArrowUp',
  down: 'ArrowDown',
  arrowdown: 'ArrowDown',
  home: 'Home',
  end: 'End',
  pageup: 'PageUp',
  pgup: 'PageUp',
  pagedown: 'PageDown',
  pgdn: 'PageDown',
  pgdown: 'PageDown',
  return: 'Enter',
  enter: 'Enter',
  tab: 'Tab',
  insert: 'Insert',
  ins: 'Insert',
};

const ARROWS: Record<string, string> = { ArrowLeft: '←', ArrowRight: '→', ArrowUp: '↑', ArrowDown: '↓' };

export interface KeyCombo {
  /** In the order of `MODIFIER_ORDER`, each once. */
  mods: Modifier[];
  key: string;
}

function keyName(written: string): string {
  if ([...written].length === 1) return written.toUpperCase();
  const bare = written.toLowerCase().replace(/[\s_-]+/g, '');
  const f = /^f([1-9]|1[0-2])$/.exec(bare);
  if (f) return `F${f[1]}`;
  return NAMES[bare] ?? written;
}

/**
 * Reads a written combination: parts joined by "+", every part before the last a modifier (any
 * case), the last the key; a combination ending in "++" has the plus key. Throws on an unknown
 * modifier.
 */
export function parseKeys(text: string, options: { mac?: boolean } = {}): KeyCombo {
  const written = text.trim();
  let parts: string[];
  if (written === '+') parts = ['+'];
  else if (written.endsWith('++')) parts = [...written.slice(0, -2).split('+'), '+'];
  else parts = written.split('+');
  parts = parts.map((p) => (p === '+' ? p : p.trim()));
  const last = parts.pop() ?? '';
  if (last === '') throw new Error(`no key in "${text}"`);
  const mods = new Set<Modifier>();
  for (const p of parts) {
    const m = MODIFIERS[p.toLowerCase()];
    if (!m) throw new Error(`unknown modifier "${p}" in "${text}"`);
    mods.add(m === 'control' ? (options.mac ? 'Ctrl' : 'Mod') : m);
  }
  let key = last;
  const base = SHIFTED[key];
  if (base !== undefined) {
    key = base;
    mods.add('Shift');
  }
  return { mods: MODIFIER_ORDER.filter((m) => mods.has(m)), key: keyName(key) };
}

/** The canonical form: "Mod+Shift+Z", "Shift+/", "Mod++". */
export function normaliseKeys(text: string, options: { mac?: boolean } = {}): string {
  const c = parseKeys(text, options);
  return [...c.mods, c.key].join('+');
}

/** How a combination is shown: Mod as "Ctrl", arrows as ←, →, ↑, ↓, parts joined with "+". */
export function displayKeys(text: string): string {
  const c = parseKeys(text);
  const mods = [...new Set(c.mods.map((m) => (m === 'Mod' ? 'Ctrl' : m)))];
  return [...mods, ARROWS[c.key] ?? c.key].join('+');
}
