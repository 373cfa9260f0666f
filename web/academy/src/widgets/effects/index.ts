// The effects group: the gallery, the speed comparison and the blend modes.
import './widgets.css';
export { EffectPlayground } from './EffectPlayground';
export { BlendPlayground, PhysicalSpeed } from './SpeedAndBlend';
