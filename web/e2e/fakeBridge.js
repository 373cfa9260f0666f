// Injected into the page before its scripts run: a stand-in for the shell's bridge with a small
// program behind it, for browser checks of the built pages. Commands answer from the table below;
// `net_restart` fails the way the back end does when the UDP port stays taken. Type-checked
// (tsconfig.e2e.json) against the generated API types: a key the back end does not write fails.
// @ts-check
(() => {
  /** @type {{ event: string, handler: (m: { event: string, payload: unknown }) => void }[]} */
  const listeners = [];
  const settings = { language: 'cs' };
  /**
   * @template const T
   * @param {T & import('../tests/fakeTypes').CheckedTable<T>} table
   * @returns {T}
   */
  const checked = (table) => table;
  const answers = checked({
    app_info: () => ({ version: '3.5.0' }),
    settings_get: () => ({ ...settings }),
    settings_set: (/** @type {{ settings: unknown }} */ a) => ({ ...Object.assign(settings, a.settings) }),
    library_list: () => [],
    session_get: () => null,
    devices_list: () => [
      { mac: 'aa:00:00:00:00:01', name: 'Poi L', online: true, ip: '127.0.0.2' },
      { mac: 'aa:00:00:00:00:02', name: 'Staff', online: true, ip: '127.0.0.3' },
    ],
    transport_get: () => ({ state: 'stop', showTimeMs: 0 }),
    check_permissions: () => ({}),
    'plugin:lf-mobile|check_permissions': () => ({}),
    net_status: () => ({
      localPort: 45455,
      portConflict: { port: 45455, fallbackPort: 45456, message: 'bind 0.0.0.0:45455: address in use' },
    }),
    net_restart: () => {
      throw { code: 'port_in_use', params: { port: 45455 }, message: 'bind 0.0.0.0:45455: address in use' };
    },
    safety_health: () => ({
      level: 'ok',
      running: false,
      counts: {
        total: 0,
        playing: 0,
        dark: 0,
        unsynced: 0,
        wrongShow: 0,
        lowBattery: 0,
        offline: 0,
        freewheeling: 0,
        takenOver: 0,
      },
      alarms: [],
      props: [],
      owner: false,
      foreignController: null,
      audioStalled: false,
      timecodeLost: false,
    }),
    safety_ownership: () => ({ owning: true, passive: false, foreign: [] }),
    safety_reattach_offer: () => null,
    'plugin:deep-link|get_current': () => null,
  });
  // The same two operations as the program's own bridge.
  window.__LF_SHELL__ = Object.freeze({
    kind: 'test',
    /** @param {string} cmd @param {unknown} [args] */
    async invoke(cmd, args) {
      const f = /** @type {Record<string, ((a: any) => unknown) | undefined>} */ (answers)[cmd];
      if (!f) return null;
      return f(args ?? {});
    },
    /** @param {string} event @param {(m: { event: string, payload: unknown }) => void} handler */
    listen(event, handler) {
      const entry = { event, handler };
      listeners.push(entry);
      return Promise.resolve(() => listeners.splice(listeners.indexOf(entry), 1));
    },
  });
  /** @type {any} */ (window).__fakeEmit = (/** @type {string} */ event, /** @type {unknown} */ payload) => {
    for (const l of [...listeners]) if (l.event === event) l.handler({ event, payload });
  };
})();
