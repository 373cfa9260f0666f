// The slot around every widget on a page: lazy mounting near the viewport, the module's loading
// card, and an error boundary that keeps a failing widget from taking the page down.
import { Component, useEffect, useRef, useState, type ComponentType, type ReactNode } from 'react';
import { useL } from '../lang';
import { loadWidget, type WidgetProps } from './registry';

export const MOUNT_MARGIN_PX = 400;
export const RESERVE_PX = 260;

class Boundary extends Component<
  { name: string; fallback: (e: Error) => ReactNode; children: ReactNode },
  { error: Error | null }
> {
  state: { error: Error | null } = { error: null };
  static getDerivedStateFromError(error: unknown) {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }
  componentDidCatch(error: unknown) {
    console.error('[academy demo]', this.props.name, error);
  }
  render() {
    return this.state.error ? this.props.fallback(this.state.error) : this.props.children;
  }
}

function Spinner() {
  return <span className="spinner" aria-hidden />;
}

function Loaded({ name, props }: { name: string; props: WidgetProps }) {
  const l = useL();
  const [comp, setComp] = useState<{ C: ComponentType<WidgetProps> } | { error: Error } | null>(null);
  useEffect(() => {
    let live = true;
    loadWidget(name).then(
      (C) => live && setComp({ C }),
      (e: unknown) => live && setComp({ error: e instanceof Error ? e : new Error(String(e)) }),
    );
    return () => {
      live = false;
    };
  }, [name]);
  if (!comp)
    return (
      <div className="demo-card demo-loading" role="status">
        <Spinner /> {l('Načítám ukázku…', 'Loading demo…')}
      </div>
    );
  if ('error' in comp) throw comp.error;
  const C = comp.C;
  return <C {...props} />;
}

export function DemoSlot({ name, props }: { name: string; props: WidgetProps }) {
  const l = useL();
  const ref = useRef<HTMLDivElement>(null);
  const [mounted, setMounted] = useState(() => typeof IntersectionObserver === 'undefined');
  useEffect(() => {
    if (mounted) return;
    const el = ref.current;
    if (!el) return;
    const io = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) {
          setMounted(true);
          io.disconnect();
        }
      },
      { rootMargin: `${MOUNT_MARGIN_PX}px 0px ${MOUNT_MARGIN_PX}px 0px` },
    );
    io.observe(el);
    return () => io.disconnect();
  }, [mounted]);
  return (
    <div
      ref={ref}
      className="demo-slot not-prose"
      data-demo={name}
      style={mounted ? undefined : { minHeight: RESERVE_PX }}
    >
      {mounted && (
        <Boundary
          name={name}
          fallback={(e) => (
            <div className="demo-card demo-error" role="alert">
              {l('Ukázku se nepodařilo spustit', 'The demo could not start')}: {e.message}
            </div>
          )}
        >
          <Loaded name={name} props={props} />
        </Boundary>
      )}
    </div>
  );
}
