// The radio sheet: reads the prop's radio settings, edits mode, channel and group, shows the
// warnings in order, and applies the change once it is valid, differs and, when the prop would
// leave the router, the user has confirmed that.
import { useEffect, useState } from 'react';
import type { DeviceRow, RadioStatusView } from '../../binding/api.gen';
import { errorText } from '../../errors/classify';
import { pushToast } from '../../errors/toasts';
import { useLang } from '../../i18n/current';
import { useT } from '../../i18n/useT';
import { session, useSession } from '../../session/sessionStore';
import { Button } from '../../ui/Button';
import { Sheet } from '../../ui/Sheet';
import { Segmented, Switch } from '../../ui/small';
import { shortMac } from '../play/readiness';
import {
  canApply,
  formFrom,
  leavesRouter,
  parseChannel,
  parseGroup,
  radioValid,
  radioWarnings,
  type RadioForm,
  type RadioMode,
} from './model';

const WARN_KEY = {
  leave: 'radio.w.leave',
  channel: 'radio.w.channel',
  group: 'radio.w.group',
  rejoin: 'radio.w.rejoin',
  reboot: 'radio.w.reboot',
} as const;

export function RadioSheet({ d, onClose }: { d: DeviceRow; onClose: () => void }) {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const [st, setSt] = useState<RadioStatusView | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [form, setForm] = useState<RadioForm>({ mode: 'wifi', channel: '', group: '' });
  const [understood, setUnderstood] = useState(false);
  const [reboot, setReboot] = useState(true);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    const b = useSession.getState().backend;
    if (!b) return;
    b.deviceRadioGet(d.mac).then(
      (r) => {
        if (!live) return;
        setSt(r);
        setForm(formFrom(r));
      },
      (e) => {
        if (live) setError(errorText(e, lang).text);
      },
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [d.mac]);

  const setMode = (mode: RadioMode) => {
    setForm((f) => ({ ...f, mode }));
    setUnderstood(false);
  };
  const title = `${t('radio.title')} · ${d.name || shortMac(d.mac)}`;

  let body;
  if (error)
    body = (
      <p className="danger-text" data-testid="radio-error">
        {error}
      </p>
    );
  else if (!st) body = <p className="muted">{t('radio.reading')}</p>;
  else if (!st.supported) body = <p data-testid="radio-unsupported">{t('radio.unsupported')}</p>;
  else {
    const running = st.espnowUp ? 'ESP-NOW' : 'Wi-Fi';
    const storedEspnow = st.mode === 'espnow';
    const now = (
      <p data-testid="radio-now">
        {t('radio.now', { mode: running, channel: st.channel, group: st.group })}
        {storedEspnow !== st.espnowUp ? ` · ${t('radio.afterReboot')}` : ''}
      </p>
    );
    if (st.hub) body = now;
    else {
      const warnings = radioWarnings(st, form);
      const leaving = leavesRouter(st, form);
      const enabled = canApply(st, form, understood, d.online);
      const apply = async () => {
        setBusy(true);
        const change = {
          mode: form.mode,
          channel: parseChannel(form.channel),
          group: parseGroup(form.group),
        };
        const r = await session.run((b) => b.deviceRadioSet(d.mac, change, reboot));
        setBusy(false);
        if (!r) return;
        pushToast('success', t(r.rebooted ? 'radio.saved' : r.rebootRequired ? 'radio.savedLater' : 'radio.noChange'));
        onClose();
      };
      body = (
        <div className="radio-form">
          {now}
          <Segmented<RadioMode>
            label={t('radio.mode')}
            value={form.mode}
            onChange={setMode}
            options={[
              { value: 'wifi', label: t('radio.wifi') },
              { value: 'espnow', label: t('radio.espnow') },
            ]}
          />
          <label className="props-field">
            <span>{t('radio.channel')}</span>
            <input
              className="props-input"
              inputMode="numeric"
              value={form.channel}
              data-testid="radio-channel"
              onChange={(e) => setForm((f) => ({ ...f, channel: e.target.value }))}
            />
            <span className="t-caption muted">{t('radio.channelHint')}</span>
          </label>
          <label className="props-field">
            <span>{t('radio.group')}</span>
            <input
              className="props-input"
              inputMode="numeric"
              value={form.group}
              data-testid="radio-group"
              onChange={(e) => setForm((f) => ({ ...f, group: e.target.value }))}
            />
            <span className="t-caption muted">{t('radio.groupHint')}</span>
          </label>
          {!radioValid(form) && (
            <p className="danger-text" data-testid="radio-invalid">
              {t('radio.invalid')}
            </p>
          )}
          <ul className="radio-warnings" data-testid="radio-warnings">
            {warnings.map((w) => (
              <li key={w} data-warning={w} className={w === 'leave' ? 'strong' : ''}>
                {t(WARN_KEY[w])}
              </li>
            ))}
          </ul>
          {form.mode === 'espnow' && <p className="t-caption muted">{t('radio.recovery')}</p>}
          {leaving && (
            <div className="props-switch-row">
              <Switch checked={understood} onChange={setUnderstood} label={t('radio.understand')} />
              <span>{t('radio.understand')}</span>
            </div>
          )}
          <div className="props-switch-row">
            <Switch checked={reboot} onChange={setReboot} label={t('radio.rebootNow')} />
            <span>{t('radio.rebootNow')}</span>
          </div>
          <Button
            variant={leaving ? 'danger' : 'primary'}
            disabled={!enabled || busy}
            busy={busy}
            onClick={apply}
            data-testid="radio-apply"
          >
            {t('radio.apply')}
          </Button>
        </div>
      );
    }
  }
  return (
    <Sheet open onClose={onClose} title={title} testId="radio-sheet">
      {body}
    </Sheet>
  );
}
