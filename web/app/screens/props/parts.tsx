// Small pieces the Props tab's screens share: a chip with a tone, a one-line prompt sheet and the
// prop picture.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Circle, Flame, Lightbulb, Minus, Sparkles, Triangle } from 'lucide-react';
import { useT } from '../../i18n/useT';
import { useNav } from '../../nav/navStore';
import { Button } from '../../ui/Button';
import { Sheet } from '../../ui/Sheet';
import { getTemplate } from '../../authoring/props/templates';
import { fnv1a, type ChipTone } from './model';

export function Chip({
  tone = 'neutral',
  children,
  testId,
}: {
  tone?: ChipTone;
  children: ReactNode;
  testId?: string;
}) {
  return (
    <span className={`pill ${tone}`} data-testid={testId} data-tone={tone}>
      {children}
    </span>
  );
}

export interface PromptProps {
  open: boolean;
  title: string;
  initial?: string;
  confirmText: string;
  numeric?: boolean;
  multiline?: boolean;
  onSubmit: (text: string) => void;
  onCancel: () => void;
  testId?: string;
}

/** A sheet with one text field, a confirming and a cancelling button. */
export function Prompt({
  open,
  title,
  initial = '',
  confirmText,
  numeric,
  multiline,
  onSubmit,
  onCancel,
  testId,
}: PromptProps) {
  const t = useT();
  const [text, setText] = useState(initial);
  const field = useRef<HTMLInputElement & HTMLTextAreaElement>(null);
  useEffect(() => {
    if (open) setText(initial);
  }, [open, initial]);
  // The sheet takes the focus when it opens; the field takes it over on the next frame.
  useEffect(() => {
    if (!open) return;
    const h = requestAnimationFrame(() => field.current?.focus());
    return () => cancelAnimationFrame(h);
  }, [open]);
  const submit = () => onSubmit(text);
  return (
    <Sheet
      open={open}
      onClose={onCancel}
      title={title}
      testId={testId}
      footer={
        <div className="confirm-buttons">
          <Button variant="ghost" onClick={onCancel}>
            {t('common.cancel')}
          </Button>
          <Button variant="primary" onClick={submit} data-testid="prompt-ok">
            {confirmText}
          </Button>
        </div>
      }
    >
      <label className="props-field">
        <span className="props-sr">{title}</span>
        {multiline ? (
          <textarea
            ref={field}
            className="props-input mono"
            rows={3}
            value={text}
            aria-label={title}
            data-testid="prompt-input"
            onChange={(e) => setText(e.target.value)}
          />
        ) : (
          <input
            ref={field}
            className="props-input"
            value={text}
            aria-label={title}
            inputMode={numeric ? 'decimal' : undefined}
            data-testid="prompt-input"
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => {
              if (e.key !== 'Enter') return;
              // Closing hands the focus back to the button that opened the prompt; the key's own
              // activation must not reach that button and open the prompt again.
              e.preventDefault();
              submit();
            }}
          />
        )}
      </label>
    </Sheet>
  );
}

/** A hue from the MAC, so that two props of one kind look apart. */
export const macHue = (mac: string) => fnv1a(mac) % 360;

function kindIcon(profileId: string | null | undefined, name: string) {
  const s = `${profileId ?? ''} ${name}`.toLowerCase();
  if (/hoop|ring/.test(s)) return Circle;
  if (/staff|stick|strip|hose|dragon/.test(s)) return Minus;
  if (/fan|triangle/.test(s)) return Triangle;
  if (/poi/.test(s)) return Flame;
  if (/cube|chair/.test(s)) return Sparkles;
  return Lightbulb;
}

export function PropPicture({
  mac,
  profileId,
  name,
  lit,
  blinkKey = 0,
  size = 40,
}: {
  mac: string;
  profileId?: string | null;
  name: string;
  lit: boolean;
  blinkKey?: number;
  size?: number;
}) {
  const Icon = kindIcon(profileId, name);
  const hue = macHue(mac);
  return (
    <span
      key={blinkKey}
      className={`prop-pic ${lit ? 'lit' : ''} ${blinkKey > 0 ? 'blink' : ''}`}
      style={{ width: size, height: size, color: lit ? `hsl(${hue} 90% 62%)` : 'var(--s5, #666)' }}
      aria-hidden
    >
      <Icon size={Math.round(size * 0.6)} />
    </span>
  );
}

/** The display name of a profile from the built-in catalogue, else its id. */
export function profileName(id: string | null | undefined): string {
  if (!id) return '';
  try {
    return getTemplate(id)?.name ?? id;
  } catch {
    return id;
  }
}

/** The screen of `routeId` is the one on show: the top of the current tab's stack. */
export function useShown(routeId: string): boolean {
  return useNav((s) => {
    const stack = s.stacks[s.slot];
    return stack[stack.length - 1]?.id === routeId;
  });
}
