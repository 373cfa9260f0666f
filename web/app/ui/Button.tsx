// The button of every screen: variant, size, busy state and its haptic feedback.
import type { ButtonHTMLAttributes, ReactNode } from 'react';
import { haptics, type HapticKind } from './haptics';

export type Variant = 'primary' | 'secondary' | 'ghost' | 'danger' | 'play' | 'lumen' | 'outline' | 'glass';
export type Size = 'sm' | 'md' | 'lg' | 'xl';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: Variant;
  size?: Size;
  busy?: boolean;
  block?: boolean;
  iconLeft?: ReactNode;
  iconRight?: ReactNode;
  haptic?: HapticKind | 'none';
}

export function defaultHaptic(v: Variant): HapticKind {
  return v === 'primary' || v === 'play' || v === 'danger' ? 'medium' : 'light';
}

export function Button({
  variant = 'secondary',
  size = 'md',
  busy = false,
  block = false,
  iconLeft,
  iconRight,
  haptic,
  className,
  disabled,
  onClick,
  children,
  type = 'button',
  ...rest
}: ButtonProps) {
  const cls = ['btn', variant, size, block ? 'block' : '', variant === 'glass' ? 'glass' : '', className ?? '']
    .filter(Boolean)
    .join(' ');
  return (
    <button
      {...rest}
      type={type}
      className={cls}
      disabled={disabled || busy}
      aria-busy={busy || undefined}
      onClick={(e) => {
        const h = haptic ?? defaultHaptic(variant);
        if (h !== 'none') haptics.trigger(h);
        onClick?.(e);
      }}
    >
      {busy ? <span className="spinner" aria-hidden /> : iconLeft}
      {children}
      {!busy && iconRight}
    </button>
  );
}
