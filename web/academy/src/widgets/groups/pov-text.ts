import { registerGroup } from '../registry';

registerGroup('POV text', ['PovTextLab'], () => import('../povText/PovTextLab'));
