import { registerGroup } from '../registry';

registerGroup(
  'reference',
  ['EffectReference', 'ProfileTable', 'SpecDoc'],
  () => import('../reference/ReferenceWidgets'),
);
