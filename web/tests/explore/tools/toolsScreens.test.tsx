// The tools catalogue and the tool pages in the DOM: groups and cards in both languages, the
// unknown tool, modules loaded on demand, and the build tools' inputs kept under their explore
// keys across a remount. The engine's measurement is stood in for here; the engine itself is
// checked by the level tests against the real module.
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setCurrentLang } from '../../../app/i18n/current';
import { cs } from '../../../app/i18n/cs';
import { en } from '../../../app/i18n/en';
import { getRoute } from '../../../app/nav/routes';
import { freshPage } from '../../support/pageState';

const levels = vi.hoisted(() => ({ effect: vi.fn(), show: vi.fn() }));
vi.mock('../../../app/explore/tools/level', async (orig) => ({
  ...(await orig<typeof import('../../../app/explore/tools/level')>()),
  effectLevel: levels.effect,
  showLevel: levels.show,
}));

const shared = vi.hoisted(() => ({ file: vi.fn() }));
vi.mock('../../../app/community/share', () => ({ shareFile: shared.file }));

const { default: ToolsScreen } = await import('../../../app/explore/tools/ToolsScreen');
const { default: ToolScreen } = await import('../../../app/explore/tools/ToolScreen');
const { TOOLS, TOOL_MODULES } = await import('../../../app/explore/tools/catalogue');
// Load the tool modules once up front, so a page's on-demand import settles straight away.
await Promise.all(Object.values(TOOL_MODULES).map((load) => load()));

beforeEach(() => {
  freshPage('home');
  levels.effect.mockReset().mockResolvedValue(1);
  levels.show.mockReset().mockResolvedValue(0.25);
});
afterEach(cleanup);

const open = async (tool: string) => {
  render(<ToolScreen params={{ tool }} routeId="explore.tool" />);
  await screen.findByTestId(`tool-${tool}`);
};

describe('tools catalogue', () => {
  it('the routes load the screens instead of placeholders', async () => {
    expect((await getRoute('explore.tools')!.load()).default).toBe(ToolsScreen);
    expect((await getRoute('explore.tool')!.load()).default).toBe(ToolScreen);
  });

  it('lists the tools per group in display order', () => {
    setCurrentLang('en');
    render(<ToolsScreen params={{}} routeId="explore.tools" />);
    expect(screen.getByText('Work offline, no props needed.')).toBeTruthy();
    const group = (g: string) =>
      within(screen.getByTestId(`tools-group-${g}`))
        .getAllByTestId('tool-card')
        .map((c) => c.getAttribute('data-tool'));
    expect(group('build')).toEqual(['pov', 'power', 'bom', 'leds']);
    expect(group('show')).toEqual(['battery', 'tempo', 'timecode', 'qr']);
    expect(group('safety')).toEqual(['strobe', 'network']);
    expect(screen.getAllByRole('heading', { level: 2 }).map((h) => h.textContent)).toEqual([
      'Building props',
      'Shows & rehearsals',
      'Safety & network',
    ]);
  });

  it('has every tool text in both languages', () => {
    for (const t of TOOLS) {
      for (const k of [`tools.t.${t.id}`, `tools.s.${t.id}`]) {
        expect(cs[k], k).toBeTruthy();
        expect(en[k], k).toBeTruthy();
      }
    }
    const enKeys = Object.keys(en).filter((k) => k.startsWith('tools.'));
    expect(enKeys.filter((k) => !(k in cs))).toEqual([]);
    expect(Object.keys(cs).filter((k) => k.startsWith('tools.') && !(k in en))).toEqual([]);
  });

  it('shows "Unknown tool" for an id not in the catalogue', () => {
    setCurrentLang('en');
    render(<ToolScreen params={{ tool: 'nope' }} routeId="explore.tool" />);
    expect(screen.getByTestId('tool-unknown').textContent).toBe('Unknown tool');
    cleanup();
    setCurrentLang('cs');
    render(<ToolScreen params={{ tool: 'nope' }} routeId="explore.tool" />);
    expect(screen.getByTestId('tool-unknown').textContent).toBe('Neznámý nástroj');
  });

  it('loads a tool module when its page opens, with the title and subtitle above it', async () => {
    setCurrentLang('en');
    render(<ToolScreen params={{ tool: 'leds' }} routeId="explore.tool" />);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('LED chip picker');
    expect(screen.getByText('APA102, SK9822, WS2812…')).toBeTruthy();
    expect(await screen.findByTestId('tool-leds')).toBeTruthy();
  });
});

describe('POV calculator screen', () => {
  it('keeps its inputs under tool.pov across a remount', async () => {
    setCurrentLang('en');
    await open('pov');
    expect(screen.getByTestId('fig-columns').textContent).toContain('240');
    const slider = within(screen.getByTestId('field-leds')).getByRole('slider');
    fireEvent.change(slider, { target: { value: '288' } });
    fireEvent.change(within(screen.getByTestId('field-clock')).getByRole('slider'), { target: { value: '1' } });
    fireEvent.change(within(screen.getByTestId('field-rate')).getByRole('slider'), { target: { value: '4000' } });
    expect(screen.getByTestId('warn-ceiling')).toBeTruthy();
    expect(screen.getByTestId('fig-ceiling').textContent).toContain('106');
    expect(screen.getByTestId('fig-ceiling').textContent).toContain('9,392');
    expect(JSON.parse(localStorage.getItem('lf.stagehand.explore.tool.pov')!)).toMatchObject({
      leds: 288,
      clockMHz: 1,
      rate: 4000,
    });
    cleanup();
    await open('pov');
    expect(screen.getByTestId('value-leds').textContent).toBe('288');
    expect(screen.getByTestId('warn-ceiling')).toBeTruthy();
  });

  it('hides the clock for single-wire chips and says they are too slow', async () => {
    setCurrentLang('en');
    await open('pov');
    fireEvent.change(screen.getByTestId('select-chip'), { target: { value: 'WS2812B' } });
    expect(screen.queryByTestId('field-clock')).toBeNull();
    expect(screen.getByTestId('warn-single')).toBeTruthy();
  });

  it('reads a damaged stored value back inside the ranges', async () => {
    localStorage.setItem(
      'lf.stagehand.explore.tool.pov',
      JSON.stringify({ leds: 9999, chip: 'NOPE', rate: 'x', revPerSec: 0, radiusM: 0.33 }),
    );
    await open('pov');
    expect(screen.getByTestId('value-leds').textContent).toBe('288');
    expect((screen.getByTestId('select-chip') as HTMLSelectElement).value).toBe('APA102');
    expect(within(screen.getByTestId('field-spin')).getByRole('slider').getAttribute('value')).toBe('0.5');
    expect(within(screen.getByTestId('field-radius')).getByRole('slider').getAttribute('value')).toBe('0.35');
  });

  it('draws one wheel sector per column, at most 720', async () => {
    await open('pov');
    expect(screen.getByTestId('pov-wheel').querySelectorAll('path')).toHaveLength(240);
    fireEvent.change(within(screen.getByTestId('field-spin')).getByRole('slider'), { target: { value: '0.5' } });
    fireEvent.change(within(screen.getByTestId('field-rate')).getByRole('slider'), { target: { value: '4000' } });
    expect(screen.getByTestId('pov-wheel').querySelectorAll('path')).toHaveLength(720);
  });
});

describe('parts list screen', () => {
  it('2 sets of poi, ticks per kind, all kept across a remount', async () => {
    setCurrentLang('en');
    await open('bom');
    fireEvent.change(within(screen.getByTestId('field-sets')).getByRole('slider'), { target: { value: '2' } });
    expect(screen.getByTestId('fig-tobuy').textContent).toContain('4 units');
    expect(screen.getByTestId('fig-tobuy').textContent).toContain('0.8 m');
    const before = screen.getByTestId('fig-tobuy').textContent;
    fireEvent.click(screen.getByTestId('bom-tick-board'));
    expect(screen.getByTestId('fig-tobuy').textContent).not.toBe(before);
    expect(JSON.parse(localStorage.getItem('lf.stagehand.explore.tool.bom.have.poi')!)).toEqual(['board']);
    expect(JSON.parse(localStorage.getItem('lf.stagehand.explore.tool.bom.sets')!)).toBe(2);
    fireEvent.click(screen.getByRole('radio', { name: 'Staff' }));
    expect((screen.getByTestId('bom-tick-board') as HTMLInputElement).checked).toBe(false);
    expect(JSON.parse(localStorage.getItem('lf.stagehand.explore.tool.bom.kind')!)).toBe('staff');
    fireEvent.click(screen.getByRole('radio', { name: 'Poi' }));
    expect((screen.getByTestId('bom-tick-board') as HTMLInputElement).checked).toBe(true);
    cleanup();
    await open('bom');
    expect(screen.getByTestId('value-sets').textContent).toBe('2');
    expect((screen.getByTestId('bom-tick-board') as HTMLInputElement).checked).toBe(true);
  });
});

describe('sharing the parts list', () => {
  it('shares the list as lumaforge-bom.txt with its title, worded in the UI language', async () => {
    shared.file.mockReset().mockResolvedValue('downloaded');
    localStorage.setItem('lf.stagehand.explore.tool.bom.have.poi', JSON.stringify(['board', 'iron']));
    setCurrentLang('cs');
    await open('bom');
    fireEvent.click(screen.getByTestId('bom-share'));
    expect(shared.file).toHaveBeenCalledTimes(1);
    const [blob, name, title] = shared.file.mock.calls[0]! as [Blob, string, string];
    expect([name, title]).toEqual(['lumaforge-bom.txt', 'Lumaforge parts list']);
    const lines = (await blob.text()).split('\n');
    expect(lines.slice(0, 5)).toEqual([
      'Poi × 1',
      '',
      '✓ Deska rekvizity Lumaforge v2 A02 — 2 ks',
      '☐ LED pásek — 0,5 m',
      '☐ Chráněný článek — 2 ks',
    ]);
    expect(lines).toContain('☐ Smršťovací bužírka a lepidlo — 1 sada');
    expect(lines).toContain('✓ Pájka 60 W, tavidlo, cín — 1 ks (nářadí)');
    expect(lines).toContain('☐ Silikonový vodič AWG 22–26 (DATA, CLK) — 2 × 2 × 20 cm');
    expect(lines).toHaveLength(15);
  });
});

describe('chip picker screen', () => {
  it("ranks for the chosen use and names the winner's bus", async () => {
    setCurrentLang('en');
    await open('leds');
    const models = () => screen.getAllByTestId('chip-card').map((c) => c.getAttribute('data-model'));
    expect(models()[0]).toBe('APA102');
    expect(screen.getByTestId('chip-bus').textContent).toBe('Bus: 625 k LEDs/s');
    fireEvent.click(screen.getByRole('radio', { name: 'Decor' }));
    expect(models()[0]).toBe('WS2815');
    expect(screen.getByText('12 V and backup data: long runs')).toBeTruthy();
  });
});

describe('power budget screen', () => {
  it('full white on the staff shows the limiter note and the figures', async () => {
    setCurrentLang('en');
    await open('power');
    fireEvent.change(screen.getByTestId('select-load'), { target: { value: 'white' } });
    await screen.findByTestId('fig-average');
    expect(levels.effect).toHaveBeenLastCalledWith('lf.staff.2x36', 'white');
    // 72 LEDs: the limiter caps 2592 mA of LEDs at 1500 + 57.6 idle, plus the board
    expect(screen.getByTestId('fig-average').textContent).toContain('1,668 mA');
    expect(screen.getByTestId('fig-awg').textContent).toBe('Power wiresAWG 24');
    expect(screen.getByTestId('warn-limit')).toBeTruthy();
  });

  it("shows the engine's failure instead of figures", async () => {
    levels.effect.mockReset().mockRejectedValue(new Error('no engine'));
    setCurrentLang('en');
    await open('power');
    expect((await screen.findByTestId('warn-level')).textContent).toContain('no engine');
  });
});

describe('battery runtime screen', () => {
  it('measures the club show for the poi and shows runtime, sets and bars', async () => {
    setCurrentLang('cs');
    await open('battery');
    expect(screen.queryByRole('option', { name: /Generic/ })).toBeNull();
    await screen.findByTestId('fig-runtime');
    expect(levels.show).toHaveBeenLastCalledWith('lf.poi.apa102.20', 'club', 'cs');
    // 20 × 3 × 20 × 0.25 × 0.8 = 240 + 16 idle + 110 = 366 mA from 850 mAh
    expect(screen.getByTestId('fig-runtime').textContent).toContain('2 h 19 min');
    expect(screen.getByTestId('fig-sets').textContent).toContain('27');
    expect(screen.getByTestId('battery-bars').children).toHaveLength(8);
    await act(async () => fireEvent.click(screen.getByRole('radio', { name: 'Jeden efekt' })));
    expect(levels.effect).toHaveBeenLastCalledWith('lf.poi.apa102.20', 'rainbow');
  });
});
