// A button that acts only after being held for its hold time; the fill shows the progress.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { DEFAULT_HOLD_MS, HoldController } from './hold';

export interface HoldToConfirmProps {
  onCommit: () => void;
  holdMs?: number;
  tone?: 'play' | 'danger' | 'accent';
  children: ReactNode;
  disabled?: boolean;
  'aria-label'?: string;
  'data-testid'?: string;
}

export function HoldToConfirm({
  onCommit,
  holdMs = DEFAULT_HOLD_MS,
  tone = 'accent',
  children,
  disabled,
  ...aria
}: HoldToConfirmProps) {
  const [filling, setFilling] = useState(false);
  const commitRef = useRef(onCommit);
  commitRef.current = onCommit;
  const ctl = useRef<HoldController | null>(null);
  if (!ctl.current)
    ctl.current = new HoldController(holdMs, { onCommit: () => commitRef.current(), onProgress: setFilling });
  useEffect(() => () => ctl.current?.dispose(), []);
  const c = ctl.current;
  const variant = tone === 'accent' ? 'primary' : tone;
  return (
    <button
      type="button"
      className={`btn lg ${variant} hold`}
      disabled={disabled}
      style={{ ['--hold-ms' as string]: `${holdMs}ms` }}
      onPointerDown={() => c.press()}
      onPointerUp={() => c.release()}
      onPointerLeave={() => c.release()}
      onPointerCancel={() => c.release()}
      onContextMenu={(e) => e.preventDefault()}
      onKeyDown={(e) => {
        if ((e.key === ' ' || e.key === 'Enter') && !e.repeat) {
          e.preventDefault();
          c.press();
        }
      }}
      onKeyUp={(e) => {
        if (e.key === ' ' || e.key === 'Enter') c.release();
      }}
      {...aria}
    >
      <span className={`hold-fill${filling ? ' on' : ''}`} aria-hidden />
      {children}
    </button>
  );
}
