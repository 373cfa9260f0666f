// The feedback form of the sheet and the screen: the four kinds, the message with its count, the
// optional reply address, the diagnostics switch and Send.
import { useId, useState } from 'react';
import { useT } from '../../i18n/useT';
import { Button } from '../../ui/Button';
import { haptics } from '../../ui/haptics';
import { Switch } from '../../ui/small';
import {
  attachesByDefault,
  emailValid,
  FEEDBACK_COLOURS,
  FEEDBACK_TYPES,
  MESSAGE_INPUT_MAX,
  messageValid,
  readQueue,
  type FeedbackType,
} from './feedback';
import { submitFeedback } from './feedbackStore';

export function FeedbackForm({ initialType, onDone }: { initialType: FeedbackType; onDone?: () => void }) {
  const t = useT();
  const id = useId();
  const [type, setType] = useState<FeedbackType>(initialType);
  const [message, setMessage] = useState('');
  const [email, setEmail] = useState('');
  const [attach, setAttach] = useState(attachesByDefault(initialType));
  const [marked, setMarked] = useState<{ message: boolean; email: boolean }>({ message: false, email: false });
  const [busy, setBusy] = useState(false);
  const waiting = readQueue().length;
  const send = async () => {
    const bad = { message: !messageValid(message), email: !emailValid(email) };
    setMarked(bad);
    if (bad.message || bad.email) {
      haptics.trigger('warning');
      return;
    }
    setBusy(true);
    try {
      await submitFeedback({ type, message, email, attach });
      setMessage('');
      onDone?.();
    } finally {
      setBusy(false);
    }
  };
  return (
    <form
      className="fb-form"
      data-testid="feedback-form"
      onSubmit={(e) => {
        e.preventDefault();
        void send();
      }}
    >
      <div className="segmented fb-types" role="radiogroup" aria-label={t('fb.typeLabel')}>
        {FEEDBACK_TYPES.map((ft) => (
          <button
            key={ft}
            type="button"
            role="radio"
            aria-checked={ft === type}
            style={{ ['--fb-colour' as string]: FEEDBACK_COLOURS[ft] }}
            onClick={() => {
              haptics.trigger('selection');
              setType(ft);
              if (attachesByDefault(ft)) setAttach(true);
            }}
          >
            {t(`fb.type.${ft}`)}
          </button>
        ))}
      </div>
      <label htmlFor={`${id}-msg`}>{t('fb.message')}</label>
      <textarea
        id={`${id}-msg`}
        data-testid="fb-message"
        rows={6}
        maxLength={MESSAGE_INPUT_MAX}
        value={message}
        aria-invalid={marked.message || undefined}
        aria-describedby={`${id}-count`}
        onChange={(e) => setMessage(e.target.value)}
      />
      <div id={`${id}-count`} className={`t-caption ${marked.message ? 'warn-text' : 'muted'}`}>
        {t('fb.count', { n: message.trim().length })}
        {marked.message && ` \u00b7 ${t('fb.messageHint')}`}
      </div>
      <label htmlFor={`${id}-mail`}>{t('fb.email')}</label>
      <input
        id={`${id}-mail`}
        data-testid="fb-email"
        type="email"
        autoComplete="email"
        value={email}
        aria-invalid={marked.email || undefined}
        onChange={(e) => setEmail(e.target.value)}
      />
      {marked.email && <div className="t-caption warn-text">{t('fb.emailInvalid')}</div>}
      <div className="set-row">
        <div className="set-label">
          <div>{t('fb.attach')}</div>
          <div className="t-caption muted">{t('fb.attachHint')}</div>
        </div>
        <Switch label={t('fb.attach')} checked={attach} onChange={setAttach} />
      </div>
      {waiting > 0 && <div className="t-caption muted">{t('fb.waiting', { n: waiting })}</div>}
      <Button variant="primary" type="submit" busy={busy} data-testid="fb-send" haptic="none">
        {t('fb.send')}
      </Button>
    </form>
  );
}
