// The toast queue: at most three toasts, each removed after its duration. Module-level so that
// stores and plain functions can push without a component at hand.
import { create } from 'zustand';

export type ToastKind = 'success' | 'error' | 'info' | 'warning';
export interface Toast {
  id: number;
  kind: ToastKind;
  text: string;
  detail?: string;
}

export const MAX_TOASTS = 3;

export const useToasts = create<{ toasts: Toast[] }>(() => ({ toasts: [] }));

let nextId = 1;
const timers = new Map<number, ReturnType<typeof setTimeout>>();

export function defaultToastMs(kind: ToastKind): number {
  return kind === 'error' ? 6000 : 3000;
}

export function pushToast(kind: ToastKind, text: string, durationMs?: number, detail?: string): number {
  const id = nextId++;
  const toast: Toast = detail ? { id, kind, text, detail } : { id, kind, text };
  const kept = useToasts.getState().toasts.slice(-(MAX_TOASTS - 1));
  for (const t of useToasts.getState().toasts) if (!kept.includes(t)) clearTimer(t.id);
  useToasts.setState({ toasts: [...kept, toast] });
  timers.set(
    id,
    setTimeout(() => dismissToast(id), durationMs ?? defaultToastMs(kind)),
  );
  return id;
}

function clearTimer(id: number) {
  const h = timers.get(id);
  if (h !== undefined) clearTimeout(h);
  timers.delete(id);
}

export function dismissToast(id: number): void {
  clearTimer(id);
  const { toasts } = useToasts.getState();
  if (toasts.some((t) => t.id === id)) useToasts.setState({ toasts: toasts.filter((t) => t.id !== id) });
}

export function clearToastsForTests(): void {
  for (const id of [...timers.keys()]) clearTimer(id);
  useToasts.setState({ toasts: [] });
  nextId = 1;
}
