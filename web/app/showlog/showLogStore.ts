// The show log store: the document under "showlog" in the back end's UI store, the entry just
// logged with the badges it earned, and the actions that change and save it. Saves are whole
// documents; a pending delayed save is replaced by a newer one.
import { create, type StoreApi, type UseBoundStore } from 'zustand';
import type { Backend } from '../binding/backend';
import { useSession } from '../session/sessionStore';
import {
  emptyDoc,
  newlyMet,
  nextNumber,
  qualifies,
  readDoc,
  sortAndCap,
  type BadgeId,
  type LogDoc,
  type LogEntry,
} from './model';

export const STORE_KEY = 'showlog';
export const DELAYED_SAVE_MS = 400;

export interface JustLogged {
  entry: LogEntry;
  badges: BadgeId[];
}

export interface ShowLogState {
  doc: LogDoc;
  loaded: boolean;
  just: JustLogged | null;
  load(backend?: Backend | null): Promise<void>;
  add(entry: LogEntry, quiet?: boolean): LogEntry | null;
  patch(id: string, fields: Partial<LogEntry>): void;
  checkpoint(entry: LogEntry | null): void;
  remove(id: string): void;
  clear(): void;
  dismiss(): void;
}

export interface ShowLogOptions {
  backend?: () => Backend | null;
  now?: () => number;
  warn?: (msg: string, err: unknown) => void;
}

export type ShowLogStore = UseBoundStore<StoreApi<ShowLogState>>;

export function createShowLogStore(opts: ShowLogOptions = {}): ShowLogStore {
  const backendOf = opts.backend ?? (() => useSession.getState().backend);
  const now = opts.now ?? (() => Date.now());
  const warn = opts.warn ?? ((msg, err) => console.warn(msg, err));
  let timer: ReturnType<typeof setTimeout> | null = null;

  const store: ShowLogStore = create<ShowLogState>()((set, get) => {
    const saveNow = () => {
      if (timer !== null) {
        clearTimeout(timer);
        timer = null;
      }
      const b = backendOf();
      // Before the stored document is read a save would overwrite it; the load saves the merge.
      if (!b || !get().loaded) return;
      b.uiStoreSet(STORE_KEY, get().doc).catch((err: unknown) => warn('show log: save failed', err));
    };
    const saveLater = () => {
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        saveNow();
      }, DELAYED_SAVE_MS);
    };

    /** Numbers the entry, puts it in, stamps new badges; answers the stored entry and new badges. */
    const insert = (doc: LogDoc, entry: LogEntry): { doc: LogDoc; entry: LogEntry; badges: BadgeId[] } => {
      const others = doc.entries.filter((e) => e.id !== entry.id);
      const prev = doc.entries.find((e) => e.id === entry.id);
      const numbered = { ...entry, number: prev?.number || nextNumber(others, entry.kind) };
      const entries = sortAndCap([numbered, ...others]);
      const badges = newlyMet(entries, doc.badges);
      const stamps = { ...doc.badges };
      for (const id of badges) stamps[id] = now();
      const open = doc.open && doc.open.id === entry.id ? null : doc.open;
      return { doc: { ...doc, entries, badges: stamps, open }, entry: numbered, badges };
    };

    return {
      doc: emptyDoc(),
      loaded: false,
      just: null,

      async load(backend) {
        const b = backend ?? backendOf();
        let stored: unknown = null;
        if (b) {
          try {
            stored = await b.uiStoreGet(STORE_KEY);
          } catch (err) {
            warn('show log: load failed', err);
          }
        }
        let doc = readDoc(stored);
        const open = doc.open;
        doc = { ...doc, open: null };
        if (open) {
          const e: LogEntry = { ...open, interrupted: true, completed: false };
          if (qualifies(e)) doc = insert(doc, e).doc;
        }
        // Entries logged before the load finished are kept and merged in by id.
        for (const e of get().doc.entries) doc = { ...doc, entries: doc.entries.filter((x) => x.id !== e.id) };
        const merged = sortAndCap([...get().doc.entries, ...doc.entries]);
        const badges = { ...doc.badges };
        for (const [k, t] of Object.entries(get().doc.badges)) if (!(k in badges)) badges[k] = t;
        const pendingOpen = get().doc.open;
        set({ doc: { ...doc, entries: merged, badges, open: pendingOpen }, loaded: true });
        saveNow();
      },

      add(entry, quiet = false) {
        const doc = get().doc;
        if (!qualifies(entry)) {
          if (doc.open && doc.open.id === entry.id) {
            set({ doc: { ...doc, open: null } });
            saveNow();
          }
          return null;
        }
        const r = insert(doc, entry);
        let just = get().just;
        if (!quiet) {
          const earlier = just ? just.badges.filter((id) => !r.badges.includes(id)) : [];
          just = { entry: r.entry, badges: [...earlier, ...r.badges] };
        }
        set({ doc: r.doc, just });
        saveNow();
        return r.entry;
      },

      patch(id, fields) {
        const { id: _i, number: _n, ...rest } = fields;
        const doc = get().doc;
        if (!doc.entries.some((e) => e.id === id)) return;
        const entries = doc.entries.map((e) => (e.id === id ? { ...e, ...rest } : e));
        const just = get().just;
        set({
          doc: { ...doc, entries },
          just: just && just.entry.id === id ? { ...just, entry: { ...just.entry, ...rest } } : just,
        });
        saveLater();
      },

      checkpoint(entry) {
        set({ doc: { ...get().doc, open: entry ? { ...entry, number: 0 } : null } });
        saveLater();
      },

      remove(id) {
        const doc = get().doc;
        set({ doc: { ...doc, entries: doc.entries.filter((e) => e.id !== id) } });
        saveNow();
      },

      clear() {
        set({ doc: { ...get().doc, entries: [] } });
        saveNow();
      },

      dismiss() {
        set({ just: null });
      },
    };
  });
  return store;
}

export const useShowLog = createShowLogStore();
