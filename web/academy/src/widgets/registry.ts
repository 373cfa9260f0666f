// The widget registry: widget name -> the lazily loaded module group that holds it. A group's
// module is imported once, when the first of its widgets comes near the viewport.
import type { ComponentType } from 'react';

export type WidgetProps = Record<string, unknown>;
export type WidgetModule = Record<string, ComponentType<WidgetProps>>;

interface Group {
  load: () => Promise<WidgetModule>;
  pending: Promise<WidgetModule> | null;
}

const groups = new Map<string, Group>();
const byName = new Map<string, string>();

/** Adds a module group with the names of the widgets it exports. */
export function registerGroup(group: string, names: readonly string[], load: () => Promise<WidgetModule>): void {
  groups.set(group, { load, pending: null });
  for (const n of names) byName.set(n, group);
}

export function widgetNames(): string[] {
  return [...byName.keys()];
}

export function hasWidget(name: string): boolean {
  return byName.has(name);
}

/** The widget's component, from its group's module (loaded once; a failed load is tried again later). */
export function loadWidget(name: string): Promise<ComponentType<WidgetProps>> {
  const gname = byName.get(name);
  const g = gname ? groups.get(gname) : undefined;
  if (!g) return Promise.reject(new Error(`unknown widget ${name}`));
  if (!g.pending) {
    g.pending = g.load();
    g.pending.catch(() => {
      g.pending = null;
    });
  }
  return g.pending.then((m) => {
    const c = m[name];
    if (!c) throw new Error(`widget ${name} missing from its module`);
    return c;
  });
}

/** Test support: forget every group. */
export function clearRegistry(): void {
  groups.clear();
  byName.clear();
}
