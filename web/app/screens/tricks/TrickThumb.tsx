// A trick's motion thumbnail: the prop tip over one cycle, computed once the card comes within
// 300 px of the viewport and cached per trick.
import { useEffect, useRef, useState } from 'react';
import type { TrickDef } from '../../explore/tricks/trick';
import { thumbPaths } from './model';

export function TrickThumb({ trick, size = 72 }: { trick: TrickDef; size?: number }) {
  const ref = useRef<SVGSVGElement>(null);
  const [paths, setPaths] = useState<{ l: string | null; r: string } | null>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const compute = () => {
      try {
        setPaths(thumbPaths(trick));
      } catch (e) {
        console.warn('tricks: no thumbnail for', trick.id, e);
      }
    };
    if (typeof IntersectionObserver === 'undefined') {
      compute();
      return;
    }
    const io = new IntersectionObserver(
      (entries) => {
        if (entries.some((x) => x.isIntersecting)) {
          io.disconnect();
          compute();
        }
      },
      { rootMargin: '300px' },
    );
    io.observe(el);
    return () => io.disconnect();
  }, [trick]);
  return (
    <svg ref={ref} className="trick-thumb" viewBox="0 0 100 100" width={size} height={size} aria-hidden="true">
      {paths?.l && (
        <>
          <path d={paths.l} fill="none" stroke="#38b6ff" strokeWidth={4} strokeOpacity={0.28} strokeLinejoin="round" />
          <path d={paths.l} fill="none" stroke="#9fdcff" strokeWidth={1} strokeLinejoin="round" />
        </>
      )}
      {paths && (
        <>
          <path d={paths.r} fill="none" stroke="#ff8f2e" strokeWidth={4} strokeOpacity={0.3} strokeLinejoin="round" />
          <path d={paths.r} fill="none" stroke="#ffd2a8" strokeWidth={1} strokeLinejoin="round" />
        </>
      )}
    </svg>
  );
}
