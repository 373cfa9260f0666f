import { spawnSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { prefixOfMask, sameSubnet, subnetOf, wifiBand, wifiChannel } from '../../../app/explore/tools/network';

// The subnet maths is checked against ipcalc (Debian's ipcalc, scripts/packages.txt). Under CI a
// missing ipcalc fails the suite; a developer's plain run without it leaves the suite out.
const hasIpcalc = !spawnSync('ipcalc', ['--version']).error;
const inCi = process.env.CI === 'true' || process.env.CI === '1';

function describeWithIpcalc(name: string, body: () => void): void {
  if (hasIpcalc) describe(name, body);
  else if (inCi)
    describe(name, () => {
      throw new Error(`${name}: needs ipcalc on the PATH (scripts/install-deps.sh installs it)`);
    });
  else {
    console.warn(`${name}: left out without ipcalc`);
    describe.skip(name, body);
  }
}

/** ipcalc's fields for an address and netmask ("Network", "HostMin", ...), or null for a netmask it refuses. */
function ipcalc(address: string, netmask: string): Record<string, string> | null {
  const r = spawnSync('ipcalc', ['-n', '-b', `${address}/${netmask}`], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`ipcalc failed (${r.status}): ${r.stderr}`);
  if (/INVALID/.test(r.stdout)) return null;
  const fields: Record<string, string> = {};
  for (const line of r.stdout.split('\n')) {
    const m = /^([\w/]+):\s+(.*?)\s*$/.exec(line);
    if (m) fields[m[1]!] = m[2]!;
  }
  return fields;
}

// address, netmask, and the netmask as ipcalc is given it when that differs: ipcalc reads a dotted
// mask that starts with a zero bit as a wildcard mask, so the empty mask goes to it as a prefix
const ADDRESSES: [string, string, string?][] = [
  ['192.168.1.37', '255.255.255.0'],
  ['192.168.4.1', '255.255.255.252'],
  ['192.168.0.200', '255.255.255.192'],
  ['10.20.30.40', '255.255.255.128'],
  ['10.1.2.3', '255.0.0.0'],
  ['172.31.255.1', '255.240.0.0'],
  ['172.32.0.1', '255.255.0.0'],
  ['192.169.0.1', '255.255.0.0'],
  ['100.64.0.9', '255.192.0.0'],
  ['169.254.3.9', '255.255.0.0'],
  ['8.8.8.8', '0.0.0.0', '0'],
  ['10.0.0.1', '255.255.255.254'],
  ['172.16.5.4', '255.255.255.254'],
  ['10.0.0.7', '255.255.255.255'],
  ['192.168.1.1', '255.0.255.0'],
  ['192.168.1.1', '255.255.255.1'],
];

describeWithIpcalc('subnet maths against ipcalc', () => {
  it.each(ADDRESSES)('%s with %s', (address, netmask, asGiven) => {
    const want = ipcalc(address, asGiven ?? netmask);
    const got = subnetOf(address, netmask);
    if (want === null) {
      expect(got).toBeNull();
      return;
    }
    expect(got).not.toBeNull();
    const s = got!;
    const [mask, prefix] = want.Netmask!.split(' = ');
    expect([s.netmask, s.prefix]).toEqual([mask, Number(prefix)]);
    // "<count>  Class C, Private Internet": ipcalc names the ranges of the whole network, and only
    // "In Part ..." where the network (here the /0 one) spans more than one
    const [count, ...notes] = want['Hosts/Net']!.split(/\s{2,}|, /);
    expect(s.hosts).toBe(Number(count));
    expect(s.private).toBe(notes.includes('Private Internet'));
    expect(s.linkLocal).toBe(notes.includes('APIPA'));
    if (s.prefix === 32) {
      // a host route: the address alone
      expect(want.Hostroute).toBe(address);
      expect([s.network, s.firstHost, s.lastHost, s.broadcast]).toEqual([address, address, address, address]);
      return;
    }
    expect(`${s.network}/${s.prefix}`).toBe(want.Network);
    expect([s.firstHost, s.lastHost]).toEqual([want.HostMin, want.HostMax]);
    // a /31 has no broadcast: both of its addresses are hosts
    expect(s.broadcast).toBe(want.Broadcast ?? want.HostMax);
  });

  it('a 255.255.255.254 netmask gives 2 hosts and a 255.255.255.255 one 1', () => {
    expect(subnetOf('10.0.0.1', '255.255.255.254')?.hosts).toBe(2);
    expect(subnetOf('10.0.0.1', '255.255.255.255')?.hosts).toBe(1);
  });
});

describe('netmasks and subnets', () => {
  it.each([
    ['255.255.255.0', 24],
    ['255.255.255.254', 31],
    ['255.255.255.255', 32],
    ['0.0.0.0', 0],
    ['128.0.0.0', 1],
    ['255.255.0.255', null],
    ['0.0.0.255', null],
    ['255.255.256.0', null],
    ['255.255.255', null],
  ])('%s is /%s', (mask, prefix) => {
    expect(prefixOfMask(mask)).toBe(prefix);
  });

  it.each([
    ['192.168.1.20', '192.168.1.250', '255.255.255.0', true],
    ['192.168.1.20', '192.168.2.20', '255.255.255.0', false],
    ['192.168.1.20', '192.168.2.20', '255.255.0.0', true],
    ['10.0.0.0', '10.0.0.1', '255.255.255.254', true],
    ['10.0.0.1', '10.0.0.2', '255.255.255.254', false],
    ['10.0.0.1', '10.0.0.1', '255.255.255.255', true],
    ['192.168.1.20', '192.168.1.21', '255.0.255.0', false],
    ['192.168.1.20', 'prop.local', '255.255.255.0', false],
  ])('%s and %s under %s share a subnet: %s', (a, b, mask, same) => {
    expect(sameSubnet(a, b, mask)).toBe(same);
  });
});

describe('Wi-Fi channel table', () => {
  it.each([
    // MHz, band, channel
    [2412, '2.4', 1],
    [2437, '2.4', 6],
    [2462, '2.4', 11],
    [2472, '2.4', 13],
    [2484, '2.4', 14],
    [2400, '2.4', null],
    [2499, '2.4', null],
    [2413, '2.4', null],
    [5150, '5', null],
    [5160, '5', 32],
    [5180, '5', 36],
    [5825, '5', 165],
    [5885, '5', 177],
    [5924, '5', null],
    [5925, '6', null],
    [5955, '6', 1],
    [6115, '6', 33],
    [7115, '6', 233],
    [7125, '6', null],
    [2399, null, null],
    [2500, null, null],
    [5149, null, null],
    [7126, null, null],
  ])('%i MHz: band %s, channel %s', (mhz, band, channel) => {
    expect(wifiBand(mhz)).toBe(band);
    expect(wifiChannel(mhz)).toBe(channel);
  });
});
