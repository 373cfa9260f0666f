// The lesson widgets in the DOM: each reports "solved" once, at the slider value or action its
// rule names, and shows its readings in both languages.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { setCurrentLang } from '../../../app/i18n/current';
import { freshPage } from '../../support/pageState';

const { default: SpeedWidget } = await import('../../../app/explore/learn/widgets/SpeedWidget');
const { default: BrightnessWidget } = await import('../../../app/explore/learn/widgets/BrightnessWidget');
const { default: StrobeWidget } = await import('../../../app/explore/learn/widgets/StrobeWidget');
const { default: SyncWidget } = await import('../../../app/explore/learn/widgets/SyncWidget');
const { default: PatternsWidget } = await import('../../../app/explore/learn/widgets/PatternsWidget');

beforeEach(() => freshPage('home'));
afterEach(cleanup);

const slide = (name: string, value: number) =>
  act(() => void fireEvent.change(screen.getByRole('slider', { name }), { target: { value: String(value) } }));

describe('slider widgets', () => {
  it.each([
    ['speed', SpeedWidget, 'Speed', [20, 57, 150], 58],
    ['brightness', BrightnessWidget, 'Master brightness', [100, 11], 10],
    ['strobe', StrobeWidget, 'Flashes per beat', [4, 1.75], 1.5],
  ] as const)('%s is solved once, at the edge of its rule', (_id, Widget, slider, misses, hit) => {
    const onSolved = vi.fn();
    render(<Widget color="#37d67a" onSolved={onSolved} />);
    for (const v of misses) slide(slider, v);
    expect(onSolved).not.toHaveBeenCalled();
    slide(slider, hit);
    expect(onSolved).toHaveBeenCalledTimes(1);
    slide(slider, misses[0]!);
    slide(slider, hit);
    expect(onSolved).toHaveBeenCalledTimes(1);
  });

  it('speed shows one pass and metres per second', () => {
    render(<SpeedWidget color="#37d67a" onSolved={() => undefined} />);
    slide('Speed', 60);
    expect(screen.getByTestId('fig-speed-pass').textContent).toContain('0.50\u00a0s');
    expect(screen.getByTestId('fig-speed-ms').textContent).toContain('1.00\u00a0m/s');
  });

  it('brightness counts the levels and warns below 24, in Czech', () => {
    setCurrentLang('cs');
    render(<BrightnessWidget color="#ffc53d" onSolved={() => undefined} />);
    expect(screen.getByTestId('levels-text').textContent).toBe('Různé úrovně: 184 z 256');
    expect(screen.queryByTestId('warn-levels')).toBeNull();
    slide('Celkový jas', 5);
    expect(screen.getByTestId('levels-text').textContent).toBe('Různé úrovně: 14 z 256');
    expect(screen.getByTestId('warn-levels')).toBeTruthy();
    expect(screen.getByTestId('ramp-linear').querySelectorAll('.learn-ramp-steps > span').length).toBe(48);
  });

  it('strobe says safe or risky', () => {
    render(<StrobeWidget color="#ff5263" onSolved={() => undefined} />);
    expect(screen.getByTestId('strobe-verdict').textContent).toContain('Risky');
    slide('Flashes per beat', 1.5);
    expect(screen.getByTestId('strobe-verdict').textContent).toBe('Safe: at most 3 flashes per second.');
    expect(screen.getByTestId('fig-strobe-rate').textContent).toContain('3 flashes/s');
  });
});

describe('sync widget', () => {
  it('killing the router solves it and turns the button into "Router back on"', () => {
    const onSolved = vi.fn();
    render(<SyncWidget color="#20e0ff" onSolved={onSolved} />);
    expect(screen.getByTestId('sync-status').textContent).toBe('Synced 0/6');
    expect(screen.getAllByText('not synced').length).toBe(6);
    slide('Network jitter', 40);
    slide('Packet loss', 60);
    expect(onSolved).not.toHaveBeenCalled();
    fireEvent.click(screen.getByTestId('sync-router'));
    expect(onSolved).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId('sync-router').textContent).toBe('Router back on');
    fireEvent.click(screen.getByTestId('sync-router'));
    expect(screen.getByTestId('sync-router').textContent).toBe('Kill the router');
    fireEvent.click(screen.getByTestId('sync-router'));
    expect(onSolved).toHaveBeenCalledTimes(1);
  });
});

describe('patterns widget', () => {
  it('is solved after three different patterns, not by picking one twice', () => {
    const onSolved = vi.fn();
    render(<PatternsWidget color="#4f9dff" onSolved={onSolved} />);
    const chips = screen.getAllByTestId('pattern-chip');
    expect(chips.length).toBe(8);
    expect(chips[0]!.getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(chips[1]!);
    fireEvent.click(chips[0]!);
    fireEvent.click(chips[1]!);
    expect(onSolved).not.toHaveBeenCalled();
    expect(screen.getByTestId('patterns-count').textContent).toBe('Patterns tried: 2 of 3');
    fireEvent.click(chips[5]!);
    expect(onSolved).toHaveBeenCalledTimes(1);
    expect(screen.getByTestId('au-strip').dataset.lit).toBe('1');
  });
});
