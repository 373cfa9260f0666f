// A tour of the prop controller board v2 A02: pick an element on the drawing or a pad below it to
// see what it does and which parts it works with.
import { useState, type KeyboardEvent } from 'react';
import { useL, useLang } from '../../lang';
import { WidgetCard } from '../WidgetCard';
import { BOARD, BOARD_WIRES, boardElement, DEFAULT_SELECTION, PADS, wireEmphasised, type BoardElement } from './board';

const ORANGE = '#ff9d2a';
const FILL: Record<BoardElement['kind'], string> = {
  pad: '#c9a24a',
  connector: '#9aa3b5',
  chip: '#1d222c',
  button: '#3a4150',
};

function centre(id: string): [number, number] {
  const e = boardElement(id)!;
  return [e.x, e.y];
}

/** A soft curve between two centres. */
function curve(a: string, b: string): string {
  const [x1, y1] = centre(a);
  const [x2, y2] = centre(b);
  const mx = (x1 + x2) / 2;
  const my = (y1 + y2) / 2 - Math.abs(x2 - x1) * 0.12;
  return `M ${x1} ${y1} Q ${mx} ${my} ${x2} ${y2}`;
}

export function BoardDiagram() {
  const l = useL();
  const lang = useLang();
  const [selected, setSelected] = useState(DEFAULT_SELECTION);
  const sel = boardElement(selected)!;
  const onKey = (id: string) => (e: KeyboardEvent) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      setSelected(id);
    }
  };
  return (
    <WidgetCard
      wide
      title={l('Prohlídka desky v2 A02', 'Board v2 A02 tour')}
      hint={l(
        'Klikněte na součástku nebo plošku, nebo na ni najeďte myší.',
        'Click or hover a part or a pad on the board.',
      )}
    >
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: '1em', alignItems: 'flex-start' }}>
        <svg
          viewBox="0 0 600 300"
          style={{ flex: '2 1 320px', maxWidth: 600, background: '#07080c', borderRadius: 8 }}
          role="group"
          aria-label={l('Deska v2 A02', 'Board v2 A02')}
        >
          <rect x={15} y={15} width={570} height={270} rx={18} fill="#0f3d2a" stroke="#2f7a55" strokeWidth={2} />
          <text x={150} y={150} fill="#7fc9a0" fontSize={14} fontWeight={700} opacity={0.8}>
            Lumaforge v2 A02
          </text>
          {BOARD_WIRES.map((w) => {
            const on = wireEmphasised(w, selected);
            return (
              <path
                key={`${w.a}-${w.b}`}
                data-wire={`${w.a}-${w.b}`}
                data-on={on ? 'true' : 'false'}
                d={curve(w.a, w.b)}
                fill="none"
                stroke={w.colour}
                strokeWidth={on ? 3.5 : 1.2}
                opacity={on ? 1 : 0.25}
                strokeLinecap="round"
              />
            );
          })}
          {BOARD.map((e) => {
            const inPath = sel.path.includes(e.id);
            const isSel = e.id === selected;
            return (
              <g
                key={e.id}
                data-element={e.id}
                role="button"
                tabIndex={0}
                aria-label={e.label}
                aria-pressed={isSel}
                style={{ cursor: 'pointer', outline: 'none' }}
                onClick={() => setSelected(e.id)}
                onMouseEnter={() => setSelected(e.id)}
                onFocus={() => setSelected(e.id)}
                onKeyDown={onKey(e.id)}
              >
                <rect
                  x={e.x - e.w / 2}
                  y={e.y - e.h / 2}
                  width={e.w}
                  height={e.h}
                  rx={e.kind === 'button' ? 10 : 4}
                  fill={FILL[e.kind]}
                  stroke={isSel ? ORANGE : inPath ? '#f2f5ff' : '#4a5263'}
                  strokeWidth={isSel ? 3 : inPath ? 2 : 1}
                  opacity={inPath ? 1 : 0.75}
                />
                <text
                  x={e.x}
                  y={e.y + 4}
                  textAnchor="middle"
                  fontSize={11}
                  fontWeight={600}
                  fill={e.kind === 'pad' || e.kind === 'connector' ? '#101318' : '#e8ecf5'}
                >
                  {e.label}
                </text>
              </g>
            );
          })}
        </svg>
        <div style={{ flex: '1 1 220px' }} aria-live="polite">
          <h5 className="board-title">{sel.title[lang]}</h5>
          <p>{sel.text[lang]}</p>
          {sel.warn && (
            <p className="board-warn" role="note">
              {'⚠ '}
              {sel.warn[lang]}
            </p>
          )}
          <div style={{ display: 'flex', flexWrap: 'wrap', gap: '0.4em' }}>
            {PADS.map((id) => (
              <button
                key={id}
                type="button"
                className="pill"
                aria-pressed={id === selected}
                onClick={() => setSelected(id)}
              >
                {boardElement(id)!.label}
              </button>
            ))}
          </div>
        </div>
      </div>
    </WidgetCard>
  );
}
