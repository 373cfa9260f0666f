// The route table and its registry. Screens of later versions are placeholders that name the
// screen; the table, paths and titles are already the real ones so that links and stacks work.
import type { ComponentType } from 'react';
import type { Lang, Pair } from '../i18n/i18n';
import { translate } from '../i18n/i18n';

export type Slot = 'home' | 'shows' | 'play' | 'props' | 'more';
export const SLOTS: readonly Slot[] = ['home', 'shows', 'play', 'props', 'more'];
export const SLOT_ROOT: Record<Slot, string> = {
  home: 'home',
  shows: 'shows',
  play: 'show',
  props: 'devices',
  more: 'more',
};
export const SLOT_LABEL: Record<Slot, string> = {
  home: 'nav.home',
  shows: 'nav.shows',
  play: 'nav.play',
  props: 'nav.devices',
  more: 'nav.more',
};

export interface ScreenProps {
  params: Record<string, string>;
  routeId: string;
}
export type ScreenLoader = () => Promise<{ default: ComponentType<ScreenProps> }>;

export interface Route {
  id: string;
  path: string;
  tab: Slot;
  title: (lang: Lang) => string;
  chrome: 'default' | 'immersive';
  backBar: boolean;
  load: ScreenLoader;
}

const key = (k: string) => (lang: Lang) => translate(lang, k);
const pair = (p: Pair) => (lang: Lang) => (lang === 'cs' ? p.cs : (p.en ?? p.cs));
const placeholder: ScreenLoader = () => import('../screens/Placeholder');

/** Whether a route still shows the placeholder instead of its own screen. */
export const isPlaceholder = (route: Pick<Route, 'load'>): boolean => route.load === placeholder;

function r(
  id: string,
  path: string,
  tab: Slot,
  title: (lang: Lang) => string,
  opts: { immersive?: boolean; backBar?: boolean; load?: ScreenLoader } = {},
): Route {
  return {
    id,
    path,
    tab,
    title,
    chrome: opts.immersive ? 'immersive' : 'default',
    backBar: opts.backBar ?? false,
    load: opts.load ?? placeholder,
  };
}

export const MAIN_ROUTES: Route[] = [
  r('home', 'home', 'home', key('nav.home'), { load: () => import('../screens/home/HomeScreen') }),
  r('shows', 'shows', 'shows', key('nav.shows'), { load: () => import('../screens/shows/ShowsScreen') }),
  r('gig', 'setlist', 'shows', key('nav.gig'), { backBar: true, load: () => import('../screens/gig/GigScreen') }),
  r('show', 'play', 'play', key('nav.play'), { load: () => import('../screens/play/PlayScreen') }),
  r('jam', 'jam', 'play', key('jam.title'), { immersive: true, load: () => import('../jam/JamScreen') }),
  r('devices', 'devices', 'props', key('nav.devices'), { load: () => import('../screens/props/PropsScreen') }),
  r('pair', 'pair', 'props', key('nav.pair'), { backBar: true, load: () => import('../screens/pair/PairScreen') }),
  r('box', 'showbox', 'props', key('nav.box'), { backBar: true, load: () => import('../screens/box/BoxScreen') }),
  r('more', 'more', 'more', key('nav.more'), { load: () => import('../screens/more/MoreScreen') }),
  r('settings', 'settings', 'more', key('nav.settings'), {
    backBar: true,
    load: () => import('../screens/settings/SettingsScreen'),
  }),
  r('whatsNew', 'whats-new', 'more', key('wn.title'), { load: () => import('../screens/more/WhatsNew') }),
  r('feedback', 'feedback', 'more', key('fb.title'), { load: () => import('../screens/more/FeedbackScreen') }),
  r('showlog', 'log', 'more', pair({ cs: 'Deník show', en: 'Show log' }), {
    backBar: true,
    load: () => import('../showlog/ShowLogScreen'),
  }),
  r('pledge', 'pledge', 'shows', pair({ cs: 'Den show', en: 'Show day' }), {
    backBar: true,
    load: () => import('../pledge/PledgeScreen'),
  }),
];

const ex = (id: string, path: string, csT: string, enT: string, immersive = false, load?: ScreenLoader) =>
  r(id, path, 'home', pair({ cs: csT, en: enT }), { immersive, load });

export const EXPLORE_ROUTES: Route[] = [
  ex('explore', 'explore', 'Objevujte', 'Explore', false, () => import('../explore/hub/HubScreen')),
  ex('explore.simulator', 'simulator', 'Simulátor', 'Simulator', true, () => import('../explore/sim/SimulatorScreen')),
  ex(
    'explore.lightstick',
    'lightstick',
    'Světelná tyč',
    'Light stick',
    true,
    () => import('../explore/lightstick/LightStickScreen'),
  ),
  ex(
    'explore.lightpaint',
    'lightpaint',
    'Malování světlem',
    'Light painting',
    true,
    () => import('../authoring/screens/LightPaintScreen'),
  ),
  ex(
    'explore.autoshow',
    'autoshow',
    'Auto-show',
    'Auto-show',
    false,
    () => import('../authoring/screens/AutoShowScreen'),
  ),
  ex('explore.library', 'library', 'Knihovna', 'Library', false, () => import('../authoring/screens/LibraryScreen')),
  ex(
    'explore.effect',
    'library/effect/:effect',
    'Efekt',
    'Effect',
    false,
    () => import('../authoring/screens/EffectScreen'),
  ),
  ex(
    'explore.prop',
    'library/prop/:template',
    'Rekvizita',
    'Prop',
    false,
    () => import('../authoring/screens/PropTemplateScreen'),
  ),
  ex('explore.learn', 'learn', 'Učení', 'Learn', false, () => import('../explore/learn/LearnScreen')),
  ex('explore.lesson', 'learn/:lesson', 'Lekce', 'Lesson', false, () => import('../explore/learn/LessonScreen')),
  ex('explore.academy', 'academy', 'Akademie', 'Academy', true, () => import('../help/ReaderScreen')),
  ex('explore.academy.page', 'academy/:page', 'Akademie', 'Academy', true, () => import('../help/ReaderScreen')),
  ex('explore.tricks', 'tricks', 'Triky', 'Tricks', false, () => import('../screens/tricks/TricksScreen')),
  ex('explore.trick', 'tricks/:trick', 'Trik', 'Trick', false, () => import('../screens/tricks/TrickScreen')),
  ex('explore.tools', 'tools', 'Nástroje', 'Tools', false, () => import('../explore/tools/ToolsScreen')),
  ex('explore.tool', 'tools/:tool', 'Nástroj', 'Tool', false, () => import('../explore/tools/ToolScreen')),
];

const registry = new Map<string, Route>();

/** Clears the registry and fills it: the main routes, then the explore ones. */
export function buildRegistry(main: Route[] = MAIN_ROUTES, explore: Route[] = EXPLORE_ROUTES): void {
  registry.clear();
  for (const rt of main) registry.set(rt.id, rt);
  for (const rt of explore) {
    if (registry.has(rt.id)) {
      console.warn(`[registry] duplicate route id ${rt.id} (explore) ignored`);
      continue;
    }
    registry.set(rt.id, rt);
  }
}
buildRegistry();

export function getRoute(id: string): Route | undefined {
  return registry.get(id);
}

export function allRoutes(): Route[] {
  return [...registry.values()];
}
