// The Shows screen: the library with its generated icons, the import from a file (the show-file
// dialog, or under the demo a file read in the page), the demo show, and each show's options.
import { useEffect, useRef, useState } from 'react';
import { MoreVertical } from 'lucide-react';
import type { ShowEntry } from '../../binding/api.gen';
import { pushToast } from '../../errors/toasts';
import { tNow, useLang } from '../../i18n/current';
import { fmtBytes, fmtDate, fmtShowTimeShort } from '../../i18n/i18n';
import { useT } from '../../i18n/useT';
import { nav } from '../../nav/navStore';
import type { ScreenProps } from '../../nav/routes';
import { intro, useIntro } from '../../onboarding/intro';
import { session, useSession } from '../../session/sessionStore';
import { Button } from '../../ui/Button';
import { Confirm } from '../../ui/Confirm';
import { Sheet } from '../../ui/Sheet';
import { Card, Pill } from '../../ui/small';
import { iconLook } from './icon';
import { ImportLinkSheet } from '../../community/ImportLinkSheet';
import { cameraAvailable } from '../../community/QrScanner';
import '../play/play.css';

export const DEMO_SHOW_URL = '/demo/demo.lfshow';

function ShowIcon({ name, open }: { name: string; open: boolean }) {
  const { a, b, petals } = iconLook(name);
  return (
    <svg className="show-icon" width={44} height={44} viewBox="-22 -22 44 44" aria-hidden>
      {open && <circle r={20.5} fill="none" stroke="var(--accent)" strokeWidth={2} />}
      {Array.from({ length: petals }, (_, i) => (
        <ellipse
          key={i}
          rx={5}
          ry={13}
          cy={-7}
          fill={i % 2 ? b : a}
          opacity={0.85}
          transform={`rotate(${(360 / petals) * i})`}
        />
      ))}
      <circle r={4} fill="#fff" opacity={0.9} />
    </svg>
  );
}

/** The platform's show-file dialog, or under the demo a file read in the page. */
function useFileImport() {
  const input = useRef<HTMLInputElement>(null);
  const backend = useSession((s) => s.backend);
  const demo = backend?.kind === 'demo';
  const pick = async () => {
    if (demo) {
      input.current?.click();
      return;
    }
    const path = await session.run((b) => b.pickShowFile());
    if (path) await session.importPath(path);
  };
  const hidden = demo ? (
    <input
      ref={input}
      type="file"
      hidden
      accept=".lfshow,.zip,application/zip"
      data-testid="file-input"
      onChange={async (e) => {
        const f = e.currentTarget.files?.[0];
        e.currentTarget.value = '';
        if (f) await session.importBytes(new Uint8Array(await f.arrayBuffer()), f.name);
      }}
    />
  ) : null;
  return { pick, hidden };
}

async function addDemoShow(): Promise<void> {
  const res = await fetch(DEMO_SHOW_URL).catch(() => null);
  if (!res || !res.ok) {
    pushToast('error', tNow('shows.demoFailed', { status: res?.status ?? 0 }));
    return;
  }
  await session.importBytes(new Uint8Array(await res.arrayBuffer()), 'demo.lfshow');
}

function OptionsSheet({ entry, onClose }: { entry: ShowEntry | null; onClose: () => void }) {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const [asking, setAsking] = useState(false);
  if (!entry) return <Sheet open={false} onClose={onClose} />;
  return (
    <>
      <Sheet open={!asking} onClose={onClose} title={entry.name} testId="show-options">
        <p className="t-caption muted">{entry.fileName}</p>
        <p className="t-caption muted mono">{t('shows.showId', { id: entry.showId })}</p>
        <p className="t-caption muted">{t('shows.imported', { date: fmtDate(entry.importedAt, lang, true) })}</p>
        <div className="options-actions">
          <Button
            variant="primary"
            onClick={async () => {
              await session.openShow(entry.id);
              onClose();
            }}
          >
            {t('shows.open')}
          </Button>
          <Button variant="danger" data-testid="show-delete" onClick={() => setAsking(true)}>
            {t('common.delete')}
          </Button>
        </div>
      </Sheet>
      <Confirm
        open={asking}
        danger
        title={t('shows.deleteAsk', { name: entry.name })}
        confirmText={t('common.delete')}
        testId="confirm-delete"
        onCancel={() => setAsking(false)}
        onConfirm={() => {
          setAsking(false);
          onClose();
          void session.deleteShow(entry.id);
        }}
      />
    </>
  );
}

/** The link sheet's opening: closed, or open with the scanner started or a link filled in. */
type LinkOpen = { scan: boolean; text: string } | null;

/** Takes the import the introduction (or a link) left for this screen, once. */
function usePendingImport(pickFile: () => Promise<void>, openLink: (o: LinkOpen) => void) {
  const pending = useIntro((s) => s.importRequest);
  const backend = useSession((s) => s.backend);
  useEffect(() => {
    if (pending === null || !backend) return;
    const kind = intro.takeImportRequest();
    if (kind === 'link') {
      openLink({ scan: false, text: intro.takePendingLink() ?? '' });
    } else if (kind === 'scan') {
      // The show's QR code where a camera scan is possible; elsewhere the show comes from a file.
      if (backend.canScanQr || cameraAvailable()) openLink({ scan: true, text: '' });
      else void pickFile();
    } else if (kind === 'file') {
      void pickFile();
    }
  }, [pending, backend, pickFile, openLink]);
}

export default function ShowsScreen(_props: ScreenProps) {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const library = useSession((s) => s.library);
  const openId = useSession((s) => s.session?.entry?.id ?? null);
  const importing = useSession((s) => s.importing);
  const [options, setOptions] = useState<ShowEntry | null>(null);
  const file = useFileImport();
  const backend = useSession((s) => s.backend);
  const canScan = !!backend?.canScanQr || cameraAvailable();
  const [link, setLink] = useState<LinkOpen>(null);
  usePendingImport(file.pick, setLink);
  return (
    <section className="shows-screen" data-testid="screen-shows">
      <header className="shows-header">
        <div>
          <div className="kicker">{t('shows.count', { n: library.length })}</div>
          <h1 className="screen-title" tabIndex={-1}>
            {t('shows.title')}
          </h1>
        </div>
        <Button size="sm" onClick={() => nav.push('gig')}>
          {t('nav.gig')}
        </Button>
      </header>
      {file.hidden}
      {library.length > 0 ? (
        <>
          <div className="add-row">
            {canScan && (
              <Button size="sm" onClick={() => setLink({ scan: true, text: '' })} data-testid="add-qr">
                {t('shows.qr')}
              </Button>
            )}
            <Button
              size="sm"
              busy={importing}
              disabled={importing}
              onClick={() => void file.pick()}
              data-testid="add-file"
            >
              {t('shows.file')}
            </Button>
            <Button size="sm" onClick={() => setLink({ scan: false, text: '' })} data-testid="add-link">
              {t('shows.link')}
            </Button>
          </div>
          <ul className="show-list">
            {library.map((e) => (
              <li key={e.id} className="show-row" data-testid={`show-${e.id}`}>
                <button
                  type="button"
                  className="show-open"
                  onClick={() => void session.openShow(e.id)}
                  data-testid="show-row-open"
                >
                  <ShowIcon name={e.name} open={e.id === openId} />
                  <span className="show-main">
                    <span className="show-name">
                      {e.name} {e.id === openId && <Pill tone="accent">{t('shows.openChip')}</Pill>}
                    </span>
                    <span className="t-caption muted">
                      {fmtShowTimeShort(e.durationMs)} · {t('shows.devices', { n: e.deviceCount })} ·{' '}
                      {e.hasAudio ? t('shows.music') : t('shows.noMusic')} · {fmtBytes(e.sizeBytes, lang)}
                    </span>
                  </span>
                </button>
                <button
                  type="button"
                  className="linkbtn"
                  aria-label={`${t('shows.options')}: ${e.name}`}
                  data-testid="show-options-button"
                  onClick={() => setOptions(e)}
                >
                  <MoreVertical size={20} aria-hidden />
                </button>
              </li>
            ))}
          </ul>
        </>
      ) : (
        <>
          <Card className="shows-hero">
            <h2 className="t-h3">{t('shows.heroTitle')}</h2>
            <p className="muted">{t('shows.heroBody')}</p>
            <Button
              variant="primary"
              onClick={() => setLink({ scan: canScan, text: '' })}
              data-testid={canScan ? 'hero-scan' : 'hero-link'}
            >
              {t(canScan ? 'shows.scanQr' : 'shows.pasteLink')}
            </Button>
          </Card>
          <div className="shows-empty" data-testid="shows-empty">
            <h2 className="t-h3">{t('shows.emptyTitle')}</h2>
            <p className="muted">{t('shows.emptyBody')}</p>
            <div className="empty-actions">
              <Button busy={importing} disabled={importing} onClick={() => void file.pick()} data-testid="import-file">
                {t('shows.importFile')}
              </Button>
              <Button variant="ghost" onClick={() => setLink({ scan: false, text: '' })} data-testid="empty-link">
                {t('shows.fromLink')}
              </Button>
              <Button variant="ghost" disabled={importing} onClick={() => void addDemoShow()} data-testid="add-demo">
                {t('shows.demo')}
              </Button>
            </div>
          </div>
        </>
      )}
      <OptionsSheet entry={options} onClose={() => setOptions(null)} />
      <ImportLinkSheet
        open={link !== null}
        startScan={link?.scan ?? false}
        initialText={link?.text ?? ''}
        onClose={() => setLink(null)}
      />
    </section>
  );
}
