import { registerGroup } from '../registry';

registerGroup('pattern painter', ['PatternPainter'], () => import('../patternPainter/PatternPainter'));
