// Show-network maths for the network check: IPv4 subnets from an address and netmask (prefix,
// network, broadcast, host range and count, private and link-local ranges, whether two addresses
// share a subnet) and the Wi-Fi band and channel of a frequency. Addresses are dotted-quad text;
// a text that is not one gives null.

/** An address as an unsigned 32-bit number; null unless four decimal parts 0..255. */
export function parseIPv4(text: string): number | null {
  const m = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(text.trim());
  if (!m) return null;
  const parts = m.slice(1).map(Number);
  if (parts.some((p) => p > 255)) return null;
  return parts.reduce((a, p) => a * 256 + p, 0);
}

/** An unsigned 32-bit number as a dotted-quad address. */
export function formatIPv4(n: number): string {
  return [24, 16, 8, 0].map((s) => (n >>> s) & 255).join('.');
}

/** The netmask of a prefix length 0..32. */
export function maskOfPrefix(prefix: number): number {
  return prefix === 0 ? 0 : (0xffffffff << (32 - prefix)) >>> 0;
}

/** The prefix length of a netmask; null when it is not an address or its ones are not contiguous. */
export function prefixOfMask(netmask: string): number | null {
  const mask = parseIPv4(netmask);
  if (mask === null) return null;
  for (let p = 0; p <= 32; p++) if (maskOfPrefix(p) === mask) return p;
  return null;
}

export interface Subnet {
  address: string;
  prefix: number;
  netmask: string;
  network: string;
  broadcast: string;
  firstHost: string;
  lastHost: string;
  /** Usable addresses: all but the network and broadcast, or every one for /31 and /32. */
  hosts: number;
  /** In 10/8, 172.16/12 or 192.168/16. */
  private: boolean;
  /** In 169.254/16: an address a device gives itself without DHCP. */
  linkLocal: boolean;
}

const inRange = (ip: number, base: string, prefix: number) => {
  const mask = maskOfPrefix(prefix);
  return (ip & mask) >>> 0 === (parseIPv4(base)! & mask) >>> 0;
};

/** Whether an address is in one of the private ranges. */
export function isPrivateAddress(address: string): boolean {
  const ip = parseIPv4(address);
  return ip !== null && (inRange(ip, '10.0.0.0', 8) || inRange(ip, '172.16.0.0', 12) || inRange(ip, '192.168.0.0', 16));
}

/** Whether an address is link-local (169.254/16). */
export function isLinkLocalAddress(address: string): boolean {
  const ip = parseIPv4(address);
  return ip !== null && inRange(ip, '169.254.0.0', 16);
}

/** The subnet of an address with its netmask; null when either is not valid. */
export function subnetOf(address: string, netmask: string): Subnet | null {
  const ip = parseIPv4(address);
  const prefix = prefixOfMask(netmask);
  if (ip === null || prefix === null) return null;
  const mask = maskOfPrefix(prefix);
  const network = (ip & mask) >>> 0;
  const broadcast = (network | ~mask) >>> 0;
  const pointToPoint = prefix >= 31;
  return {
    address: formatIPv4(ip),
    prefix,
    netmask: formatIPv4(mask),
    network: formatIPv4(network),
    broadcast: formatIPv4(broadcast),
    firstHost: formatIPv4(pointToPoint ? network : network + 1),
    lastHost: formatIPv4(pointToPoint ? broadcast : broadcast - 1),
    hosts: 2 ** (32 - prefix) - (pointToPoint ? 0 : 2),
    private: isPrivateAddress(address),
    linkLocal: isLinkLocalAddress(address),
  };
}

/** Whether two addresses are in the same subnet under `netmask`; false when any is not valid. */
export function sameSubnet(a: string, b: string, netmask: string): boolean {
  const x = parseIPv4(a);
  const y = parseIPv4(b);
  const prefix = prefixOfMask(netmask);
  if (x === null || y === null || prefix === null) return false;
  const mask = maskOfPrefix(prefix);
  return (x & mask) >>> 0 === (y & mask) >>> 0;
}

// ---------------------------------------------------------------------------------------------
// Wi-Fi

export type WifiBand = '2.4' | '5' | '6';

/** The band (GHz) of a Wi-Fi frequency in MHz; null outside the three bands. */
export function wifiBand(mhz: number): WifiBand | null {
  if (mhz >= 2400 && mhz <= 2499) return '2.4';
  if (mhz >= 5150 && mhz <= 5924) return '5';
  if (mhz >= 5925 && mhz <= 7125) return '6';
  return null;
}

/** The channel number of a Wi-Fi frequency in MHz; null when it is not a channel's centre. */
export function wifiChannel(mhz: number): number | null {
  let ch: number | null = null;
  if (mhz === 2484) ch = 14;
  else if (mhz >= 2412 && mhz <= 2472) ch = (mhz - 2407) / 5;
  else if (mhz >= 5160 && mhz <= 5885) ch = (mhz - 5000) / 5;
  else if (mhz >= 5955 && mhz <= 7115) ch = (mhz - 5950) / 5;
  return ch !== null && Number.isInteger(ch) ? ch : null;
}
