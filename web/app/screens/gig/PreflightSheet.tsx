// The set preflight sheet: progress while the back end uploads every show of the set, then the
// report per item. It cannot be closed while the preflight runs.
import { Check, X } from 'lucide-react';
import { gig, useGig } from '../../gig/gigStore';
import { fmtNumber } from '../../i18n/i18n';
import { useT } from '../../i18n/useT';
import { useLang } from '../../i18n/current';
import { Sheet } from '../../ui/Sheet';

export function PreflightSheet() {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const running = useGig((s) => s.preflighting !== null);
  const progress = useGig((s) => s.preflightProgress);
  const report = useGig((s) => s.preflightReport);
  const secs = (ms: number) => `${fmtNumber(ms / 1000, lang, 1)} s`;
  const open = running || report !== null;
  return (
    <Sheet
      open={open}
      onClose={() => gig.closePreflight()}
      locked={running}
      noClose={running}
      title={t('pf.title')}
      testId="preflight-sheet"
    >
      {running && (
        <div className="gig-pf-progress" data-testid="preflight-progress">
          <div>
            {progress && progress.done < progress.total
              ? t('pf.uploading', { i: progress.done + 1, n: progress.total, name: progress.name })
              : t('pf.preparing')}
          </div>
          <progress max={Math.max(1, progress?.total ?? 1)} value={progress?.done ?? 0} aria-label={t('pf.title')} />
        </div>
      )}
      {report && (
        <div data-testid="preflight-report">
          <h3 className={report.ok ? 'gig-ok' : 'gig-danger'}>{report.ok ? t('pf.allReady') : t('pf.notReady')}</h3>
          <ol className="gig-pf-items">
            {report.items.map((it) => (
              <li key={`${it.index}-${it.itemId}`} data-testid="preflight-item">
                <span className="gig-pf-head">
                  <span>{it.index + 1}.</span>
                  {it.ok ? (
                    <Check size={16} className="gig-ok" aria-label={t('pf.pass')} />
                  ) : (
                    <X size={16} className="gig-danger" aria-label={t('pf.fail')} />
                  )}
                  <span className="gig-grow">{it.name}</span>
                  <span className="mono">{secs(it.durationMs)}</span>
                </span>
                <span className="t-caption muted">
                  {t('pf.counts', { up: it.uploaded, skip: it.skipped, fail: it.failed + it.unassigned })}
                </span>
                {it.errors.map((e, i) => (
                  <span key={i} className="t-caption gig-danger">
                    {e}
                  </span>
                ))}
              </li>
            ))}
          </ol>
          <p className="t-caption">{t('pf.slowest', { t: secs(report.maxUploadMs) })}</p>
          <p className="t-caption muted">{t('pf.firstStays')}</p>
        </div>
      )}
    </Sheet>
  );
}
