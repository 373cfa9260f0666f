// The show-control strip on the Play screen: chase state, timecode out, OSC and DMX as chips;
// the DMX chip toggles arming. Draws nothing until the view is loaded or when no chip applies.
import { useT } from '../i18n/useT';
import { Pill } from '../ui/small';
import { gig, useGig } from './gigLink';
import { stripChips } from './model';
import './showctl.css';

export function StatusStrip() {
  const t = useT();
  const view = useGig((s) => s.showctl);
  const chase = useGig((s) => s.chase);
  const chips = stripChips(view, chase);
  if (chips.length === 0) return null;
  return (
    <div className="sc-strip" role="group" aria-label={t('showctl.strip')} data-testid="showctl-strip">
      {chips.map((c) => {
        switch (c.kind) {
          case 'chase':
            return (
              <Pill key="chase" tone={c.tone}>
                {t(c.key, { tc: c.tc })}
              </Pill>
            );
          case 'tc':
            return (
              <Pill key="tc" tone="accent">
                {c.tc ? t('showctl.tc', { tc: c.tc }) : t('showctl.tcReady')}
              </Pill>
            );
          case 'osc':
            return (
              <Pill key="osc" tone="neutral">
                {t('showctl.oscChip', { port: c.port ?? '' })}
              </Pill>
            );
          case 'dmx':
            return (
              <button
                key="dmx"
                type="button"
                className={`pill sc-chip ${c.armed ? 'warning' : 'neutral'}`}
                data-testid="strip-dmx"
                aria-pressed={c.armed}
                onClick={() => void gig.armDmx(!view!.status.dmxArmed)}
              >
                {c.armed ? t('showctl.dmxArmed') : t('showctl.dmxSafe')}
              </button>
            );
        }
      })}
    </div>
  );
}
