// The gig screen: the tab bar with its dots (a set runs; connected to a primary) over the set
// list with its runner, the pre-show checklist and the remote-control tab.
import type { KeyboardEvent } from 'react';
import { gig, useGig, type GigTab } from '../../gig/gigStore';
import { useT } from '../../i18n/useT';
import type { ScreenProps } from '../../nav/routes';
import { ChecklistTab } from './ChecklistTab';
import { RemoteTab } from './RemoteTab';
import { SetlistTab } from './SetlistTab';
import './gig.css';

const TABS: readonly GigTab[] = ['setlist', 'checklist', 'remote'];

export default function GigScreen(_props: ScreenProps) {
  const t = useT();
  const tab = useGig((s) => s.tab);
  const running = useGig((s) => s.run !== null);
  const connected = useGig((s) => s.remote?.status === 'connected');
  const dot = (id: GigTab) => (id === 'setlist' && running) || (id === 'remote' && connected);
  const onKey = (e: KeyboardEvent) => {
    const i = TABS.indexOf(tab);
    const step = e.key === 'ArrowRight' ? 1 : e.key === 'ArrowLeft' ? -1 : 0;
    if (!step) return;
    e.preventDefault();
    const next = TABS[(i + step + TABS.length) % TABS.length] as GigTab;
    gig.setTab(next);
    document.getElementById(`gig-tab-${next}`)?.focus();
  };
  return (
    <section className="gig-screen" data-testid="screen-gig">
      <h1 className="screen-title" tabIndex={-1}>
        {t('gig.title')}
      </h1>
      <div className="gig-tabs" role="tablist" aria-label={t('gig.tabs')} onKeyDown={onKey}>
        {TABS.map((id) => (
          <button
            key={id}
            id={`gig-tab-${id}`}
            type="button"
            role="tab"
            aria-selected={tab === id}
            aria-controls={`gig-panel-${id}`}
            tabIndex={tab === id ? 0 : -1}
            data-testid={`gig-tab-${id}`}
            onClick={() => gig.setTab(id)}
          >
            {t(`gig.tab.${id}`)}
            {dot(id) && <span className="gig-dot" data-testid={`gig-dot-${id}`} aria-hidden="true" />}
          </button>
        ))}
      </div>
      <div id={`gig-panel-${tab}`} role="tabpanel" aria-labelledby={`gig-tab-${tab}`} className="gig-panel">
        {tab === 'setlist' && <SetlistTab />}
        {tab === 'checklist' && <ChecklistTab />}
        {tab === 'remote' && <RemoteTab />}
      </div>
    </section>
  );
}
