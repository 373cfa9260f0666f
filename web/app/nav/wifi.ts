// Whether this device sits on another network than the props: compares the local interfaces'
// subnets with the props' addresses.
export interface Iface {
  name?: string;
  address?: string | null;
  netmask?: string | null;
  loopback?: boolean;
  ssid?: string | null;
}
export interface PropAddr {
  ip?: string | null;
  online?: boolean;
}
export interface WifiMismatch {
  localIp: string;
  ssid: string | null;
  propsNet: string;
}

function parse(ip: string | null | undefined): number[] | null {
  if (typeof ip !== 'string') return null;
  const parts = ip.split('.');
  if (parts.length !== 4 || !parts.every((p) => /^\d{1,3}$/.test(p))) return null;
  const n = parts.map(Number);
  return n.every((x) => x <= 255) ? n : null;
}

function usable(ip: string | null | undefined): number[] | null {
  const n = parse(ip);
  if (!n) return null;
  const s = n.join('.');
  if (s === '0.0.0.0' || s === '255.255.255.255' || n[0] === 127 || (n[0] === 169 && n[1] === 254)) return null;
  return n;
}

export function wifiMismatch(ifaces: Iface[], props: PropAddr[]): WifiMismatch | null {
  const cands = ifaces
    .filter((i) => !i.loopback)
    .map((i) => ({ i, a: usable(i.address), m: parse(i.netmask) }))
    .filter((c) => c.a && c.m && c.m.some((x) => x !== 0)) as { i: Iface; a: number[]; m: number[] }[];
  if (cands.length === 0 || props.some((p) => p.online)) return null;
  const addrs = props.map((p) => usable(p.ip)).filter((a): a is number[] => a !== null);
  if (addrs.length === 0) return null;
  const inside = addrs.some((a) =>
    cands.some((c) => a.every((x, k) => (x & (c.m[k] ?? 0)) === ((c.a[k] ?? 0) & (c.m[k] ?? 0)))),
  );
  if (inside) return null;
  const groups = new Map<string, number>();
  for (const a of addrs) {
    const g = `${a.slice(0, 3).join('.')}.x`;
    groups.set(g, (groups.get(g) ?? 0) + 1);
  }
  let best = '';
  let bestN = 0;
  for (const [g, n] of groups) {
    if (n > bestN) {
      best = g;
      bestN = n;
    }
  }
  const first = cands[0] as { i: Iface; a: number[] };
  return { localIp: first.a.join('.'), ssid: first.i.ssid ?? null, propsNet: best };
}
