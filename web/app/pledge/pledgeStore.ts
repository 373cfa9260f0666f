// The pledge store: the show-day plan under "pledge" in the back end's UI store, the notification
// state from the mobile plugin and the reminders planned from the plan.
import { create, type StoreApi, type UseBoundStore } from 'zustand';
import type { Backend } from '../binding/backend';
import type { Lang } from '../i18n/i18n';
import { asLang } from '../i18n/i18n';
import { useSession } from '../session/sessionStore';
import {
  DEFAULT_NOTIFY,
  defaultPlan,
  phaseOf,
  planReminders,
  readNotify,
  readPlan,
  type BatteryProp,
  type NotifyState,
  type Plan,
  type PlannedReminder,
  type Reminders,
} from './model';

export const PLEDGE_KEY = 'pledge';

export type PlanPatch = Partial<Omit<Plan, 'reminders' | 'version'>> & { reminders?: Partial<Reminders> };

export interface PledgeState {
  pledge: Plan;
  loaded: boolean;
  notify: NotifyState;
  next: PlannedReminder[];
  load(backend?: Backend | null): Promise<void>;
  update(patch: PlanPatch): Promise<void>;
  reset(): Promise<void>;
  refreshNotify(): Promise<void>;
  setNotify(n: unknown): void;
  reschedule(): Promise<void>;
}

export interface PledgeOptions {
  backend?: () => Backend | null;
  now?: () => number;
  lang?: () => Lang;
  props?: () => BatteryProp[];
  warn?: (msg: string, err: unknown) => void;
}

export type PledgeStore = UseBoundStore<StoreApi<PledgeState>>;

function sessionProps(): BatteryProp[] {
  return useSession
    .getState()
    .devices.filter((d) => d.online || d.batteryPct !== null)
    .filter((d) => d.batteryPct !== null)
    .map((d) => ({ name: d.name || d.mac, batteryPct: d.batteryPct as number }));
}

export function createPledgeStore(opts: PledgeOptions = {}): PledgeStore {
  const backendOf = opts.backend ?? (() => useSession.getState().backend);
  const now = opts.now ?? (() => Date.now());
  const lang = opts.lang ?? (() => asLang(useSession.getState().settings.language));
  const props = opts.props ?? sessionProps;
  const warn = opts.warn ?? ((msg, err) => console.warn(msg, err));

  return create<PledgeState>()((set, get) => {
    const store = async () => {
      const b = backendOf();
      if (!b) return;
      try {
        await b.uiStoreSet(PLEDGE_KEY, get().pledge);
      } catch {
        /* the plan stays in the page; the next edit stores it again */
      }
    };
    return {
      pledge: defaultPlan(),
      loaded: false,
      notify: { ...DEFAULT_NOTIFY },
      next: [],

      async load(backend) {
        const b = backend ?? backendOf();
        let stored: unknown = null;
        try {
          stored = b ? await b.uiStoreGet(PLEDGE_KEY) : null;
        } catch (err) {
          warn('pledge: load failed', err);
        }
        let plan = readPlan(stored);
        if (phaseOf(plan, now()) === 'over') plan = { ...plan, showAt: null, done: {}, pledgedAt: null };
        set({ pledge: plan, loaded: true });
        await get().refreshNotify();
        await get().reschedule();
      },

      async update(patch) {
        const cur = get().pledge;
        const { reminders, ...rest } = patch;
        const next: Plan = {
          ...cur,
          ...rest,
          title: (rest.title ?? cur.title).slice(0, 80),
          reminders: { ...cur.reminders, ...(reminders ?? {}) },
        };
        set({ pledge: next });
        await store();
        await get().reschedule();
      },

      async reset() {
        set({ pledge: { ...defaultPlan(), reminders: get().pledge.reminders } });
        await store();
        await get().reschedule();
      },

      async refreshNotify() {
        const b = backendOf();
        if (!b) return;
        try {
          get().setNotify(await b.invoke('plugin:lf-mobile|notify_status', {}));
        } catch {
          set({ notify: { ...DEFAULT_NOTIFY } });
        }
      },

      setNotify(n) {
        set({ notify: readNotify(n) });
      },

      async reschedule() {
        const planned = planReminders(get().pledge, now(), lang(), props());
        set({ next: planned });
        const b = backendOf();
        if (!b || !get().notify.supported) return;
        try {
          const reminders = planned.map((r) => ({ ...r, atMs: Math.round(r.atMs) }));
          const ans = (await b.invoke('plugin:lf-mobile|notify_schedule', { reminders })) as { scheduled?: unknown };
          const scheduled = typeof ans?.scheduled === 'number' ? ans.scheduled : 0;
          set({ notify: { ...get().notify, scheduled } });
        } catch (err) {
          warn('reminders: schedule failed', err);
          set({ notify: { ...get().notify, scheduled: 0 } });
        }
      },
    };
  });
}

export const usePledge = createPledgeStore();

/** Asks for notifications; on failure reads the state again. Answers whether they are now on. */
export async function requestNotifications(s: PledgeStore = usePledge): Promise<void> {
  const b = useSession.getState().backend;
  if (!b) return;
  try {
    s.getState().setNotify(await b.invoke('plugin:lf-mobile|notify_request', {}));
  } catch {
    await s.getState().refreshNotify();
  }
  await s.getState().reschedule();
}
