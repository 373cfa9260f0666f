// The lesson widgets by id, each loaded when its step first shows.
import { lazy, Suspense, type ComponentType, type LazyExoticComponent } from 'react';
import { usePair } from '../../../i18n/useT';
import type { WidgetId } from '../lessons';
import type { WidgetProps } from './types';

const WIDGETS: Record<WidgetId, LazyExoticComponent<ComponentType<WidgetProps>>> = {
  pov: lazy(() => import('./PovWidget')),
  sync: lazy(() => import('./SyncWidget')),
  speed: lazy(() => import('./SpeedWidget')),
  patterns: lazy(() => import('./PatternsWidget')),
  brightness: lazy(() => import('./BrightnessWidget')),
  strobe: lazy(() => import('./StrobeWidget')),
};

export function LessonWidget({ widget, ...props }: WidgetProps & { widget: WidgetId }) {
  const p = usePair();
  const Comp = WIDGETS[widget];
  return (
    <Suspense
      fallback={
        <p className="tool-note" role="status">
          {p('Načítám…', 'Loading…')}
        </p>
      }
    >
      <Comp {...props} />
    </Suspense>
  );
}
