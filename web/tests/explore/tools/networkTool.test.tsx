// The network check and the QR entry on the page's fake bridge: both pages in both languages, the
// Wi-Fi card without a band, an interface's subnet card, the UDP path test's verdicts from pairs of
// diagnostics answers, and the QR entry opening the link sheet with the scan started.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DeviceRow } from '../../../app/binding/api.gen';
import { createNativeBackend, type Platform } from '../../../app/binding/backend';
import { fromTauri } from '../../../app/binding/bridge';
import { setCurrentLang } from '../../../app/i18n/current';
import { session, useSession } from '../../../app/session/sessionStore';
import { FakeBridge } from '../../fakeBridge';
import { freshPage } from '../../support/pageState';

const { default: ToolScreen } = await import('../../../app/explore/tools/ToolScreen');
const { TOOL_MODULES } = await import('../../../app/explore/tools/catalogue');
await Promise.all(['network', 'qr'].map((id) => TOOL_MODULES[id]!()));

/** A diagnostics answer as the back end gives it, with counters to override. */
const diag = (o: Record<string, unknown> = {}) => ({
  localPort: 5568,
  portConflict: null,
  beaconsSent: 100,
  packetsIn: 40,
  decodeErrors: 0,
  authFailures: 0,
  devicesOnline: 2,
  devicesKnown: 2,
  interfaces: [
    { name: 'lo', ip: '127.0.0.1', netmask: '255.0.0.0', broadcast: '127.255.255.255', loopback: true },
    { name: 'wlan0', ip: '192.168.4.23', netmask: '255.255.255.0', broadcast: '192.168.4.255', loopback: false },
  ],
  ...o,
});

let fb: FakeBridge;
/** Answers the diagnostics reads in turn, the last one from then on. */
async function started(reads: unknown[], platform: Platform = 'desktop') {
  fb = new FakeBridge();
  fb.answers.set('settings_get', () => ({ language: 'en' }));
  fb.answers.set('transport_get', () => ({ state: 'stop' }));
  fb.answers.set('library_list', () => []);
  let k = 0;
  fb.answers.set('diagnostics', () => reads[Math.min(k++, reads.length - 1)] as ReturnType<typeof diag>);
  await session.init(createNativeBackend(fromTauri(fb), platform));
}

const open = async (tool: string) => {
  render(<ToolScreen params={{ tool }} routeId="explore.tool" />);
  await screen.findByTestId(`tool-${tool}`);
  await act(async () => undefined);
};
const text = (id: string) => screen.getByTestId(id).textContent;

beforeEach(() => freshPage('home'));
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  session.resetForTests();
});

describe('network and QR pages in both languages', () => {
  it.each([
    ['network', 'en', 'Network check', 'Test the UDP path'],
    ['network', 'cs', 'Kontrola sítě', 'Otestovat cestu UDP'],
    ['qr', 'en', 'Scan a show QR', 'Scan the QR code'],
    ['qr', 'cs', 'Načíst QR show', 'Naskenovat QR kód'],
  ])('%s in %s', async (tool, lang, title, button) => {
    await started([diag()]);
    setCurrentLang(lang as 'en' | 'cs');
    await open(tool);
    expect(screen.queryByTestId('tool-later')).toBeNull();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe(title);
    expect(screen.getByRole('button', { name: button })).toBeTruthy();
  });
});

describe('network check', () => {
  it('shows the 2.4 GHz reminder while the back end reports no Wi-Fi band', async () => {
    await started([diag()]);
    await open('network');
    expect(text('fig-wifi')).toBe('Wi-FiNetwork name unknown');
    expect(text('net-wifi')).toContain('Props connect only to 2.4 GHz Wi-Fi');
    expect(screen.queryByTestId('warn-band')).toBeNull();
  });

  it('reads the band and channel when the back end reports the Wi-Fi, warning off 2.4 GHz', async () => {
    await started([diag({ platform: { wifiSsid: 'Stage', wifiFrequencyMhz: 5180 } })]);
    await open('network');
    expect(text('fig-wifi')).toBe('Wi-FiStage5 GHz · channel 36');
    expect(screen.getByTestId('warn-band')).toBeTruthy();
  });

  it.each([
    [
      { name: 'wlan0', ip: '192.168.4.23', netmask: '255.255.255.0' },
      '192.168.4.23/24',
      'Network 192.168.4.0 · broadcast 192.168.4.255 · 254 hosts (192.168.4.1 – 192.168.4.254)Private range',
    ],
    [
      { name: 'eth1', ip: '169.254.10.7', netmask: '255.255.0.0' },
      '169.254.10.7/16',
      'Network 169.254.0.0 · broadcast 169.254.255.255 · 65,534 hosts (169.254.0.1 – 169.254.255.254)Link-local · no DHCP!',
    ],
    [
      { name: 'ptp0', ip: '203.0.113.9', netmask: '255.255.255.254' },
      '203.0.113.9/31',
      'Network 203.0.113.8 · broadcast 203.0.113.9 · 2 hosts (203.0.113.8 – 203.0.113.9)Public address',
    ],
    [{ name: 'odd0', ip: '10.1.2.3', netmask: '255.0.255.0' }, '10.1.2.3', 'Netmask with gaps'],
  ])('the subnet card of %o', async (iface, value, sub) => {
    await started([diag({ interfaces: [{ ...iface, broadcast: '', loopback: false }] })]);
    await open('network');
    const card = screen.getByTestId(`fig-if-${iface.name}`);
    expect(card.querySelector('.tool-figure-value')?.textContent).toBe(value);
    expect(card.querySelector('.tool-figure-sub')?.textContent).toContain(sub);
    expect(screen.queryByTestId('fig-if-lo')).toBeNull();
  });

  it('counts the props in the same subnet and warns when none of them is', async () => {
    await started([diag()]);
    const prop = (ip: string, online: boolean) => ({ mac: ip, ip, online }) as DeviceRow;
    useSession.setState({ devices: [prop('192.168.4.50', true), prop('10.0.0.7', true)] });
    await open('network');
    expect(text('net-props')).toBe('Props online: 2, in the same subnet: 1');
    expect(screen.queryByTestId('warn-elsewhere')).toBeNull();
    act(() => useSession.setState({ devices: [prop('10.0.0.7', true)] }));
    expect(text('net-props')).toBe('Props online: 2, in the same subnet: 0');
    expect(text('warn-elsewhere')).toContain('different network than the props');
  });

  const runTest = async () => {
    vi.useFakeTimers();
    fireEvent.click(screen.getByTestId('net-test'));
    await act(async () => undefined);
    expect(text('net-measuring')).toBe('Measuring 2.5 s…');
    await act(async () => vi.advanceTimersByTimeAsync(2500));
    vi.useRealTimers();
    const checks = within(screen.getByTestId('net-checks'));
    return Object.fromEntries(
      ['port', 'beacons', 'props', 'malformed', 'key'].map((id) => {
        const li = checks.getByTestId(`check-${id}`);
        return [id, `${li.getAttribute('data-verdict')} ${li.textContent}`];
      }),
    );
  };

  it.each<[string, Record<string, unknown>, Record<string, unknown>, Record<string, string>]>([
    [
      'all fine',
      {},
      { beaconsSent: 111, packetsIn: 50 },
      {
        port: 'pass Controller port openUDP 5568OK',
        beacons: 'pass Beacons going out4.4/sOK',
        props: 'pass Props answer4 packets/sOK',
        malformed: 'pass No malformed packetsnew: 0OK',
        key: 'pass Network key matchesnew: 0OK',
      },
    ],
    [
      'a port conflict',
      { localPort: 5569, portConflict: { port: 5568, fallbackPort: 5569 } },
      { localPort: 5569, portConflict: { port: 5568, fallbackPort: 5569 }, beaconsSent: 105, packetsIn: 50 },
      { port: 'warn Controller port openUDP 5569Warning' },
    ],
    [
      'authentication failures',
      {},
      { beaconsSent: 105, packetsIn: 50, authFailures: 3, decodeErrors: 1 },
      { key: 'fail Network key matchesnew: 3Failed', malformed: 'warn No malformed packetsnew: 1Warning' },
    ],
    [
      'no packets in from props online',
      {},
      { beaconsSent: 105 },
      { props: 'fail Props answer0 packets/sFailed', beacons: 'pass Beacons going out2/sOK' },
    ],
    [
      'no packets in and no props online',
      { devicesOnline: 0 },
      { devicesOnline: 0, beaconsSent: 105 },
      { props: 'skip Props answerno props onlineSkipped' },
    ],
    [
      'a controller that is not running',
      { localPort: 0 },
      { localPort: 0 },
      { port: 'fail Controller port openUDP 0Failed', beacons: 'fail Beacons going out0/sFailed' },
    ],
  ])('the UDP path test with %s', async (_, first, second, want) => {
    await started([diag(), diag(first), diag(second)]);
    await open('network');
    const got = await runTest();
    expect(got).toMatchObject(want);
    expect(fb.calls.filter((c) => c.cmd === 'diagnostics')).toHaveLength(3);
  });

  it('gives the verdicts in Czech', async () => {
    await started([diag(), diag(), diag({ beaconsSent: 105, authFailures: 1 })]);
    setCurrentLang('cs');
    await open('network');
    vi.useFakeTimers();
    fireEvent.click(screen.getByTestId('net-test'));
    await act(async () => undefined);
    expect(text('net-measuring')).toBe('Měřím 2,5 s…');
    await act(async () => vi.advanceTimersByTimeAsync(2500));
    expect(text('check-beacons')).toBe('Majáky odcházejí2/sOK');
    expect(text('check-props')).toBe('Rekvizity odpovídají0 paketů/sSelhalo');
    expect(text('check-key')).toBe('Síťový klíč souhlasínových: 1Selhalo');
  });
});

describe('QR entry', () => {
  it('opens the link sheet with the camera scan started and checks the scanned link', async () => {
    await started([diag()], 'android');
    fb.answers.set('plugin:barcode-scanner|check_permissions', () => 'granted');
    fb.answers.set('plugin:barcode-scanner|scan', () => ({ content: 'https://s.example/s/abc' }));
    const seen: string[] = [];
    vi.stubGlobal('fetch', async (input: RequestInfo | URL) => {
      seen.push(String(input));
      return new Response('{}', { status: 404 });
    });
    await open('qr');
    expect(screen.queryByTestId('link-sheet')).toBeNull();
    expect(fb.calls.some((c) => c.cmd === 'plugin:barcode-scanner|scan')).toBe(false);
    await act(async () => fireEvent.click(screen.getByTestId('qr-scan')));
    await vi.waitFor(() =>
      expect((screen.getByTestId('link-input') as HTMLInputElement).value).toBe('https://s.example/s/abc'),
    );
    expect(screen.getByTestId('link-sheet')).toBeTruthy();
    expect(fb.calls.some((c) => c.cmd === 'plugin:barcode-scanner|scan')).toBe(true);
    await vi.waitFor(() => expect(seen).toContain('https://s.example/s/abc/info'));
  });
});
