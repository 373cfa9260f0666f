// The community shows of a Lumaforge Cloud server: a server field, a search, and rows whose "Get"
// downloads the show's phone bundle (checked against its hash) and hands it to the caller.
import { useEffect, useId, useState } from 'react';
import { Heart, Download } from 'lucide-react';
import { useT } from '../i18n/useT';
import { Button } from '../ui/Button';
import { HOSTED_PRIMARY, isDevServer } from './hosted';
import { COMMUNITY_SERVER_KEY } from './accountStore';
import { communityDownload, communitySearch, LinkError, type CommunityRow, type Downloaded } from './links';
import { linkErrorText } from './linkTexts';
import { normalizeBase, type FetchFn } from './cloud';
import './community.css';

export function storedCommunityServer(): string {
  try {
    const s = localStorage.getItem(COMMUNITY_SERVER_KEY)?.trim();
    if (s && !isDevServer(normalizeBase(s))) return s;
  } catch {
    /* no storage */
  }
  return HOSTED_PRIMARY;
}

/** A thumbnail fetched without credentials; a grey box until it has loaded. */
function Thumb({ src }: { src: string | null }) {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    if (!src) return;
    let live = true;
    let made: string | null = null;
    fetch(src, { credentials: 'omit' })
      .then((r) => (r.ok ? r.blob() : null))
      .then((b) => {
        if (!live || !b || !b.type.startsWith('image/')) return;
        made = URL.createObjectURL(b);
        setUrl(made);
      })
      .catch(() => undefined);
    return () => {
      live = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [src]);
  return url ? <img className="cm-thumb" src={url} alt="" /> : <div className="cm-thumb" aria-hidden />;
}

export function CommunityShows({
  onImport,
  fetchFn,
}: {
  onImport: (d: Downloaded) => Promise<void> | void;
  fetchFn?: FetchFn;
}) {
  const t = useT();
  const id = useId();
  const [server, setServer] = useState(storedCommunityServer);
  const [query, setQuery] = useState('');
  const [rows, setRows] = useState<CommunityRow[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [getting, setGetting] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const f = fetchFn ?? ((input: RequestInfo | URL, init?: RequestInit) => fetch(input, init));

  const search = async (srv = server, q = query) => {
    const trimmed = srv.trim();
    try {
      localStorage.setItem(COMMUNITY_SERVER_KEY, trimmed);
    } catch {
      /* no storage */
    }
    setBusy(true);
    setError(null);
    try {
      setRows(await communitySearch(trimmed, q, f));
    } catch (e) {
      setRows(null);
      setError(linkErrorText(t, e, null));
    } finally {
      setBusy(false);
    }
  };

  useEffect(() => {
    void search();
    // The list searches once when it appears; later only on submit.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const get = async (row: CommunityRow) => {
    setGetting(row.id);
    setError(null);
    try {
      const d = await communityDownload(server.trim(), row.id, { fetch: f });
      await onImport(d);
    } catch (e) {
      setError(
        e instanceof LinkError && e.code === 'invalid_link' ? t('link.communityNoBundle') : linkErrorText(t, e, null),
      );
    } finally {
      setGetting(null);
    }
  };

  return (
    <div className="cm-form" data-testid="community-shows">
      <p className="t-caption muted">{t('link.communityHint')}</p>
      <form
        className="cm-form"
        onSubmit={(e) => {
          e.preventDefault();
          void search();
        }}
      >
        <label htmlFor={`${id}-srv`}>{t('link.communityServer')}</label>
        <input
          id={`${id}-srv`}
          data-testid="community-server"
          value={server}
          inputMode="url"
          autoCapitalize="off"
          spellCheck={false}
          onChange={(e) => setServer(e.target.value)}
        />
        <label htmlFor={`${id}-q`}>{t('link.communitySearch')}</label>
        <div className="cm-row">
          <input
            id={`${id}-q`}
            data-testid="community-query"
            type="search"
            value={query}
            style={{ flex: 1, minWidth: 0 }}
            onChange={(e) => setQuery(e.target.value)}
          />
          <Button type="submit" busy={busy} data-testid="community-search">
            {t('link.communitySearch')}
          </Button>
        </div>
      </form>
      {error && (
        <p className="cm-error" role="alert" data-testid="community-error">
          {error}
        </p>
      )}
      {rows && rows.length === 0 && <p className="muted">{t('link.communityEmpty')}</p>}
      {rows && rows.length > 0 && (
        <ul className="cm-list" data-testid="community-list">
          {rows.map((r) => (
            <li key={r.id} className="cm-item" data-testid="community-row">
              <Thumb src={r.thumb} />
              <div>
                <div>
                  <strong>{r.name}</strong>
                </div>
                <div className="t-caption muted">
                  {t('link.communityBy', { name: r.author })}
                  {r.license && ` · ${r.license}`}
                </div>
                <div className="t-caption muted cm-row">
                  <span aria-label={t('link.communityLikes', { n: r.likes })}>
                    <Heart size={14} aria-hidden /> {r.likes}
                  </span>
                  <span aria-label={t('link.communityDownloads', { n: r.downloads })}>
                    <Download size={14} aria-hidden /> {r.downloads}
                  </span>
                </div>
              </div>
              <Button
                size="sm"
                variant="primary"
                busy={getting === r.id}
                disabled={getting !== null}
                aria-label={`${t('link.communityGet')}: ${r.name}`}
                data-testid="community-get"
                onClick={() => void get(r)}
              >
                {t('link.communityGet')}
              </Button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
