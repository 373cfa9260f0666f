// The least of the session store the shell needs: the first state read from the back end, the
// fields the events replace, and `run`, which never throws (a failure becomes an error toast).
// The full store with its actions grows on top of this.
import { create } from 'zustand';
import type {
  AppInfo,
  DeviceRow,
  PlaybackState,
  PortStatus,
  Settings,
  ShowEntry,
  ShowSummary,
} from '../binding/api.gen';
import type { Backend } from '../binding/backend';
import { showError } from '../errors/classify';
import { setCurrentLang } from '../i18n/current';
import { asLang } from '../i18n/i18n';

// The back end's records, as the generated API types declare them.
export type Transport = Partial<PlaybackState>;
export type { DeviceRow, PortStatus, Settings };

export interface SessionState {
  api: Backend | null;
  ready: boolean;
  appInfo: AppInfo | null;
  settings: Settings | null;
  library: ShowEntry[];
  session: ShowSummary | null;
  devices: DeviceRow[];
  transport: Transport;
  permissions: unknown;
  net: PortStatus | null;
  unsubscribe: (() => Promise<void>) | null;
}

const initial: SessionState = {
  api: null,
  ready: false,
  appInfo: null,
  settings: null,
  library: [],
  session: null,
  devices: [],
  transport: { state: 'stop' },
  permissions: null,
  net: null,
  unsubscribe: null,
};

export const useSession = create<SessionState>(() => ({ ...initial }));

function applySettings(settings: Settings | null) {
  useSession.setState({ settings });
  if (settings?.language !== undefined) setCurrentLang(asLang(settings.language));
}

export const session = {
  async init(api: Backend): Promise<void> {
    if (useSession.getState().api) return;
    useSession.setState({ api });
    const unsubscribe = api.subscribe({
      devices: (devices) => useSession.setState({ devices: Array.isArray(devices) ? devices : [] }),
      transport: (transport) => useSession.setState({ transport: transport ?? { state: 'stop' } }),
      session: (s) => useSession.setState({ session: s ?? null }),
      library: (library) => useSession.setState({ library: Array.isArray(library) ? library : [] }),
      net: (net) => useSession.setState({ net: net ?? null }),
    });
    useSession.setState({ unsubscribe });
    const soft = <T>(p: Promise<T>, fallback: T) => p.catch(() => fallback);
    const [appInfo, settings, library, sess, devices, transport, permissions, net] = await Promise.all([
      soft(api.appInfo(), null),
      api.settingsGet(),
      soft(api.libraryList(), []),
      soft(api.sessionGet(), null),
      soft(api.devicesList(), []),
      soft<Transport>(api.transportGet(), { state: 'stop' }),
      soft(api.checkPermissions(), null),
      soft(api.netStatus(), null),
    ]);
    applySettings(settings);
    useSession.setState({ appInfo, library, session: sess, devices, transport, permissions, net });
  },

  markReady(): void {
    useSession.setState({ ready: true });
  },

  async saveSettings(patch: Partial<Settings>): Promise<void> {
    const { api, settings } = useSession.getState();
    if (!api) return;
    // The whole record; before the first read only the patch, whose missing keys the back end
    // fills with their defaults.
    const record = { ...(settings ?? {}), ...patch } as Settings;
    const stored = await session.run((b) => b.settingsSet(record));
    if (stored) applySettings(stored);
  },

  /** Runs a command; a failure is shown as an error toast and yields undefined. */
  async run<T>(fn: (api: Backend) => Promise<T>): Promise<T | undefined> {
    const api = useSession.getState().api;
    if (!api) return undefined;
    try {
      return await fn(api);
    } catch (e) {
      showError(e);
      return undefined;
    }
  },

  transportStopped(): boolean {
    const s = useSession.getState().transport?.state;
    return s === undefined || s === 'stop';
  },

  resetForTests(): void {
    useSession.setState({ ...initial }, true);
  },
};
