// A bottom sheet (a centred dialog on wide windows). Registers with the overlay stack while
// open so that the back action closes it first; a locked sheet swallows back, Escape and
// backdrop clicks. Dragging the handle down far or fast enough closes it.
import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { X } from 'lucide-react';
import { useT } from '../i18n/useT';
import { haptics } from './haptics';
import { overlays } from './overlay';
import { backdropOpacity, sheetOffset, shouldCloseSheet } from './sheetMath';

export interface SheetProps {
  open: boolean;
  onClose: () => void;
  title?: ReactNode;
  kicker?: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
  locked?: boolean;
  noClose?: boolean;
  testId?: string;
}

export function Sheet({
  open,
  onClose,
  title,
  kicker,
  children,
  footer,
  locked = false,
  noClose = false,
  testId,
}: SheetProps) {
  const t = useT();
  const titleId = useId();
  const ref = useRef<HTMLDivElement>(null);
  const [drag, setDrag] = useState(0);
  const press = useRef<{ y: number; at: number } | null>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const lockedRef = useRef(locked);
  lockedRef.current = locked;

  useEffect(() => {
    if (!open) return;
    const unregister = overlays.register(
      () => {
        if (!lockedRef.current) closeRef.current();
        return true;
      },
      () => {
        if (!lockedRef.current) closeRef.current();
      },
    );
    const previous = document.activeElement as HTMLElement | null;
    ref.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && !lockedRef.current) closeRef.current();
    };
    window.addEventListener('keydown', onKey);
    return () => {
      unregister();
      window.removeEventListener('keydown', onKey);
      previous?.focus?.();
    };
  }, [open]);

  if (!open) return null;
  const end = (y: number) => {
    const p = press.current;
    press.current = null;
    if (!p) return;
    const dy = y - p.y;
    setDrag(0);
    if (!locked && shouldCloseSheet(dy, performance.now() - p.at)) {
      haptics.trigger('light');
      onClose();
    }
  };
  return (
    <div
      className="sheet-backdrop"
      style={{ backgroundColor: `rgb(0 0 0 / ${60 * backdropOpacity(drag)}%)` }}
      onClick={(e) => {
        if (e.target === e.currentTarget && !locked) onClose();
      }}
    >
      <div
        ref={ref}
        className="sheet"
        role="dialog"
        aria-modal="true"
        aria-labelledby={title ? titleId : undefined}
        tabIndex={-1}
        data-testid={testId}
        style={drag ? { transform: `translateY(${sheetOffset(drag)}px)`, transition: 'none' } : undefined}
      >
        <button
          type="button"
          className="handle"
          aria-hidden
          tabIndex={-1}
          onPointerDown={(e) => {
            press.current = { y: e.clientY, at: performance.now() };
            e.currentTarget.setPointerCapture?.(e.pointerId);
          }}
          onPointerMove={(e) => {
            if (press.current) setDrag(e.clientY - press.current.y);
          }}
          onPointerUp={(e) => end(e.clientY)}
          onPointerCancel={() => {
            press.current = null;
            setDrag(0);
          }}
        />
        <header>
          <div className="titles">
            {kicker && <div className="kicker">{kicker}</div>}
            {title && (
              <h2 id={titleId} style={{ margin: 0 }}>
                {title}
              </h2>
            )}
          </div>
          {!noClose && !locked && (
            <button type="button" className="linkbtn" aria-label={t('common.close')} onClick={onClose}>
              <X size={20} aria-hidden />
            </button>
          )}
        </header>
        <div className="body">{children}</div>
        {footer && <footer>{footer}</footer>}
      </div>
    </div>
  );
}
