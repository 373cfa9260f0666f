// The explore hub: everything that works without props or a laptop. The pocket simulator first,
// then a tile per area, then the learning progress leading to the lessons.
import {
  Box,
  ChevronRight,
  GraduationCap,
  Library,
  Lightbulb,
  Move,
  Music,
  Sparkles,
  Wrench,
  type LucideIcon,
} from 'lucide-react';
import { usePair } from '../../i18n/useT';
import { nav } from '../../nav/navStore';
import type { ScreenProps } from '../../nav/routes';
import { learnSummary, useLearn } from '../learn/progress';
import './hub.css';

/** The simulator's starter templates and the tricks catalogue, as the cards count them. */
export const HUB_TEMPLATES = 11;
export const HUB_TRICKS = 166;

export interface HubTile {
  route: string;
  color: string;
  icon: LucideIcon;
  title: { cs: string; en: string };
  sub: { cs: string; en: string };
}

const t = (cs: string, en: string) => ({ cs, en });

export const HUB_TILES: readonly HubTile[] = [
  {
    route: 'explore.lightstick',
    color: '#ff4fd8',
    icon: Lightbulb,
    title: t('Světelná tyč', 'Light stick'),
    sub: t('Telefon jako LED rekvizita', 'Your phone as an LED prop'),
  },
  {
    route: 'explore.lightpaint',
    color: '#b36bff',
    icon: Sparkles,
    title: t('Malování světlem', 'Light painting'),
    sub: t('Obrázek do vzduchu pro POV', 'A picture in the air for POV'),
  },
  {
    route: 'explore.autoshow',
    color: '#ff8f2e',
    icon: Music,
    title: t('Rychlá auto-show', 'Quick auto-show'),
    sub: t('Show z písně za minutu', 'A show from a song in a minute'),
  },
  {
    route: 'explore.tricks',
    color: '#20e0ff',
    icon: Move,
    title: t('Triky', 'Tricks'),
    sub: t(`${HUB_TRICKS} triků ve 3D`, `${HUB_TRICKS} tricks in 3D`),
  },
  {
    route: 'explore.library',
    color: '#4f9dff',
    icon: Library,
    title: t('Knihovna efektů', 'Effect library'),
    sub: t('Efekty, vzory a rekvizity', 'Effects, patterns and props'),
  },
  {
    route: 'explore.learn',
    color: '#37d67a',
    icon: GraduationCap,
    title: t('Učení', 'Learn'),
    sub: t('Krátké lekce s odznaky', 'Short lessons with badges'),
  },
  {
    route: 'explore.tools',
    color: '#ffc53d',
    icon: Wrench,
    title: t('Nástroje', 'Tools'),
    sub: t('Kalkulačky a kontroly offline', 'Calculators and checks, offline'),
  },
];

export default function HubScreen(_props: ScreenProps) {
  const p = usePair();
  const record = useLearn((s) => s.record);
  const sum = learnSummary(record);
  return (
    <section className="hub-screen" data-testid="screen-explore">
      <header className="hub-header">
        <p className="hub-kicker">{p('Bez rekvizit, bez notebooku', 'No props, no laptop')}</p>
        <h1 className="screen-title" tabIndex={-1}>
          {p('Objevujte', 'Explore')}
        </h1>
      </header>

      <button
        type="button"
        className="hub-sim"
        onClick={() => nav.push('explore.simulator')}
        data-testid="hub-tile"
        data-route="explore.simulator"
      >
        <span className="hub-sim-art" aria-hidden="true">
          <Box size={40} />
        </span>
        <span className="hub-sim-body">
          <span className="hub-sim-title">{p('Kapesní simulátor', 'Pocket simulator')}</span>
          <span className="hub-sim-line">{p('3D show na dlani', 'A 3D show in your hand')}</span>
          <span className="hub-sim-sub">
            {p(
              `${HUB_TEMPLATES} šablon s hudbou · choreografie · vaše sestava · klipy`,
              `${HUB_TEMPLATES} templates with music · choreography · your rig · clips`,
            )}
          </span>
        </span>
        <ChevronRight size={22} aria-hidden="true" />
      </button>

      <div className="hub-tiles">
        {HUB_TILES.map((tile) => {
          const Icon = tile.icon;
          return (
            <button
              key={tile.route}
              type="button"
              className="hub-tile"
              style={{ ['--tile-colour' as string]: tile.color }}
              onClick={() => nav.push(tile.route)}
              data-testid="hub-tile"
              data-route={tile.route}
            >
              <span className="hub-tile-icon" aria-hidden="true">
                <Icon size={22} aria-hidden="true" />
              </span>
              <span className="hub-tile-title">{p.b(tile.title)}</span>
              <span className="hub-tile-sub">{p.b(tile.sub)}</span>
            </button>
          );
        })}
      </div>

      <button
        type="button"
        className="hub-progress"
        onClick={() => nav.push('explore.learn')}
        data-testid="hub-progress"
      >
        <span className="hub-progress-head">
          <span className="hub-progress-title" data-testid="hub-progress-title">
            {sum.done === 0
              ? p('Začněte první lekcí', 'Start your first lesson')
              : p(`Hotovo ${sum.done} z ${sum.total} lekcí`, `${sum.done} of ${sum.total} lessons done`)}
          </span>
          <span className="hub-progress-badges" data-testid="hub-progress-badges">
            {p('Odznaky: ', 'Badges: ')}
            {sum.badges}
          </span>
        </span>
        <span
          className="hub-bar"
          role="progressbar"
          aria-label={p('Hotové lekce', 'Lessons done')}
          aria-valuemin={0}
          aria-valuemax={sum.total}
          aria-valuenow={sum.done}
        >
          <span style={{ width: `${(sum.done / sum.total) * 100}%` }} />
        </span>
      </button>
    </section>
  );
}
