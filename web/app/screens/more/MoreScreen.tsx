// The More tab's root: show tools, the app's preferences and settings, help and feedback, and the
// version line.
import type { ReactNode } from 'react';
import { useT } from '../../i18n/useT';
import { nav } from '../../nav/navStore';
import { getRoute, type ScreenProps } from '../../nav/routes';
import { intro } from '../../onboarding/intro';
import { usePrefs, type Prefs } from '../../onboarding/prefs';
import { session, useSession } from '../../session/sessionStore';
import { haptics } from '../../ui/haptics';
import { ListRow, Segmented, Switch } from '../../ui/small';
import { platformName } from '../settings/settingsModel';
import type { FeedbackType } from './feedback';
import { FALLBACK_VERSION, feedbackSheet } from './feedbackStore';
import { rateApp } from './ReviewHost';
import './more.css';

function Group({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="card more-group">
      <h2 className="t-h3">{title}</h2>
      {children}
    </section>
  );
}

function PrefRow({ label, hint, field }: { label: string; hint?: string; field: keyof Prefs }) {
  const value = usePrefs((s) => s[field]) === true;
  return (
    <ListRow
      title={label}
      sub={hint}
      trailing={
        <Switch
          label={label}
          checked={value}
          onChange={(on) => {
            usePrefs.getState().set({ [field]: on });
            if (field === 'haptics' && on) haptics.trigger('success');
          }}
        />
      }
    />
  );
}

const HELP: { key: string; type: FeedbackType }[] = [
  { key: 'more.sendFeedback', type: 'feedback' },
  { key: 'more.reportBug', type: 'bug' },
  { key: 'more.suggest', type: 'feature' },
  { key: 'more.getHelp', type: 'support' },
];

export default function MoreScreen(_: ScreenProps) {
  const t = useT();
  const info = useSession((s) => s.info);
  const language = useSession((s) => s.settings.language);
  const showOpen = useSession((s) => s.session !== null);
  const version = info?.version || FALLBACK_VERSION;
  const go = (id: string) => () => nav.push(id);
  return (
    <div className="more-screen" data-testid="screen-more">
      <h1 className="screen-title" tabIndex={-1}>
        {t('nav.more')}
      </h1>
      <Group title={t('more.tools')}>
        <ListRow title={t('more.gig')} chevron onClick={go('gig')} />
        {showOpen ? (
          <ListRow title={t('more.jam')} chevron onClick={go('jam')} />
        ) : (
          <div className="row-item disabled" aria-disabled="true">
            <div className="main">
              <div>{t('more.jam')}</div>
              <div className="t-caption muted">{t('more.jamNeedsShow')}</div>
            </div>
          </div>
        )}
        <ListRow title={t('more.box')} chevron onClick={go('box')} />
        <ListRow title={t('more.showlog')} chevron onClick={go('showlog')} />
        <ListRow title={t('more.pledge')} chevron onClick={go('pledge')} />
        {getRoute('explore') && <ListRow title={t('more.explore')} chevron onClick={go('explore')} />}
      </Group>
      <Group title={t('more.app')}>
        <ListRow
          title={t('more.language')}
          trailing={
            <Segmented
              label={t('more.language')}
              value={language === 'en' ? 'en' : 'cs'}
              options={[
                { value: 'cs', label: 'Čeština' },
                { value: 'en', label: 'English' },
              ]}
              onChange={(lang) => {
                usePrefs.getState().set({ langChosen: true });
                void session.saveSettings({ language: lang });
              }}
            />
          }
        />
        <PrefRow label={t('more.haptics')} field="haptics" />
        <PrefRow label={t('more.stage')} hint={t('more.stageHint')} field="stage" />
        <PrefRow label={t('more.reduceMotion')} field="reducedMotion" />
        <PrefRow label={t('more.reduceTransparency')} field="reducedTransparency" />
        <ListRow title={t('more.settings')} chevron onClick={go('settings')} />
      </Group>
      <Group title={t('more.help')}>
        <ListRow title={t('more.whatsNew')} sub={t('wn.current', { v: version })} chevron onClick={go('whatsNew')} />
        {HELP.map((h) => (
          <ListRow key={h.type} title={t(h.key)} chevron onClick={() => feedbackSheet.open(h.type)} />
        ))}
        <ListRow title={t('more.rate')} onClick={() => void rateApp()} />
        <ListRow title={t('more.intro')} onClick={() => intro.openIntro()} />
      </Group>
      <p className="t-caption muted more-footer" data-testid="more-footer">
        {`Lumaforge Stagehand ${version}${info?.platform ? ` \u00b7 ${platformName(info.platform)}` : ''}`}
      </p>
    </div>
  );
}
