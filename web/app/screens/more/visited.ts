// The last route ids the user visited, oldest first, for the diagnostics of a report.
import { nav } from '../../nav/navStore';

export const VISITED_LIMIT = 30;
let visited: string[] = [];

nav.listen((top) => {
  if (visited[visited.length - 1] === top.id) return;
  visited = [...visited.slice(-(VISITED_LIMIT - 1)), top.id];
});

export function visitedScreens(): string[] {
  return [...visited];
}

export function resetVisitedForTests(ids: string[] = []): void {
  visited = ids.slice(-VISITED_LIMIT);
}
