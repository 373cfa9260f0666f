// Injected into the page before its scripts run: a stand-in for the shell's bridge with a small
// program behind it, for browser checks of the built pages. Commands answer from the table below;
// `net_restart` fails the way the back end does when the UDP port stays taken.
(() => {
  const callbacks = new Map();
  let nextCb = 1;
  let nextEvent = 1;
  const listeners = [];
  const settings = { language: 'cs' };
  const answers = {
    app_info: () => ({ name: 'Lumaforge Stagehand', version: '3.5.0' }),
    settings_get: () => ({ ...settings }),
    settings_set: (a) => Object.assign(settings, a.settings),
    library_list: () => [],
    session_get: () => null,
    devices_list: () => [
      { mac: 'aa:00:00:00:00:01', name: 'Poi L', online: true, ip: '127.0.0.2' },
      { mac: 'aa:00:00:00:00:02', name: 'Staff', online: true, ip: '127.0.0.3' },
    ],
    transport_get: () => ({ state: 'stop', positionMs: 0 }),
    check_permissions: () => ({}),
    'plugin:lf-mobile|check_permissions': () => ({}),
    net_status: () => ({
      port: 45455,
      portConflict: { port: 45455, fallback: 45456, message: 'bind 0.0.0.0:45455: address in use' },
    }),
    net_restart: () => {
      throw { code: 'port_in_use', params: { port: 45455 }, message: 'bind 0.0.0.0:45455: address in use' };
    },
    safety_health: () => null,
    safety_ownership: () => ({ owning: true, passive: false, foreign: [] }),
    safety_reattach_offer: () => null,
    'plugin:deep-link|get_current': () => null,
    'plugin:event|listen': (a) => {
      const id = nextEvent++;
      listeners.push({ id, event: a.event, cb: a.handler });
      return id;
    },
    'plugin:event|unlisten': () => null,
  };
  window.__TAURI_INTERNALS__ = {
    transformCallback(cb) {
      const id = nextCb++;
      callbacks.set(id, cb);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    async invoke(cmd, args) {
      const f = answers[cmd];
      if (!f) return null;
      return f(args ?? {});
    },
  };
  window.__fakeEmit = (event, payload) => {
    for (const l of listeners) if (l.event === event) callbacks.get(l.cb)?.({ event, id: l.id, payload });
  };
})();
