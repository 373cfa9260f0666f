// The MIDI access store: which input path this device has (the mobile plugin on Android, the web
// view's Web MIDI, or none), its devices and the open one. Every packet of the open input goes
// through that source's own parser into the map store.
import { create } from 'zustand';
import type { MidiDeviceRow, MidiStatus } from '../../binding/api.gen';
import type { Backend } from '../../binding/backend';
import { detectPlatform } from '../../binding/backend';
import { findBridge } from '../../binding/bridge';
import { errorMessage } from '../../errors/classify';
import { midiMap } from './mapStore';
import { createParser } from './parser';

export type MidiTransport = 'none' | 'android' | 'webmidi';
export interface MidiDevice {
  id: string;
  name: string;
  manufacturer?: string;
  product?: string;
  outputs?: number;
  transport?: string;
}

export interface MidiAccessData {
  supported: boolean | null;
  transport: MidiTransport;
  devices: MidiDevice[];
  openId: string | null;
  error: string | null;
}

const initialData = (): MidiAccessData => ({
  supported: null,
  transport: 'none',
  devices: [],
  openId: null,
  error: null,
});

export const useMidiAccess = create<MidiAccessData>(() => initialData());
const get = () => useMidiAccess.getState();
const set = (p: Partial<MidiAccessData>) => useMidiAccess.setState(p);

/** A plugin device's name: its own, else manufacturer and product, else "MIDI " + id. */
export function pluginDeviceName(d: Pick<MidiDeviceRow, 'id' | 'name' | 'manufacturer' | 'product'>): string {
  if (d.name) return d.name;
  const mp = [d.manufacturer, d.product].filter((x) => !!x).join(' ');
  return mp || `MIDI ${d.id}`;
}

function fromPlugin(d: MidiDeviceRow): MidiDevice {
  return {
    id: String(d.id),
    name: pluginDeviceName(d),
    manufacturer: d.manufacturer,
    product: d.product,
    outputs: d.outputs,
    transport: d.transport,
  };
}

interface WebMidiInput {
  id: string;
  name?: string | null;
  onmidimessage: ((e: { data: Uint8Array }) => void) | null;
}
interface WebMidiAccess {
  inputs: { forEach(fn: (i: WebMidiInput) => void): void };
  onstatechange: (() => void) | null;
}

let started = false;
let web: WebMidiAccess | null = null;
let backendRef: Backend | null = null;
const pluginParser = { current: createParser() };

function webInputs(): WebMidiInput[] {
  const list: WebMidiInput[] = [];
  web?.inputs.forEach((i) => list.push(i));
  return list;
}

function applyPluginStatus(st: MidiStatus | null | undefined) {
  if (!st) return;
  const devices = (Array.isArray(st.devices) ? st.devices : []).map(fromPlugin);
  const openId = st.openId === null || st.openId === undefined ? null : String(st.openId);
  set({ supported: st.supported !== false, devices, openId });
}

const nameOf = (id: string | null) => (id === null ? null : (get().devices.find((d) => d.id === id)?.name ?? null));

export const midiAccess = {
  /** Once, when the jam screen first shows: the plugin path, else Web MIDI, else none. */
  async start(b: Backend | null, nav: Navigator | null = typeof navigator === 'undefined' ? null : navigator) {
    if (started) return;
    started = true;
    backendRef = b;
    try {
      if (b && b.kind === 'native' && detectPlatform(nav?.userAgent ?? '') === 'android') {
        set({ transport: 'android' });
        applyPluginStatus((await b.invoke('plugin:lf-mobile|midi_devices', {})) as MidiStatus);
        const bridge = findBridge(window);
        bridge
          ?.pluginListen('lf-mobile', 'midi', (p) => {
            const batch: number[][] = [];
            const msgs = (p as { messages?: { data?: number[] }[] } | null)?.messages ?? [];
            for (const m of msgs) batch.push(...pluginParser.current.feed(m.data ?? []));
            midiMap.handleBatch(batch);
          })
          .catch(() => undefined);
        bridge
          ?.pluginListen('lf-mobile', 'midiDevices', () => {
            void b
              .invoke('plugin:lf-mobile|midi_devices', {})
              .then((st) => applyPluginStatus(st as MidiStatus))
              .catch(() => undefined);
          })
          .catch(() => undefined);
        return;
      }
      const request = (nav as unknown as { requestMIDIAccess?: (o: object) => Promise<WebMidiAccess> } | null)
        ?.requestMIDIAccess;
      if (typeof request === 'function') {
        web = await request.call(nav, { sysex: false });
        set({ supported: true, transport: 'webmidi', devices: midiAccess.webDevices() });
        web.onstatechange = () => {
          const devices = midiAccess.webDevices();
          const open = get().openId;
          if (open !== null && !devices.some((d) => d.id === open)) {
            set({ devices, openId: null });
            midiMap.openDevice(null);
          } else set({ devices });
        };
        return;
      }
      set({ supported: false, transport: 'none' });
    } catch (e) {
      set({ supported: false, transport: 'none', error: errorMessage(e) });
    }
  },

  webDevices(): MidiDevice[] {
    return webInputs().map((i) => ({ id: i.id, name: i.name || `MIDI ${i.id}` }));
  },

  /** Opens one input (or none, for "Off"); the map store then reads that device's bindings. */
  async open(id: string | null): Promise<void> {
    const s = get();
    if (s.transport === 'android' && backendRef) {
      try {
        applyPluginStatus(
          (await backendRef.invoke('plugin:lf-mobile|midi_open', {
            id: id === null ? null : Number(id),
          })) as MidiStatus,
        );
        pluginParser.current = createParser();
      } catch (e) {
        set({ error: errorMessage(e) });
        return;
      }
    } else if (s.transport === 'webmidi') {
      for (const i of webInputs()) i.onmidimessage = null;
      const input = id === null ? undefined : webInputs().find((i) => i.id === id);
      if (input) {
        const parser = createParser();
        input.onmidimessage = (e) => midiMap.handleBatch(parser.feed(e.data));
      }
      set({ openId: input ? input.id : null });
    } else return;
    midiMap.openDevice(nameOf(get().openId));
  },
};

export function resetMidiAccessForTests(): void {
  started = false;
  web = null;
  backendRef = null;
  useMidiAccess.setState(initialData());
}
