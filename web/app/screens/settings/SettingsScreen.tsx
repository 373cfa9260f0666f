// The Settings screen: the application settings saved on every change through the session
// store, the phone's permissions, the places of the network-key, show-control, remote-control and
// account sections, the live UDP diagnostics (read every 2 s while the screen is shown) and About.
import { useEffect, useState, type ReactNode } from 'react';
import { useLang } from '../../i18n/current';
import type { Lang } from '../../i18n/i18n';
import { useT } from '../../i18n/useT';
import { currentEntry, useNav } from '../../nav/navStore';
import type { ScreenProps } from '../../nav/routes';
import { intro } from '../../onboarding/intro';
import { prefs } from '../../onboarding/prefs';
import { session, useSession, type Settings } from '../../session/sessionStore';
import { Button } from '../../ui/Button';
import { haptics } from '../../ui/haptics';
import { Pill, Segmented, Switch } from '../../ui/small';
import { RemoteHostSection } from '../gig/RemoteHostSection';
import { NetKeySection } from '../netkey/NetKeySection';
import { registerSettingsSection, SECTION_PLACES, settingsSection } from './sections';

registerSettingsSection('networkKey', NetKeySection);
registerSettingsSection('remoteControl', RemoteHostSection);
import {
  aboutLine,
  DIAGNOSTICS_POLL_MS,
  diagnosticsCells,
  fmtSignedMs,
  isMobilePlatform,
  LATENCY_NUDGE_MS,
  LATENCY_SLIDER_MS,
  nudgeLatency,
  orderPermissions,
  permState,
  permTone,
  readDiagnostics,
  type Diagnostics,
} from './settingsModel';
import './settings.css';

const save = (patch: Partial<Settings>) => void session.saveSettings(patch);

function Section({ title, children, testId }: { title: string; children: ReactNode; testId?: string }) {
  return (
    <section className="set-section card" data-testid={testId}>
      <h2 className="t-h3">{title}</h2>
      {children}
    </section>
  );
}

function Row({ label, hint, children }: { label: string; hint?: string; children?: ReactNode }) {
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

/** A slider that keeps its value while dragged, follows the stored value otherwise, saves on release. */
function ReleaseSlider(props: {
  value: number;
  min: number;
  max: number;
  step: number;
  label: string;
  show: (v: number) => string;
  onCommit: (v: number) => void;
  testId: string;
}) {
  const [local, setLocal] = useState<number | null>(null);
  const shown = local ?? props.value;
  const commit = () => {
    if (local === null) return;
    setLocal(null);
    if (local !== props.value) props.onCommit(local);
  };
  const pct = ((Math.min(props.max, Math.max(props.min, shown)) - props.min) / (props.max - props.min)) * 100;
  return (
    <div className="set-slider">
      <input
        type="range"
        className="range"
        aria-label={props.label}
        aria-valuetext={props.show(shown)}
        data-testid={props.testId}
        min={props.min}
        max={props.max}
        step={props.step}
        value={Math.min(props.max, Math.max(props.min, shown))}
        style={{ background: `linear-gradient(90deg, var(--accent) ${pct}%, var(--s4) ${pct}%)` }}
        onChange={(e) => {
          haptics.trigger('selection');
          setLocal(Number(e.target.value));
        }}
        onPointerUp={commit}
        onKeyUp={commit}
        onBlur={commit}
      />
      <output className="mono" data-testid={`${props.testId}-value`}>
        {props.show(shown)}
      </output>
    </div>
  );
}

/** Whether this route is the one on top of the current tab. */
function useShown(routeId: string): boolean {
  return useNav((s) => currentEntry(s).id === routeId);
}

function useDiagnostics(active: boolean): Diagnostics | null {
  const backend = useSession((s) => s.backend);
  const [diag, setDiag] = useState<Diagnostics | null>(null);
  useEffect(() => {
    if (!active || !backend) return;
    let alive = true;
    const read = () =>
      backend.diagnostics().then(
        (raw) => alive && setDiag(readDiagnostics(raw)),
        () => undefined,
      );
    void read();
    const h = setInterval(() => void read(), DIAGNOSTICS_POLL_MS);
    return () => {
      alive = false;
      clearInterval(h);
    };
  }, [active, backend]);
  return diag;
}

function LanguageSection({ settings }: { settings: Settings }) {
  const t = useT();
  return (
    <Section title={t('set.language')}>
      <Segmented
        label={t('set.language')}
        value={settings.language === 'en' ? 'en' : 'cs'}
        options={[
          { value: 'cs', label: 'Čeština' },
          { value: 'en', label: 'English' },
        ]}
        onChange={(language) => {
          prefs.set({ langChosen: true });
          save({ language });
        }}
      />
    </Section>
  );
}

const COUNTDOWNS = [0, 3, 5, 10] as const;

function AudioSection({ settings }: { settings: Settings }) {
  const t = useT();
  const lat = settings.latencyOffsetMs;
  return (
    <Section title={t('set.audio')}>
      <Row label={t('set.playAudio')}>
        <Switch label={t('set.playAudio')} checked={settings.playAudio} onChange={(playAudio) => save({ playAudio })} />
      </Row>
      <Row label={t('set.volume')}>
        <ReleaseSlider
          testId="set-volume"
          label={t('set.volume')}
          min={0}
          max={100}
          step={1}
          value={Math.round(settings.volume * 100)}
          show={(v) => `${v}\u00a0%`}
          onCommit={(v) => save({ volume: v / 100 })}
        />
      </Row>
      <Row label={t('set.latency')} hint={t('set.latencyHint')}>
        <ReleaseSlider
          testId="set-latency"
          label={t('set.latency')}
          min={-LATENCY_SLIDER_MS}
          max={LATENCY_SLIDER_MS}
          step={5}
          value={lat}
          show={fmtSignedMs}
          onCommit={(latencyOffsetMs) => save({ latencyOffsetMs })}
        />
        <div className="set-nudge">
          <Button
            size="sm"
            data-testid="set-latency-minus"
            aria-label={t('set.latencyMinus')}
            onClick={() => save({ latencyOffsetMs: nudgeLatency(lat, -LATENCY_NUDGE_MS) })}
          >
            −10
          </Button>
          <Button
            size="sm"
            data-testid="set-latency-plus"
            aria-label={t('set.latencyPlus')}
            onClick={() => save({ latencyOffsetMs: nudgeLatency(lat, LATENCY_NUDGE_MS) })}
          >
            +10
          </Button>
        </div>
      </Row>
      <Row label={t('set.countdown')}>
        <Segmented
          label={t('set.countdown')}
          value={String(settings.countdownS)}
          options={COUNTDOWNS.map((s) => ({ value: String(s), label: s === 0 ? t('set.off') : `${s}\u00a0s` }))}
          onChange={(v) => save({ countdownS: Number(v) })}
        />
      </Row>
    </Section>
  );
}

function DisplaySection({ settings, mobile }: { settings: Settings; mobile: boolean }) {
  const t = useT();
  return (
    <Section title={t('set.display')}>
      <Row label={t('set.keepScreenOn')}>
        <Switch
          label={t('set.keepScreenOn')}
          checked={settings.keepScreenOn}
          onChange={(keepScreenOn) => {
            save({ keepScreenOn });
            void session.run((b) => b.setKeepScreenOn(keepScreenOn).catch(() => undefined));
          }}
        />
      </Row>
      {mobile && (
        <Row label={t('set.battery')} hint={t('set.batteryHint')}>
          <Button size="sm" onClick={() => void session.run((b) => b.requestBatteryExemption())}>
            {t('set.allow')}
          </Button>
        </Row>
      )}
    </Section>
  );
}

function PermissionsSection() {
  const t = useT();
  const states = useSession((s) => s.permissions?.states) ?? {};
  return (
    <Section title={t('set.permissions')} testId="set-permissions">
      {orderPermissions(states).map((name) => {
        const st = permState(states[name]);
        return (
          <Row key={name} label={t(`perm.${name}`)}>
            <Pill tone={permTone(st)}>{t(`perm.state.${st}`)}</Pill>
          </Row>
        );
      })}
      <Row label={t('set.requestPerms')}>
        <Button
          size="sm"
          onClick={async () => {
            const answer = await session.run((b) => b.requestPermissions());
            if (answer) useSession.setState({ permissions: answer });
          }}
        >
          {t('set.allow')}
        </Button>
      </Row>
      <Row label={t('set.openAppSettings')}>
        <Button size="sm" onClick={() => void session.run((b) => b.openAppSettings())}>
          {t('set.open')}
        </Button>
      </Row>
    </Section>
  );
}

const UPLOADS = [2, 4, 8, 16] as const;

function NetworkSection({ settings, diag }: { settings: Settings; diag: Diagnostics | null }) {
  const t = useT();
  const choices = [
    { ip: null as string | null, name: t('set.allInterfaces'), shown: '0.0.0.0' },
    ...(diag?.interfaces ?? [])
      .filter((i) => !i.loopback)
      .map((i) => ({ ip: i.ip as string | null, name: i.name, shown: i.ip })),
  ];
  // The stored address stays listed while the diagnostics have not named it (yet).
  if (settings.interfaceIp && !choices.some((c) => c.ip === settings.interfaceIp))
    choices.push({ ip: settings.interfaceIp, name: settings.interfaceIp, shown: settings.interfaceIp });
  return (
    <Section title={t('set.network')}>
      <div className="set-label">{t('set.interface')}</div>
      <div role="radiogroup" aria-label={t('set.interface')} className="set-ifaces" data-testid="set-interfaces">
        {choices.map((c) => (
          <button
            key={c.ip ?? 'all'}
            type="button"
            role="radio"
            aria-checked={settings.interfaceIp === c.ip}
            className="row-item"
            onClick={() => {
              haptics.trigger('selection');
              save({ interfaceIp: c.ip });
            }}
          >
            <span className="main">
              <span>{c.name}</span>
              <span className="t-caption muted mono"> {c.shown}</span>
            </span>
            {settings.interfaceIp === c.ip && <span aria-hidden>✓</span>}
          </button>
        ))}
      </div>
      <Row label={t('set.broadcast')} hint={t('set.broadcastHint')}>
        <Switch label={t('set.broadcast')} checked={settings.broadcast} onChange={(broadcast) => save({ broadcast })} />
      </Row>
      <Row label={t('set.mdns')}>
        <Switch label={t('set.mdns')} checked={settings.mdns} onChange={(mdns) => save({ mdns })} />
      </Row>
      <Row label={t('set.uploads')}>
        <Segmented
          label={t('set.uploads')}
          value={String(settings.uploadConcurrency)}
          options={UPLOADS.map((n) => ({ value: String(n), label: String(n) }))}
          onChange={(v) => save({ uploadConcurrency: Number(v) })}
        />
      </Row>
      <Row label={t('set.legacyBridge')} hint={t('set.legacyBridgeHint')}>
        <Switch
          label={t('set.legacyBridge')}
          checked={settings.legacyBridge}
          onChange={(legacyBridge) => save({ legacyBridge })}
        />
      </Row>
    </Section>
  );
}

function DiagnosticsSection({ diag, lang }: { diag: Diagnostics | null; lang: Lang }) {
  const t = useT();
  return (
    <Section title={t('set.diag')} testId="set-diagnostics">
      <dl className="set-diag">
        {diagnosticsCells(diag, lang).map((c) => (
          <div key={c.key}>
            <dt className="t-caption muted">{t(c.key)}</dt>
            <dd className="mono">{c.value}</dd>
          </div>
        ))}
      </dl>
    </Section>
  );
}

function AboutSection() {
  const t = useT();
  const info = useSession((s) => s.info);
  const boards = info?.firmwareBoards ?? [];
  return (
    <Section title={t('set.about')}>
      <p data-testid="set-about">{aboutLine(info?.version, info?.platform)}</p>
      <Row label={t('set.showIntro')} hint={t('set.showIntroHint')}>
        <Button size="sm" onClick={() => intro.openIntro()}>
          {t('set.open')}
        </Button>
      </Row>
      <Row label={t('set.firmware')}>
        <span className="mono">
          {`${info?.firmwareVersion || '?'} \u00b7 ${boards.length ? boards.join(', ') : '\u2014'}`}
        </span>
      </Row>
    </Section>
  );
}

export default function SettingsScreen({ routeId }: ScreenProps) {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const settings = useSession((s) => s.settings);
  const info = useSession((s) => s.info);
  const mobile = isMobilePlatform(info?.platform, info?.mobile);
  const diag = useDiagnostics(useShown(routeId));
  return (
    <div className="set-screen" data-testid="screen-settings">
      <h1 className="screen-title" tabIndex={-1}>
        {t('nav.settings')}
      </h1>
      <LanguageSection settings={settings} />
      <AudioSection settings={settings} />
      <DisplaySection settings={settings} mobile={mobile} />
      {mobile && <PermissionsSection />}
      <NetworkSection settings={settings} diag={diag} />
      {SECTION_PLACES.map((place) => {
        const Filled = settingsSection(place);
        return Filled ? <Filled key={place} /> : null;
      })}
      <DiagnosticsSection diag={diag} lang={lang} />
      <AboutSection />
    </div>
  );
}
