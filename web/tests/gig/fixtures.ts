// Records the gig tests share: a set list of two shows, its run, a show-control and a remote-host
// view, built with the generated types so a wrong key fails to compile.
import type { GigStatusView, RemoteHostView, SetItem, SetList, SetListRun } from '../../app/binding/api.gen';

export function item(showId: string, p: Partial<SetItem> = {}): SetItem {
  return {
    id: `i-${showId}-${p.id ?? ''}`,
    showId,
    kind: 'show',
    notes: '',
    brightness: null,
    latencyAdjustMs: 0,
    after: 'go',
    gapMs: 5000,
    ...p,
  };
}

export const SET: SetList = {
  id: 'set1',
  name: 'Friday',
  notes: 'Main stage',
  items: [item('e1', { id: 'a', after: 'auto', gapMs: 3000 }), item('e2', { id: 'b' })],
  createdAt: 1,
  updatedAt: 2,
};

export function run(p: Partial<SetListRun> = {}): SetListRun {
  return {
    setId: SET.id,
    name: SET.name,
    notes: SET.notes,
    index: 0,
    count: 2,
    phase: 'ready',
    message: null,
    countdownMs: null,
    prepare: null,
    jamming: false,
    items: [
      {
        id: 'a',
        showId: 'e1',
        kind: 'show',
        name: 'Fire',
        durationMs: 60000,
        missing: false,
        notes: 'opener',
        brightness: null,
        latencyAdjustMs: 0,
        after: 'auto',
        gapMs: 3000,
        status: 'current',
      },
      {
        id: 'b',
        showId: 'e2',
        kind: 'show',
        name: 'Water',
        durationMs: 30000,
        missing: false,
        notes: '',
        brightness: null,
        latencyAdjustMs: 0,
        after: 'go',
        gapMs: 5000,
        status: 'pending',
      },
    ],
    ...p,
  };
}

export const SHOWCTL = {
  settings: { timecodeOut: 'off' },
  status: { oscRunning: false },
  chase: { active: false, clockInstalled: false, status: null, error: null, lastEvent: null, timecodeLost: false },
  bundleTimecode: null,
  bundleDmx: null,
} as unknown as GigStatusView;

export const HOST_VIEW: RemoteHostView = {
  settings: {
    enabled: true,
    name: 'Stage laptop',
    port: 45470,
    defaultPermissions: { transport: true, setlist: true, blackout: true, brightness: false },
  },
  status: {
    running: true,
    port: 45470,
    serverId: 'srv1',
    name: 'Stage laptop',
    keyed: false,
    pairing: null,
    clients: [],
    error: null,
    addresses: ['10.0.0.5:45470'],
  },
};
