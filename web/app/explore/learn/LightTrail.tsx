// The header art of a text step: a light trail drawn along a rose curve in the lesson's colour,
// still under reduced motion.
import { useId } from 'react';
import { reducedMotion } from '../../ui/prefs';

export function LightTrail({
  color,
  petals = 3,
  width = 280,
  height = 96,
}: {
  color: string;
  petals?: number;
  width?: number;
  height?: number;
}) {
  const id = `learn-trail-${useId().replace(/:/g, '')}`;
  const pts: string[] = [];
  for (let i = 0; i <= 360; i++) {
    const th = (i / 360) * Math.PI * 2;
    const r = Math.cos(petals * th);
    pts.push(
      `${(width / 2 + r * Math.cos(th) * (width / 2 - 8)).toFixed(1)},${(height / 2 + r * Math.sin(th) * (height / 2 - 6)).toFixed(1)}`,
    );
  }
  const still = reducedMotion();
  return (
    <svg className="learn-trail" viewBox={`0 0 ${width} ${height}`} aria-hidden="true" data-testid="learn-trail">
      <defs>
        <linearGradient id={id}>
          <stop offset="0" stopColor={color} stopOpacity="0.15" />
          <stop offset="1" stopColor={color} />
        </linearGradient>
      </defs>
      <polyline points={pts.join(' ')} fill="none" stroke={color} strokeOpacity="0.12" strokeWidth={2} />
      <polyline
        points={pts.join(' ')}
        fill="none"
        stroke={`url(#${id})`}
        strokeWidth={3}
        strokeLinecap="round"
        strokeDasharray={still ? undefined : '90 900'}
        style={{ filter: `drop-shadow(0 0 6px ${color})` }}
      >
        {!still && <animate attributeName="stroke-dashoffset" from="990" to="0" dur="3.5s" repeatCount="indefinite" />}
      </polyline>
    </svg>
  );
}
