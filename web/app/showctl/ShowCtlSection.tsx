// The "Show control" section of the Settings screen: timecode out, chasing incoming timecode, OSC
// control and DMX from the show. A choice saves at once together with any edited text field;
// text fields are saved by Apply. A rejected save reloads the view from the back end.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { pushToast } from '../errors/toasts';
import { tNow } from '../i18n/current';
import { useT } from '../i18n/useT';
import { Button } from '../ui/Button';
import { Pill, Segmented, Switch } from '../ui/small';
import { gig, useGig } from './gigLink';
import {
  chaseChip,
  DEFAULT_FREEWHEEL_S,
  draftOf,
  formatTimecode,
  freewheelChoices,
  mergeDraft,
  recordToSave,
  type Change,
  type Draft,
} from './model';
import './showctl.css';

const FPS = ['show', '24', '25', '29.97', '30'] as const;

function Row({ label, hint, children }: { label: ReactNode; hint?: ReactNode; children?: ReactNode }) {
  return (
    <div className="set-row">
      <div className="set-label">
        <div>{label}</div>
        {hint && <div className="t-caption muted">{hint}</div>}
      </div>
      {children}
    </div>
  );
}

function Field(props: {
  label: string;
  hint?: ReactNode;
  value: string;
  placeholder?: string;
  onChange: (v: string) => void;
  testId: string;
  inputMode?: 'numeric' | 'text';
}) {
  return (
    <label className="sc-field">
      <span>
        {props.label}
        {props.hint}
      </span>
      <input
        className="sc-input"
        type="text"
        value={props.value}
        placeholder={props.placeholder}
        inputMode={props.inputMode}
        data-testid={props.testId}
        onChange={(e) => props.onChange(e.target.value)}
      />
    </label>
  );
}

/** Saves the draft with one changed field; false when nothing was sent or the back end refused. */
export async function saveDraft(draft: Draft, change: Change, keep: (d: Draft) => void): Promise<boolean> {
  const record = recordToSave(draft, change);
  if (!record) {
    pushToast('error', tNow('showctl.badTimecode'));
    return false;
  }
  keep({ ...draft, settings: record });
  return gig.saveShowctl(record);
}

export function ShowCtlSection() {
  const t = useT();
  const view = useGig((s) => s.showctl);
  const chase = useGig((s) => s.chase);
  const stored = view?.settings ?? null;
  const [draft, setDraft] = useState<Draft | null>(() => (stored ? draftOf(stored) : null));
  // The texts as the stored settings last gave them: a text still equal to its baseline follows
  // the stored settings, one being edited is kept (a re-read must not wipe what is typed).
  const baseline = useRef<Draft | null>(draft);
  const storedKey = stored ? JSON.stringify(stored) : '';
  useEffect(() => {
    if (!stored) return;
    const next = draftOf(stored);
    const base = baseline.current;
    baseline.current = next;
    setDraft((cur) => (cur && base ? mergeDraft(cur, base, next) : next));
  }, [storedKey]);
  if (!view || !draft) return null;

  const s = draft.settings;
  const st = view.status;
  // A rejected save shows the stored settings again, texts included.
  const reload = () => {
    const v = useGig.getState().showctl;
    if (v) setDraft(draftOf(v.settings));
  };
  const save = (change: Change) =>
    void saveDraft(draft, change, setDraft).then((ok) => {
      if (!ok) reload();
    });
  const text = (k: 'offsetText' | 'feedbackText' | 'targetText' | 'hostText' | 'portText') => (v: string) =>
    setDraft({ ...draft, [k]: v });
  const triple = [
    { value: 'bundle' as const, label: t('showctl.fromShow') },
    { value: 'on' as const, label: t('showctl.on') },
    { value: 'off' as const, label: t('showctl.off') },
  ];
  const chaseView = chase ?? view.chase;
  const c = chaseChip(chaseView);
  const startMs = view.bundleTimecode?.startOffsetMs ?? 0;
  const dmx = view.bundleDmx;
  const fw = freewheelChoices(s.chaseFreewheelMs);

  return (
    <section className="set-section card" data-testid="showctl-section">
      <h2 className="t-h3">{t('showctl.title')}</h2>

      <Row
        label={
          <>
            {t('showctl.tcOut')}{' '}
            {st.timecodeRunning && <Pill tone="success">{st.timecodeNow ?? t('showctl.running')}</Pill>}
          </>
        }
        hint={t('showctl.tcOutHint')}
      >
        <Segmented
          label={t('showctl.tcOut')}
          value={s.timecodeOut}
          options={triple}
          onChange={(v) => save({ timecodeOut: v })}
        />
      </Row>
      <Field label={t('showctl.tcTarget')} value={draft.targetText} onChange={text('targetText')} testId="sc-target" />
      <Row label={t('showctl.fps')}>
        <Segmented
          label={t('showctl.fps')}
          value={s.timecodeFps === null ? 'show' : String(s.timecodeFps)}
          options={FPS.map((f) => ({ value: f, label: f === 'show' ? t('showctl.fromShow') : f }))}
          onChange={(v) => save({ timecodeFps: v === 'show' ? null : Number(v) })}
        />
      </Row>
      <Field
        label={t('showctl.offset')}
        hint={<span className="muted"> · {t('showctl.offsetHint')}</span>}
        value={draft.offsetText}
        placeholder={formatTimecode(startMs)}
        onChange={text('offsetText')}
        testId="sc-offset"
      />

      <Row
        label={
          <>
            {t('showctl.chase')} {c && <Pill tone={c.tone}>{t(c.key, { tc: c.tc })}</Pill>}
          </>
        }
        hint={t('showctl.chaseHint')}
      >
        <Segmented label={t('showctl.chase')} value={s.chase} options={triple} onChange={(v) => save({ chase: v })} />
      </Row>
      {chaseView?.active && (
        <div className="t-caption muted" data-testid="sc-chase-port">
          {t('showctl.udpPort', { p: chaseView.status?.localPort ?? s.chasePort })}
          {chaseView.status?.source ? ` · ${chaseView.status.source}` : ''}
          {!chaseView.clockInstalled ? ` · ${t('showctl.afterStop')}` : ''}
        </div>
      )}
      {chaseView?.error && <div className="sc-danger t-caption">{chaseView.error}</div>}
      <Row label={t('showctl.freewheel')}>
        <Segmented
          label={t('showctl.freewheel')}
          value={String(s.chaseFreewheelMs / 1000)}
          options={fw.map((n) => ({
            value: String(n),
            label: t('showctl.seconds', { s: n }) + (n === DEFAULT_FREEWHEEL_S ? '*' : ''),
          }))}
          onChange={(v) => save({ chaseFreewheelMs: Math.round(Number(v) * 1000) })}
        />
      </Row>
      <Row label={t('showctl.onLoss')} hint={t('showctl.lossNote', { s: DEFAULT_FREEWHEEL_S })}>
        <Segmented
          label={t('showctl.onLoss')}
          value={s.chaseOnLoss}
          options={[
            { value: 'continue' as const, label: t('showctl.loss.continue') + '*' },
            { value: 'stop' as const, label: t('showctl.loss.stop') },
            { value: 'pause' as const, label: t('showctl.loss.pause') },
          ]}
          onChange={(v) => save({ chaseOnLoss: v })}
        />
      </Row>

      <Row
        label={t('showctl.osc')}
        hint={
          st.oscRunning
            ? t('showctl.oscRunning', { port: st.oscPort ?? s.osc.port, n: st.oscSubscribers.length })
            : t('showctl.oscHint')
        }
      >
        <Switch label={t('showctl.osc')} checked={s.osc.enabled} onChange={(enabled) => save({ osc: { enabled } })} />
      </Row>
      {st.oscError && <div className="sc-danger t-caption">{st.oscError}</div>}
      <Field
        label={t('showctl.oscPort')}
        value={draft.portText}
        inputMode="numeric"
        onChange={(v) => text('portText')(v.replace(/\D/g, ''))}
        testId="sc-osc-port"
      />
      <Field
        label={t('showctl.feedback')}
        value={draft.feedbackText}
        placeholder="192.168.1.50:9001"
        onChange={text('feedbackText')}
        testId="sc-feedback"
      />

      <Row
        label={t('showctl.dmx')}
        hint={
          dmx && dmx.fixtures > 0
            ? t('showctl.dmxSummary', {
                f: dmx.fixtures,
                t: dmx.tracks,
                kind: dmx.kind === 'sacn' ? 'sACN' : 'Art-Net',
                host: dmx.host || '—',
                u: dmx.universe,
              })
            : t('showctl.noDmx')
        }
      >
        <Segmented
          label={t('showctl.dmx')}
          value={s.dmx === 'off' ? 'off' : 'bundle'}
          options={[
            { value: 'bundle' as const, label: t('showctl.fromShow') },
            { value: 'off' as const, label: t('showctl.off') },
          ]}
          onChange={(v) => save({ dmx: v })}
        />
      </Row>
      {st.dmxError && <div className="sc-danger t-caption">{st.dmxError}</div>}
      <Field
        label={t('showctl.dmxHost')}
        value={draft.hostText}
        placeholder={dmx?.host ?? ''}
        onChange={text('hostText')}
        testId="sc-dmx-host"
      />
      {st.dmxAvailable && (
        <>
          <Row
            label={t('showctl.arm')}
            hint={st.dmxSafeLatched ? t('showctl.dmxSafe') : st.dmxRunning ? t('showctl.running') : undefined}
          >
            <Switch label={t('showctl.arm')} checked={st.dmxArmed} onChange={(on) => void gig.armDmx(on)} />
          </Row>
          <div>
            <Button variant="secondary" size="sm" onClick={() => void gig.dmxSafe()}>
              {t('showctl.safeValues')}
            </Button>
          </div>
        </>
      )}
      <div>
        <Button
          variant="primary"
          data-testid="sc-apply"
          onClick={() => {
            void saveDraft(draft, {}, setDraft).then((ok) => {
              if (ok) pushToast('success', tNow('showctl.saved'));
              else reload();
            });
          }}
        >
          {t('showctl.apply')}
        </Button>
      </div>
    </section>
  );
}
