// The pre-show checklist tab: the summary card with Recheck, then the checks by group with their
// fix buttons. Diagnostics and the props' key reports are read on showing, every 5 s while shown
// and on Recheck; everything else comes from the stores.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { AlertTriangle, CheckCircle2, Info, XCircle } from 'lucide-react';
import type { DeviceKeyStatus, PlatformStatus } from '../../binding/api.gen';
import { buildChecks, GROUP_ORDER, type Check, type CheckAction, type CheckLevel } from '../../gig/checks';
import { useGig } from '../../gig/gigStore';
import { useLang } from '../../i18n/current';
import { useT } from '../../i18n/useT';
import { nav } from '../../nav/navStore';
import { session, useSession } from '../../session/sessionStore';
import { Button } from '../../ui/Button';
import { Card } from '../../ui/small';

export const CHECK_POLL_MS = 5000;

interface Reads {
  platform: Partial<PlatformStatus> | null;
  keys: DeviceKeyStatus[] | null;
}

/** The platform part of a diagnostics answer, or null when there is none. */
export function platformOf(diag: unknown): Partial<PlatformStatus> | null {
  const p = (diag as { platform?: unknown } | null)?.platform;
  return p && typeof p === 'object' ? (p as Partial<PlatformStatus>) : null;
}

const MARK: Record<CheckLevel, typeof CheckCircle2> = {
  ok: CheckCircle2,
  warn: AlertTriangle,
  fail: XCircle,
  info: Info,
};

function useChecklistReads(): [Reads, boolean, () => Promise<void>] {
  const [reads, setReads] = useState<Reads>({ platform: null, keys: null });
  const [busy, setBusy] = useState(false);
  const read = useCallback(async () => {
    const b = useSession.getState().backend;
    if (!b) return;
    const [diag, keys] = await Promise.all([
      b.diagnostics().catch(() => null),
      b.netKeyStatuses(null).catch(() => null),
    ]);
    setReads({ platform: platformOf(diag), keys: Array.isArray(keys) ? keys : null });
  }, []);
  useEffect(() => {
    void read();
    const id = setInterval(() => void read(), CHECK_POLL_MS);
    return () => clearInterval(id);
  }, [read]);
  const recheck = async () => {
    setBusy(true);
    await read();
    setBusy(false);
  };
  return [reads, busy, recheck];
}

function ActionButton({ action, onDone }: { action: CheckAction; onDone: () => void }) {
  const t = useT();
  const preparing = useSession((s) => s.preparing);
  const go = async () => {
    switch (action) {
      case 'prepare':
        await session.prepare(false);
        break;
      case 'devices':
        nav.tab('props');
        break;
      case 'openShow':
        nav.tab('shows');
        break;
      case 'settings':
      case 'protect':
        nav.push('settings');
        break;
      case 'battery':
        await session.run((b) => b.requestBatteryExemption());
        onDone();
        break;
      default:
        await session.run((b) => b.openSystemSettings(action));
    }
  };
  return (
    <Button
      size="sm"
      busy={action === 'prepare' && preparing}
      onClick={() => void go()}
      data-testid={`check-action-${action}`}
    >
      {t(`pre.action.${action}`)}
    </Button>
  );
}

function CheckRow({ check, onDone }: { check: Check; onDone: () => void }) {
  const t = useT();
  const Mark = MARK[check.level];
  return (
    <li className={`gig-check-row level-${check.level}`} data-testid={`check-${check.id}`} data-level={check.level}>
      <Mark size={18} aria-label={t(`pre.level.${check.level}`)} className={`gig-mark-${check.level}`} />
      <span className="gig-grow">{t(check.key, check.params)}</span>
      {check.action && check.level !== 'ok' && <ActionButton action={check.action} onDone={onDone} />}
    </li>
  );
}

export function ChecklistTab() {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const [reads, busy, recheck] = useChecklistReads();
  const sess = useSession((s) => s.session);
  const devicesByMac = useSession((s) => s.devicesByMac);
  const net = useSession((s) => s.net);
  const info = useSession((s) => s.info);
  const keepScreenOn = useSession((s) => s.settings.keepScreenOn);
  const run = useGig((s) => s.run);
  const summary = useMemo(
    () =>
      buildChecks({
        session: sess,
        devicesByMac,
        net,
        keyReports: reads.keys,
        platform: reads.platform,
        mobile: info?.mobile ?? false,
        firmwareVersion: info?.firmwareVersion ?? null,
        keepScreenOn,
        run,
        lang,
      }),
    [sess, devicesByMac, net, reads, info, keepScreenOn, run, lang],
  );
  return (
    <div className="gig-checklist" data-testid="checklist-tab">
      <Card className={summary.ready ? 'gig-summary ready' : 'gig-summary'}>
        <div data-testid="check-summary" data-ready={summary.ready}>
          <h2 className="t-h3">{summary.ready ? t('pre.ready') : t('pre.notReady')}</h2>
          <div className="gig-row">
            <span className="muted">{t('pre.counts', { fail: summary.fail, warn: summary.warn })}</span>
            <Button size="sm" busy={busy} onClick={() => void recheck()} data-testid="check-recheck">
              {t('pre.recheck')}
            </Button>
          </div>
        </div>
      </Card>
      {GROUP_ORDER.map((g) => {
        const rows = summary.checks.filter((c) => c.group === g);
        if (rows.length === 0) return null;
        return (
          <section key={g} className="gig-check-group" data-testid={`check-group-${g}`}>
            <h3 className="t-caption muted">{t(`pre.group.${g}`)}</h3>
            <ul>
              {rows.map((c) => (
                <CheckRow key={c.id} check={c} onDone={() => void recheck()} />
              ))}
            </ul>
          </section>
        );
      })}
    </div>
  );
}
