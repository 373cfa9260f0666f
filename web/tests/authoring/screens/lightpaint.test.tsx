// Light painting: the heading follows orientation events across 0°, the gyro verdict after 1.5 s
// of silence on a fake clock, the motion permission answers, and the screen behind its route.
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { requestMotionPermission, watchHeading, type HeadingState } from '../../../app/authoring/screens/lightpaint';
import { getRoute } from '../../../app/nav/routes';
import { freshPage } from '../../support/pageState';

const orientation = (fields: Record<string, number | null>) => Object.assign(new Event('deviceorientation'), fields);

beforeEach(() => freshPage('home'));
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('watchHeading', () => {
  it('says the gyro is missing when no event came within 1,500 ms', () => {
    vi.useFakeTimers();
    const states: HeadingState[] = [];
    const w = watchHeading(new EventTarget(), (s) => states.push(s));
    vi.advanceTimersByTime(1499);
    expect(states).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(states).toEqual([{ heading: null, gyroAvailable: false }]);
    w.stop();
  });

  it('keeps the heading continuous across 0°, falls back to gamma and ignores empty events', () => {
    vi.useFakeTimers();
    const target = new EventTarget();
    const states: HeadingState[] = [];
    const w = watchHeading(target, (s) => states.push(s));
    target.dispatchEvent(orientation({ alpha: 350 }));
    target.dispatchEvent(orientation({ alpha: 10 }));
    target.dispatchEvent(orientation({ alpha: null, gamma: 20 }));
    target.dispatchEvent(orientation({ alpha: null, gamma: null }));
    vi.advanceTimersByTime(5000);
    expect(states.map((s) => s.heading)).toEqual([350, 370, 380]);
    expect(states.every((s) => s.gyroAvailable === true)).toBe(true);
    w.stop();
    target.dispatchEvent(orientation({ alpha: 30 }));
    expect(states).toHaveLength(3);
  });
});

describe('requestMotionPermission', () => {
  it.each([
    [{ requestPermission: async () => 'granted' }, true],
    [{ requestPermission: async () => 'denied' }, false],
    [
      {
        requestPermission: async () => {
          throw new Error('NotAllowedError');
        },
      },
      false,
    ],
    [{}, null],
    [undefined, null],
  ])('%j → %s', async (ctor, answer) => expect(await requestMotionPermission(ctor)).toBe(answer));
});

describe('light painting screen', () => {
  it('opens with the sheet, starts painting on a touch and stops on lifting it in the timed mode', async () => {
    const Screen = (await getRoute('explore.lightpaint')!.load()).default;
    expect(Screen.name).toBe('LightPaintScreen');
    render(<Screen params={{}} routeId="explore.lightpaint" />);
    expect(screen.getByText('Light painting')).toBeTruthy();
    fireEvent.click(screen.getByRole('radio', { name: 'Timed' }));
    expect(screen.getByText(/ col\/s/)).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByTestId('lp-start')));
    const root = screen.getByTestId('screen-explore.lightpaint');
    expect(screen.getByText('Hold your finger and sweep')).toBeTruthy();
    fireEvent.pointerDown(screen.getByTestId('lp-canvas'));
    expect(root.getAttribute('data-painting')).toBe('1');
    fireEvent.pointerUp(screen.getByTestId('lp-canvas'));
    expect(root.getAttribute('data-painting')).toBe('0');
  });

  it('shows the gyro warning when no orientation event came', async () => {
    vi.useFakeTimers();
    const Screen = (await getRoute('explore.lightpaint')!.load()).default;
    render(<Screen params={{}} routeId="explore.lightpaint" />);
    expect(screen.queryByTestId('lp-nogyro')).toBeNull();
    await act(async () => vi.advanceTimersByTimeAsync(1500));
    expect(screen.getByTestId('lp-nogyro').textContent).toContain('The gyro reports nothing.');
  });
});
