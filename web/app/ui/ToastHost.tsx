// Shows the toast queue; each toast can reveal its detail and be closed. Announced politely,
// errors assertively.
import { useState } from 'react';
import { dismissToast, useToasts, type Toast } from '../errors/toasts';
import { useT } from '../i18n/useT';

function ToastView({ toast }: { toast: Toast }) {
  const t = useT();
  const [open, setOpen] = useState(false);
  return (
    <div className={`toast ${toast.kind}`} role={toast.kind === 'error' ? 'alert' : 'status'} data-testid="toast">
      <div className="row">
        <div className="text">{toast.text}</div>
      </div>
      {open && toast.detail && <div className="detail">{toast.detail}</div>}
      <div className="actions">
        {toast.detail && (
          <button type="button" className="linkbtn" aria-expanded={open} onClick={() => setOpen(!open)}>
            {t(open ? 'err.hideDetails' : 'err.details')}
          </button>
        )}
        <button type="button" className="linkbtn" onClick={() => dismissToast(toast.id)}>
          {t('err.dismiss')}
        </button>
      </div>
    </div>
  );
}

export function ToastHost() {
  const toasts = useToasts((s) => s.toasts);
  const t = useT();
  return (
    <div className="toasts" role="region" aria-live="polite" aria-label={t('shell.notifications')}>
      {toasts.map((x) => (
        <ToastView key={x.id} toast={x} />
      ))}
    </div>
  );
}
