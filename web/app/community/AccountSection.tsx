// The Settings screen's "Account" section: the server choice, sign-in and registration, the
// signed-in user with the profile editor, and the notifications that arrive live.
import { useEffect, useId, useState, type ReactNode } from 'react';
import { pushToast } from '../errors/toasts';
import { useLang } from '../i18n/current';
import { useT } from '../i18n/useT';
import { Button } from '../ui/Button';
import { Pill } from '../ui/small';
import { account, hostedPair, isUnreachable, onLiveNotification, useAccount } from './accountStore';
import { accountErrorText, fullTime, initials, notificationText, relativeTime, toastText } from './accountTexts';
import { CloudError, httpAddress, isHosted, PROFILE_LIMITS, sameOrigin } from './cloud';
import { HOSTED_PRIVACY, HOSTED_TERMS } from './hosted';
import './community.css';

function Section({ children }: { children: ReactNode }) {
  return (
    <section className="set-section card" data-testid="set-account">
      {children}
    </section>
  );
}

function Header() {
  const t = useT();
  const user = useAccount((s) => s.user);
  const unread = useAccount((s) => s.unread);
  return (
    <div className="acc-head">
      <h2 className="t-h3">{t('acc.title')}</h2>
      {user && unread > 0 && <Pill tone="accent">{t('acc.unreadBadge', { n: unread })}</Pill>}
    </div>
  );
}

function ServerChooser({ onChange }: { onChange: () => void }) {
  const t = useT();
  const id = useId();
  const server = useAccount((s) => s.server);
  const hosted = isHosted(server, hostedPair());
  const [self, setSelf] = useState(!hosted);
  const [address, setAddress] = useState(hosted ? '' : server);
  const [invalid, setInvalid] = useState(false);
  return (
    <fieldset className="acc-choice" style={{ border: 0, padding: 0, margin: 0 }}>
      <legend>{t('acc.server')}</legend>
      <label>
        <input
          type="radio"
          name={`${id}-srv`}
          checked={!self}
          data-testid="acc-server-hosted"
          onChange={() => {
            setSelf(false);
            setInvalid(false);
            onChange();
            void account.setServer(hostedPair()[0]);
          }}
        />
        <span>{t('acc.serverHosted')}</span>
        <span />
        <span className="t-caption muted">{t('acc.serverHostedHint')}</span>
      </label>
      <label>
        <input
          type="radio"
          name={`${id}-srv`}
          checked={self}
          data-testid="acc-server-self"
          onChange={() => setSelf(true)}
        />
        <span>{t('acc.serverSelf')}</span>
        <span />
        <span className="t-caption muted">{t('acc.serverSelfHint')}</span>
      </label>
      {self && (
        <form
          className="cm-form"
          onSubmit={(e) => {
            e.preventDefault();
            if (!address.trim()) {
              setInvalid(true);
              return;
            }
            setInvalid(false);
            onChange();
            void account.setServer(address);
          }}
        >
          <label htmlFor={`${id}-url`}>{t('acc.serverUrl')}</label>
          <input
            id={`${id}-url`}
            data-testid="acc-server-url"
            value={address}
            placeholder={t('acc.serverUrlPlaceholder')}
            inputMode="url"
            autoCapitalize="off"
            spellCheck={false}
            aria-invalid={invalid || undefined}
            onChange={(e) => setAddress(e.target.value)}
          />
          {invalid && (
            <p className="cm-error" role="alert" data-testid="acc-server-invalid">
              {t('acc.serverInvalid')}
            </p>
          )}
          <Button type="submit" data-testid="acc-server-apply">
            {t('acc.serverApply')}
          </Button>
          {!hosted && <p className="t-caption muted mono">{t('acc.serverCurrent', { server })}</p>}
        </form>
      )}
    </fieldset>
  );
}

function SignedOut() {
  const t = useT();
  const id = useId();
  const server = useAccount((s) => s.server);
  const config = useAccount((s) => s.config);
  const configFailed = useAccount((s) => s.configFailed);
  const [mode, setMode] = useState<'signIn' | 'register'>('signIn');
  const [login, setLogin] = useState('');
  const [password, setPassword] = useState('');
  const [displayName, setDisplayName] = useState('');
  const [email, setEmail] = useState('');
  const [invite, setInvite] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<string | null>(null);
  const [alias, setAlias] = useState(false);
  const [busy, setBusy] = useState(false);
  const clear = () => {
    setError(null);
    setInfo(null);
    setAlias(false);
  };
  useEffect(clear, [server, mode]);

  const submit = async () => {
    clear();
    setBusy(true);
    try {
      if (mode === 'signIn') await account.signIn(login, password);
      else await account.register({ username: login, password, display_name: displayName, email, invite });
      setPassword('');
    } catch (e) {
      setError(accountErrorText(t, e));
      const hostedDown = !(e instanceof CloudError && e.code === 'hosted_unreachable');
      setAlias(isUnreachable(e) && hostedDown && sameOrigin(server, hostedPair()[0]));
    } finally {
      setBusy(false);
    }
  };

  const forgot = async () => {
    clear();
    if (!login.trim()) {
      setError(t('acc.forgotNeedLogin'));
      return;
    }
    try {
      await account.requestPasswordReset(login);
      setInfo(t('acc.forgotSent'));
    } catch (e) {
      if (isUnreachable(e)) setError(accountErrorText(t, e));
      else setInfo(t('acc.forgotSent'));
    }
  };

  const hosted = isHosted(server, hostedPair());
  const privacy = httpAddress(config?.privacy_url) ?? (hosted ? HOSTED_PRIVACY : null);
  const terms = httpAddress(config?.terms_url) ?? (hosted ? HOSTED_TERMS : null);
  const closed = config && config.registration_open === false && !config.invite_only;

  return (
    <>
      <ServerChooser onChange={clear} />
      {configFailed && <p className="cm-warn">{t('acc.configOffline')}</p>}
      <form
        className="cm-form"
        data-testid="acc-form"
        onSubmit={(e) => {
          e.preventDefault();
          void submit();
        }}
      >
        <label htmlFor={`${id}-login`}>{t(mode === 'signIn' ? 'acc.login' : 'acc.username')}</label>
        <input
          id={`${id}-login`}
          data-testid="acc-login"
          value={login}
          autoComplete="username"
          autoCapitalize="off"
          onChange={(e) => setLogin(e.target.value)}
        />
        <label htmlFor={`${id}-pw`}>{t('acc.password')}</label>
        <input
          id={`${id}-pw`}
          data-testid="acc-password"
          type="password"
          value={password}
          autoComplete={mode === 'signIn' ? 'current-password' : 'new-password'}
          onChange={(e) => setPassword(e.target.value)}
        />
        {mode === 'register' && (
          <>
            <label htmlFor={`${id}-dn`}>{t('acc.displayName')}</label>
            <input id={`${id}-dn`} value={displayName} onChange={(e) => setDisplayName(e.target.value)} />
            <label htmlFor={`${id}-mail`}>{t('acc.email')}</label>
            <input
              id={`${id}-mail`}
              type="email"
              autoComplete="email"
              value={email}
              onChange={(e) => setEmail(e.target.value)}
            />
            <label htmlFor={`${id}-inv`}>{t('acc.invite')}</label>
            <input id={`${id}-inv`} value={invite} autoCapitalize="off" onChange={(e) => setInvite(e.target.value)} />
            {closed && <p className="t-caption muted">{t('acc.registrationClosed')}</p>}
            {config?.invite_only && <p className="t-caption muted">{t('acc.inviteOnly')}</p>}
          </>
        )}
        {error && (
          <p className="cm-error" role="alert" data-testid="acc-error">
            {error}
          </p>
        )}
        {alias && (
          <div className="cm-row" data-testid="acc-alias">
            <span>{t('acc.aliasHint', { alias: hostedPair()[1].replace(/^https:\/\//i, '') })}</span>
            <Button size="sm" onClick={() => void account.setServer(hostedPair()[1])}>
              {t('acc.aliasUse')}
            </Button>
          </div>
        )}
        {info && (
          <p className="muted" role="status" data-testid="acc-info">
            {info}
          </p>
        )}
        <Button type="submit" variant="primary" busy={busy} data-testid="acc-submit">
          {t(mode === 'signIn' ? 'acc.signIn' : 'acc.register')}
        </Button>
        {mode === 'signIn' && (
          <button type="button" className="cm-linkbtn" onClick={() => void forgot()} data-testid="acc-forgot">
            {t('acc.forgot')}
          </button>
        )}
        <button
          type="button"
          className="cm-linkbtn"
          data-testid="acc-mode"
          onClick={() => setMode(mode === 'signIn' ? 'register' : 'signIn')}
        >
          {t(mode === 'signIn' ? 'acc.toRegister' : 'acc.toSignIn')}
        </button>
        <div className="cm-row t-caption">
          {privacy && (
            <a href={privacy} target="_blank" rel="noopener noreferrer">
              {t('acc.privacy')}
            </a>
          )}
          {terms && (
            <a href={terms} target="_blank" rel="noopener noreferrer">
              {t('acc.terms')}
            </a>
          )}
        </div>
      </form>
    </>
  );
}

/** The avatar fetched as an image (no credentials, http(s) only), else the initials. */
function Avatar({ url, name }: { url: string | null; name: string }) {
  const t = useT();
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    setSrc(null);
    const address = httpAddress(url);
    if (!address) return;
    let live = true;
    let made: string | null = null;
    fetch(address, { credentials: 'omit' })
      .then((r) => (r.ok ? r.blob() : null))
      .then((b) => {
        if (!live || !b || !b.type.startsWith('image/')) return;
        made = URL.createObjectURL(b);
        setSrc(made);
      })
      .catch(() => undefined);
    return () => {
      live = false;
      if (made) URL.revokeObjectURL(made);
    };
  }, [url]);
  return src ? (
    <img className="acc-avatar" src={src} alt={t('acc.avatarAlt', { name })} />
  ) : (
    <span className="acc-avatar" aria-hidden>
      {initials(name)}
    </span>
  );
}

function ProfileEditor({ onClose }: { onClose: () => void }) {
  const t = useT();
  const id = useId();
  const user = useAccount((s) => s.user);
  const profile = useAccount((s) => s.profile);
  const [name, setName] = useState(profile?.display_name ?? user?.display_name ?? '');
  const [bio, setBio] = useState(profile?.bio ?? '');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const max = PROFILE_LIMITS.bio;
  const avatar = profile?.avatar_url ?? user?.avatar_url ?? null;
  const pick = async (file: File | undefined) => {
    if (!file) return;
    setError(null);
    try {
      await account.setAvatarFile(file);
    } catch (e) {
      const bad = e instanceof Error && e.name === 'AvatarError';
      setError(bad ? t('acc.avatarBad') : accountErrorText(t, e));
    }
  };
  return (
    <form
      className="cm-form"
      data-testid="acc-editor"
      onSubmit={async (e) => {
        e.preventDefault();
        if (bio.length > max) {
          setError(t('acc.bioTooLong', { max }));
          return;
        }
        setBusy(true);
        setError(null);
        try {
          await account.updateProfile({ display_name: name, bio });
          pushToast('success', t('acc.saved'));
          onClose();
        } catch (err) {
          setError(accountErrorText(t, err));
        } finally {
          setBusy(false);
        }
      }}
    >
      <div className="cm-row">
        <label className="btn secondary sm" htmlFor={`${id}-file`}>
          {t('acc.changeAvatar')}
        </label>
        <input
          id={`${id}-file`}
          type="file"
          hidden
          accept="image/png,image/jpeg,image/webp,image/gif"
          onChange={(e) => {
            const f = e.currentTarget.files?.[0];
            e.currentTarget.value = '';
            void pick(f);
          }}
        />
        {avatar && (
          <Button
            size="sm"
            variant="ghost"
            onClick={() => void account.removeAvatar().catch((e) => setError(accountErrorText(t, e)))}
          >
            {t('acc.removeAvatar')}
          </Button>
        )}
      </div>
      <label htmlFor={`${id}-dn`}>{t('acc.displayName')}</label>
      <input id={`${id}-dn`} data-testid="acc-display-name" value={name} onChange={(e) => setName(e.target.value)} />
      <label htmlFor={`${id}-bio`}>{t('acc.bio')}</label>
      <textarea
        id={`${id}-bio`}
        data-testid="acc-bio"
        rows={4}
        value={bio}
        aria-describedby={`${id}-count`}
        aria-invalid={bio.length > max || undefined}
        onChange={(e) => setBio(e.target.value)}
      />
      <div id={`${id}-count`} className={`t-caption ${bio.length > max ? 'cm-error' : 'muted'}`}>
        {t('acc.bioCount', { n: bio.length, max })}
      </div>
      {error && (
        <p className="cm-error" role="alert">
          {error}
        </p>
      )}
      <div className="cm-actions">
        <Button onClick={onClose}>{t('acc.cancel')}</Button>
        <Button type="submit" variant="primary" busy={busy} data-testid="acc-save">
          {t('acc.save')}
        </Button>
      </div>
    </form>
  );
}

function Notifications() {
  const t = useT();
  const lang = useLang((s) => s.lang);
  const items = useAccount((s) => s.notifications);
  const unread = useAccount((s) => s.unread);
  const hasMore = useAccount((s) => s.hasMore);
  const state = useAccount((s) => s.socketState);
  const [error, setError] = useState<string | null>(null);
  const now = Date.now();
  const stateText =
    state === 'live'
      ? t('acc.live')
      : state === 'polling'
        ? t('acc.polling')
        : state === 'connecting'
          ? t('acc.connecting')
          : '';
  return (
    <div className="cm-form" data-testid="acc-notifications">
      <div className="acc-head">
        <h3 className="t-h3">
          {t('acc.notifications')} {stateText && <span className="t-caption muted">· {stateText}</span>}
        </h3>
        <Button
          size="sm"
          disabled={unread === 0}
          onClick={() => {
            setError(null);
            void account.markAllRead().catch((e) => setError(accountErrorText(t, e)));
          }}
        >
          {t('acc.markAllRead')}
        </Button>
      </div>
      {error && (
        <p className="cm-error" role="alert" data-testid="acc-note-error">
          {error}
        </p>
      )}
      {items.length === 0 ? (
        <p className="muted">{t('acc.notificationsEmpty')}</p>
      ) : (
        <ul className="acc-notes">
          {items.map((n) => {
            const sentence = notificationText(t, n);
            const isUnread = n.read_at === null;
            return (
              <li key={n.id}>
                <button
                  type="button"
                  className={`acc-note${isUnread ? ' unread' : ''}`}
                  data-testid="acc-note"
                  title={isUnread ? t('acc.markRead') : undefined}
                  onClick={() => {
                    setError(null);
                    void account.markRead(n.id).catch((e) => setError(accountErrorText(t, e)));
                  }}
                >
                  <span className="acc-note-title">
                    {isUnread && <span className="acc-dot" role="img" aria-label={t('acc.unreadDot')} />}
                    {n.title || sentence}
                  </span>
                  {n.excerpt && <span className="acc-excerpt muted">{n.excerpt}</span>}
                  <span className="t-caption muted">
                    {sentence} ·{' '}
                    <time title={fullTime(lang, n.created_at)}>{relativeTime(lang, t, n.created_at, now)}</time>
                  </span>
                </button>
              </li>
            );
          })}
        </ul>
      )}
      {hasMore && (
        <Button size="sm" onClick={() => void account.loadNotifications(true)}>
          {t('acc.loadMore')}
        </Button>
      )}
    </div>
  );
}

function SignedIn() {
  const t = useT();
  const user = useAccount((s) => s.user);
  const profile = useAccount((s) => s.profile);
  const server = useAccount((s) => s.server);
  const [editing, setEditing] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  if (!user) return null;
  const name = profile?.display_name || user.display_name || user.username;
  const avatar = profile?.avatar_url ?? user.avatar_url;
  return (
    <>
      <div className="acc-me" data-testid="acc-user">
        <Avatar url={avatar} name={name} />
        <div>
          <div>
            <strong>{name}</strong>
          </div>
          <div className="muted">@{user.username}</div>
          <div className="t-caption muted">{isHosted(server, hostedPair()) ? t('acc.serverHosted') : server}</div>
        </div>
      </div>
      <div className="cm-row">
        <span>{user.email || t('acc.emailNone')}</span>
        {user.email && (
          <Pill tone={user.email_verified ? 'success' : 'warning'}>
            {t(user.email_verified ? 'acc.emailVerified' : 'acc.emailUnverified')}
          </Pill>
        )}
      </div>
      {user.email && !user.email_verified && (
        <Button
          size="sm"
          onClick={async () => {
            try {
              setNote(t((await account.requestVerification()) ? 'acc.verifySent' : 'acc.verifyNoMail'));
            } catch (e) {
              setNote(accountErrorText(t, e));
            }
          }}
        >
          {t('acc.resendVerify')}
        </Button>
      )}
      {note && (
        <p className="muted" role="status">
          {note}
        </p>
      )}
      {editing ? (
        <ProfileEditor onClose={() => setEditing(false)} />
      ) : (
        <div className="cm-row">
          <Button size="sm" onClick={() => setEditing(true)} data-testid="acc-edit">
            {t('acc.editProfile')}
          </Button>
          <Button
            size="sm"
            variant="ghost"
            data-testid="acc-signout"
            onClick={async () => {
              await account.signOut();
              pushToast('info', t('acc.signedOut'));
            }}
          >
            {t('acc.signOut')}
          </Button>
        </div>
      )}
      <Notifications />
    </>
  );
}

export function AccountSection() {
  const user = useAccount((s) => s.user);
  return (
    <Section>
      <Header />
      {user ? <SignedIn /> : <SignedOut />}
    </Section>
  );
}

/** Boots the account store once and turns every live notification into a 5 s toast. */
export function AccountBooter() {
  const t = useT();
  useEffect(() => {
    void account.boot();
  }, []);
  useEffect(() => onLiveNotification((n) => void pushToast('info', toastText(t, n), 5000)), [t]);
  return null;
}
