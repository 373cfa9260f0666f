// What the first pixel of a prop says when no show plays: each status animated on a strip of 16
// cells as the prop shows it, with its meaning and what to do.
import { useState } from 'react';
import { useL, useLang } from '../../lang';
import { WidgetCard } from '../WidgetCard';
import { useElapsed } from './anim';
import { cellLook, STATUS_CELLS, statusLevel } from './rules';
import { STATUSES, type StatusId } from './statuses';
import './live.css';

export function StatusDecoder() {
  const l = useL();
  const lang = useLang();
  const [id, setId] = useState<StatusId>('wrong');
  const t = useElapsed();
  const status = STATUSES.find((s) => s.id === id)!;
  return (
    <WidgetCard title={l('Co říká první pixel', 'What the first pixel says')}>
      <div className="lv-row" role="group" aria-label={l('Stavy', 'Statuses')}>
        {STATUSES.map((s) => (
          <button
            key={s.id}
            type="button"
            className="demo-btn lv-btn"
            aria-pressed={s.id === id}
            onClick={() => setId(s.id)}
          >
            <span
              aria-hidden
              style={{
                display: 'inline-block',
                width: 10,
                height: 10,
                borderRadius: '50%',
                background: s.colour,
                border: '1px solid #7d8591',
                marginRight: 6,
              }}
            />
            {s.seen[lang]}
          </button>
        ))}
      </div>
      <div
        className="lv-cells"
        style={{ gridTemplateColumns: `repeat(${STATUS_CELLS}, 1fr)` }}
        role="img"
        aria-label={status.seen[lang]}
      >
        {Array.from({ length: STATUS_CELLS }, (_, n) => {
          const look = cellLook(status.colour, statusLevel(status.animation, n, t));
          return (
            <span
              key={n}
              className="lv-cell"
              style={{
                background: look.colour,
                opacity: look.opacity,
                boxShadow: look.glow ? `0 0 10px 2px ${look.colour}` : undefined,
              }}
            />
          );
        })}
      </div>
      <p className="lv-note" role="status">
        <strong>{status.meaning[lang]}</strong> {status.action[lang]}
      </p>
    </WidgetCard>
  );
}
