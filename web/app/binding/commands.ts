// The back end's commands as methods: name, command and argument keys. A method takes its
// arguments positionally in the listed order (or, for `record` methods, as one object); an
// argument the caller leaves out is sent as null unless the table gives a default. Commands, their
// argument keys and their answers are typed by the generated api.gen.ts, so a key the back end's
// table does not have fails to compile.
import type { Commands, Events } from './api.gen';

export type CommandId = keyof Commands;
export type ArgsOf<C extends CommandId> = Commands[C]['args'];
export type AnswerOf<C extends CommandId> = Commands[C]['answer'];
type KeyOf<C extends CommandId> = Extract<keyof ArgsOf<C>, string>;

export type ArgSpec<C extends CommandId = CommandId> = KeyOf<C> | readonly [name: KeyOf<C>, fallback: unknown];
export interface CommandSpec<C extends CommandId = CommandId> {
  readonly cmd: C;
  readonly args: readonly ArgSpec<C>[];
  /** The method takes one object holding the arguments by key. */
  readonly record?: boolean;
}

type PluginPrefix = 'plugin:lf-mobile|';
type PluginName = CommandId extends infer K ? (K extends `${PluginPrefix}${infer N}` ? N : never) : never;

const c = <C extends CommandId, const A extends readonly ArgSpec<C>[]>(cmd: C, ...args: A) => ({ cmd, args });
const m = <N extends PluginName, const A extends readonly ArgSpec<Extract<CommandId, `${PluginPrefix}${N}`>>[]>(
  cmd: N,
  ...args: A
) => ({ cmd: `plugin:lf-mobile|${cmd}` as Extract<CommandId, `${PluginPrefix}${N}`>, args });
const r = <C extends CommandId, const A extends readonly KeyOf<C>[]>(cmd: C, ...args: A) => ({
  cmd,
  args,
  record: true as const,
});

export const COMMANDS = {
  // core, settings and network
  appInfo: c('app_info'),
  settingsGet: c('settings_get'),
  settingsSet: c('settings_set', 'settings'),
  diagnostics: c('diagnostics'),
  netStatus: c('net_status'),
  netRestart: c('net_restart'),
  netKeySet: c('net_key_set', 'hex'),
  netKeyGenerate: c('net_key_generate'),
  netKeyClear: c('net_key_clear'),
  netKeyReveal: c('net_key_reveal'),
  netProtectDevices: c('net_protect_devices', 'macs'),
  netKeyStatuses: c('net_key_statuses', 'macs'),
  netRemoveProtection: c('net_remove_protection', 'macs', ['forgetKey', false]),
  netDeviceKeys: c('net_device_keys'),
  netDeviceKeySet: c('net_device_key_set', 'mac', 'hex'),
  netDeviceKeyClear: c('net_device_key_clear', 'mac'),
  deviceSecurity: c('device_security', 'macs'),
  firmwareImages: c('firmware_images'),
  profileStatuses: c('profile_statuses'),
  uiStoreGet: c('ui_store_get', 'key'),
  uiStoreSet: c('ui_store_set', 'key', 'value'),
  appExit: c('app_exit', 'mode'),
  // library and show session
  libraryList: c('library_list'),
  libraryImportPath: c('library_import_path', 'path'),
  libraryImportUrl: c('library_import_url', 'url'),
  libraryRename: c('library_rename', 'id', 'name'),
  libraryDelete: c('library_delete', 'id'),
  showOpen: c('show_open', 'id'),
  showClose: c('show_close'),
  sessionGet: c('session_get'),
  mappingSet: c('mapping_set', 'slot', 'mac'),
  mappingReset: c('mapping_reset'),
  mappingConfirmProfile: c('mapping_confirm_profile', 'slot'),
  preflightRun: c('preflight_run', ['force', false], 'slots'),
  // transport
  transportGet: c('transport_get'),
  play: c('transport_play', 'fromMs', 'countdownS'),
  pause: c('transport_pause'),
  stop: c('transport_stop'),
  seek: c('transport_seek', 'ms'),
  setLoop: c('transport_loop', 'startMs', 'endMs'),
  setBrightness: c('transport_brightness', 'value'),
  setBlackout: c('transport_blackout', 'on'),
  // props, firmware and provisioning
  devicesList: c('devices_list'),
  deviceIdentify: c('device_identify', 'mac'),
  deviceReboot: c('device_reboot', 'mac'),
  deviceSelftest: c('device_selftest', 'mac'),
  deviceForget: c('device_forget', 'mac'),
  devicesFlash: c('devices_flash', 'macs', 'durationMs', 'color'),
  deviceRename: c('device_rename', 'mac', 'name'),
  deviceTest: c('device_test', 'mac', 'mode'),
  deviceAddIp: c('device_add_ip', 'ip', 'httpPort'),
  otaUpdate: c('ota_update', 'macs', 'imagePath', ['force', false], 'sigPath'),
  legacyDevices: c('legacy_devices'),
  legacyUpgrade: c('legacy_upgrade', 'ip'),
  bleScan: c('ble_scan', 'timeoutMs'),
  bleProvision: c('ble_provision', 'args'),
  bleIdentify: c('ble_identify', 'id'),
  deviceRadioGet: c('device_radio_get', 'mac'),
  deviceRadioSet: c('device_radio_set', 'mac', 'change', 'reboot'),
  showboxFind: c('showbox_find', 'address'),
  showboxStatus: c('showbox_status', 'address'),
  showboxSetlistPut: c('showbox_setlist_put', 'address', 'setlist'),
  showboxCmd: c('showbox_cmd', 'address', 'cmd'),
  // gig mode, show control and remote control
  showctlGet: c('showctl_get'),
  showctlSet: c('showctl_set', 'settings'),
  showctlDmxArm: c('showctl_dmx_arm', 'on'),
  showctlDmxSafe: c('showctl_dmx_safe'),
  setlistsGet: c('setlists_get'),
  setlistSave: c('setlist_save', 'set'),
  setlistDelete: c('setlist_delete', 'id'),
  setlistStart: c('setlist_start', 'id', 'index'),
  setlistHandoff: c('setlist_handoff', 'id', 'index'),
  setlistGo: c('setlist_go'),
  setlistNext: c('setlist_next'),
  setlistPrev: c('setlist_prev'),
  setlistEnd: c('setlist_end'),
  setlistJump: c('setlist_jump', 'index'),
  setlistPreflight: c('setlist_preflight', 'id'),
  remoteHostGet: c('remote_host_get'),
  remoteHostSet: c('remote_host_set', 'settings'),
  remotePairingOpen: c('remote_pairing_open'),
  remotePairingClose: c('remote_pairing_close'),
  remoteClientPermissions: c('remote_client_permissions', 'id', 'permissions'),
  remoteClientForget: c('remote_client_forget', 'id'),
  remoteDiscover: c('remote_discover', 'timeoutMs'),
  remotePrimaries: c('remote_primaries'),
  remoteGet: c('remote_get'),
  remoteConnect: r('remote_connect', 'host', 'port', 'code', 'id'),
  remoteDisconnect: c('remote_disconnect'),
  remoteForget: c('remote_forget', 'id'),
  remoteCommand: c('remote_command', 'command'),
  // virtual prop (vdevFrame is a byte command, below)
  vdevGet: c('vdev_get'),
  vdevStart: c('vdev_start', 'options'),
  vdevStop: c('vdev_stop'),
  vdevRename: c('vdev_rename', 'name'),
  // mobile companion plugin
  checkPermissions: m('check_permissions'),
  requestPermissions: m('request_permissions', ['permissions', null]),
  requestBatteryExemption: m('request_battery_exemption'),
  openAppSettings: m('open_app_settings'),
  openSystemSettings: m('open_system_settings', 'page'),
  setKeepScreenOn: m('set_keep_screen_on', 'value'),
  takePendingOpenFiles: m('take_pending_open_files'),
  moveToBackground: m('move_to_background'),
} as const;

export type CommandName = keyof typeof COMMANDS;

type ArgName<S> = S extends readonly [infer N, unknown] ? N : S;
type Positional<C extends CommandId, A extends readonly unknown[]> = {
  [I in keyof A]?: ArgsOf<C>[ArgName<A[I]> & keyof ArgsOf<C>] | null;
};
type MethodOf<S> = S extends { cmd: infer C extends CommandId; record: true }
  ? (args?: Partial<ArgsOf<C>>) => Promise<AnswerOf<C>>
  : S extends { cmd: infer C extends CommandId; args: infer A extends readonly unknown[] }
    ? (...args: Positional<C, A>) => Promise<AnswerOf<C>>
    : never;
/** One typed method per entry of COMMANDS. */
export type CommandMethods = { [K in CommandName]: MethodOf<(typeof COMMANDS)[K]> };

/** Builds the argument object: every listed key present, left-out values as null or default. */
export function buildArgs(
  spec: { readonly args: readonly (string | readonly [string, unknown])[]; readonly record?: boolean },
  given: readonly unknown[],
): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  const byKey = spec.record ? ((given[0] ?? {}) as Record<string, unknown>) : null;
  spec.args.forEach((a, i) => {
    const [name, fallback] = typeof a === 'string' ? [a, null] : a;
    const v = byKey ? byKey[name] : given[i];
    out[name] = v === undefined ? fallback : v;
  });
  return out;
}

// Events the binding's `subscribe` follows, in registration order; `session` comes last.
export const EVENTS = {
  devices: 'lf://devices',
  transport: 'lf://transport',
  uploads: 'lf://uploads',
  profiles: 'lf://profiles',
  net: 'lf://net',
  library: 'lf://library',
  log: 'lf://log',
  openFile: 'lf-mobile://open-file',
  closeRequested: 'lf://close-requested',
  vdev: 'lf://vdev',
  showctl: 'lf://showctl',
  chase: 'lf://chase',
  setlists: 'lf://setlists',
  setrun: 'lf://setrun',
  setPreflight: 'lf://setlist-preflight',
  remoteHost: 'lf://remote-host',
  remote: 'lf://remote',
  session: 'lf://session',
} as const satisfies Record<string, keyof Events>;

export type EventName = keyof typeof EVENTS;
export type PayloadOf<E extends keyof Events> = Events[E]['payload'];
export type Handlers = { [K in EventName]?: (payload: PayloadOf<(typeof EVENTS)[K]>) => void };
