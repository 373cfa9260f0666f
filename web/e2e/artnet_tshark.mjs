// The handbook timecode widget's packet read by Wireshark's Art-Net dissector: `artTimeCode` for
// a table of times at all four frame rates, written as a text2pcap hex dump in UDP datagrams to
// port 6454 and read back with tshark. Each packet must be recognised as ArtTimeCode with the
// protocol version 14, and the seven bytes after the version must be the two zero bytes, then
// frames, seconds, minutes, hours and the rate's type, with the values worked out by hand below.
// tshark's dissector (Wireshark 4.0) names the packet but leaves those seven bytes undecoded as
// "excess bytes", which is where they are read.
//
// Usage: node e2e/artnet_tshark.mjs [work folder]   (tshark and text2pcap on PATH)
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { runnerImport } from 'vite';
import { checks } from './checks.mjs';

const work = process.argv[2] ?? mkdtempSync(join(tmpdir(), 'lf-artnet-'));
mkdirSync(work, { recursive: true });
const { check, expect, finish } = checks();

const source = fileURLToPath(new URL('../academy/src/widgets/live/timecode.ts', import.meta.url));
const { module: timecode } = await runnerImport(source, { configFile: false, logLevel: 'error' });
const { artTimeCode, ART_NET_PORT } = timecode;

// [time in ms, frames per second, hours, minutes, seconds, frames, type]
const CASES = [
  [0, 25, 0, 0, 0, 0, 1],
  [59_999, 25, 0, 0, 59, 24, 1],
  [3_723_480, 25, 1, 2, 3, 12, 1],
  [3_723_480, 24, 1, 2, 3, 11, 0],
  [3_723_480, 30, 1, 2, 3, 14, 3],
  // 25 hours wrap to 1.
  [90_000_000, 24, 1, 0, 0, 0, 0],
  [86_399_999, 30, 23, 59, 59, 29, 3],
  // Drop frame: frame 17982 is 00:10:00;00, frame 1800 is 00:01:00;02 (;00 and ;01 do not exist
  // there), frame 107892 is 01:00:00;00.
  [600_000, 29.97, 0, 10, 0, 0, 2],
  [60_060, 29.97, 0, 1, 0, 2, 2],
  [3_600_000, 29.97, 1, 0, 0, 0, 2],
  [1_000, 29.97, 0, 0, 0, 29, 2],
];

const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join(' ');
const run = (cmd, args) => {
  const r = spawnSync(cmd, args, { encoding: 'utf8', maxBuffer: 1 << 24 });
  if (r.error) throw new Error(`${cmd}: ${r.error.message}`);
  if (r.status !== 0) throw new Error(`${cmd} ended with ${r.status}: ${r.stderr}`);
  return r.stdout;
};

let rows = [];
await check('text2pcap writes one datagram per packet and tshark reads them all as Art-Net', async () => {
  const packets = CASES.map(([ms, fps]) => artTimeCode(ms, fps));
  expect(
    packets.every((p) => p.length === 19),
    `packet lengths ${packets.map((p) => p.length)}`,
  );
  // One packet per offset-0 line: text2pcap starts a new packet at every offset 0.
  const dump = join(work, 'arttimecode.txt');
  const pcap = join(work, 'arttimecode.pcap');
  writeFileSync(dump, packets.map((p) => `0000  ${hex(p)}\n`).join(''));
  run('text2pcap', ['-q', '-u', `${ART_NET_PORT},${ART_NET_PORT}`, dump, pcap]);
  // The full dissection is kept beside the capture for a failure's reading.
  writeFileSync(join(work, 'arttimecode-dissected.txt'), run('tshark', ['-n', '-r', pcap, '-V', '-O', 'artnet']));
  const fields = ['frame.number', 'udp.dstport', 'artnet.header.id', 'artnet.header.opcode'];
  fields.push('artnet.header.protver', 'artnet.time_code', 'artnet.excess_bytes');
  const out = run('tshark', [
    '-n',
    '-r',
    pcap,
    '-T',
    'fields',
    '-E',
    'separator=/t',
    ...fields.flatMap((f) => ['-e', f]),
  ]);
  rows = out
    .split('\n')
    .filter((l) => l.trim() !== '')
    .map((l) => l.split('\t'));
  expect(rows.length === CASES.length, `tshark read ${rows.length} packets of ${CASES.length}`);
});

await check(
  'every packet is ArtTimeCode, version 14, with filler, frames, seconds, minutes, hours and type',
  async () => {
    const wrong = [];
    for (const [i, [ms, fps, h, m, s, f, type]] of CASES.entries()) {
      const [, port, id, opcode, protver, timeCode, excess = ''] = rows[i] ?? [];
      const want = [0, 0, f, s, m, h, type].map((b) => b.toString(16).padStart(2, '0')).join('');
      const got = { port, id, opcode, protver, timeCode, excess };
      const ok =
        port === String(ART_NET_PORT) &&
        id === 'Art-Net' &&
        opcode === '0x9700' &&
        protver === '14' &&
        timeCode === '1' &&
        excess === want;
      if (!ok) wrong.push(`${ms} ms at ${fps}: want bytes ${want}, tshark ${JSON.stringify(got)}`);
    }
    expect(wrong.length === 0, wrong.join('; '));
  },
);

finish();
