// The network check: the Wi-Fi the device is on (name, band, channel), each interface's subnet
// with the props found in it, and a test of the show traffic's UDP path from two reads of the back
// end's diagnostics 2.5 s apart: the controller port, beacons going out, props answering,
// malformed packets and the network key.
import { useEffect, useRef, useState } from 'react';
import { useLang } from '../../i18n/current';
import { fmtNumber } from '../../i18n/i18n';
import { useT } from '../../i18n/useT';
import { useSession } from '../../session/sessionStore';
import { Button } from '../../ui/Button';
import { Pill, type Tone } from '../../ui/small';
import { sameSubnet, subnetOf, wifiBand, wifiChannel } from './network';
import { Figure, Warn } from './parts';

/** The pause between the two reads of the UDP path test (ms). */
const MEASURE_MS = 2500;

interface Iface {
  name: string;
  ip: string;
  netmask: string;
  loopback: boolean;
}

interface Diag {
  interfaces: Iface[];
  wifiSsid: string | null;
  wifiMhz: number | null;
  localPort: number;
  portConflict: boolean;
  beaconsSent: number;
  packetsIn: number;
  decodeErrors: number;
  authFailures: number;
  devicesOnline: number;
}

const obj = (v: unknown): Record<string, unknown> => (v && typeof v === 'object' ? (v as Record<string, unknown>) : {});
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

function readDiag(raw: unknown): Diag | null {
  if (!raw || typeof raw !== 'object') return null;
  const r = obj(raw);
  const platform = obj(r.platform);
  const interfaces: Iface[] = [];
  for (const i of Array.isArray(r.interfaces) ? r.interfaces : []) {
    const o = obj(i);
    if (typeof o.ip !== 'string') continue;
    interfaces.push({
      name: typeof o.name === 'string' ? o.name : o.ip,
      ip: o.ip,
      netmask: typeof o.netmask === 'string' ? o.netmask : '',
      loopback: o.loopback === true,
    });
  }
  return {
    interfaces,
    wifiSsid: typeof platform.wifiSsid === 'string' && platform.wifiSsid ? platform.wifiSsid : null,
    wifiMhz: typeof platform.wifiFrequencyMhz === 'number' ? platform.wifiFrequencyMhz : null,
    localPort: num(r.localPort),
    portConflict: r.portConflict !== null && r.portConflict !== undefined && r.portConflict !== false,
    beaconsSent: num(r.beaconsSent),
    packetsIn: num(r.packetsIn),
    decodeErrors: num(r.decodeErrors),
    authFailures: num(r.authFailures),
    devicesOnline: num(r.devicesOnline),
  };
}

type Verdict = 'pass' | 'warn' | 'fail' | 'skip';
type CheckId = 'port' | 'beacons' | 'props' | 'malformed' | 'key';
interface Check {
  id: CheckId;
  verdict: Verdict;
  detail: string;
}

const TONE: Record<Verdict, Tone> = { pass: 'success', warn: 'warning', fail: 'danger', skip: 'neutral' };

type Test = { state: 'idle' } | { state: 'measuring' } | { state: 'failed' } | { state: 'done'; checks: Check[] };

function WifiCard({ diag }: { diag: Diag | null }) {
  const t = useT();
  const mhz = diag?.wifiMhz ?? null;
  const band = mhz === null ? null : wifiBand(mhz);
  const channel = mhz === null ? null : wifiChannel(mhz);
  return (
    <div className="tool-results" data-testid="net-wifi">
      <Figure
        id="wifi"
        label={t('tools.net.wifi')}
        value={diag?.wifiSsid ?? t('tools.net.noSsid')}
        sub={
          band ? `${band} GHz` + (channel !== null ? ` · ${t('tools.net.channel', { n: channel })}` : '') : undefined
        }
      />
      {!band && <p className="tool-note">{t('tools.net.noBand')}</p>}
      {band && band !== '2.4' && <Warn id="band">{t('tools.net.dualBand')}</Warn>}
    </div>
  );
}

function Interfaces({ diag }: { diag: Diag | null }) {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const devices = useSession((s) => s.devices);
  const ifaces = (diag?.interfaces ?? []).filter((i) => !i.loopback);
  const inSubnet = (ip: string) => ifaces.some((i) => sameSubnet(ip, i.ip, i.netmask));
  const online = devices.filter((d) => d.online);
  const sameNet = online.filter((d) => inSubnet(d.ip)).length;
  const known = devices.filter((d) => d.ip);
  const elsewhere = ifaces.length > 0 && known.length > 0 && !known.some((d) => inSubnet(d.ip));
  return (
    <div className="tool-results" data-testid="net-interfaces">
      {diag && ifaces.length === 0 && <p className="tool-note">{t('tools.net.noInterfaces')}</p>}
      {ifaces.map((i) => {
        const s = subnetOf(i.ip, i.netmask);
        const key = `${i.name}-${i.ip}`;
        if (!s)
          return <Figure key={key} id={`if-${i.name}`} label={i.name} value={i.ip} sub={t('tools.net.badMask')} warn />;
        return (
          <Figure
            key={key}
            id={`if-${i.name}`}
            label={i.name}
            value={`${s.address}/${s.prefix}`}
            warn={s.linkLocal}
            sub={
              <>
                {t('tools.net.subnet', {
                  network: s.network,
                  broadcast: s.broadcast,
                  hosts: fmtNumber(s.hosts, lang),
                  first: s.firstHost,
                  last: s.lastHost,
                })}
                <br />
                {s.linkLocal
                  ? t('tools.net.linkLocal') + t('tools.net.noDhcp')
                  : t(s.private ? 'tools.net.private' : 'tools.net.public')}
              </>
            }
          />
        );
      })}
      {diag && (
        <p className="tool-note" data-testid="net-props">
          {t('tools.net.props', { n: diag.devicesOnline, m: sameNet })}
        </p>
      )}
      {elsewhere && <Warn id="elsewhere">{t('tools.net.elsewhere')}</Warn>}
    </div>
  );
}

export default function NetworkTool() {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const backend = useSession((s) => s.backend);
  const [diag, setDiag] = useState<Diag | null>(null);
  const [test, setTest] = useState<Test>({ state: 'idle' });
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const read = async () => {
    const raw = await useSession
      .getState()
      .backend?.diagnostics()
      .catch(() => null);
    return readDiag(raw);
  };
  useEffect(() => {
    if (!backend) return;
    void read().then((d) => alive.current && d && setDiag(d));
  }, [backend]);

  // A rate per second over the measurement, with one decimal only when it has one.
  const perSec = (a: number, b: number) => {
    const r = Math.round((Math.max(0, b - a) / (MEASURE_MS / 1000)) * 10) / 10;
    return fmtNumber(r, lang, Number.isInteger(r) ? 0 : 1);
  };
  const checks = (a: Diag, b: Diag): Check[] => {
    const packetsRose = b.packetsIn > a.packetsIn;
    return [
      {
        id: 'port',
        verdict: b.portConflict ? 'warn' : b.localPort > 0 ? 'pass' : 'fail',
        detail: `UDP ${b.localPort}`,
      },
      {
        id: 'beacons',
        verdict: b.beaconsSent > a.beaconsSent ? 'pass' : 'fail',
        detail: t('tools.net.perSec', { n: perSec(a.beaconsSent, b.beaconsSent) }),
      },
      {
        id: 'props',
        verdict: b.devicesOnline === 0 ? (packetsRose ? 'pass' : 'skip') : packetsRose ? 'pass' : 'fail',
        detail:
          b.devicesOnline === 0 && !packetsRose
            ? t('tools.net.noProps')
            : t('tools.net.packetsPerSec', { n: perSec(a.packetsIn, b.packetsIn) }),
      },
      {
        id: 'malformed',
        verdict: b.decodeErrors > a.decodeErrors ? 'warn' : 'pass',
        detail: t('tools.net.count', { n: Math.max(0, b.decodeErrors - a.decodeErrors) }),
      },
      {
        id: 'key',
        verdict: b.authFailures > a.authFailures ? 'fail' : 'pass',
        detail: t('tools.net.count', { n: Math.max(0, b.authFailures - a.authFailures) }),
      },
    ];
  };

  const runTest = async () => {
    setTest({ state: 'measuring' });
    const a = await read();
    if (a) await new Promise((done) => setTimeout(done, MEASURE_MS));
    const b = a ? await read() : null;
    if (!alive.current) return;
    if (!a || !b) {
      setTest({ state: 'failed' });
      return;
    }
    setDiag(b);
    setTest({ state: 'done', checks: checks(a, b) });
  };

  return (
    <div className="tool-body" data-testid="tool-network">
      <div className="tool-inputs">
        <WifiCard diag={diag} />
        <Interfaces diag={diag} />
      </div>
      <div className="tool-results">
        <Button
          variant="primary"
          block
          busy={test.state === 'measuring'}
          disabled={!backend || test.state === 'measuring'}
          onClick={() => void runTest()}
          data-testid="net-test"
        >
          {t('tools.net.test')}
        </Button>
        {test.state === 'measuring' && (
          <p className="tool-note" role="status" data-testid="net-measuring">
            {t('tools.net.measuring')}
          </p>
        )}
        {test.state === 'failed' && <Warn id="no-answer">{t('tools.net.noAnswer')}</Warn>}
        {test.state === 'done' && (
          <ul className="tool-checks" data-testid="net-checks" style={{ listStyle: 'none', margin: 0, padding: 0 }}>
            {test.checks.map((c) => (
              <li
                key={c.id}
                data-testid={`check-${c.id}`}
                data-verdict={c.verdict}
                className="tool-field-head"
                style={{ alignItems: 'center', padding: '6px 0' }}
              >
                <span>
                  {t(`tools.net.check.${c.id}`)}
                  <br />
                  <span className="tool-note">{c.detail}</span>
                </span>
                <Pill tone={TONE[c.verdict]}>{t(`tools.net.verdict.${c.verdict}`)}</Pill>
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
