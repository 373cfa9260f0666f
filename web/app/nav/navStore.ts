// Navigation: the current tab, one stack of screens per tab, and how the last change happened.
// Lives for the page's lifetime; a reload starts on home.
import { create } from 'zustand';
import { getRoute, SLOT_ROOT, SLOTS, type Slot } from './routes';

export interface Entry {
  id: string;
  params: Record<string, string>;
  key: number;
}
export type Dir = 'none' | 'push' | 'pop' | 'tab';

export interface NavState {
  slot: Slot;
  stacks: Record<Slot, Entry[]>;
  dir: Dir;
  /** Counts the changes since the page loaded; 0 until the first navigation. */
  seq: number;
}

let counter = 0;
const entry = (id: string, params: Record<string, string> = {}): Entry => ({ id, params, key: ++counter });

function rootStacks(): Record<Slot, Entry[]> {
  const s = {} as Record<Slot, Entry[]>;
  for (const slot of SLOTS) s[slot] = [entry(SLOT_ROOT[slot])];
  return s;
}

export const useNav = create<NavState>(() => ({ slot: 'home', stacks: rootStacks(), dir: 'none', seq: 0 }));

type Listener = (top: Entry, slot: Slot) => void;
const listeners = new Set<Listener>();

function commit(next: Omit<NavState, 'seq'>) {
  useNav.setState({ ...next, seq: useNav.getState().seq + 1 }, true);
  const top = currentEntry();
  for (const l of listeners) l(top, next.slot);
}

function sameParams(a: Record<string, string>, b: Record<string, string>): boolean {
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  return ka.length === kb.length && ka.every((k) => Object.prototype.hasOwnProperty.call(b, k) && a[k] === b[k]);
}

export function currentEntry(s: NavState = useNav.getState()): Entry {
  const st = s.stacks[s.slot];
  return st[st.length - 1] as Entry;
}

export const nav = {
  push(id: string, params?: Record<string, string>): void {
    const route = getRoute(id);
    if (!route) {
      console.warn('[nav] unknown route', id);
      return;
    }
    const s = useNav.getState();
    const target = route.tab ?? s.slot;
    const stack = s.stacks[target];
    const sameSlot = target === s.slot;
    if (SLOT_ROOT[target] === id) {
      const oldRoot = stack[0] as Entry;
      const root = params ? entry(id, params) : oldRoot;
      const dir: Dir = sameSlot ? (stack.length > 1 ? 'pop' : 'none') : 'tab';
      commit({ slot: target, stacks: { ...s.stacks, [target]: [root] }, dir });
      return;
    }
    const top = stack[stack.length - 1] as Entry;
    if (top.id === id && sameParams(top.params, params ?? {})) {
      if (!sameSlot) commit({ ...s, slot: target, dir: 'tab' });
      return;
    }
    commit({
      slot: target,
      stacks: { ...s.stacks, [target]: [...stack, entry(id, params)] },
      dir: sameSlot ? 'push' : 'tab',
    });
  },

  replace(id: string, params?: Record<string, string>): void {
    const route = getRoute(id);
    if (!route) {
      console.warn('[nav] unknown route', id);
      return;
    }
    const s = useNav.getState();
    const target = route.tab;
    const stack = s.stacks[target];
    commit({
      slot: target,
      stacks: { ...s.stacks, [target]: [...stack.slice(0, -1), entry(id, params)] },
      dir: 'none',
    });
  },

  back(): boolean {
    const s = useNav.getState();
    const stack = s.stacks[s.slot];
    if (stack.length <= 1) return false;
    commit({ ...s, stacks: { ...s.stacks, [s.slot]: stack.slice(0, -1) }, dir: 'pop' });
    return true;
  },

  tab(slot: Slot): void {
    const s = useNav.getState();
    if (slot === s.slot) {
      const stack = s.stacks[slot];
      if (stack.length > 1) commit({ ...s, stacks: { ...s.stacks, [slot]: [stack[0] as Entry] }, dir: 'pop' });
      return;
    }
    commit({ ...s, slot, dir: 'tab' });
  },

  reset(slot: Slot, id?: string, params?: Record<string, string>): void {
    const stacks = rootStacks();
    if (id && id !== SLOT_ROOT[slot] && getRoute(id)) stacks[slot] = [...stacks[slot], entry(id, params)];
    commit({ slot, stacks, dir: 'none' });
  },

  slot(): Slot {
    return useNav.getState().slot;
  },
  current(): Entry {
    return currentEntry();
  },
  listen(l: Listener): () => void {
    listeners.add(l);
    return () => void listeners.delete(l);
  },
};
