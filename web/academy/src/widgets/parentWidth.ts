// The width of an element's parent, followed as it resizes: the canvases of the demos draw at the
// width their card gives them.
import { useEffect, useState, type RefObject } from 'react';

/** The client width of `ref`'s parent, `initial` until it is laid out (or where nothing measures). */
export function useParentWidth(ref: RefObject<HTMLElement | null>, initial: number): number {
  const [width, setWidth] = useState(initial);
  useEffect(() => {
    const el = ref.current?.parentElement;
    if (!el) return;
    const measure = () => el.clientWidth > 0 && setWidth(el.clientWidth);
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [ref]);
  return width;
}
