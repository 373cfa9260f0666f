// A local stand-in for the program's OSC control: typed or preset messages, their OSC bytes, and
// what the control does with them, played on a small looping show on a staff. Nothing is sent.
import { useEffect, useMemo, useRef, useState } from 'react';
import type { Project } from '../../../../app/authoring/model/schema';
import { startParams } from '../../../../app/authoring/screens/preview';
import { fmtNumber, useL, useLang } from '../../lang';
import { SegmentedChoice } from '../controls';
import { DemoClock } from '../DemoClock';
import { useDemoPlayer } from '../DemoPlayer';
import { builtinProfile, demoProject } from '../demoProject';
import { StripView } from '../StripView';
import { WidgetCard } from '../WidgetCard';
import { useFrame } from './anim';
import { encodeOsc, parseLine, parseOsc, type OscCommand, type OscLoop } from './osc';
import './live.css';

export const MINI_SHOW_MS = 20000;
const LAST_POSITION_MS = MINI_SHOW_MS - 1;
const LOOP_CHECK_MS = 50;
const LOG_LINES = 31;
const OSC_PORT = 9000;
const DEVICE = 'staff';
const PROFILE = 'lf.staff.2x36';

const CLIPS = [
  { effect: 'wipe', colour: '#b05cff', overrides: {} },
  { effect: 'rainbow', colour: '#ff8f2e', overrides: {} },
  {
    effect: 'chase',
    colour: '#20e0ff',
    overrides: { color: '#20e0ff', count: 3, size: 3, tail: 8, speed: { unit: 'px/s', value: 30 } },
  },
  { effect: 'sparkle', colour: '#ffd02a', overrides: { color: '#ffd02a' } },
] as const;

/** The mini show: wipe, rainbow, chase and sparkle, five seconds each, on device `staff`. */
export function miniShow(): Project {
  const p = demoProject(
    PROFILE,
    CLIPS.map((c, i) => ({
      effect: c.effect,
      params: { ...startParams(c.effect), ...c.overrides },
      start: i * 5000,
      end: (i + 1) * 5000,
    })),
    MINI_SHOW_MS,
  );
  return { ...p, devices: p.devices.map((d) => ({ ...d, id: DEVICE })) };
}

export const PRESETS = [
  '/lf/play',
  '/lf/seek 12000',
  '/lf/master 0.3',
  '/lf/blackout 1',
  '/lf/blackout 0',
  '/lf/loop 4000 8000',
  '/lf/loop',
  '/lf/pause',
  '/lf/stop',
  '/lf/ping',
];

export type ShowState = 'playing' | 'paused' | 'stopped';

export interface ConsoleState {
  state: ShowState;
  master: number;
  blackout: boolean;
  loop: OscLoop | null;
}

/** What a command does to the console's show; `seek` is the position to jump to, if any. */
export function applyCommand(
  s: ConsoleState,
  c: OscCommand,
): { next: ConsoleState; seek: number | null; replies: string[] } {
  const cap = (ms: number) => Math.min(LAST_POSITION_MS, ms);
  switch (c.kind) {
    case 'play':
      if (c.fromMs !== null) return { next: { ...s, state: 'playing' }, seek: cap(c.fromMs), replies: [] };
      return { next: { ...s, state: 'playing' }, seek: s.state === 'stopped' ? 0 : null, replies: [] };
    case 'pause':
      return { next: { ...s, state: s.state === 'stopped' ? 'stopped' : 'paused' }, seek: null, replies: [] };
    case 'stop':
      return { next: { ...s, state: 'stopped' }, seek: 0, replies: [] };
    case 'seek':
      return { next: s, seek: cap(c.ms), replies: [] };
    case 'blackout':
      return { next: { ...s, blackout: c.on }, seek: null, replies: [] };
    case 'master':
      return { next: { ...s, master: c.level }, seek: null, replies: [] };
    case 'loop': {
      const end = c.loop ? Math.min(MINI_SHOW_MS, c.loop.endMs) : 0;
      const loop = c.loop && end > c.loop.startMs ? { startMs: c.loop.startMs, endMs: end } : null;
      return { next: { ...s, loop }, seek: null, replies: [] };
    }
    case 'ping':
      return { next: s, seek: null, replies: ['/lf/pong'] };
    case 'subscribe':
    case 'unsubscribe':
      return { next: s, seek: null, replies: [] };
  }
}

/** A position inside the loop: at or past its end, back by whole loop lengths. */
export function loopBack(ms: number, loop: OscLoop): number {
  const len = loop.endMs - loop.startMs;
  if (ms < loop.endMs || len <= 0) return ms;
  return ms - (Math.floor((ms - loop.endMs) / len) + 1) * len;
}

type LogLine = { dir: '→' | '←' | '✗'; text: string };

const HOST = '192.168.1.10';
const EXAMPLES: Record<string, { label: string; code: string }> = {
  python: {
    label: 'Python',
    code: `# pip install python-osc
from pythonosc.udp_client import SimpleUDPClient

lf = SimpleUDPClient("${HOST}", ${OSC_PORT})
lf.send_message("/lf/seek", 12000)
lf.send_message("/lf/play", [])
lf.send_message("/lf/master", 0.3)`,
  },
  touchdesigner: {
    label: 'TouchDesigner',
    code: `# an OSC Out DAT named oscout1, network address ${HOST}, port ${OSC_PORT}
op('oscout1').sendOSC('/lf/play', [])
op('oscout1').sendOSC('/lf/loop', [4000, 8000])
op('oscout1').sendOSC('/lf/blackout', [1])`,
  },
  qlab: {
    label: 'QLab',
    code: `Network patch: OSC message, destination ${HOST}, port ${OSC_PORT}, UDP

Network cue 1   /lf/play
Network cue 2   /lf/seek 60000
Network cue 3   /lf/blackout 1`,
  },
  node: {
    label: 'Node.js',
    code: `// node osc.mjs – an OSC 1.0 message by hand over UDP
import { createSocket } from 'node:dgram';

const pad = (s) => { const b = Buffer.from(s + '\\0'); return Buffer.concat([b, Buffer.alloc((4 - (b.length % 4)) % 4)]); };
const float = (x) => { const b = Buffer.alloc(4); b.writeFloatBE(x); return b; };
const msg = Buffer.concat([pad('/lf/master'), pad(',f'), float(0.3)]);

const sock = createSocket('udp4');
sock.send(msg, ${OSC_PORT}, '${HOST}', () => sock.close());`,
  },
};

const hexOf = (b: Uint8Array) => Array.from(b, (x) => x.toString(16).padStart(2, '0')).join(' ');

export function OscConsole() {
  const l = useL();
  const lang = useLang();
  const project = useMemo(miniShow, []);
  const profile = useMemo(() => builtinProfile(PROFILE), []);
  const player = useDemoPlayer(project);
  const clock = useRef<DemoClock | null>(null);
  clock.current ??= new DemoClock(0, false, MINI_SHOW_MS);
  const [s, setS] = useState<ConsoleState>({ state: 'stopped', master: 1, blackout: false, loop: null });
  const live = useRef(s);
  live.current = s;
  const [line, setLine] = useState('');
  const [log, setLog] = useState<LogLine[]>([]);
  const [hex, setHex] = useState('');
  const [timeMs, setTimeMs] = useState(0);
  const [example, setExample] = useState('python');

  player.player.gain = s.blackout ? 0 : s.master;

  // The loop is held every 50 ms by seeking back by whole loop lengths.
  useEffect(() => {
    const id = setInterval(() => {
      const c = clock.current!;
      const loop = live.current.loop;
      if (!loop || !c.playing) return;
      const t = c.nowMs();
      const back = loopBack(t, loop);
      if (back !== t) c.seek(back);
    }, LOOP_CHECK_MS);
    return () => clearInterval(id);
  }, []);
  useFrame(() => setTimeMs(clock.current!.nowMs()));

  const add = (lines: LogLine[]) => setLog((x) => [...x, ...lines].slice(-LOG_LINES));

  const send = (text: string) => {
    const msg = parseLine(text);
    if (!msg) {
      add([
        {
          dir: '✗',
          text: l(`„${text}“ není zpráva OSC (musí začínat /)`, `"${text}" is not an OSC message (must start with /)`),
        },
      ]);
      return;
    }
    setHex(hexOf(encodeOsc(msg.address, msg.args)));
    const shown = [msg.address, ...msg.args.map((a) => (typeof a === 'string' ? `"${a}"` : String(a)))].join(' ');
    const cmd = parseOsc(msg);
    if (!cmd) {
      add([
        { dir: '→', text: shown },
        {
          dir: '✗',
          text: l('neznámá adresa nebo chybí argument – ignorováno', 'unknown address or missing argument – ignored'),
        },
      ]);
      return;
    }
    const c = clock.current!;
    const { next, seek, replies } = applyCommand(live.current, cmd);
    if (seek !== null) c.seek(seek);
    if ((next.state === 'playing') !== c.playing) c.setPlaying(next.state === 'playing');
    live.current = next;
    setS(next);
    const out: LogLine[] = [{ dir: '→', text: shown }, ...replies.map((r) => ({ dir: '←' as const, text: r }))];
    if (cmd.kind === 'subscribe') {
      const port = cmd.port ?? l('port odesílatele', 'the sender’s port');
      out.push(
        { dir: '←', text: `/lf/status/state "${next.state}"  (10 Hz → ${port})` },
        { dir: '←', text: `/lf/status/time ${Math.round(c.nowMs())}  (10 Hz → ${port})` },
      );
    }
    add(out);
  };

  const submit = () => {
    if (line.trim() === '') return;
    send(line);
    setLine('');
  };

  const stateLabel: Record<ShowState, string> = {
    playing: l('hraje', 'playing'),
    paused: l('pozastaveno', 'paused'),
    stopped: l('zastaveno', 'stopped'),
  };
  const pct = (ms: number) => `${(ms / MINI_SHOW_MS) * 100}%`;
  return (
    <WidgetCard
      title={l('Konzole OSC', 'OSC console')}
      hint={l(
        'Místní napodobenina ovládání OSC: zprávy se nikam neposílají, jen se ukáže, co by s nimi program udělal.',
        'A local stand-in for the OSC control: nothing is sent anywhere, you only see what the program would do.',
      )}
      wide
    >
      <div className="lv-row" role="group" aria-label={l('Předvolby', 'Presets')}>
        {PRESETS.map((p) => (
          <button key={p} type="button" className="demo-chip demo-chip-small lv-chip" onClick={() => send(p)}>
            {p}
          </button>
        ))}
      </div>
      <form
        className="lv-row"
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <input
          className="lv-input"
          value={line}
          placeholder="/lf/seek 12000"
          aria-label={l('Zpráva OSC', 'OSC message')}
          spellCheck={false}
          onChange={(e) => setLine(e.target.value)}
        />
        <button type="submit" className="demo-btn lv-btn lv-btn-primary">
          {l('Odeslat', 'Send')}
        </button>
      </form>
      <div className="lv-row" role="status">
        <span className="lv-pill">{stateLabel[s.state]}</span>
        <span className="lv-pill">{fmtNumber(lang, timeMs / 1000, 1)} s</span>
        <span className="lv-pill">master {Math.round(s.master * 100)} %</span>
        {s.blackout && <span className="lv-pill lv-pill-hot">BLACKOUT</span>}
        {s.loop && (
          <span className="lv-pill">
            loop {fmtNumber(lang, s.loop.startMs / 1000, 1)}–{fmtNumber(lang, s.loop.endMs / 1000, 1)} s
          </span>
        )}
      </div>
      <StripView
        devices={[{ id: DEVICE, label: 'staff', profile }]}
        getColors={player.player.getColors}
        clock={clock.current}
        rowHeight={26}
        labelWidth={64}
      />
      {player.error && <p className="lv-note lv-warn">{player.error}</p>}
      <div className="lv-clips" aria-hidden>
        {CLIPS.map((c) => (
          <span key={c.effect} style={{ background: c.colour }}>
            {c.effect}
          </span>
        ))}
        {s.loop && (
          <span className="lv-loop" style={{ left: pct(s.loop.startMs), width: pct(s.loop.endMs - s.loop.startMs) }} />
        )}
        <span className="lv-head" style={{ left: pct(timeMs) }} />
      </div>
      <pre className="lv-log" role="log" aria-label={l('Záznam', 'Log')}>
        {log.length > 0 ? log.map((x) => `${x.dir} ${x.text}`).join('\n') : l('Pošlete zprávu.', 'Send a message.')}
      </pre>
      {hex && (
        <p className="lv-note">
          {l('Bajty poslední zprávy:', 'Bytes of the last message:')} <code className="lv-mono">{hex}</code>
        </p>
      )}
      <SegmentedChoice
        label={l(`Klienti (UDP port ${OSC_PORT})`, `Clients (UDP port ${OSC_PORT})`)}
        value={example}
        options={Object.entries(EXAMPLES).map(([value, e]) => ({ value, label: e.label }))}
        onChange={setExample}
      />
      <pre className="lv-code">
        <code>{EXAMPLES[example]!.code}</code>
      </pre>
    </WidgetCard>
  );
}
