// The show-day screen on the desktop: the banner and the in-app reminders box, the earliest start
// offered, the set-list field only with set lists, and the pledge button without a start time.
process.env.TZ = 'Europe/Prague';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useGig } from '../../app/gig/gigStore';
import { setCurrentLang } from '../../app/i18n/current';
import { defaultPlan, DEFAULT_NOTIFY, planReminders, toFieldValue } from '../../app/pledge/model';
import PledgeScreen from '../../app/pledge/PledgeScreen';
import { usePledge } from '../../app/pledge/pledgeStore';

const NOW = new Date('2026-06-10T12:00:00').getTime();

function show(p: Partial<ReturnType<typeof defaultPlan>> = {}) {
  const pledge = { ...defaultPlan(), ...p };
  usePledge.setState({ pledge, notify: { ...DEFAULT_NOTIFY }, next: planReminders(pledge, NOW, 'en'), loaded: true });
  render(<PledgeScreen params={{}} routeId="pledge" />);
}

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  setCurrentLang('en');
  useGig.setState({ sets: [] });
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('show-day screen', () => {
  it('on the desktop the banner says reminders arrive on phones and the box is in the app', () => {
    show({ showAt: new Date('2026-06-11T10:00:00').getTime() });
    expect(screen.getByTestId('pledge-banner').textContent).toBe(
      'Reminders arrive as notifications on phones. Here the countdown and the pledge are shown in the app.',
    );
    expect(screen.getByTestId('pledge-next').textContent).toContain('Reminders (in the app)');
    expect(screen.getByTestId('pledge-hero').dataset.phase).toBe('upcoming');
    expect(screen.getByTestId('pledge-hero').textContent).toContain('In 22 h');
  });

  it('the start field offers nothing before now + 5 min', () => {
    show();
    expect((screen.getByTestId('pledge-start') as HTMLInputElement).min).toBe(toFieldValue(NOW + 5 * 60_000));
  });

  it('a typed start before now + 5 min is refused with an error and not stored', () => {
    const planned = new Date('2026-06-11T10:00:00').getTime();
    show({ showAt: planned });
    const field = screen.getByTestId('pledge-start') as HTMLInputElement;
    fireEvent.change(field, { target: { value: '2026-06-10T12:04' } });
    expect(usePledge.getState().pledge.showAt).toBe(planned);
    expect(screen.getByTestId('pledge-start-error').textContent).toBe(
      'The show must start at least 5 minutes from now. Pick a later time.',
    );
    expect(field.getAttribute('aria-invalid')).toBe('true');
    expect(field.value).toBe('2026-06-10T12:04');
    fireEvent.change(field, { target: { value: '2026-06-10T12:05' } });
    expect(usePledge.getState().pledge.showAt).toBe(new Date('2026-06-10T12:05:00').getTime());
    expect(screen.queryByTestId('pledge-start-error')).toBeNull();
    expect(field.getAttribute('aria-invalid')).toBe('false');
  });

  it('no set lists, no set-list field; with set lists, the field with "No set list"', () => {
    show();
    expect(screen.queryByTestId('pledge-set')).toBeNull();
    cleanup();
    useGig.setState({ sets: [{ id: 's1', name: 'Summer' } as never] });
    show();
    const sel = screen.getByTestId('pledge-set') as HTMLSelectElement;
    expect([...sel.options].map((o) => o.textContent)).toEqual(['No set list', 'Summer']);
  });

  it('no start time: the pledge button disabled, its note shown, no "Allow notifications"', () => {
    usePledge.setState({ notify: { supported: true, permission: 'prompt', enabled: false, scheduled: 0 } });
    const pledge = defaultPlan();
    usePledge.setState({ pledge });
    render(<PledgeScreen params={{}} routeId="pledge" />);
    expect((screen.getByTestId('pledge-button') as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('Set the show date first.')).toBeTruthy();
    expect(screen.getByTestId('pledge-banner').dataset.kind).toBe('ask');
    expect(screen.queryByTestId('pledge-allow')).toBeNull();
    expect(screen.getByTestId('pledge-hero').textContent).toContain('No show planned');
  });

  it('ticking a pledge item counts it in the heading', () => {
    show({ showAt: NOW + 86_400_000 });
    fireEvent.click(screen.getByTestId('pledge-item-spares'));
    expect(usePledge.getState().pledge.done).toEqual({ spares: true });
    expect(screen.getByText(/Pledge · 1\/5/)).toBeTruthy();
  });
});
