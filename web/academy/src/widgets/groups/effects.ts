import { registerGroup } from '../registry';

registerGroup('effects', ['EffectPlayground', 'PhysicalSpeed', 'BlendPlayground'], () => import('../effects'));
