// The set-list tab: the resume offer, the sets with their items, totals and missing shows, the
// editor sheet and the preflight sheet; while a set runs, the runner takes the list's place.
import { useState } from 'react';
import { Music, Waves } from 'lucide-react';
import type { SetList } from '../../binding/api.gen';
import { findEntry, gig, missingItems, setDurationMs, useGig } from '../../gig/gigStore';
import { fmtShowTimeShort } from '../../i18n/i18n';
import { useT } from '../../i18n/useT';
import { useSession } from '../../session/sessionStore';
import { Button } from '../../ui/Button';
import { Confirm } from '../../ui/Confirm';
import { Card } from '../../ui/small';
import { PreflightSheet } from './PreflightSheet';
import { SetEditor } from './SetEditor';
import { SetRunner } from './SetRunner';

function emptySet(): SetList {
  return { id: '', name: '', notes: '', items: [], createdAt: 0, updatedAt: 0 };
}

function SetCard({ list, onEdit, onDelete }: { list: SetList; onEdit: () => void; onDelete: () => void }) {
  const t = useT();
  const library = useSession((s) => s.library);
  const busy = useGig((s) => s.busy);
  const missing = missingItems(list, library);
  const empty = list.items.length === 0;
  return (
    <Card className="gig-set">
      <div data-testid="set-card">
        <h2 className="t-h3">{list.name}</h2>
        <div className="t-caption muted">
          {t('setl.shows', { n: list.items.length })} ·{' '}
          {t('setl.total', { t: fmtShowTimeShort(setDurationMs(list, library)) })}
          {missing > 0 && (
            <span className="gig-danger" data-testid="set-missing">
              {' '}
              · {t('setl.missing', { n: missing })}
            </span>
          )}
        </div>
        {list.notes && <p className="gig-notes">{list.notes}</p>}
        <ol className="gig-items">
          {list.items.map((it) => {
            const show = findEntry(library, it.showId);
            return (
              <li key={it.id}>
                {it.kind === 'jam' ? (
                  <Waves size={14} aria-label={t('run.jam')} />
                ) : (
                  <Music size={14} aria-hidden="true" />
                )}{' '}
                {show ? show.name : <span className="gig-danger">{t('setl.showMissing')}</span>}
                {it.notes && <span className="muted"> — {it.notes}</span>}
              </li>
            );
          })}
        </ol>
        <div className="gig-actions">
          <Button size="sm" onClick={onEdit}>
            {t('setl.edit')}
          </Button>
          <Button size="sm" variant="ghost" onClick={onDelete}>
            {t('setl.delete')}
          </Button>
          <Button size="sm" disabled={empty} onClick={() => void gig.preflightSet(list.id)} data-testid="set-preflight">
            {t('setl.preflight')}
          </Button>
          <Button
            size="sm"
            variant="primary"
            disabled={empty}
            busy={busy}
            onClick={() => void gig.startSet(list.id)}
            data-testid="set-start"
          >
            {t('setl.start')}
          </Button>
        </div>
      </div>
    </Card>
  );
}

export function SetlistTab() {
  const t = useT();
  const sets = useGig((s) => s.sets);
  const run = useGig((s) => s.run);
  const resume = useGig((s) => s.resume);
  const [editing, setEditing] = useState<SetList | null>(null);
  const [deleting, setDeleting] = useState<SetList | null>(null);

  if (run) return <SetRunner run={run} />;

  const resumeSet = resume ? sets.find((s) => s.id === resume.setId) : undefined;
  return (
    <div className="gig-setlists" data-testid="setlist-tab">
      {resume && resumeSet && (
        <Button
          block
          variant="primary"
          onClick={() => void gig.startSet(resumeSet.id, resume.index)}
          data-testid="set-resume"
        >
          {t('setl.resume', { name: resumeSet.name, i: resume.index + 1 })}
        </Button>
      )}
      {sets.length === 0 && (
        <Card>
          <h2 className="t-h3">{t('setl.empty')}</h2>
          <p className="muted">{t('setl.emptyBody')}</p>
        </Card>
      )}
      {sets.map((s) => (
        <SetCard key={s.id} list={s} onEdit={() => setEditing(s)} onDelete={() => setDeleting(s)} />
      ))}
      <Button block onClick={() => setEditing(emptySet())} data-testid="set-new">
        {t('setl.new')}
      </Button>
      <SetEditor initial={editing} onClose={() => setEditing(null)} />
      <PreflightSheet />
      <Confirm
        open={deleting !== null}
        title={t('setl.deleteAsk', { name: deleting?.name ?? '' })}
        confirmText={t('setl.delete')}
        danger
        onCancel={() => setDeleting(null)}
        onConfirm={() => {
          const id = deleting?.id;
          setDeleting(null);
          if (id) void gig.deleteSet(id);
        }}
        testId="set-delete-ask"
      />
    </div>
  );
}
