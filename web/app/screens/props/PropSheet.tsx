// The sheet of one prop: its actions, security chips, the program's firmware images for its
// board, its details, and the firmware update from a chosen file with its signature sheet.
import { useEffect, useState } from 'react';
import type { DeviceRow, DeviceSecurityRow, FirmwareImageRow } from '../../binding/api.gen';
import { pushToast } from '../../errors/toasts';
import { useLang } from '../../i18n/current';
import { fmtBytes, fmtDuration, fmtNumber, fmtPercent } from '../../i18n/i18n';
import { useT } from '../../i18n/useT';
import { session, useSession } from '../../session/sessionStore';
import { Button } from '../../ui/Button';
import { Sheet } from '../../ui/Sheet';
import { fmtSync, shortMac } from '../play/readiness';
import { stateKey } from './model';
import { updateFirmware, useOta } from './ota';
import { Chip, Prompt, profileName } from './parts';
import { RadioSheet } from './RadioSheet';

function useLastRow(mac: string): DeviceRow | undefined {
  const live = useSession((s) => s.devicesByMac[mac]);
  const [last, setLast] = useState(live);
  useEffect(() => {
    if (live) setLast(live);
  }, [live]);
  return live ?? last;
}

function Details({ d }: { d: DeviceRow }) {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const q = (v: unknown) => (v === null || v === undefined ? '?' : String(v));
  const charging = d.charging ? t(`props.charging.${d.charging}`) : '?';
  const prof = profileName(d.profileId);
  const rows: [string, string][] = [
    ['MAC', d.mac],
    ['IP', `${d.ip}:${d.httpPort}`],
    [t('props.d.fw'), `${q(d.fw)} (${q(d.fwBuild)})`],
    [t('props.d.hw'), `rev ${q(d.hwRev)}`],
    [
      t('props.d.profile'),
      `${prof || '?'}${d.profileId && prof !== d.profileId ? ` (${d.profileId})` : ''} · ${q(d.pixelCount)} LED`,
    ],
    [
      t('props.d.battery'),
      `${d.batteryPct === null ? '?' : fmtPercent(d.batteryPct, lang)} · ${d.batteryMv === null ? '?' : `${d.batteryMv} mV`} · ${charging}`,
    ],
    [t('props.d.sync'), d.syncErrUs === null ? '?' : `± ${fmtSync(d.syncErrUs, lang)}`],
    [t('props.d.show'), d.showId ? `${d.showId} / ${q(d.showBuildId)}` : '—'],
    [t('props.d.state'), d.state ? t(stateKey(d.state)) : '?'],
    [t('props.d.temp'), d.tempC === null ? '?' : `${fmtNumber(d.tempC, lang, 1)} °C`],
    [t('props.d.uptime'), d.uptimeS === null ? '?' : fmtDuration(d.uptimeS)],
    [t('props.d.free'), d.freeShowBytes === null ? '?' : fmtBytes(d.freeShowBytes, lang)],
    [t('props.d.seen'), t('props.d.seenAgo', { s: fmtNumber((d.lastSeenMs ?? 0) / 1000, lang, 1) })],
  ];
  return (
    <dl className="props-details" data-testid="prop-details">
      {rows.map(([k, v]) => (
        <div key={k}>
          <dt className="muted">{k}</dt>
          <dd className="mono">{v}</dd>
        </div>
      ))}
    </dl>
  );
}

export function PropSheet({ mac, onClose }: { mac: string; onClose: () => void }) {
  const t = useT();
  const d = useLastRow(mac);
  const busy = useOta((s) => s.busy);
  const [security, setSecurity] = useState<DeviceSecurityRow | null>(null);
  const [images, setImages] = useState<FirmwareImageRow[] | null>(null);
  const [renaming, setRenaming] = useState(false);
  const [radio, setRadio] = useState(false);
  const [sigFor, setSigFor] = useState<string | null>(null);
  const online = !!d?.online;

  useEffect(() => {
    let live = true;
    setSecurity(null);
    if (!online) return;
    const b = useSession.getState().backend;
    b?.deviceSecurity([mac])
      .then((rows) => {
        if (live) setSecurity(rows?.find((r) => r.mac === mac) ?? rows?.[0] ?? null);
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [mac, online]);

  useEffect(() => {
    void session.run((b) => b.firmwareImages()).then((rows) => setImages(Array.isArray(rows) ? rows : []));
  }, [mac]);

  if (!d) return null;
  const name = d.name || shortMac(d.mac);
  const act = (fn: () => Promise<unknown>) => () => void session.run(fn);

  const custom = async () => {
    const b = useSession.getState().backend;
    if (!b) return;
    const path = await session.run(() => b.pickFirmwareFile());
    if (!path) return;
    if (security?.signedOta) setSigFor(path);
    else await updateFirmware([mac], { imagePath: path, force: true });
  };
  const board = security?.board;
  const mine = (images ?? []).filter((i) => !board || i.board === board);

  return (
    <>
      <Sheet open onClose={onClose} title={name} testId="prop-sheet">
        <div className="props-actions">
          <Button disabled={!online} onClick={act(() => useSession.getState().backend!.deviceIdentify(mac))}>
            {t('props.blink')}
          </Button>
          <Button disabled={!online} onClick={() => setRenaming(true)} data-testid="rename">
            {t('props.rename')}
          </Button>
          <Button disabled={!online} onClick={act(() => useSession.getState().backend!.deviceTest(mac, 1))}>
            {t('props.ledTest')}
          </Button>
          <Button
            disabled={!online}
            data-testid="selftest"
            onClick={async () => {
              const r = await session.run((b) => b.deviceSelftest(mac));
              if (!r) return;
              if (r.pass) pushToast('success', t('props.selftestOk', { msg: r.message }));
              else pushToast('warning', t('props.selftestBad', { msg: r.message }));
            }}
          >
            {t('props.selftest')}
          </Button>
          <Button
            disabled={!online || busy}
            busy={busy}
            data-testid="update-fw"
            onClick={() => updateFirmware([mac], { force: true })}
          >
            {t('props.updateFw')}
          </Button>
          <Button disabled={!online || busy} onClick={custom} data-testid="custom-fw">
            {t('props.customFw')}
          </Button>
          <Button disabled={!online} onClick={act(() => useSession.getState().backend!.deviceReboot(mac))}>
            {t('props.reboot')}
          </Button>
          <Button disabled={!online} onClick={() => setRadio(true)} data-testid="open-radio">
            {t('props.radio')}
          </Button>
          <Button
            variant="danger"
            data-testid="forget"
            onClick={async () => {
              const done = await session.run((b) => b.deviceForget(mac).then(() => true));
              if (done) onClose();
            }}
          >
            {t('props.forget')}
          </Button>
        </div>
        {security && !security.error && (
          <div className="props-chips" data-testid="security-chips">
            <Chip tone={security.signedOta ? 'success' : 'neutral'}>
              {t(security.signedOta ? 'props.sigRequired' : 'props.unsigned')}
            </Chip>
            {security.netKeySet !== null && security.netKeySet !== undefined && (
              <Chip tone={security.netKeySet ? 'success' : 'neutral'}>
                {t(security.netKeySet ? 'props.keyProtected' : 'props.noKey')}
              </Chip>
            )}
          </div>
        )}
        {mine.length > 0 && (
          <div className="props-images" data-testid="fw-images">
            <span className="muted">{t('props.bundled')}:</span>{' '}
            {mine.map((i) => (
              <span key={`${i.board}/${i.env}`} className="mono">
                {i.env} · {t(i.signed ? 'props.signed' : 'props.unsignedImg')}
                {i.enforcesSignature ? ` · ${t('props.signedOnly')}` : ''}
              </span>
            ))}
          </div>
        )}
        <Details d={d} />
      </Sheet>
      <Prompt
        open={renaming}
        title={t('props.newName')}
        initial={d.name}
        confirmText={t('common.save')}
        testId="rename-prompt"
        onCancel={() => setRenaming(false)}
        onSubmit={async (text) => {
          setRenaming(false);
          await session.run((b) => b.deviceRename(mac, text));
        }}
      />
      <Sheet open={sigFor !== null} onClose={() => setSigFor(null)} title={t('props.sigTitle')} testId="sig-sheet">
        <p>{t('props.sigBody')}</p>
        <p className="muted">{t('props.sigHint')}</p>
        <div className="confirm-buttons">
          <Button
            variant="ghost"
            data-testid="sig-skip"
            onClick={async () => {
              const path = sigFor as string;
              setSigFor(null);
              await updateFirmware([mac], { imagePath: path, force: true });
            }}
          >
            {t('props.sigSkip')}
          </Button>
          <Button
            variant="primary"
            data-testid="sig-pick"
            onClick={async () => {
              const b = useSession.getState().backend;
              const path = sigFor as string;
              const sig = b ? await session.run(() => b.pickSignatureFile()) : null;
              if (!sig) return;
              setSigFor(null);
              await updateFirmware([mac], { imagePath: path, force: true, sigPath: sig });
            }}
          >
            {t('props.sigPick')}
          </Button>
        </div>
      </Sheet>
      {radio && <RadioSheet d={d} onClose={() => setRadio(false)} />}
    </>
  );
}
