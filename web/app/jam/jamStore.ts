// The jam store: the bank of the open show, whether jam mode runs and its latest status, the
// local quantize choice and the tempo source. Jam commands go through `call`, which shows a
// failure as an error toast and answers nothing. The jam interface is the back end's raw invoke
// and its `lf://jam` event: the desktop answers with its commands, the demo back end with the
// page's own jam engine.
import { create } from 'zustand';
import type { JamBank, JamState, JamStatus } from '../binding/api.gen';
import type { Backend } from '../binding/backend';
import { errorText, showError } from '../errors/classify';
import { currentLang } from '../i18n/current';
import { monotonicNow, useSession } from '../session/sessionStore';
import type { Quantize } from './engine';

export type TempoSource = 'internal' | 'midi_clock';

/** The jam operations: the command names with their arguments, and the status subscription. */
export interface JamInterface {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  subscribe(handler: (status: JamState | null) => void): () => void;
}

export function jamInterfaceOf(b: Backend): JamInterface {
  return {
    invoke: (cmd, args) => b.invoke(cmd as `plugin:${string}`, args ?? {}),
    subscribe(handler) {
      const reg = b.listen('lf://jam', (p) => handler((p ?? null) as JamState | null));
      reg.catch(() => undefined);
      return () => void reg.then((un) => un()).catch(() => undefined);
    },
  };
}

export interface JamData {
  backend: JamInterface | null;
  bank: JamBank | null;
  bankError: string | null;
  running: boolean;
  status: JamState | null;
  statusAt: number;
  quantize: Quantize;
  busy: boolean;
  tempoSource: TempoSource;
}

function initialData(): JamData {
  return {
    backend: null,
    bank: null,
    bankError: null,
    running: false,
    status: null,
    statusAt: 0,
    quantize: 'bar',
    busy: false,
    tempoSource: 'internal',
  };
}

export const useJam = create<JamData>(() => initialData());
const get = () => useJam.getState();
const set = (p: Partial<JamData>) => useJam.setState(p);

const sourceOf = (s: unknown): TempoSource => (s === 'midi_clock' ? 'midi_clock' : 'internal');

let unsubscribe: (() => void) | null = null;

/** The jam interface, made on first use from the session's back end. */
function ensureInterface(): JamInterface | null {
  const cur = get().backend;
  if (cur) return cur;
  const b = useSession.getState().backend;
  if (!b) return null;
  const jam = jamInterfaceOf(b);
  unsubscribe = jam.subscribe((status) => {
    if (status) set({ status, statusAt: monotonicNow(), running: true });
    else set({ running: false, status: null });
  });
  set({ backend: jam });
  return jam;
}

function takeRunning(v: JamStatus) {
  set({
    bank: v.bank,
    bankError: null,
    status: v.status,
    statusAt: monotonicNow(),
    tempoSource: sourceOf(v.tempoSource),
    running: true,
  });
}

export const jam = {
  async load(): Promise<void> {
    const j = ensureInterface();
    if (!j) return;
    try {
      const v = (await j.invoke('jam_get')) as JamStatus | null;
      if (v && v.running) {
        takeRunning(v);
        return;
      }
      const bank = (await j.invoke('jam_bank')) as JamBank;
      set({ bank, bankError: null, quantize: bank.quantize, running: false });
    } catch (e) {
      set({ bank: null, bankError: errorText(e, currentLang()).text });
    }
  },

  async start(): Promise<void> {
    const j = ensureInterface();
    if (!j) return;
    set({ busy: true });
    try {
      takeRunning((await j.invoke('jam_start')) as JamStatus);
    } catch (e) {
      showError(e);
    } finally {
      set({ busy: false });
    }
  },

  /** Ends jam mode; the running state is cleared also when the command failed. */
  async end(): Promise<void> {
    const j = ensureInterface();
    if (j) {
      try {
        await j.invoke('jam_end');
      } catch (e) {
        showError(e);
      }
    }
    set({ running: false, status: null });
  },

  setQuantize(q: Quantize): void {
    set({ quantize: q });
  },

  async setTempoSource(source: TempoSource): Promise<void> {
    const ok = await jam.call('jam_tempo_source', { source });
    if (ok !== undefined) set({ tempoSource: source });
  },

  /** Runs one jam command; a failure becomes the error toast and the answer is undefined. */
  async call(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
    const j = ensureInterface();
    if (!j) return undefined;
    try {
      const v = await j.invoke(cmd, args);
      return v === undefined ? null : v;
    } catch (e) {
      showError(e);
      return undefined;
    }
  },
};

export function resetJamForTests(): void {
  unsubscribe?.();
  unsubscribe = null;
  useJam.setState(initialData());
}
