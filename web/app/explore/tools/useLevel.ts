// A measured frame level as React state: null while the engine measures, the error text when it
// could not.
import { useEffect, useState } from 'react';

export type LevelState = { level: number } | { error: string } | null;

export function useLevel(key: string, run: () => Promise<number>): LevelState {
  const [state, setState] = useState<{ key: string; value: LevelState }>({ key, value: null });
  useEffect(() => {
    let live = true;
    run().then(
      (level) => live && setState({ key, value: { level } }),
      (e: unknown) => live && setState({ key, value: { error: e instanceof Error ? e.message : String(e) } }),
    );
    return () => {
      live = false;
    };
    // run is a fresh closure each render; the key names what it measures
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return state.key === key ? state.value : null;
}
