// Jam mode as the recorder reads it: whether it runs and its last status, from the jam store.
import type { JamState } from '../binding/api.gen';
import { useJam } from '../jam/jamStore';

export interface JamView {
  running: boolean;
  status: JamState | null;
}

export function jamView(): JamView {
  const s = useJam.getState();
  return { running: s.running, status: s.status };
}

jamView.subscribe = (fn: () => void): (() => void) =>
  useJam.subscribe((s, p) => {
    if (s.running !== p.running || s.status !== p.status) fn();
  });
