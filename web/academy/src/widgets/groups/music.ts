import { registerGroup } from '../registry';

registerGroup(
  'music',
  ['HeroShow', 'BeatAnalysis', 'CurveBaker', 'AutoShowDemo', 'TrickLab', 'MiniChoreo', 'VtgPairs', 'EaseCurves'],
  () => import('../music/MusicWidgets'),
);
