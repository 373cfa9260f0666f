// The show-day widgets' logic: console lines, OSC bytes and what the OSC control does with them,
// the jam demo's launch grid, the ArtTimeCode packet, and the status table and troubleshooting trees.
// The OSC bytes are also read back by liblo's oscdump (Debian's liblo-tools) over UDP on 127.0.0.1.
import { spawn, spawnSync } from 'node:child_process';
import { createSocket } from 'node:dgram';
import { describe, expect, it } from 'vitest';
import { toSmpte as toolToSmpte } from '../../app/explore/tools/timecode';
import { PAGES } from '../../academy/src/toc';
import { gridBeats, nextBoundaryMs, sceneShowTime, type Quantisation } from '../../academy/src/widgets/live/jam';
import {
  decodeOsc,
  encodeOsc,
  parseLine,
  parseOsc,
  type OscArg,
  type OscCommand,
} from '../../academy/src/widgets/live/osc';
import { STATUSES, TREES, type Text, type TreeName } from '../../academy/src/widgets/live/statuses';
import { artTimeCode, toSmpte, type SmpteFps } from '../../academy/src/widgets/live/timecode';

const hex = (b: Uint8Array) => Array.from(b, (x) => x.toString(16).padStart(2, '0')).join(' ');
const ascii = (s: string) => Array.from(s, (c) => c.charCodeAt(0));

describe('console lines', () => {
  it.each<[string, { address: string; args: OscArg[] } | null]>([
    ['/lf/play', { address: '/lf/play', args: [] }],
    ['  /lf/seek   12000  ', { address: '/lf/seek', args: [12000] }],
    ['/lf/master 0.3', { address: '/lf/master', args: [0.3] }],
    ['/lf/x -2 +1.5 .5 1e3 12ab', { address: '/lf/x', args: [-2, 1.5, 0.5, 1000, '12ab'] }],
    ['/lf/x "12" "two words" ""', { address: '/lf/x', args: ['12', 'two words', ''] }],
    ['/lf/x on', { address: '/lf/x', args: ['on'] }],
    ['lf/play', null],
    ['12 /lf/play', null],
    ['', null],
    ['   ', null],
  ])('%j', (line, message) => {
    expect(parseLine(line)).toEqual(message);
  });
});

describe('OSC control', () => {
  it.each<[string, OscCommand | null]>([
    ['/lf/play', { kind: 'play', fromMs: null }],
    ['/lf/play 1500', { kind: 'play', fromMs: 1500 }],
    ['/lf/go "1500"', { kind: 'play', fromMs: 1500 }],
    ['/lf/play -1', null],
    ['/lf/pause', { kind: 'pause' }],
    ['/lf/stop', { kind: 'stop' }],
    ['/lf/seek', null],
    ['/lf/seek abc', null],
    ['/lf/seek -5', null],
    ['/lf/seek 0', { kind: 'seek', ms: 0 }],
    ['/lf/seek "12000"', { kind: 'seek', ms: 12000 }],
    ['/lf/blackout', { kind: 'blackout', on: true }],
    ['/lf/blackout 1', { kind: 'blackout', on: true }],
    ['/lf/blackout 0.5', { kind: 'blackout', on: true }],
    ['/lf/blackout 0.49', { kind: 'blackout', on: false }],
    ['/lf/blackout 0', { kind: 'blackout', on: false }],
    ['/lf/master', null],
    ['/lf/master 0.3', { kind: 'master', level: 0.3 }],
    ['/lf/master 1.5', { kind: 'master', level: 1 }],
    ['/lf/master -0.2', { kind: 'master', level: 0 }],
    ['/lf/loop 4000 8000', { kind: 'loop', loop: { startMs: 4000, endMs: 8000 } }],
    ['/lf/loop 4000.9 8000.2', { kind: 'loop', loop: { startMs: 4000, endMs: 8000 } }],
    ['/lf/loop 0 1', { kind: 'loop', loop: { startMs: 0, endMs: 1 } }],
    ['/lf/loop 8000 4000', { kind: 'loop', loop: null }],
    ['/lf/loop 4000 4000', { kind: 'loop', loop: null }],
    ['/lf/loop 4000.2 4000.7', { kind: 'loop', loop: null }],
    ['/lf/loop -1000 4000', { kind: 'loop', loop: null }],
    ['/lf/loop 4000', { kind: 'loop', loop: null }],
    ['/lf/loop', { kind: 'loop', loop: null }],
    ['/lf/subscribe 9001.7', { kind: 'subscribe', port: 9001 }],
    ['/lf/subscribe 1', { kind: 'subscribe', port: 1 }],
    ['/lf/subscribe 65535', { kind: 'subscribe', port: 65535 }],
    ['/lf/subscribe 0.5', { kind: 'subscribe', port: null }],
    ['/lf/subscribe 65536', { kind: 'subscribe', port: null }],
    ['/lf/subscribe', { kind: 'subscribe', port: null }],
    ['/lf/unsubscribe', { kind: 'unsubscribe' }],
    ['/lf/ping', { kind: 'ping' }],
    ['/lf/pong', null],
    ['/lf/PLAY', null],
    ['/play', null],
  ])('%s', (line, command) => {
    expect(parseOsc(parseLine(line)!)).toEqual(command);
  });

  it('reads the same meaning from the bytes a client sends', () => {
    const bytes = encodeOsc('/lf/loop', [4000, 8000]);
    expect(parseOsc(decodeOsc(bytes)!)).toEqual({ kind: 'loop', loop: { startMs: 4000, endMs: 8000 } });
  });
});

describe('OSC bytes', () => {
  it('encodes a seek as OSC 1.0', () => {
    expect(hex(encodeOsc('/lf/seek', [12000]))).toBe('2f 6c 66 2f 73 65 65 6b 00 00 00 00 2c 66 00 00 46 3b 80 00');
  });

  it.each([
    [0.5, '3f 00 00 00'],
    [-1, 'bf 80 00 00'],
    [4000, '45 7a 00 00'],
    [0.3, '3e 99 99 9a'],
    [0, '00 00 00 00'],
  ])('the number %d is the big-endian float %s', (value, bytes) => {
    const b = encodeOsc('/x', [value]);
    expect(hex(b.subarray(0, 8))).toBe('2f 78 00 00 2c 66 00 00');
    expect(hex(b.subarray(8))).toBe(bytes);
  });

  // Every length mod 4, for the address, the type tags and a string: at least one NUL, then NULs
  // up to a multiple of 4.
  it.each(['', 'a', 'ab', 'abc', 'abcd', 'abcde', 'abcdef', 'abcdefg', 'abcdefgh', 'čř'])('pads the string %j', (s) => {
    const body = new TextEncoder().encode(s);
    const padded = (Math.floor(body.length / 4) + 1) * 4;
    const b = encodeOsc('/s', [s]);
    expect(b.length).toBe(8 + padded);
    expect(hex(b.subarray(0, 8))).toBe('2f 73 00 00 2c 73 00 00');
    expect(Array.from(b.subarray(8))).toEqual([...body, ...new Array<number>(padded - body.length).fill(0)]);
  });

  it.each([
    ['/', [], [...ascii('/'), 0, 0, 0, ...ascii(','), 0, 0, 0]],
    ['/abc', [], [...ascii('/abc'), 0, 0, 0, 0, ...ascii(','), 0, 0, 0]],
    ['/ab', [1, 'x', 2], [...ascii('/ab'), 0, ...ascii(',fsf'), 0, 0, 0, 0]],
    ['/ab', ['x', 'y', 'z', 1, 2, 3, 4], [...ascii('/ab'), 0, ...ascii(',sssffff'), 0, 0, 0, 0]],
  ] as [string, OscArg[], number[]][])('pads the address %s and the tags of %j', (address, args, head) => {
    const b = encodeOsc(address, args);
    expect(Array.from(b.subarray(0, head.length))).toEqual(head);
    expect(b.length % 4).toBe(0);
  });

  it.each<[string, OscArg[]]>([
    ['/lf/ping', []],
    ['/lf/seek', [12000]],
    ['/lf/loop', [4000, 8000]],
    ['/lf/x', [0.25, -1.5, 1e-3, 3.4e38, 0]],
    ['/lf/x', ['', 'a', 'ab', 'abc', 'abcd', 'two words', 'Žluťoučký kůň']],
    ['/lf/x', [1.5, 'mix', -2, '', 7]],
    ['/a', ['abc', 'abcd', 'abcde']],
  ])('reads back %s %j', (address, args) => {
    // Numbers travel as 32-bit floats; these come back as they went.
    const exact = args.map((a) => (typeof a === 'number' ? Math.fround(a) : a));
    expect(decodeOsc(encodeOsc(address, exact))).toEqual({ address, args: exact });
  });

  it('reads 32-bit ints from other senders', () => {
    const b = new Uint8Array([...ascii('/lf/seek'), 0, 0, 0, 0, ...ascii(',i'), 0, 0, 0xff, 0xff, 0xff, 0xfe]);
    expect(decodeOsc(b)).toEqual({ address: '/lf/seek', args: [-2] });
  });

  it.each([
    ['no address', new Uint8Array([...ascii('lf'), 0, 0, ...ascii(','), 0, 0, 0])],
    ['a cut-off float', encodeOsc('/x', [1]).subarray(0, 10)],
    ['a cut-off string', encodeOsc('/x', ['abcd']).subarray(0, 12)],
    ['an unknown tag', new Uint8Array([...ascii('/x'), 0, 0, ...ascii(',b'), 0, 0, 0, 0, 0, 0])],
    ['bytes left over', new Uint8Array([...encodeOsc('/x', []), 0, 0, 0, 0])],
  ])('refuses %s', (_, bytes) => {
    expect(decodeOsc(bytes)).toBeNull();
  });
});

describe('jam launch grid', () => {
  it.each<[Quantisation, number | null]>([
    ['now', null],
    ['beat', 1],
    ['bar', 4],
    ['2bars', 8],
    ['4bars', 16],
  ])('%s is %s beats', (q, beats) => {
    expect(gridBeats(q)).toBe(beats);
  });

  it('counts bars in the given beats per bar', () => {
    expect([gridBeats('bar', 3), gridBeats('2bars', 3), gridBeats('4bars', 3)]).toEqual([3, 6, 12]);
  });

  // 120 BPM: a beat is 500 ms, a bar 2000 ms; the grid counts from 1000.
  it.each<[number, Quantisation, number]>([
    [1000, 'bar', 3000],
    [3000, 'bar', 5000],
    [2999, 'bar', 3000],
    [3001, 'bar', 5000],
    [1250, 'beat', 1500],
    [1500, 'beat', 2000],
    [3000, '2bars', 5000],
    [5000, '2bars', 9000],
    [1000, '4bars', 9000],
    [999, 'bar', 1000],
    [-3000, 'bar', -1000],
    [1234.5, 'now', 1234.5],
  ])('at %d with %s quantisation the next launch is at %d', (now, q, next) => {
    expect(nextBoundaryMs(now, 1000, 120, 4, q)).toBeCloseTo(next, 6);
  });

  // Bar starts whose division by the beat length lands just below a whole number of bars.
  it.each([
    [124, 3],
    [124, 6],
    [133, 1],
    [171, 11],
  ])('at %d BPM, exactly on bar %d gives the next bar', (bpm, bar) => {
    const barMs = (4 * 60000) / bpm;
    expect(nextBoundaryMs(1000 + bar * barMs, 1000, bpm, 4, 'bar')).toBeCloseTo(1000 + (bar + 1) * barMs, 6);
  });

  it.each([
    [5000, 1000, 0, 3000, 1000],
    [5000, 1000, 500, 3000, 1500],
    [4000, 1000, 0, 3000, 0],
    [1000, 1000, 0, 3000, 0],
    [900, 1000, 0, 3000, 2900],
    [9000, 1000, 0, 0, 8000],
  ])('at %d, launched at %d from %d in a loop of %d, the scene is at %d', (now, launch, start, loop, t) => {
    expect(sceneShowTime(now, launch, start, loop)).toBe(t);
  });
});

describe('ArtTimeCode', () => {
  it('passes on the timecode tools’ labels', () => {
    expect(toSmpte).toBe(toolToSmpte);
  });

  it.each<[number, SmpteFps, [number, number, number, number, number]]>([
    // ms, rate → frames, seconds, minutes, hours, type
    [0, 25, [0, 0, 0, 0, 1]],
    [3661480, 25, [12, 1, 1, 1, 1]],
    [1000 + 999, 24, [23, 1, 0, 0, 0]],
    [60000, 29.97, [28, 59, 0, 0, 2]],
    [60067, 29.97, [2, 0, 1, 0, 2]],
    [600000 + 3600000, 29.97, [0, 0, 10, 1, 2]],
    [86399999, 30, [29, 59, 59, 23, 3]],
    [86400000 + 1000, 30, [0, 1, 0, 0, 3]],
  ])('%d ms at %d fps', (ms, fps, fields) => {
    const b = artTimeCode(ms, fps);
    expect(b.length).toBe(19);
    expect(Array.from(b.subarray(0, 8))).toEqual([...ascii('Art-Net'), 0]);
    expect(Array.from(b.subarray(8, 10))).toEqual([0x00, 0x97]); // OpCode 0x9700, low byte first
    expect(Array.from(b.subarray(10, 12))).toEqual([0, 14]); // ProtVer 14, high byte first
    expect(Array.from(b.subarray(12))).toEqual([0, 0, ...fields]);
  });

  it('carries the label the widget shows', () => {
    const b = artTimeCode(60067, 29.97);
    const [f, s, m, h] = Array.from(b.subarray(14, 18)).map((v) => String(v).padStart(2, '0'));
    expect(`${h}:${m}:${s};${f}`).toBe(toSmpte(60067, 29.97));
  });
});

const texts = (x: unknown): Text[] => {
  if (x && typeof x === 'object') {
    if ('cs' in x && 'en' in x) return [x as Text];
    return Object.values(x).flatMap(texts);
  }
  return [];
};

describe('status table', () => {
  it('has the nine statuses, each its own colour, look and a text in both languages', () => {
    expect(STATUSES.map((s) => s.id)).toEqual([
      'wifi',
      'setup',
      'synced',
      'nosync',
      'ready',
      'upload',
      'wrong',
      'battery',
      'identify',
    ]);
    expect(new Set(STATUSES.map((s) => s.colour)).size).toBe(STATUSES.length);
    for (const s of STATUSES) {
      expect(s.colour).toMatch(/^#[0-9a-f]{6}$/);
      for (const text of [s.seen, s.meaning, s.action]) {
        expect(text.cs.trim()).not.toBe('');
        expect(text.en.trim()).not.toBe('');
      }
    }
  });
});

describe('troubleshooting trees', () => {
  const names = Object.keys(TREES) as TreeName[];
  const pageIds = new Set(PAGES.map((p) => p.id));

  it.each(names)('%s: every answer leads to a node, every node is reached, leaves point to pages', (name) => {
    const { nodes, title } = TREES[name];
    expect(nodes.start?.kind).toBe('question');
    const reached = new Set<string>(['start']);
    const queue = ['start'];
    while (queue.length) {
      const node = nodes[queue.shift()!]!;
      if (node.kind === 'leaf') {
        expect(node.steps.length).toBeGreaterThan(0);
        expect(pageIds.has(node.page)).toBe(true);
        continue;
      }
      expect(node.answers.length).toBeGreaterThanOrEqual(2);
      for (const a of node.answers) {
        expect(nodes[a.next], `${name}: ${a.next}`).toBeDefined();
        if (!reached.has(a.next)) queue.push(a.next);
        reached.add(a.next);
      }
    }
    expect([...reached].sort()).toEqual(Object.keys(nodes).sort());
    for (const text of [title, ...texts(nodes)]) {
      expect(text.cs.trim()).not.toBe('');
      expect(text.en.trim()).not.toBe('');
    }
  });

  // A walk by the English answers to the finding it ends on.
  it.each<[TreeName, string[], string, string, string]>([
    ['dark', ['No', 'Yes'], 'warn', 'The board is alive, the strip is not', 'wiring'],
    ['dark', ['No', 'No'], 'bad', 'The board has no power', 'power'],
    ['dark', ['Yes', 'Dark and reported missing'], 'warn', 'Wrong or old show', 'runbook'],
    ['dark', ['Yes', 'Red flash every 2 s'], 'warn', 'Low battery', 'power'],
    ['dark', ['Yes', 'Yellow or blue'], 'warn', 'The prop is not synchronised', 'live'],
    ['dark', ['Yes', 'Green or purple but dark'], 'warn', 'The show runs but is dark', 'stagehand'],
    ['discovery', ['No'], 'warn', 'Join the show network', 'live'],
    ['discovery', ['Don’t know'], 'warn', 'Join the show network', 'live'],
    ['discovery', ['Yes', 'Windows', 'Yes'], 'warn', 'Both apps want port 45455', 'live'],
    ['discovery', ['Yes', 'Windows', 'No'], 'warn', 'Firewall or public network', 'live'],
    ['discovery', ['Yes', 'Android'], 'warn', 'Android permissions', 'stagehand'],
    ['colors', ['Green or blue'], 'warn', 'Wrong colour order', 'props'],
    ['colors', ['Red', 'Yes'], 'ok', 'The hardware is fine', 'power'],
    ['colors', ['Red', 'Only the first N'], 'warn', 'Wrong count or a broken chain', 'build'],
    ['colors', ['Red', 'Backwards'], 'warn', 'Reversed direction', 'props'],
    ['sync', ['From the music'], 'warn', 'Audio latency', 'live'],
    ['sync', ['From each other', 'Yes'], 'warn', 'Noisy WiFi', 'live'],
    ['sync', ['From each other', 'No'], 'bad', 'Maybe two controllers', 'sync'],
  ])('%s: %j ends on a finding', (name, answers, tone, title, page) => {
    const { nodes } = TREES[name];
    let node = nodes.start!;
    for (const answer of answers) {
      if (node.kind !== 'question') throw new Error(`a finding before "${answer}"`);
      const next = node.answers.find((a) => a.label.en === answer);
      expect(next, answer).toBeDefined();
      node = nodes[next!.next]!;
    }
    expect(node.kind).toBe('leaf');
    if (node.kind === 'leaf') expect([node.tone, node.title.en, node.page]).toEqual([tone, title, page]);
  });

  it('gives the trees their titles', () => {
    expect(names.map((n) => TREES[n].title.en)).toEqual([
      'A prop stays dark',
      'The app does not see the props',
      'Wrong colours or pixels',
      'Props are out of sync',
    ]);
  });
});

// ---- A real OSC peer ----------------------------------------------------------------------------

const inCi = process.env.CI === 'true' || process.env.CI === '1';
const haveOscdump = spawnSync('sh', ['-c', 'command -v oscdump']).status === 0;

/** A UDP port nobody holds on 127.0.0.1 right now. */
function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = createSocket('udp4');
    s.once('error', reject);
    s.bind(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

describe('oscdump reads the console’s messages', () => {
  // Console lines and what oscdump prints for them after its time tag: the type tags without the
  // comma, floats with six decimals, strings in double quotes.
  const cases: [string, string][] = [
    ['/lf/ping', '/lf/ping'],
    ['/lf/seek 12000', '/lf/seek f 12000.000000'],
    ['/lf/master 0.25', '/lf/master f 0.250000'],
    ['/lf/loop 4000 8000', '/lf/loop ff 4000.000000 8000.000000'],
    ['/lf/x -1.5 "two words" 3', '/lf/x fsf -1.500000 "two words" 3.000000'],
    ['/lf/s ""', '/lf/s s ""'],
    ['/lf/s "a"', '/lf/s s "a"'],
    ['/lf/s "ab"', '/lf/s s "ab"'],
    ['/lf/s "abc"', '/lf/s s "abc"'],
    ['/lf/s "abcd"', '/lf/s s "abcd"'],
    ['/lf/s "abcde" "abcdefgh" x', '/lf/s sss "abcde" "abcdefgh" "x"'],
    ['/lf/abc 1', '/lf/abc f 1.000000'],
    ['/lf/abcd 1', '/lf/abcd f 1.000000'],
  ];

  it.skipIf(!haveOscdump && !inCi)('matches the console line for floats and strings of every length', async () => {
    if (!haveOscdump) throw new Error('oscdump (liblo-tools) is needed under CI');
    const port = await freePort();
    const dump = spawn('oscdump', ['-L', String(port)], { stdio: ['ignore', 'pipe', 'pipe'] });
    const socket = createSocket('udp4');
    let out = '';
    let err = '';
    dump.stdout.on('data', (d: Buffer) => (out += d.toString('utf8')));
    dump.stderr.on('data', (d: Buffer) => (err += d.toString('utf8')));
    // The printout without time tags and without the readiness probes.
    const lines = () =>
      out
        .split('\n')
        .slice(0, -1)
        .map((l) => l.replace(/^[0-9a-f]+\.[0-9a-f]+ /, '').trimEnd())
        .filter((l) => l !== '/probe' && l !== '/done');
    const until = (done: () => boolean) =>
      new Promise<void>((resolve, reject) => {
        const check = () => {
          if (done()) return resolve();
          if (dump.exitCode !== null) return reject(new Error(`oscdump ended: ${err}`));
          setTimeout(check, 10);
        };
        check();
      });
    const send = (b: Uint8Array) => new Promise<void>((r) => socket.send(b, port, '127.0.0.1', () => r()));
    try {
      // oscdump prints nothing until it listens: probe until a probe shows.
      const probe = encodeOsc('/probe');
      await until(() => {
        if (out.includes('/probe')) return true;
        void send(probe);
        return false;
      });
      for (const [line] of cases) {
        const msg = parseLine(line)!;
        await send(encodeOsc(msg.address, msg.args));
      }
      // Loopback keeps the order: once the closing message shows, everything before it has (a
      // message oscdump could not read is missing from the printout).
      await send(encodeOsc('/done'));
      await until(() => out.includes('/done'));
      expect(lines()).toEqual(cases.map(([, printed]) => printed));
    } finally {
      socket.close();
      dump.kill();
    }
  });
});
