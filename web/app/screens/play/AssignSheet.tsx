// The assign sheet of a slot: the profile confirmation after a refused prepare, automatic or no
// assignment, and every known prop sorted by how well it fits the slot.
import type { DeviceRow, ShowSummary, SlotRow } from '../../binding/api.gen';
import { useT } from '../../i18n/useT';
import { session, useSession } from '../../session/sessionStore';
import { Button } from '../../ui/Button';
import { Sheet } from '../../ui/Sheet';
import { shortMac } from './readiness';

export const PROFILE_CONFIRM_PREFIX = 'profile change needs confirmation';

/** Lower fits better: offline 100, another profile +10, already on another slot of this show +5. */
export function assignScore(d: DeviceRow, slot: SlotRow, show: ShowSummary): number {
  let s = d.online ? 0 : 100;
  if (d.profileId && d.profileId !== slot.profileId) s += 10;
  if (show.slots.some((o) => o.slot !== slot.slot && o.mac === d.mac)) s += 5;
  return s;
}

export function sortedForSlot(devices: readonly DeviceRow[], slot: SlotRow, show: ShowSummary): DeviceRow[] {
  return [...devices].sort(
    (a, b) =>
      assignScore(a, slot, show) - assignScore(b, slot, show) || (a.name || a.mac).localeCompare(b.name || b.mac),
  );
}

export function AssignSheet({ show, slot, onClose }: { show: ShowSummary; slot: number | null; onClose: () => void }) {
  const t = useT();
  const devices = useSession((s) => s.devices);
  const lastPrepare = useSession((s) => s.lastPrepare);
  const row = slot === null ? undefined : show.slots.find((s) => s.slot === slot);
  if (!row) return <Sheet open={false} onClose={onClose} />;
  const refused = lastPrepare?.slots?.find(
    (s) => s.slot === row.slot && (s.error ?? '').startsWith(PROFILE_CONFIRM_PREFIX),
  );
  const current = row.mac ? devices.find((d) => d.mac === row.mac) : undefined;
  const assign = (mac: string | null) => {
    onClose();
    void session.setMapping(row.slot, mac);
  };
  return (
    <Sheet
      open
      onClose={onClose}
      title={t('show.assignTitle', { slot: row.slot + 1, name: row.name })}
      testId="assign-sheet"
    >
      {refused && (
        <div className="warnbox">
          <p>{refused.error}</p>
          <Button
            variant="primary"
            onClick={async () => {
              const s = await session.run((b) => b.mappingConfirmProfile(row.slot));
              if (s) useSession.setState({ session: s });
              onClose();
            }}
          >
            {t('show.reconfigure', {
              device: current?.name || (row.mac ? shortMac(row.mac) : ''),
              profile: row.profileId,
            })}
          </Button>
        </div>
      )}
      <div className="assign-actions">
        <Button onClick={() => assign('auto')}>{t('show.auto')}</Button>
        <Button variant="ghost" onClick={() => assign(null)}>
          {t('show.leaveUnassigned')}
        </Button>
      </div>
      <ul className="assign-list">
        {sortedForSlot(devices, row, show).map((d) => {
          const other = show.slots.find((o) => o.slot !== row.slot && o.mac === d.mac);
          const chosen = d.mac === row.mac;
          return (
            <li key={d.mac}>
              <button
                type="button"
                className={`assign-row${chosen ? ' chosen' : ''}`}
                aria-pressed={chosen}
                data-testid={`assign-${d.mac}`}
                onClick={() => assign(d.mac)}
              >
                <span className={`dot${d.online ? ' on' : ''}`} aria-hidden />
                <span className="assign-main">
                  <span>{d.name || shortMac(d.mac)}</span>
                  <span className="t-caption muted">
                    {[d.profileId ?? '', t('show.led', { n: d.pixelCount ?? 0 }), shortMac(d.mac)]
                      .filter(Boolean)
                      .join(' · ')}
                  </span>
                </span>
                {d.batteryPct !== null && d.batteryPct !== undefined && (
                  <span className="t-caption">{d.batteryPct}%</span>
                )}
                {other && <span className="t-caption muted">→ {other.name}</span>}
              </button>
            </li>
          );
        })}
      </ul>
      <Button
        variant="ghost"
        block
        onClick={() => {
          onClose();
          void session.resetMapping();
        }}
      >
        {t('show.resetMapping')}
      </Button>
    </Sheet>
  );
}
