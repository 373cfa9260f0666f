// All the glossary's terms as cards: a small drawing of the term's prop where it has one, the term,
// its explanation and a link to the page that explains it.
import { useEffect, useRef } from 'react';
import { PageLink } from '../../components';
import { GLOSSARY } from '../../glossary';
import { useL, useLang } from '../../lang';
import { builtinProfile } from '../demoProject';
import { drawThumbnail } from '../thumbnail';
import { WidgetCard } from '../WidgetCard';
import './glossary.css';

const THUMB_PX = 64;
const THUMB_BACKGROUND = '#07080b';

function Thumb({ profileId, label }: { profileId: string; label: string }) {
  const ref = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    const g = ref.current?.getContext('2d');
    if (g) drawThumbnail(g, builtinProfile(profileId), THUMB_PX, THUMB_PX, { background: THUMB_BACKGROUND });
  }, [profileId]);
  return <canvas ref={ref} className="gl-thumb" width={THUMB_PX} height={THUMB_PX} role="img" aria-label={label} />;
}

export function GlossaryGrid() {
  const l = useL();
  const lang = useLang();
  return (
    <WidgetCard title={l('Všechny pojmy na jednom místě', 'All the terms in one place')} wide>
      <div className="gl-grid">
        {Object.entries(GLOSSARY).map(([key, e]) => (
          <article key={key} id={`g-${key}`} className="gl-card">
            {e.profile && <Thumb profileId={e.profile} label={e.term[lang]} />}
            <div className="gl-text">
              <strong>{e.term[lang]}</strong>
              <p>{e.explain[lang]}</p>
              <PageLink to={e.page} />
            </div>
          </article>
        ))}
      </div>
    </WidgetCard>
  );
}
