// The link sheet: a pasted, scanned or deep-linked show link is checked, its information shown,
// and the show downloaded with its hash checks and imported into the library through the back
// end. A community link is shown (server, show, size) and, like every link, imported only on
// "Download and import".
import { useEffect, useId, useRef, useState } from 'react';
import { pushToast } from '../errors/toasts';
import { useLang } from '../i18n/current';
import { fmtBytes, fmtDate } from '../i18n/i18n';
import { useT } from '../i18n/useT';
import { session, useSession } from '../session/sessionStore';
import { Button } from '../ui/Button';
import { Sheet } from '../ui/Sheet';
import { Pill } from '../ui/small';
import { CommunityShows } from './CommunityShows';
import {
  communityDownload,
  communityItem,
  downloadLink,
  linkInfo,
  localShareHost,
  parseLink,
  LinkError,
  type CommunityItem,
  type Downloaded,
  type LinkInfo,
} from './links';
import { linkErrorText } from './linkTexts';
import { QrScanner, cameraAvailable } from './QrScanner';
import type { FetchFn } from './cloud';
import './community.css';

type Parsed =
  | { kind: 'show'; url: string; sha: string | null; info: LinkInfo | null; host: string | null }
  | { kind: 'community'; server: string; id: string; item: CommunityItem };

type Mode = 'field' | 'scanner' | 'community';

/** Imports downloaded bytes through the back end; true when the library took them. */
export async function importDownloaded(
  d: Downloaded,
  text: (name: string, verified: boolean) => string,
): Promise<boolean> {
  useSession.setState({ importing: true });
  const entry = await session.run((b) => b.libraryImportBytes(d.bytes, d.fileName));
  useSession.setState({ importing: false });
  if (!entry) return false;
  pushToast('success', text(entry.name, d.verified));
  await session.refreshLibrary();
  if (useSession.getState().transport.state === 'stop') await session.openShow(entry.id);
  return true;
}

export function ImportLinkSheet({
  open,
  onClose,
  startScan = false,
  initialText = '',
  fetchFn,
}: {
  open: boolean;
  onClose: () => void;
  startScan?: boolean;
  initialText?: string;
  fetchFn?: FetchFn;
}) {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const id = useId();
  const backend = useSession((s) => s.backend);
  const importing = useSession((s) => s.importing);
  const [text, setText] = useState('');
  const [parsed, setParsed] = useState<Parsed | null>(null);
  const [password, setPassword] = useState('');
  const [needPassword, setNeedPassword] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [mode, setMode] = useState<Mode>('field');
  const [busy, setBusy] = useState(false);
  const generation = useRef(0);
  const f: FetchFn = fetchFn ?? ((input, init) => fetch(input, init));
  const canScan = !!backend?.canScanQr || cameraAvailable();

  const importedText = (name: string, verified: boolean) =>
    t('link.imported', { name }) + (verified ? ` · ${t('link.verified')}` : '');

  const fail = (e: unknown, host: string | null) => {
    if (e instanceof LinkError && e.code === 'password_required') setNeedPassword(true);
    setError(linkErrorText(t, e, host));
  };

  const check = async (raw: string) => {
    const gen = ++generation.current;
    setParsed(null);
    setError(null);
    setNeedPassword(false);
    setBusy(true);
    let host: string | null = null;
    try {
      const link = parseLink(raw);
      if (link.kind === 'community') {
        const item = await communityItem(link.server, link.id, f);
        if (gen === generation.current) setParsed({ ...link, item });
        return;
      }
      host = localShareHost(link.url);
      const info = await linkInfo(link.url, f);
      if (gen !== generation.current) return;
      setParsed({ ...link, info, host });
      if (info?.password_required) setNeedPassword(true);
    } catch (e) {
      if (gen !== generation.current) return;
      setParsed(null);
      if (e instanceof LinkError && e.code === 'invalid_link' && /phone bundle/.test(e.message)) {
        setError(t('link.communityNoBundle'));
      } else fail(e, host);
    } finally {
      if (gen === generation.current) setBusy(false);
    }
  };

  const download = async () => {
    if (!parsed) return;
    setBusy(true);
    setError(null);
    try {
      const d =
        parsed.kind === 'community'
          ? await communityDownload(parsed.server, parsed.id, { fetch: f, item: parsed.item })
          : await downloadLink(parsed, { password: password || null, info: parsed.info, fetch: f });
      if (await importDownloaded(d, importedText)) onClose();
    } catch (e) {
      fail(e, parsed.kind === 'show' ? parsed.host : null);
    } finally {
      setBusy(false);
    }
  };

  const scan = async () => {
    setError(null);
    if (backend?.canScanQr) {
      try {
        const got = await backend.scanQr();
        if (got) {
          setText(got);
          await check(got);
        }
      } catch (e) {
        setError(
          t('link.cameraFailed', { text: t('link.noCamera'), reason: e instanceof Error ? e.message : String(e) }),
        );
      }
    } else if (cameraAvailable()) setMode('scanner');
    else setError(t('link.noCamera'));
  };

  useEffect(() => {
    if (!open) return;
    generation.current++;
    setText('');
    setParsed(null);
    setPassword('');
    setNeedPassword(false);
    setError(null);
    setMode('field');
    setBusy(false);
    if (startScan) void scan();
    else if (initialText) {
      setText(initialText);
      void check(initialText);
    }
    // Opening resets the sheet; the props at that moment decide what it starts with.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  const submit = () => {
    if (parsed) void download();
    else if (text.trim()) void check(text);
  };
  const passwordMissing = needPassword && !password;
  const footer =
    mode === 'community' ? (
      <div className="cm-actions">
        <Button onClick={() => setMode('field')}>{t('link.back')}</Button>
        <Button onClick={onClose}>{t('link.cancel')}</Button>
      </div>
    ) : (
      <div className="cm-actions">
        <Button onClick={onClose} data-testid="link-cancel">
          {t('link.cancel')}
        </Button>
        {parsed ? (
          <Button
            variant="primary"
            busy={busy || importing}
            disabled={passwordMissing}
            onClick={submit}
            data-testid="link-download"
          >
            {t('link.download')}
          </Button>
        ) : (
          <Button variant="primary" busy={busy} disabled={!text.trim()} onClick={submit} data-testid="link-check">
            {t('link.check')}
          </Button>
        )}
      </div>
    );

  return (
    <Sheet open={open} onClose={onClose} title={t('link.title')} footer={footer} testId="link-sheet">
      {mode === 'community' ? (
        <CommunityShows
          fetchFn={f}
          onImport={async (d) => {
            if (await importDownloaded(d, importedText)) onClose();
          }}
        />
      ) : (
        <form
          className="cm-form"
          onSubmit={(e) => {
            e.preventDefault();
            submit();
          }}
          onKeyDown={(e) => {
            // Enter in any field submits, as the form's main button does (it sits in the footer).
            if (e.key === 'Enter' && e.target instanceof HTMLInputElement) {
              e.preventDefault();
              submit();
            }
          }}
        >
          {mode === 'scanner' ? (
            <>
              <p>{t('link.scanning')}</p>
              <QrScanner
                onResult={(got) => {
                  setMode('field');
                  setText(got);
                  void check(got);
                }}
                onError={(e) => {
                  setMode('field');
                  setError(
                    t('link.cameraFailed', {
                      text: t('link.noCamera'),
                      reason: e instanceof Error ? e.message || e.name : String(e),
                    }),
                  );
                }}
              />
              <Button onClick={() => setMode('field')} data-testid="link-stop-scan">
                {t('link.stopScan')}
              </Button>
            </>
          ) : (
            <>
              <label htmlFor={`${id}-link`}>{t('link.label')}</label>
              <input
                id={`${id}-link`}
                data-testid="link-input"
                value={text}
                placeholder={t('link.placeholder')}
                inputMode="url"
                autoCapitalize="off"
                autoComplete="off"
                spellCheck={false}
                onChange={(e) => {
                  generation.current++;
                  setText(e.target.value);
                  setParsed(null);
                  setNeedPassword(false);
                  setBusy(false);
                }}
              />
              {canScan && !parsed && (
                <Button onClick={() => void scan()} data-testid="link-scan">
                  {t('link.scan')}
                </Button>
              )}
              <button
                type="button"
                className="cm-linkbtn"
                data-testid="link-community"
                onClick={() => setMode('community')}
              >
                {t('link.community')}
              </button>
            </>
          )}
          {parsed?.kind === 'show' && (
            <div className="cm-info" data-testid="link-info">
              {parsed.host && <div>{t('link.fromAtelier', { host: parsed.host })}</div>}
              {parsed.info && (
                <>
                  {parsed.info.file_name && <strong>{parsed.info.file_name}</strong>}
                  {typeof parsed.info.size === 'number' && (
                    <div className="t-caption muted">{t('link.size', { size: fmtBytes(parsed.info.size, lang) })}</div>
                  )}
                  {parsed.info.expires_at !== null && parsed.info.expires_at !== undefined && (
                    <div className="t-caption muted">
                      {t('link.expires', { at: fmtDate(new Date(parsed.info.expires_at), lang, true) })}
                    </div>
                  )}
                </>
              )}
              {(parsed.sha || parsed.info?.sha256) && (
                <div className="t-caption mono">
                  {t('link.shaLabel')} {parsed.sha ?? parsed.info?.sha256}
                </div>
              )}
              {parsed.sha || parsed.info ? (
                <div>
                  <Pill tone="success">{t('link.sha')}</Pill>
                </div>
              ) : (
                <p className="cm-warn" data-testid="link-unverified">
                  {t('link.unverified')}
                </p>
              )}
            </div>
          )}
          {parsed?.kind === 'community' && (
            <div className="cm-info" data-testid="link-info">
              <div>{t('link.communityItem', { server: parsed.server })}</div>
              <strong>{parsed.item.name || parsed.id}</strong>
              {parsed.item.size !== null && (
                <div className="t-caption muted">{t('link.size', { size: fmtBytes(parsed.item.size, lang) })}</div>
              )}
              <div className="t-caption mono">
                {t('link.shaLabel')} {parsed.item.bundle}
              </div>
              <div>
                <Pill tone="success">{t('link.sha')}</Pill>
              </div>
            </div>
          )}
          {needPassword && (
            <>
              <label htmlFor={`${id}-pw`}>{t('link.password')}</label>
              <input
                id={`${id}-pw`}
                data-testid="link-password"
                type="password"
                autoComplete="off"
                value={password}
                onChange={(e) => setPassword(e.target.value)}
              />
            </>
          )}
          {error && (
            <p className="cm-error" role="alert" data-testid="link-error">
              {error}
            </p>
          )}
        </form>
      )}
    </Sheet>
  );
}
