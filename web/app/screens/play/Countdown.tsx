// The full-screen countdown before the show starts: the seconds left, a ring through each second,
// and a flash of the session's online props as each second begins.
import { useEffect, useRef, useState } from 'react';
import { useT } from '../../i18n/useT';
import { countdownRemaining, monotonicNow, useSession } from '../../session/sessionStore';
import { haptics } from '../../ui/haptics';
import { ProgressRing } from '../../ui/small';
import { countdownStep, FLASH_MS } from './countdown';

function onlineAssigned(): string[] {
  const { session, devicesByMac } = useSession.getState();
  const macs = new Set<string>();
  for (const s of session?.slots ?? []) if (s.mac && devicesByMac[s.mac]?.online) macs.add(s.mac);
  return [...macs];
}

export function Countdown() {
  const t = useT();
  const transport = useSession((s) => s.transport);
  const at = useSession((s) => s.transportAt);
  const [left, setLeft] = useState(() => countdownRemaining(transport, at, monotonicNow()));
  const prevN = useRef<number | null>(null);

  // The last second shown lives across the back end's reports: a report of the running countdown
  // restarts the loop but is no new second, so it flashes nothing again.
  useEffect(() => {
    let raf = 0;
    // The store keeps a late report of this timeline from winding the end back.
    const tick = () => {
      const rem = countdownRemaining(transport, at, monotonicNow());
      const step = countdownStep(prevN.current, rem);
      if (step.n !== prevN.current) {
        if (step.n > 0) haptics.trigger('light');
        if (step.ended) haptics.trigger('heavy');
        const macs = step.flash !== null ? onlineAssigned() : [];
        if (step.flash !== null && macs.length > 0) {
          const backend = useSession.getState().backend;
          // Fire and forget: a failed flash changes nothing about the start.
          void backend?.devicesFlash(macs, FLASH_MS, step.flash).catch(() => undefined);
        }
        prevN.current = step.n;
      }
      setLeft(rem);
      if (rem > 0) raf = requestAnimationFrame(tick);
    };
    tick();
    return () => cancelAnimationFrame(raf);
  }, [transport, at]);

  if (left <= 0) return null;
  const n = Math.ceil(left / 1000);
  const frac = (left % 1000) / 1000 || 1;
  return (
    <div className="countdown" role="alertdialog" aria-live="assertive" data-testid="countdown">
      <div className="countdown-title">{t('show.countdown')}</div>
      <div className="countdown-ring">
        <div aria-hidden>
          <ProgressRing value={frac} size={160} thickness={8} />
        </div>
        <span className="countdown-n" data-testid="countdown-n">
          {n}
        </span>
      </div>
      <div className="muted">{t('show.countdownProps')}</div>
    </div>
  );
}
